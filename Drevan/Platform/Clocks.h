#pragma once

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <time.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

// The two clocks of the runtime, sleeps on them, and deadlines.
//
// ContinuousClock (CLOCK_BOOTTIME) keeps counting while the machine sleeps: a
// ten-minute wait on it ends ten minutes of real time later. MonotonicClock
// (CLOCK_MONOTONIC) stands still during suspend: use it to measure work.
namespace pax {

struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static constexpr clockid_t clockId = CLOCK_BOOTTIME;
    static time_point now() noexcept;
};

struct MonotonicClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;
    static constexpr clockid_t clockId = CLOCK_MONOTONIC;
    static time_point now() noexcept;
};

namespace detail {

// Adds without overflowing: a huge wait is a wait that never ends.
template <class Clock, class Rep, class Period>
typename Clock::time_point saturatingAdd(typename Clock::time_point start,
                                         std::chrono::duration<Rep, Period> span) {
    using namespace std::chrono;
    if (span <= span.zero()) return start;
    constexpr auto maxNanoseconds = std::numeric_limits<std::int64_t>::max();
    const auto left = maxNanoseconds - start.time_since_epoch().count();
    // Compared in a floating type so that the conversion itself cannot overflow.
    if (duration<long double, std::nano>(span).count() >= static_cast<long double>(left))
        return typename Clock::time_point(nanoseconds(maxNanoseconds));
    return start + ceil<nanoseconds>(span);
}

// Calls `fire` once, on the timer thread, when the clock reaches the deadline.
std::uint64_t startTimer(clockid_t clock, std::int64_t deadlineNanoseconds, std::function<void()> fire);
// Afterwards `fire` neither runs nor will (unless called from inside `fire`).
// True when the timer was stopped before it fired.
bool stopTimer(std::uint64_t id);

QCoro::Task<> sleepUntil(clockid_t clock, std::int64_t deadlineNanoseconds, CancellationToken token);

}  // namespace detail

// A point on one clock by which something should be done.
template <class Clock>
class Deadline {
public:
    using time_point = typename Clock::time_point;
    using duration = typename Clock::duration;

    explicit Deadline(time_point at) : at_(at) {}
    template <class Rep, class Period>
    static Deadline after(std::chrono::duration<Rep, Period> span) {
        return Deadline(detail::saturatingAdd<Clock>(Clock::now(), span));
    }
    static Deadline never() { return Deadline(time_point::max()); }

    time_point at() const { return at_; }
    // Time left; zero once passed.
    duration remaining() const {
        const auto now = Clock::now();
        return now >= at_ ? duration::zero() : at_ - now;
    }
    bool hasPassed() const { return Clock::now() >= at_; }

private:
    time_point at_;
};

// Sleeps until the clock reaches `deadline`; throws CancelledError as soon as
// `token` is cancelled (also when it already was). Continues in the caller's
// context.
template <class Clock, class Duration>
QCoro::Task<> sleepUntil(std::chrono::time_point<Clock, Duration> deadline, CancellationToken token = {}) {
    return detail::sleepUntil(
        Clock::clockId, std::chrono::ceil<std::chrono::nanoseconds>(deadline.time_since_epoch()).count(),
        std::move(token));
}

template <class Clock>
QCoro::Task<> sleepUntil(const Deadline<Clock>& deadline, CancellationToken token = {}) {
    return sleepUntil(deadline.at(), std::move(token));
}

// Sleeps for `span` on Clock (the continuous clock unless named).
template <class Clock = ContinuousClock, class Rep, class Period>
QCoro::Task<> sleepFor(std::chrono::duration<Rep, Period> span, CancellationToken token = {}) {
    return sleepUntil(detail::saturatingAdd<Clock>(Clock::now(), span), std::move(token));
}

}  // namespace pax
