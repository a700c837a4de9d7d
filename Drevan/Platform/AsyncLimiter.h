#pragma once

#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>

namespace pax {

// Bounds how many asynchronous jobs of one kind run at once: a counting
// semaphore for coroutines with a fixed number of permits. Waiters are served
// first come, first served, and a released permit passes straight to the
// oldest waiter, so a late caller can never overtake one already waiting.
// A waiter does not stop waiting when its task is cancelled: it keeps its place
// and gets its permit in turn (cancellation reaches the job once it runs).
//
// Thread-safe; a woken waiter continues in the context it waited in.
class AsyncLimiter {
public:
    // `limit` is at least 1; anything lower throws std::invalid_argument.
    explicit AsyncLimiter(int limit);
    ~AsyncLimiter();
    AsyncLimiter(const AsyncLimiter&) = delete;
    AsyncLimiter& operator=(const AsyncLimiter&) = delete;

    int limit() const noexcept { return limit_; }
    // Permits held now.
    int active() const;
    // Callers waiting for a permit now.
    int waiting() const;

    class Acquire;
    // `co_await limiter.acquire()` returns holding one permit.
    Acquire acquire();
    // Gives one permit back: to the oldest waiter if there is one. Only a
    // holder may call it; the limiter does not check.
    void release();

    // A held permit, given back when it goes.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(AsyncLimiter* limiter) : limiter_(limiter) {}
        Permit(Permit&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                reset();
                limiter_ = std::exchange(other.limiter_, nullptr);
            }
            return *this;
        }
        ~Permit() { reset(); }
        void reset() {
            if (auto* limiter = std::exchange(limiter_, nullptr)) limiter->release();
        }
        bool holds() const noexcept { return limiter_ != nullptr; }

    private:
        AsyncLimiter* limiter_ = nullptr;
    };
    // Waits for a permit and hands it over as a scoped object.
    QCoro::Task<Permit> permit();

    // Runs `operation` (a callable returning QCoro::Task<T>) while holding one
    // permit; gives the permit back when it ends, whether it returned or threw,
    // and passes on its value or failure.
    template <class F>
    QCoro::Task<detail::CallValue<std::decay_t<F>>> run(F&& operation) {
        static_assert(detail::safeInCoAwait<F>,
                      "GCC 12 would destroy this temporary callable twice inside co_await: name it first");
        return runHeld(std::decay_t<F>(std::forward<F>(operation)));
    }

    class Acquire {
    public:
        explicit Acquire(AsyncLimiter* limiter) : limiter_(limiter) {}
        bool await_ready() { return limiter_->tryTake(); }
        bool await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        AsyncLimiter* limiter_;
    };

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        ExecutionContext context;
    };

    bool tryTake();

    template <class F>
    QCoro::Task<detail::CallValue<F>> runHeld(F operation) {
        co_await acquire();
        Permit held(this);
        if constexpr (std::is_void_v<detail::CallValue<F>>)
            co_await operation();
        else
            co_return co_await operation();
    }

    const int limit_;
    mutable std::mutex mutex_;
    int active_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace pax
