/*
 * Gives the session's states and errors their texts, and works out when a connection may be tried
 * again. The functions neither wait nor read a clock: the caller passes in the times and attempt
 * numbers. RecognitionWatch gathers silent closes until both their number and their spread
 * suffice, while backoff() and RelayRefusal each turn a count into a delay.
 */
#include "RemoteClient/SessionTypes.h"

#include "PaxellonKit/RelayDialer.h"

#include <algorithm>

namespace pax {

std::string DenialReason::message(const std::string& hostName) const {
    switch (which) {
        case Case::hostingUnavailable:
            return hostName +
                   " is not sharing its library right now. Turn on remote access on the computer to use it "
                   "from "
                   "here.";
        case Case::accessRemoved:
            return "This computer was removed from " + hostName +
                   ". To use it again, pair with a fresh link from the computer.";
        case Case::other:
            break;
    }
    // Reached for the remaining case only: the reason's own text goes first, and the general
    // refusal is used when that is empty.
    if (!text.empty()) return text;
    return hostName + " refused this computer. Pair again with a fresh link.";
}

bool ConnectionState::operator==(const ConnectionState& other) const {
    if (which != other.which) return false;
    // Only the field that belongs to the state is compared, so an attempt number left over in a
    // connected state does not make two such states differ.
    if (which == Case::reconnecting) return attempt == other.attempt;
    if (which == Case::denied) return reason == other.reason;
    return true;
}

std::string ConnectionState::text() const {
    switch (which) {
        case Case::reconnecting:
            return "reconnecting(" + std::to_string(attempt) + ")";
        case Case::denied:
            switch (reason.which) {
                case DenialReason::Case::hostingUnavailable:
                    return "denied(hostingUnavailable)";
                case DenialReason::Case::accessRemoved:
                    return "denied(accessRemoved)";
                case DenialReason::Case::other:
                    return "denied(other)";
            }
            // Reached only for a value outside the listed cases, as is the final return below.
            return "denied";
        case Case::idle:
            return "idle";
        case Case::connecting:
            return "connecting";
        case Case::connected:
            return "connected";
        case Case::offline:
            return "offline";
        case Case::unrecognised:
            return "unrecognised";
        case Case::relayCredentialExpired:
            return "relayCredentialExpired";
    }
    return "idle";
}

SessionError::SessionError(Case which, std::string hostName, std::string text)
    : Error(std::move(text)), case_(which), hostName_(std::move(hostName)) {}

SessionError SessionError::notConnected(std::string hostName) {
    // The text is built before the host name is moved into the error; the other way round it would
    // read a moved-from string.
    std::string text = "Not connected to " + hostName + ".";
    return SessionError(Case::notConnected, std::move(hostName), std::move(text));
}

SessionError SessionError::mediaUnavailable(std::string hostName) {
    std::string text = "Images from " + hostName + " are still connecting. Please try again shortly.";
    return SessionError(Case::mediaUnavailable, std::move(hostName), std::move(text));
}

CollectionEditError::CollectionEditError(std::string hostName, std::string text)
    : Error(std::move(text)), hostName_(std::move(hostName)) {}

CollectionEditError CollectionEditError::notPermitted(std::string hostName) {
    std::string text = hostName +
                       " doesn't allow this computer to edit collections. The computer's owner can turn on "
                       "\u201CCan edit collections\u201D for it in Settings \u203A Remote Access.";
    return CollectionEditError(std::move(hostName), std::move(text));
}

void RecognitionWatch::recordSilentClose(RemoteDate now, double gap) {
    // A pause longer than the gap starts a new series, with this close as its first. With a gap of
    // 60, closes at 0, 50 and 200 end with a count of 1 and both dates at 200.
    if (latest && (now - *latest).count() > gap) *this = RecognitionWatch{};
    ++closes;
    if (!first) first = now;
    latest = now;
}

bool RecognitionWatch::isUnrecognised(int leastCloses, double span) const {
    // Both conditions must hold, so a quick burst is not enough. For 3 closes over a span of 20,
    // closes at 0, 5, 10 fail and 0, 10, 20 pass. An empty watch fails whatever the limits are.
    return closes >= leastCloses && first && latest && (*latest - *first).count() >= span;
}

std::string RecognitionWatch::unrecognisedMessage(const std::string& hostName) {
    return hostName +
           " no longer recognises this computer. If its pairing was removed or the computer was reset, pair "
           "again with a fresh link from that computer. Paxellon keeps trying in the meantime.";
}

SessionConfiguration::Duration SessionConfiguration::backoff(int attempt) const {
    // Attempts of 1 or less wait the base, and attempt 4 waits 8 times the base. From attempt 11
    // the factor stays at 1024, which keeps the shift in range; the cap then limits the result.
    const int exponent = std::min(std::max(attempt - 1, 0), 10);
    const auto delay = backoffBase * (std::int64_t(1) << exponent);
    return std::min(delay, backoffCap);
}

bool RelayRefusal::allowsRetry(RemoteDate date) const {
    const double seconds = (date - refusedAt).count();
    if (early) {
        if (seconds >= 30) return true;
    } else {
        // Counts 1, 2, 3 and 4 wait 900, 1800, 3600 and 7200 seconds, and higher ones stay at
        // 7200. Clamping the count keeps the shift valid for zero, negative or very large values.
        const int n = std::clamp(count, 1, 16);
        const double wait = std::min(900.0 * double(std::int64_t(1) << (n - 1)), 7200.0);
        if (seconds >= wait) return true;
    }
    // A changed path shortens the long waits to 60 seconds. It makes no difference to an early
    // refusal, which is already allowed after 30.
    return seconds >= 60 && pathChanged;
}

namespace SessionText {
std::string updateRequired() {
    return RelayDialer::updateRequiredMessage;
}
std::string noReachableAddress() {
    return "None of the computer's addresses can be reached from this network.";
}
std::string networkGone(const std::string& hostName) {
    return "The network " + hostName + " was reached on is gone.";
}
}  // namespace SessionText

}  // namespace pax
