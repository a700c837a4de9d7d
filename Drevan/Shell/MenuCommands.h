#pragma once

// The application's own menu commands behind the main window's menu bar: the
// sidebar (View), opening another computer's library and closing tabs and
// windows (File), stepping through and picking tabs and bringing the main
// window back (Window), the update check and the welcome tour (Help). They
// hold no state; titles and enabled states follow what they read.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <functional>

namespace pax {

class RemoteLibraries;
class SoftwareUpdateController;

class MenuCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the menu commands.")
    Q_PROPERTY(QString sidebarTitle READ sidebarTitle NOTIFY sidebarChanged)
    Q_PROPERTY(bool sidebarEnabled READ sidebarEnabled NOTIFY sidebarChanged)
    Q_PROPERTY(QStringList positionTitles READ positionTitles NOTIFY positionTitlesChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    // The application's update checker, for the views that show what it found.
    Q_PROPERTY(pax::SoftwareUpdateController* updater READ updaterObject CONSTANT)
    Q_MOC_INCLUDE("Shell/SoftwareUpdateController.h")

public:
    struct Actions {
        // Brings the main window to the front, making it again when it was closed.
        std::function<void()> showMainWindow;
        std::function<void()> openSettings;
        std::function<void()> quit;
        // The update controller, made on first use.
        std::function<SoftwareUpdateController&()> updater;
        // The window in front; the application's focus window unless a test says otherwise.
        std::function<QWindow*()> keyWindow;
    };

    MenuCommands(RemoteLibraries& remote, Actions actions, QObject* parent = nullptr);
    ~MenuCommands() override;

    // The window that shows the tab strip.
    void setTabStripWindow(QWindow* window) { tabStripWindow_ = window; }

    QString sidebarTitle() const;
    bool sidebarEnabled() const;
    // One title per strip position 1 to 8 that exists.
    QStringList positionTitles() const;
    bool canCheckForUpdates() const;
    SoftwareUpdateController* updaterObject() const { return &updater(); }

    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void openAnotherComputersLibrary();
    Q_INVOKABLE void closeTab();
    Q_INVOKABLE void closeWindow();
    Q_INVOKABLE void showNextTab() { cycle(+1); }
    Q_INVOKABLE void showPreviousTab() { cycle(-1); }
    Q_INVOKABLE void showTabAtPosition(int position);
    Q_INVOKABLE void showLastTab();
    Q_INVOKABLE void showMainWindow();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void showWelcomeTour();

    // Whether a modal popup is open in the window (or it says so through its
    // property "sheetPresented").
    static bool hasSheet(const QWindow* window);

Q_SIGNALS:
    void sidebarChanged();
    void positionTitlesChanged();
    void canCheckForUpdatesChanged();

private:
    void cycle(int step);
    QWindow* keyWindow() const;
    SoftwareUpdateController& updater() const;

    RemoteLibraries& remote_;
    Actions actions_;
    QPointer<QWindow> tabStripWindow_;
    mutable QPointer<SoftwareUpdateController> updater_;
};

}  // namespace pax
