#pragma once

// One result, a value or an error, that any number of coroutines wait for:
// each waiter continues in the context it waited in, also the ones that come
// after the result. The first result stays; later ones are ignored.

#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pax {

// The value of work that only ends or fails.
struct Finished {};

template <class T>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
public:
    void setValue(T value) { deliver(std::move(value), nullptr); }
    void setError(std::exception_ptr error) { deliver(std::nullopt, std::move(error)); }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SharedResult> owner) : owner_(std::move(owner)) {}
        bool await_ready() const { return owner_->isDone(); }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->done_) return false;
            owner_->waiters_.emplace_back(handle, ExecutionContext::current());
            return true;
        }
        T await_resume() {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->error_) std::rethrow_exception(owner_->error_);
            return *owner_->value_;
        }

    private:
        std::shared_ptr<SharedResult> owner_;
    };
    Awaiter wait() { return Awaiter(this->shared_from_this()); }

    // A result shared by all who wait for `task`, which runs on by itself.
    static std::shared_ptr<SharedResult> of(QCoro::Task<T> task) {
        auto result = std::make_shared<SharedResult>();
        settle(std::move(task), result);
        return result;
    }

private:
    static QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<SharedResult> result) {
        try {
            result->setValue(co_await task);
        } catch (...) {
            result->setError(std::current_exception());
        }
    }

    void deliver(std::optional<T> value, std::exception_ptr error) {
        std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            value_ = std::move(value);
            error_ = std::move(error);
            waiters.swap(waiters_);
        }
        for (auto& [handle, context] : waiters) context.resume(handle);
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> waiters_;
};

namespace detail {
inline QCoro::Task<> settleEnd(QCoro::Task<> work, std::shared_ptr<SharedResult<Finished>> settled) {
    try {
        co_await work;
        settled->setValue(Finished{});
    } catch (...) {
        settled->setError(std::current_exception());
    }
}
}  // namespace detail

// Work that ends or fails, as a shared result.
inline std::shared_ptr<SharedResult<Finished>> shareEnd(QCoro::Task<> task) {
    auto result = std::make_shared<SharedResult<Finished>>();
    detail::settleEnd(std::move(task), result);
    return result;
}

}  // namespace pax
