#include "Agents/AgentAccess.h"
#include "Browse/GridPreviewProviders.h"
#include "Database/DataFolder.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/Error.h"
#include "Platform/Logging.h"
#include "Platform/TerminationSignals.h"
#include "ProMedia/ProMediaTool.h"
#include "ProMedia/RawDecoderPlugin.h"
#include "RemoteBrowser/ClientTabSource.h"
#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "RemoteClient/RemoteLibrariesModel.h"
#include "RemoteHost/RemoteHostMedia.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteSharingStatus.h"
#include "Shell/AccessibleStates.h"
#include "Shell/ApplicationTheme.h"
#include "Shell/CrashLog.h"
#include "Shell/DrevanApp.h"
#include "Shell/NetworkMonitor.h"
#include "Shell/QuietTeardown.h"
#include "Shell/SingleInstance.h"
#include "Store/LibraryStore.h"
#include "Video/RawBridge.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QQmlApplicationEngine>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_SheetsPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_LibraryWindowPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_BrowsePlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_ProMediaPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteBrowserPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_AgentsPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteHostPlugin)

namespace {

// Says on the terminal and in a window why the application cannot start, and
// waits for Quit (or a stop request); the exit code tells a failed start.
int reportStartFailure(const QString& message) {
    std::fprintf(stderr, "Paxellon couldn't start: %s\n", message.toLocal8Bit().constData());
    pax::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &pax::TerminationSignals::received, qApp, &QCoreApplication::quit);
    QQmlApplicationEngine engine;
    // The views' modules are compiled into the executable's resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    pax::applyApplicationTheme(engine);
    engine.setInitialProperties({{QStringLiteral("message"), message}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/StartFailureWindow.qml")));
    if (!engine.rootObjects().isEmpty()) QApplication::exec();
    return EXIT_FAILURE;
}

// Each step of the start is logged as it begins, so a start that hangs says
// where it waits (on the terminal and in this run's log).
void startupStep(const char* step) {
    qCInfo(lcShell, "start-up step: %s", step);
}

}  // namespace

int main(int argc, char** argv) {
    // Playback and codec probing must agree on one backend.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    // One look: every view's controls in the one style that draws from the
    // application's palette, whatever style the desktop asks for.
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);

    // Without its data folder the application can keep nothing.
    startupStep("data folder");
    std::filesystem::path dataFolder;
    std::optional<QString> dataFolderFailure;
    try {
        dataFolder = pax::applicationDataDirectory();
    } catch (const pax::Error& error) {
        dataFolderFailure = QString::fromStdString(error.userMessage());
    }

    // This run's own log comes first, with a backtrace should it die of a fatal
    // signal, so that whatever follows (the display, the lock) leaves a trace.
    if (!dataFolderFailure) {
        startupStep("run log");
        try {
            pax::CrashLog::install(pax::CrashLog::defaultFolder());
        } catch (const pax::Error& error) {
            qWarning("no run log: %s", error.what());
        }
    }

    // The tray item needs widgets.
    startupStep("application");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Paxellon"));
    QApplication::setOrganizationName(QStringLiteral("Paxellon"));
    if (dataFolderFailure) return reportStartFailure(*dataFolderFailure);

    // A second start for the same library shows the running one's window and ends.
    startupStep("single instance");
    pax::SingleInstance instance(dataFolder);
    switch (instance.claim()) {
        case pax::SingleInstance::Outcome::handedOver:
            return 0;
        case pax::SingleInstance::Outcome::lockBusy:
            return reportStartFailure(
                QStringLiteral(
                    "Another start of Paxellon for the library in “%1” holds its lock and does not go on. "
                    "Quit it and try again.")
                    .arg(QString::fromStdString(dataFolder.string())));
        case pax::SingleInstance::Outcome::listening:
        case pax::SingleInstance::Outcome::unguarded:
            break;
    }

    // A stop request from the session or a terminal quits through the event
    // loop, so the library is closed properly.
    pax::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &pax::TerminationSignals::received, &app, &QCoreApplication::quit);

    // Media tools run admitted from here on, before the store reads a file.
    pax::ProfessionalMediaTool::installProMediaTool();
    pax::RawDecoderPlugin::install();

    pax::installAccessibleDisabledStates();
    pax::installQuietTeardown();

    pax::DrevanApp::Options options;
    options.mainWindow = QUrl(QStringLiteral("qrc:/qml/Main.qml"));
    options.settingsWindow = QUrl(QStringLiteral("qrc:/qml/SettingsWindow.qml"));
    // Asked again at each registration step, so a plugin installed meanwhile is found.
    options.services.brawSDKAvailable = [] { return pax::RawBridgeRegistry::installed()->isSDKAvailable(); };
    // Kept here too, so that the models are shut down before the store and
    // libtorch go. Made on a pool thread.
    struct MadeEmbedders {
        std::mutex lock;
        std::vector<std::shared_ptr<pax::MobileCLIPEmbedder>> list;
    };
    auto made = std::make_shared<MadeEmbedders>();
    options.services.makeEmbedder = [made]() -> std::shared_ptr<pax::PhotoEmbedder> {
        auto embedder = pax::MobileCLIPEmbedder::create();
        std::lock_guard guard(made->lock);
        if (embedder) made->list.push_back(embedder);
        return embedder;
    };
    // The agent service; the root view attaches it once the library is open.
    options.services.makeAgentService = []() -> std::unique_ptr<pax::store::AgentService> {
        return std::make_unique<pax::AgentAccess>();
    };
    // The host model shares the library while the settings allow it; the tray
    // reads it through the sharing status. Its media services (descriptions,
    // playback copies) outlive it: they are made here, before the application.
    pax::RemoteHostMedia hostMedia;
    // One watch of the network path for the host (the addresses it shows) and the client.
    auto networkPath = std::make_shared<pax::NetworkMonitor>();
    options.services.makeRemoteHost =
        [&hostMedia, networkPath](pax::LibraryStore& store) -> std::unique_ptr<pax::store::RemoteHost> {
        auto model = std::make_unique<pax::RemoteHostModel>(store);
        model->setMediaServices(&hostMedia);
        model->setNetworkPath(networkPath);
        return model;
    };
    options.makeSharingStatus = [](pax::LibraryStore& store) -> std::unique_ptr<pax::SharingStatus> {
        auto* model = dynamic_cast<pax::RemoteHostModel*>(store.remoteHost());
        if (!model) return nullptr;
        return std::make_unique<pax::RemoteSharingStatus>(*model);
    };
    // The client model of remote libraries: paired hosts, tabs and pairing.
    pax::RemoteLibrariesModel* clientModel = nullptr;
    options.makeRemoteLibraries = [&clientModel, networkPath]() -> std::unique_ptr<pax::RemoteLibraries> {
        pax::RemoteLibrariesModel::Options remote;
        remote.network = networkPath;
        auto model = std::make_unique<pax::RemoteLibrariesModel>(std::move(remote));
        clientModel = model.get();
        return model;
    };
    startupStep("library window");
    pax::DrevanApp drevan(std::move(options));
    // The remote browser's views (tab strip, pairing sheet, remote tabs) read
    // the same client model the application holds.
    pax::ClientTabSource tabSource(*clientModel);
    pax::RemoteBrowserContext::instance().install(&tabSource);
    pax::installGridPreviewProviders(drevan.engine(), drevan.store());
    pax::installRemotePreviewProvider(drevan.engine());
    QObject::connect(&instance, &pax::SingleInstance::activationRequested, &drevan,
                     &pax::DrevanApp::showMainWindow);
    drevan.showMainWindow();
    startupStep("running");
    const int code = app.exec();
    pax::RemoteBrowserContext::instance().install(nullptr);
    // The pools outlive the store and libtorch tears itself down as the process
    // ends: a batch still inside the model then fails or crashes. Wait for it,
    // and refuse any later call.
    std::vector<std::shared_ptr<pax::MobileCLIPEmbedder>> embedders;
    {
        std::lock_guard guard(made->lock);
        embedders = made->list;
    }
    for (const auto& embedder : embedders) embedder->shutDown();
    return code;
}
