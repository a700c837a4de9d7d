/*
 * Counts a group's running children and resumes the one coroutine waiting for that count to reach
 * zero. The group, its children and the waiter share the state, so it outlives a destroyed group.
 * A child reports its failure before its end, so the waiter finds the error on waking.
 */
#include "Platform/TaskGroup.h"

#include "Platform/Logging.h"

namespace pax {

namespace detail {

void TaskGroupState::childStarted() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void TaskGroupState::childFailed(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // Later failures are dropped; the first one has already led to the cancel.
        if (firstError_) return;
        firstError_ = std::move(error);
    }
    // Called without the lock, as what a cancel sets off may come back into this state.
    source.cancel();
}

void TaskGroupState::childEnded() {
    std::coroutine_handle<> waiter;
    std::optional<ExecutionContext> context;
    {
        std::lock_guard lock(mutex_);
        if (--running_ > 0 || !waiter_) return;
        // Taken out under the lock, so that one childEnded() alone resumes the waiter.
        waiter = std::exchange(waiter_, {});
        context = std::exchange(waiterContext_, std::nullopt);
    }
    context->resume(waiter);
}

std::size_t TaskGroupState::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool TaskGroupState::Wait::await_ready() const {
    return state_->running() == 0;
}

bool TaskGroupState::Wait::await_suspend(std::coroutine_handle<> handle) {
    auto& state = *state_;
    std::lock_guard lock(state.mutex_);
    // The last child may have ended since await_ready(); false continues the caller at once, since
    // no childEnded() would wake it.
    if (state.running_ == 0) return false;
    Q_ASSERT_X(!state.waiter_, "TaskGroup::wait", "only one waiter at a time");
    state.waiter_ = handle;
    state.waiterContext_ = ExecutionContext::current();
    return true;
}

void TaskGroupState::Wait::await_resume() {
    std::exception_ptr error;
    {
        std::lock_guard lock(state_->mutex_);
        // Clears the error, so a later wait() does not throw it again.
        error = std::exchange(state_->firstError_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace detail

TaskGroup::TaskGroup(const CancellationToken& parent)
    : state_(std::make_shared<detail::TaskGroupState>(parent)) {}

TaskGroup::~TaskGroup() {
    if (const auto running = state_->running(); running > 0) {
        qCWarning(lcPlatform) << "task group destroyed with" << running
                              << "children still running; they were cancelled";
        state_->source.cancel();
    }
}

QCoro::Task<> TaskGroup::wait() {
    co_await detail::TaskGroupState::Wait(state_);
}

}  // namespace pax
