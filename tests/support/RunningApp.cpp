/*
 * Starts a private X server and optional desktop helpers, then the application as a child process,
 * and lets a test watch, signal and restart it. The start order is fixed: the display number the X
 * server reports is handed to the later processes. The application prints into a file; reads of it
 * collect in one growing string, and a stored offset marks where the latest run begins, so waiting
 * for a line ignores earlier runs. Questions about windows are answered by running command-line X
 * tools and parsing their text. Failures throw with the collected output attached.
 */
#include "support/RunningApp.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/prctl.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pax::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The line the application prints once its window shows the opened library.
constexpr std::string_view kReadyLine = "Paxellon is running. Your library is in ";

// Clamped at zero because QProcess takes -1 as "wait without limit". A deadline 5 ms in the past
// gives -5 and is returned as 0, so a late caller polls once and does not hang.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Children die with the test process, even when it is killed at a time-out.
void dieWithParent(QProcess& process) {
    // Must be set before start(): the modifier runs in the child between fork and exec, where only
    // async-signal-safe calls such as prctl are allowed. The kernel ties this signal to the thread
    // that started the child, so that thread has to outlive it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Does nothing for a null or already ended process, so clean-up can pass members that were never
// started. The wait after SIGKILL collects the ended child, for at most ten seconds.
void endProcess(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->kill();
    process->waitForFinished(10000);
}

}  // namespace

RunningApp::RunningApp() : RunningApp(Options{}) {}

RunningApp::RunningApp(Options options) : options_(options) {
    ownsHome_ = options.home.empty();
    home_ = ownsHome_ ? makeScratchFolder("paxellon-app-") : options.home;
    // A constructor that throws does not get its destructor run, so the processes and the fresh
    // home are cleaned up here before the exception goes on.
    try {
        // Runs once per object, before any process exists; relaunch() does not run it again.
        if (options.prepareHome) options.prepareHome(home_);
        // Sets display_, which the window manager, the tray, the application and the xwininfo
        // calls all read, so it has to come first.
        startDisplay(options.screen, options.startTimeout);
        if (options.windowManager) startWindowManager(options.startTimeout);
        if (options.systemTray) startSystemTray(options.startTimeout);
        startApplication(options);
        waitUntilReady(options);
    } catch (...) {
        endProcess(app_.get());
        endProcess(windowManager_.get());
        endProcess(tray_.get());
        endProcess(xServer_.get());
        // The error_code overload keeps a failed removal from throwing and replacing the exception
        // being handled.
        std::error_code ignored;
        if (ownsHome_ && !std::getenv("PAXELLON_KEEP_TEST_DATA")) std::filesystem::remove_all(home_, ignored);
        throw;
    }
}

// The application goes first, while its display still exists; the X server goes last.
RunningApp::~RunningApp() {
    endProcess(app_.get());
    endProcess(windowManager_.get());
    endProcess(tray_.get());
    if (xServer_ && xServer_->state() != QProcess::NotRunning) {
        // SIGTERM lets the X server remove its own lock file and socket, which SIGKILL would leave
        // behind. It is killed only if it has not ended after ten seconds.
        xServer_->terminate();
        if (!xServer_->waitForFinished(10000)) endProcess(xServer_.get());
    }
    std::error_code ignored;
    if (ownsHome_ && !std::getenv("PAXELLON_KEEP_TEST_DATA")) std::filesystem::remove_all(home_, ignored);
}

// Derived from the home alone, without looking at the disk. It has to agree with the XDG_DATA_HOME
// that startApplication() sets.
std::filesystem::path RunningApp::expectedLibraryFolder() const {
    return home_ / ".local/share/Drevan";
}

qint64 RunningApp::processId() const {
    return app_ ? app_->processId() : 0;
}

void RunningApp::startDisplay(QSize screen, std::chrono::milliseconds timeout) {
    xServer_ = std::make_unique<QProcess>();
    dieWithParent(*xServer_);
    // -displayfd picks a free display and writes its number to stdout, so
    // servers of tests running side by side never collide.
    xServer_->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xServer_->waitForStarted(30000))
        fail("Xvfb did not start: " + xServer_->errorString().toStdString());
    const auto deadline = Clock::now() + timeout;
    QByteArray number;
    // The number may arrive in pieces, and only the newline shows that it is complete: "1"
    // followed by "2\n" is display 12, not display 1.
    while (!number.contains('\n')) {
        // A false return alone is not a failure, since bytes that came in earlier may already be
        // buffered. It fails only when there is nothing left to read.
        if (!xServer_->waitForReadyRead(remainingMilliseconds(deadline)) && xServer_->bytesAvailable() == 0)
            fail("Xvfb gave no display: " + xServer_->readAllStandardError().toStdString());
        number += xServer_->readAllStandardOutput();
    }
    // "3\n" becomes ":3", the form DISPLAY and xwininfo's -display expect.
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

void RunningApp::startWindowManager(std::chrono::milliseconds timeout) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    // Kept as a lambda because the loop below may need it again; each call replaces the ended
    // process with a new one.
    const auto start = [&] {
        windowManager_ = std::make_unique<QProcess>();
        dieWithParent(*windowManager_);
        windowManager_->setProcessChannelMode(QProcess::MergedChannels);
        windowManager_->setProcessEnvironment(environment);
        windowManager_->start(QStringLiteral("matchbox-window-manager"),
                              {QStringLiteral("-use_titlebar"), QStringLiteral("no"),
                               QStringLiteral("-use_cursor"), QStringLiteral("no")});
        if (!windowManager_->waitForStarted(30000))
            fail("the window manager did not start: " + windowManager_->errorString().toStdString());
    };
    start();
    // Ready once it has announced itself on the root window, as wmctrl reads
    // it. A server that has only just come up may turn its first client away:
    // then it is started again.
    const auto deadline = Clock::now() + timeout;
    // Probes before looking at the deadline, so at least one probe runs even with a timeout of
    // zero. wmctrl -m exits with an error as long as no window manager has announced itself.
    for (;;) {
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral("wmctrl"), {QStringLiteral("-m")});
        if (probe.waitForFinished(30000) && probe.exitCode() == 0) return;
        if (Clock::now() >= deadline)
            fail("the window manager never announced itself: " + windowManager_->readAll().toStdString());
        if (windowManager_->state() == QProcess::NotRunning) start();
        // Doubles as the pause between probes: up to 200 ms, cut short if the window manager ends,
        // so that the next turn can start it again.
        windowManager_->waitForFinished(200);
    }
}

void RunningApp::startSystemTray(std::chrono::milliseconds timeout) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    const auto start = [&] {
        tray_ = std::make_unique<QProcess>();
        dieWithParent(*tray_);
        tray_->setProcessChannelMode(QProcess::MergedChannels);
        tray_->setProcessEnvironment(environment);
        tray_->start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"),
                      QStringLiteral("24")});
        if (!tray_->waitForStarted(30000))
            fail("the tray did not start: " + tray_->errorString().toStdString());
    };
    start();
    // It owns the tray selection once its panel is mapped. As with the window
    // manager, a server that has only just come up may turn it away ("cannot
    // open display"): then it is started again.
    const auto deadline = Clock::now() + timeout;
    // windowIds() lists only viewable windows by default, so a panel that exists but is not yet
    // mapped keeps this loop going.
    while (windowIds(QStringLiteral("panel")).isEmpty()) {
        if (Clock::now() >= deadline)
            fail("the tray never showed its panel: " + tray_->readAll().toStdString());
        if (tray_->state() == QProcess::NotRunning) start();
        tray_->waitForFinished(100);
    }
}

// Gives a null rectangle when no panel is shown or xwininfo fails, so callers can test for that
// before using the position.
QRect RunningApp::trayArea() const {
    const auto panels = windowIds(QStringLiteral("panel"));
    if (panels.isEmpty()) return {};
    QProcess info;
    info.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-display"), display_, QStringLiteral("-id"), panels.front()});
    if (!info.waitForFinished(30000) || info.exitCode() != 0) return {};
    int x = 0, y = 0, width = 0, height = 0;
    for (const auto& line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const auto field = line.trimmed();
        // Takes what follows the first colon: "Width: 96" gives 96. Text that is not a number
        // gives 0.
        const auto value = [&field] { return field.section(QLatin1Char(':'), 1).trimmed().toInt(); };
        if (field.startsWith(QStringLiteral("Absolute upper-left X:")))
            x = value();
        else if (field.startsWith(QStringLiteral("Absolute upper-left Y:")))
            y = value();
        else if (field.startsWith(QStringLiteral("Width:")))
            width = value();
        else if (field.startsWith(QStringLiteral("Height:")))
            height = value();
    }
    return {x, y, width, height};
}

// Used by construction and by relaunch(), so each step has to work in a home that is already
// filled; create_directories accepts folders that exist.
void RunningApp::startApplication(const Options& options) {
    const auto run = home_ / "run";
    std::filesystem::create_directories(run);
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(temporaryFolder());

    // Order matters from here on: inherited variables are removed first, then the private values
    // are set, and the test's own values come last.
    auto environment = QProcessEnvironment::systemEnvironment();
    // The test process is a test host and may draw off-screen; the application must be neither.
    for (const char* name : {"PAXELLON_TEST_HOST", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(name));
    const auto path = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    environment.insert(QStringLiteral("HOME"), path(home_));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(home_ / ".local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(home_ / ".config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(home_ / ".cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(run));
    environment.insert(QStringLiteral("TMPDIR"), path(temporaryFolder()));
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // insert() replaces an existing value, so a test can override anything above, even HOME or
    // DISPLAY.
    for (const auto& [name, value] : options.environment) environment.insert(name, value);

    // startAgain() rebuilds its environment from this list. Cleared first because a relaunch
    // passes through here again.
    environment_.clear();
    for (const auto& name : environment.keys()) environment_.emplace_back(name, environment.value(name));
    app_ = std::make_unique<QProcess>();
    dieWithParent(*app_);
    app_->setProcessEnvironment(environment);
    app_->setWorkingDirectory(path(home_));
    app_->setProcessChannelMode(QProcess::MergedChannels);
    // A file, not a pipe: a pipe nobody drains while the test waits on other
    // programs fills up and stops the application at its next log line.
    // Appended to, so that a relaunch keeps what the earlier run printed.
    outputFile_ = home_ / "application-output.log";
    // Taken after outputFile_ is set and before the process starts: output() first reads in
    // whatever the log already holds. If earlier runs left 4000 bytes, this run begins at offset
    // 4000.
    runStart_ = output().size();
    app_->setStandardOutputFile(path(outputFile_), QIODevice::Append);
    app_->start(QStringLiteral(PAXELLON_APP_EXECUTABLE), options.arguments);
    if (!app_->waitForStarted(30000))
        fail("the application did not start: " + app_->errorString().toStdString());
}

std::string RunningApp::waitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
    if (!app_) fail("the application was not started");
    const auto deadline = Clock::now() + timeout;
    // Each call scans again from the start of the latest run. A line printed before the call is
    // therefore found, and asking twice for the same prefix returns the same line.
    std::size_t scanned = runStart_;
    for (;;) {
        // Called for its effect on output_, which the scan below reads directly.
        output();
        // Only lines that have their newline are examined. With "abc\nde" the scan looks at "abc",
        // moves to offset 4 and leaves "de" until the rest has arrived.
        for (auto end = output_.find('\n', scanned); end != std::string::npos;
             end = output_.find('\n', scanned)) {
            // A view into output_, which may move when output() appends, so it must not be kept
            // beyond this turn; the match is returned as a copy.
            const std::string_view line(output_.data() + scanned, end - scanned);
            scanned = end + 1;
            if (line.starts_with(prefix)) return std::string(line);
        }
        // Checked after the scan, so a line printed just before the application ended is still
        // found.
        if (app_->state() == QProcess::NotRunning)
            fail("the application ended (exit code " + std::to_string(app_->exitCode()) +
                 ") before printing \"" + std::string(prefix) + "\"");
        if (Clock::now() >= deadline)
            fail("the application did not print \"" + std::string(prefix) + "\" in time" + whereItWaits());
        // Also notices the end of the application; what it printed last is read next turn.
        app_->waitForFinished(std::min(remainingMilliseconds(deadline), 50));
    }
}

bool RunningApp::windowShown(const QString& title) const {
    return !windowIds(title, true).isEmpty();
}

// An empty list means either that no window matches or that xwininfo failed.
QStringList RunningApp::windowIds(const QString& title, bool viewableOnly) const {
    // Toolkits keep hidden helper windows under the application's name, so
    // every window of that title is looked at.
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-display"), display_, QStringLiteral("-root"), QStringLiteral("-tree")});
    QStringList ids;
    if (!tree.waitForFinished(30000) || tree.exitCode() != 0) return ids;
    const auto needle = QStringLiteral("\"%1\":").arg(title);
    for (const auto& line : QString::fromUtf8(tree.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const auto trimmed = line.trimmed();
        const auto space = trimmed.indexOf(QLatin1Char(' '));
        if (space < 0 || trimmed.mid(space + 1, needle.size()) != needle) continue;
        const auto id = trimmed.left(space);
        if (viewableOnly) {
            QProcess info;
            info.start(QStringLiteral("xwininfo"),
                       {QStringLiteral("-display"), display_, QStringLiteral("-id"), id});
            // A window may disappear between the two xwininfo calls; it is then skipped.
            if (!info.waitForFinished(30000) || info.exitCode() != 0) continue;
            if (!info.readAllStandardOutput().contains("Map State: IsViewable")) continue;
        }
        ids << id;
    }
    return ids;
}

// The length of output_ is also the read position in the file: with 120 bytes held and 150 in the
// file, it seeks to 120 and appends 30. This holds only while the log is just appended to and
// output_ is never trimmed. Before the first start there is no file and the text is empty, so
// fail() can already call this.
std::string RunningApp::output() {
    if (outputFile_.empty()) return output_;
    std::ifstream file(outputFile_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(output_.size()));
    output_.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return output_;
}

int RunningApp::stop(int signalNumber, std::chrono::milliseconds timeout) {
    // This check also guards the signal below: an ended process has id 0, and kill() with 0 would
    // signal the test's whole process group.
    if (!app_ || app_->state() == QProcess::NotRunning) fail("the application is not running");
    ::kill(static_cast<pid_t>(app_->processId()), signalNumber);
    if (!app_->waitForFinished(static_cast<int>(timeout.count()))) {
        endProcess(app_.get());
        fail("the application was still running " + std::to_string(timeout.count()) + " ms after signal " +
             std::to_string(signalNumber));
    }
    // CrashExit also covers a process ended by the signal's default action, so the application has
    // to handle the signal and exit by itself to pass.
    if (app_->exitStatus() == QProcess::CrashExit)
        fail("the application crashed after signal " + std::to_string(signalNumber));
    return app_->exitCode();
}

void RunningApp::kill() {
    if (!app_ || app_->state() == QProcess::NotRunning) fail("the application is not running");
    ::kill(static_cast<pid_t>(app_->processId()), SIGKILL);
    // The exit status is not examined, because an end by SIGKILL counts as a crash.
    if (!app_->waitForFinished(60000)) fail("the application outlived SIGKILL");
}

void RunningApp::relaunch() {
    // Needed because startApplication() replaces app_, and destroying a QProcess kills the program
    // it still runs. The display, window manager and tray simply stay up.
    if (app_ && app_->state() != QProcess::NotRunning) fail("the application is still running");
    startApplication(options_);
    waitUntilReady(options_);
}

void RunningApp::waitUntilReady(const Options& options) {
    if (!options.waitForLibrary) return;
    const auto line = waitForLine(kReadyLine, options.startTimeout);
    // What follows the fixed text is the folder; waitForLine() has already left out the newline.
    libraryFolder_ = line.substr(kReadyLine.size());
    if (!windowShown()) fail("the application announced its window, but no window is shown");
}

int RunningApp::startAgain(std::chrono::milliseconds timeout) {
    // Starts empty, as the recorded list already includes the inherited variables that were kept.
    QProcessEnvironment environment;
    for (const auto& [name, value] : environment_) environment.insert(name, value);
    QProcess second;
    dieWithParent(second);
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(QString::fromStdString(home_.string()));
    second.setProcessChannelMode(QProcess::MergedChannels);
    // Passes no arguments, whatever the first start was given. Its output stays in its own pipe
    // and does not reach the shared log.
    second.start(QStringLiteral(PAXELLON_APP_EXECUTABLE), {});
    if (!second.waitForFinished(static_cast<int>(timeout.count()))) {
        endProcess(&second);
        fail("a second start was still running after " + std::to_string(timeout.count()) + " ms");
    }
    if (second.exitStatus() == QProcess::CrashExit)
        fail("a second start crashed:\n" + second.readAll().toStdString());
    return second.exitCode();
}

int RunningApp::waitForExit(std::chrono::milliseconds timeout) {
    if (!app_) fail("the application was not started");
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended; in that case its exit code is returned at once.
    if (app_->state() != QProcess::NotRunning && !app_->waitForFinished(static_cast<int>(timeout.count()))) {
        endProcess(app_.get());
        fail("the application was still running after " + std::to_string(timeout.count()) + " ms");
    }
    if (app_->exitStatus() == QProcess::CrashExit) fail("the application crashed");
    return app_->exitCode();
}

std::string RunningApp::whereItWaits() {
    if (!app_ || app_->state() == QProcess::NotRunning) return {};
    // The application logs each step of its start as it begins it.
    const std::string_view marker = "start-up step: ";
    const std::string& printed = output();
    std::string step = "; it printed no start-up step";
    // The last marker counts, as the latest step begun, but only if it lies in the current run; a
    // step from before a relaunch would mislead.
    if (const auto at = printed.rfind(marker); at != std::string::npos && at >= runStart_) {
        const auto end = printed.find('\n', at);
        step = "; its last start-up step was \"" +
               printed.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size()) +
               "\"";
    }
    // Every thread's stack as the debugger reads it: an application stuck
    // before its crash handler is installed leaves no stack in any log.
    QProcess debugger;
    // Has to come before the abort below, after which there are no threads left to read. In batch
    // mode gdb detaches when it is done, so the application can go on to handle the signal. If gdb
    // cannot be run, the stacks are left out.
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(QStringLiteral("gdb"),
                   {QStringLiteral("-p"), QString::number(app_->processId()), QStringLiteral("-batch"),
                    QStringLiteral("-ex"), QStringLiteral("thread apply all bt 40")});
    std::string stacks;
    if (debugger.waitForFinished(60000))
        stacks = "\n--- its threads, as the debugger found them ---\n" + debugger.readAll().toStdString();
    else
        endProcess(&debugger);
    // Its crash handler writes the main thread's stack into the run's log.
    ::kill(static_cast<pid_t>(app_->processId()), SIGABRT);
    // Gives the crash handler up to ten seconds to write its stack before the log is read.
    app_->waitForFinished(10000);
    const auto logs = home_ / ".local/share/Drevan/Logs";
    std::error_code error;
    std::filesystem::path newest;
    // With the error_code, a missing log folder gives an empty loop and ends in "it left no log".
    for (const auto& entry : std::filesystem::directory_iterator(logs, error))
        if (newest.empty() || entry.last_write_time() > std::filesystem::last_write_time(newest, error))
            newest = entry.path();
    if (newest.empty()) return step + "; it left no log" + stacks;
    std::ifstream file(newest);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The leading newline ties the match to the start of a line and also puts the excerpt on a
    // line of its own in the message.
    const auto fatal = log.rfind("\nFatal signal");
    return step +
           (fatal == std::string::npos ? "; its log has no stack"
                                       : "; where it waited:" + log.substr(fatal)) +
           stacks;
}

// Reads the output at the last moment, so it includes what an abort in whereItWaits() printed. The
// text travels in the exception because a failed construction may remove the home, log included,
// before a test sees it.
void RunningApp::fail(const std::string& what) {
    throw std::runtime_error(what + "\n--- application output ---\n" + output());
}

}  // namespace pax::testing
