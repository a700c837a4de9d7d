#pragma once

// A client session against a host core on 127.0.0.1, on a continuous clock
// and a wall clock the test moves by hand, with dialers whose behaviour per
// address the test scripts and a network path the test changes.

#include "RemoteClient/HostSession.h"

#include "../Kit/HostCoreTestSupport.h"
#include "../Playback/PlaybackTestSupport.h"

#include "Platform/NetworkPathSource.h"

#include "PaxellonKit/ByteStream.h"
#include "Platform/Completion.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pax::testing {

// A network path whose facts the test sets and whose changes it announces.
class TestNetworkPath final : public NetworkPathSource {
public:
    bool satisfied = true;
    bool expensive = false;
    std::optional<QString> interface = QStringLiteral("Wi-Fi");
    bool local = true;

    bool isSatisfied() const override { return satisfied; }
    bool isExpensive() const override { return expensive; }
    std::optional<QString> interfaceName() const override { return interface; }
    bool reachesLocalNetwork() const override { return local; }
    NetworkPathUpdates updates() override;
    // Every subscriber hears the satisfied flag.
    void announce();

private:
    std::vector<std::weak_ptr<detail::NetworkPathChannel>> channels_;
};

// A stream that passes through to another one under a name of its choice,
// and can hold its first read until the test opens its gate.
class NamedStream final : public ByteStream {
public:
    NamedStream(std::shared_ptr<ByteStream> inner, std::string description, bool gated = false);
    std::string endpointDescription() const override { return description_; }
    QCoro::Task<bool> isClosed() override { return inner_->isClosed(); }
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override { return inner_->start(timeout); }
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override;
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override;
    QCoro::Task<> cancel() override;
    void open();
    bool cancelled() const { return cancelled_; }

private:
    std::shared_ptr<ByteStream> inner_;
    std::string description_;
    std::shared_ptr<Completion<Done>> gate_;
    bool cancelled_ = false;
};

enum class Dial {
    connect,  // a TCP stream to the host core
    refuse,   // fails at once
    hang,     // waits until cancelled or released
    gated,    // connects, then holds the handshake until the gate opens
};

struct DialScript {
    // Taken first, one per dial, before the behaviour by address.
    std::deque<Dial> next;
    std::map<std::string, Dial> byAddress;
    Dial otherwise = Dial::connect;
    // What the connected stream calls its other end; the real one when empty.
    std::string description;
    // "address:port" of each dial, and the virtual milliseconds when it began.
    std::vector<std::string> dials;
    std::vector<std::int64_t> dialTimes;
    std::vector<std::shared_ptr<Completion<Done>>> hanging;
    std::vector<std::shared_ptr<NamedStream>> gatedStreams;
    std::vector<std::shared_ptr<NamedStream>> streams;
};

enum class RelayDial { connect, refuse403Removed, refuse426, hang };

struct RelayScript {
    RelayDial behaviour = RelayDial::connect;
    std::vector<std::int64_t> dialTimes;
    int abandoned = 0;
    std::vector<std::shared_ptr<NamedStream>> streams;
    std::vector<std::shared_ptr<Completion<Done>>> hanging;
};

struct SessionRig {
    // `trusted`: the host knows the device.
    explicit SessionRig(bool trusted = true);
    ~SessionRig();

    kittest::HostHarness host;
    RemoteIdentity device;
    HandClock clock;
    ContinuousClock::time_point start;
    RemoteDate wallBase = remoteDate(1'800'000'000);
    std::shared_ptr<TestNetworkPath> network = std::make_shared<TestNetworkPath>();
    std::shared_ptr<DialScript> local = std::make_shared<DialScript>();
    std::shared_ptr<RelayScript> relay = std::make_shared<RelayScript>();
    TrustedHost trusted;
    std::vector<std::string> states;
    std::shared_ptr<HostSession> session;

    // A relay route and a credential without a readable expiry: the relay may be tried.
    void giveRelay();
    HostSession::Setup setup(SessionConfiguration configuration = {});
    // Makes `session` and records its states.
    HostSession& make(SessionConfiguration configuration = {});
    HostSession& make(HostSession::Setup setup);
    // A relay given, local dials going `local`'s way and relay dials `relay`'s:
    // makes `session` and starts connecting it.
    HostSession& connectWithRelay(Dial local, RelayDial relay = RelayDial::connect);
    RemoteDate wallNow() const;
    std::int64_t virtualMilliseconds() const;
    // Moves both clocks in steps, letting the main loop run between them.
    void advance(std::chrono::milliseconds span,
                 std::chrono::milliseconds step = std::chrono::milliseconds(10));
    // Lets the main loop run for a moment of real time.
    static void settle(int turns = 20);
    bool waitForState(ConnectionState state);
    // Answers "library.snapshot" with revisions of `version`.
    void answerSnapshots(std::int64_t libraryRevision = 7, std::int64_t collectionsRevision = 3,
                         std::int64_t searchIndexGeneration = 2);
    int handledCount(const std::string& op);
};

}  // namespace pax::testing
