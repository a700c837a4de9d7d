#include "Agents/AgentAccess.h"
#include "Database/DataFolder.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/TerminationSignals.h"
#include "Platform/TestHost.h"
#include "ProMedia/ProMediaTool.h"
#include "ProMedia/RawDecoderPlugin.h"
#include "Shell/RootModel.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"
#include "Video/RawBridge.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

namespace {

// Once the window has drawn the opened library, tells whoever started the
// application from a terminal where the library lives. Test launchers wait for
// this line too.
void announceWhenLibraryShown(QQuickWindow* window, pax::RootModel* root) {
    auto announce = [window, root] {
        const auto phase = root->phase();
        if (phase != pax::RootModel::Phase::Empty && phase != pax::RootModel::Phase::Library) return;
        // Only a frame synchronised after this point shows the library; both
        // signals come from the render thread.
        auto synchronised = std::make_shared<std::atomic<bool>>(false);
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        (*connections)[0] = QObject::connect(
            window, &QQuickWindow::afterSynchronizing, root, [synchronised] { synchronised->store(true); },
            Qt::DirectConnection);
        (*connections)[1] = QObject::connect(
            window, &QQuickWindow::frameSwapped, root,
            [synchronised, connections] {
                if (!synchronised->load()) return;
                for (const auto& connection : *connections) QObject::disconnect(connection);
                std::printf("Paxellon is running. Your library is in %s\n",
                            pax::applicationDataDirectory().c_str());
                std::fflush(stdout);
            },
            Qt::DirectConnection);
        window->update();
    };
    QObject::connect(root, &pax::RootModel::phaseChanged, root, announce);
    announce();
}

}  // namespace

int main(int argc, char** argv) {
    // Playback and codec probing must agree on one backend.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Paxellon"));
    QGuiApplication::setOrganizationName(QStringLiteral("Paxellon"));

    // A stop request from the session or a terminal quits through the event
    // loop, so the library is closed properly.
    pax::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &pax::TerminationSignals::received, &app, &QCoreApplication::quit);

    // Media tools run admitted from here on, before the store reads a file.
    pax::ProfessionalMediaTool::installProMediaTool();
    pax::RawDecoderPlugin::install();

    const bool testHost = pax::isRunningTests();
    // The settings and the store exist before any view.
    pax::AppSettings settings;
    pax::store::Services services;
    // Asked again at each registration step, so a plugin installed meanwhile is found.
    services.brawSDKAvailable = [] { return pax::RawBridgeRegistry::installed()->isSDKAvailable(); };
    services.makeEmbedder = []() -> std::shared_ptr<pax::PhotoEmbedder> {
        return pax::MobileCLIPEmbedder::create();
    };
    // The agent service; the root view attaches it once the library is open.
    services.makeAgentService = []() -> std::unique_ptr<pax::store::AgentService> {
        return std::make_unique<pax::AgentAccess>();
    };
    pax::LibraryStore store(settings, std::move(services));
    // A test host writes no crash marks.
    std::unique_ptr<pax::CrashSentinels> sentinels;
    if (!testHost) sentinels = std::make_unique<pax::CrashSentinels>();
    pax::RootModel root(store, sentinels.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&sentinels] {
        if (sentinels) sentinels->markCleanExit();
    });

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.setInitialProperties(
        {{QStringLiteral("testHost"), testHost}, {QStringLiteral("root"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    const auto roots = engine.rootObjects();
    if (auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first()))
        announceWhenLibraryShown(window, &root);
    return app.exec();
}
