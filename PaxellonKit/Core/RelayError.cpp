/*
 * Builds relay errors, with a message made from the case and an optional reason.
 */
#include "PaxellonKit/Core/RelayError.h"

namespace pax {

namespace {

std::string describe(RelayError::Case which) {
    switch (which) {
        case RelayError::Case::refused:
            return "relay refused";
        case RelayError::Case::unavailable:
            return "relay unavailable";
        case RelayError::Case::protocolViolation:
            return "relay protocol violation";
        case RelayError::Case::frameTooLarge:
            return "relay frame too large";
        case RelayError::Case::closed:
            return "relay closed";
        case RelayError::Case::timeout:
            return "relay timed out";
        case RelayError::Case::stalled:
            return "relay stalled";
    }
    // Reached only by a value outside the enum, since each named case returns above.
    return "relay";
}

}  // namespace

// A refusal with reason "busy" reads "relay refused: busy"; the status is kept but not shown in
// that text. The base class is initialised before the members, so reason is still intact when the
// message is built and is moved only afterwards.
RelayError::RelayError(Case which, std::int64_t status, std::string reason)
    : Error("The relay connection failed.", describe(which) + (reason.empty() ? "" : ": " + reason)),
      case_(which),
      status_(status),
      reason_(std::move(reason)) {}

RelayError::RelayError(Case which) : RelayError(which, 0, {}) {}

RelayError RelayError::refused(std::int64_t status, std::string reason) {
    return RelayError(Case::refused, status, std::move(reason));
}

RelayError RelayError::unavailable(std::string reason) {
    return RelayError(Case::unavailable, 0, std::move(reason));
}

}  // namespace pax
