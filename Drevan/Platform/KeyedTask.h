#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Platform/TaskScope.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pax {

// Work that belongs to a key, as a view's load belongs to what the view shows:
// setKey() with a key unequal to the current one cancels the running task and
// starts `body(key, token)` at once in the caller's context; the same key
// again does nothing, even once its task has ended (restart() runs it again).
// cancel() and the destructor cancel the running task and forget the key.
// Main thread only.
//
// A body that returns a ScopedTask belongs to this keyed task: once it is
// cancelled (a new key, cancel(), or the owner going), its next resumption ends
// it without running its code, so it may use its owner after every wait. A body
// returning a QCoro::Task runs on after a cancel and checks its token after
// each wait before it touches its owner. Errors other than cancellation are
// logged.
//
// Given its owner's scope, the keyed task starts each run as a child of that
// scope: the owner's idle() waits for it, and a member coroutine of the owner
// that the body calls before its first wait belongs to the run, so a new key
// ends that member too. The scope may be constructed after the keyed task
// (declared last in the owner); it is only used once a key is set.
template <class Key>
class KeyedTask {
public:
    using Body = std::function<QCoro::Task<>(Key, CancellationToken)>;

    template <class F>
    explicit KeyedTask(F body)
        : body_(adapt(std::move(body))), ownScope_(std::in_place), scope_(&*ownScope_) {}
    template <class F>
    KeyedTask(TaskScope& ownerScope, F body) : body_(adapt(std::move(body))), scope_(&ownerScope) {}
    ~KeyedTask() { cancel(); }
    KeyedTask(const KeyedTask&) = delete;
    KeyedTask& operator=(const KeyedTask&) = delete;

    void setKey(Key key) {
        if (key_ && *key_ == key) return;
        key_ = std::move(key);
        start();
    }
    void restart() {
        if (key_) start();
    }
    void cancel() {
        running_.cancel();
        running_ = {};
        key_.reset();
    }

    const std::optional<Key>& key() const { return key_; }
    bool isRunning() const { return running_.isRunning(); }

private:
    using Scoped = std::function<ScopedTask<>(Key, CancellationToken)>;

    template <class F>
    static Scoped adapt(F body) {
        if constexpr (detail::isScopedTask<std::invoke_result_t<F&, Key, CancellationToken>>) {
            return Scoped(std::move(body));
        } else {
            return [body = std::move(body)](Key key, CancellationToken token) -> ScopedTask<> {
                co_await body(std::move(key), token);
            };
        }
    }

    void start() {
        running_.cancel();
        running_ =
            scope_->start([body = body_, key = *key_](CancellationToken token) { return body(key, token); });
    }

    Scoped body_;
    std::optional<Key> key_;
    TaskChild running_;
    std::optional<TaskScope> ownScope_;
    TaskScope* scope_;
};

}  // namespace pax
