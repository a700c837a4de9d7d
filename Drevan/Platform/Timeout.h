#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace pax {

// The time allowed for an operation ran out.
class TimeoutError : public Error {
public:
    TimeoutError();
};

namespace detail {

// The race between an operation and its timer: the first to finish wins.
class TimeoutRace {
public:
    TimeoutRace(const CancellationToken& outer, clockid_t clock, std::int64_t deadlineNanoseconds);
    ~TimeoutRace();
    TimeoutRace(const TimeoutRace&) = delete;
    TimeoutRace& operator=(const TimeoutRace&) = delete;

    CancellationToken token() const { return shared_->source.token(); }
    // The operation has ended. Stops the timer (waiting for it if it is firing
    // right now) and tells whether the operation finished first.
    bool operationEnded();

private:
    struct Shared {
        explicit Shared(const CancellationToken& outer) : source(outer) {}
        CancellationSource source;
        std::atomic<int> winner{0};  // 0 none yet, 1 the operation, 2 the timer
    };
    std::shared_ptr<Shared> shared_;
    std::uint64_t timer_ = 0;
};

}  // namespace detail

namespace detail {

template <class Clock, class Rep, class Period, class Operation>
QCoro::Task<CallValue<Operation, CancellationToken>> withTimeout(std::chrono::duration<Rep, Period> timeout,
                                                                 Operation operation,
                                                                 CancellationToken cancellation) {
    using Value = CallValue<Operation, CancellationToken>;
    const ExecutionContext caller = ExecutionContext::current();
    const auto deadline = saturatingAdd<Clock>(Clock::now(), timeout);
    TimeoutRace race(
        cancellation, Clock::clockId,
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
    Outcome<Value> outcome;
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await operation(race.token());
            outcome.setValue();
        } else {
            outcome.setValue(co_await operation(race.token()));
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
    const bool operationWon = race.operationEnded();
    co_await resumeOn(caller);
    if (!operationWon) throw TimeoutError();
    // The caller's cancel reached the timer first: an operation that finished
    // anyway does not hand a value to a caller that gave up.
    if (cancellation.isCancelled() && !outcome.hasError()) throw CancelledError();
    co_return outcome.take();
}

}  // namespace detail

// Runs `operation(token)` (a coroutine returning QCoro::Task<T>) against a timer
// of `timeout` on Clock. If the operation finishes first, its value or error is
// the result. If the timer does, the operation is cancelled through its token,
// and once it has ended (however long it keeps going), TimeoutError is thrown.
// Either way the call returns only when both sides have stopped; cancelling
// `cancellation` cancels the operation too, and the race then fails with the
// operation's error or, if it finished regardless, CancelledError. Finishes in
// the caller's context.
template <class Clock = MonotonicClock, class Rep, class Period, class Operation>
QCoro::Task<detail::CallValue<std::decay_t<Operation>, CancellationToken>> withTimeout(
    std::chrono::duration<Rep, Period> timeout, Operation&& operation, CancellationToken cancellation = {}) {
    static_assert(
        detail::safeInCoAwait<Operation>,
        "GCC 12 would destroy this temporary callable twice inside co_await: "
        "name it first (auto work = [...](CancellationToken) {...}; co_await withTimeout(t, work);)");
    return detail::withTimeout<Clock>(timeout, std::decay_t<Operation>(std::forward<Operation>(operation)),
                                      std::move(cancellation));
}

}  // namespace pax
