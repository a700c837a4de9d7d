/*
 * Sources, tokens and registrations share one state object, which holds the cancelled flag and the
 * handlers still to run. A token adds handlers to it, a registration removes its own, and the
 * source's cancel() sets the flag and then drains the rest. Handlers run with the mutex released,
 * so they may use the same state again.
 */
#include "Platform/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace pax {

CancelledError::CancelledError() : Error("The operation was cancelled.") {}

namespace detail {

class CancellationState {
public:
    std::atomic<bool> cancelled{false};

    // Returns 0 when already cancelled: the caller runs the handler itself.
    std::uint64_t add(std::function<void()>& handler) {
        std::lock_guard lock(mutex_);
        // cancel() sets the flag before it takes this lock. A handler added while the flag still
        // reads false is therefore found by the drain, and a later one is turned away here, so
        // none is lost or run twice.
        if (cancelled.load(std::memory_order_acquire)) return 0;
        const auto id = nextId_++;
        handlers_.emplace(id, std::move(handler));
        return id;
    }

    void remove(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        if (auto found = handlers_.find(id); found != handlers_.end()) {
            // Dropped outside the lock: what the handler holds may unregister
            // other handlers of this source as it goes.
            auto dropped = std::move(found->second);
            handlers_.erase(found);
            lock.unlock();
            return;
        }
        // Running right now on another thread: wait, so that nothing the handler
        // uses goes away under it. On the handler's own thread, waiting would
        // never end.
        finished_.wait(lock,
                       [&] { return runningId_ != id || runningThread_ == std::this_thread::get_id(); });
    }

    bool cancel() {
        // The exchange lets one caller through to run the handlers. A second caller returns at
        // once, possibly while the first is still running them.
        if (cancelled.exchange(true, std::memory_order_acq_rel)) return false;
        std::unique_lock lock(mutex_);
        // Looks up the first entry afresh each round, because other threads may remove handlers
        // while the lock is released. Ids only grow, so handlers run in the order they were
        // registered.
        while (!handlers_.empty()) {
            auto first = handlers_.begin();
            runningId_ = first->first;
            runningThread_ = std::this_thread::get_id();
            auto handler = std::move(first->second);
            handlers_.erase(first);
            lock.unlock();
            invoke(handler);
            // What it holds goes before a waiting remove() returns, and outside
            // the lock, since it may unregister other handlers as it goes.
            handler = nullptr;
            lock.lock();
            runningId_ = 0;
            runningThread_ = {};
            finished_.notify_all();
        }
        return true;
    }

    static void invoke(std::function<void()>& handler) noexcept { handler(); }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::uint64_t, std::function<void()>> handlers_;
    // Starts at 1 because 0 stands for "not registered" in add() and in registrations, and for
    // "nothing running" in `runningId_`.
    std::uint64_t nextId_ = 1;
    std::uint64_t runningId_ = 0;
    std::thread::id runningThread_;
};

}  // namespace detail

CancellationRegistration::CancellationRegistration(std::shared_ptr<detail::CancellationState> state,
                                                   std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        // Unregisters the handler held so far before taking over the other one, which may wait for
        // it to finish running.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() {
    reset();
}

void CancellationRegistration::reset() {
    if (state_ && id_ != 0) state_->remove(id_);
    state_.reset();
    id_ = 0;
}

bool CancellationToken::isCancelled() const noexcept {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
    if (!state_) return {};
    // add() moves from the handler only when it registers it, so after a 0 it is still intact and
    // can be run here.
    const auto id = state_->add(handler);
    if (id == 0) {
        detail::CancellationState::invoke(handler);
        return {};
    }
    return CancellationRegistration(state_, id);
}

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource() {
    // The parent's handler holds the child's state weakly, so a long-lived parent does not keep it
    // alive. If the state is already gone, cancelling the parent does nothing here.
    std::weak_ptr<detail::CancellationState> weak = state_;
    parentLink_ = parent.onCancel([weak] {
        if (auto state = weak.lock()) state->cancel();
    });
}

// Destroying a source does not cancel it: its tokens keep the state and its flag as they are. Only
// the link to the parent is unregistered.
CancellationSource::~CancellationSource() = default;

bool CancellationSource::isCancelled() const noexcept {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationSource::cancel() {
    if (state_) state_->cancel();
}

}  // namespace pax
