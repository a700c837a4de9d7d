#pragma once

// One result, a value or an error, delivered once to one waiting coroutine:
// the bridge from callback-style completions (on the network thread) to
// coroutines. The first result stays; later ones are ignored. The waiter
// continues in the context it waited in.

#include "Platform/Coroutines.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pax {

template <class T>
class OnceContinuation : public std::enable_shared_from_this<OnceContinuation<T>> {
public:
    void resume(T value) { deliver(std::move(value), nullptr); }
    void fail(std::exception_ptr error) { deliver(std::nullopt, std::move(error)); }
    bool hasResult() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<OnceContinuation> owner) : owner_(std::move(owner)) {}
        bool await_ready() const { return owner_->hasResult(); }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->delivered_) return false;
            owner_->waiter_ = handle;
            owner_->context_.emplace(ExecutionContext::current());
            return true;
        }
        T await_resume() {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->error_) std::rethrow_exception(owner_->error_);
            return std::move(*owner_->value_);
        }

    private:
        std::shared_ptr<OnceContinuation> owner_;
    };
    // One waiter per object.
    Awaiter value() { return Awaiter(this->shared_from_this()); }

private:
    void deliver(std::optional<T> value, std::exception_ptr error) {
        std::coroutine_handle<> waiter;
        std::optional<ExecutionContext> context;
        {
            std::lock_guard lock(mutex_);
            if (delivered_) return;
            delivered_ = true;
            value_ = std::move(value);
            error_ = std::move(error);
            waiter = std::exchange(waiter_, {});
            context = std::exchange(context_, std::nullopt);
        }
        if (waiter) context->resume(waiter);
    }

    mutable std::mutex mutex_;
    bool delivered_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::coroutine_handle<> waiter_;
    std::optional<ExecutionContext> context_;
};

// The value of operations that only succeed or fail.
struct Done {};

}  // namespace pax
