#pragma once

// One result, a value or an error, set once and awaited by one or many: the
// bridge from callbacks (the network thread, a pool) to coroutines, and the
// way several coroutines share one piece of work. The first result stays,
// later ones are ignored. Each waiter continues in the context it waited in,
// also those that come after the result; a waiter with a token leaves with
// CancelledError once the token is cancelled. Thread-safe. Hold it by
// shared_ptr (make()).

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace pax {

// The value of work that only ends or fails.
struct Done {
    friend bool operator==(Done, Done) { return true; }
};

template <class T>
class Completion : public std::enable_shared_from_this<Completion<T>> {
    // One suspended waiter; it lives in the waiter's own frame.
    struct Waiter {
        enum class State { waiting, delivered, cancelled };
        std::coroutine_handle<> handle;
        std::optional<ExecutionContext> context;
        State state = State::waiting;
    };

public:
    static std::shared_ptr<Completion> make() { return std::make_shared<Completion>(); }
    // A completion that `task` settles; the task runs on by itself.
    static std::shared_ptr<Completion> of(QCoro::Task<T> task) {
        auto completion = make();
        settle(std::move(task), completion);
        return completion;
    }

    // Whether this call set the result.
    bool setValue(T value) { return deliver(std::move(value), nullptr); }
    bool setError(std::exception_ptr error) { return deliver(std::nullopt, std::move(error)); }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Completion> owner, CancellationToken token, bool moveOut)
            : owner_(std::move(owner)), token_(std::move(token)), moveOut_(moveOut) {}
        // Copied only before it waits (GCC copies an awaiter that QCoro's
        // await_transform hands on); a copy starts with no registration.
        Awaiter(const Awaiter& other)
            : owner_(other.owner_), token_(other.token_), moveOut_(other.moveOut_) {}
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter() { registration_.reset(); }

        bool await_ready() const { return owner_->isDone() || token_.isCancelled(); }
        bool await_suspend(std::coroutine_handle<> handle) {
            waiter_.handle = handle;
            waiter_.context = ExecutionContext::current();
            {
                std::lock_guard lock(owner_->mutex_);
                if (owner_->done_) return false;
                owner_->waiters_.push_back(&waiter_);
            }
            // Runs at once, on this thread, when the token is already cancelled.
            if (token_.canBeCancelled())
                registration_ =
                    token_.onCancel([owner = owner_.get(), waiter = &waiter_] { owner->cancel(waiter); });
            return true;
        }
        T await_resume() {
            registration_.reset();
            {
                std::lock_guard lock(owner_->mutex_);
                if (waiter_.state == Waiter::State::cancelled || !owner_->done_) throw CancelledError();
            }
            return owner_->read(moveOut_);
        }

    private:
        std::shared_ptr<Completion> owner_;
        CancellationToken token_;
        bool moveOut_;
        Waiter waiter_;
        CancellationRegistration registration_;
    };

    // Any number of waiters, each given a copy.
    Awaiter wait(CancellationToken token = {}) requires std::is_copy_constructible_v<T> {
        return Awaiter(this->shared_from_this(), std::move(token), false);
    }
    // The one waiter there is: the value is moved out to it.
    Awaiter take(CancellationToken token = {}) {
        return Awaiter(this->shared_from_this(), std::move(token), true);
    }

private:
    static QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Completion> completion) {
        try {
            completion->setValue(co_await task);
        } catch (...) {
            completion->setError(std::current_exception());
        }
    }

    bool deliver(std::optional<T> value, std::exception_ptr error) {
        std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> resumed;
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
            value_ = std::move(value);
            error_ = std::move(error);
            resumed.reserve(waiters_.size());
            for (Waiter* waiter : waiters_) {
                waiter->state = Waiter::State::delivered;
                resumed.emplace_back(waiter->handle, *waiter->context);
            }
            waiters_.clear();
        }
        for (auto& [handle, context] : resumed) context.resume(handle);
        return true;
    }

    void cancel(Waiter* waiter) {
        std::coroutine_handle<> handle;
        std::optional<ExecutionContext> context;
        {
            std::lock_guard lock(mutex_);
            if (waiter->state != Waiter::State::waiting) return;
            waiter->state = Waiter::State::cancelled;
            std::erase(waiters_, waiter);
            handle = waiter->handle;
            context = waiter->context;
        }
        context->resume(handle);
    }

    T read(bool moveOut) {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        if constexpr (std::is_copy_constructible_v<T>)
            if (!moveOut) return *value_;
        return std::move(*value_);
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::vector<Waiter*> waiters_;
};

namespace detail {
inline QCoro::Task<> settleEnd(QCoro::Task<> work, std::shared_ptr<Completion<Done>> settled) {
    try {
        co_await work;
        settled->setValue(Done{});
    } catch (...) {
        settled->setError(std::current_exception());
    }
}
}  // namespace detail

// Work that only ends or fails, as a completion any number may await.
inline std::shared_ptr<Completion<Done>> shareEnd(QCoro::Task<> task) {
    auto completion = Completion<Done>::make();
    detail::settleEnd(std::move(task), completion);
    return completion;
}

}  // namespace pax
