#pragma once

#include "Platform/Error.h"

#include <cstdint>
#include <functional>
#include <memory>

// Cooperative cancellation. A CancellationSource owns the decision; the
// CancellationTokens it hands out let work ask "should I stop?" (check it every
// batch) and register handlers that wake the work up when the answer turns to
// yes. Everything here is thread-safe.
namespace pax {

// Thrown by work that stopped because it was cancelled.
class CancelledError : public Error {
public:
    CancelledError();
};

namespace detail {
class CancellationState;
}

// Keeps a handler registered. Destroying it (or reset()) unregisters: once that
// returns the handler is not running and never will, except when reset from
// inside the handler itself, which returns at once.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id);

    std::shared_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

// A cheap, copyable view of a source. A default-constructed token is never
// cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const noexcept;
    bool canBeCancelled() const noexcept { return state_ != nullptr; }
    // Throws CancelledError once cancelled.
    void throwIfCancelled() const;

    // Runs `handler` exactly once when the source is cancelled, on the thread
    // that cancels; right here and now if it already was. Handlers must be
    // short and must not throw (a throwing handler ends the process).
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::CancellationState> state_;
};

class CancellationSource {
public:
    CancellationSource();
    // Also cancelled as soon as `parent` is.
    explicit CancellationSource(const CancellationToken& parent);
    CancellationSource(CancellationSource&&) noexcept = default;
    CancellationSource& operator=(CancellationSource&&) noexcept = default;
    ~CancellationSource();

    CancellationToken token() const { return CancellationToken(state_); }
    bool isCancelled() const noexcept;
    // Sets the flag and runs the registered handlers on this thread. Later
    // calls do nothing.
    void cancel();

private:
    std::shared_ptr<detail::CancellationState> state_;
    CancellationRegistration parentLink_;
};

}  // namespace pax
