#pragma once

// How the store's concerns run work that others hold a handle of, work of an
// object the store may drop while it runs, and waits for a signal that end
// with their scope.

#include "Platform/Completion.h"
#include "Platform/TaskScope.h"
#include "Store/StoreRecords.h"

#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

namespace pax::store {

namespace detail {

// Marks the handle finished as the body's frame goes: at its end, or where
// the scope ended it at a wait.
struct FinishOnEnd {
    TaskHandle task;
    ~FinishOnEnd() { task.state().finish(); }
};

}  // namespace detail

// Runs `body(task)` (a ScopedTask) as a child of `scope`. The body stops on
// its own once the handle's token is cancelled (by the handle, or by the
// scope when the handle was made with the scope's token); the handle is
// finished when the body has ended, however it ended, so that nobody waits
// for it in vain.
template <class F>
TaskChild runHandled(TaskScope& scope, TaskHandle task, F body) {
    return scope.start([task, body = std::move(body)]() mutable -> ScopedTask<> {
        const detail::FinishOnEnd finishing{task};
        co_await body(task);
    });
}

// Awaits `work`, a task of `object`, to its end while holding the object. A
// coroutine of a scope is resumed only once what it waits for has ended: when
// the owner goes meanwhile, the work keeps its object to its end, and the
// owner's idle() counts it until then.
template <TaskOwner Owner, class Object, class T>
ScopedTask<T> heldToEnd(Owner&, [[maybe_unused]] std::shared_ptr<Object> object, QCoro::Task<T> work) {
    if constexpr (std::is_void_v<T>)
        co_await work;
    else
        co_return co_await work;
}

// The same for work that holds what it needs itself: it runs to its end when
// its awaiter goes, and the owner's idle() waits for it until then.
template <TaskOwner Owner, class T>
ScopedTask<T> heldToEnd(Owner&, QCoro::Task<T> work) {
    if constexpr (std::is_void_v<T>)
        co_await work;
    else
        co_return co_await work;
}

// Returns at `object`'s next emission of `signal`, or once the object goes;
// a cancelled `token` (the waiting coroutine's scope) ends the wait with
// CancelledError, so a wait for a signal that nothing will send any more
// does not keep the scope from idle.
template <class T, class Signal>
QCoro::Task<> nextEmission(T* object, Signal signal, CancellationToken token) {
    const auto woken = Completion<Done>::make();
    // The connections go with this frame.
    QObject connections;
    const auto wake = [woken](auto&&...) { woken->setValue(Done{}); };
    QObject::connect(object, signal, &connections, wake);
    QObject::connect(object, &QObject::destroyed, &connections, wake);
    co_await woken->wait(std::move(token));
}

}  // namespace pax::store
