#pragma once

// The error client-side remote operations fail with, carrying the sentence the
// user sees.

#include "PaxellonKit/Core/FrameCodec.h"

#include "Platform/Error.h"

#include <cstdint>
#include <string>

namespace pax {

class RemoteError : public Error {
public:
    enum class Case {
        denied,
        unavailable,
        invalidInvite,
        expiredInvite,
        unauthorized,
        pairingDenied,
        protocolViolation,
        disconnected,
        timeout,
        busy,
        hostStopping,
        closedInHandshake,
    };

    static RemoteError denied(std::int64_t status, std::string reason);
    static RemoteError unavailable(std::string text);
    // Any case without a payload.
    explicit RemoteError(Case which);

    // The error an "error" frame stands for: its status (0 when absent) and
    // its meta "reason" (empty when absent).
    static RemoteError fromErrorFrame(const FrameHeader& header);
    // What an optional operation fails with when the peer lacks its feature.
    static RemoteError unsupportedOp();

    Case which() const noexcept { return case_; }
    std::int64_t status() const noexcept { return status_; }
    // The reason of `denied`, or the text of `unavailable`.
    const std::string& text() const noexcept { return text_; }

    std::string errorDescription() const { return userMessage(); }
    bool isRefusal() const noexcept;
    bool isEditDenied() const noexcept;

    bool operator==(const RemoteError& other) const noexcept;

private:
    RemoteError(Case which, std::int64_t status, std::string text);
    static std::string describe(Case which, std::int64_t status, const std::string& text);

    Case case_;
    std::int64_t status_ = 0;
    std::string text_;
};

}  // namespace pax
