#pragma once

// A host model over a small library store, with the settings a test host
// shares under (no advertisement), and the client steps tests take against
// the core it runs on 127.0.0.1.

#include "DispatcherTestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteConnection.h"
#include "RemoteHost/RemoteHostModel.h"

#include <memory>
#include <optional>

namespace pax::testing {

// A pairing a device attempts; filled in when it ends.
struct PairingAttempt {
    std::optional<RemoteConnection::Paired> paired;
    std::optional<RemoteError> refusal;
    bool done = false;
};

// The outcome of one request: its status and reason, the body on success.
struct RequestOutcome {
    std::int64_t status = 0;
    std::string reason;
    Bytes body;
};

// A session of a paired device with a host; throws RemoteError when refused.
QCoro::Task<std::shared_ptr<RemoteConnection>> connectToHost(TrustedHost host, RemoteIdentity device);
std::string textOf(const Bytes& bytes);
struct HostModelTestRequests {
    // One request and its outcome, refusals included.
    static RequestOutcome send(RemoteConnection& connection, const std::string& op,
                               const std::string& body = {});
};

// Starts a device's pairing from the invite; it runs alongside the caller.
std::shared_ptr<PairingAttempt> startPairing(const PairingInvite& invite, const RemoteIdentity& device);

class HostModelTest : public DispatcherTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sharing on, and the host serving (asserted).
    void startSharing();
    PairingInvite makeInvite();
    // Starts a device's pairing from the invite; runs alongside the test.
    std::shared_ptr<PairingAttempt> beginPairing(const PairingInvite& invite, const RemoteIdentity& device);
    // What a device records about this host after pairing.
    TrustedHost trustedHost(const std::string& peerID) const;
    // A session of a paired device; throws RemoteError when refused.
    std::shared_ptr<RemoteConnection> openSession(const RemoteIdentity& device);
    static RequestOutcome request(RemoteConnection& connection, const std::string& op,
                                  const std::string& body = {});
    // A paired device stored directly in the model's trust storage.
    TrustedPeer storePeer(const RemoteIdentity& device, std::string name, bool canEdit = false);

public:
    std::unique_ptr<RemoteHostModel> model;
};

}  // namespace pax::testing
