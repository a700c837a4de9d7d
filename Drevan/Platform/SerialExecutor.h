#pragma once

#include "Platform/Coroutines.h"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

class QThreadPool;

namespace pax {

// A one-at-a-time queue on a thread pool: an engine owns one and runs its
// operations on it. Operations run in the order they were submitted (per
// submitting thread, and across run() and submit()), never two at once. A
// coroutine operation gives the executor up only at its co_await points: while
// it waits, the next operation runs; it continues on the executor afterwards.
//
// Engine operations are written as
//     QCoro::Task<int> Engine::count() { return executor_.run([this] { ... }); }
// (the callable may itself be a coroutine), which also brings the caller back
// to its own context at the end, also on error. A callable that owns values
// (captures a string, a token...) is named before it is passed: see
// Coroutines.h for the GCC 12 fault this avoids. `co_await schedule()` is the
// bare hop for code that manages its context itself.
//
// Work already submitted still runs when the executor object is gone; owners
// make sure their operations have ended before they go.
class SerialExecutor {
public:
    // `pool` must outlive the work; null means the engines' pool.
    explicit SerialExecutor(QThreadPool* pool = nullptr);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // `co_await executor.schedule()` continues on the executor (at once when
    // already on it).
    ResumeOn schedule() const { return resumeOn(context_); }

    // Runs `function` (plain, or returning a QCoro::Task) on the executor; the
    // awaiting coroutine continues in its own context with the result.
    template <class F>
    QCoro::Task<detail::CallValue<std::decay_t<F>>> run(F&& function) const {
        return runIn(context_, std::forward<F>(function));
    }

    // Runs a plain callable on the executor; for callers that are not coroutines.
    template <class F>
    QFuture<std::invoke_result_t<F&>> submit(F function) const;

    // True while the calling code runs as a step of this executor.
    bool isCurrent() const { return context_.isCurrent(); }
    const ExecutionContext& context() const { return context_; }

private:
    ExecutionContext context_;
};

template <class F>
QFuture<std::invoke_result_t<F&>> SerialExecutor::submit(F function) const {
    using Result = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    context_.post([promise, shared = std::make_shared<F>(std::move(function))] {
        try {
            if constexpr (std::is_void_v<Result>)
                (*shared)();
            else
                promise->addResult((*shared)());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace pax
