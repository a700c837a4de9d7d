#pragma once

// The application: its long-lived models (the settings, the library store, the
// remote libraries, the update controller made on first use), its main window
// (made again after it was closed), its single settings window, the sharing
// item in the tray and the menu commands. In a test host the windows stay
// empty and no tray item shows.

#include "Store/StoreServices.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QMenu;
class QSystemTrayIcon;

namespace pax {

class AppSettings;
class ApplicationShortcuts;
class CrashReporter;
class CrashSentinels;
class DialogPanelPresenter;
class LibraryStore;
class MenuCommands;
class RemoteLibraries;
class RootModel;
class SharingMenuBarItem;
class SharingStatus;
class SoftwareUpdateController;
class StoreArchiveLocations;
class StoreSettingsLibrary;

class DrevanApp final : public QObject {
    Q_OBJECT

public:
    struct Options {
        QUrl mainWindow;
        QUrl settingsWindow;
        store::Services services;
        // What the tray reads of the sharing host, made once the store is;
        // absent: nothing serves.
        std::function<std::unique_ptr<SharingStatus>(LibraryStore&)> makeSharingStatus;
        // The client model of remote libraries, made first; required.
        std::function<std::unique_ptr<RemoteLibraries>()> makeRemoteLibraries;
    };

    explicit DrevanApp(Options options, QObject* parent = nullptr);
    ~DrevanApp() override;

    // Brings the main window to the front, making it when there is none.
    void showMainWindow();
    // Brings the settings window to the front, making it when there is none.
    void openSettings();
    SoftwareUpdateController& updater();
    bool hasUpdater() const { return updater_ != nullptr; }

    QQuickWindow* mainWindow() const;
    QQuickWindow* settingsWindow() const;
    LibraryStore& store() const { return *store_; }
    QQmlApplicationEngine& engine() const { return *engine_; }

private:
    QQuickWindow* makeWindow(const QUrl& url, const QVariantMap& properties);
    void updateTray();
    void rebuildTrayMenu();
    // "Open Remote Access Settings…": the settings window on its remote page.
    void openRemoteAccessSettings();

    Options options_;
    bool testHost_;
    std::unique_ptr<RemoteLibraries> remote_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<LibraryStore> store_;
    std::unique_ptr<SoftwareUpdateController> updater_;
    std::unique_ptr<CrashSentinels> sentinels_;
    std::unique_ptr<RootModel> root_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<DialogPanelPresenter> panels_;
    std::unique_ptr<CrashReporter> crashReporter_;
    std::unique_ptr<StoreArchiveLocations> locations_;
    std::unique_ptr<StoreSettingsLibrary> settingsLibrary_;
    std::unique_ptr<MenuCommands> commands_;
    std::unique_ptr<ApplicationShortcuts> shortcuts_;
    std::unique_ptr<SharingStatus> sharing_;
    std::unique_ptr<SharingMenuBarItem> trayModel_;
    // Outlives the tray icon that shows it.
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QQuickWindow> mainWindow_;
    QPointer<QQuickWindow> settingsWindow_;
    QPointer<QQuickWindow> updateWindow_;
};

}  // namespace pax
