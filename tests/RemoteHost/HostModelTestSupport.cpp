/*
 * Runs a real host model over the fixture's store and plays the client against it on 127.0.0.1. A
 * test turns sharing on, then either pairs a device from an invite or stores one with storePeer,
 * opens a session and sends requests over it. Client steps are coroutines: runToEnd drives
 * sessions and requests to completion, while a pairing is left running and reports through a
 * shared PairingAttempt.
 */
#include "HostModelTestSupport.h"

#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RawConnection.h"
#include "support/Eventually.h"

#include <chrono>

namespace pax::testing {

using namespace std::chrono_literals;

namespace {

// Parameters are taken by value because startPairing drops the task and returns while this is
// still suspended; the coroutine frame has to own all it uses.
QCoro::Task<> runPairing(PairingInvite invite, RemoteIdentity device,
                         std::shared_ptr<PairingAttempt> attempt) {
    try {
        attempt->paired = co_await RemoteConnection::pair(invite, device, kittest::laptopHello(), 5s, 5s);
    } catch (const RemoteError& refusal) {
        attempt->refusal = refusal;
    } catch (...) {
        // Nobody awaits this task, so an escaping exception would be lost and `done` would stay
        // false. Failures of other types are recorded as a disconnect.
        attempt->refusal = RemoteError(RemoteError::Case::disconnected);
    }
    // Set last, so whoever sees `done` finds `paired` or `refusal` already filled in.
    attempt->done = true;
}

}  // namespace

QCoro::Task<std::shared_ptr<RemoteConnection>> connectToHost(TrustedHost host, RemoteIdentity device) {
    auto stream = std::make_shared<RawConnection>("127.0.0.1", static_cast<std::uint16_t>(host.port));
    co_await stream->start(5s);
    co_return co_await RemoteConnection::openSession(stream, host, device, kittest::laptopHello(), 10s);
}

namespace {

// The connection is held by reference and must outlive the task; both callers block in runToEnd
// until it ends. A thrown RemoteError becomes an outcome with an empty body, other exceptions pass
// through.
QCoro::Task<RequestOutcome> sendOver(RemoteConnection& connection, std::string op, std::string body) {
    RequestOutcome outcome;
    try {
        const RemoteResponse response =
            co_await connection.request(op, std::nullopt, Bytes(body.begin(), body.end()), 10s);
        outcome.status = response.status;
        outcome.body = response.body;
        const auto reason = response.meta.find("reason");
        if (reason != response.meta.end()) outcome.reason = reason->second;
    } catch (const RemoteError& refusal) {
        outcome.status = refusal.status();
        outcome.reason = refusal.text();
    }
    co_return outcome;
}

}  // namespace

void HostModelTest::SetUp() {
    DispatcherTest::SetUp();
    // Set before the model is built, so it starts out with discovery off.
    settings.setRemoteDiscoverable(false);
    model = std::make_unique<RemoteHostModel>(store());
    model->setLocalAddressesOverride(std::vector<std::string>{});
}

void HostModelTest::TearDown() {
    // There may be no core if the test never shared. A running one is stopped to the end while its
    // model still exists.
    if (model && model->core()) runToEnd(model->core()->stop());
    model.reset();
}

void HostModelTest::startSharing() {
    model->startObserving();
    runToEnd(model->setSharingEnabled(true));
    ASSERT_EQ(model->status().which, RemoteHostStatus::Case::serving) << model->status().message;
}

PairingInvite HostModelTest::makeInvite() {
    runToEnd(model->createInvite());
    // EXPECT, since ASSERT cannot be used in a function that returns a value; a missing invite
    // fails the test and yields an empty one.
    EXPECT_TRUE(model->invite().has_value());
    return model->invite().value_or(PairingInvite{});
}

std::shared_ptr<PairingAttempt> startPairing(const PairingInvite& invite, const RemoteIdentity& device) {
    auto attempt = std::make_shared<PairingAttempt>();
    runPairing(invite, device, attempt);
    return attempt;
}

std::shared_ptr<PairingAttempt> HostModelTest::beginPairing(const PairingInvite& invite,
                                                            const RemoteIdentity& device) {
    return startPairing(invite, device);
}

TrustedHost HostModelTest::trustedHost(const std::string& peerID) const {
    const RemoteIdentity identity = model->vault()->identity();
    TrustedHost host;
    host.id = identity.fingerprint();
    host.name = "Library Host";
    host.identity = identity.publicIdentity();
    host.endpoints = {"127.0.0.1"};
    // Read from the running host, so sharing must have started before this is called.
    host.port = model->servingPort();
    host.pairedAt = remoteDate(1'700'000'000);
    host.peerID = peerID;
    return host;
}

std::shared_ptr<RemoteConnection> HostModelTest::openSession(const RemoteIdentity& device) {
    return runToEnd(connectToHost(trustedHost(device.fingerprint()), device));
}

RequestOutcome HostModelTest::request(RemoteConnection& connection, const std::string& op,
                                      const std::string& body) {
    return runToEnd(sendOver(connection, op, body));
}

RequestOutcome HostModelTestRequests::send(RemoteConnection& connection, const std::string& op,
                                           const std::string& body) {
    return runToEnd(sendOver(connection, op, body));
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TrustedPeer HostModelTest::storePeer(const RemoteIdentity& device, std::string name, bool canEdit) {
    // Opens the trust storage before vault() is dereferenced below.
    EXPECT_NE(model->openTrustStorage(), nullptr);
    TrustedPeer peer = kittest::peerFor(device, std::move(name)).withCollectionEditing(canEdit);
    model->vault()->savePeer(peer);
    return peer;
}

}  // namespace pax::testing
