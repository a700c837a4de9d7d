// The host core against hostile peers on 127.0.0.1 and over streams in
// memory: replayed handshakes, silent sockets, floods of failures, peers that
// never read and devices removed while they connect. Under each, a paired
// device still connects and is served.

#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"
#include "StreamTestSupport.h"

#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/SecureChannel.h"
#include "Platform/Completion.h"

#include "Platform/Clocks.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::DiagnosticLines;
using kittest::HostHarness;
using kittest::ManualClocks;
using kittest::MemoryStream;
using kittest::remoteError;
using pax::testing::runToEnd;
using State = kittest::TestHostDelegate::State;

// Whether `text` is seen `times` times within `limit`: a host that never
// gets there fails the test instead of hanging it.
QCoro::Task<bool> seenWithin(DiagnosticLines& lines, std::string text, std::size_t times,
                             std::chrono::seconds limit) {
    auto result = std::make_shared<Completion<bool>>();
    auto watch = [](DiagnosticLines& lines, std::string text, std::size_t times,
                    std::shared_ptr<Completion<bool>> result) -> QCoro::Task<> {
        co_await lines.until(std::move(text), times);
        result->setValue(true);
    };
    auto timer = [](std::chrono::seconds limit, std::shared_ptr<Completion<bool>> result) -> QCoro::Task<> {
        co_await sleepFor(limit);
        result->setValue(false);
    };
    (void)watch(lines, text, times, result);
    (void)timer(limit, result);
    co_return co_await result->take();
}

// A paired device's session answers a read.
QCoro::Task<bool> servesARead(HostHarness& host, const RemoteIdentity& device) {
    auto connection = co_await host.open(device);
    const RemoteResponse response =
        co_await connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
    co_await connection->close();
    co_return response.status == 200;
}

// The first message of a session handshake, as a client would send it.
Bytes firstMessage(const RemoteIdentity& device, const HostHarness& host) {
    NoiseHandshake handshake(NoisePattern::ik, true, device.agreementPrivateKey(), std::nullopt,
                             host.identity.publicIdentity().agreementKey, std::nullopt,
                             RemoteProtocol::sessionPrologue());
    Bytes message{static_cast<std::uint8_t>(HandshakeMode::session)};
    const Bytes noise = handshake.writeMessage(device.identityProof());
    message.insert(message.end(), noise.begin(), noise.end());
    return message;
}

// A TCP connection from `source` (any 127.x.y.z) that never sends a byte.
int silentSocket(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
    return fd;
}

TEST(RemoteHostHardeningTests, AReplayedFirstMessageIsRefusedAndCounted) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    const Bytes first = firstMessage(device, host);
    auto body = [&]() -> QCoro::Task<> {
        // The genuine connection: its handshake completes.
        auto genuine = std::make_shared<RawConnection>("127.0.0.1", host.port);
        co_await genuine->start(5s);
        co_await genuine->send(TransportFramer::frame(first));
        co_await lines.until("handshake ok (session)");
        // The same bytes again, as a party that captured them would send them.
        auto replay = std::make_shared<RawConnection>("127.0.0.1", host.port);
        co_await replay->start(5s);
        co_await replay->send(TransportFramer::frame(first));
        EXPECT_TRUE(co_await seenWithin(lines, "repeated an earlier first message", 1, 10s));
        EXPECT_TRUE(co_await seenWithin(lines, "ended in the handshake", 1, 10s));
        EXPECT_EQ(lines.count("handshake ok (session)"), 1u);
        // Refused before any key agreement: the copy gets no answer, only the close.
        bool answered = false;
        try {
            (void)co_await replay->receive(1);
            answered = true;
        } catch (const RawConnection::ConnectionError&) {
        }
        EXPECT_FALSE(answered) << "the host answered a replayed first message";
        co_await genuine->cancel();
        co_await replay->cancel();
        EXPECT_TRUE(co_await servesARead(host, device));
    };
    runToEnd(body());
}

// A copy of a first message counts as the failed handshake it is, from its
// address: ten of them turn the address away. One that admission would
// have refused unread (its address already has eight connections waiting)
// counts for nothing.
TEST(RemoteHostHardeningTests, AReplayCountsAsAFailureOnlyWhereAdmissionWouldHaveLetItIn) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    const Bytes framed = TransportFramer::frame(firstMessage(device, host));
    auto genuine = std::make_shared<RawConnection>("127.0.0.1", host.port);
    runToEnd(genuine->start(5s));
    runToEnd(genuine->send(framed));
    runToEnd(lines.until("handshake ok (session)"));
    // Sends the copy at once and waits for the host to close the connection.
    auto replay = [&](const char* source) {
        const int fd = silentSocket(source, host.port);
        EXPECT_EQ(::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL), ssize_t(framed.size()));
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "recv " << got << " errno " << errno;
        ::close(fd);
    };
    auto refusedAtTheDoor = [&](const char* source) {
        const std::string seen = std::string(source) + " conn";
        const std::size_t before = lines.count(seen), admits = lines.count("host: admit " + seen);
        const int fd = silentSocket(source, host.port);
        EXPECT_TRUE(runToEnd(seenWithin(lines, seen, before + 1, 10s)));
        ::close(fd);
        return lines.count("host: admit " + seen) == admits;
    };

    for (int i = 0; i < 10; ++i) replay("127.0.0.8");
    EXPECT_TRUE(runToEnd(seenWithin(lines, "repeated an earlier first message", 10, 10s)));
    EXPECT_TRUE(refusedAtTheDoor("127.0.0.8"));

    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(silentSocket("127.0.0.9", host.port));
    EXPECT_TRUE(runToEnd(seenWithin(lines, "host: admit 127.0.0.9 conn", 8, 10s)));
    for (int i = 0; i < 10; ++i) replay("127.0.0.9");
    // The copies are judged in the order they came, before the waiting
    // connections below end.
    (void)runToEnd(host.core->sessionInfos());
    const std::size_t ended = lines.count("ended in the handshake");
    for (const int fd : waiting) ::close(fd);
    EXPECT_TRUE(runToEnd(seenWithin(lines, "ended in the handshake", ended + 8, 10s)));
    // Eight failures from the waiting ones, none from the copies.
    EXPECT_FALSE(refusedAtTheDoor("127.0.0.9"));
    EXPECT_EQ(lines.count("handshake ok (session)"), 1u);
    EXPECT_TRUE(runToEnd(servesARead(host, device)));
    if (::testing::Test::HasFailure())
        for (const std::string& line : lines.lines()) std::printf("%s\n", line.c_str());
    runToEnd(genuine->cancel());
}

// Connections of a device that end their handshake but send no hello are
// held to a small cap among themselves; none of them ends a live session,
// even one idle long enough to be displaced by a real new session.
TEST(RemoteHostHardeningTests, ConnectionsWithoutAHelloNeverDisplaceASession) {
    RemoteHostConfiguration configuration;
    configuration.displaceIdleSessionsAfter = 0s;
    HostHarness host(configuration);
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        std::vector<std::shared_ptr<RemoteConnection>> open;
        for (int i = 0; i < 6; ++i) open.push_back(co_await host.open(device));
        const auto before = co_await host.core->sessionInfos();
        std::vector<std::shared_ptr<SecureChannel>> silent;
        for (int i = 0; i < 3; ++i) {
            auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
            co_await stream->start(5s);
            auto channel = std::make_shared<SecureChannel>(stream);
            co_await Handshakes::initiateSession(*channel, device, host.identity.publicIdentity());
            silent.push_back(channel);
            co_await lines.until("handshake ok (session)", 7 + std::size_t(i));
        }
        EXPECT_TRUE(co_await seenWithin(lines, "displaced while waiting for its hello", 1, 10s));
        EXPECT_EQ(lines.count("displacing idle session"), 0u);
        EXPECT_EQ(co_await host.core->sessionInfos(), before);
        // The displaced one was the oldest: its stream is closed.
        bool closed = false;
        try {
            co_await silent.front()->receive();
        } catch (...) {
            closed = true;
        }
        EXPECT_TRUE(closed);
        for (auto& channel : silent) co_await channel->close();
        for (auto& connection : open) co_await connection->close();
        EXPECT_TRUE(co_await servesARead(host, device));
        (void)peer;
    };
    runToEnd(body());
}

// 24 sockets that never speak, from three addresses, used to take every
// connection slot the host had.
TEST(RemoteHostHardeningTests, SilentSocketsFromSeveralAddressesLeaveRoomForAPairedDevice) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    std::vector<int> sockets;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 8; ++i) sockets.push_back(silentSocket(source, host.port));
    runToEnd(lines.until("host: admit ", 24));
    // A ninth from one address waits for nobody: refused at once.
    sockets.push_back(silentSocket("127.0.0.2", host.port));
    runToEnd(lines.until("host: refused 127.0.0.2 connection: failures=0 fromHost=0 waitingFromHost=8"));
    EXPECT_TRUE(runToEnd(servesARead(host, device)));
    for (const int fd : sockets) ::close(fd);
}

// The pool of connections in their handshake is bounded; a new connection
// displaces the oldest waiting one, so that addresses without end cannot
// keep a paired device out.
TEST(RemoteHostHardeningTests, AFullPoolOfWaitingConnectionsGivesWayToTheNewest) {
    RemoteHostConfiguration configuration;
    configuration.maximumUnauthenticatedConnections = 4;
    HostHarness host(configuration);
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        std::vector<std::shared_ptr<MemoryStream>> clients;
        for (int i = 0; i < 4; ++i) {
            auto [client, served] = MemoryStream::pair();
            clients.push_back(client);
            EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "192.0.2." + std::to_string(i + 1)));
        }
        EXPECT_TRUE(co_await servesARead(host, device));
        EXPECT_EQ(lines.count("displaced by a new connection from 127.0.0.1"), 1u);
        for (auto& client : clients) co_await client->cancel();
    };
    runToEnd(body());
}

// A failure bucket per IPv6 /64 and per relay channel.
TEST(RemoteHostHardeningTests, FailuresCountPerIPv6PrefixAndPerRelayChannel) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    auto failOne = [&](std::shared_ptr<ByteStream> served, std::shared_ptr<ByteStream> client,
                       std::string from, std::size_t seen) -> QCoro::Task<> {
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served, from));
        co_await client->send(TransportFramer::frame(Bytes(20, 0)));  // mode byte 0
        co_await lines.until("ended in the handshake", seen);
    };
    auto body = [&]() -> QCoro::Task<> {
        for (std::size_t i = 1; i <= 10; ++i) {
            auto [client, served] = MemoryStream::pair();
            co_await failOne(served, client, "2001:db8:1:2::" + std::to_string(i), i);
        }
        auto [client, served] = MemoryStream::pair();
        EXPECT_FALSE(co_await host.core->acceptRelayStream(served, "2001:db8:1:2:ffff::1"));
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "2001:db8:1:3::1"));
        co_await client->cancel();

        // Relay channels: every one is a host of its own, though all come from
        // "relay"; eleven channels that fail leave the twelfth admitted.
        struct NoSink final : RelayChannelSink {
            QCoro::Task<> send(RelayFrame) override { co_return; }
        };
        auto sink = std::make_shared<NoSink>();
        std::vector<std::shared_ptr<RelayStream>> channels;
        for (std::uint8_t i = 1; i <= 12; ++i) {
            auto channel = RelayStream::make("relay", Bytes(16, i), sink);
            channels.push_back(channel);
            EXPECT_TRUE(co_await host.core->acceptRelayStream(channel, "relay"));
            co_await channel->cancel();
            co_await lines.until("relay ended in the handshake", i);
        }
        for (auto& channel : channels) co_await channel->cancel();
    };
    runToEnd(body());
}

// TCP connections from one address whose handshakes keep failing are turned
// away at the door while ten of its failures are in the last minute (one
// exactly a minute old still counts), and admitted again once fewer are;
// another address is not held to its limit.
TEST(RemoteHostHardeningTests, AnAddressOverItsFailureLimitIsTurnedAwayUntilItsFailuresLeaveTheMinute) {
    struct Step {
        std::chrono::milliseconds advance;
        int failures;   // made from the address after the advance
        bool admitted;  // then a new connection from it
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"ten at once", {{0ms, 10, false}, {60'000ms, 0, false}, {1ms, 0, true}}},
        {"one, then nine half a minute later",
         {{0ms, 1, true}, {30'000ms, 9, false}, {30'000ms, 0, false}, {1ms, 0, true}}},
    };
    const char* const source = "127.0.0.5";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClocks clocks;
        HostHarness host({}, clocks.clocks());
        host.start();
        DiagnosticLines lines;
        std::vector<int> held;
        auto fail = [&] {
            const std::size_t ended = lines.count("ended in the handshake");
            const int fd = silentSocket(source, host.port);
            const Bytes framed = TransportFramer::frame(Bytes(20, 0));  // mode byte 0
            EXPECT_EQ(::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL), ssize_t(framed.size()));
            EXPECT_TRUE(runToEnd(seenWithin(lines, "ended in the handshake", ended + 1, 10s)));
            ::close(fd);
        };
        // Whether a new connection from `from` is admitted; one turned away
        // is closed without a byte.
        auto admitted = [&](const char* from) {
            const std::string seen = std::string(from) + " conn";  // of "admit" and "refused" lines
            const std::size_t before = lines.count(seen), admits = lines.count("host: admit " + seen);
            const int fd = silentSocket(from, host.port);
            EXPECT_TRUE(runToEnd(seenWithin(lines, seen, before + 1, 10s)));
            if (lines.count("host: admit " + seen) > admits) {
                held.push_back(fd);
                return true;
            }
            const timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char byte = 0;
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "recv " << got << " errno " << errno;
            ::close(fd);
            return false;
        };
        for (const Step& step : c.steps) {
            clocks.advance(step.advance);
            for (int i = 0; i < step.failures; ++i) fail();
            EXPECT_EQ(admitted(source), step.admitted) << "after " << step.advance.count() << " ms";
            EXPECT_TRUE(admitted("127.0.0.6"));
        }
        if (::testing::Test::HasFailure())
            for (const std::string& line : lines.lines()) std::printf("%s\n", line.c_str());
        for (const int fd : held) ::close(fd);
    }
}

// Past the failures-per-minute limit nobody is refused for others'
// failures: connections get a short handshake, and a paired device that
// completes it in time is served.
TEST(RemoteHostHardeningTests, ManyFailuresShortenTheHandshakeButRefuseNoPairedDevice) {
    RemoteHostConfiguration configuration;
    configuration.failedHandshakesPerMinute = 5;
    configuration.throttledHandshakeTimeout = 300ms;
    HostHarness host(configuration);
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        for (std::size_t i = 1; i <= 5; ++i) {
            auto [client, served] = MemoryStream::pair();
            EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "host-" + std::to_string(i)));
            co_await client->send(TransportFramer::frame(Bytes(20, 0)));
            co_await lines.until("ended in the handshake", i);
        }
        EXPECT_TRUE(co_await servesARead(host, device));
        EXPECT_EQ(lines.count(" throttled"), 1u);
        // A silent newcomer has only the short limit.
        auto [client, served] = MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "silent"));
        EXPECT_TRUE(co_await seenWithin(lines, "silent ended in the handshake", 1, 10s));
        co_await client->cancel();
    };
    runToEnd(body());
}

// The host's side of a stream whose sends stall once `stalled` is set, as
// with a peer that stops reading: a stalled send ends only when cancelled.
class StallingStream final : public ByteStream {
public:
    explicit StallingStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
    std::atomic<bool> stalled{false};

    std::string endpointDescription() const override { return "stalling"; }
    QCoro::Task<bool> isClosed() override { return inner_->isClosed(); }
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override { return inner_->start(timeout); }
    QCoro::Task<> send(Bytes bytes, CancellationToken token) override {
        if (!stalled) {
            co_await inner_->send(std::move(bytes), token);
            co_return;
        }
        auto wait = std::make_shared<Completion<Done>>();
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(wait);
        }
        auto registration =
            token.onCancel([wait] { wait->setError(std::make_exception_ptr(CancelledError())); });
        co_await wait->take();
    }
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token) override {
        return inner_->receive(count, token);
    }
    QCoro::Task<> cancel() override {
        std::vector<std::shared_ptr<Completion<Done>>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
        }
        for (auto& wait : waiting) wait->setError(std::make_exception_ptr(CancelledError()));
        co_await inner_->cancel();
    }

private:
    std::shared_ptr<ByteStream> inner_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Completion<Done>>> waiting_;
};

// A paired peer that sends requests and reads nothing: every answer, a
// refusal too, goes out under the send timeout, and the session ends.
TEST(RemoteHostHardeningTests, APeerThatNeverReadsLosesItsSessionWithinTheSendTimeout) {
    RemoteHostConfiguration configuration;
    configuration.sendTimeout = 300ms;
    HostHarness host(configuration);
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        auto [client, served] = MemoryStream::pair();
        auto stalling = std::make_shared<StallingStream>(served);
        EXPECT_TRUE(co_await host.core->acceptRelayStream(stalling, "relay"));
        auto channel = std::make_shared<SecureChannel>(client);
        co_await Handshakes::initiateSession(*channel, device, host.identity.publicIdentity());
        co_await RemoteConnection::exchangeHello(channel, kittest::laptopHello(), 10s);
        EXPECT_EQ((co_await host.core->sessionInfos()).size(), 1u);
        stalling->stalled = true;
        Frame request;
        request.header.kind = FrameKind::request;
        request.header.id = 1;
        request.header.op = "no.such.op";
        co_await channel->send(request);
        EXPECT_TRUE(co_await seenWithin(lines, "relay ended after the handshake", 1, 10s));
        EXPECT_TRUE((co_await host.core->sessionInfos()).empty());
        co_await client->cancel();
        EXPECT_TRUE(co_await servesARead(host, device));
    };
    runToEnd(body());
}

// Ending a device's sessions also ends its connection that finished the
// handshake but is not yet a session.
TEST(RemoteHostHardeningTests, EndingADevicesSessionsReachesAConnectionOnItsWay) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
        co_await stream->start(5s);
        auto channel = std::make_shared<SecureChannel>(stream);
        co_await Handshakes::initiateSession(*channel, device, host.identity.publicIdentity());
        co_await lines.until("handshake ok (session)");
        co_await host.core->endSessions(peer.id);
        std::exception_ptr failure;
        try {
            co_await RemoteConnection::exchangeHello(channel, kittest::laptopHello(), 10s);
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_TRUE(failure != nullptr);
        EXPECT_TRUE((co_await host.core->sessionInfos()).empty());
        co_await stream->cancel();
    };
    runToEnd(body());
}

// Trust is read again before a connection becomes a session and before each
// request: a device removed in between is refused, not served.
TEST(RemoteHostHardeningTests, ADeviceRemovedFromTrustIsRefusedBeforeItsHelloAndItsNextRequest) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    auto forget = [&] {
        host.delegate->with([&](State& state) {
            std::erase_if(state.peers, [&](const TrustedPeer& stored) { return stored.id == peer.id; });
        });
    };
    auto body = [&]() -> QCoro::Task<> {
        auto live = co_await host.open(device);

        auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
        co_await stream->start(5s);
        auto channel = std::make_shared<SecureChannel>(stream);
        co_await Handshakes::initiateSession(*channel, device, host.identity.publicIdentity());
        co_await lines.until("handshake ok (session)", 2);
        forget();
        std::optional<RemoteError> beforeHello;
        try {
            co_await RemoteConnection::exchangeHello(channel, kittest::laptopHello(), 10s);
        } catch (...) {
            beforeHello = remoteError(std::current_exception());
        }
        EXPECT_EQ(beforeHello, std::optional(RemoteError::denied(403, "this device was removed")));
        co_await stream->cancel();

        std::optional<RemoteError> nextRequest;
        try {
            co_await live->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        } catch (...) {
            nextRequest = remoteError(std::current_exception());
        }
        EXPECT_EQ(nextRequest, std::optional(RemoteError::denied(403, "this device was removed")));
        EXPECT_FALSE(host.delegate->with([](State& state) {
            return std::find(state.handled.begin(), state.handled.end(),
                             std::string(RemoteOp::browseCount)) != state.handled.end();
        }));
    };
    runToEnd(body());
}

}  // namespace
}  // namespace pax
