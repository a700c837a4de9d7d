/*
 * Runs one child process to its end and returns what it wrote to standard output, or throws. run()
 * spawns the child in its own process group, then loops in poll() over both output pipes, a pidfd
 * for the exit and an eventfd through which cancel() wakes it. The lock guards the cancelled flag
 * and the child's id, which both methods use. A stop begins with SIGTERM and becomes SIGKILL after
 * a grace period. At the end cancellation outranks a timeout, and a timeout outranks a bad exit
 * status.
 */
#include "ProMedia/MediaToolProcess.h"

#include "Platform/Cancellation.h"
#include "Platform/UniqueFd.h"
#include "Video/ProfessionalMediaTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

extern char** environ;

namespace pax::ProfessionalMediaTool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto killGrace = std::chrono::seconds(2);

std::string errorText(int error) {
    return std::strerror(error);
}

std::string trimmed(const QByteArray& bytes) {
    // Text that is not UTF-8 gives no message.
    QString text = QString::fromUtf8(bytes);
    // Decoding puts replacement characters in place of invalid bytes, so encoding the text again
    // no longer gives the bytes that came in.
    if (text.toUtf8() != bytes) return {};
    return text.trimmed().toStdString();
}

// Reads what is there; false at end of file.
bool drain(int fd, QByteArray& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<qsizetype>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // Empty for now, but a writer still holds the pipe, so it goes back to poll(). This needs
        // a non-blocking descriptor; a blocking one would hang in read() instead.
        if (errno == EAGAIN) return true;
        return false;
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    // Rounding up keeps poll() from waking just short of the deadline and spinning on zero waits:
    // 1.2 ms left gives 2. More than a minute left gives 60000, and the loop then asks again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

MediaToolProcess::MediaToolProcess(std::filesystem::path executable, std::vector<std::string> arguments,
                                   double timeoutSeconds)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      timeoutSeconds_(timeoutSeconds),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MediaToolProcess::~MediaToolProcess() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MediaToolProcess::cancel() {
    std::lock_guard guard(lock_);
    // Set even when there is no child yet: run() tests it just before the spawn and then launches
    // nothing.
    cancelled_ = true;
    // The child is not reaped while process_ is set, so its id (and its
    // group's) cannot be reused.
    if (process_ > 0) ::kill(-process_, SIGTERM);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

QByteArray MediaToolProcess::run() {
    if (wakeFd_ < 0) throw ToolError(ToolError::Code::commandFailed, errorText(errno));
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the child, which gets only the duplicates on
    // its standard output and error. A stray write end in another process would hold back the end
    // of file.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw ToolError(ToolError::Code::commandFailed, errorText(errno));
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw ToolError(ToolError::Code::commandFailed, errorText(errno));
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored and blocked signals are inherited across exec. Without this reset a child could
    // start with SIGTERM ignored, and a stop would have to wait for SIGKILL.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A group of its own, so that a stop reaches whatever the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string program = executable_.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawnError = 0;
    {
        // Launching under the lock orders it against cancel(): before, no
        // child; after, cancel() finds the child and stops it.
        std::lock_guard guard(lock_);
        if (cancelled_) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            throw CancelledError();
        }
        // The error number is the return value here; errno is not used.
        spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawnError == 0) process_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) throw ToolError(ToolError::Code::commandFailed, errorText(spawnError));
    // The parent's own write ends must go, or the pipes would never reach end of file.
    outWrite.reset();
    errWrite.reset();
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);

    // pidfd makes the child's end something poll() wakes on.
    UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::optional<Clock::time_point> deadline;
    // An infinite, NaN or billion-second timeout means no deadline, which also keeps the
    // conversion to clock ticks from overflowing. A negative one counts as 0 and expires on the
    // first pass of the loop.
    if (std::isfinite(timeoutSeconds_) && timeoutSeconds_ < 1e9) {
        const double seconds = std::max(0.0, timeoutSeconds_);
        deadline = Clock::now() +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    QByteArray standardOutput, standardError;
    bool outOpen = true, errOpen = true, exited = false;
    bool timedOut = false, stopRequested = false, killed = false;
    Clock::time_point killAt{};
    int status = 0;
    // With WNOHANG a child still running changes nothing; with 0 the call waits for it. Once the
    // child is reaped further calls return at once, so status keeps its value.
    auto reap = [&](int flags) {
        if (exited) return;
        pid_t done;
        do done = ::waitpid(pid, &status, flags);
        while (done < 0 && errno == EINTR);
        if (done == pid) {
            std::lock_guard guard(lock_);
            process_ = 0;
            exited = true;
        }
    };

    auto askToStop = [&] {
        if (stopRequested) return;
        stopRequested = true;
        killAt = Clock::now() + killGrace;
        std::lock_guard guard(lock_);
        if (process_ > 0) ::kill(-pid, SIGTERM);
    };

    while (outOpen || errOpen || !exited) {
        {
            std::lock_guard guard(lock_);
            // Taken once per stop, so later passes do not push killAt further back.
            if (cancelled_ && !stopRequested) {
                stopRequested = true;  // cancel() already sent SIGTERM
                killAt = Clock::now() + killGrace;
            }
        }
        if (!stopRequested && deadline && Clock::now() >= *deadline) {
            timedOut = true;
            askToStop();
        }
        if (stopRequested && !killed && !exited && Clock::now() >= killAt) {
            killed = true;
            std::lock_guard guard(lock_);
            if (process_ > 0) ::kill(-pid, SIGKILL);
        }
        if (!exited && exitFd.get() < 0) reap(WNOHANG);

        // The set is rebuilt on each pass from what is still open, with -1 for an absent entry. A
        // pipe at end of file must stay out, since poll() would report its hang-up at once, again
        // and again. The wake descriptor goes last, where count - 1 finds it.
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        const int outIndex = outOpen ? static_cast<int>(count++) : -1;
        if (outOpen) fds[outIndex] = {outRead.get(), POLLIN, 0};
        const int errIndex = errOpen ? static_cast<int>(count++) : -1;
        if (errOpen) fds[errIndex] = {errRead.get(), POLLIN, 0};
        const int exitIndex = (!exited && exitFd.get() >= 0) ? static_cast<int>(count++) : -1;
        if (exitIndex >= 0) fds[exitIndex] = {exitFd.get(), POLLIN, 0};
        fds[count++] = {wakeFd_, POLLIN, 0};

        // -1 waits without limit, as when there is no deadline or SIGKILL has been sent. Otherwise
        // the wait runs to the next moment due: the deadline before a stop, killAt after one.
        int wait = -1;
        if (!stopRequested && deadline) wait = millisecondsUntil(*deadline);
        if (stopRequested && !killed && !exited) wait = millisecondsUntil(killAt);
        // Without a pidfd the end of the child is only seen by asking.
        if (!exited && exitFd.get() < 0) wait = wait < 0 ? 50 : std::min(wait, 50);
        // Once the child is reaped, what it wrote is in the pipes; a process
        // it left behind may hold them open, and is not waited for.
        if (exited) break;
        const int ready = ::poll(fds.data(), count, wait);
        if (ready < 0 && errno != EINTR) break;
        // Any event counts, not just POLLIN: a closed write end can show as a hang-up alone, and
        // drain() has to read the end of file to mark the pipe closed.
        if (outIndex >= 0 && fds[outIndex].revents) outOpen = drain(outRead.get(), standardOutput);
        if (errIndex >= 0 && fds[errIndex].revents) errOpen = drain(errRead.get(), standardError);
        if (exitIndex >= 0 && fds[exitIndex].revents) reap(0);
        // Reading sets the eventfd counter back to 0; left alone, it would end every later poll()
        // at once for the whole grace period.
        if (fds[count - 1].revents) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
        }
    }
    // Does nothing when the loop saw the child end. After a failed poll() it waits for the child,
    // so that status is filled in.
    reap(0);
    // The group outlives its leader while a member lives; its id is not
    // reused before then, so this reaches only what the tool left behind.
    ::kill(-pid, SIGKILL);
    // The loop can end on the child's exit with output still unread, so the rest is collected
    // here; an empty pipe ends the read without waiting.
    if (outOpen) drain(outRead.get(), standardOutput);
    if (errOpen) drain(errRead.get(), standardError);

    bool cancelled;
    {
        std::lock_guard guard(lock_);
        process_ = 0;
        cancelled = cancelled_;
    }
    if (cancelled) throw CancelledError();
    if (timedOut) throw ToolError(ToolError::Code::timedOut);
    // A child ended by a signal has no exit status and fails too, with its standard error as the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ToolError(ToolError::Code::commandFailed, trimmed(standardError));
    return standardOutput;
}

}  // namespace pax::ProfessionalMediaTool
