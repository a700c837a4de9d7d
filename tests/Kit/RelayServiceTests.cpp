// The relay end to end against the fake relay service (node on the `ws`
// package): dials the relay's own crypto checks, the session handshake and
// encrypted frames over a relayed channel, credit and frame sizes on the wire,
// "wss" with a certificate the test makes, and a relay that misbehaves.

#include "FakeRelay.h"
#include "KitTestSupport.h"
#include "TestHostDelegate.h"

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RelayStreamProbe.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "Platform/Timeout.h"
#include "support/Eventually.h"
#include "support/HandClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <mutex>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::FakeRelay;
using kittest::RelayParties;
using pax::testing::runToEnd;

// The real socket, with the size of every binary message it sent.
class RecordingSocket final : public RelayWebSocket {
public:
    explicit RecordingSocket(std::shared_ptr<RelayWebSocket> inner) : inner_(std::move(inner)) {}
    void resume() override { inner_->resume(); }
    void close() override { inner_->close(); }
    QCoro::Task<> send(RelayWebSocketMessage message) override {
        {
            std::lock_guard lock(mutex_);
            if (message.kind == RelayWebSocketMessage::Kind::data) sent_.push_back(message.payload);
        }
        co_await inner_->send(std::move(message));
    }
    QCoro::Task<RelayWebSocketMessage> receive() override { return inner_->receive(); }
    std::string summary() const override { return inner_->summary(); }
    std::optional<int> upgradeRefusalStatus() const override { return inner_->upgradeRefusalStatus(); }
    std::vector<Bytes> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::shared_ptr<RelayWebSocket> inner_;
    mutable std::mutex mutex_;
    std::vector<Bytes> sent_;
};

struct Recorder {
    std::mutex mutex;
    std::vector<std::shared_ptr<RecordingSocket>> sockets;
    RelayDialer::SocketFactory factory() {
        return [this](RelayUpgradeRequest request) -> std::shared_ptr<RelayWebSocket> {
            auto socket = std::make_shared<RecordingSocket>(SocketRelayWebSocket::open(std::move(request)));
            std::lock_guard lock(mutex);
            sockets.push_back(socket);
            return socket;
        };
    }
};

const websocket::Headers hostHeaders{
    {RelayMux::controlHeader, std::to_string(RelayMux::supportedControlVersion)}};

RelayError::Case caseOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const RelayError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RelayError";
    return RelayError::Case::closed;
}

class FixedDelegate : public kittest::TrustOnlyDelegate {
public:
    std::optional<TrustedPeer> peer;
    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) override {
        if (peer && peer->identity.agreementKey == agreementKey) co_return peer;
        co_return std::nullopt;
    }
};

TEST(RelayServiceTests, SessionHandshakeAndEncryptedFramesRunOverARelayedChannel) {
    // The relay acknowledges whatever control text comes: this checks the wire, not the list.
    FakeRelay relay(R"({"controlReply":"ack"})");
    const RelayParties parties;
    Recorder recorder;
    RelayDialer dialer(recorder.factory());
    auto body = [&]() -> QCoro::Task<> {
        auto hostMux = co_await dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                            parties.hostCredentials(relay.origin()), hostHeaders);
        EXPECT_EQ(hostMux->controlVersion(), 2);
        EXPECT_TRUE(hostMux->supportsPairingApproval());
        EXPECT_EQ(hostMux->keepalive(), (RelayKeepalive{"ping", "pong"}));
        auto clientMux = co_await dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                              parties.clientCredentials());
        auto clientStream = std::make_shared<MuxOwnedStream>(co_await clientMux->openChannel(), clientMux);
        std::shared_ptr<RelayStream> hostStream = co_await hostMux->nextChannel();
        EXPECT_TRUE(hostStream != nullptr);
        EXPECT_EQ(hostStream->endpointDescription(), "relay " + relay.origin());

        FixedDelegate delegate;
        delegate.peer = TrustedPeer{"peer",
                                    "Laptop",
                                    "laptop",
                                    parties.client.publicIdentity(),
                                    remoteDate(1'700'000'000),
                                    std::nullopt,
                                    TrustedPeer::defaultRights()};
        SecureChannel client(clientStream), host(hostStream);
        RemotePublicIdentity seenByHost;
        {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                co_await Handshakes::initiateSession(client, parties.client, parties.host.publicIdentity());
            });
            group.start([&]() -> QCoro::Task<> {
                const Bytes first = co_await host.receiveHandshakeMessage();
                const Bytes rest(first.begin() + 1, first.end());
                seenByHost = co_await Handshakes::respond(host, rest, parties.host, delegate);
            });
            co_await group.wait();
        }
        EXPECT_EQ(seenByHost, parties.client.publicIdentity());

        // A long reply crosses the relay in many frames and comes back whole.
        Bytes reply(600'000);
        for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 13);
        Bytes joined;
        {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> { co_await host.sendReply(4, 200, std::nullopt, reply); });
            group.start([&]() -> QCoro::Task<> {
                for (;;) {
                    Frame frame = co_await client.receive();
                    joined.insert(joined.end(), frame.body.begin(), frame.body.end());
                    if (frame.header.kind == FrameKind::end) break;
                }
            });
            co_await group.wait();
        }
        EXPECT_EQ(joined, reply);

        // A control request and its reply, "/" unescaped on the way.
        RelayMux::ControlFields fields{{"list", std::string("a/b")}};
        const RelayControlReply answer = co_await hostMux->control("devices", std::move(fields), 5s);
        EXPECT_TRUE(answer.isAck());
        EXPECT_EQ(answer.op, "devices");
        EXPECT_EQ(answer.seq, 7);

        // Closing the client's stream ends its multiplexer, and the host's side sees the close.
        co_await clientStream->cancel();
        EXPECT_TRUE(clientMux->isStopped());
        try {
            co_await hostStream->receive(1);
            ADD_FAILURE() << "read from a closed channel";
        } catch (const RelayError& error) {
            EXPECT_EQ(error.which(), RelayError::Case::closed);
        }
        EXPECT_FALSE(hostMux->isStopped());
        hostMux->shutdown();
    };
    runToEnd(body());
}

TEST(RelayServiceTests, AWriteIsCutIntoFullFramesWithinTheCreditAndCreditComesBack) {
    FakeRelay relay;
    const RelayParties parties;
    Recorder recorder;
    RelayDialer dialer(recorder.factory());
    auto body = [&]() -> QCoro::Task<> {
        auto hostMux = co_await dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                            parties.hostCredentials(relay.origin()), hostHeaders);
        auto clientMux = co_await dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                              parties.clientCredentials());
        auto clientStream = co_await clientMux->openChannel();
        auto hostStream = co_await hostMux->nextChannel();
        Bytes data(200'000, 0x5A);
        co_await clientStream->send(data);
        EXPECT_EQ(clientStream->sendCredit(), 62'148);
        std::vector<std::size_t> sizes;
        for (const Bytes& message : recorder.sockets[1]->sent()) sizes.push_back(message.size());
        EXPECT_EQ(sizes, (std::vector<std::size_t>{24, 24 + 65'535, 24 + 65'535, 24 + 65'535, 24 + 3'395}));

        // Reading half the window returns it at once; what is left goes back before a read blocks.
        const Bytes first = co_await hostStream->receive(131'074);
        EXPECT_EQ(hostStream->unacknowledged(), 0);
        const Bytes rest = co_await hostStream->receive(68'926);
        EXPECT_EQ(rest.size(), 68'926u);
        EXPECT_EQ(hostStream->unacknowledged(), 68'926);
        auto pending = hostStream->receive(1);  // blocks: first returns the 68,926
        co_await clientStream->send(Bytes(1, 1));
        const Bytes last = co_await std::move(pending);
        EXPECT_EQ(last, Bytes(1, 1));
        // All 200,001 bytes but the last one came back as credit.
        auto creditBack = [&](CancellationToken token) {
            return RelayStreamProbe::sendCreditReaches(clientStream, 262'147, token);
        };
        EXPECT_EQ(co_await withTimeout(pax::testing::eventuallyLimit, creditBack), 262'147);
        hostMux->shutdown();
        clientMux->shutdown();
    };
    runToEnd(body());
}

TEST(RelayServiceTests, InboundChannelsComeOutInTheOrderClientsOpenedThem) {
    FakeRelay relay;
    const RelayParties parties;
    RelayDialer dialer;
    auto body = [&]() -> QCoro::Task<> {
        auto hostMux = co_await dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                            parties.hostCredentials(relay.origin()), hostHeaders);
        std::vector<std::shared_ptr<RelayMux>> clients;
        for (std::uint8_t i = 0; i < 3; ++i) {
            auto mux = co_await dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                            parties.clientCredentials());
            auto stream = co_await mux->openChannel();
            co_await stream->send(Bytes(1, i));
            clients.push_back(mux);
        }
        for (std::uint8_t i = 0; i < 3; ++i) {
            auto stream = co_await hostMux->nextChannel();
            EXPECT_EQ(co_await stream->receive(1), Bytes(1, i));
        }
        hostMux->shutdown();
        // A stopped host hands out no more channels.
        EXPECT_EQ(co_await hostMux->nextChannel(), nullptr);
    };
    runToEnd(body());
}

TEST(RelayServiceTests, ThePairingDialPassesTheRelaysCheckAndATamperedPassDoesNot) {
    FakeRelay relay;
    const RelayParties parties;
    RelayDialer dialer;
    const Bytes secret = kittest::repeated(0x77, 32);
    const std::string pass = RelayAdmission::makePairingPass(
        parties.hostID(), secret, std::time(nullptr) + 600, parties.host.signingPrivateKey());
    auto mux =
        runToEnd(dialer.pair(parties.route(relay.origin()), pass, parties.host.signingPublicKey(), secret));
    EXPECT_TRUE(mux->isReady());
    EXPECT_EQ(mux->role(), RelayMux::Role::client);
    mux->shutdown();

    try {
        runToEnd(dialer.pair(parties.route(relay.origin()), pass, parties.host.signingPublicKey(),
                             kittest::repeated(0x78, 32)));
        ADD_FAILURE() << "a pass for another secret was let through";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::refused(401, ""));
    }
}

TEST(RelayServiceTests, TheRelayRefusesATamperedCredentialOrLease) {
    FakeRelay relay;
    const RelayParties parties;
    RelayDialer dialer;
    // A credential the client signed for itself, not the host.
    RelayDialer::Credentials forged{
        RelayAdmission::sign(
            RelayAdmission::ClientCredential{1, parties.hostID(),
                                             RelayAdmission::base64URL(parties.client.signingPublicKey()),
                                             std::time(nullptr) + 600},
            RelayAdmission::credentialPrefix, parties.client.signingPrivateKey()),
        parties.client.signingPrivateKey()};
    // A lease of the right host signed by the host rather than the relay.
    RelayDialer::Credentials selfLease{
        RelayAdmission::sign(
            RelayAdmission::HostLease{1, "1", parties.hostID(),
                                      RelayAdmission::base64URL(parties.host.signingPublicKey()),
                                      relay.origin(), std::time(nullptr) + 600},
            RelayAdmission::leasePrefix, parties.host.signingPrivateKey()),
        parties.host.signingPrivateKey()};
    // The right lease presented with someone else's proof.
    RelayDialer::Credentials wrongProof{parties.lease(relay.origin()), parties.client.signingPrivateKey()};
    auto refusal = [&](const RelayMux::Role role, const RelayDialer::Credentials& credentials) {
        try {
            runToEnd(dialer.dial(parties.route(relay.origin()), role, credentials));
        } catch (const RelayError& error) {
            return error;
        }
        return RelayError(RelayError::Case::closed);
    };
    EXPECT_EQ(refusal(RelayMux::Role::client, forged), RelayError::refused(401, ""));
    EXPECT_EQ(refusal(RelayMux::Role::host, selfLease), RelayError::refused(401, ""));
    EXPECT_EQ(refusal(RelayMux::Role::host, wrongProof), RelayError::refused(401, ""));
    // The genuine ones pass.
    auto host = runToEnd(dialer.dial(parties.route(relay.origin()), RelayMux::Role::host,
                                     parties.hostCredentials(relay.origin())));
    EXPECT_TRUE(host->isReady());
    host->shutdown();
}

TEST(RelayServiceTests, RefusalsOfTheNonceAndOfTheUpgradeReadAsTheUserShouldSeeThem) {
    const RelayParties parties;
    RelayDialer dialer;
    struct Case {
        std::string script;
        RelayError expected;
    };
    const std::vector<Case> cases{
        {R"({"nonceStatus":503,"nonceBody":"busy\n"})", RelayError::refused(503, "busy")},
        {R"({"nonceStatus":403})", RelayError::refused(403, "the relay refused the connection")},
        {R"({"emptyNonce":true})", RelayError(RelayError::Case::protocolViolation)},
        {R"({"upgradeStatus":426,"upgradeBody":"old"})",
         RelayError::refused(426, RelayDialer::updateRequiredMessage)},
        {R"({"upgradeStatus":401,"upgradeBody":"no"})", RelayError::refused(401, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        FakeRelay relay(c.script);
        try {
            runToEnd(dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                 parties.clientCredentials()));
            ADD_FAILURE() << "the dial succeeded";
        } catch (const RelayError& error) {
            EXPECT_EQ(error, c.expected);
        }
    }
}

TEST(RelayServiceTests, AnUnusableRouteSendsNothingAtAll) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const std::string origin = "http://127.0.0.1:" + std::to_string(listener.serverPort());
    const RelayParties parties;
    int sockets = 0;
    RelayDialer dialer([&](RelayUpgradeRequest request) -> std::shared_ptr<RelayWebSocket> {
        ++sockets;
        return SocketRelayWebSocket::open(std::move(request));
    });
    RelayRoute shortID{origin, parties.hostID().substr(1), std::nullopt};
    RelayRoute foreignHTTP{"http://relay.example", parties.hostID(), std::nullopt};
    for (const RelayRoute& route : {shortID, foreignHTTP}) {
        try {
            runToEnd(dialer.dial(route, RelayMux::Role::client, parties.clientCredentials()));
            ADD_FAILURE() << "dialled " << route.origin;
        } catch (const RelayError& error) {
            EXPECT_EQ(error, RelayError::unavailable(RelayDialer::unusableAddress));
        }
        EXPECT_THROW(runToEnd(dialer.pair(route, "pass", parties.host.signingPublicKey(), Bytes(32, 1))),
                     RelayError);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(listener.waitForNewConnection(100));
    EXPECT_EQ(sockets, 0);
}

TEST(RelayServiceTests, DialsLogTheirStepsAndTheSocketOfAFailedUpgrade) {
    std::mutex mutex;
    std::vector<std::string> lines;
    RemoteDiagnostics::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    const RelayParties parties;
    RelayDialer dialer;
    {
        FakeRelay relay;
        auto host = runToEnd(dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                         parties.hostCredentials(relay.origin()), hostHeaders));
        host->shutdown();
    }
    {
        FakeRelay relay(R"({"upgradeStatus":401})");
        EXPECT_THROW(runToEnd(dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                          parties.clientCredentials())),
                     RelayError);
    }
    {
        FakeRelay relay(R"({"nonceStatus":503,"nonceBody":"busy"})");
        EXPECT_THROW(runToEnd(dialer.dial(parties.route(relay.origin()), RelayMux::Role::client,
                                          parties.clientCredentials())),
                     RelayError);
    }
    RemoteDiagnostics::setSink({});
    auto has = [&](const std::string& start, const std::string& end = {}) {
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0 && line.size() >= end.size() &&
                line.compare(line.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("relay host: nonce ok in ", " seconds"));
    EXPECT_TRUE(has("relay host ready upgrade=101 close=0 control=v2 keepalive=on"));
    EXPECT_TRUE(has("relay host: admitted in ", " seconds"));
    EXPECT_TRUE(has("relay client: upgrade failed in ", " upgrade=401 close=0"));
    EXPECT_TRUE(has("relay client: nonce failed in ", "(relay refused: busy)"));
}

TEST(RelayServiceTests, WssWorksWithATrustedCertificateAndFailsWithAnUntrustedOne) {
    const auto certificate = kittest::TestCertificate::make();
    FakeRelay relay("{}", &certificate);
    const RelayParties parties;
    ASSERT_EQ(relay.origin().rfind("https://", 0), 0u);
    RelayDialer trusting({}, 15s, certificate.certificates());
    auto mux = runToEnd(trusting.dial(parties.route(relay.origin()), RelayMux::Role::host,
                                      parties.hostCredentials(relay.origin())));
    EXPECT_TRUE(mux->isReady());
    mux->shutdown();

    // The nonce over HTTPS fails first, as a relay that could not be reached:
    // nothing is sent to a relay whose certificate fails.
    RelayDialer plain;
    EXPECT_THROW(runToEnd(plain.dial(parties.route(relay.origin()), RelayMux::Role::host,
                                     parties.hostCredentials(relay.origin()))),
                 RelayTransportError);
    // And the WebSocket itself checks the certificate too.
    RelayUpgradeRequest request;
    request.secure = true;
    request.hostName = "127.0.0.1";
    request.port = relay.port();
    request.host = "127.0.0.1:" + std::to_string(relay.port());
    request.path = "/host";
    auto socket = SocketRelayWebSocket::open(request);
    socket->resume();
    EXPECT_EQ(caseOf([&] { runToEnd(socket->receive()); }), RelayError::Case::unavailable);
    EXPECT_EQ(socket->summary().rfind("upgrade=none", 0), 0u);
}

// A relay that misbehaves: each ends in a clean RelayError, never a hang.
class HostileRelayTests : public ::testing::Test {
protected:
    const RelayParties parties;
    RelayDialer dialer;

    void SetUp() override {
        dialer.muxOptions.readyTimeout = 3s;
        dialer.muxOptions.keepaliveInterval = 100ms;
        dialer.muxOptions.keepaliveTimeout = 1s;
        dialer.muxOptions.stallTimeout = 400ms;
    }
    std::shared_ptr<RelayMux> dialHost(const FakeRelay& relay) {
        return runToEnd(dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                    parties.hostCredentials(relay.origin()), hostHeaders));
    }
    std::shared_ptr<RelayMux> dialClient(const FakeRelay& relay) {
        return runToEnd(
            dialer.dial(parties.route(relay.origin()), RelayMux::Role::client, parties.clientCredentials()));
    }
    // Waits for the host multiplexer to stop (no more channels) and gives its failure.
    static RelayError::Case stoppedWith(const std::shared_ptr<RelayMux>& host) {
        for (;;) {
            auto channel = runToEnd(host->nextChannel());
            if (!channel) break;
        }
        return caseOf([&] { std::rethrow_exception(host->failure()); });
    }
};

// The relay sends the message soon after it is ready: it may reach the host
// while the dial still finishes, which then fails, or after, which stops the
// multiplexer. Either way the connection ends on that message.
TEST_F(HostileRelayTests, OversizeMessagesEndTheConnectionWithoutBeingHeld) {
    for (const char* script : {R"({"oversizeMessage":true})", R"({"hugeHeader":true})"}) {
        SCOPED_TRACE(script);
        FakeRelay relay(script);
        std::optional<RelayError::Case> ended;
        try {
            ended = stoppedWith(dialHost(relay));
        } catch (const RelayError& error) {
            ended = error.which();
        }
        EXPECT_EQ(ended, RelayError::Case::frameTooLarge);
    }
}

TEST_F(HostileRelayTests, MessagesOutOfPlaceAreProtocolViolations) {
    {
        FakeRelay relay(R"({"binaryBeforeReady":true})");
        EXPECT_EQ(caseOf([&] { dialHost(relay); }), RelayError::Case::protocolViolation);
    }
    {
        FakeRelay relay(R"({"textAfterReady":true})");
        auto host = dialHost(relay);
        auto client = dialClient(relay);
        EXPECT_EQ(caseOf([&] {
                      auto stream = runToEnd(client->openChannel());
                      runToEnd(stream->receive(1));
                  }),
                  RelayError::Case::protocolViolation);
        EXPECT_TRUE(client->isStopped());
    }
    {
        FakeRelay relay(R"({"hostReadyText":"{\"event\":\"ready\",\"role\":\"client\"}"})");
        EXPECT_EQ(caseOf([&] { dialHost(relay); }), RelayError::Case::protocolViolation);
    }
}

TEST_F(HostileRelayTests, NoReadyMessageTimesOut) {
    FakeRelay relay(R"({"noReady":true})");
    EXPECT_EQ(caseOf([&] { dialHost(relay); }), RelayError::Case::timeout);
}

TEST_F(HostileRelayTests, SilenceAfterAPingTimesOut) {
    FakeRelay relay(R"({"noPong":true})");
    auto host = dialHost(relay);
    EXPECT_EQ(stoppedWith(host), RelayError::Case::timeout);
}

// The keepalive sleeps on a clock the test moves: each timeout after a ping
// passes exactly, and the host is seen to have come through it when the
// keepalive goes back to sleep until its next ping instead of giving up.
TEST_F(HostileRelayTests, PongsKeepTheHostUp) {
    FakeRelay relay;
    pax::testing::HandClock clock;
    dialer.muxOptions.sleep = [time = clock.time()](std::chrono::nanoseconds span, CancellationToken token) {
        return time.sleep(std::chrono::ceil<std::chrono::milliseconds>(span), std::move(token));
    };
    const auto interval = std::chrono::ceil<std::chrono::milliseconds>(dialer.muxOptions.keepaliveInterval);
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(dialer.muxOptions.keepaliveTimeout);
    auto host = dialHost(relay);
    for (std::int64_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        clock.advanceOnceAsleep(interval);  // the ping goes out
        ASSERT_TRUE(
            pax::testing::eventually([&] { return host->pongCount() == round || host->isStopped(); }));
        ASSERT_EQ(host->pongCount(), round);
        clock.advanceOnceAsleep(timeout);
        const auto nextPingDue = [&] { return clock.sleeps().size() == std::size_t(2 * round + 1); };
        ASSERT_TRUE(pax::testing::eventually([&] { return nextPingDue() || host->isStopped(); }));
        ASSERT_FALSE(host->isStopped());
        EXPECT_EQ(clock.sleeps().back(), interval);
    }
    host->shutdown();
}

TEST_F(HostileRelayTests, FramesForUnknownChannelsAreDroppedAndTheConnectionLives) {
    FakeRelay relay(R"({"unknownChannel":true})");
    auto host = dialHost(relay);
    auto client = dialClient(relay);
    auto work = [&]() -> QCoro::Task<> {
        auto stream = co_await client->openChannel();
        co_await stream->send(toBytes("hello"));
        auto inbound = co_await host->nextChannel();
        EXPECT_EQ(co_await inbound->receive(5), toBytes("hello"));
    };
    runToEnd(work());
    EXPECT_FALSE(host->isStopped());
    host->shutdown();
}

TEST_F(HostileRelayTests, DataPastTheCreditFailsOnlyThatChannel) {
    FakeRelay relay(R"({"dataPastCredit":true})");
    auto host = dialHost(relay);
    auto client = dialClient(relay);
    auto work = [&]() -> QCoro::Task<> {
        co_await client->openChannel();
        auto inbound = co_await host->nextChannel();
        auto violated = [&](CancellationToken token) { return RelayStreamProbe::ended(inbound, token); };
        co_await withTimeout(pax::testing::eventuallyLimit, violated);
        EXPECT_LE(inbound->buffered(), static_cast<std::size_t>(inbound->creditWindow()));
        // What was within the window can still be read; then the violation shows.
        EXPECT_EQ(inbound->buffered(), 240'000u);
        co_await inbound->receive(240'000);
        try {
            co_await inbound->receive(1);
            ADD_FAILURE() << "read past the violation";
        } catch (const RelayError& error) {
            EXPECT_EQ(error.which(), RelayError::Case::protocolViolation);
        }
    };
    runToEnd(work());
    EXPECT_FALSE(host->isStopped());
    host->shutdown();
}

TEST_F(HostileRelayTests, WithheldCreditStallsTheWriter) {
    FakeRelay relay(R"({"withholdCredit":true})");
    auto host = dialHost(relay);
    auto client = dialClient(relay);
    auto work = [&]() -> QCoro::Task<> {
        auto stream = co_await client->openChannel();
        auto inbound = co_await host->nextChannel();
        co_await stream->send(Bytes(262'148, 1));
        const Bytes read = co_await inbound->receive(262'148);  // credit goes back, and the relay drops it
        EXPECT_EQ(read.size(), 262'148u);
        try {
            co_await stream->send(Bytes(10, 1));
            ADD_FAILURE() << "wrote without credit";
        } catch (const RelayError& error) {
            EXPECT_EQ(error.which(), RelayError::Case::stalled);
        }
        // The stream stays failed with the stall.
        try {
            co_await stream->receive(1);
            ADD_FAILURE() << "read from a stalled channel";
        } catch (const RelayError& error) {
            EXPECT_EQ(error.which(), RelayError::Case::stalled);
        }
    };
    runToEnd(work());
    host->shutdown();
    client->shutdown();
}

TEST_F(HostileRelayTests, ALateControlReplyEndsTheConnection) {
    FakeRelay relay(R"({"controlReply":"late","lateMs":300})");
    auto host = dialHost(relay);
    EXPECT_EQ(caseOf([&] { runToEnd(host->control("devices", {}, 50ms)); }), RelayError::Case::timeout);
    EXPECT_EQ(stoppedWith(host), RelayError::Case::protocolViolation);
}

TEST_F(HostileRelayTests, AReplyNamingAnotherOpFailsOnlyThatRequest) {
    FakeRelay relay(R"({"controlReply":"foreignOp"})");
    auto host = dialHost(relay);
    EXPECT_EQ(caseOf([&] { runToEnd(host->control("devices", {}, 5s)); }),
              RelayError::Case::protocolViolation);
    EXPECT_FALSE(host->isStopped());
    host->shutdown();
}

}  // namespace
}  // namespace pax
