// A request that the host core has handed to its delegate is still its
// device's to cancel: a cancel frame for it, or the session's close, cancels
// its work; anything else the device sends meanwhile waits its turn.

#include "HostCoreTestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/SecureChannel.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using kittest::DiagnosticLines;
using kittest::HostHarness;
using kittest::laptopHello;
using kittest::RawSession;
using pax::testing::eventually;
using pax::testing::runToEnd;
using State = kittest::TestHostDelegate::State;

Frame cancelFrame(std::uint32_t id) {
    Frame frame;
    frame.header.kind = FrameKind::cancel;
    frame.header.id = id;
    return frame;
}

// Holds the channel: a reply that never comes leaves it waiting past the test.
QCoro::Task<> nextReplyInto(std::shared_ptr<SecureChannel> channel,
                            std::shared_ptr<std::optional<Frame>> into) {
    try {
        for (;;) {
            Frame frame = co_await channel->receive();
            if (frame.header.kind == FrameKind::event) continue;
            into->emplace(std::move(frame));
            co_return;
        }
    } catch (...) {
    }
}

// The next reply, unless none comes within the hang detector's limit.
std::optional<Frame> replyInTime(RawSession& session) {
    auto into = std::make_shared<std::optional<Frame>>();
    (void)nextReplyInto(session.channel, into);
    if (!eventually([&] { return into->has_value(); })) return std::nullopt;
    return *into;
}

TEST(RemoteHostCancellationTests, ACancelFrameOrAClosedSessionCancelsTheRequestTheDelegateIsAnswering) {
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "the session closes" : "a cancel frame");
        HostHarness host;
        host.start();
        DiagnosticLines lines;
        const RemoteIdentity device;
        host.trust(device);
        host.delegate->with([](State& state) {
            state.holdOps.insert(std::string(RemoteOp::browseCount));
            state.cancelEndsHold = true;
        });
        const auto cancelled = [&] {
            return host.delegate->with([](State& state) { return state.cancelled; });
        };
        RawSession session = runToEnd(RawSession::open(host, device, laptopHello()));
        runToEnd(session.sendRequest(5, std::string(RemoteOp::browseCount)));
        ASSERT_TRUE(
            eventually([&] { return host.delegate->with([](State& state) { return state.held == 1; }); }));
        if (closes) {
            runToEnd(session.channel->close());
            ASSERT_TRUE(eventually([&] { return !cancelled().empty(); })) << "the request ran on";
            EXPECT_TRUE(
                eventually([&] { return lines.count("request 5 cancelled: the session closed") == 1; }));
        } else {
            runToEnd(session.channel->send(cancelFrame(5)));
            // The delegate's answer to a cancelled request still goes back.
            const std::optional<Frame> reply = replyInTime(session);
            ASSERT_TRUE(reply.has_value()) << "the request ran on";
            EXPECT_EQ(reply->header.kind, FrameKind::error);
            EXPECT_EQ(reply->header.id, 5u);
            EXPECT_EQ(reply->header.status, std::optional<std::int64_t>(429));
            EXPECT_TRUE(
                eventually([&] { return lines.count("request 5 cancelled: the device cancelled it") == 1; }));
            // The session goes on.
            runToEnd(session.sendRequest(6, std::string(RemoteOp::mediaPreview), {{"photoID", "p1"}}));
            const Frame next = runToEnd(session.nextReply());
            EXPECT_EQ(next.header.id, 6u);
            EXPECT_EQ(next.header.status, std::optional<std::int64_t>(200));
            runToEnd(session.channel->close());
        }
        EXPECT_EQ(cancelled(), std::vector<std::string>{std::string(RemoteOp::browseCount)});
    }
}

// A cancel frame for another request and a request sent early are read while
// the delegate answers, and change nothing of its answer.
TEST(RemoteHostCancellationTests, FramesSentWhileARequestIsAnsweredKeepTheirOrder) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    host.trust(device);
    host.delegate->with([](State& state) {
        state.holdOps.insert(std::string(RemoteOp::browseCount));
        state.cancelEndsHold = true;
    });
    RawSession session = runToEnd(RawSession::open(host, device, laptopHello()));
    runToEnd(session.sendRequest(5, std::string(RemoteOp::browseCount)));
    ASSERT_TRUE(
        eventually([&] { return host.delegate->with([](State& state) { return state.held == 1; }); }));
    runToEnd(session.channel->send(cancelFrame(4)));
    runToEnd(session.sendRequest(6, std::string(RemoteOp::mediaPreview), {{"photoID", "p2"}}));
    runToEnd(session.channel->send(cancelFrame(7)));
    host.delegate->releaseHeld();
    const Frame first = runToEnd(session.nextReply());
    EXPECT_EQ(first.header.id, 5u);
    EXPECT_EQ(first.header.status, std::optional<std::int64_t>(200));
    const Frame second = runToEnd(session.nextReply());
    EXPECT_EQ(second.header.id, 6u);
    EXPECT_EQ(second.header.status, std::optional<std::int64_t>(200));
    const State seen = host.delegate->with([](State& state) { return state; });
    EXPECT_EQ(second.body, seen.previews.at("p2"));
    EXPECT_EQ(seen.handled, (std::vector<std::string>{"browse.count", "media.preview p2"}));
    EXPECT_TRUE(seen.cancelled.empty());
    runToEnd(session.channel->close());
}

}  // namespace
}  // namespace pax
