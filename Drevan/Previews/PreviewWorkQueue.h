#pragma once

// The single-flight job queue of the in-memory preview caches. Requests for an
// equal key share one run of one operation (the first request's); at most
// `concurrency` operations run at once, on the queue's pool (the image-decode
// pool unless told otherwise), and later keys wait in first-in, first-out
// order. A caller leaves through its cancellation token and gets none at once;
// a job left by every caller is dropped before it starts, or asked to stop (its
// token) while it runs, keeping its slot until it ends, and its result goes to
// nobody. When the queue goes, every waiter gets none. Thread-safe; `value`
// blocks the calling thread, `valueAsync` suspends the calling coroutine and
// continues in its context.

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pax {

template <class Key, class Value, class Hash = std::hash<Key>>
class PreviewWorkQueue {
public:
    using Operation = std::function<std::optional<Value>(CancellationToken)>;

    explicit PreviewWorkQueue(int concurrency, Pool pool = Pool::imageDecode)
        : concurrency_(std::max(concurrency, 1)), pool_(pool) {}

    // Every waiter is resumed with none; running operations are asked to stop
    // and waited for, so that none outlives the queue.
    ~PreviewWorkQueue() {
        cancelAll();
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

    PreviewWorkQueue(const PreviewWorkQueue&) = delete;
    PreviewWorkQueue& operator=(const PreviewWorkQueue&) = delete;

    std::optional<Value> value(const Key& key, Operation operation, CancellationToken caller = {}) {
        if (caller.isCancelled()) return std::nullopt;
        auto promise = std::make_shared<std::promise<std::optional<Value>>>();
        auto future = promise->get_future();
        const std::uint64_t waiter =
            enqueue(key, std::move(operation),
                    [promise](std::optional<Value> result) { promise->set_value(std::move(result)); });
        const CancellationRegistration leave = caller.onCancel([this, waiter, key] { cancel(waiter, key); });
        return future.get();
    }

    // The same for a coroutine: it waits without blocking its thread and goes
    // on in its own context. The queue must outlive the wait.
    QCoro::Task<std::optional<Value>> valueAsync(Key key, Operation operation,
                                                 CancellationToken caller = {}) {
        if (caller.isCancelled()) co_return std::nullopt;
        auto slot = std::make_shared<AsyncSlot>();
        const std::uint64_t waiter = enqueue(key, std::move(operation), [slot](std::optional<Value> result) {
            slot->deliver(std::move(result));
        });
        const CancellationRegistration leave = caller.onCancel([this, waiter, key] { cancel(waiter, key); });
        co_return co_await typename AsyncSlot::Awaiter{slot};
    }

    // One waiter leaves its job and gets none.
    void cancel(std::uint64_t waiter, const Key& key) {
        std::shared_ptr<Job> abandoned;
        {
            std::lock_guard guard(mutex_);
            const auto found = jobs_.find(key);
            if (found == jobs_.end()) return;
            auto job = found->second;
            if (const auto it = job->waiters.find(waiter); it != job->waiters.end()) {
                it->second(std::nullopt);
                job->waiters.erase(it);
            }
            if (job->waiters.empty()) {
                jobs_.erase(found);
                if (!job->started) removePending(job);
                abandoned = job;
            }
            startJobs();
        }
        if (abandoned) abandoned->stop.cancel();
    }

    // The key's job is abandoned; its waiters get none.
    void cancel(const Key& key) {
        std::shared_ptr<Job> abandoned;
        {
            std::lock_guard guard(mutex_);
            const auto found = jobs_.find(key);
            if (found == jobs_.end()) return;
            abandoned = found->second;
            jobs_.erase(found);
            resumeAll(*abandoned);
            if (!abandoned->started) removePending(abandoned);
            startJobs();
        }
        abandoned->stop.cancel();
    }

    // Every job is abandoned; running ones still count until they end.
    void cancelAll() {
        std::vector<std::shared_ptr<Job>> abandoned;
        {
            std::lock_guard guard(mutex_);
            for (auto& [key, job] : jobs_) abandoned.push_back(job);
            jobs_.clear();
            pending_.clear();
            head_ = 0;
            for (auto& job : abandoned) resumeAll(*job);
        }
        for (auto& job : abandoned) job->stop.cancel();
    }

    // For tests and diagnostics.
    int activeCount() {
        std::lock_guard guard(mutex_);
        return active_;
    }
    std::size_t jobCount() {
        std::lock_guard guard(mutex_);
        return jobs_.size();
    }
    std::size_t waiterCount(const Key& key) {
        std::lock_guard guard(mutex_);
        const auto found = jobs_.find(key);
        return found == jobs_.end() ? 0 : found->second->waiters.size();
    }

private:
    // Hands a waiter its result; called under the queue's lock, so it only
    // stores the result and wakes the waiter, never runs it inline.
    using Resume = std::function<void(std::optional<Value>)>;

    // The result a suspended coroutine waits for.
    struct AsyncSlot {
        std::mutex lock;
        std::optional<std::optional<Value>> result;
        std::coroutine_handle<> handle;
        std::optional<ExecutionContext> context;

        void deliver(std::optional<Value> value) {
            std::coroutine_handle<> waiting;
            std::optional<ExecutionContext> where;
            {
                std::lock_guard guard(lock);
                if (result) return;
                result.emplace(std::move(value));
                waiting = std::exchange(handle, {});
                where = context;
            }
            if (waiting) where->resume(waiting);
        }

        struct Awaiter {
            std::shared_ptr<AsyncSlot> slot;
            bool await_ready() {
                std::lock_guard guard(slot->lock);
                return slot->result.has_value();
            }
            bool await_suspend(std::coroutine_handle<> waiting) {
                std::lock_guard guard(slot->lock);
                if (slot->result) return false;
                slot->handle = waiting;
                slot->context = ExecutionContext::current();
                return true;
            }
            std::optional<Value> await_resume() {
                std::lock_guard guard(slot->lock);
                return std::move(*slot->result);
            }
        };
    };

    std::uint64_t enqueue(const Key& key, Operation operation, Resume resume) {
        std::lock_guard guard(mutex_);
        const std::uint64_t waiter = ++nextIdentifier_;
        auto found = jobs_.find(key);
        std::shared_ptr<Job> job;
        if (found != jobs_.end() && !found->second->waiters.empty()) {
            job = found->second;
        } else {
            job = std::make_shared<Job>();
            job->id = ++nextIdentifier_;
            job->key = key;
            job->operation = std::move(operation);
            jobs_[key] = job;
            pending_.push_back(job);
        }
        job->waiters.emplace(waiter, std::move(resume));
        startJobs();
        return waiter;
    }

    struct Job {
        std::uint64_t id = 0;
        Key key;
        Operation operation;
        std::unordered_map<std::uint64_t, Resume> waiters;
        CancellationSource stop;
        bool started = false;
    };

    static void resumeAll(Job& job) {
        for (auto& [id, resume] : job.waiters) resume(std::nullopt);
        job.waiters.clear();
    }

    void removePending(const std::shared_ptr<Job>& job) {
        for (std::size_t i = head_; i < pending_.size(); ++i) {
            if (pending_[i]->id == job->id) {
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }

    // Called with the lock held.
    void startJobs() {
        while (active_ < concurrency_ && head_ < pending_.size()) {
            auto job = pending_[head_++];
            if (job->waiters.empty()) continue;
            ++active_;
            job->started = true;
            threadPool(pool_).start([this, job] { run(job); });
        }
        if (head_ >= pending_.size()) {
            pending_.clear();
            head_ = 0;
        } else if (head_ > 256) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    void run(const std::shared_ptr<Job>& job) {
        std::optional<Value> result;
        try {
            result = job->operation(job->stop.token());
        } catch (...) {
            result.reset();
        }
        if (job->stop.isCancelled()) result.reset();
        std::lock_guard guard(mutex_);
        --active_;
        if (const auto found = jobs_.find(job->key); found != jobs_.end() && found->second->id == job->id)
            jobs_.erase(found);
        for (auto& [id, resume] : job->waiters) resume(result);
        job->waiters.clear();
        job->operation = nullptr;
        startJobs();
        // Under the lock: once the destructor sees no job running, it may go.
        if (active_ == 0) idle_.notify_all();
    }

    std::mutex mutex_;
    std::unordered_map<Key, std::shared_ptr<Job>, Hash> jobs_;
    std::vector<std::shared_ptr<Job>> pending_;
    std::size_t head_ = 0;
    int active_ = 0;
    const int concurrency_;
    const Pool pool_;
    std::uint64_t nextIdentifier_ = 0;
    std::condition_variable idle_;
};

}  // namespace pax
