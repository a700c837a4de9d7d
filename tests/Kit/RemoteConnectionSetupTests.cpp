// Opening client connections: endpoint texts, the relay rule, the session
// hello, and pairing from an invite over the local network or a relay.

#include "StreamTestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using kittest::MemoryStream;
using pax::testing::runToEnd;

namespace {

using Meta = std::map<std::string, std::string>;

TEST(RemoteConnectionSetupTests, EndpointTexts) {
    struct Case {
        std::string text;
        std::string host;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"[fe80::1]:7000", "fe80::1", 7000},
        {"[fe80::1]", "fe80::1", 9},
        {"[fe80::1]:x", "fe80::1", 9},
        {"fe80::1", "fe80::1", 9},
        {"10.0.0.5:80", "10.0.0.5", 80},
        {"10.0.0.5:", "10.0.0.5:", 9},
        {"10.0.0.5:70000", "10.0.0.5:70000", 9},
        {":80", "", 80},
        {"host:+81", "host", 81},
        {"host:0", "host", 0},
        {"host:65535", "host", 65535},
        {"host:-1", "host:-1", 9},
        {"host:8 0", "host:8 0", 9},
        {"studio.local", "studio.local", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RemoteConnection::splitEndpoint(c.text, 9), (RemoteConnection::Endpoint{c.host, c.port}));
    }
}

TEST(RemoteConnectionSetupTests, WhichLocalFailuresAllowTheRelay) {
    struct Case {
        std::string name;
        std::exception_ptr failure;
        bool allowed;
    };
    // The relay is allowed when the computer could not be reached: a refused connection, a timeout
    // or something unavailable. Once there was an answer, such as a denial or a protocol
    // violation, another route would not change it, and a cancelled attempt must not start a new
    // one. Exception pointers let unrelated error types share one table.
    const std::vector<Case> cases = {
        {"connection refused", std::make_exception_ptr(RawConnection::ConnectionError::failed("refused")),
         true},
        {"timer", std::make_exception_ptr(TimeoutError()), true},
        {"unavailable", std::make_exception_ptr(RemoteError::unavailable("x")), true},
        {"timeout", std::make_exception_ptr(RemoteError(RemoteError::Case::timeout)), true},
        {"pairing denied", std::make_exception_ptr(RemoteError(RemoteError::Case::pairingDenied)), false},
        {"denied", std::make_exception_ptr(RemoteError::denied(429, "busy")), false},
        {"protocol", std::make_exception_ptr(RemoteError(RemoteError::Case::protocolViolation)), false},
        {"cancelled", std::make_exception_ptr(CancelledError()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteConnection::shouldTryRelay(c.failure), c.allowed);
    }
}

// Runs a complete Noise IK handshake in memory, so a test can start with channels that are already
// encrypted. In this pattern the client must know the host's public key beforehand, hence the same
// host key on both sides, once as public and once as secret. The client writes first, and split
// comes after both messages. The first of the pair is the client's.
std::pair<NoiseTransport, NoiseTransport> transports() {
    const SecretBytes hostKey = crypto::randomSecret(32);
    NoiseHandshake client(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                          crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
    NoiseHandshake host(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt, Bytes{});
    host.readMessage(client.writeMessage({}));
    client.readMessage(host.writeMessage({}));
    return {client.split(), host.split()};
}

// Status and meta stay empty unless given, so a frame without a status can be told from one with
// status 0.
Frame frameOf(FrameKind kind, std::uint32_t id, std::optional<std::int64_t> status = std::nullopt,
              std::optional<Meta> meta = std::nullopt, Bytes body = {}) {
    Frame frame;
    frame.header.kind = kind;
    frame.header.id = id;
    frame.header.status = status;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);
    return frame;
}

// Used both as what the host sends and as what the client is expected to receive, so each call has
// to build the same value. "events" is in both hellos, and the pairing test expects the finished
// connection to receive events.
HostHello studioHello() {
    HostHello hello;
    hello.name = "Studio";
    hello.peerID = "peer-7";
    hello.features = {"events"};
    hello.libraryRevision = 12;
    return hello;
}

ClientHello laptopHello() {
    ClientHello hello;
    hello.name = "Laptop";
    hello.deviceClass = "laptop";
    hello.features = {"events"};
    return hello;
}

TEST(RemoteConnectionSetupTests, TheSessionHello) {
    struct Case {
        std::string name;
        std::optional<Frame> reply;  // none: never answers
        std::optional<RemoteError> error;
    };
    const Bytes helloBody = RemoteProtocol::encodeBody(studioHello());
    Meta reason;
    reason["reason"] = "stopping";
    // The status of a response does not matter, but its id must be 0 like the request's. An error
    // frame becomes a denial with its status and reason, or 0 and an empty text where they are
    // left out. An event is refused even with a valid hello inside, and silence ends in a timeout.
    const std::vector<Case> cases = {
        {"a response without status", frameOf(FrameKind::response, 0, std::nullopt, std::nullopt, helloBody),
         std::nullopt},
        {"a response with any status", frameOf(FrameKind::response, 0, 299, std::nullopt, helloBody),
         std::nullopt},
        {"another id", frameOf(FrameKind::response, 1, 200, std::nullopt, helloBody),
         RemoteError(RemoteError::Case::protocolViolation)},
        {"an error with reason", frameOf(FrameKind::error, 0, 503, reason),
         RemoteError::denied(503, "stopping")},
        {"a bare error", frameOf(FrameKind::error, 0), RemoteError::denied(0, "")},
        {"an event first", frameOf(FrameKind::event, 0, std::nullopt, std::nullopt, helloBody),
         RemoteError(RemoteError::Case::protocolViolation)},
        {"no reply", std::nullopt, RemoteError(RemoteError::Case::timeout)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [clientStream, hostStream] = MemoryStream::pair();
        // Each case needs new transports: both ends count their messages, so a pair must begin
        // together from the same handshake.
        auto [clientTransport, hostTransport] = transports();
        auto client = std::make_shared<SecureChannel>(clientStream);
        client->setTransport(std::move(clientTransport));
        auto host = std::make_shared<SecureChannel>(hostStream);
        host->setTransport(std::move(hostTransport));
        // The lambda is kept in a variable because its coroutine reads the captures through it. It
        // has to outlive the task, which it does since runToEnd returns first.
        auto body = [&]() -> QCoro::Task<> {
            auto hostSide = [&]() -> QCoro::Task<> {
                const Frame request = co_await host->receive();
                EXPECT_EQ(request.header.op, std::string(RemoteOp::sessionHello));
                EXPECT_EQ(request.header.id, 0u);
                EXPECT_EQ(RemoteProtocol::decodeBody<ClientHello>(request.body), laptopHello());
                if (c.reply) co_await host->send(*c.reply);
            };
            // A QCoro task starts running when it is called, so the host is already waiting for
            // the request when the client sends it.
            auto hostTask = hostSide();
            std::optional<RemoteError> error;
            HostHello received;
            try {
                // 100 ms is short enough for the case in which the host stays silent, and the
                // other cases answer through memory well within it.
                received = co_await RemoteConnection::exchangeHello(client, laptopHello(), 100ms);
            } catch (const RemoteError& failure) {
                error = failure;
            }
            // hostSide uses locals of this coroutine, so it has to be finished before they go.
            co_await hostTask;
            EXPECT_EQ(error, c.error);
            if (!c.error) {
                EXPECT_EQ(received, studioHello());
            }
            // The exchange closes nothing itself.
            EXPECT_FALSE(co_await clientStream->isClosed());
        };
        runToEnd(body());
    }
}

RemoteDate nowDate() {
    return remoteDate(static_cast<double>(std::time(nullptr)));
}

RelayRoute exampleRoute() {
    return {"https://relay.example", std::string(64, 'a'), std::nullopt};
}

// The names here are the ones the pairing tests expect back in the result, so change them
// together.
Bytes approval() {
    PairingResult result;
    result.hostName = "Studio";
    result.peerID = "peer-7";
    return RemoteProtocol::encodeBody(result);
}

// The host's side of pairing: handshake, then the owner's answer, then the hello.
struct ScriptedHost {
    // The invite must be made from this same identity, because the client checks the host against
    // it during the handshake. The tests therefore fill in invite after the host object exists.
    RemoteIdentity identity;
    PairingInvite invite;
    // The reply to the pairing request; none approves.
    std::optional<Frame> refusal;
    // Stays empty when the client never gets as far as its request, so a test can tell how far
    // pairing went.
    std::optional<PairingRequest> request;

    // Plays one connection from start to end. The channel lives in this coroutine, so it is there
    // until the last reply has gone out. Exceptions are swallowed, since in some tests the client
    // hangs up or the stream is cancelled on purpose; what went wrong then shows in the client's
    // result.
    QCoro::Task<> serve(std::shared_ptr<ByteStream> stream) {
        SecureChannel channel(stream);
        try {
            const Bytes first = co_await channel.receiveHandshakeMessage();
            // respondPairing takes the message without its first byte.
            const Bytes rest(first.begin() + 1, first.end());
            const auto result = co_await Handshakes::respondPairing(channel, rest, identity, invite);
            const Frame pairing = co_await channel.receive();
            request = RemoteProtocol::decodeBody<PairingRequest>(pairing.body);
            // Both sides derive this hash from the handshake they took part in. Equal values tie
            // the request to this very channel.
            EXPECT_EQ(request->handshakeHash, result.handshakeHash);
            if (refusal) {
                co_await channel.send(*refusal);
                co_return;
            }
            const Frame approved = frameOf(FrameKind::response, 0, 200, std::nullopt, approval());
            co_await channel.send(approved);
            // Waits for the session hello of the client, whose content is not checked here.
            // Replying without waiting would put the hello ahead of the request it answers.
            co_await channel.receive();
            co_await channel.send(frameOf(FrameKind::response, 0, 200, std::nullopt,
                                          RemoteProtocol::encodeBody(studioHello())));
        } catch (const std::exception&) {
        }
    }
};

TEST(RemoteConnectionSetupTests, PairingOverAStream) {
    Meta declined;
    declined["reason"] = "declined";
    struct Case {
        std::string name;
        std::optional<Frame> refusal;
        std::optional<RemoteError> error;
    };
    // Status 403 stands for the owner saying no and becomes pairingDenied; another status keeps
    // its number and reason. The last entry is a response and not an error, but with id 3 it does
    // not belong to the request, so it is a protocol violation.
    const std::vector<Case> cases = {
        {"approved", std::nullopt, std::nullopt},
        {"declined", frameOf(FrameKind::error, 0, 403, declined),
         RemoteError(RemoteError::Case::pairingDenied)},
        {"refused otherwise", frameOf(FrameKind::error, 0, 401, declined),
         RemoteError::denied(401, "declined")},
        {"a reply of another id", frameOf(FrameKind::response, 3, 200),
         RemoteError(RemoteError::Case::protocolViolation)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        // The list of endpoints is empty because the stream is handed to pair directly, so nothing
        // has to be dialled.
        host.invite = PairingInvite::localInvite("Studio", {}, 7000, std::nullopt, host.identity, nowDate());
        host.refusal = c.refusal;
        const RemoteIdentity clientIdentity;
        auto [clientStream, hostStream] = MemoryStream::pair();
        int approvals = 0;
        auto body = [&]() -> QCoro::Task<> {
            auto hostTask = host.serve(hostStream);
            std::optional<RemoteError> error;
            RemoteConnection::Paired paired;
            try {
                paired = co_await RemoteConnection::pair(clientStream, host.invite, clientIdentity,
                                                         laptopHello(), [&] { ++approvals; });
            } catch (const RemoteError& failure) {
                error = failure;
            }
            co_await hostTask;
            EXPECT_EQ(error, c.error);
            // One call in every case, refusals included: the callback says that the owner is being
            // asked, not that the owner agreed.
            EXPECT_EQ(approvals, 1);
            // value_or makes a request that never arrived fail the comparison instead of reading
            // an empty optional.
            EXPECT_EQ(host.request.value_or(PairingRequest{}).name, "Laptop");
            EXPECT_EQ(host.request.value_or(PairingRequest{}).deviceClass, "laptop");
            if (c.error) {
                // On failure pair closes the stream it was given. exchangeHello leaves that to its
                // caller.
                EXPECT_TRUE(co_await clientStream->isClosed());
            } else {
                EXPECT_EQ(paired.result, (PairingResult{"Studio", "peer-7"}));
                EXPECT_EQ(paired.connection->hostHello(), studioHello());
                EXPECT_EQ(paired.connection->host(), host.identity.publicIdentity());
                EXPECT_TRUE(paired.connection->receivesEvents());
                co_await paired.connection->close();
            }
        };
        runToEnd(body());
    }
}

TEST(RemoteConnectionSetupTests, AFailedPairingHandshakeNeverAsksForApproval) {
    const RemoteIdentity hostIdentity, clientIdentity;
    const auto invite = PairingInvite::localInvite("Studio", {}, 7000, std::nullopt, hostIdentity, nowDate());
    auto [clientStream, hostStream] = MemoryStream::pair();
    int approvals = 0;
    auto body = [&]() -> QCoro::Task<> {
        // The host's end is cancelled before pairing starts, so the handshake cannot complete. The
        // callback must then stay silent, or the user would be told to wait for an approval that
        // nobody was asked for.
        co_await hostStream->cancel();
        EXPECT_ANY_THROW(co_await RemoteConnection::pair(clientStream, invite, clientIdentity, laptopHello(),
                                                         [&] { ++approvals; }));
    };
    runToEnd(body());
    EXPECT_EQ(approvals, 0);
}

// A port on 127.0.0.1 that refuses: a listener closed again.
std::uint16_t refusingPort() {
    // A connection to a closed loopback port is refused at once, so tests get to the next route
    // without waiting for a time limit.
    kittest::LoopbackListener listener;
    const std::uint16_t port = listener.port();
    listener.close();
    return port;
}

// Collects diagnostic lines while it is in scope. The sink is shared by the whole process and
// holds a pointer to this object, so the destructor has to take it out again, and two of these
// must not be alive together. The mutex covers lines that arrive from another thread.
struct RelayLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    RelayLog() {
        RemoteDiagnostics::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~RelayLog() { RemoteDiagnostics::setSink({}); }
};

TEST(RemoteConnectionSetupTests, PairingFromAnInviteTriesEndpointsInOrder) {
    ScriptedHost host;
    kittest::LoopbackListener listener;
    const std::string refused = "127.0.0.1:" + std::to_string(refusingPort());
    // The first endpoint brings its own port and is refused. The second has none and takes the
    // port of the invite, which is the listener's, so pairing gets through only if the first
    // failure leads on to the second.
    host.invite = PairingInvite::localInvite("Studio", {refused, "127.0.0.1"}, listener.port(),
                                             exampleRoute(), host.identity, nowDate());
    const RemoteIdentity clientIdentity;
    int relayCalls = 0;
    RemoteConnection::RelayOpener opener =
        [&](RelayRoute, Bytes, std::string, Bytes,
            CancellationToken) -> QCoro::Task<RemoteConnection::RelayPairingChannel> {
        ++relayCalls;
        throw RemoteError(RemoteError::Case::unavailable);
        // Never reached, but a co_return makes this lambda a coroutine. The throw then ends up in
        // the returned task instead of escaping from the call itself.
        co_return RemoteConnection::RelayPairingChannel{};
    };
    auto body = [&]() -> QCoro::Task<> {
        auto hostSide = [&]() -> QCoro::Task<> {
            const qintptr socket = co_await listener.nextAccepted();
            auto accepted = std::make_shared<RawConnection>(socket);
            co_await accepted->start(10s);
            co_await host.serve(accepted);
        };
        auto hostTask = hostSide();
        auto paired =
            co_await RemoteConnection::pair(host.invite, clientIdentity, laptopHello(), 5s, 5s, opener, {});
        EXPECT_EQ(paired.result.peerID, "peer-7");
        // rfind with position 0 tests for a prefix. The description shows that the connection runs
        // over loopback.
        EXPECT_EQ(paired.connection->transportDescription().rfind("127.0.0.1:", 0), 0u)
            << paired.connection->transportDescription();
        co_await hostTask;
        co_await paired.connection->close();
    };
    runToEnd(body());
    // The invite names a relay route as well, yet a local endpoint that works leaves it unused.
    EXPECT_EQ(relayCalls, 0);
}

TEST(RemoteConnectionSetupTests, APairingRefusalOnTheLocalNetworkNeverTriesTheRelay) {
    ScriptedHost host;
    kittest::LoopbackListener listener;
    host.identity = RemoteIdentity();
    // Made as a relay invite and then given a local endpoint, so both ways are open. If the relay
    // is not called, it is because of the refusal and not because the invite had no route.
    host.invite =
        PairingInvite::relayInvite("Studio", listener.port(), exampleRoute(), host.identity, nowDate());
    host.invite.endpoints = {"127.0.0.1"};
    Meta declined;
    declined["reason"] = "declined";
    host.refusal = frameOf(FrameKind::error, 0, 403, declined);
    int relayCalls = 0;
    RemoteConnection::RelayOpener opener =
        [&](RelayRoute, Bytes, std::string, Bytes,
            CancellationToken) -> QCoro::Task<RemoteConnection::RelayPairingChannel> {
        ++relayCalls;
        co_return RemoteConnection::RelayPairingChannel{};
    };
    auto body = [&]() -> QCoro::Task<> {
        auto hostSide = [&]() -> QCoro::Task<> {
            const qintptr socket = co_await listener.nextAccepted();
            auto accepted = std::make_shared<RawConnection>(socket);
            co_await accepted->start(10s);
            co_await host.serve(accepted);
        };
        auto hostTask = hostSide();
        try {
            co_await RemoteConnection::pair(host.invite, RemoteIdentity(), laptopHello(), 5s, 5s, opener, {});
            ADD_FAILURE() << "paired";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError(RemoteError::Case::pairingDenied));
        }
        co_await hostTask;
    };
    runToEnd(body());
    // The owner's no is final: asking again over the relay would put the same question a second
    // time.
    EXPECT_EQ(relayCalls, 0);
}

TEST(RemoteConnectionSetupTests, PairingThroughTheRelay) {
    struct Case {
        std::string name;
        bool localEndpoint;  // a refusing endpoint first
        bool withPass;
        bool openerStalls;
        std::optional<RemoteError> error;
        std::string logLine;  // how the relay line begins, empty when none
    };
    // In the fourth case error is empty although pairing fails, because the local failure is a
    // ConnectionError and not a RemoteError; it is checked through failedOtherwise. An empty
    // logLine means that the relay must not be mentioned at all.
    const std::vector<Case> cases = {
        {"no endpoints: straight to the relay", false, true, false, std::nullopt,
         "pair: over the relay https://relay.example"},
        {"a refused endpoint, then the relay", true, true, false, std::nullopt,
         "pair: over the relay https://relay.example (local network failed: "},
        {"no pass: never the relay", false, false, false,
         RemoteError::unavailable("This invite has no way to reach the computer."), ""},
        {"a refused endpoint and no pass", true, false, false, std::nullopt, ""},
        {"an opener that stalls", false, true, true, RemoteError(RemoteError::Case::timeout),
         "pair: over the relay https://relay.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayLog log;
        ScriptedHost host;
        host.invite = PairingInvite::relayInvite("Studio", 7000, exampleRoute(), host.identity, nowDate());
        // Without the pass the route alone is not enough, and pairing must not turn to the relay.
        if (!c.withPass) host.invite.relayPass.reset();
        if (c.localEndpoint) host.invite.endpoints = {"127.0.0.1:" + std::to_string(refusingPort())};
        auto [clientStream, hostStream] = MemoryStream::pair();
        std::vector<std::string> abandoned;
        Bytes secretSeen;
        RemoteConnection::RelayOpener opener =
            [&](RelayRoute route, Bytes hostKey, std::string pass, Bytes passSecret,
                CancellationToken token) -> QCoro::Task<RemoteConnection::RelayPairingChannel> {
            EXPECT_EQ(route, exampleRoute());
            EXPECT_EQ(hostKey, host.identity.signingPublicKey());
            EXPECT_EQ(pass, host.invite.relayPass.value_or(""));
            secretSeen = passSecret;
            // Sleeps far longer than the 100 ms that pair is given below, so the time limit has to
            // end it. The secret is stored before this line, which lets the stalled case check it
            // too.
            if (c.openerStalls) co_await sleepFor<ContinuousClock>(60s, token);
            RemoteConnection::RelayPairingChannel channel;
            channel.stream = clientStream;
            // Must stay unused in all five cases: either pairing succeeds, or the opener never
            // hands out a channel that could be abandoned.
            channel.abandon = [&](std::exception_ptr) { abandoned.push_back("abandoned"); };
            co_return channel;
        };
        auto body = [&]() -> QCoro::Task<> {
            auto hostTask = host.serve(hostStream);
            std::optional<RemoteError> error;
            bool failedOtherwise = false;
            try {
                auto paired = co_await RemoteConnection::pair(host.invite, RemoteIdentity(), laptopHello(),
                                                              5s, 100ms, opener, {});
                EXPECT_EQ(paired.result.peerID, "peer-7");
                co_await paired.connection->close();
            } catch (const RemoteError& failure) {
                error = failure;
            } catch (const RawConnection::ConnectionError&) {
                failedOtherwise = true;
            }
            // In the cases where nobody connects, the host still waits for a first message.
            // Cancelling its stream ends that wait; without it the next line would hang.
            co_await hostStream->cancel();
            co_await hostTask;
            if (c.localEndpoint && !c.withPass) {
                EXPECT_TRUE(failedOtherwise);
            } else {
                EXPECT_EQ(error, c.error);
            }
        };
        runToEnd(body());
        std::lock_guard lock(log.mutex);
        if (c.logLine.empty()) {
            EXPECT_TRUE(log.lines.empty());
        } else {
            ASSERT_EQ(log.lines.size(), 1u);
            // After a local failure the line goes on with the text of that failure, so just its
            // beginning is compared. Without one the whole line has to match.
            if (c.localEndpoint) {
                EXPECT_EQ(log.lines[0].rfind(c.logLine, 0), 0u) << log.lines[0];
            } else {
                EXPECT_EQ(log.lines[0], c.logLine);
            }
            // The opener must receive the key that the invite gives for its pass. This is checked
            // only where a relay line is expected, since otherwise the opener is not called.
            EXPECT_EQ(secretSeen, host.invite.relayPassKey());
        }
        EXPECT_TRUE(abandoned.empty());
    }
}

TEST(RemoteConnectionSetupTests, AFailedPairingOverTheRelayAbandonsTheChannel) {
    ScriptedHost host;
    host.invite = PairingInvite::relayInvite("Studio", 7000, exampleRoute(), host.identity, nowDate());
    Meta declined;
    declined["reason"] = "declined";
    host.refusal = frameOf(FrameKind::error, 0, 403, declined);
    auto [clientStream, hostStream] = MemoryStream::pair();
    int abandoned = 0;
    RemoteConnection::RelayOpener opener =
        [&](RelayRoute, Bytes, std::string, Bytes,
            CancellationToken) -> QCoro::Task<RemoteConnection::RelayPairingChannel> {
        RemoteConnection::RelayPairingChannel channel;
        channel.stream = clientStream;
        // The opener's channel comes with its own way of being given up, and pair hands it the
        // reason. The count has to be exactly 1: with 0 the channel would be left open, with 2 it
        // would be given up twice.
        channel.abandon = [&](std::exception_ptr error) {
            ++abandoned;
            EXPECT_THROW(std::rethrow_exception(error), RemoteError);
        };
        co_return channel;
    };
    auto body = [&]() -> QCoro::Task<> {
        auto hostTask = host.serve(hostStream);
        try {
            co_await RemoteConnection::pair(host.invite, RemoteIdentity(), laptopHello(), 5s, 5s, opener, {});
            ADD_FAILURE() << "paired";
        } catch (const RemoteError& error) {
            // The caller gets the same error as over a local stream, so the route makes no
            // difference to how a refusal is handled.
            EXPECT_EQ(error, RemoteError(RemoteError::Case::pairingDenied));
        }
        co_await hostTask;
    };
    runToEnd(body());
    EXPECT_EQ(abandoned, 1);
}

}  // namespace
