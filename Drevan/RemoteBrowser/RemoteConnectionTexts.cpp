/*
 * Turns a session's observed values into the words and flags a remote tab shows about its
 * connection. ConnectionFacts copies what is needed from the session, and the text functions read
 * nothing else, so equal facts give equal texts. The summary and the banner share one message
 * helper and part ways only while connected, when the summary names the route and the banner stays
 * hidden. The retry rule stands apart from the banner so that button and action can ask the same
 * question.
 */
#include "RemoteBrowser/RemoteConnectionTexts.h"

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/RelayDialer.h"

namespace pax {

namespace {

std::string stateMessage(const ConnectionFacts& facts) {
    using Case = ConnectionState::Case;
    const auto& state = facts.state;
    switch (state.which) {
        case Case::connected:
            return "Connected";
        case Case::reconnecting:
            // Attempts below 2 show no number; attempt 3 reads "Reconnecting (attempt 3)…".
            if (state.attempt < 2) return "Reconnecting\u2026";
            return "Reconnecting (attempt " + std::to_string(state.attempt) + ")\u2026";
        case Case::denied:
            return state.reason.message(facts.hostName);
        case Case::idle:
            return "Not connected.";
        case Case::connecting:
            return "Connecting\u2026";
        case Case::offline:
            return "No network path to " + facts.hostName + " right now.";
        case Case::unrecognised:
            return RecognitionWatch::unrecognisedMessage(facts.hostName);
        case Case::relayCredentialExpired:
            if (facts.relayAdmissionNeedsUpdate) return RelayDialer::updateRequiredMessage;
            return "Connect on the same Wi-Fi as your computer once, or ask for an internet invite";
    }
    // A value that matches no case gives an empty message.
    return {};
}

}  // namespace

ConnectionFacts ConnectionFacts::of(const HostSession& session) {
    return {session.state(), session.hostName(), session.transportDescription(),
            session.relayAdmissionNeedsUpdate()};
}

std::string connectionSummary(const ConnectionFacts& facts) {
    if (facts.state.is(ConnectionState::Case::connected)) {
        // The space belongs to the prefix: a description of just "relay", like a missing one,
        // reads as "Connected".
        const bool relayed = facts.transportDescription && facts.transportDescription->starts_with("relay ");
        return relayed ? "Over the internet" : "Connected";
    }
    return stateMessage(facts);
}

ConnectionBanner connectionBanner(const ConnectionFacts& facts) {
    using Case = ConnectionState::Case;
    const auto& state = facts.state;
    ConnectionBanner banner;
    // The default banner goes back as it is: hidden, without text or buttons.
    if (state.is(Case::connected)) return banner;
    banner.shown = true;
    banner.message = stateMessage(facts);
    banner.showsSpinner = state.is(Case::reconnecting) || state.is(Case::connecting) ||
                          state.is(Case::offline) || state.is(Case::relayCredentialExpired);
    banner.showsPairAgain = state.is(Case::unrecognised) || state.is(Case::relayCredentialExpired);
    // Shown exactly where it can do something.
    banner.showsTryAgain = retryStartsConnectCycle(state);
    return banner;
}

bool retryStartsConnectCycle(const ConnectionState& state) {
    using Case = ConnectionState::Case;
    switch (state.which) {
        case Case::connecting:
        case Case::connected:
            return false;
        case Case::reconnecting:
            // The same threshold as in stateMessage, so the button comes with the first numbered
            // attempt.
            return state.attempt >= 2;
        case Case::denied:
            // A removed computer's session answers no call to connect: only
            // a fresh pairing brings it back.
            return state.reason.which != DenialReason::Case::accessRemoved;
        default:
            return true;
    }
}

}  // namespace pax
