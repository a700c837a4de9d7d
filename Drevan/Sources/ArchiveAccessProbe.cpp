#include "Sources/ArchiveAccessProbe.h"
#include "Platform/ThreadPools.h"

#include "Platform/Clocks.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <unistd.h>
#include <cerrno>
#include <future>
#include <mutex>
#include <set>

namespace pax::ArchiveAccessProbe {

namespace {

struct Flights {
    std::mutex lock;
    std::set<Blob> active;
};

Flights& flights() {
    static auto* table = new Flights;
    return *table;
}

// GCC 12 at -O3 reports a false -Wstringop-overread in the memcmp that
// compares two byte vectors inside std::set (its bound is a length
// it cannot prove non-negative); silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
bool claim(const Blob& key) {
    std::lock_guard guard(flights().lock);
    return flights().active.insert(key).second;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

QThreadPool& utilityQueue() {
    return threadPool(Pool::probes);
}

// Resumes the waiting caller exactly once: the operation and the time limit race.
class Completion {
public:
    explicit Completion(std::function<void(const Outcome&)> answer) : answer_(std::move(answer)) {}
    void finish(const Outcome& outcome) {
        std::function<void(const Outcome&)> answer;
        {
            std::lock_guard guard(lock_);
            answer = std::move(answer_);
            answer_ = nullptr;
        }
        if (answer) answer(outcome);
    }

private:
    std::mutex lock_;
    std::function<void(const Outcome&)> answer_;
};

// Starts the probe; `answer` is called exactly once, on whichever thread decides.
void start(const Blob& key, double timeoutSeconds, std::function<Outcome()> operation,
           std::function<void(const Outcome&)> answer) {
    if (!claim(key)) {
        answer(Outcome::unavailable());
        return;
    }
    auto completion = std::make_shared<Completion>(std::move(answer));
    utilityQueue().start([completion, key, operation = std::move(operation)] {
        // An operation that throws gave no answer; the key must still be released.
        Outcome outcome = Outcome::unavailable();
        try {
            outcome = operation ? operation() : Outcome::needsAccess();
        } catch (...) {
        }
        {
            std::lock_guard guard(flights().lock);
            flights().active.erase(key);
        }
        completion->finish(outcome);
    });
    const auto limit = std::max(0.0, timeoutSeconds);
    const auto deadline =
        detail::saturatingAdd<MonotonicClock>(MonotonicClock::now(), std::chrono::duration<double>(limit));
    detail::startTimer(CLOCK_MONOTONIC, deadline.time_since_epoch().count(),
                       [completion] { completion->finish(Outcome::unavailable()); });
}

}  // namespace

QFuture<Outcome> run(const Blob& key, double timeoutSeconds, std::function<Outcome()> operation) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    start(key, timeoutSeconds, std::move(operation), [promise](const Outcome& outcome) {
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

Outcome runAndWait(const Blob& key, double timeoutSeconds, std::function<Outcome()> operation) {
    // Not a QFuture's wait: that reaches for Qt's global thread pool, which is
    // already gone when a background thread still waits here while the
    // process exits.
    auto answered = std::make_shared<std::promise<Outcome>>();
    auto answer = answered->get_future();
    start(key, timeoutSeconds, std::move(operation),
          [answered](const Outcome& outcome) { answered->set_value(outcome); });
    return answer.get();
}

Outcome probe(const Blob& bookmark) {
    SecurityScopedBookmarkStore::Resolution resolution;
    try {
        resolution = SecurityScopedBookmarkStore::resolve(bookmark, true);
    } catch (const SecurityScopedBookmarkStore::BookmarkError& error) {
        // A drive that is not connected, or a folder that is gone, is not
        // connected (not slow: nothing will answer); choosing the folder
        // again is for one that cannot be read.
        if (error.underlyingCode() == ENODEV || error.underlyingCode() == ENOENT) return Outcome::gone();
        return Outcome::needsAccess();
    }
    ScopedAccess access(resolution.url);
    const bool readable = ::access(resolution.url.c_str(), R_OK) == 0;
    const bool gone = !readable && errno == ENOENT;
    Outcome outcome = readable ? Outcome::available(resolution.url, std::move(resolution.refreshedBookmark))
                      : gone   ? Outcome::gone()
                               : Outcome::needsAccess();
    access.stop();
    return outcome;
}

bool isRunning(const Blob& key) {
    std::lock_guard guard(flights().lock);
    return flights().active.count(key) > 0;
}

QFuture<Outcome> probeArchive(const Blob& bookmark, double timeoutSeconds) {
    return run(bookmark, timeoutSeconds, [bookmark] { return probe(bookmark); });
}

}  // namespace pax::ArchiveAccessProbe
