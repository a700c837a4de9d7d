#pragma once

#include "Platform/ThreadPools.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

// Where coroutines run, and how they move.
//
// Every coroutine step runs in an ExecutionContext: the main thread, or a serial
// queue on a thread pool (a SerialExecutor, or the private queue a hop to a pool
// makes). A serial queue runs one step at a time, so a coroutine that waits and
// wakes up in its context never overlaps another step of that context.
//
// Rules the runtime relies on (QCoro's Task is not thread-safe on its own):
// - Hops that leave a step are sent off only when the step has ended (outside
//   any step on the main thread: at the next turn of the event loop), so the
//   caller has attached to the Task by then.
// - The runtime's own operations (SerialExecutor::run, runIn, sleeps,
//   withTimeout, TaskGroup::wait) finish in the caller's context, so their
//   Tasks may also be kept and awaited later. A coroutine that hops with
//   resumeOn()/schedule() should hop back itself before it returns; if it ends
//   elsewhere, co_await it in the step that created it (`co_await f()`), since
//   a kept Task could then end on another thread while being attached. To run
//   several at once, use TaskGroup.
// - Off the main thread, await only the runtime's awaitables: QCoro's Qt
//   awaitables (QTimer, QFuture, signals) need an event loop, which pool
//   threads don't run. Hop to the main thread for those.
// - Start coroutines on the main thread or inside a context; a plain foreign
//   thread has no context of its own.
// - GCC 12 destroys a temporary aggregate or lambda closure that is built
//   inside a co_await expression twice: `co_await run([name] {...})` frees
//   `name` twice. Name such a callable (or value) first and pass the name:
//       auto work = [name] { ... };
//       co_await executor.run(work);
//   run(), runIn() and withTimeout() refuse, at compile time, a temporary
//   callable whose destruction does something; captures by reference, `this`
//   and plain numbers are fine.
namespace pax {

template <class T>
class ScopedTask;

namespace detail {
class SerialQueue;
struct ContextAccess;
}  // namespace detail

class ExecutionContext {
public:
    // The context the calling code runs in: the executor or pool queue whose
    // step this is, else the main thread, else a fresh queue on the engines' pool.
    static ExecutionContext current();
    static ExecutionContext mainThread() { return ExecutionContext(); }
    // A new serial queue on `pool` (the engines' pool when null): work hopped
    // there runs in parallel with other hops, one step at a time itself.
    static ExecutionContext threadPool(QThreadPool* pool = nullptr);

    bool isMainThread() const noexcept { return queue_ == nullptr; }
    bool isCurrent() const;

    // Wakes a suspended coroutine in this context: for awaiters whose wake-up
    // comes from elsewhere (a timer, a cancel). Hops go through resumeOn().
    void resume(std::coroutine_handle<> handle) const;
    // Runs `function` in this context, after what this thread sent there before.
    void post(std::function<void()> function) const;

    friend bool operator==(const ExecutionContext& a, const ExecutionContext& b) noexcept {
        return a.queue_ == b.queue_;
    }

private:
    friend struct detail::ContextAccess;
    ExecutionContext() = default;
    explicit ExecutionContext(std::shared_ptr<detail::SerialQueue> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<detail::SerialQueue> queue_;  // null: the main thread
};

// `co_await resumeOn(context)` continues in that context; no hop if already there.
namespace detail {
// Continues `handle` in `context` once the current step has ended.
void hop(const ExecutionContext& context, std::coroutine_handle<> handle);
}  // namespace detail

class ResumeOn {
public:
    explicit ResumeOn(ExecutionContext context) : context_(std::move(context)) {}
    bool await_ready() const { return context_.isCurrent(); }
    void await_suspend(std::coroutine_handle<> handle) const {
        // The coroutine may run (and destroy this awaiter) before resume() returns.
        const ExecutionContext target = context_;
        detail::hop(target, handle);
    }
    void await_resume() const noexcept {}

private:
    ExecutionContext context_;
};

inline ResumeOn resumeOn(ExecutionContext context) {
    return ResumeOn(std::move(context));
}
inline ResumeOn resumeOnMainThread() {
    return ResumeOn(ExecutionContext::mainThread());
}
// Hops onto a new serial queue on `pool` (the engines' pool when null).
inline ResumeOn resumeOnThreadPool(QThreadPool* pool = nullptr) {
    return ResumeOn(ExecutionContext::threadPool(pool));
}

namespace detail {

template <class T>
struct TaskTraits : std::false_type {
    using Value = T;
};
template <class T>
struct TaskTraits<QCoro::Task<T>> : std::true_type {
    using Value = T;
};
template <class T>
struct TaskTraits<ScopedTask<T>> : std::true_type {
    using Value = T;
};

// What a callable gives: its return type, or the value type of the Task it returns.
template <class F, class... Args>
using CallValue = typename TaskTraits<std::invoke_result_t<F&, Args...>>::Value;

// A value or an exception, kept to be handed over later.
template <class T>
class Outcome {
public:
    template <class U>
    void setValue(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    void setError(std::exception_ptr error) { error_ = std::move(error); }
    bool hasError() const { return error_ != nullptr; }
    T take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <>
class Outcome<void> {
public:
    void setValue() {}
    void setError(std::exception_ptr error) { error_ = std::move(error); }
    bool hasError() const { return error_ != nullptr; }
    void take() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
template <class F>
inline constexpr bool safeInCoAwait =
    std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>;
#else
template <class F>
inline constexpr bool safeInCoAwait = true;
#endif

// Calls `function` (plain or coroutine) and keeps what it gives.
template <class F>
QCoro::Task<> callInto(F& function, Outcome<CallValue<F>>& outcome) {
    using Result = std::invoke_result_t<F&>;
    using Value = CallValue<F>;
    try {
        if constexpr (TaskTraits<Result>::value) {
            if constexpr (std::is_void_v<Value>) {
                co_await function();
                outcome.setValue();
            } else {
                outcome.setValue(co_await function());
            }
        } else if constexpr (std::is_void_v<Value>) {
            function();
            outcome.setValue();
        } else {
            outcome.setValue(function());
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
}

// Blocks the calling thread until finish(); on a thread with an event loop
// (the main thread) it runs a nested loop meanwhile, so hops to it proceed.
class BlockingWaiter {
public:
    BlockingWaiter();
    ~BlockingWaiter();
    void finish();
    void wait();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

template <class T>
QCoro::Task<> finishInto(QCoro::Task<T> task, Outcome<T>& outcome, std::shared_ptr<BlockingWaiter> waiter) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome.setValue();
        } else {
            outcome.setValue(co_await task);
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
    waiter->finish();
}

}  // namespace detail

namespace detail {

template <class F>
QCoro::Task<CallValue<F>> runIn(ExecutionContext context, F function) {
    using Value = CallValue<F>;
    const ExecutionContext caller = ExecutionContext::current();
    co_await resumeOn(context);
    Outcome<Value> outcome;
    co_await callInto(function, outcome);
    co_await resumeOn(caller);
    co_return outcome.take();
}

}  // namespace detail

// Runs `function` (a plain callable, or one returning a QCoro::Task) in
// `context` and finishes back in the caller's context, also when it throws.
template <class F>
QCoro::Task<detail::CallValue<std::decay_t<F>>> runIn(ExecutionContext context, F&& function) {
    static_assert(detail::safeInCoAwait<F>,
                  "GCC 12 would destroy this temporary callable twice inside co_await: "
                  "name it first (auto work = [...] {...}; co_await run(work);)");
    return detail::runIn(std::move(context), std::decay_t<F>(std::forward<F>(function)));
}

// Runs `function` on a fresh serial queue of the named pool: the way to run
// blocking work from a coroutine (never on QThreadPool::globalInstance()).
template <class F>
QCoro::Task<detail::CallValue<std::decay_t<F>>> runOnPool(Pool pool, F&& function) {
    return runIn(ExecutionContext::threadPool(&threadPool(pool)), std::forward<F>(function));
}

// Runs the task to its end and returns its result (rethrows its exception).
// Meant for tests and for the few places that must block; on the main thread it
// keeps the event loop turning, so the task may hop to and fro meanwhile.
template <class T>
T waitFor(QCoro::Task<T> task) {
    auto waiter = std::make_shared<detail::BlockingWaiter>();
    detail::Outcome<T> outcome;
    auto finishing = detail::finishInto(std::move(task), outcome, waiter);
    waiter->wait();
    return outcome.take();
}

}  // namespace pax
