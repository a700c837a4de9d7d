#include "Shell/DrevanApp.h"

#include "Shell/ApplicationShortcuts.h"
#include "Shell/ApplicationTheme.h"

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Platform/Error.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Previews/PreviewStore.h"
#include "Shell/CrashLog.h"
#include "Shell/CrashReporter.h"
#include "Shell/DialogPanelPresenter.h"
#include "Shell/MenuCommands.h"
#include "Shell/RemoteLibraries.h"
#include "Shell/RootModel.h"
#include "Shell/SettingsWindowModel.h"
#include "Shell/SharingMenuBarItem.h"
#include "Shell/SoftwareUpdateController.h"
#include "Shell/StoreArchiveLocations.h"
#include "Shell/StoreSettingsLibrary.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <array>
#include <atomic>
#include <cstdio>

namespace pax {

namespace {

// Once the window has drawn the opened library, tells whoever started the
// application from a terminal where the library lives. Test launchers wait for
// this line too.
void announceWhenLibraryShown(QQuickWindow* window, RootModel* root) {
    auto announce = [window = QPointer<QQuickWindow>(window), root] {
        if (!window) return;
        const auto phase = root->phase();
        if (phase != RootModel::Phase::Empty && phase != RootModel::Phase::Library) return;
        // Only a frame synchronised after this point shows the library; both
        // signals come from the render thread.
        auto synchronised = std::make_shared<std::atomic<bool>>(false);
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        (*connections)[0] = QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window, [synchronised] { synchronised->store(true); },
            Qt::DirectConnection);
        (*connections)[1] = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [synchronised, connections] {
                if (!synchronised->load()) return;
                for (const auto& connection : *connections) QObject::disconnect(connection);
                std::printf("Paxellon is running. Your library is in %s\n",
                            applicationDataDirectory().c_str());
                std::fflush(stdout);
            },
            Qt::DirectConnection);
        window->update();
    };
    QObject::connect(root, &RootModel::phaseChanged, window, announce);
    announce();
}

// Deletes a window with everything in it, telling no screen reader about the
// items as they go. Qt 6.4's controls, once a reader listens, answer the
// bridge's question for their role through a virtual call; the menu bar's
// items are destroyed by the menu bar while still in its row, so their
// visibility changes inside their own destructor, where that call lands in
// the wrong code and overwrites the item (the application crashed when the
// main window closed or at quit).
void deleteWindowQuietly(QQuickWindow* window) {
    if (!window) return;
    const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    delete window;
    QAccessible::installUpdateHandler(previous);
}

}  // namespace

DrevanApp::DrevanApp(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), testHost_(isRunningTests()) {
    // In the order the models depend on each other; nothing opens the library
    // before the main window's root view does.
    if (options_.makeRemoteLibraries) remote_ = options_.makeRemoteLibraries();
    if (!remote_) throw Error("Paxellon could not start its remote libraries.", "no remote libraries model");
    settings_ = std::make_unique<AppSettings>();
    store_ = std::make_unique<LibraryStore>(*settings_, std::move(options_.services));
    // A test host writes no crash marks.
    if (!testHost_) sentinels_ = std::make_unique<CrashSentinels>();
    root_ = std::make_unique<RootModel>(*store_, sentinels_.get(), remote_.get());
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (sentinels_) sentinels_->markCleanExit();
    });

    engine_ = std::make_unique<QQmlApplicationEngine>();
    // The views' modules are compiled into the executable's resources.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    applyApplicationTheme(*engine_);
    panels_ = std::make_unique<DialogPanelPresenter>(*engine_);
    store_->setPanelPresenter(panels_.get());
    CrashReporter::Options crashOptions;
    crashOptions.logsFolder = QString::fromStdString(CrashLog::defaultFolder().string());
    crashReporter_ = std::make_unique<CrashReporter>(std::move(crashOptions), panels_.get());
    root_->setCrashReportServices(crashReporter_.get());
    locations_ = std::make_unique<StoreArchiveLocations>(*store_);
    settingsLibrary_ = std::make_unique<StoreSettingsLibrary>(*store_, panels_.get());

    MenuCommands::Actions actions;
    actions.showMainWindow = [this] { showMainWindow(); };
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [] { QCoreApplication::quit(); };
    actions.updater = [this]() -> SoftwareUpdateController& { return updater(); };
    commands_ = std::make_unique<MenuCommands>(*remote_, std::move(actions));
    // A test host's windows are empty, and the keys stay with the test.
    if (!testHost_) shortcuts_ = std::make_unique<ApplicationShortcuts>(*commands_);

    if (options_.makeSharingStatus) sharing_ = options_.makeSharingStatus(*store_);
    if (!sharing_) sharing_ = std::make_unique<IdleSharingStatus>();
    trayModel_ = std::make_unique<SharingMenuBarItem>(*settings_, *sharing_, testHost_);
    connect(trayModel_.get(), &SharingMenuBarItem::presentChanged, this, &DrevanApp::updateTray);
    connect(trayModel_.get(), &SharingMenuBarItem::iconNameChanged, this, &DrevanApp::updateTray);
    connect(sharing_.get(), &SharingStatus::changed, this, &DrevanApp::rebuildTrayMenu);
    updateTray();
}

DrevanApp::~DrevanApp() {
    // Windows go before the models they show.
    deleteWindowQuietly(mainWindow_);
    deleteWindowQuietly(settingsWindow_);
    deleteWindowQuietly(updateWindow_);
    shortcuts_.reset();
    tray_.reset();
    trayMenu_.reset();
    engine_.reset();
    // Whatever still holds the library's databases at the end (an image
    // provider's request, a task that never resumes), their files are closed
    // here on every way out, so no -wal or -shm file outlives the run.
    if (const auto database = store_->db()) {
        database->browseReader().close();
        database->dbWriter().close();
    }
    if (const auto previews = store_->previewStore()) previews->dbWriter().close();
}

QQuickWindow* DrevanApp::mainWindow() const {
    return mainWindow_;
}

QQuickWindow* DrevanApp::settingsWindow() const {
    return settingsWindow_;
}

SoftwareUpdateController& DrevanApp::updater() {
    if (!updater_) {
        updater_ = std::make_unique<SoftwareUpdateController>();
        connect(updater_.get(), &SoftwareUpdateController::dialogChanged, this, [this] {
            if (!updater_->dialogShown() || updateWindow_) return;
            // The window shows and hides itself with the controller's dialog.
            updateWindow_ = makeWindow(QUrl(QStringLiteral("qrc:/Paxellon/Shell/UpdateCheckWindow.qml")),
                                       {{QStringLiteral("controller"), QVariant::fromValue(updater_.get())}});
        });
    }
    return *updater_;
}

QQuickWindow* DrevanApp::makeWindow(const QUrl& url, const QVariantMap& properties) {
    QQmlComponent component(engine_.get(), url);
    if (!component.isReady()) {
        qCCritical(lcShell).noquote() << "cannot make a window:" << component.errorString();
        return nullptr;
    }
    auto* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        qCCritical(lcShell).noquote() << "cannot make a window:" << component.errorString();
        delete object;
        return nullptr;
    }
    // A closed window is made again when it is asked for. It goes once its
    // own signal has returned, unless it was shown again meanwhile.
    connect(window, &QWindow::visibleChanged, this,
            [this, window = QPointer<QQuickWindow>(window)](bool visible) {
                if (visible) return;
                QMetaObject::invokeMethod(
                    this,
                    [window] {
                        if (window && !window->isVisible()) deleteWindowQuietly(window);
                    },
                    Qt::QueuedConnection);
            });
    return window;
}

void DrevanApp::showMainWindow() {
    if (!mainWindow_) {
        mainWindow_ = makeWindow(options_.mainWindow,
                                 {{QStringLiteral("testHost"), testHost_},
                                  {QStringLiteral("root"), QVariant::fromValue(root_.get())},
                                  {QStringLiteral("commands"), QVariant::fromValue(commands_.get())},
                                  {QStringLiteral("locations"),
                                   QVariant::fromValue(static_cast<ArchiveLocations*>(locations_.get()))}});
        if (!mainWindow_) {
            QCoreApplication::exit(1);
            return;
        }
        panels_->setParentWindow(mainWindow_);
        commands_->setTabStripWindow(mainWindow_);
        announceWhenLibraryShown(mainWindow_, root_.get());
    }
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
}

void DrevanApp::openSettings() {
    if (!settingsWindow_) {
        // The window's state lives as long as its content.
        auto* model = new SettingsWindowModel(*settings_, *settingsLibrary_, &updater());
        settingsWindow_ = makeWindow(options_.settingsWindow,
                                     {{QStringLiteral("testHost"), testHost_},
                                      {QStringLiteral("commands"), QVariant::fromValue(commands_.get())},
                                      {QStringLiteral("settingsModel"), QVariant::fromValue(model)},
                                      {QStringLiteral("library"), QVariant::fromValue(store_.get())}});
        if (!settingsWindow_) {
            delete model;
            return;
        }
        model->setParent(settingsWindow_);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->requestActivate();
}

void DrevanApp::updateTray() {
    const bool present = trayModel_->present() && QSystemTrayIcon::isSystemTrayAvailable();
    // With the item in the tray the application keeps running without windows.
    QGuiApplication::setQuitOnLastWindowClosed(!present);
    if (!present) {
        tray_.reset();
        trayMenu_.reset();
        return;
    }
    if (!tray_) {
        trayMenu_ = std::make_unique<QMenu>();
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setToolTip(trayModel_->accessibleName());
        tray_->setContextMenu(trayMenu_.get());
        rebuildTrayMenu();
    }
    tray_->setIcon(SharingMenuBarItem::markIcon(QStringLiteral(":/icons/%1.svg").arg(trayModel_->iconName()),
                                                qApp->devicePixelRatio()));
    tray_->show();
}

void DrevanApp::rebuildTrayMenu() {
    if (!trayMenu_) return;
    SharingMenuBarItem::fillMenu(
        *trayMenu_, sharing_->menuLines(), [this] { sharing_->pauseSharing(); },
        [this] { openRemoteAccessSettings(); });
}

void DrevanApp::openRemoteAccessSettings() {
    store_->setRequestedSettingsTab(QStringLiteral("remote"));
    openSettings();
}

}  // namespace pax
