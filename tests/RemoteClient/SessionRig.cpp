/*
 * Builds client sessions whose dials all end at the rig's one host core, whatever address they
 * name. A setup carries two dialers that note each dial in a shared script, then refuse, hang, or
 * connect and wrap the socket in a NamedStream the test can inspect. The scripts are read as a
 * dial begins, so a test changes them before the call that dials. Session time comes from the
 * hand-moved clock, while progress comes from running the Qt main loop, so waiting and advancing
 * are separate steps.
 */
#include "SessionRig.h"

#include "support/Eventually.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RawConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace pax::testing {

using namespace std::chrono_literals;

// The path keeps a weak reference, so a channel lives no longer than its subscriber's side holds
// it, and announce skips those that have gone.
NetworkPathUpdates TestNetworkPath::updates() {
    auto channel = std::make_shared<detail::NetworkPathChannel>();
    channels_.push_back(channel);
    return NetworkPathUpdates(channel, [] {});
}

// The flag is read at the time of the call, so a test sets it first. The other facts are not
// pushed; they are read through the getters.
void TestNetworkPath::announce() {
    for (const auto& weak : channels_)
        if (auto channel = weak.lock()) channel->push(satisfied);
}

NamedStream::NamedStream(std::shared_ptr<ByteStream> inner, std::string description, bool gated)
    : inner_(std::move(inner)), description_(std::move(description)) {
    if (gated) gate_ = std::make_shared<Completion<Done>>();
}

QCoro::Task<> NamedStream::send(Bytes bytes, CancellationToken token) {
    // The coroutine holds its own reference, so the inner stream outlives a suspension even if
    // this wrapper is destroyed meanwhile.
    auto inner = inner_;
    co_await inner->send(std::move(bytes), std::move(token));
}

QCoro::Task<Bytes> NamedStream::receive(std::size_t count, CancellationToken token) {
    auto inner = inner_;
    // Sends pass the gate freely, so a gated handshake can go out but its answer stays unread.
    // Cancelling the stream ends this wait with an error.
    if (auto gate = gate_) co_await gate->take();
    Bytes bytes = co_await inner->receive(count, std::move(token));
    co_return bytes;
}

QCoro::Task<> NamedStream::cancel() {
    cancelled_ = true;
    // The gate fails before the inner stream is cancelled: a held read has not reached the inner
    // stream yet, so cancelling that alone would leave it waiting.
    if (gate_) gate_->setError(std::make_exception_ptr(CancelledError()));
    auto inner = inner_;
    co_await inner->cancel();
}

void NamedStream::open() {
    if (gate_) gate_->setValue(Done{});
}

namespace {

// Ends in two ways: a value set by the test lets the caller carry on, and a cancelled token makes
// the wait throw CancelledError.
QCoro::Task<> hangUntilReleased(std::shared_ptr<Completion<Done>> hold, CancellationToken token) {
    const auto registration =
        token.onCancel([hold] { hold->setError(std::make_exception_ptr(CancelledError())); });
    co_await hold->take();
}

// A coroutine must own what it uses after a suspension, so the script and strings come by value.
// The start time is passed in, which keeps the rig itself out of the frame.
QCoro::Task<std::shared_ptr<ByteStream>> scriptedDial(std::shared_ptr<DialScript> script,
                                                      std::uint16_t hostPort, std::int64_t at,
                                                      std::string address, std::uint16_t port,
                                                      CancellationToken token) {
    script->dials.push_back(address + ":" + std::to_string(port));
    script->dialTimes.push_back(at);
    const auto found = script->byAddress.find(address);
    // An entry in next wins over the address, and the address over otherwise. With next holding
    // two gated entries, the first two dials are gated and a third falls back to its address or to
    // otherwise.
    Dial behaviour = found == script->byAddress.end() ? script->otherwise : found->second;
    if (!script->next.empty()) {
        behaviour = script->next.front();
        script->next.pop_front();
    }
    // The dial is already noted above, so refused dials count too.
    if (behaviour == Dial::refuse) throw RawConnection::ConnectionError::failed("Connection refused");
    if (behaviour == Dial::hang) {
        auto hold = std::make_shared<Completion<Done>>();
        script->hanging.push_back(hold);
        // A hang released with a value does not fail: it goes on to connect below like an ordinary
        // dial.
        co_await hangUntilReleased(hold, token);
    }
    auto raw = std::make_shared<RawConnection>("127.0.0.1", hostPort);
    co_await raw->start(5s);
    const std::string description =
        script->description.empty() ? raw->endpointDescription() : script->description;
    auto stream = std::make_shared<NamedStream>(raw, description, behaviour == Dial::gated);
    // Noted after the socket has connected, so a test that waits for a number of streams knows
    // their connections are up.
    script->streams.push_back(stream);
    if (behaviour == Dial::gated) script->gatedStreams.push_back(stream);
    std::shared_ptr<ByteStream> result = stream;
    co_return result;
}

QCoro::Task<HostSession::RelayChannel> scriptedRelay(std::shared_ptr<RelayScript> script,
                                                     std::uint16_t hostPort, std::int64_t at,
                                                     CancellationToken token) {
    script->dialTimes.push_back(at);
    switch (script->behaviour) {
        case RelayDial::refuse403Removed:
            throw RelayError::refused(403, "removed");
        case RelayDial::refuse426:
            throw RelayError::refused(426, "update required");
        case RelayDial::hang: {
            auto hold = std::make_shared<Completion<Done>>();
            script->hanging.push_back(hold);
            co_await hangUntilReleased(hold, token);
            break;
        }
        case RelayDial::connect:
            break;
    }
    auto raw = std::make_shared<RawConnection>("127.0.0.1", hostPort);
    co_await raw->start(5s);
    auto stream = std::make_shared<NamedStream>(raw, "relay https://relay.test");
    script->streams.push_back(stream);
    HostSession::RelayChannel channel;
    channel.stream = stream;
    // The channel's callback may outlive the script, so it holds it weakly; once the script is
    // gone the count is skipped and the stream is still cancelled.
    std::weak_ptr<RelayScript> weakScript = script;
    channel.abandon = [weakScript, stream](std::exception_ptr) {
        if (auto owner = weakScript.lock()) ++owner->abandoned;
        // The stream is a parameter and not a capture: parameters are copied into the coroutine's
        // frame, while captures would die with the closure when abandon returns, before the cancel
        // has ended.
        auto cancel = [](std::shared_ptr<NamedStream> s) -> QCoro::Task<> { co_await s->cancel(); };
        cancel(stream);
    };
    co_return channel;
}

}  // namespace

// The host starts first because setup reads its port. The trusted record is filled in even when
// the host does not know the device, so such a rig can still dial.
SessionRig::SessionRig(bool trustedDevice) {
    host.start();
    if (trustedDevice) host.trust(device);
    start = clock.time().now();
    trusted = host.trustedHost(device.fingerprint());
}

// The session's dialers and wall clock point back into the rig, so the session goes first, and the
// loop then runs its leftover events while the host and clock still exist.
SessionRig::~SessionRig() {
    if (session) session->close();
    session.reset();
    settle(5);
}

void SessionRig::giveRelay() {
    RelayRoute route;
    route.origin = "https://relay.test";
    route.hostID = std::string(64, 'a');
    trusted.relay = route;
    trusted.relayCredential = "credential-without-a-readable-payload";
}

// Follows the virtual clock from wallBase: after advancing 1500 ms it reads wallBase plus 1.5 s.
// Changing wallBase moves the wall clock alone.
RemoteDate SessionRig::wallNow() const {
    return wallBase + std::chrono::duration<double>(clock.time().now() - start);
}

std::int64_t SessionRig::virtualMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time().now() - start).count();
}

// The trusted host is copied here, so giveRelay has to come before. The dialers capture the script
// pointers: editing a script still takes effect later, replacing the pointer does not.
HostSession::Setup SessionRig::setup(SessionConfiguration configuration) {
    HostSession::Setup made;
    made.host = trusted;
    made.identity = device;
    made.network = network;
    made.time = clock.time();
    made.wallClock = [this] { return wallNow(); };
    made.configuration = configuration;
    ClientHello hello = kittest::laptopHello();
    hello.deviceClass = "computer";
    made.clientHello = hello;
    const std::uint16_t port = host.port;
    auto script = local;
    made.localDialer = [this, script, port](std::string address, std::uint16_t dialPort,
                                            std::chrono::milliseconds, CancellationToken token) {
        return scriptedDial(script, port, virtualMilliseconds(), std::move(address), dialPort,
                            std::move(token));
    };
    auto relayScript = relay;
    made.relayDialer = [this, relayScript, port](RelayRoute, RelayDialer::Credentials,
                                                 CancellationToken token) {
        return scriptedRelay(relayScript, port, virtualMilliseconds(), std::move(token));
    };
    return made;
}

HostSession& SessionRig::make(SessionConfiguration configuration) {
    return make(setup(configuration));
}

HostSession& SessionRig::make(HostSession::Setup made) {
    session = HostSession::create(std::move(made));
    HostSession* raw = session.get();
    // Connected after creation, so states lists the changes signalled from here on and not the
    // initial state.
    QObject::connect(raw, &HostSession::stateChanged, raw,
                     [this, raw] { states.push_back(raw->state().text()); });
    settle(2);
    // The reference is good until the next make or a reset of session.
    return *session;
}

HostSession& SessionRig::connectWithRelay(Dial localDial, RelayDial relayDial) {
    giveRelay();
    local->otherwise = localDial;
    relay->behaviour = relayDial;
    HostSession& made = make();
    made.connect();
    return made;
}

void SessionRig::advance(std::chrono::milliseconds span, std::chrono::milliseconds step) {
    for (auto moved = 0ms; moved < span; moved += step) {
        // The last step is cut to what remains: 25 ms in steps of 10 moves 10, 10 and 5.
        clock.advance(std::min(step, span - moved));
        settle(2);
    }
}

// Runs what is already due without sleeping, so a result expected from another thread needs
// eventually instead.
void SessionRig::settle(int turns) {
    for (int turn = 0; turn < turns; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool SessionRig::waitForState(ConnectionState state) {
    return eventually([&] { return session->state() == state; });
}

void SessionRig::answerSnapshots(std::int64_t libraryRevision, std::int64_t collectionsRevision,
                                 std::int64_t searchIndexGeneration) {
    host.delegate->with([&](kittest::TestHostDelegate::State& state) {
        LibrarySnapshotDTO snapshot;
        snapshot.hostName = "Studio";
        snapshot.libraryRevision = libraryRevision;
        snapshot.collectionsRevision = collectionsRevision;
        snapshot.searchIndexGeneration = searchIndexGeneration;
        snapshot.canSearch = true;
        state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
            return RemoteReply::json(snapshot);
        };
    });
}

int SessionRig::handledCount(const std::string& op) {
    return host.delegate->with([&](kittest::TestHostDelegate::State& state) {
        return int(std::count(state.handled.begin(), state.handled.end(), op));
    });
}

}  // namespace pax::testing
