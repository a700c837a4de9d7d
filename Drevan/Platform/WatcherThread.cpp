/*
 * Runs one body on a thread of its own and ends it through a cancellation token followed by a
 * join.
 */
#include "Platform/WatcherThread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace pax {

WatcherThread::~WatcherThread() {
    stop();
}

void WatcherThread::start(std::string name, std::function<void(const CancellationToken&)> body) {
    // A body that has returned by itself still leaves the thread joinable, so a restart needs
    // stop() first.
    if (thread_.joinable()) return;
    stop_ = std::make_unique<CancellationSource>();
    thread_ = std::thread([token = stop_->token(), name = std::move(name), body = std::move(body)] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        body(token);
    });
}

void WatcherThread::stop() {
    if (!thread_.joinable()) return;
    stop_->cancel();
    thread_.join();
}

bool WatcherThread::waitFor(const CancellationToken& token, std::chrono::milliseconds span) {
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
    };
    // Shared with the callback, so the mutex and condition stay alive for as long as the callback
    // does.
    auto wake = std::make_shared<Wake>();
    auto registration = token.onCancel([wake] {
        // Taking the mutex keeps the notification from falling between the waiter's check and its
        // sleep.
        std::lock_guard lock(wake->mutex);
        wake->changed.notify_all();
    });
    {
        std::unique_lock lock(wake->mutex);
        wake->changed.wait_for(lock, span, [&] { return token.isCancelled(); });
    }
    registration.reset();
    return token.isCancelled();
}

}  // namespace pax
