/*
 * Tracks the coroutines of a scope and ends them at their next resumption once it is cancelled. A
 * scope's node and its children's nodes share one root, which counts all their work and wakes the
 * idle() waiters at zero. A bound coroutine is resumed through a bounce, which checks its node and
 * then continues it or destroys its frame.
 */
#include "Platform/TaskScope.h"

#include "Platform/Logging.h"

namespace pax {

namespace detail {

namespace {
thread_local std::shared_ptr<ScopeNode> binding;
}  // namespace

ScopeNode::ScopeNode() : root_(std::make_shared<ScopeRoot>()) {}

// Built on the parent's token: cancelling the parent reaches the child, but not the reverse. The
// shared root makes the child's work count for the whole scope.
ScopeNode::ScopeNode(const std::shared_ptr<ScopeNode>& parent)
    : root_(parent->root_), source_(parent->token()) {}

void ScopeNode::workStarted() noexcept {
    running_.fetch_add(1, std::memory_order_acq_rel);
    root_->workStarted();
}

void ScopeNode::workEnded() noexcept {
    // The node's count drops before the root's, so a coroutine woken from idle() no longer sees
    // this work in isRunning().
    running_.fetch_sub(1, std::memory_order_acq_rel);
    root_->workEnded();
}

void ScopeRoot::workStarted() noexcept {
    std::lock_guard lock(mutex_);
    ++running_;
}

void ScopeRoot::workEnded() noexcept {
    std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (--running_ > 0) return;
        waiters.swap(idleWaiters_);
    }
    // Resumed later, never inside the frame that just ended.
    for (auto& [handle, context] : waiters) context.resume(handle);
}

std::size_t ScopeRoot::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool ScopeRoot::IdleWait::await_suspend(std::coroutine_handle<> handle) {
    std::lock_guard lock(root_->mutex_);
    // Checked again under the lock: if the last work ended since await_ready(), nothing would wake
    // this waiter.
    if (root_->running_ == 0) return false;
    root_->idleWaiters_.emplace_back(handle, ExecutionContext::current());
    return true;
}

std::shared_ptr<ScopeNode> currentBinding() noexcept {
    return binding;
}

// Guards nest: each one puts back the node it replaced, so they must end in reverse order on the
// same thread.
BindingGuard::BindingGuard(std::shared_ptr<ScopeNode> node)
    : previous_(std::exchange(binding, std::move(node))) {}

BindingGuard::~BindingGuard() {
    binding = std::move(previous_);
}

std::shared_ptr<ScopeNode> nodeForOwner(TaskScope& scope) noexcept {
    // A member called while one of its scope's children starts belongs to that child.
    if (binding && binding->belongsTo(scope.node_->root())) return binding;
    return scope.node_;
}

// The address of `mark` stands for "done" in continuation_, distinct from null and from the
// address of a waiting coroutine.
void* ScopedResultBase::doneMark() noexcept {
    static char mark;
    return &mark;
}

void ScopedResultBase::rethrow() const {
    if (dropped_) throw CancelledError();
    if (error_) std::rethrow_exception(error_);
}

std::coroutine_handle<> Bounce::promise_type::Final::await_suspend(
    std::coroutine_handle<promise_type> self) const noexcept {
    // Copied out first, because destroy() frees the promise and its hold on the node. When
    // dropped, the target's frame is destroyed too and its awaiter continues instead.
    auto& promise = self.promise();
    const std::coroutine_handle<> target = promise.target;
    const bool dropped = promise.node->isCancelled();
    const DropFunction drop = promise.drop;
    self.destroy();
    return dropped ? drop(target.address()) : target;
}

// The body is empty because the arguments go to the promise's constructor and the check runs at
// final suspension.
Bounce makeBounce(std::coroutine_handle<>, std::shared_ptr<ScopeNode>, DropFunction) {
    co_return;
}

void reportScopeChildError(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "background task failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "background task failed with an unknown error";
    }
}

}  // namespace detail

TaskScope::TaskScope() : node_(std::make_shared<detail::ScopeNode>()) {}

TaskScope::~TaskScope() {
    node_->cancel();
}

void TaskScope::cancel() {
    node_->cancel();
}

bool TaskScope::isCancelled() const {
    return node_->isCancelled();
}

CancellationToken TaskScope::token() const {
    return node_->token();
}

std::size_t TaskScope::runningCount() const {
    return node_->root().running();
}

// The awaiter shares ownership of the root, so a wait already begun can finish after the scope is
// destroyed.
QCoro::Task<> TaskScope::idle() const {
    co_await detail::ScopeRoot::IdleWait(node_->rootPointer());
}

}  // namespace pax
