#pragma once

// What a relay dial sends and how its refusals read: the addresses, the
// ordered upgrade headers and the mapping of a refused upgrade.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/RelayWebSocketWire.h"

#include <optional>
#include <string>

namespace pax::RelayDialer {

inline constexpr const char* updateRequiredMessage =
    "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet invite.";
inline constexpr const char* unusableAddress = "that relay address is not usable";

struct Credentials {
    std::string envelope;    // the host's lease, or the client's credential
    SecretBytes signingKey;  // the key that presents it
};

// Where a WebSocket upgrade goes: "ws" for an "http" origin, "wss" otherwise;
// the origin's own path and query are dropped.
struct Target {
    bool secure = true;
    std::string host;  // as written in the Host header, with a port when given
    std::string hostName;
    int port = 443;
    std::string path;
    std::string url;
};

// Throw RelayError.unavailable with `unusableAddress` when no address results.
std::string nonceURL(const std::string& origin, const std::string& hostID, RelayAdmission::Route route);
Target target(const std::string& origin, const std::string& path);

// The first 200 bytes of an answer body, trimmed; a fixed sentence when empty.
std::string refusalReason(const std::string& body);

// The headers of a host or client dial, in the order the relay expects. A
// route that is not usable gives RelayError.unavailable; a CR, LF or NUL in
// any value gives RelayError.protocolViolation, before anything is sent.
websocket::Headers dialHeaders(const RelayRoute& route, RelayAdmission::Route role, const std::string& nonce,
                               const Credentials& credentials, const websocket::Headers& extra = {});
websocket::Headers pairHeaders(const RelayRoute& route, const std::string& pass, const Bytes& hostKey,
                               const Bytes& passSecret);
// Checks what a dial will put in its headers before the nonce is fetched.
void requireUsable(const RelayRoute& route, const std::optional<std::string>& envelope = std::nullopt);

// How a failed start is reported: an upgrade refused with status 400 or
// above becomes `refused` with that status (the update text for 426, else no
// reason); a refusal 426 from elsewhere gets the update text; anything else
// stands.
RelayError upgradeFailure(std::optional<int> upgradeRefusalStatus, const RelayError& error);

}  // namespace pax::RelayDialer
