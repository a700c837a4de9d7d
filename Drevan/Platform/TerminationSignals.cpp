/*
 * Carries a termination signal out of the handler and into the Qt event loop through a
 * non-blocking pipe. The handler writes one byte, a socket notifier on the read end wakes the
 * loop, and draining emits `received` once per byte. The write end sits in a process-wide atomic,
 * which also serves as the claim that keeps a second instance out. Set-up goes pipe, claim,
 * handlers, notifier, and teardown runs in reverse, so no handler is installed before it has a
 * descriptor to write to.
 */
#include "Platform/TerminationSignals.h"

#include "Platform/Error.h"
#include "Platform/Logging.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pax {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Read by the handler, which may run on any thread; lock-free, so safe there.
std::atomic<int> writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signalNumber) {
    // write() may change errno while the interrupted code is about to read it, so the old value is
    // put back.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to stop; dropping this one loses nothing.
    [[maybe_unused]] const auto written = ::write(writeEnd.load(std::memory_order_relaxed), &byte, 1);
    errno = savedErrno;
}

std::string systemMessage(int error) {
    return std::strerror(error);
}

}  // namespace

struct TerminationSignals::Installed {
    int pipe[2] = {-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    // Handlers installed so far. If the third sigaction() fails, this is 2 and only the first two
    // are restored.
    std::size_t count = 0;

    ~Installed() {
        for (std::size_t i = 0; i < count; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
        int mine = pipe[1];
        // Clears the slot only if it holds this pipe's write end: an instance refused because
        // another is installed must leave that one's descriptor in place.
        writeEnd.compare_exchange_strong(mine, -1);
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent), installed_(new Installed) {
    if (::pipe2(installed_->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error("Couldn't set up the handling of stop requests.", "pipe2: " + systemMessage(errno));
    int none = -1;
    if (!writeEnd.compare_exchange_strong(none, installed_->pipe[1]))
        throw Error("Couldn't set up the handling of stop requests.",
                    "another TerminationSignals is installed");

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on delivery, which is how a second signal of the
    // same kind ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signalNumber : kSignals) {
        if (::sigaction(signalNumber, &action, &installed_->previous[installed_->count]) != 0)
            throw Error("Couldn't set up the handling of stop requests.",
                        "sigaction(" + std::to_string(signalNumber) + "): " + systemMessage(errno));
        ++installed_->count;
    }

    notifier_ = new QSocketNotifier(installed_->pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals() {
    // Must go before installed_ closes the descriptor it watches; QObject would delete its
    // children only after that.
    delete notifier_;
    notifier_ = nullptr;
}

void TerminationSignals::drain() {
    std::array<unsigned char, 64> bytes{};
    for (;;) {
        const auto count = ::read(installed_->pipe[0], bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        // An empty pipe gives -1 with EAGAIN, the normal way out of the loop.
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) {
            qCInfo(lcPlatform, "received SIG%s, stopping", ::sigabbrev_np(bytes[i]));
            Q_EMIT received(bytes[i]);
        }
    }
}

}  // namespace pax
