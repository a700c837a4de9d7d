#pragma once

// One relay channel's flow-control accounts: what this side may still send,
// and what it holds or has read without returning credit. Data the peer sends
// beyond the window it was granted is refused, so a channel never buffers more
// than its window.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pax {

class RelayCreditLedger {
public:
    static constexpr std::int64_t smallestWindow = 131'074;
    static constexpr std::int64_t defaultWindow = 262'148;

    // Throws RelayError.protocolViolation for a window below the smallest.
    explicit RelayCreditLedger(std::int64_t creditWindow = defaultWindow);

    std::int64_t creditWindow() const noexcept { return window_; }
    std::int64_t sendCredit() const noexcept { return sendCredit_; }
    std::int64_t buffered() const noexcept { return buffered_; }
    std::int64_t unacknowledged() const noexcept { return unacknowledged_; }

    // Inbound data of `size` bytes; RelayError.protocolViolation when held plus
    // unacknowledged bytes would exceed the window.
    void receive(std::size_t size);
    // `size` buffered bytes were read; the credit to return now, if any.
    std::optional<std::int64_t> consume(std::size_t size);
    // A read is about to wait: whatever is unacknowledged goes back.
    std::optional<std::int64_t> beforeWaiting();

    // A credit grant from the peer; RelayError.protocolViolation past the window.
    void grant(std::uint32_t amount);
    // The body size of the next data frame for `remaining` bytes (0 when no
    // credit), taken from the send credit.
    std::size_t takeForFrame(std::size_t remaining);

private:
    std::int64_t window_;
    std::int64_t sendCredit_;
    std::int64_t buffered_ = 0;
    std::int64_t unacknowledged_ = 0;
};

}  // namespace pax
