/*
 * Covers how a helper program is launched, queued, stopped and reported on. Scripts take the place
 * of ffmpeg and ffprobe, and most runs go through runAdmitted, which takes a slot from the shared
 * MediaToolAdmission. Calls that must be cancelled or counted while they block are moved to a pool
 * worker by inPool, leaving the test thread free to act. Such tests first wait for a sign of
 * progress, such as a file from the script or a waiter count, since acting sooner would test a
 * different moment. Several end by checking that no shared slot is still held.
 */
#include "FakeTools.h"
#include "Platform/Cancellation.h"
#include "Platform/ThreadPools.h"
#include "ProMedia/MediaToolAdmission.h"
#include "ProMedia/MediaToolProcess.h"
#include "ProMedia/ProMediaTool.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

using namespace pax;
using namespace pax::ProfessionalMediaTool;
using pax::testing::FakeTools;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` on the blocking pool and hands its result or exception to the returned future. The
// promise is shared because it cannot be copied, while a callable stored in a std::function must
// be. Unlike a future from std::async, this one does not wait when destroyed, so a caller must
// wait on it before anything captured by reference goes away.
template <class Work>
auto inPool(Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    threadPool(Pool::blocking).start([promise, work = std::move(work)]() mutable {
        try {
            // For void, set_value takes no argument, so the call needs a branch of its own.
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            // Without this the exception would leave the worker's task instead of surfacing in
            // get().
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

// Other exception types pass through. When nothing is thrown, the failure is already recorded and
// the returned code is just a filler that no caller here expects.
ToolError::Code codeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const ToolError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no ToolError";
    return ToolError::Code::invalidProbe;
}

// Accepts any Error, not just a ToolError, because only the text matters to its caller.
std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error.userMessage();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Gone, or a zombie waiting for whoever adopted it.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable stat line means that the process is gone.
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself contain blanks or a parenthesis, so
    // the search is for the last one. In "812 (sleep) Z 1" it is at position 10 and the state
    // letter two further on, at 12.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

// Without a detail, commandFailed falls back to a general sentence; with one, the detail becomes
// the user's message.
TEST(MediaToolErrors, TextsAreTheUsersOwn) {
    using C = ToolError::Code;
    EXPECT_EQ(ToolError(C::helperMissing, "ffmpeg").userMessage(),
              "Paxellon's bundled ffmpeg media helper is missing. Reinstall the app.");
    EXPECT_EQ(ToolError(C::commandFailed, "").userMessage(),
              "The professional media decoder could not read this file.");
    EXPECT_EQ(ToolError(C::commandFailed, "bad header").userMessage(), "bad header");
    // Logs and stored failures read what(): the tool's text once.
    EXPECT_STREQ(ToolError(C::commandFailed, "bad header").what(), "bad header");
    // The helper's name is added in parentheses here because this message is a sentence around the
    // name, not the detail itself.
    EXPECT_STREQ(ToolError(C::helperMissing, "ffmpeg").what(),
                 "Paxellon's bundled ffmpeg media helper is missing. Reinstall the app. (ffmpeg)");
    // The library database compares stored errors with this text.
    EXPECT_EQ(ToolError(C::timedOut).userMessage(), "Reading the media file timed out.");
    EXPECT_EQ(ToolError(C::noVideoTrack).userMessage(), "The file does not contain a readable video track.");
    EXPECT_EQ(ToolError(C::noAudioTrack).userMessage(), "The file does not contain an audio track.");
    EXPECT_EQ(ToolError(C::invalidProbe).userMessage(),
              "The professional media decoder returned invalid metadata.");
}

TEST(MediaToolProcess, ArgumentsArriveOneEachUnchanged) {
    FakeTools tools;
    tools.script("ffprobe", "echo done");
    // A shell reading these as a command line would split, expand or drop them: `*` would become
    // file names and the empty one would vanish.
    const std::vector<std::string> names = {"with space.mov",
                                            "it's \"quoted\".mov",
                                            "-leading-dash.mov",
                                            "a:b.mov",
                                            "line\nbreak.mov",
                                            "$(touch pwned)",
                                            "*",
                                            ""};
    QStringList arguments;
    for (const auto& name : names) arguments << QString::fromStdString(name);
    EXPECT_EQ(runAdmitted(Tool::ffprobe, arguments, 10, Priority::interactive), QByteArray("done\n"));
    EXPECT_EQ(tools.arguments("ffprobe"), names);
    // The file would appear in the current directory if the command substitution had been carried
    // out.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The child's input is at its end from the start, so `cat` returns at once and adds nothing to the
// output.
TEST(MediaToolProcess, StandardInputIsEmpty) {
    FakeTools tools;
    // `cat` would hang on a terminal or an inherited pipe.
    tools.script("ffmpeg", "cat; echo end");
    EXPECT_EQ(runAdmitted(Tool::ffmpeg, {}, 10, Priority::background), QByteArray("end\n"));
}

// Both programs must be present and executable for isAvailable to hold. A file without the
// executable bit is treated exactly like a missing one.
TEST(MediaToolProcess, MissingOrNotExecutableProgramFailsBeforeAdmission) {
    FakeTools tools;
    // Otherwise a copy of ffprobe installed on the machine could be found in place of the absent
    // script.
    tools.hideSystemTools();
    tools.script("ffmpeg", "exit 0");
    EXPECT_FALSE(isAvailable());
    // Compared again after the failures, to show that a missing program leaves no slot taken.
    const int before = MediaToolAdmission::shared().active();
    EXPECT_EQ(messageOf([] { runAdmitted(Tool::ffprobe, {}, 10, Priority::background); }),
              "Paxellon's bundled ffprobe media helper is missing. Reinstall the app.");
    tools.script("ffprobe", "exit 0", /*executable=*/false);
    EXPECT_FALSE(isAvailable());
    EXPECT_EQ(codeOf([] { probe("x.mov", 10, Priority::background); }), ToolError::Code::helperMissing);
    EXPECT_EQ(MediaToolAdmission::shared().active(), before);
    tools.script("ffprobe", "exit 0");
    EXPECT_TRUE(isAvailable());
}

// Standard error becomes the message once trimmed, so "  bad header\n" reads "bad header"; empty
// or undecodable text gives the general sentence. A time-out of 0 means no time at all, not
// unlimited time. A child killed by its own signal counts as a failed command.
TEST(MediaToolProcess, FailuresBecomeTheirErrors) {
    struct Case {
        const char* body;
        double timeout;
        ToolError::Code code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit 3", 10, ToolError::Code::commandFailed,
         "The professional media decoder could not read this file."},
        {"printf '  bad header\\n' >&2; exit 1", 10, ToolError::Code::commandFailed, "bad header"},
        // Not UTF-8: no message of its own.
        {"printf '\\377\\376 x' >&2; exit 1", 10, ToolError::Code::commandFailed,
         "The professional media decoder could not read this file."},
        {"exec sleep 30", 0.3, ToolError::Code::timedOut, "Reading the media file timed out."},
        {"exec sleep 30", 0, ToolError::Code::timedOut, "Reading the media file timed out."},
        // A time-out wins over the exit status of a child that leaves on SIGTERM.
        {"trap 'exit 0' TERM; while :; do sleep 0.05; done", 0.2, ToolError::Code::timedOut,
         "Reading the media file timed out."},
        {"kill -SEGV $$", 10, ToolError::Code::commandFailed,
         "The professional media decoder could not read this file."},
    };
    for (const Case& c : cases) {
        FakeTools tools;
        tools.script("ffmpeg", c.body);
        try {
            runAdmitted(Tool::ffmpeg, {}, c.timeout, Priority::background);
            ADD_FAILURE() << c.body;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code(), c.code) << c.body;
            EXPECT_EQ(error.userMessage(), c.message) << c.body;
        }
    }
    // The failing paths above have all given their slot back.
    EXPECT_EQ(MediaToolAdmission::shared().active(), 0);
}

// An ignored signal stays ignored across `exec`, so `sleep` itself is deaf to SIGTERM and only
// SIGKILL can end it.
TEST(MediaToolProcess, AChildDeafToSigtermIsKilled) {
    FakeTools tools;
    tools.script("ffmpeg", "trap '' TERM; exec sleep 60");
    const auto start = Clock::now();
    // A timeout of 1 s leaves the shell time to install its trap before
    // SIGTERM comes, even on a loaded machine.
    EXPECT_EQ(codeOf([] { runAdmitted(Tool::ffmpeg, {}, 1.0, Priority::background); }),
              ToolError::Code::timedOut);
    // SIGKILL follows SIGTERM after 2 s, long before the child's own 60 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    // The least possible time is the 1 s time-out plus the 2 s of grace, so a kill that came too
    // early shows here.
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(3));
}

// A tool's own children hold its pipes; every way a run ends must neither wait
// for them nor leave them running.
TEST(MediaToolProcess, WhatTheToolStartedEndsWithIt) {
    struct Case {
        const char* name;
        std::string body;
        double timeout;
        bool cancel;
        // Empty both for the cancelled case and for the one that succeeds; `cancel` tells them
        // apart.
        std::optional<ToolError::Code> code;
    };
    FakeTools tools;
    const std::string pidFile = (tools.folder() / "grandchild").string();
    // Signals ignored here stay ignored in the child `sleep`.
    const std::string deaf = "trap '' TERM; sleep 60 & echo $! > '" + pidFile + "'; ";
    // In the last case the tool is finished at once while its `sleep` still holds the output pipe.
    // Reading until that pipe closes would take the full 60 s.
    const std::vector<Case> cases = {
        {"deaf to SIGTERM, timed out", deaf + "wait", 1.0, false, ToolError::Code::timedOut},
        {"leaves on SIGTERM, timed out", "sleep 60 & echo $! > '" + pidFile + "'; wait", 1.0, false,
         ToolError::Code::timedOut},
        {"deaf to SIGTERM, cancelled", deaf + "wait", 600, true, std::nullopt},
        {"exits at once", deaf + "echo done", 600, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // A file left from the previous case would end the wait below too soon and supply the
        // wrong process id.
        std::filesystem::remove(pidFile);
        tools.script("ffmpeg", c.body);
        CancellationSource source;
        const auto start = Clock::now();
        auto run = inPool([c, token = source.token()] {
            return runAdmitted(Tool::ffmpeg, {}, c.timeout, Priority::background, token);
        });
        // More than one byte means at least a digit and the newline. The error has to be checked
        // too, because a failed file_size returns the largest possible value, which is also above
        // 1.
        ASSERT_TRUE(pax::testing::eventually([&] {
            std::error_code error;
            return std::filesystem::file_size(pidFile, error) > 1 && !error;
        })) << c.name;
        if (c.cancel) source.cancel();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.name;
        try {
            const QByteArray output = run.get();
            // Reached only when the run returned normally, which is right for neither a time-out
            // nor a cancellation.
            EXPECT_FALSE(c.code || c.cancel) << c.name;
            EXPECT_EQ(output, QByteArray("done\n")) << c.name;
        } catch (const ToolError& error) {
            EXPECT_EQ(std::optional(error.code()), c.code) << c.name;
        } catch (const CancelledError&) {
            EXPECT_TRUE(c.cancel) << c.name;
        }
        std::ifstream in(pidFile);
        pid_t grandchild = 0;
        in >> grandchild;
        // With 0, hasEnded would look for a process that never exists and the check below would
        // pass for no reason.
        ASSERT_GT(grandchild, 0) << c.name;
        EXPECT_TRUE(pax::testing::eventually([&] { return hasEnded(grandchild); })) << c.name;
    }
    EXPECT_EQ(MediaToolAdmission::shared().active(), 0);
}

// The script writes all 5 MB of standard error before any output, far more than a pipe holds, so
// both pipes must be drained together or each side waits for the other. The result is 3000000 zero
// bytes plus one newline, and the zeros must not cut it short.
TEST(MediaToolProcess, LargeStandardErrorDoesNotBlockTheChild) {
    FakeTools tools;
    tools.script("ffmpeg", "head -c 5000000 /dev/zero | tr '\\0' x >&2; head -c 3000000 /dev/zero; echo");
    const QByteArray output = runAdmitted(Tool::ffmpeg, {}, 60, Priority::background);
    EXPECT_EQ(output.size(), 3000001);
}

TEST(MediaToolProcess, CancellingARunStopsTheChild) {
    FakeTools tools;
    // Leaves with status 0 on SIGTERM: still a cancellation.
    tools.script("ffmpeg", "trap 'exit 0' TERM; echo started > '" + (tools.folder() / "started").string() +
                               "'; while :; do sleep 0.05; done");
    CancellationSource source;
    auto run =
        inPool([token = source.token()] { runAdmitted(Tool::ffmpeg, {}, 600, Priority::background, token); });
    // The script sets its trap before it writes this file, so the cancellation is sure to meet a
    // child that exits with 0.
    ASSERT_TRUE(
        pax::testing::eventually([&] { return std::filesystem::exists(tools.folder() / "started"); }));
    source.cancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(run.get(), CancelledError);
    EXPECT_EQ(MediaToolAdmission::shared().active(), 0);
}

// Covers both ways to be too late: cancel() on the process object before run(), and a token that
// was cancelled before the call.
TEST(MediaToolProcess, CancelledBeforeTheLaunchStartsNothing) {
    FakeTools tools;
    tools.script("ffmpeg", "exit 0");
    MediaToolProcess process(tools.folder() / "ffmpeg", {}, 10);
    process.cancel();
    EXPECT_THROW(process.run(), CancelledError);
    EXPECT_FALSE(tools.ran("ffmpeg"));

    CancellationSource source;
    source.cancel();
    EXPECT_THROW(runAdmitted(Tool::ffmpeg, {}, 10, Priority::background, source.token()), CancelledError);
    EXPECT_FALSE(tools.ran("ffmpeg"));
    EXPECT_EQ(MediaToolAdmission::shared().active(), 0);
}

// The file is executable, so it passes for a program until the system refuses to load it. The
// reason must then be in the error's detail.
TEST(MediaToolProcess, LaunchFailureIsCommandFailed) {
    FakeTools tools;
    auto path = tools.folder() / "not-a-program";
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape.
    std::ofstream(path) << "\x7f"
                           "ELF garbage";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    MediaToolProcess process(path, {}, 10);
    try {
        process.run();
        ADD_FAILURE();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code(), ToolError::Code::commandFailed);
        EXPECT_FALSE(error.detail().empty());
    }
}

// Uses its own admission object, so the shared one is not disturbed. Both slots are taken first,
// which makes every later acquire wait.
TEST(MediaToolAdmission, InteractiveWaitersGoFirstAndSlotsPassOn) {
    MediaToolAdmission admission;
    admission.acquire(Priority::background);
    admission.acquire(Priority::background);
    EXPECT_EQ(admission.active(), 2);
    std::mutex mutex;
    std::vector<std::string> order;
    auto waiter = [&](Priority priority, std::string name) {
        return inPool([&, priority, name] {
            admission.acquire(priority);
            // Locked only once the slot is won. A waiter that held the mutex while queueing would
            // keep the one being served from recording its name.
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    };
    auto first = waiter(Priority::background, "background-1");
    // Each waiter must be in the queue before the next one starts, or the order of the two
    // background ones would be left to chance.
    ASSERT_TRUE(pax::testing::eventually([&] { return admission.waiting() == 1; }));
    auto second = waiter(Priority::background, "background-2");
    ASSERT_TRUE(pax::testing::eventually([&] { return admission.waiting() == 2; }));
    auto third = waiter(Priority::interactive, "interactive");
    ASSERT_TRUE(pax::testing::eventually([&] { return admission.waiting() == 3; }));

    // Each release lets exactly one waiter through, and get() waits until it has recorded its name
    // before the next slot is freed.
    admission.release();
    third.get();
    admission.release();
    first.get();
    admission.release();
    second.get();
    EXPECT_EQ(order, (std::vector<std::string>{"interactive", "background-1", "background-2"}));
    EXPECT_EQ(admission.active(), 2);  // handed over, never raised
    // Five acquires are met by six releases in all. The last finds nothing active, and the count
    // stays at 0.
    admission.release();
    admission.release();
    admission.release();
    EXPECT_EQ(admission.active(), 0);
}

// The log is the witness here, written by the children themselves. Each child notes its end before
// it exits, and so before its slot can pass on.
TEST(MediaToolAdmission, AtMostTwoChildrenRunAtOnce) {
    FakeTools tools;
    const auto log = tools.folder() / "log";
    tools.script("ffmpeg",
                 "echo start >> '" + log.string() + "'; sleep 1; echo end >> '" + log.string() + "'");
    std::vector<std::future<QByteArray>> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(inPool([] { return runAdmitted(Tool::ffmpeg, {}, 30, Priority::background); }));
    // Five runs less two slots leaves three in the queue. The pool needs at least five workers for
    // this, and the 1 s sleep keeps the first two busy meanwhile.
    ASSERT_TRUE(pax::testing::eventually([&] { return MediaToolAdmission::shared().waiting() == 3; }));
    EXPECT_EQ(MediaToolAdmission::shared().active(), 2);
    for (auto& run : runs) run.get();
    std::ifstream in(log);
    int running = 0, most = 0, starts = 0;
    for (std::string line; std::getline(in, line);) {
        // Replays the log as a running count: start, start, end, start gives 1, 2, 1, 2, with a
        // peak of 2.
        running += line == "start" ? 1 : -1;
        starts += line == "start";
        most = std::max(most, running);
    }
    EXPECT_EQ(starts, 5);
    EXPECT_EQ(most, 2);
    EXPECT_EQ(MediaToolAdmission::shared().active(), 0);
}
