// The host core end to end in one process on 127.0.0.1: pairing from an
// invite, sessions through RemoteConnection, the request loop, refusals, and
// the host going away.

#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::DiagnosticLines;
using kittest::HostHarness;
using kittest::laptopHello;
using kittest::RawSession;
using kittest::remoteError;
using kittest::TestHostDelegate;
using pax::testing::runToEnd;
using State = TestHostDelegate::State;

template <class F>
std::optional<RemoteError> failureOf(F&& work) {
    try {
        runToEnd(work());
    } catch (...) {
        return remoteError(std::current_exception());
    }
    return std::nullopt;
}

TEST(RemoteHostSessionTests, ADevicePairsFromTheInviteLinkThenItsRequestsAreServedInGateOrder) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    host.delegate->with([](State& state) { state.approval = true; });
    auto body = [&]() -> QCoro::Task<> {
        int awaiting = 0;
        const PairingInvite made = co_await host.invite();
        const PairingInvite invite =
            PairingInvite::fromLink(made.linkText(), RemoteDate(std::chrono::system_clock::now()));
        auto onAwaiting = [&awaiting] { ++awaiting; };
        RemoteConnection::Paired paired =
            co_await RemoteConnection::pair(invite, device, laptopHello(), 5s, 5s, {}, onAwaiting);
        EXPECT_EQ(awaiting, 1);
        EXPECT_EQ(paired.result.hostName, "Test Host");
        EXPECT_EQ(paired.result.peerID, device.fingerprint());
        const State seen = host.delegate->with([](State& state) { return state; });
        EXPECT_EQ(seen.candidates.size(), 1u);
        if (!seen.candidates.empty()) {
            EXPECT_EQ(seen.candidates.front().identity, device.publicIdentity());
            EXPECT_EQ(seen.candidates.front().name, "Test Laptop");
            EXPECT_FALSE(seen.candidates.front().overInternet);
        }
        EXPECT_EQ(seen.paired.size(), 1u);
        if (!seen.paired.empty()) {
            EXPECT_EQ(seen.paired.front().id, device.fingerprint());
            EXPECT_EQ(seen.paired.front().rights, TrustedPeer::defaultRights());
        }
        // The invite paired its device and pairs nobody else.
        EXPECT_FALSE((co_await host.core->activeInvite()).has_value());

        // The device may edit collections from now on.
        host.delegate->with(
            [](State& state) { state.peers.front() = state.peers.front().withCollectionEditing(true); });
        auto connection = co_await host.open(device);
        const auto infos = co_await host.core->sessionInfos();
        EXPECT_EQ(infos.size(), 2u);
        if (infos.size() == 2) {
            EXPECT_EQ(infos[0].peerID, device.fingerprint());
            EXPECT_LE(infos[0].connectedAt, infos[1].connectedAt);
        }

        // A read holds the host; the others queue behind it in the client's gate.
        host.delegate->with([](State& state) { state.holdReplies = true; });
        TaskGroup group;
        std::map<std::string, RemoteResponse> responses;
        auto run = [&](std::string label, std::string op, std::optional<RemoteConnection::Meta> meta,
                       Bytes body, RemoteRequestScheduling scheduling) {
            group.start([&, label, op, meta, body, scheduling]() -> QCoro::Task<> {
                responses[label] = co_await connection->request(op, meta, body, 10s, scheduling);
            });
        };
        run("count", std::string(RemoteOp::browseCount), std::nullopt, {}, RemoteRequestScheduling::normal());
        co_await host.delegate->until([](const State& state) { return state.held == 1; });
        run("background", std::string(RemoteOp::mediaPreview), RemoteConnection::Meta{{"photoID", "p1"}}, {},
            RemoteRequestScheduling::background());
        run("viewer", std::string(RemoteOp::mediaPreview), RemoteConnection::Meta{{"photoID", "p2"}}, {},
            RemoteRequestScheduling::viewer());
        const std::string name = "Trips";
        run("write", std::string(RemoteOp::collectionsCreate), std::nullopt, Bytes(name.begin(), name.end()),
            RemoteRequestScheduling::normal());
        run("page", std::string(RemoteOp::browsePage), std::nullopt, {}, RemoteRequestScheduling::normal());
        host.delegate->releaseHeld();
        co_await group.wait();
        const State after = host.delegate->with([](State& state) { return state; });
        const std::vector<std::string> expected{"browse.count", "media.preview p2", "media.preview p1",
                                                "collections.create", "browse.page"};
        EXPECT_EQ(after.handled, expected);
        EXPECT_EQ(responses["count"].meta["count"], "2");
        EXPECT_EQ(responses["background"].body, after.previews.at("p1"));
        EXPECT_EQ(responses["viewer"].body, after.previews.at("p2"));
        EXPECT_TRUE(after.collections.count("Trips"));
        // A reply of several chunks arrives whole.
        EXPECT_EQ(responses["page"].body, after.page);

        // An original streamed into a sink.
        auto sink = std::make_shared<DataBodySink>();
        const RemoteResponse streamed = co_await connection->streamRequest(
            std::string(RemoteOp::mediaOriginal), std::nullopt, {}, sink, 10s);
        EXPECT_EQ(streamed.status, 200);
        EXPECT_EQ(sink->data(), after.original);

        // A library change reaches the session as an event.
        HostEventDTO change;
        change.libraryRevision = 8;
        change.collectionsRevision = 3;
        change.searchIndexGeneration = 2;
        change.reason = HostEventDTO::Reason::library;
        co_await host.core->announce(change);
        const std::optional<HostEventDTO> event = co_await connection->events().next();
        EXPECT_TRUE(event.has_value());
        if (event) {
            EXPECT_EQ(event->libraryRevision, 8);
            EXPECT_EQ(event->reason, HostEventDTO::Reason::library);
            EXPECT_EQ(event->canEditCollections, std::optional<bool>(true));
        }
        co_await connection->close();
        co_await paired.connection->close();
    };
    runToEnd(body());
}

TEST(RemoteHostSessionTests, WhenTheHostStopsMidRequestRunningAndQueuedCallsFailAndEventsEnd) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        auto connection = co_await host.open(device);
        host.delegate->with([](State& state) { state.holdReplies = true; });
        TaskGroup group;
        std::vector<std::optional<RemoteError>> failures(2);
        for (int i = 0; i < 2; ++i) {
            group.start([&, i]() -> QCoro::Task<> {
                try {
                    co_await connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
                } catch (...) {
                    failures[i] = remoteError(std::current_exception());
                }
            });
        }
        co_await host.delegate->until([](const State& state) { return state.held == 1; });
        co_await host.core->stop();
        co_await group.wait();
        for (const auto& failure : failures) {
            EXPECT_TRUE(failure.has_value());
            if (failure) {
                EXPECT_EQ(failure->which(), RemoteError::Case::disconnected);
            }
        }
        EXPECT_FALSE((co_await connection->events().next()).has_value());
        host.delegate->releaseHeld();
    };
    runToEnd(body());
}

TEST(RemoteHostSessionTests, AnUnpairedKeyEndsInTheHandshakeAndIsCounted) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity stranger;
    const auto failure = failureOf([&] { return host.open(stranger); });
    ASSERT_TRUE(failure.has_value());
    runToEnd(lines.until(" ended in the handshake: "));
    const std::string ended = lines.lines().back();
    EXPECT_NE(ended.find("host: conn "), std::string::npos) << ended;
    EXPECT_NE(ended.find(" 127.0.0.1 ended in the handshake: " +
                         RemoteError(RemoteError::Case::unauthorized).errorDescription()),
              std::string::npos)
        << ended;
    EXPECT_TRUE(host.delegate->with([](State& state) { return state.sessionLists; }).empty());
}

TEST(RemoteHostSessionTests, ARevokedDeviceIsToldWhyAndEndingItsSessionsClosesTheOthers) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        auto first = co_await host.open(device);
        auto second = co_await host.open(device);
        host.delegate->with([&](State& state) { state.revoked.insert(peer.id); });
        std::optional<RemoteError> denied;
        try {
            co_await first->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        } catch (...) {
            denied = remoteError(std::current_exception());
        }
        EXPECT_TRUE(denied.has_value());
        if (denied) {
            EXPECT_EQ(denied->which(), RemoteError::Case::denied);
            EXPECT_EQ(denied->status(), 403);
            EXPECT_EQ(denied->text(), "this device was removed");
        }
        co_await host.core->endSessions(peer.id);
        EXPECT_FALSE((co_await second->events().next()).has_value());
        EXPECT_TRUE(co_await host.core->sessionInfos() == std::vector<RemoteSessionInfo>{});
        std::optional<RemoteError> ended;
        try {
            co_await second->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        } catch (...) {
            ended = remoteError(std::current_exception());
        }
        EXPECT_TRUE(ended.has_value());
    };
    runToEnd(body());
}

// The owner ends a device's sessions with a refusal: each connection reads
// it, one idle with its events as well as one waiting for a reply, and fails
// with it, not as a broken connection.
TEST(RemoteHostSessionTests, SessionsEndedWithARefusalEachReadIt) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    host.delegate->with([](State& state) { state.holdOps = {std::string(RemoteOp::browseCount)}; });
    const auto refusalOf = [](const std::optional<RemoteError>& error) {
        EXPECT_TRUE(error.has_value());
        if (!error) return;
        EXPECT_EQ(error->which(), RemoteError::Case::denied);
        EXPECT_EQ(error->status(), 403);
        EXPECT_EQ(error->text(), "this device is no longer paired");
    };
    auto body = [&]() -> QCoro::Task<> {
        auto idle = co_await host.open(device);
        auto waiting = co_await host.open(device, laptopHello({}));
        EXPECT_TRUE(idle->receivesEvents());
        EXPECT_FALSE(waiting->receivesEvents());
        TaskGroup group;
        std::optional<RemoteError> waited;
        group.start([&]() -> QCoro::Task<> {
            try {
                co_await waiting->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
            } catch (...) {
                waited = remoteError(std::current_exception());
            }
        });
        co_await host.delegate->until([](const State& state) {
            return state.held == 1 && !state.sessionLists.empty() && state.sessionLists.back().size() == 2;
        });
        co_await host.core->endSessions(
            peer.id, HostAuthorizationDecision::denied(403, "this device is no longer paired"));
        co_await group.wait();
        refusalOf(waited);
        // Once its events end, the idle connection is closed with the refusal.
        EXPECT_FALSE((co_await idle->events().next()).has_value());
        EXPECT_TRUE(idle->isClosed());
        std::optional<RemoteError> next;
        try {
            co_await idle->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        } catch (...) {
            next = remoteError(std::current_exception());
        }
        refusalOf(next);
        host.delegate->releaseHeld();
    };
    runToEnd(body());
}

TEST(RemoteHostSessionTests, ASeventhSessionOfOneDeviceIsBusyUnlessOneIsIdle) {
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "one idle" : "all active");
        RemoteHostConfiguration configuration;
        configuration.displaceIdleSessionsAfter = idle ? 0s : 1h;
        HostHarness host(configuration);
        host.start();
        DiagnosticLines lines;
        const RemoteIdentity device;
        const TrustedPeer peer = host.trust(device);
        auto body = [&]() -> QCoro::Task<> {
            std::vector<std::shared_ptr<RemoteConnection>> open;
            for (int i = 0; i < 6; ++i) open.push_back(co_await host.open(device));
            EXPECT_EQ(lines.count("peerSessions=5"), 1u);
            std::optional<RemoteError> failure;
            try {
                open.push_back(co_await host.open(device));
            } catch (...) {
                failure = remoteError(std::current_exception());
            }
            if (idle) {
                EXPECT_FALSE(failure.has_value());
                EXPECT_EQ(lines.count("host: displacing idle session "), 1u);
                // The oldest session was the one displaced.
                EXPECT_FALSE((co_await open.front()->events().next()).has_value());
            } else {
                EXPECT_TRUE(failure.has_value());
                if (failure) {
                    EXPECT_EQ(failure->status(), 429);
                    EXPECT_EQ(failure->text(), "too many connections from this device");
                }
                EXPECT_EQ(lines.count("busy: peer " + peer.id.substr(0, 8) + " already has 6 sessions"), 1u);
                co_await lines.until("ended after the handshake");
            }
            EXPECT_EQ((co_await host.core->sessionInfos()).size(), 6u);
            for (auto& connection : open) co_await connection->close();
        };
        runToEnd(body());
    }
}

// --- The request loop, frame by frame

struct LoopCase {
    const char* name;
    std::set<std::string> features;
    std::string op;
    std::map<std::string, std::string> meta;
    FrameKind kind;
    std::int64_t status;
    std::string reason;
    bool reachesDelegate;
};

TEST(RemoteHostSessionTests, WhatTheRequestLoopAnswers) {
    const auto all = RemoteProtocol::features();
    auto without = [&](std::string_view feature) {
        auto features = all;
        features.erase(std::string(feature));
        return features;
    };
    const LoopCase cases[] = {
        {"ping with events", all, "session.ping", {}, FrameKind::response, 200, "", false},
        {"ping without events",
         without("events"),
         "session.ping",
         {},
         FrameKind::error,
         501,
         "unsupported op",
         false},
        {"second hello", all, "session.hello", {}, FrameKind::error, 501, "unsupported op", false},
        {"pairing request", all, "pairing.request", {}, FrameKind::error, 501, "unsupported op", false},
        {"events as a request", all, "host.events", {}, FrameKind::error, 501, "unsupported op", false},
        {"unknown op", all, "library.destroy", {}, FrameKind::error, 501, "unsupported op", false},
        {"folders not negotiated",
         without("folders"),
         "browse.folders",
         {},
         FrameKind::error,
         501,
         "unsupported op",
         false},
        {"edit without the right",
         all,
         "collections.create",
         {},
         FrameKind::error,
         405,
         "this device may not edit collections",
         false},
        {"refusal with a reason",
         all,
         "media.preview",
         {{"photoID", "nope"}},
         FrameKind::error,
         404,
         "no such photo",
         true},
        {"refusal without meta", all, "photos.byIDs", {}, FrameKind::error, 404, "error", true},
        {"a preview", all, "media.preview", {{"photoID", "p1"}}, FrameKind::response, 200, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host;
        host.start();
        const RemoteIdentity device;
        const TrustedPeer peer = host.trust(device);
        auto body = [&]() -> QCoro::Task<> {
            RawSession session = co_await RawSession::open(host, device, laptopHello(c.features));
            co_await session.sendRequest(5, c.op, c.meta);
            const Frame reply = co_await session.nextReply();
            EXPECT_EQ(reply.header.id, 5u);
            EXPECT_EQ(reply.header.kind, c.kind);
            EXPECT_EQ(reply.header.status, std::optional<std::int64_t>(c.status));
            if (c.kind == FrameKind::error) {
                EXPECT_EQ(reply.header.meta, (std::map<std::string, std::string>{{"reason", c.reason}}));
                EXPECT_TRUE(reply.body.empty());
            }
            const State seen = host.delegate->with([](State& state) { return state; });
            EXPECT_EQ(seen.handled.size(), c.reachesDelegate ? 1u : 0u);
            if (c.op == "media.preview" && c.status == 200) {
                EXPECT_EQ(reply.body, seen.previews.at("p1"));
            }
            if (c.op == "session.ping" && c.status == 200) {
                EXPECT_TRUE(reply.body.empty());
                EXPECT_EQ((co_await host.core->pingsAnswered())[peer.id], 1);
            }
            if (c.status == 405) {
                // Recorded right after the refusal went out.
                co_await host.delegate->until([](const State& state) { return !state.activity.empty(); });
                const std::vector<std::pair<std::string, std::string>> activity{{c.op, peer.id}};
                EXPECT_EQ(host.delegate->with([](State& state) { return state.activity; }), activity);
            }
            // The session goes on: a cancel frame is passed over, then a read is served.
            Frame cancel;
            cancel.header.kind = FrameKind::cancel;
            cancel.header.id = 5;
            co_await session.channel->send(cancel);
            co_await session.sendRequest(6, std::string(RemoteOp::browseCount));
            const Frame next = co_await session.nextReply();
            EXPECT_EQ(next.header.id, 6u);
            EXPECT_EQ(next.header.status, std::optional<std::int64_t>(200));
            co_await session.channel->close();
        };
        runToEnd(body());
    }
}

TEST(RemoteHostSessionTests, AFrameThatIsNoRequestEndsTheSessionWithoutAnswer) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        RawSession session = co_await RawSession::open(host, device, laptopHello());
        Frame response;
        response.header.kind = FrameKind::response;
        response.header.id = 3;
        response.header.status = 200;
        co_await session.channel->send(response);
        EXPECT_ANY_THROW(co_await session.nextReply());
        co_await lines.until("ended after the handshake: " +
                             RemoteError(RemoteError::Case::protocolViolation).errorDescription());
    };
    runToEnd(body());
}

TEST(RemoteHostSessionTests, HelloProblemsEndTheSessionAfterTheHandshake) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::string op;
        std::string deviceName;
        bool accepted;
    };
    const Case cases[] = {
        {"name of 128 bytes", 0, "session.hello", std::string(128, 'n'), true},
        {"name of 129 bytes", 0, "session.hello", std::string(129, 'n'), false},
        {"hello with id 1", 1, "session.hello", "Laptop", false},
        {"another op first", 0, "browse.count", "Laptop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host;
        host.start();
        DiagnosticLines lines;
        const RemoteIdentity device;
        host.trust(device);
        auto body = [&]() -> QCoro::Task<> {
            auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
            co_await stream->start(5s);
            auto channel = std::make_shared<SecureChannel>(stream);
            co_await Handshakes::initiateSession(*channel, device, host.identity.publicIdentity());
            ClientHello hello = laptopHello();
            hello.name = c.deviceName;
            Frame frame;
            frame.header.kind = FrameKind::request;
            frame.header.id = c.id;
            frame.header.op = c.op;
            frame.body = RemoteProtocol::encodeBody(hello);
            co_await channel->send(frame);
            if (c.accepted) {
                const Frame reply = co_await channel->receive();
                EXPECT_EQ(reply.header.status, std::optional<std::int64_t>(200));
                EXPECT_EQ((co_await host.core->sessionInfos()).size(), 1u);
            } else {
                EXPECT_ANY_THROW(co_await channel->receive());
                co_await lines.until("ended after the handshake");
                EXPECT_TRUE((co_await host.core->sessionInfos()).empty());
            }
            co_await channel->close();
        };
        runToEnd(body());
    }
}

TEST(RemoteHostSessionTests, ARefusedTcpConnectionIsClosedAtOnce) {
    RemoteHostConfiguration configuration;
    configuration.maximumUnauthenticatedPerHost = 0;
    HostHarness host(configuration);
    host.start();
    auto body = [&]() -> QCoro::Task<> {
        auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
        co_await stream->start(5s);
        // The host closes the refused socket: the read ends instead of waiting.
        EXPECT_ANY_THROW(co_await stream->receive(1));
    };
    runToEnd(body());
}

TEST(RemoteHostSessionTests, IntegerMetaValues) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"4 2", std::nullopt},
        {" 42", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"+-1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        RemoteRequest request;
        request.op = "browse.page";
        if (c.text) request.meta["offset"] = *c.text;
        EXPECT_EQ(request.integer("offset"), c.value) << c.text.value_or("(absent)");
    }
}

}  // namespace
}  // namespace pax
