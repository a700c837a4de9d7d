#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pax {

namespace detail {

// One suspended reader: woken once, by a new value, the end or a cancel,
// and only after it has finished suspending.
struct StreamWaitState {
    std::coroutine_handle<> handle;
    std::optional<ExecutionContext> context;
    std::atomic<int> outcome{0};  // 0 waiting, 1 something arrived, 2 cancelled
    std::atomic<int> gate{2};     // the wake-up and the end of the set-up

    void arrive() {
        if (gate.fetch_sub(1, std::memory_order_acq_rel) == 1) context->resume(handle);
    }
    void settle(int how) {
        int expected = 0;
        if (outcome.compare_exchange_strong(expected, how, std::memory_order_acq_rel)) arrive();
    }
};

}  // namespace detail

// A stream of values for a consumer that only cares about the latest one:
// progress, state snapshots. The producer yields values and finishes; a value
// not read before the next one arrives is replaced. The consumer either blocks
// in next() (off the main thread) or awaits nextAsync() from a coroutine, which
// suspends until something arrives and continues in its own context. Thread-safe;
// meant for one consumer at a time.
template <class T>
class NewestValueStream {
public:
    NewestValueStream() : state_(std::make_shared<State>()) {}
    NewestValueStream(const NewestValueStream&) = delete;
    NewestValueStream& operator=(const NewestValueStream&) = delete;

    // Replaces any value not read yet. Ignored once finished.
    void yield(T value) {
        std::vector<std::shared_ptr<detail::StreamWaitState>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return;
            state_->pending = std::move(value);
            waiters.swap(state_->waiters);
        }
        wake(waiters);
    }

    // Ends the stream: a value not read yet is still delivered, then nothing.
    void finish() {
        std::vector<std::shared_ptr<detail::StreamWaitState>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return;
            state_->finished = true;
            waiters.swap(state_->waiters);
        }
        wake(waiters);
    }

    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // Blocks until a value newer than the last one read, or the end (nothing).
    std::optional<T> next() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->pending.has_value() || state_->finished; });
        return takeLocked(*state_);
    }

    // The newest value not read yet, or nothing at the end; suspends (never
    // polls) until one of them. Throws CancelledError once `token` is cancelled.
    QCoro::Task<std::optional<T>> nextAsync(CancellationToken token = {}) {
        const std::shared_ptr<State> state = state_;
        while (true) {
            token.throwIfCancelled();
            bool ready = false;
            std::optional<T> value;
            {
                std::lock_guard lock(state->mutex);
                if (state->pending || state->finished) {
                    ready = true;
                    value = takeLocked(*state);
                }
            }
            if (ready) co_return value;
            co_await Awaiter(std::make_shared<Wait>(state, token));
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> pending;
        bool finished = false;
        std::vector<std::shared_ptr<detail::StreamWaitState>> waiters;
    };

    static std::optional<T> takeLocked(State& state) {
        std::optional<T> value = std::move(state.pending);
        state.pending.reset();
        return value;
    }

    void wake(const std::vector<std::shared_ptr<detail::StreamWaitState>>& waiters) {
        state_->changed.notify_all();
        for (const auto& waiter : waiters) waiter->settle(1);
    }

    class Wait {
    public:
        Wait(std::shared_ptr<State> state, CancellationToken token)
            : state_(std::move(state)),
              token_(std::move(token)),
              wait_(std::make_shared<detail::StreamWaitState>()) {}
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        ~Wait() { release(); }

        void await_suspend(std::coroutine_handle<> handle) {
            auto wait = wait_;
            wait->handle = handle;
            wait->context = ExecutionContext::current();
            bool arrived = false;
            {
                std::lock_guard lock(state_->mutex);
                // Something may have arrived since the caller looked.
                arrived = state_->pending.has_value() || state_->finished;
                if (!arrived) state_->waiters.push_back(wait);
            }
            if (arrived) wait->settle(1);
            registration_ = token_.onCancel([wait] { wait->settle(2); });
            // From here on the coroutine may run, and this awaiter may be gone.
            wait->arrive();
        }

        void await_resume() {
            release();
            if (wait_->outcome.load(std::memory_order_acquire) == 2) throw CancelledError();
        }

    private:
        void release() {
            registration_.reset();
            std::lock_guard lock(state_->mutex);
            auto& waiters = state_->waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), wait_), waiters.end());
        }

        std::shared_ptr<State> state_;
        CancellationToken token_;
        std::shared_ptr<detail::StreamWaitState> wait_;
        CancellationRegistration registration_;
    };

    // QCoro's await_transform may copy the awaiter; the wait itself stays put.
    // (Not an aggregate: GCC 12 destroys brace-initialised co_await operands twice.)
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Wait> wait) : wait_(std::move(wait)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { wait_->await_suspend(handle); }
        void await_resume() const { wait_->await_resume(); }

    private:
        std::shared_ptr<Wait> wait_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace pax
