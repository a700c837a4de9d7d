#pragma once

// What the remote browser says about a tab's connection: the host badge's
// connection line, and the connection banner's message, icon and buttons, as
// pure functions of the session's observed values; and what Try Again does.

#include "RemoteClient/SessionTypes.h"

#include <optional>
#include <string>

namespace pax {

class HostSession;

// The observed session values these texts read.
struct ConnectionFacts {
    ConnectionState state;
    std::string hostName;
    std::optional<std::string> transportDescription;
    bool relayAdmissionNeedsUpdate = false;

    static ConnectionFacts of(const HostSession& session);
};

// The badge's connection line.
std::string connectionSummary(const ConnectionFacts& facts);

struct ConnectionBanner {
    bool shown = false;         // never while connected
    bool showsSpinner = false;  // else the warning sign
    std::string message;
    bool showsPairAgain = false;
    bool showsTryAgain = false;
    bool operator==(const ConnectionBanner&) const = default;
};
ConnectionBanner connectionBanner(const ConnectionFacts& facts);

// Whether Try Again starts a new connect cycle in this state: never while
// connecting or connected, nor once the host removed this computer; from the
// second attempt of a reconnection it starts the cycle over, as the button it
// shows promises.
bool retryStartsConnectCycle(const ConnectionState& state);

}  // namespace pax
