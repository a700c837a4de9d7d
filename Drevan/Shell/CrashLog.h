#pragma once

// Each run of the application keeps a log of its own in the data folder's
// "Logs": "paxellon-<start>.log", readable only by the user, the newest ten
// kept. Everything the application logs through Qt goes there besides its
// usual place. When the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT, the handler appends the signal and a backtrace, using only
// async-signal-safe calls, and raises the signal again so the process still
// ends the way it would have. Only log lines are written; no settings, keys or
// file contents.

#include <QDateTime>

#include <filesystem>
#include <string>

namespace pax {

class CrashLog {
public:
    static constexpr int keptLogs = 10;

    // "Logs" in the application data folder.
    static std::filesystem::path defaultFolder();

    // Opens this run's log in `folder` (made with mode 0700 when missing),
    // removes older logs beyond the newest ten, then routes Qt messages into it
    // and installs the fatal-signal handlers. Once per process; returns the
    // log's path. Throws FileSystemError when the log cannot be created.
    static std::filesystem::path install(const std::filesystem::path& folder,
                                         const QDateTime& start = QDateTime::currentDateTimeUtc());

    // "paxellon-20261214T215400Z.log" for a start at that UTC time: names sort
    // as the runs started.
    static std::string fileNameFor(const QDateTime& start);
    // Creates the log file for a run (never replacing one, "-N" added when the
    // name is taken), mode 0600. Returns the open descriptor and its path.
    static std::pair<int, std::filesystem::path> create(const std::filesystem::path& folder,
                                                        const QDateTime& start);
    // Removes the oldest run logs until `keep` remain; other files and folders
    // are left alone.
    static void prune(const std::filesystem::path& folder, int keep = keptLogs);
    // Sends Qt messages to `fd` too and makes the fatal signals write there.
    static void attach(int fd);
};

}  // namespace pax
