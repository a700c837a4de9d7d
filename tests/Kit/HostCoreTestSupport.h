#pragma once

// A host core on 127.0.0.1 with the test delegate, and the client-side steps
// the host tests take against it.

#include "TestHostDelegate.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/Completion.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pax::kittest {

// Records what would be published.
class RecordingAdvertiser final : public RemoteHostAdvertiser {
public:
    void publish(Service service) override;
    void withdraw() override;
    std::vector<std::string> calls() const;  // "publish NAME TYPE PORT v=1", "withdraw"
    std::vector<Service> published() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Service> published_;
};

// Collects the kit's diagnostics lines while it lives.
class DiagnosticLines {
public:
    DiagnosticLines();
    ~DiagnosticLines();
    std::vector<std::string> lines() const;
    // Lines containing `text`.
    std::size_t count(const std::string& text) const;
    // Returns once a line containing `text` has been seen `times` times.
    QCoro::Task<> until(std::string text, std::size_t times = 1);

private:
    void add(const std::string& line);
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// A wall clock and a continuous clock the test moves by hand, starting now.
struct ManualClocks {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::chrono::nanoseconds> offset = std::make_shared<std::chrono::nanoseconds>(0);
    RemoteDate dateBase = RemoteDate(std::chrono::system_clock::now());
    ContinuousClock::time_point nowBase = ContinuousClock::now();
    void advance(std::chrono::nanoseconds span);
    RemoteHostCore::Clocks clocks() const;
};

// The RemoteError an operation failed with; none for any other failure.
std::optional<RemoteError> remoteError(std::exception_ptr error);

ClientHello laptopHello(std::set<std::string> features);
ClientHello laptopHello();
TrustedPeer peerFor(const RemoteIdentity& identity, std::string name = "Laptop");

struct HostHarness {
    explicit HostHarness(RemoteHostConfiguration configuration = {}, RemoteHostCore::Clocks clocks = {});
    ~HostHarness();

    std::shared_ptr<TestHostDelegate> delegate = std::make_shared<TestHostDelegate>();
    std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
    RemoteIdentity identity;
    std::shared_ptr<RemoteHostCore> core;
    std::uint16_t port = 0;

    // Starts the listener on 127.0.0.1 (blocking; not inside a coroutine).
    void start();
    // The device becomes a paired peer of the host.
    TrustedPeer trust(const RemoteIdentity& device, std::string name = "Laptop");
    // What a client records about this host.
    TrustedHost trustedHost(std::string peerID) const;
    QCoro::Task<PairingInvite> invite();
    // A session over a fresh TCP connection.
    QCoro::Task<std::shared_ptr<RemoteConnection>> open(const RemoteIdentity& device, ClientHello hello);
    QCoro::Task<std::shared_ptr<RemoteConnection>> open(const RemoteIdentity& device);
};

// A session driven frame by frame: handshake and hello done, nothing else.
struct RawSession {
    std::shared_ptr<SecureChannel> channel;
    HostHello greeting;
    static QCoro::Task<RawSession> open(const HostHarness& host, const RemoteIdentity& device,
                                        ClientHello hello);
    // The same with any host on 127.0.0.1.
    static QCoro::Task<RawSession> open(std::uint16_t port, RemotePublicIdentity host,
                                        const RemoteIdentity& device, ClientHello hello);
    QCoro::Task<> sendRequest(std::uint32_t id, std::string op, std::map<std::string, std::string> meta = {},
                              Bytes body = {});
    // The next frame that is not an event.
    QCoro::Task<Frame> nextReply();
};

}  // namespace pax::kittest
