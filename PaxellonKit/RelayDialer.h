#pragma once

// Opens connections to the relay service: a host or client dial (a fresh
// nonce over HTTP(S), a signed proof, a WebSocket upgrade, then the relay's
// ready message) or a pairing dial with a pairing pass. The dialer holds no
// state of its own; any number of dials may run at once, and it must outlive
// them. Also what a dial
// sends and how its refusals read: the addresses, the ordered upgrade headers
// and the mapping of a refused upgrade.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayWebSocket.h"
#include "PaxellonKit/RelayWebSocketWire.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSslCertificate>

#include <chrono>
#include <functional>
#include <memory>

#include <optional>
#include <string>

namespace pax {

// A request to the relay service that got no answer at all: the connection,
// the name lookup or TLS failed. The system's words are the detail.
class RelayTransportError : public Error {
public:
    explicit RelayTransportError(std::string systemText);
};

class RelayDialer {
public:
    static constexpr const char* updateRequiredMessage =
        "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet "
        "invite.";
    static constexpr const char* unusableAddress = "that relay address is not usable";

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
    static std::string nonceURL(const std::string& origin, const std::string& hostID,
                                RelayAdmission::Route route);
    static Target target(const std::string& origin, const std::string& path);

    // The first 200 bytes of an answer body, trimmed; a fixed sentence when empty.
    static std::string refusalReason(const std::string& body);

    // The headers of a host or client dial, in the order the relay expects. A
    // route that is not usable gives RelayError.unavailable; a CR, LF or NUL in
    // any value gives RelayError.protocolViolation, before anything is sent.
    static websocket::Headers dialHeaders(const RelayRoute& route, RelayAdmission::Route role,
                                          const std::string& nonce, const Credentials& credentials,
                                          const websocket::Headers& extra = {});
    static websocket::Headers pairHeaders(const RelayRoute& route, const std::string& pass,
                                          const Bytes& hostKey, const Bytes& passSecret);
    // Checks what a dial will put in its headers before the nonce is fetched.
    static void requireUsable(const RelayRoute& route,
                              const std::optional<std::string>& envelope = std::nullopt);

    // How a failed start is reported: an upgrade refused with status 400 or
    // above becomes `refused` with that status (the update text for 426, else no
    // reason); a refusal 426 from elsewhere gets the update text; anything else
    // stands.
    static RelayError upgradeFailure(std::optional<int> upgradeRefusalStatus, const RelayError& error);

    // Makes the socket for a prepared upgrade; SocketRelayWebSocket by default.
    using SocketFactory = std::function<std::shared_ptr<RelayWebSocket>(RelayUpgradeRequest)>;

    // `timeout` bounds every request; `extraCertificates` are trusted for
    // HTTPS and "wss" besides the system's authorities.
    explicit RelayDialer(SocketFactory socketFactory = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(15),
                         QList<QSslCertificate> extraCertificates = {});

    // The multiplexer settings every dial uses (tests shorten the timers).
    RelayMux::Options muxOptions;

    // "/nonce" of the origin. RelayError: unavailable when the address is not
    // usable or what answered was not HTTP, refused with the status and reason
    // for a status other than 200, protocolViolation without a non-empty
    // "nonce". RelayTransportError when nothing could be reached.
    QCoro::Task<std::string> fetchNonce(std::string origin, std::string hostID,
                                        RelayAdmission::Route route) const;
    // A started multiplexer in `role`. The host passes its control version
    // among `extraHeaders`.
    QCoro::Task<std::shared_ptr<RelayMux>> dial(RelayRoute route, RelayMux::Role role,
                                                Credentials credentials,
                                                websocket::Headers extraHeaders = {}) const;
    // A started client multiplexer through "/pair".
    QCoro::Task<std::shared_ptr<RelayMux>> pair(RelayRoute route, std::string pass, Bytes hostKey,
                                                Bytes passSecret) const;

private:
    RelayUpgradeRequest upgradeRequest(const Target& target, websocket::Headers headers) const;
    QCoro::Task<std::shared_ptr<RelayMux>> open(RelayUpgradeRequest request, RelayMux::Role role,
                                                std::string origin, std::string logName,
                                                std::chrono::steady_clock::time_point started) const;

    SocketFactory socketFactory_;
    std::chrono::milliseconds timeout_;
    QList<QSslCertificate> extraCertificates_;
};

}  // namespace pax
