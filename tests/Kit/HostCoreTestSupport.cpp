/*
 * Runs a RemoteHostCore inside the test process and connects to it over loopback TCP. HostHarness
 * creates the core in its constructor, but start() must run before anything that uses port;
 * trust() adds a device to the delegate's peers, and open() then connects as a given device.
 * RawSession takes the connection steps one by one and leaves the test with bare frames.
 * DiagnosticLines and RecordingAdvertiser keep their records behind mutexes, so a test can read
 * them while other threads write.
 */
#include "HostCoreTestSupport.h"

#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Coroutines.h"

namespace pax::kittest {

using namespace std::chrono_literals;

void RecordingAdvertiser::publish(Service service) {
    std::lock_guard lock(mutex_);
    // Built before service is moved from below. Name Host, type t, port 7000 and one txt pair v=1
    // give "publish Host t 7000 v=1"; without txt pairs the text ends at the port.
    std::string call = "publish " + service.name + " " + service.type + " " + std::to_string(service.port);
    for (const auto& [key, value] : service.txt) call += " " + key + "=" + value;
    calls_.push_back(call);
    published_.push_back(std::move(service));
}

void RecordingAdvertiser::withdraw() {
    std::lock_guard lock(mutex_);
    // published_ keeps its entries, so published() is a history of publications and not what is
    // advertised now.
    calls_.push_back("withdraw");
}

std::vector<std::string> RecordingAdvertiser::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<RemoteHostAdvertiser::Service> RecordingAdvertiser::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

// Owned jointly by DiagnosticLines and the sink lambda, so a sink call that is still running while
// the object goes away keeps valid state.
struct DiagnosticLines::Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
    struct Waiter {
        std::string text;
        std::size_t times;
        std::shared_ptr<Completion<Done>> continuation;
    };
    std::vector<Waiter> waiters;
    // The caller holds the mutex. This counts matching lines, not occurrences: a line that has the
    // text twice adds one.
    std::size_t countLocked(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
};

DiagnosticLines::DiagnosticLines() : shared_(std::make_shared<Shared>()) {
    RemoteDiagnostics::setSink([shared = shared_](const std::string& line) {
        std::vector<std::shared_ptr<Completion<Done>>> ready;
        {
            std::lock_guard lock(shared->mutex);
            shared->lines.push_back(line);
            for (auto it = shared->waiters.begin(); it != shared->waiters.end();) {
                // The new line is already stored, so it counts towards this waiter. The count
                // starts afresh over the whole record each time.
                if (shared->countLocked(it->text) >= it->times) {
                    ready.push_back(it->continuation);
                    it = shared->waiters.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Completed after the lock is released: a coroutine resumed from here could call count()
        // or until(), which take the same non-recursive mutex.
        for (auto& waiter : ready) waiter->setValue(Done{});
    });
}

DiagnosticLines::~DiagnosticLines() {
    // Leaves an empty sink and does not restore an earlier one, so the lifetimes of two
    // DiagnosticLines should not overlap.
    RemoteDiagnostics::setSink({});
}

std::vector<std::string> DiagnosticLines::lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
}

std::size_t DiagnosticLines::count(const std::string& text) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->countLocked(text);
}

// Lines from before the call count too: with times 2 and one match on record, one more matching
// line completes the wait.
QCoro::Task<> DiagnosticLines::until(std::string text, std::size_t times) {
    auto waiter = std::make_shared<Completion<Done>>();
    {
        std::lock_guard lock(shared_->mutex);
        // The check and the registration share one lock. Otherwise the last needed line could
        // arrive between them and the waiter would miss it.
        if (shared_->countLocked(text) >= times) co_return;
        shared_->waiters.push_back({text, times, waiter});
    }
    co_await waiter->take();
}

void ManualClocks::advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(*mutex);
    *offset += span;
}

// The lambdas copy the shared pointers, not this object, so a later advance() moves clocks already
// handed out, even if this ManualClocks is gone. Both read the one offset and stay in step: after
// advance(5s) each is five seconds past its base, however much real time went by.
RemoteHostCore::Clocks ManualClocks::clocks() const {
    auto m = mutex;
    auto o = offset;
    const RemoteDate date0 = dateBase;
    const ContinuousClock::time_point now0 = nowBase;
    RemoteHostCore::Clocks clocks;
    clocks.date = [m, o, date0] {
        std::lock_guard lock(*m);
        return date0 + std::chrono::duration_cast<RemoteDate::duration>(*o);
    };
    clocks.now = [m, o, now0] {
        std::lock_guard lock(*m);
        return now0 + *o;
    };
    return clocks;
}

std::optional<RemoteError> remoteError(std::exception_ptr error) {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        return remote;
    } catch (...) {
    }
    return std::nullopt;
}

ClientHello laptopHello(std::set<std::string> features) {
    ClientHello hello;
    hello.name = "Test Laptop";
    hello.deviceClass = "laptop";
    hello.protocolMinor = RemoteProtocol::minorVersion;
    hello.features = std::move(features);
    return hello;
}

ClientHello laptopHello() {
    return laptopHello(RemoteProtocol::features());
}

TrustedPeer peerFor(const RemoteIdentity& identity, std::string name) {
    TrustedPeer peer;
    // The id is the device's fingerprint, the same value open() passes as the peer ID, so both
    // sides name the peer alike.
    peer.id = identity.fingerprint();
    peer.name = std::move(name);
    peer.deviceClass = "laptop";
    peer.identity = identity.publicIdentity();
    peer.pairedAt = remoteDate(1'700'000'000);
    peer.rights = TrustedPeer::defaultRights();
    return peer;
}

HostHarness::HostHarness(RemoteHostConfiguration configuration, RemoteHostCore::Clocks clocks) {
    // The delegate, identity and advertiser come from their member initializers, which have run by
    // now.
    core = RemoteHostCore::create(delegate, identity, configuration, advertiser, std::move(clocks));
}

HostHarness::~HostHarness() {
    // Blocks until the core has stopped, while the delegate and advertiser members still exist.
    pax::waitFor(core->stop());
}

void HostHarness::start() {
    // port is 0 until this line has run; trustedHost(), invite() and both ways to open a session
    // read it.
    port = pax::waitFor(core->start(0, std::nullopt, false, true));
}

TrustedPeer HostHarness::trust(const RemoteIdentity& device, std::string name) {
    TrustedPeer peer = peerFor(device, std::move(name));
    // Goes through with() to change the delegate's state. open() does not add the device by
    // itself.
    delegate->with([&](TestHostDelegate::State& state) { state.peers.push_back(peer); });
    return peer;
}

TrustedHost HostHarness::trustedHost(std::string peerID) const {
    TrustedHost host;
    host.id = identity.fingerprint();
    host.name = "Test Host";
    host.identity = identity.publicIdentity();
    host.endpoints = {"127.0.0.1"};
    host.port = port;
    host.pairedAt = remoteDate(1'700'000'000);
    host.peerID = std::move(peerID);
    return host;
}

QCoro::Task<PairingInvite> HostHarness::invite() {
    const std::vector<std::string> endpoints{"127.0.0.1:" + std::to_string(port)};
    // This is the system clock, also when the harness was given manual clocks.
    const RemoteDate now(std::chrono::system_clock::now());
    std::optional<PairingInvite> made = co_await core->makeInvite("Test Host", endpoints, std::nullopt, now);
    if (!made) throw Error("no invite");
    co_return *made;
}

// device is a reference used after the first suspension, so it must outlive the returned task.
QCoro::Task<std::shared_ptr<RemoteConnection>> HostHarness::open(const RemoteIdentity& device,
                                                                 ClientHello hello) {
    auto stream = std::make_shared<RawConnection>("127.0.0.1", port);
    co_await stream->start(5s);
    const TrustedHost host = trustedHost(device.fingerprint());
    co_return co_await RemoteConnection::openSession(stream, host, device, hello, 10s);
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostHarness::open(const RemoteIdentity& device) {
    co_return co_await open(device, laptopHello());
}

QCoro::Task<RawSession> RawSession::open(const HostHarness& host, const RemoteIdentity& device,
                                         ClientHello hello) {
    co_return co_await open(host.port, host.identity.publicIdentity(), device, std::move(hello));
}

QCoro::Task<RawSession> RawSession::open(std::uint16_t port, RemotePublicIdentity host,
                                         const RemoteIdentity& device, ClientHello hello) {
    auto stream = std::make_shared<RawConnection>("127.0.0.1", port);
    co_await stream->start(5s);
    RawSession session;
    session.channel = std::make_shared<SecureChannel>(stream);
    // The handshake has to finish before the hellos are exchanged, as they travel over the channel
    // it sets up.
    co_await Handshakes::initiateSession(*session.channel, device, host);
    session.greeting = co_await RemoteConnection::exchangeHello(session.channel, hello, 10s);
    co_return session;
}

QCoro::Task<> RawSession::sendRequest(std::uint32_t id, std::string op,
                                      std::map<std::string, std::string> meta, Bytes body) {
    Frame frame;
    frame.header.kind = FrameKind::request;
    frame.header.id = id;
    frame.header.op = std::move(op);
    // An empty map leaves meta unset, which is not the same as a meta that is present and empty.
    if (!meta.empty()) frame.header.meta = std::move(meta);
    frame.body = std::move(body);
    co_await channel->send(frame);
}

// Events met on the way are dropped, not queued. The frame is not matched to a request id, so a
// test with several requests open must compare header.id itself.
QCoro::Task<Frame> RawSession::nextReply() {
    for (;;) {
        Frame frame = co_await channel->receive();
        if (frame.header.kind != FrameKind::event) co_return frame;
    }
}

}  // namespace pax::kittest
