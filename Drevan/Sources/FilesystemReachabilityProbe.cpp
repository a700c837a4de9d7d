/*
 * Runs a blocking check on a small thread pool and answers each caller with its result, or with
 * nothing on timeout, cancellation or lack of a free slot. Callers asking about the same path list
 * share one running check, called a flight, but each has its own waiter and deadline. A timeout or
 * cancellation releases the caller only; the check runs on and holds its slot until it returns.
 * The probe's lock guards the flights, each waiter's lock its own state, and answers are delivered
 * with neither held.
 */
#include "Sources/FilesystemReachabilityProbe.h"

#include "Platform/Clocks.h"

#include <QPromise>
#include <QThreadPool>

#include <time.h>
#include <cmath>
#include <future>

namespace pax {

// One caller's wait: answered exactly once by the first of the operation's
// result, the time limit, cancellation or a missing free slot.
class FilesystemReachabilityProbe::Waiter {
public:
    explicit Waiter(std::function<void(std::optional<bool>)> done) : done_(std::move(done)) {}

    // The first call takes the callback and the timer under the lock, and later calls return at
    // once. The callback runs after the lock is released, so it may take its time or start another
    // check without blocking this waiter.
    void finish(std::optional<bool> answer) {
        std::function<void(std::optional<bool>)> done;
        std::uint64_t timer = 0;
        {
            std::lock_guard guard(lock_);
            if (completed_) return;
            completed_ = true;
            answer_ = answer;
            done = std::move(done_);
            timer = std::exchange(deadline_, 0);
        }
        if (timer) detail::stopTimer(timer);
        if (done) done(answer);
    }

    // The timer is started before it can be stored here, so the waiter may already have been
    // answered by then. In that case finish saw no timer to stop, and it is stopped here instead.
    void setDeadline(std::uint64_t timer) {
        {
            std::lock_guard guard(lock_);
            if (!completed_) {
                deadline_ = timer;
                return;
            }
        }
        detail::stopTimer(timer);
    }

    // The registration lives as long as the waiter, which keeps the cancel callback in place while
    // an answer is pending.
    void keep(CancellationRegistration registration) {
        std::lock_guard guard(lock_);
        registration_ = std::move(registration);
    }

private:
    std::mutex lock_;
    bool completed_ = false;
    std::optional<bool> answer_;
    std::function<void(std::optional<bool>)> done_;
    std::uint64_t deadline_ = 0;
    CancellationRegistration registration_;
};

FilesystemReachabilityProbe& FilesystemReachabilityProbe::shared() {
    // Allocated and never deleted, so its destructor, which waits for running checks, cannot hold
    // up process exit behind a hung one.
    static auto* probe = new FilesystemReachabilityProbe(4);
    return *probe;
}

FilesystemReachabilityProbe::FilesystemReachabilityProbe(int limit)
    : queue_(std::make_unique<QThreadPool>()), limit_(limit), alive_(std::make_shared<bool>(true)) {
    // One thread per list that may run; a hung check keeps its thread.
    queue_->setMaxThreadCount(limit);
}

FilesystemReachabilityProbe::~FilesystemReachabilityProbe() {
    // Checks still running finish into nothing; their threads are waited for.
    {
        std::lock_guard guard(lock_);
        *alive_ = false;
    }
    // Running checks use this object's lock and flights, so it must outlive them; a check that
    // never returns blocks here.
    queue_->waitForDone();
}

int FilesystemReachabilityProbe::runningCount() const {
    std::lock_guard guard(lock_);
    // Includes flights whose callers have all given up, since their checks still run.
    return static_cast<int>(flights_.size());
}

void FilesystemReachabilityProbe::removeWaiter(const Key& key, std::uint64_t id) {
    std::lock_guard guard(lock_);
    // Only the waiter goes. An emptied flight stays, because its check still occupies a thread and
    // must count against the limit.
    if (auto it = flights_.find(key); it != flights_.end()) it->second.erase(id);
}

QFuture<std::optional<bool>> FilesystemReachabilityProbe::check(std::vector<std::string> paths,
                                                                double timeoutSeconds,
                                                                std::function<bool()> operation,
                                                                CancellationToken cancellation) {
    auto promise = std::make_shared<QPromise<std::optional<bool>>>();
    QFuture<std::optional<bool>> future = promise->future();
    promise->start();
    start(std::move(paths), timeoutSeconds, std::move(operation), std::move(cancellation),
          [promise](std::optional<bool> value) {
              promise->addResult(value);
              promise->finish();
          });
    return future;
}

void FilesystemReachabilityProbe::start(std::vector<std::string> paths, double timeoutSeconds,
                                        std::function<bool()> operation, CancellationToken cancellation,
                                        std::function<void(std::optional<bool>)> answer) {
    // These early answers reach the callback on the calling thread, before start returns: false
    // for an empty list, nothing for a time limit that is zero, negative or not finite.
    if (paths.empty()) {
        answer(false);
        return;
    }
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) {
        answer(std::nullopt);
        return;
    }

    auto waiter = std::make_shared<Waiter>(std::move(answer));
    std::uint64_t id = 0;
    bool starts = false;
    {
        std::lock_guard guard(lock_);
        id = nextId_++;
    }
    // The waiter owns the registration whose callback refers back to it; a strong pointer there
    // would form a cycle and keep both alive.
    const std::weak_ptr<Waiter> weakWaiter = waiter;
    const std::weak_ptr<bool> alive = alive_;
    waiter->keep(cancellation.onCancel([this, weakWaiter, alive, paths, id] {
        if (auto strong = weakWaiter.lock()) strong->finish(std::nullopt);
        if (auto living = alive.lock(); living && *living) removeWaiter(paths, id);
    }));
    // Nothing is answered on this line; that is left to the cancel callback. Returning keeps a
    // cancelled call from taking a slot.
    if (cancellation.isCancelled()) return;

    {
        std::lock_guard guard(lock_);
        // A caller that joins an existing flight gets that check's result, and its own operation
        // is dropped. With a limit of 4 and four flights, a fifth path list is turned away, yet a
        // repeat of one of the four still joins.
        auto flight = flights_.find(paths);
        if (flight == flights_.end()) {
            if (static_cast<int>(flights_.size()) >= limit_) {
                // Every slot is held, most likely by hung checks: no answer, and no new thread.
                starts = false;
                flight = flights_.end();
            } else {
                flight = flights_.emplace(paths, std::map<std::uint64_t, std::shared_ptr<Waiter>>{}).first;
                starts = true;
            }
        }
        if (flight != flights_.end())
            flight->second.emplace(id, waiter);
        else
            id = 0;
    }
    // Zero marks a waiter that no flight accepted, so ids handed out must not be zero.
    if (id == 0) {
        waiter->finish(std::nullopt);
        return;
    }

    // The limit counts from this call, also for a caller joining a check that began long before.
    // Changes to the wall clock do not move it.
    const auto deadline = detail::saturatingAdd<MonotonicClock>(
        MonotonicClock::now(), std::chrono::duration<double>(timeoutSeconds));
    waiter->setDeadline(detail::startTimer(CLOCK_MONOTONIC, deadline.time_since_epoch().count(),
                                           [this, weakWaiter, alive, paths, id] {
                                               if (auto strong = weakWaiter.lock())
                                                   strong->finish(std::nullopt);
                                               if (auto living = alive.lock(); living && *living)
                                                   removeWaiter(paths, id);
                                           }));

    if (starts) {
        queue_->start([this, paths, operation = std::move(operation)] {
            // A check that throws could not decide: that is false, and its slot must still be freed.
            bool result = false;
            try {
                // An empty operation gives false instead of throwing.
                result = operation && operation();
            } catch (...) {
                result = false;
            }
            std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters;
            {
                // Taking the waiters and erasing the flight under one lock means a caller either
                // joined in time for this result or finds no flight and starts a new check; none
                // is left behind.
                std::lock_guard guard(lock_);
                if (auto it = flights_.find(paths); it != flights_.end()) {
                    waiters = std::move(it->second);
                    flights_.erase(it);
                }
            }
            // Waiters that timed out or were cancelled meanwhile ignore this call.
            for (auto& [ignored, each] : waiters) each->finish(result);
        });
    }
}

std::optional<bool> FilesystemReachabilityProbe::checkAndWait(std::vector<std::string> paths,
                                                              double timeoutSeconds,
                                                              std::function<bool()> operation,
                                                              CancellationToken cancellation) {
    // Not a QFuture's wait: that reaches for Qt's global thread pool, which is
    // already gone when a background thread still waits here while the
    // process exits.
    auto answered = std::make_shared<std::promise<std::optional<bool>>>();
    // The callback shares ownership of the promise, and since a waiter answers once, set_value is
    // not called twice, which would throw. The wait ends by the deadline even if the check hangs.
    auto answer = answered->get_future();
    start(std::move(paths), timeoutSeconds, std::move(operation), std::move(cancellation),
          [answered](std::optional<bool> value) { answered->set_value(value); });
    return answer.get();
}

}  // namespace pax
