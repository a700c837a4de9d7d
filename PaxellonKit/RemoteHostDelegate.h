#pragma once

// What the host core asks of its owner: every decision that depends on the
// library or on the owner's settings. The core waits for each answer, and its
// own state may change meanwhile. Implementations run where they choose.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class RemoteBodyProducer;
struct HostHello;

// Whether the host serves a device (or pairs one) now.
struct HostAuthorizationDecision {
    bool isAllowed = true;
    std::int64_t status = 0;  // of a denial
    std::string reason;       // of a denial, shown to the client

    static HostAuthorizationDecision allowed() { return {}; }
    static HostAuthorizationDecision denied(std::int64_t status, std::string reason) {
        return {false, status, std::move(reason)};
    }
    bool operator==(const HostAuthorizationDecision& other) const {
        return isAllowed == other.isAllowed &&
               (isAllowed || (status == other.status && reason == other.reason));
    }
};

// One open session, as the owner sees it.
struct RemoteSessionInfo {
    std::string id;  // the connection's UUID
    std::string peerID;
    std::string peerName;
    RemoteDate connectedAt;
    std::string endpoint;
    bool operator==(const RemoteSessionInfo&) const = default;
};

// A device asking to pair, for the owner's decision.
struct PairingCandidate {
    RemotePublicIdentity identity;
    std::string name;
    std::string deviceClass;
    bool overInternet = false;
    bool operator==(const PairingCandidate&) const = default;
};

// A request the core hands to its owner.
struct RemoteRequest {
    using Meta = std::map<std::string, std::string>;
    std::string op;
    Meta meta;
    Bytes body;
    std::set<std::string> negotiatedFeatures;
    // Cancelled when the device cancels the request or its session closes:
    // the delegate's work for it may stop at its next wait.
    CancellationToken cancellation{};

    // The meta value as a decimal integer: an optional sign and digits, nothing
    // else, within range; none otherwise.
    std::optional<std::int64_t> integer(std::string_view key) const;
};

// The owner's answer to a request.
struct RemoteReply {
    using Meta = std::map<std::string, std::string>;
    std::int64_t status = 200;
    std::optional<Meta> meta;
    Bytes body;
    // When present, its bytes are the body and `body` is not sent.
    std::shared_ptr<RemoteBodyProducer> stream;
    // A large body made of many parts (a batch of previews) goes out from
    // where its parts lie instead of being joined first: when there are any,
    // they are the body, one after another, and `body` is not sent. `owner`
    // keeps them alive.
    std::vector<std::span<const std::uint8_t>> parts;
    std::shared_ptr<const void> owner;

    RemoteReply() = default;
    RemoteReply(std::int64_t status, std::optional<Meta> meta, Bytes body)
        : status(status), meta(std::move(meta)), body(std::move(body)) {}
    RemoteReply(std::shared_ptr<RemoteBodyProducer> producer, std::optional<Meta> meta)
        : meta(std::move(meta)), stream(std::move(producer)) {}
    // Status 200, the value encoded as the protocol's JSON.
    template <class T>
    static RemoteReply json(const T& value);
    static RemoteReply failure(std::int64_t status, std::string reason) {
        return RemoteReply(status, Meta{{"reason", std::move(reason)}}, {});
    }
    bool isFailure() const { return status != 200; }
    // The body's size and bytes, whichever way it is held (a stream's aside).
    std::size_t bodySize() const;
    Bytes joinedBody() const;
};

template <class T>
RemoteReply RemoteReply::json(const T& value) {
    return RemoteReply(200, std::nullopt, RemoteProtocol::encodeBody(value));
}

class RemoteHostDelegate {
public:
    virtual ~RemoteHostDelegate() = default;
    // The paired device whose key-agreement key (its Noise static key) this
    // is, or none. Does not fail; the handshake waits for the answer.
    virtual QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) = 0;
    // Whether the host pairs new devices now.
    virtual QCoro::Task<HostAuthorizationDecision> refusalReason() = 0;
    // Whether the host serves this device now.
    virtual QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer peer) = 0;
    // The greeting of a session just allowed.
    virtual QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) = 0;
    // The answer to one library request.
    virtual QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) = 0;
    // The owner's decision on a pairing.
    virtual QCoro::Task<bool> approvePairing(PairingCandidate candidate) = 0;
    // A new device was paired; a failure undoes the pairing's success.
    virtual QCoro::Task<> didPair(TrustedPeer peer) = 0;
    // The open sessions after every change, oldest first.
    virtual QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo> sessions) = 0;
    // A refused collection edit, for the owner's activity log.
    virtual QCoro::Task<> recordActivity(std::string op, TrustedPeer peer) = 0;
};

}  // namespace pax
