/*
 * Starts a host program as a child process and talks to it by lines over two pipes. A reader
 * thread splits the child's output into lines, stores them in Shared and completes the coroutines
 * waiting in until(); the constructor blocks on the same store until the port and invite lines
 * have come. The mutex in Shared guards the lines, the claim cursor, the waiters and the end flag.
 * Commands go straight from send() to the child's input.
 */
#include "HostProcess.h"

#include "Platform/Completion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace pax::kittest {

std::string hostProgramPath() {
    return PAXELLON_KIT_TEST_HOST;
}

// Filled by the reader thread and read by the constructor and until(). Once ended is set, no
// further line or completion comes.
struct HostProcess::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::size_t cursor = 0;  // lines before it were handed out by until()
    bool ended = false;
    struct Waiter {
        std::string prefix;
        std::shared_ptr<Completion<std::string>> continuation;
    };
    std::vector<Waiter> waiters;

    // Under the lock: the next unclaimed line with the prefix, claimed.
    std::optional<std::string> claim(const std::string& prefix) {
        // Claiming a line also gives up the unclaimed ones before it. With "a 1", "b 2", "a 3"
        // stored, claiming "b" moves the cursor to 2, and a claim of "a" then gives "a 3", not "a
        // 1".
        for (std::size_t i = cursor; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) {
                cursor = i + 1;
                return lines[i];
            }
        }
        return std::nullopt;
    }
};

HostProcess::HostProcess(std::vector<std::string> arguments)
    : HostProcess(hostProgramPath(), std::move(arguments)) {}

HostProcess::HostProcess(std::string program, std::vector<std::string> arguments)
    : shared_(std::make_shared<Shared>()) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. The copies made by dup2 onto 0
    // and 1 do not carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes for the host program");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change until the spawn is done.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error number instead of setting errno. The child's ends are closed
    // in the parent in either case, as an open write end here would keep the reader from seeing
    // the end of output.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { readLoop(fd); });

    std::unique_lock lock(shared_->mutex);
    // The end of the output also ends the wait, so a host that exits early does not block the
    // test.
    shared_->changed.wait(lock, [&] {
        bool port = false;
        bool invite = false;
        for (const auto& line : shared_->lines) {
            port = port || line.rfind("port ", 0) == 0;
            invite = invite || line.rfind("invite ", 0) == 0;
        }
        return shared_->ended || (port && invite);
    });
    // The lock is still held from the wait. These lines are read without being claimed, so
    // until("port ") can still return one.
    for (const auto& line : shared_->lines) {
        if (line.rfind("port ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        if (line.rfind("invite ", 0) == 0) invite_ = line.substr(7);
    }
    if (port_ == 0 || invite_.empty()) {
        lock.unlock();
        kill();
        throw std::runtime_error("the host program ended before it was ready");
    }
}

// The reader keeps draining the output while waitpid waits, so a host that prints a lot on its way
// out is not stuck on a full pipe. After kill() the pid is -1, and just the join is left to do.
HostProcess::~HostProcess() {
    if (pid_ > 0) {
        send("quit");
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (input_ >= 0) ::close(input_);
    if (reader_.joinable()) reader_.join();
}

void HostProcess::readLoop(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        // One read can bring several lines or part of one. An unfinished line stays in pending
        // until its newline arrives.
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::vector<std::pair<std::shared_ptr<Completion<std::string>>, std::string>> ready;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->lines.push_back(pending.substr(0, newline));
                for (auto it = shared_->waiters.begin(); it != shared_->waiters.end();) {
                    // Waiters are tried in the order they registered, and one line serves one
                    // waiter: two waiting for the same prefix get two successive matches.
                    if (auto line = shared_->claim(it->prefix)) {
                        ready.emplace_back(it->continuation, *line);
                        it = shared_->waiters.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            shared_->changed.notify_all();
            // Done without the lock, since a resumed coroutine may call until() again.
            for (auto& [waiter, line] : ready) waiter->setValue(line);
            pending.erase(0, newline + 1);
        }
    }
    ::close(fd);
    std::vector<Shared::Waiter> left;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ended = true;
        // Set together with ended under one lock, so until() either registers before this and gets
        // the error, or sees ended and throws.
        left = std::exchange(shared_->waiters, {});
    }
    shared_->changed.notify_all();
    for (auto& waiter : left)
        waiter.continuation->setError(std::make_exception_ptr(
            std::runtime_error("the host program ended before \"" + waiter.prefix + "\"")));
}

void HostProcess::send(const std::string& command) {
    // After kill() the input is closed and commands are dropped.
    if (input_ < 0) return;
    const std::string line = command + "\n";
    // A host that is gone makes the write fail; the caller finds out by what it awaits.
    const ssize_t written = ::write(input_, line.data(), line.size());
    (void)written;
}

QCoro::Task<std::string> HostProcess::until(std::string prefix) {
    auto waiter = std::make_shared<Completion<std::string>>();
    {
        std::lock_guard lock(shared_->mutex);
        // Tried before the ended check, so lines printed before the host went away can still be
        // claimed.
        if (auto line = shared_->claim(prefix)) co_return *line;
        if (shared_->ended) throw std::runtime_error("the host program ended before \"" + prefix + "\"");
        shared_->waiters.push_back({prefix, waiter});
    }
    co_return co_await waiter->take();
}

void HostProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process; -1 keeps a second kill() or the
    // destructor from using it. The reader thread is left to end by itself and is joined in the
    // destructor.
    pid_ = -1;
    // Nothing more can be written to it.
    ::close(input_);
    input_ = -1;
}

}  // namespace pax::kittest
