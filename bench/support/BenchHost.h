#pragma once

// A host core on 127.0.0.1 that trusts one device, for the benchmarks that
// pair a client with it: the device's identity and peer record, a delegate
// that allows that device and leaves the answers to each benchmark, and the
// host record the device dials.

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"

#include "Platform/Coroutines.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax::bench {

class NoAdvertiser final : public RemoteHostAdvertiser {
public:
    void publish(Service) override {}
    void withdraw() override {}
};

// Trusts `peer` alone and allows it every session; handle() is the benchmark's.
class OnePeerDelegate : public RemoteHostDelegate {
public:
    explicit OnePeerDelegate(TrustedPeer peer) : peer_(std::move(peer)) {}
    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes key) override {
        std::optional<TrustedPeer> found;
        if (key == peer_.identity.agreementKey) found = peer_;  // a copy: co_return would move the member
        co_return found;
    }
    QCoro::Task<HostAuthorizationDecision> refusalReason() override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer) override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override {
        HostHello hello;
        hello.name = "Bench Host";
        hello.features = RemoteProtocol::features();
        hello.peerID = peer.id;
        co_return hello;
    }
    QCoro::Task<bool> approvePairing(PairingCandidate) override { co_return false; }
    QCoro::Task<> didPair(TrustedPeer) override { co_return; }
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo>) override { co_return; }
    QCoro::Task<> recordActivity(std::string, TrustedPeer) override { co_return; }

private:
    TrustedPeer peer_;
};

// The host's and the device's identities; start() runs the core on a free port.
struct BenchHost {
    RemoteIdentity host;
    RemoteIdentity device;
    std::shared_ptr<RemoteHostCore> core;
    std::uint16_t port = 0;

    // The device as the host trusts it, with the default rights.
    TrustedPeer peer() const {
        TrustedPeer peer;
        peer.id = device.fingerprint();
        peer.name = "Bench Computer";
        peer.deviceClass = "computer";
        peer.identity = device.publicIdentity();
        peer.rights = TrustedPeer::defaultRights();
        return peer;
    }
    void start(std::shared_ptr<RemoteHostDelegate> delegate) {
        core = RemoteHostCore::create(std::move(delegate), host, {}, std::make_shared<NoAdvertiser>());
        port = pax::waitFor(core->start(0, std::nullopt, false, true));
    }
    void stop() {
        if (core) pax::waitFor(core->stop());
    }
    // The host as the device knows it once paired.
    TrustedHost trustedHost() const {
        TrustedHost trusted;
        trusted.id = host.fingerprint();
        trusted.name = "Bench Host";
        trusted.identity = host.publicIdentity();
        trusted.endpoints = {"127.0.0.1"};
        trusted.port = port;
        trusted.peerID = device.fingerprint();
        return trusted;
    }
};

}  // namespace pax::bench
