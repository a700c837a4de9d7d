/*
 * These tests check the crash log from outside the process that crashes. A forked child installs
 * the log at a fixed time and then fails or ends; the parent reads the child's wait status and the
 * file it left behind. The remaining tests call the naming and pruning code directly on scratch
 * folders.
 */
#include "Shell/CrashLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pax::CrashLog;

// A file that cannot be opened reads as an empty string, so a missing log fails the searches for
// its expected text.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

QDateTime at(const QString& iso) {
    return QDateTime::fromString(iso, Qt::ISODate);
}

// Runs `body` in a child process that installs the log first; returns the
// child's wait status.
int statusOfChild(const fs::path& folder, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The children crash on purpose; a core size limit of zero keeps them from leaving core
        // files.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The fixed start time makes the log's name predictable: paxellon-20260301T100000Z.log.
        CrashLog::install(folder, at(QStringLiteral("2026-03-01T10:00:00Z")));
        // A body that returns is followed by `_exit`, so the child never goes on into the parent's
        // remaining tests or exit handlers.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // This is the raw status, to be taken apart with the WIFEXITED and WIFSIGNALED family of
    // macros.
    return status;
}

// The volatile target and the ban on inlining keep the compiler from seeing a null write at the
// call and dropping it or turning it into something else.
[[gnu::noinline]] void writeThroughNull(volatile int* target) {
    *target = 1;
}

}  // namespace

TEST(CrashLogTests, AFatalSignalIsWrittenWithItsBacktraceAndStillEndsTheProcess) {
    struct Case {
        int signalNumber;
        const char* name;
        bool realFault;
    };
    // SIGSEGV comes twice, once from a real bad write and once raised, since a fault and a sent
    // signal reach the handler differently.
    for (const auto& c : std::vector<Case>{{SIGSEGV, "SIGSEGV", true},
                                           {SIGSEGV, "SIGSEGV", false},
                                           {SIGBUS, "SIGBUS", false},
                                           {SIGILL, "SIGILL", false},
                                           {SIGFPE, "SIGFPE", false},
                                           {SIGABRT, "SIGABRT", false}}) {
        SCOPED_TRACE(c.name + std::string(c.realFault ? " by a bad write" : " raised"));
        // "Logs" does not exist yet, so installing the log has to create it.
        const auto folder = pax::testing::makeScratchFolder("paxellon-logs-") / "Logs";
        const int status = statusOfChild(folder, [&] {
            qWarning("about to fail");
            if (c.realFault)
                writeThroughNull(nullptr);
            else
                ::raise(c.signalNumber);
        });
        // The child must die of the signal itself: a handler that logged and then exited would
        // hide the crash from whoever started the process.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signalNumber);
        const std::string log = contentsOf(folder / "paxellon-20260301T100000Z.log");
        EXPECT_NE(log.find(" W about to fail\n"), std::string::npos) << log;
        const std::string heading =
            "Fatal signal " + std::to_string(c.signalNumber) + " (" + c.name + ")\nBacktrace:\n";
        const auto headingAt = log.find(heading);
        // This stops the case when the heading is missing, because the size check below adds to
        // the position found.
        ASSERT_NE(headingAt, std::string::npos) << log;
        // At least the handler's own frame follows.
        EXPECT_GT(log.size(), headingAt + heading.size() + 4) << log;
    }
}

TEST(CrashLogTests, ARunThatEndsNormallyLeavesOnlyItsMessages) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-logs-") / "Logs";
    const int status = statusOfChild(folder, [] { qInfo("plain day"); });
    ASSERT_TRUE(WIFEXITED(status));
    const std::string log = contentsOf(folder / "paxellon-20260301T100000Z.log");
    EXPECT_EQ(log.find("Fatal signal"), std::string::npos) << log;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // This also proves that the log exists; the search above would pass on a missing file too.
    ASSERT_EQ(::stat((folder / "paxellon-20260301T100000Z.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CrashLogTests, TwoRunsInOneSecondGetTwoLogs) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-logs-");
    // 12:30:05 at two hours ahead is 10:30:05 in UTC, the time the file names carry.
    const auto start = at(QStringLiteral("2026-03-01T12:30:05+02:00"));
    // The first file is still there when the second call is made, which forces the "-1" suffix.
    // Each call also returns an open descriptor that the caller closes.
    auto [first, firstPath] = CrashLog::create(folder, start);
    auto [second, secondPath] = CrashLog::create(folder, start);
    ::close(first);
    ::close(second);
    EXPECT_EQ(firstPath.filename(), "paxellon-20260301T103005Z.log");
    EXPECT_EQ(secondPath.filename(), "paxellon-20260301T103005Z-1.log");
}

TEST(CrashLogTests, PruningKeepsTheNewestTenRunLogsAndNothingElseIsTouched) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-logs-");
    std::vector<std::string> runLogs;
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "paxellon-202603%02dT080000Z.log", day);
        runLogs.emplace_back(name);
    }
    // This makes thirteen run logs, oldest first, so the three at indexes 0 to 2 must go. If the
    // suffixed name were not counted, only two would be removed.
    runLogs.emplace_back("paxellon-20260312T080000Z-1.log");
    for (const auto& name : runLogs) std::ofstream(folder / name) << "x";
    const std::vector<std::string> others{"notes.txt", "paxellon-old.crash", "core"};
    for (const auto& name : others) std::ofstream(folder / name) << "keep";
    // The directory and the link bear run log names older than the rest, so they would be the
    // first to go if pruning went by name alone. The link leads to a regular file, which catches a
    // check that follows links.
    fs::create_directory(folder / "paxellon-20200101T000000Z.log");
    fs::create_symlink(folder / "notes.txt", folder / "paxellon-20200102T000000Z.log");

    CrashLog::prune(folder);

    for (std::size_t i = 0; i < runLogs.size(); ++i)
        EXPECT_EQ(fs::exists(folder / runLogs[i]), i >= 3) << runLogs[i];
    for (const auto& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / "paxellon-20200101T000000Z.log"));
    EXPECT_TRUE(fs::is_symlink(folder / "paxellon-20200102T000000Z.log"));
}
