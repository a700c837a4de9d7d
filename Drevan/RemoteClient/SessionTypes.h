#pragma once

// The value types of a client session with one paired host: its connection
// state and refusals with their texts, its errors, its timing and the back-off
// between attempts, the watch that tells when the host no longer recognises
// this computer, and the memory of the relay's last refusal.

#include "PaxellonKit/Core/RemoteJSON.h"

#include "Platform/Error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pax {

struct DenialReason {
    enum class Case { other, hostingUnavailable, accessRemoved };
    Case which = Case::other;
    std::string text;  // of `other`

    static DenialReason other(std::string message) { return {Case::other, std::move(message)}; }
    static DenialReason hostingUnavailable() { return {Case::hostingUnavailable, {}}; }
    static DenialReason accessRemoved() { return {Case::accessRemoved, {}}; }
    bool operator==(const DenialReason&) const = default;

    // What the remote library shows for this refusal by `hostName`.
    std::string message(const std::string& hostName) const;
};

struct ConnectionState {
    enum class Case {
        reconnecting,
        denied,
        idle,
        connecting,
        connected,
        offline,
        unrecognised,
        relayCredentialExpired
    };
    Case which = Case::idle;
    int attempt = 0;      // of `reconnecting`
    DenialReason reason;  // of `denied`

    static ConnectionState reconnecting(int attempt) { return {Case::reconnecting, attempt, {}}; }
    static ConnectionState denied(DenialReason reason) { return {Case::denied, 0, std::move(reason)}; }
    static ConnectionState idle() { return {}; }
    static ConnectionState connecting() { return {Case::connecting, 0, {}}; }
    static ConnectionState connected() { return {Case::connected, 0, {}}; }
    static ConnectionState offline() { return {Case::offline, 0, {}}; }
    static ConnectionState unrecognised() { return {Case::unrecognised, 0, {}}; }
    static ConnectionState relayCredentialExpired() { return {Case::relayCredentialExpired, 0, {}}; }

    // Payloads count only for the case that carries them.
    bool operator==(const ConnectionState& other) const;
    bool is(Case other) const { return which == other; }
    // "connected", "reconnecting(2)", "denied(accessRemoved)" …, for logs and test programs.
    std::string text() const;
};

// A session operation that needs a connection, or a picture from the host, it does not have.
class SessionError : public Error {
public:
    enum class Case { notConnected, mediaUnavailable };
    static SessionError notConnected(std::string hostName);
    static SessionError mediaUnavailable(std::string hostName);
    Case which() const noexcept { return case_; }
    const std::string& hostName() const noexcept { return hostName_; }

private:
    SessionError(Case which, std::string hostName, std::string text);
    Case case_;
    std::string hostName_;
};

// The host does not let this computer edit its collections.
class CollectionEditError : public Error {
public:
    static CollectionEditError notPermitted(std::string hostName);
    const std::string& hostName() const noexcept { return hostName_; }
    bool operator==(const CollectionEditError& other) const { return hostName_ == other.hostName_; }

private:
    CollectionEditError(std::string hostName, std::string text);
    std::string hostName_;
};

// Silent closes of the host while dialling, and the verdict that the host no
// longer recognises this computer.
struct RecognitionWatch {
    struct Policy {
        int closes = 3;
        double span = 60;  // seconds
        double gap = 600;  // seconds
        bool operator==(const Policy&) const = default;
    };

    int closes = 0;
    std::optional<RemoteDate> first;
    std::optional<RemoteDate> latest;
    bool operator==(const RecognitionWatch&) const = default;

    void recordSilentClose(RemoteDate now, double gap);
    bool isUnrecognised(int leastCloses, double span) const;
    bool isUnrecognised(const Policy& policy) const { return isUnrecognised(policy.closes, policy.span); }
    static std::string unrecognisedMessage(const std::string& hostName);
};

struct SessionConfiguration {
    using Duration = std::chrono::milliseconds;
    Duration connectTimeout{8000};
    Duration backoffBase{1000};
    Duration backoffCap{16000};
    Duration liveRefreshDelay{800};
    Duration keepaliveInterval{120'000};
    Duration pathProbeTimeout{5000};
    Duration relayDialTimeout{15'000};
    Duration relayHandshakeTimeout{10'000};
    Duration relayHeadStart{400};
    Duration localHandshakeGrace{2000};
    RecognitionWatch::Policy recognition;
    Duration unrecognisedRetryInterval{60'000};

    // The wait before the next attempt of a connect cycle after `attempt`.
    Duration backoff(int attempt) const;
};

// The relay's last refusal of this computer's credential.
struct RelayRefusal {
    std::string credential;
    RemoteDate refusedAt;
    int count = 0;
    bool pathChanged = false;
    bool early = false;
    bool operator==(const RelayRefusal&) const = default;

    bool allowsRetry(RemoteDate date) const;
};

// Texts the session shows.
namespace SessionText {
std::string updateRequired();
std::string noReachableAddress();
std::string networkGone(const std::string& hostName);
}  // namespace SessionText

}  // namespace pax
