/*
 * Turns failures into errors that carry a sentence for the user and a detail text. The factories
 * and the public constructor all end in the private constructor, which asks describe for the
 * sentence before the object's own members exist. The predicates and the comparison then work from
 * the stored case, status and text, never from the sentence, so wording can change without
 * altering behaviour.
 */
#include "PaxellonKit/Core/RemoteError.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

namespace pax {

// Static and fed by arguments because it runs while the base class is being built, when case_,
// status_ and text_ are not yet set. A denied status without a sentence here shows the given
// reason, which may be empty.
std::string RemoteError::describe(Case which, std::int64_t status, const std::string& text) {
    switch (which) {
        case Case::denied:
            switch (status) {
                case RemoteStatus::unauthorized:
                    return "Remote access is turned off on the computer.";
                case RemoteStatus::forbidden:
                    return "This device's access was removed on the computer.";
                case RemoteStatus::notAllowed:
                    return "The computer hasn't allowed this device to edit collections. The owner can turn "
                           "on "
                           "\u201CCan edit collections\u201D for it in Settings \u203A Remote Access.";
                default:
                    return text;
            }
        case Case::unavailable:
            return text;
        case Case::invalidInvite:
            return "This pairing link is not valid. Create a fresh one on your computer.";
        case Case::expiredInvite:
            return "This pairing link has expired. Create a fresh one on your computer.";
        case Case::unauthorized:
            return "The computer rejected this device.";
        case Case::pairingDenied:
            return "Pairing was declined on the computer.";
        case Case::protocolViolation:
            return "The connection received an invalid message.";
        case Case::disconnected:
            return "The connection closed.";
        case Case::timeout:
            return "The computer did not respond in time.";
        case Case::busy:
            return "Another request is still running.";
        case Case::hostStopping:
            return "The computer is stopping remote access.";
        case Case::closedInHandshake:
            return "The computer closed the connection without answering.";
    }
    return text;
}

// The base is initialised before the members, so text is still whole when both strings are made
// from it and is moved only at the end. Status 7 with reason "full" gives the detail "status 7:
// full"; without a reason it is "status 7".
RemoteError::RemoteError(Case which, std::int64_t status, std::string text)
    : Error(describe(which, status, text),
            which == Case::denied ? "status " + std::to_string(status) + (text.empty() ? "" : ": " + text)
                                  : ""),
      case_(which),
      status_(status),
      text_(std::move(text)) {}

// Meant for cases with a fixed sentence: the text is empty here, so Case::unavailable built this
// way would have an empty message.
RemoteError::RemoteError(Case which) : RemoteError(which, 0, {}) {}

RemoteError RemoteError::denied(std::int64_t status, std::string reason) {
    return RemoteError(Case::denied, status, std::move(reason));
}

RemoteError RemoteError::unavailable(std::string text) {
    return RemoteError(Case::unavailable, 0, std::move(text));
}

// The result is a denied error whatever the status, so isRefusal and isEditDenied tell such errors
// apart by status alone.
RemoteError RemoteError::fromErrorFrame(const FrameHeader& header) {
    std::string reason;
    if (header.meta) {
        const auto found = header.meta->find(std::string(RemoteOp::metaReason));
        if (found != header.meta->end()) reason = found->second;
    }
    return denied(header.status.value_or(0), std::move(reason));
}

RemoteError RemoteError::unsupportedOp() {
    return denied(RemoteStatus::notImplemented, "unsupported op");
}

// RemoteStatus::unavailable inside a denied error counts as a refusal, whereas Case::unavailable
// falls to the default and does not. A notAllowed status is not one either; isEditDenied reports
// it.
bool RemoteError::isRefusal() const noexcept {
    switch (case_) {
        case Case::invalidInvite:
        case Case::expiredInvite:
        case Case::unauthorized:
        case Case::pairingDenied:
            return true;
        case Case::denied:
            return status_ == RemoteStatus::unauthorized || status_ == RemoteStatus::forbidden ||
                   status_ == RemoteStatus::unavailable;
        default:
            return false;
    }
}

bool RemoteError::isEditDenied() const noexcept {
    return case_ == Case::denied && status_ == RemoteStatus::notAllowed;
}

// Status and text matter only for the cases that carry them; two timeouts are equal by case alone.
bool RemoteError::operator==(const RemoteError& other) const noexcept {
    if (case_ != other.case_) return false;
    if (case_ == Case::denied) return status_ == other.status_ && text_ == other.text_;
    if (case_ == Case::unavailable) return text_ == other.text_;
    return true;
}

}  // namespace pax
