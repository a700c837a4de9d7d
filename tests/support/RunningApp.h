#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QProcess;

namespace pax::testing {

// The built application, started the way a user starts it: its own headless X
// server (Xvfb), a fresh home folder with XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and TMPDIR inside it, and no test-host switch, so it opens a
// real library.
//
//     RunningApp app;                 // returns once the window shows the opened library
//     EXPECT_TRUE(app.windowShown());
//     EXPECT_EQ(app.stop(SIGTERM), 0);
//
// To start from a prepared home, or to watch something other than the opened
// library:
//
//     RunningApp::Options options;
//     options.prepareHome = [](const std::filesystem::path& home) { ... };
//     options.environment = {{"QT_LOGGING_RULES", "paxellon.shell.info=true"}};
//     options.waitForLibrary = false;
//     RunningApp app(options);
//     const std::string line = app.waitForLine("paxellon.shell: library phase:");
//
// Every failure (the X server or the application does not start, exits early,
// or misses a deadline) throws std::runtime_error carrying what the application
// printed. Whatever still runs is killed when the object goes away; the home
// folder is removed unless PAXELLON_KEEP_TEST_DATA is set.
class RunningApp {
public:
    struct Options {
        QStringList arguments;
        // Runs before the application starts, e.g. to put files into the home folder.
        std::function<void(const std::filesystem::path& home)> prepareHome;
        // Set for the application on top of the fresh home's variables.
        std::vector<std::pair<QString, QString>> environment;
        // Whether construction waits until the window shows the opened library;
        // when false it returns as soon as the process runs.
        bool waitForLibrary = true;
        // Bounds, not expectations: a loaded machine starts far faster than this.
        std::chrono::milliseconds startTimeout = std::chrono::seconds(120);
        // A window manager on the display before the application starts, for
        // what only a window manager carries out (full screen through
        // _NET_WM_STATE). It gives every top-level window the whole screen.
        bool windowManager = false;
        // A system tray (trayer, an XEmbed tray at the screen's top right) on
        // the display before the application starts, so the application
        // finds one and puts its items there.
        bool systemTray = false;
        // The virtual screen's size, as a user's monitor.
        QSize screen{1280, 1024};
        // A home folder to start in, e.g. one an earlier run left; it is kept
        // when the application goes. Empty: a fresh one, removed afterwards.
        std::filesystem::path home{};
    };

    RunningApp();
    explicit RunningApp(Options options);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    const std::filesystem::path& home() const { return home_; }
    // Where a user's library lives under this home: <home>/.local/share/Drevan.
    std::filesystem::path expectedLibraryFolder() const;
    // The application's private temporary folder (TMPDIR): <home>/tmp.
    std::filesystem::path temporaryFolder() const { return home_ / "tmp"; }
    // The library folder the application announced once its window was up;
    // empty when construction did not wait for it.
    const std::filesystem::path& libraryFolder() const { return libraryFolder_; }
    // The X display the application draws on, e.g. ":3"; for tools like xwininfo.
    const QString& display() const { return display_; }
    qint64 processId() const;

    // Whether a top-level window with this title is mapped and viewable.
    bool windowShown(const QString& title = QStringLiteral("Paxellon")) const;
    // The X ids ("0x…") of the top-level windows with this title, only the
    // mapped and viewable ones when asked.
    QStringList windowIds(const QString& title, bool viewableOnly = true) const;

    // The tray's panel on the screen, when the application started with one:
    // its icons side by side, an empty panel a few pixels wide.
    QRect trayArea() const;

    // Everything the application wrote to stdout and stderr so far.
    std::string output();

    // The first line of output, since the latest start, that begins with
    // `prefix`; waits for it. Throws when the application ends or `timeout`
    // passes first.
    std::string waitForLine(std::string_view prefix,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120));

    // Starts the application a second time with the same home, folders and
    // display, waits for that process to end and returns its exit code (a
    // second start hands over to the first). Throws when it crashes or runs past
    // `timeout`.
    int startAgain(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Waits for the application to end by itself (e.g. after Quit); returns its
    // exit code. Throws when it crashes or still runs after `timeout`.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Sends the signal and waits for the application to end; returns its exit
    // code. Throws when it crashes or is still running after `timeout` (it is
    // killed then).
    int stop(int signalNumber = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Ends the application with SIGKILL, as a power cut or the kernel would:
    // it gets no chance to close anything. Returns once the process is gone.
    void kill();

    // Starts the application again after its process ended, in the same home,
    // folders and display and with the same arguments and environment, and
    // waits as construction does. Its output goes on in the same log.
    void relaunch();

private:
    void startDisplay(QSize screen, std::chrono::milliseconds timeout);
    void startWindowManager(std::chrono::milliseconds timeout);
    void startSystemTray(std::chrono::milliseconds timeout);
    void startApplication(const Options& options);
    void waitUntilReady(const Options& options);
    [[noreturn]] void fail(const std::string& what);
    // Ends a stuck application with a stack of its main thread from its log.
    std::string whereItWaits();

    std::filesystem::path home_;
    bool ownsHome_ = true;
    std::unique_ptr<QProcess> xServer_;
    std::unique_ptr<QProcess> windowManager_;
    std::unique_ptr<QProcess> tray_;
    std::unique_ptr<QProcess> app_;
    // What the application was started with, for a relaunch.
    Options options_;
    std::vector<std::pair<QString, QString>> environment_;
    QString display_;
    // Where the application's stdout and stderr go; output_ holds what was read of it.
    std::filesystem::path outputFile_;
    std::string output_;
    // Where the latest start's output begins in output_.
    std::size_t runStart_ = 0;
    std::filesystem::path libraryFolder_;
};

}  // namespace pax::testing
