/*
 * Provides a clock that moves only when the test says so. time() hands out two functions, one
 * reading the current time and one sleeping, and both share State with the clock. A sleep
 * registers a Sleeper and suspends; advance() moves the time and completes the sleepers that are
 * due, while cancellation removes a sleeper and ends its wait with CancelledError. The mutex
 * guards the time and both lists.
 */
#include "support/HandClock.h"

#include "Platform/Completion.h"
#include "support/Eventually.h"

#include <mutex>
#include <stdexcept>

namespace pax::testing {

struct HandClock::State {
    struct Sleeper {
        ContinuousClock::time_point until;
        std::shared_ptr<Completion<Done>> wake;
    };
    mutable std::mutex mutex;
    // Begins at the real clock's reading, then changes only in advance().
    ContinuousClock::time_point now = ContinuousClock::now();
    std::vector<std::shared_ptr<Sleeper>> sleepers;
    std::vector<std::chrono::milliseconds> sleeps;
};

HandClock::HandClock() : state_(std::make_shared<State>()) {}

namespace {
QCoro::Task<> handSleep(std::shared_ptr<HandClock::State> state, std::chrono::milliseconds span,
                        CancellationToken token) {
    auto sleeper = std::make_shared<HandClock::State::Sleeper>();
    sleeper->wake = std::make_shared<Completion<Done>>();
    {
        // Reading the time and joining the list under one lock keeps an advance() from slipping in
        // between, which would leave this sleeper unseen though due.
        std::lock_guard lock(state->mutex);
        state->sleeps.push_back(span);
        sleeper->until = state->now + span;
        if (span.count() > 0) state->sleepers.push_back(sleeper);
    }
    // A zero or negative span is recorded in sleeps but never waits; it still throws if the token
    // is already cancelled.
    if (span.count() <= 0) {
        token.throwIfCancelled();
        co_return;
    }
    std::weak_ptr<HandClock::State> weak = state;
    const auto registration = token.onCancel([weak, sleeper] {
        if (auto owner = weak.lock()) {
            std::lock_guard lock(owner->mutex);
            std::erase(owner->sleepers, sleeper);
        }
        sleeper->wake->setError(std::make_exception_ptr(CancelledError()));
    });
    co_await sleeper->wake->take();
}
}  // namespace

ContinuousTime HandClock::time() const {
    // The functions capture the shared state, not `this`, so they stay valid after the HandClock
    // is gone.
    auto state = state_;
    return ContinuousTime{[state] {
                              std::lock_guard lock(state->mutex);
                              return state->now;
                          },
                          [state](std::chrono::milliseconds span, CancellationToken token) {
                              return handSleep(state, span, std::move(token));
                          }};
}

// A sleep due exactly now wakes too: with sleeps of 100 ms and 250 ms begun together, advancing
// 100 ms wakes the first, and the second needs 150 ms more.
void HandClock::advance(std::chrono::nanoseconds span) {
    std::vector<std::shared_ptr<State::Sleeper>> due;
    {
        std::lock_guard lock(state_->mutex);
        state_->now += span;
        for (const auto& sleeper : state_->sleepers)
            if (sleeper->until <= state_->now) due.push_back(sleeper);
        std::erase_if(state_->sleepers, [&](const auto& sleeper) { return sleeper->until <= state_->now; });
    }
    // Completed after the lock is released, so code resumed from here can read the clock or begin
    // a sleep without deadlocking on the mutex.
    for (const auto& sleeper : due) sleeper->wake->setValue(Done{});
}

// Advancing before the sleep begins would not wake it, as its end is counted from the time already
// moved. The wait turns this thread's event loop, so the code under test can reach its sleep.
void HandClock::advanceOnceAsleep(std::chrono::nanoseconds span) {
    if (!eventually([this] { return sleeperCount() > 0; }))
        throw std::runtime_error("no sleep began for the clock's advance");
    advance(span);
}

std::size_t HandClock::sleeperCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

// Every span asked for, in order, including sleeps that were cancelled, have ended or never
// waited.
std::vector<std::chrono::milliseconds> HandClock::sleeps() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleeps;
}

}  // namespace pax::testing
