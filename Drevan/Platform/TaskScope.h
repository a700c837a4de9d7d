#pragma once

// Work that belongs to its owner.
//
// An object that starts asynchronous work owns a TaskScope (declared as its
// last member, so that it goes first) and starts the work through it. The work
// is written as ScopedTask coroutines: a lambda handed to start(), or a member
// coroutine of the owner. Such a coroutine belongs to the scope, and once the
// scope is cancelled (by cancel(), or by its destructor when the owner goes),
// its next resumption does not run its code: its frame is destroyed where it
// waits (the locals' destructors run, no catch block does), and whoever awaits
// it gets CancelledError. So a body may use `this` after every wait without
// asking whether the owner is still there.
//
//     class Loader : public QObject {
//     public:
//         TaskScope& taskScope() const { return tasks_; }
//         void refresh() {
//             tasks_.start([this]() -> ScopedTask<> {
//                 const Page page = co_await fetch();  // a member: same scope
//                 apply(page);                          // never after ~Loader
//             });
//         }
//         QCoro::Task<> close() { tasks_.cancel(); co_await tasks_.idle(); }
//     private:
//         ScopedTask<Page> fetch();
//         mutable TaskScope tasks_;
//     };
//
// What binds a ScopedTask to a scope: a member coroutine of a type with
// `taskScope()` belongs to that scope (so does a function whose first
// parameter is such an owner, by reference or pointer); any other ScopedTask
// made while start() runs its body belongs to the child being started. One
// made anywhere else belongs to nothing and runs as a plain task.
//
// idle() ends once no coroutine of the scope runs, those that outsiders await
// included; awaited from a coroutine of the same scope it would wait for
// itself, so close() is a plain QCoro::Task. A wait that never ends keeps the
// scope from idle: give long waits the scope's token. The check at resumption
// and the cancel are safe on any thread, but a body touches its owner only in
// the owner's context (for most owners the main thread), where the owner is
// also destroyed.

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace pax {

class TaskScope;

template <class O>
concept TaskOwner = requires(O& owner) {
    { owner.taskScope() } -> std::same_as<TaskScope&>;
};

namespace detail {

class ScopeRoot;

// A scope, or one child it started: what cancels it, and how much of its work runs.
class ScopeNode {
public:
    // The scope itself.
    ScopeNode();
    // A child of `parent`.
    explicit ScopeNode(const std::shared_ptr<ScopeNode>& parent);
    ScopeNode(const ScopeNode&) = delete;
    ScopeNode& operator=(const ScopeNode&) = delete;

    bool isCancelled() const noexcept { return source_.isCancelled(); }
    void cancel() { source_.cancel(); }
    CancellationToken token() const { return source_.token(); }
    bool belongsTo(const ScopeRoot& root) const noexcept { return root_.get() == &root; }
    ScopeRoot& root() const noexcept { return *root_; }
    const std::shared_ptr<ScopeRoot>& rootPointer() const noexcept { return root_; }

    void workStarted() noexcept;
    void workEnded() noexcept;
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire) > 0; }

private:
    std::shared_ptr<ScopeRoot> root_;
    CancellationSource source_;
    std::atomic<std::size_t> running_{0};
};

// The count of a whole scope's running work, and who waits for it to reach zero.
class ScopeRoot {
public:
    void workStarted() noexcept;
    void workEnded() noexcept;
    std::size_t running() const;

    class IdleWait {
    public:
        explicit IdleWait(std::shared_ptr<ScopeRoot> root) : root_(std::move(root)) {}
        bool await_ready() const { return root_->running() == 0; }
        bool await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<ScopeRoot> root_;
    };

private:
    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> idleWaiters_;
};

// The node that ScopedTasks made right now belong to (set while start() runs a body).
std::shared_ptr<ScopeNode> currentBinding() noexcept;

class BindingGuard {
public:
    explicit BindingGuard(std::shared_ptr<ScopeNode> node);
    ~BindingGuard();
    BindingGuard(const BindingGuard&) = delete;
    BindingGuard& operator=(const BindingGuard&) = delete;

private:
    std::shared_ptr<ScopeNode> previous_;
};

std::shared_ptr<ScopeNode> nodeForOwner(TaskScope& scope) noexcept;

template <class First>
std::shared_ptr<ScopeNode> bindingFor(First& first) noexcept {
    using Plain = std::remove_const_t<First>;
    if constexpr (TaskOwner<Plain>) {
        return nodeForOwner(const_cast<Plain&>(first).taskScope());
    } else if constexpr (std::is_pointer_v<Plain> &&
                         TaskOwner<std::remove_cvref_t<std::remove_pointer_t<Plain>>>) {
        using Owner = std::remove_cvref_t<std::remove_pointer_t<Plain>>;
        if (!first) return currentBinding();
        return nodeForOwner(const_cast<Owner*>(first)->taskScope());
    } else {
        return currentBinding();
    }
}

// What a scoped coroutine hands to whoever awaits it. It lives apart from the
// coroutine's frame, which a cancelled scope destroys early.
class ScopedResultBase {
public:
    // Whether the coroutine ended (or was dropped) and its result may be read.
    bool isDone() const noexcept { return continuation_.load(std::memory_order_acquire) == doneMark(); }
    // Registers the one coroutine that awaits the result; false if it is already there.
    bool attach(std::coroutine_handle<> awaiting) noexcept {
        void* expected = nullptr;
        return continuation_.compare_exchange_strong(expected, awaiting.address(), std::memory_order_acq_rel,
                                                     std::memory_order_acquire);
    }
    // Marks the result ready; gives the coroutine to continue with.
    std::coroutine_handle<> publish() noexcept {
        void* previous = continuation_.exchange(doneMark(), std::memory_order_acq_rel);
        if (previous && previous != doneMark()) return std::coroutine_handle<>::from_address(previous);
        return std::noop_coroutine();
    }
    void setError(std::exception_ptr error) noexcept { error_ = std::move(error); }
    void setDropped() noexcept { dropped_ = true; }

protected:
    // Throws what ended the coroutine, if it did not return.
    void rethrow() const;

private:
    static void* doneMark() noexcept;

    std::atomic<void*> continuation_{nullptr};
    std::exception_ptr error_;
    bool dropped_ = false;
};

template <class T>
class ScopedResult : public ScopedResultBase {
public:
    template <class U>
    void setValue(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T take() {
        rethrow();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class ScopedResult<void> : public ScopedResultBase {
public:
    void take() { rethrow(); }
};

// What becomes of a suspended scoped coroutine that is resumed: it goes on, or,
// once its scope is cancelled, it is destroyed and its awaiter goes on.
using DropFunction = std::coroutine_handle<> (*)(void* frame) noexcept;

// A small coroutine handed to what a scoped coroutine waits for, in place of
// the coroutine itself, so that its resumption passes the check first.
class Bounce {
public:
    struct promise_type {
        promise_type(std::coroutine_handle<> target, const std::shared_ptr<ScopeNode>& node,
                     DropFunction drop) noexcept
            : target(target), node(node), drop(drop) {}
        Bounce get_return_object() noexcept {
            return Bounce{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        struct Final {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) const noexcept;
            void await_resume() const noexcept {}
        };
        Final final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }

        std::coroutine_handle<> target;
        std::shared_ptr<ScopeNode> node;
        DropFunction drop;
    };
    std::coroutine_handle<promise_type> handle;
};

Bounce makeBounce(std::coroutine_handle<> target, std::shared_ptr<ScopeNode> node, DropFunction drop);

template <class A>
decltype(auto) awaiterOf(A& awaitable) {
    if constexpr (requires { awaitable.operator co_await(); })
        return awaitable.operator co_await();
    else if constexpr (requires { operator co_await(awaitable); })
        return operator co_await(awaitable);
    else if constexpr (requires {
                           awaitable.await_ready();
                           awaitable.await_resume();
                       })
        return (awaitable);
    else
        return QCoro::detail::awaiter_type_t<std::remove_cvref_t<A>>{awaitable};
}

class ScopedPromiseBase {
public:
    explicit ScopedPromiseBase(std::shared_ptr<ScopeNode> node) noexcept : node_(std::move(node)) {
        if (node_) node_->workStarted();
    }
    ~ScopedPromiseBase() {
        if (node_) node_->workEnded();
    }
    ScopedPromiseBase(const ScopedPromiseBase&) = delete;
    ScopedPromiseBase& operator=(const ScopedPromiseBase&) = delete;

    std::suspend_never initial_suspend() const noexcept { return {}; }
    const std::shared_ptr<ScopeNode>& node() const noexcept { return node_; }

private:
    std::shared_ptr<ScopeNode> node_;
};

// Every wait of a scoped coroutine: the awaited thing resumes a Bounce, which
// continues the coroutine only while its scope stands.
template <class Stored>
class CheckedAwait {
public:
    template <class A>
    CheckedAwait(const std::shared_ptr<ScopeNode>& node, DropFunction drop, A&& awaitable)
        : node_(node), drop_(drop), awaitable_(std::forward<A>(awaitable)), awaiter_(awaiterOf(awaitable_)) {}
    CheckedAwait(const CheckedAwait&) = delete;
    CheckedAwait& operator=(const CheckedAwait&) = delete;

    bool await_ready() { return awaiter_.await_ready(); }

    std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) {
        if (!node_) return suspendWith(self, self);
        auto bounce = makeBounce(self, node_, drop_).handle;
        try {
            return suspendWith(bounce, self, bounce);
        } catch (...) {
            bounce.destroy();
            throw;
        }
    }

    decltype(auto) await_resume() { return awaiter_.await_resume(); }

private:
    using Awaiter = decltype(awaiterOf(std::declval<std::remove_reference_t<Stored>&>()));

    // Normalises what the awaited thing's await_suspend returns.
    std::coroutine_handle<> suspendWith(std::coroutine_handle<> resumer, std::coroutine_handle<> self,
                                        std::coroutine_handle<> unused = {}) {
        using Result = decltype(awaiter_.await_suspend(resumer));
        if constexpr (std::is_void_v<Result>) {
            awaiter_.await_suspend(resumer);
            return std::noop_coroutine();
        } else if constexpr (std::is_same_v<Result, bool>) {
            if (awaiter_.await_suspend(resumer)) return std::noop_coroutine();
            if (unused) unused.destroy();
            return self;
        } else {
            return awaiter_.await_suspend(resumer);
        }
    }

    std::shared_ptr<ScopeNode> node_;
    DropFunction drop_;
    Stored awaitable_;
    Awaiter awaiter_;
};

template <class T>
class ScopedPromise;

}  // namespace detail

// A coroutine that can belong to a TaskScope (see above). Started at once, like
// QCoro::Task; awaited at most once; destroying it before it ends lets it run on.
template <class T = void>
class ScopedTask {
public:
    using promise_type = detail::ScopedPromise<T>;
    using value_type = T;

    ScopedTask() = default;
    explicit ScopedTask(std::shared_ptr<detail::ScopedResult<T>> result) : result_(std::move(result)) {}
    ScopedTask(ScopedTask&&) noexcept = default;
    ScopedTask& operator=(ScopedTask&&) noexcept = default;
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;

    bool isReady() const { return !result_ || result_->isDone(); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<detail::ScopedResult<T>> result) : result_(std::move(result)) {}
        bool await_ready() const noexcept { return result_->isDone(); }
        bool await_suspend(std::coroutine_handle<> awaiting) noexcept { return result_->attach(awaiting); }
        T await_resume() { return result_->take(); }

    private:
        std::shared_ptr<detail::ScopedResult<T>> result_;
    };
    Awaiter operator co_await() const { return Awaiter(result_); }

    // For what takes a QCoro::Task (waitFor, stored tasks).
    operator QCoro::Task<T>() && { return adapt(std::move(*this)); }

private:
    static QCoro::Task<T> adapt(ScopedTask task) {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            co_return co_await task;
    }

    std::shared_ptr<detail::ScopedResult<T>> result_;
};

namespace detail {

template <class T>
class ScopedPromiseValue : public ScopedPromiseBase {
public:
    using ScopedPromiseBase::ScopedPromiseBase;
    template <class U>
    void return_value(U&& value) {
        result_->setValue(std::forward<U>(value));
    }

protected:
    std::shared_ptr<ScopedResult<T>> result_ = std::make_shared<ScopedResult<T>>();
};

template <>
class ScopedPromiseValue<void> : public ScopedPromiseBase {
public:
    using ScopedPromiseBase::ScopedPromiseBase;
    void return_void() const noexcept {}

protected:
    std::shared_ptr<ScopedResult<void>> result_ = std::make_shared<ScopedResult<void>>();
};

template <class T>
class ScopedPromise : public ScopedPromiseValue<T> {
public:
    ScopedPromise() : ScopedPromiseValue<T>(currentBinding()) {}
    template <class First, class... Rest>
    explicit ScopedPromise(First& first, Rest&...) : ScopedPromiseValue<T>(bindingFor(first)) {}

    ~ScopedPromise() {
        if (!ended_) this->result_->setDropped();
    }

    ScopedTask<T> get_return_object() { return ScopedTask<T>(this->result_); }

    void unhandled_exception() noexcept { this->result_->setError(std::current_exception()); }

    struct Final {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<ScopedPromise> self) const noexcept {
            self.promise().ended_ = true;
            return finish(self.address());
        }
        void await_resume() const noexcept {}
    };
    Final final_suspend() const noexcept { return {}; }

    template <class A>
    auto await_transform(A&& awaitable) {
        using Stored = std::conditional_t<std::is_lvalue_reference_v<A>, A, std::remove_cvref_t<A>>;
        return CheckedAwait<Stored>(this->node(), &ScopedPromise::finish, std::forward<A>(awaitable));
    }

    // Destroys the frame (the scope's count drops with it) and hands back the
    // coroutine that awaits the result, which is ready from then on. Also what
    // a cancelled scope does to a coroutine resumed in it.
    static std::coroutine_handle<> finish(void* frame) noexcept {
        auto handle = std::coroutine_handle<ScopedPromise>::from_address(frame);
        std::shared_ptr<ScopedResult<T>> result = handle.promise().result_;
        handle.destroy();
        return result->publish();
    }

private:
    bool ended_ = false;
};

void reportScopeChildError(std::exception_ptr error) noexcept;

template <class>
inline constexpr bool isScopedTask = false;
template <class T>
inline constexpr bool isScopedTask<ScopedTask<T>> = true;

template <class F>
QCoro::Task<> runScopeChild(F body, CancellationToken token) {
    // `body` lives in this frame: a coroutine lambda reads its captures from
    // the closure, which must outlive the coroutine.
    try {
        if constexpr (std::is_invocable_v<F&, CancellationToken>)
            co_await body(token);
        else
            co_await body();
    } catch (const CancelledError&) {
    } catch (...) {
        reportScopeChildError(std::current_exception());
    }
}

}  // namespace detail

// One child of a scope: lets its starter cancel it alone.
class TaskChild {
public:
    TaskChild() = default;
    explicit TaskChild(std::shared_ptr<detail::ScopeNode> node) : node_(std::move(node)) {}

    void cancel() {
        if (node_) node_->cancel();
    }
    bool isCancelled() const { return !node_ || node_->isCancelled(); }
    bool isRunning() const { return node_ && node_->isRunning(); }
    CancellationToken token() const { return node_ ? node_->token() : CancellationToken(); }

private:
    std::shared_ptr<detail::ScopeNode> node_;
};

class TaskScope {
public:
    TaskScope();
    // Cancels every child; they end at their next resumption, without waiting here.
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Runs `body` (a callable giving a ScopedTask, given the child's token if
    // it takes one) now, in the caller's context, until its first wait. Its
    // failures are logged, cancellation is a normal end. Once the scope is
    // cancelled, start() starts nothing.
    template <class F>
    TaskChild start(F body) {
        using Result = std::conditional_t<std::is_invocable_v<F&, CancellationToken>,
                                          std::invoke_result<F&, CancellationToken>, std::invoke_result<F&>>;
        static_assert(detail::isScopedTask<typename Result::type>,
                      "a scope's child is a ScopedTask, so that it ends when its owner goes");
        auto child = std::make_shared<detail::ScopeNode>(node_);
        if (child->isCancelled()) return TaskChild(child);
        detail::BindingGuard binding(child);
        detail::runScopeChild(std::move(body), child->token());
        return TaskChild(child);
    }

    // Like start(), at a later turn of the main loop; idle() counts it from now.
    template <class F>
    TaskChild post(F body) {
        auto child = std::make_shared<detail::ScopeNode>(node_);
        child->workStarted();
        ExecutionContext::mainThread().post([child, body = std::move(body)]() mutable {
            if (!child->isCancelled()) {
                detail::BindingGuard binding(child);
                detail::runScopeChild(std::move(body), child->token());
            }
            child->workEnded();
        });
        return TaskChild(child);
    }

    // Ends every child at its next resumption; nothing starts afterwards.
    void cancel();
    bool isCancelled() const;
    CancellationToken token() const;
    std::size_t runningCount() const;
    bool isIdle() const { return runningCount() == 0; }
    // Ends once no coroutine of this scope runs (any number of waiters).
    QCoro::Task<> idle() const;

private:
    friend std::shared_ptr<detail::ScopeNode> detail::nodeForOwner(TaskScope& scope) noexcept;
    std::shared_ptr<detail::ScopeNode> node_;
};

// Runs a ScopedTask to its end (see the QCoro::Task overload).
template <class T>
T waitFor(ScopedTask<T> task) {
    return pax::waitFor(QCoro::Task<T>(std::move(task)));
}

}  // namespace pax
