/*
 * Carries a failure case, plus a status and reason where the case has them, as one exception type
 * that callers can tell apart with which().
 */
#pragma once

// The failures of relay streams and the relay multiplexer.

#include "Platform/Error.h"

#include <cstdint>
#include <string>

namespace pax {

class RelayError : public Error {
public:
    enum class Case { refused, unavailable, protocolViolation, frameTooLarge, closed, timeout, stalled };

    static RelayError refused(std::int64_t status, std::string reason);
    static RelayError unavailable(std::string reason);
    // Any case without a payload.
    explicit RelayError(Case which);

    Case which() const noexcept { return case_; }
    std::int64_t status() const noexcept { return status_; }
    const std::string& reason() const noexcept { return reason_; }
    bool operator==(const RelayError& other) const noexcept {
        return case_ == other.case_ && status_ == other.status_ && reason_ == other.reason_;
    }

private:
    // Private, so that a status or reason can be attached only through refused and unavailable;
    // other cases keep status 0 and an empty reason.
    RelayError(Case which, std::int64_t status, std::string reason);
    Case case_;
    std::int64_t status_ = 0;
    std::string reason_;
};

}  // namespace pax
