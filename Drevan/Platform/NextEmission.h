#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace pax {

namespace detail {

// One wait for an emission, shared by the awaiter and its connections. An
// emission queued after the waiter woke, or after it went, reaches this and
// finds nobody to wake; the connections themselves never point at the awaiter.
class EmissionWait {
public:
    static std::shared_ptr<EmissionWait> start(std::coroutine_handle<> waiting);
    // Wakes the waiter once; later calls do nothing.
    void wake();
    // Drops the waiter without waking it.
    void forget();
    // The object went: wakes the waiter from the event loop, not inside the
    // object's destructor.
    void wakeLater(const std::shared_ptr<EmissionWait>& self);
    void keep(QMetaObject::Connection emitted, QMetaObject::Connection gone);

private:
    std::coroutine_handle<> waiting_;
    QMetaObject::Connection emitted_;
    QMetaObject::Connection gone_;
};

}  // namespace detail

// `co_await nextEmission(object, &Type::signal)` waits for the signal's next
// emission, or for the object's end, and continues from the event loop of the
// object's thread. Safe in a loop over a signal that fires in bursts: QCoro's
// signal awaiter lets an emission queued behind the one that woke it call back
// into the awaiter after it is gone.
template <class T, class Signal>
class NextEmission {
public:
    NextEmission(T* object, Signal signal) : object_(object), signal_(signal) {}
    // Moved only before it is awaited (co_await on a returned awaiter).
    NextEmission(NextEmission&&) noexcept = default;
    NextEmission& operator=(NextEmission&&) = delete;
    ~NextEmission() {
        if (wait_) wait_->forget();
    }

    bool await_ready() const noexcept { return object_.isNull(); }
    void await_suspend(std::coroutine_handle<> handle) {
        wait_ = detail::EmissionWait::start(handle);
        auto wait = wait_;
        const auto emitted = [wait](auto&&...) { wait->wake(); };
        const auto gone = [wait] { wait->wakeLater(wait); };
        T* object = object_.data();
        wait_->keep(QObject::connect(object, signal_, object, emitted, Qt::QueuedConnection),
                    QObject::connect(object, &QObject::destroyed, gone));
    }
    void await_resume() const noexcept {}

private:
    QPointer<T> object_;
    Signal signal_;
    std::shared_ptr<detail::EmissionWait> wait_;
};

template <class T, class Signal>
NextEmission<T, Signal> nextEmission(T* object, Signal signal) {
    return NextEmission<T, Signal>(object, signal);
}

}  // namespace pax
