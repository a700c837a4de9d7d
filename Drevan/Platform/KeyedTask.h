#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pax {

namespace detail {
// Logs what a keyed task's body threw, other than its own cancellation.
void reportKeyedTaskError(std::exception_ptr error) noexcept;

template <class Key>
QCoro::Task<> runKeyedTask(std::function<QCoro::Task<>(Key, CancellationToken)> body, Key key,
                           CancellationToken token, std::shared_ptr<bool> ended) {
    // `body` is a copy held by this frame: a coroutine lambda reads its captures
    // from the closure, which must outlive the task, not the owner's copy.
    try {
        co_await body(std::move(key), token);
    } catch (const CancelledError&) {
    } catch (...) {
        if (!token.isCancelled()) reportKeyedTaskError(std::current_exception());
    }
    *ended = true;
}
}  // namespace detail

// Work that belongs to a key, as a view's load belongs to what the view shows:
// setKey() with a key unequal to the current one cancels the running task's
// token and starts `body(key, token)` at once in the caller's context; the same
// key again does nothing, even once its task has ended (restart() runs it
// again). cancel() and the destructor cancel the running task and forget the
// key. Main thread only.
//
// The running body outlives a cancel: after each wait it checks its token
// before it touches its owner (the token is cancelled synchronously, on this
// thread, before the owner goes). Errors other than cancellation are logged.
template <class Key>
class KeyedTask {
public:
    using Body = std::function<QCoro::Task<>(Key, CancellationToken)>;

    explicit KeyedTask(Body body) : body_(std::move(body)) {}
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
        stopRunning();
        key_.reset();
    }

    const std::optional<Key>& key() const { return key_; }
    bool isRunning() const { return ended_ && !*ended_; }

private:
    void stopRunning() {
        if (source_) source_->cancel();
        source_.reset();
        ended_.reset();
    }
    void start() {
        stopRunning();
        source_.emplace();
        ended_ = std::make_shared<bool>(false);
        detail::runKeyedTask<Key>(body_, *key_, source_->token(), ended_);
    }

    Body body_;
    std::optional<Key> key_;
    std::optional<CancellationSource> source_;
    std::shared_ptr<bool> ended_;
};

}  // namespace pax
