#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace pax {

namespace detail {

class TaskGroupState {
public:
    explicit TaskGroupState(const CancellationToken& parent) : source(parent) {}

    void childStarted();
    void childFailed(std::exception_ptr error);
    void childEnded();
    std::size_t running() const;

    // The awaiter behind TaskGroup::wait().
    class Wait {
    public:
        explicit Wait(std::shared_ptr<TaskGroupState> state) : state_(std::move(state)) {}
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> handle);
        void await_resume();

    private:
        std::shared_ptr<TaskGroupState> state_;
    };

    CancellationSource source;

private:
    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::exception_ptr firstError_;
    std::coroutine_handle<> waiter_;
    std::optional<ExecutionContext> waiterContext_;
};

template <class F>
QCoro::Task<> runGroupChild(std::shared_ptr<TaskGroupState> state, F child) {
    try {
        if constexpr (std::is_invocable_v<F&, CancellationToken>)
            co_await child(state->source.token());
        else
            co_await child();
    } catch (...) {
        state->childFailed(std::current_exception());
    }
    state->childEnded();
}

}  // namespace detail

// Child coroutines that run together and are waited for together.
//
// start() runs a child (a callable returning a QCoro::Task, given the group's
// CancellationToken if it takes one) right away in the caller's context, until
// its first wait. `co_await wait()` returns once every child has ended; if any
// failed, it then rethrows the first error. The first error also cancels the
// other children, as does cancelAll() or cancelling the parent token.
//
// Destroying a group whose children still run cancels them and lets them end
// on their own; it does not block, since a destructor cannot wait without
// freezing its thread. Children therefore own what they use (capture by
// value); a child that borrows from the owner must be awaited with wait().
class TaskGroup {
public:
    explicit TaskGroup(const CancellationToken& parent = {});
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    template <class F>
    void start(F child) {
        state_->childStarted();
        detail::runGroupChild(state_, std::move(child));
    }

    // One waiter at a time.
    QCoro::Task<> wait();
    void cancelAll() { state_->source.cancel(); }
    CancellationToken token() const { return state_->source.token(); }
    std::size_t runningCount() const { return state_->running(); }

private:
    std::shared_ptr<detail::TaskGroupState> state_;
};

}  // namespace pax
