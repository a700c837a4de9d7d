/*
 * Tracks one channel's credit in both directions. Inbound bytes go from buffered to unacknowledged
 * and are then handed back as credit, while grant and takeForFrame raise and lower what may be
 * sent. Amounts returned by consume and beforeWaiting are already cleared here, so the caller must
 * pass them to the peer or that credit is lost.
 */
#include "PaxellonKit/Core/RelayCreditLedger.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RelayFrame.h"

#include <algorithm>
#include <utility>

namespace pax {

RelayCreditLedger::RelayCreditLedger(std::int64_t creditWindow)
    : window_(creditWindow), sendCredit_(creditWindow) {
    if (creditWindow < smallestWindow) throw RelayError(RelayError::Case::protocolViolation);
}

void RelayCreditLedger::receive(std::size_t size) {
    if (static_cast<std::int64_t>(size) > window_ - buffered_ - unacknowledged_)
        throw RelayError(RelayError::Case::protocolViolation);
    buffered_ += static_cast<std::int64_t>(size);
}

std::optional<std::int64_t> RelayCreditLedger::consume(std::size_t size) {
    const auto count = std::min(static_cast<std::int64_t>(size), buffered_);
    buffered_ -= count;
    unacknowledged_ += count;
    // Waiting for half a window avoids a grant per small read: with the default 262,148, credit
    // goes back once 131,074 bytes are read.
    if (unacknowledged_ < window_ / 2) return std::nullopt;
    return std::exchange(unacknowledged_, 0);
}

std::optional<std::int64_t> RelayCreditLedger::beforeWaiting() {
    if (unacknowledged_ <= 0) return std::nullopt;
    return std::exchange(unacknowledged_, 0);
}

void RelayCreditLedger::grant(std::uint32_t amount) {
    if (window_ - static_cast<std::int64_t>(amount) < sendCredit_)
        throw RelayError(RelayError::Case::protocolViolation);
    sendCredit_ += amount;
}

std::size_t RelayCreditLedger::takeForFrame(std::size_t remaining) {
    if (sendCredit_ <= 0) return 0;
    const auto n = std::min<std::int64_t>({sendCredit_, static_cast<std::int64_t>(remaining),
                                           static_cast<std::int64_t>(RelayFrame::maximumBody)});
    sendCredit_ -= n;
    return static_cast<std::size_t>(n);
}

}  // namespace pax
