#pragma once

// Time-limited checks of path lists that may hang (a network volume that went
// away, a drive waking up). Checks of the same list that overlap share one run;
// at most `limit` different lists have a check running at once, so a hung
// volume ties up at most that many threads. The time limit runs on its own
// timer thread, never on the check threads, so it fires even when every check
// thread hangs.

#include "Platform/Cancellation.h"

#include <QFuture>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace pax {

class FilesystemReachabilityProbe final {
public:
    // The process-wide probe (limit 4).
    static FilesystemReachabilityProbe& shared();

    explicit FilesystemReachabilityProbe(int limit = 4);
    ~FilesystemReachabilityProbe();
    FilesystemReachabilityProbe(const FilesystemReachabilityProbe&) = delete;
    FilesystemReachabilityProbe& operator=(const FilesystemReachabilityProbe&) = delete;

    // The operation's answer, or nothing when there was none in time (time
    // limit passed, cancelled, too many lists busy, or a time limit that is not
    // a positive finite number). An empty list answers false without running
    // anything. Never blocks and never fails; the future finishes on whichever
    // thread decides.
    QFuture<std::optional<bool>> check(std::vector<std::string> paths, double timeoutSeconds,
                                       std::function<bool()> operation, CancellationToken cancellation = {});
    // The same, waiting for the answer (call off the main thread).
    std::optional<bool> checkAndWait(std::vector<std::string> paths, double timeoutSeconds,
                                     std::function<bool()> operation, CancellationToken cancellation = {});

    // Path lists with a check running now (for diagnostics and tests).
    int runningCount() const;

    class Waiter;

private:
    using Key = std::vector<std::string>;
    // Starts the check; `answer` is called exactly once, on whichever thread decides.
    void start(std::vector<std::string> paths, double timeoutSeconds, std::function<bool()> operation,
               CancellationToken cancellation, std::function<void(std::optional<bool>)> answer);
    void removeWaiter(const Key& key, std::uint64_t id);

    mutable std::mutex lock_;
    std::unique_ptr<QThreadPool> queue_;
    const int limit_;
    std::map<Key, std::map<std::uint64_t, std::shared_ptr<Waiter>>> flights_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<bool> alive_;
};

}  // namespace pax
