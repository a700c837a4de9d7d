#pragma once

// The real application over a prepared library (AppLibrary), with a private
// accessibility bus, for tests that drive and read its window from outside.
//
//     LibraryAppRun run({.library = {.archives = {{"Trips", "Photos/Trips", 3}}}});
//     const auto tree = run.waitFor([](const AccessibleTree& tree) { return tree.find("list item", "Trips");
//     }); clickAt(run.display(), tree.find("list item", "Trips")->extents.center());
//     EXPECT_EQ(run.sql("SELECT count(*) FROM photo"), std::vector<std::string>{"3"});

#include "support/AppLibrary.h"
#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pax::testing {

class LibraryAppRun {
public:
    struct Options {
        LibraryFixture library;
        // An empty home instead of the library: the application starts as on
        // a new user's first day, with the tour and the empty library's welcome.
        bool newUser = false;
        // Keeps photos without a camera when the library is scanned again
        // (the fixture's photos carry none).
        bool keepPhotosWithoutCamera = false;
        // See RunningApp::Options::windowManager.
        bool windowManager = false;
        // See RunningApp::Options::systemTray.
        bool systemTray = false;
        // See RunningApp::Options::screen and home.
        QSize screen{1280, 1024};
        std::filesystem::path home{};
        // Runs after the library is written, before the application starts.
        std::function<void(const std::filesystem::path& home)> moreHome;
        // Set for the application on top of the accessibility bus's variables.
        std::vector<std::pair<QString, QString>> environment{};
    };

    // Starts the application and returns once its one main window shows the
    // library; throws with the application's output when it does not.
    explicit LibraryAppRun(Options options);
    ~LibraryAppRun();

    RunningApp& app() { return *app_; }
    const std::filesystem::path& home() const { return app_->home(); }
    const QString& display() const { return app_->display(); }
    // The main window's X id.
    const QString& window() const { return window_; }
    // The application's session bus, where a test may put desktop services.
    const QString& busAddress() const { return bus_.address(); }
    // Its accessibility side, for a screen reader that listens to the application.
    const AccessibilityBus& bus() const { return bus_; }
    QRect geometry() const;

    // The tree as a screen reader reads it once `condition` holds (throws
    // with the last tree when it does not within a minute).
    AccessibleTree waitFor(const std::function<bool(const AccessibleTree&)>& condition) const;
    // The sidebar once its row of this name is read.
    AccessibleTree sidebarShown(const std::string& row = "Trips") const;
    // Opens the settings with Ctrl+, and clicks the tab of this page, as a
    // user does; the settings window's X id once the page shows.
    QString openSettings(const std::string& page) const;
    // Turns the wheel over the window (the main one or another, e.g. the
    // settings) until the node of this role and name shows whole inside it,
    // as a user scrolls to what they look for; the tree then.
    AccessibleTree scrollTo(const QString& window, const std::string& role, const std::string& name) const;
    // The same for the node `find` picks from a tree, on the screen or not.
    AccessibleTree scrollTo(const QString& window,
                            const std::function<const AccessibleNode*(const AccessibleTree&)>& find) const;
    // Right-clicks the sidebar row and chooses the item of its menu.
    void chooseFromRowMenu(const std::string& row, const std::string& item) const;
    // Clicks the sidebar row and waits until it reads as selected.
    void selectRow(const std::string& row) const;
    // Answers the open folder panel, waited for by its accept button's
    // label ("Add", "Export Here"), with `folder`, as a user does: the path
    // typed into the panel and the folder picked from its list. Throws when
    // no panel comes or the folder is not offered. Unless `waitUntilClosed`
    // is false, returns once the panel is gone.
    void chooseFolder(const std::filesystem::path& folder, const std::string& acceptLabel,
                      bool waitUntilClosed = true) const;
    // Answers the open save panel with `file`, as a user does: the folder
    // typed into the panel's path bar, the name typed into its name field
    // (Return takes it), then Save. Returns once the panel is gone.
    void chooseSaveTarget(const std::filesystem::path& file) const;

    // Puts `text` on the application's clipboard, as another application
    // there would, and pastes it with Ctrl+V into the focused field. Long
    // texts are pasted, not typed: typed on a loaded machine, a key can
    // reach the field as another character.
    void paste(const std::string& text) const;

    // A screenshot of the main window (or another window of the display),
    // kept in the home folder under `name`.
    QImage shot(const std::string& name) const;
    QImage shotOf(const QString& window, const std::string& name) const;
    // Screenshots until one satisfies `ready`; the last one taken when none does in a minute.
    QImage shotWhen(const std::string& name, const std::function<bool(const QImage&)>& ready) const;

    // The sqlite3 program's output lines for a statement on the library's index.
    std::vector<std::string> sql(const std::string& statement) const;

    // Stops the application with SIGTERM; its exit code.
    int stop();

    // Ends the application with SIGKILL; returns once its process is gone.
    void kill();
    // Starts it again after it ended, over the same home (the library,
    // settings and keys the first run left) and display; returns once its
    // main window shows again.
    void relaunch();

private:
    void findWindow();

    AccessibilityBus bus_;
    bool systemTray_ = false;
    std::unique_ptr<RunningApp> app_;
    QString window_;
};

}  // namespace pax::testing
