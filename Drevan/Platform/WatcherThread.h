#pragma once

#include "Platform/Cancellation.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pax {

// A long-lived thread that watches something outside the process (memory
// pressure, mounts) for the whole run and spends its life blocked in the
// kernel or in a timed wait: the one kind of thread made outside the pools,
// so that it never holds a pool thread for hours. stop() (and destruction)
// cancels the token the body receives and waits for the body to return.
class WatcherThread {
public:
    WatcherThread() = default;
    ~WatcherThread();
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

    // Starts `body` on a new thread named `name` (at most 15 characters show);
    // nothing when already running.
    void start(std::string name, std::function<void(const CancellationToken&)> body);
    bool isRunning() const { return thread_.joinable(); }
    void stop();

    // Waits `span` or until `token` is cancelled, whichever comes first (it
    // wakes on the cancel); true when cancelled.
    static bool waitFor(const CancellationToken& token, std::chrono::milliseconds span);

private:
    std::unique_ptr<CancellationSource> stop_;
    std::thread thread_;
};

}  // namespace pax
