#pragma once

// One result that any number of main-thread coroutines wait for: set once,
// then handed to every waiter (each resumed in a later turn of the event loop)
// and to everyone who asks afterwards, at once. Main thread only.

#include "Platform/Coroutines.h"

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace pax {

template <class T>
class SharedOutcome {
public:
    bool isSet() const { return value_.has_value(); }
    // Later calls do nothing.
    void set(T value) {
        if (value_) return;
        value_.emplace(std::move(value));
        for (auto waiter : std::exchange(waiters_, {})) ExecutionContext::mainThread().resume(waiter);
    }

    class Awaiter {
    public:
        explicit Awaiter(SharedOutcome& owner) : owner_(owner) {}
        bool await_ready() const { return owner_.isSet(); }
        void await_suspend(std::coroutine_handle<> handle) { owner_.waiters_.push_back(handle); }
        T await_resume() const { return *owner_.value_; }

    private:
        SharedOutcome& owner_;
    };
    // `co_await outcome->wait()` gives a copy of the value; keep the outcome
    // (a shared_ptr) alive across the wait.
    Awaiter wait() { return Awaiter(*this); }

private:
    std::optional<T> value_;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace pax
