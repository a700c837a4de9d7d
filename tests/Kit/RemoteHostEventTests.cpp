// Host events as a session sees them frame by frame: merged while they wait,
// spaced by the session's interval on the core's clock (moved by hand),
// access changes at once, held while a reply is being made.

#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"
#include "StreamTestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::HostHarness;
using kittest::laptopHello;
using kittest::ManualClocks;
using kittest::RawSession;
using kittest::TestHostDelegate;
using pax::testing::runToEnd;
using State = TestHostDelegate::State;
using Reason = HostEventDTO::Reason;

// Short, so that a scheduled flush looks again often; whether it may send is
// decided on the core's clock, which only the test moves.
constexpr auto kInterval = 20ms;

// Builds both what a test announces and what it expects to receive. Announced events leave the two
// optional rights empty; an expected one names the right the core fills in before sending, such as
// false for a device that may not edit. Frames are compared as whole values, so the fixed index
// generation has to match what the host reports as well.
HostEventDTO event(std::int64_t library, std::int64_t collections, Reason reason,
                   std::optional<bool> canEdit = std::nullopt, std::optional<bool> sorts = std::nullopt) {
    HostEventDTO e;
    e.libraryRevision = library;
    e.collectionsRevision = collections;
    e.searchIndexGeneration = 2;
    e.reason = reason;
    e.canEditCollections = canEdit;
    e.sortsSearch = sorts;
    return e;
}

// One scripted action or expectation. The kind decides which other member is read: the event for
// announce and expectEvent, the flag for editAccess and sortAllowed, neither for the remaining
// two. The defaults let the helpers below leave out what their kind ignores.
struct Step {
    enum class Kind {
        announce,     // the core hears of a change
        editAccess,   // the owner changes the device's right to edit
        sortAllowed,  // the owner changes whether search may sort
        spacingPassed,
        expectEvent,  // the next frame is this event
        expectQuiet,  // a ping is answered with no event before it
    };
    Kind kind;
    HostEventDTO event{};
    bool flag = false;
};

Step announce(HostEventDTO e) {
    return {Step::Kind::announce, e};
}
Step expectEvent(HostEventDTO e) {
    return {Step::Kind::expectEvent, e};
}
Step editAccess(bool allowed) {
    return {Step::Kind::editAccess, {}, allowed};
}
Step sortAllowed(bool allowed) {
    return {Step::Kind::sortAllowed, {}, allowed};
}
// These two kinds take no argument, so they are plain constants and appear in the step lists
// without parentheses.
const Step spacingPassed{Step::Kind::spacingPassed};
const Step expectQuiet{Step::Kind::expectQuiet};

// Erasing a name that is not in the set does nothing, so a feature the protocol stopped listing
// would leave the result equal to the full set without any error here.
std::set<std::string> featuresWithout(std::initializer_list<std::string_view> left) {
    auto features = RemoteProtocol::features();
    for (auto feature : left) features.erase(std::string(feature));
    return features;
}

// Plays each case's steps in order against its own host. In the first case (8, 3) goes out at
// once, then (8, 4) for collections and (9, 4) for library wait together and leave as one (9, 4):
// the newest revisions, with the differing reasons turned into "multiple". An access reason does
// not count as a second one, so access and library merge to library in either order.
TEST(RemoteHostEventTests, MergingAndSpacingOfEvents) {
    struct Case {
        const char* name;
        std::set<std::string> features;
        std::vector<Step> steps;
    };
    const auto all = RemoteProtocol::features();
    // Still asks for events but not for the two features tied to access, so the events this
    // session expects carry neither optional right.
    const auto plain =
        featuresWithout({RemoteProtocol::featureCollectionEditing, RemoteProtocol::featureSearchSort});
    const auto noEvents = featuresWithout({RemoteProtocol::featureEvents});
    // The device may not edit; the host has not said whether search sorts.
    const Case cases[] = {
        {"the first event goes at once, later ones wait for the spacing and go as one",
         all,
         {announce(event(8, 3, Reason::library)), expectEvent(event(8, 3, Reason::library, false)),
          announce(event(8, 4, Reason::collections)), announce(event(9, 4, Reason::library)), expectQuiet,
          spacingPassed, expectEvent(event(9, 4, Reason::multiple, false))}},
        {"a waiting access event followed by a library change goes as a library event",
         all,
         {announce(event(8, 3, Reason::library)), expectEvent(event(8, 3, Reason::library, false)),
          announce(event(8, 3, Reason::access)), announce(event(9, 3, Reason::library)), expectQuiet,
          spacingPassed, expectEvent(event(9, 3, Reason::library, false))}},
        {"a waiting library event followed by an access change stays a library event",
         all,
         {announce(event(8, 3, Reason::library)), expectEvent(event(8, 3, Reason::library, false)),
          announce(event(9, 3, Reason::library)), announce(event(9, 3, Reason::access)), expectQuiet,
          spacingPassed, expectEvent(event(9, 3, Reason::library, false))}},
        {"a change of rights skips the spacing and carries the right as stored now",
         all,
         {announce(event(8, 3, Reason::library)), expectEvent(event(8, 3, Reason::library, false)),
          announce(event(9, 3, Reason::library)), editAccess(true),
          expectEvent(event(9, 3, Reason::library, true)), expectQuiet}},
        {"the search-sort setting goes at once, and not again when it stays the same",
         all,
         {sortAllowed(true), expectEvent(event(7, 3, Reason::access, false, true)), sortAllowed(true),
          expectQuiet}},
        {"without the matching features no access event is sent, but it restarts the spacing",
         plain,
         {editAccess(true), sortAllowed(true), expectQuiet, announce(event(7, 3, Reason::access)),
          expectQuiet, announce(event(8, 3, Reason::library)), expectQuiet, spacingPassed,
          expectEvent(event(8, 3, Reason::library))}},
        {"a session that did not ask for events gets none",
         noEvents,
         {announce(event(8, 3, Reason::library)), editAccess(true), sortAllowed(true), expectQuiet}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteHostConfiguration configuration;
        configuration.eventInterval = kInterval;
        // Clock and host are new for each case, so spacing, rights and waiting events do not leak
        // into the next one. The clocks are declared first and are therefore destroyed after the
        // host.
        ManualClocks clocks;
        HostHarness host(configuration, clocks.clocks());
        host.start();
        const RemoteIdentity device;
        const TrustedPeer peer = host.trust(device);
        // The coroutine reaches its captures through this lambda object, so the lambda needs a
        // name that lives until runToEnd returns; calling a temporary would leave them dangling.
        auto body = [&]() -> QCoro::Task<> {
            RawSession session = co_await RawSession::open(host, device, laptopHello(c.features));
            std::uint32_t nextID = 1;
            int index = 0;
            for (const Step& step : c.steps) {
                // A failure names the step by its zero-based position in the case's list.
                SCOPED_TRACE(index++);
                switch (step.kind) {
                    case Step::Kind::announce:
                        co_await host.core->announce(step.event);
                        break;
                    case Step::Kind::editAccess:
                        co_await host.core->setEditAccess(step.flag, peer.id);
                        break;
                    case Step::Kind::sortAllowed:
                        co_await host.core->setSearchSortAllowed(step.flag);
                        break;
                    case Step::Kind::spacingPassed:
                        // Moves by exactly one interval, which already counts as passed. The flush
                        // itself is triggered in real time, so the scripts follow this step with
                        // expectEvent, whose receive waits for the frame.
                        clocks.advance(kInterval);
                        break;
                    case Step::Kind::expectEvent: {
                        const Frame frame = co_await session.channel->receive();
                        EXPECT_EQ(frame.header.kind, FrameKind::event);
                        EXPECT_EQ(frame.header.op, std::optional<std::string>("host.events"));
                        // EXPECT_EQ does not stop the test, so this keeps another kind of frame
                        // from being decoded as an event.
                        if (frame.header.kind == FrameKind::event) {
                            EXPECT_EQ(RemoteProtocol::decodeBody<HostEventDTO>(frame.body), step.event);
                        }
                        break;
                    }
                    // Frames arrive in the order they were sent, so an event that went out before
                    // the ping's answer would be read here in its place. This shows quiet up to
                    // that answer, not after it.
                    case Step::Kind::expectQuiet: {
                        const std::uint32_t id = nextID++;
                        co_await session.sendRequest(id, "session.ping");
                        const Frame frame = co_await session.channel->receive();
                        // The streamed part runs only when the check fails, which is when the
                        // frame is an event and its body can be decoded.
                        EXPECT_NE(frame.header.kind, FrameKind::event)
                            << RemoteProtocol::decodeBody<HostEventDTO>(frame.body).libraryRevision;
                        EXPECT_EQ(frame.header.id, id);
                        break;
                    }
                }
            }
            co_await session.channel->close();
        };
        runToEnd(body());
    }
}

// The clock is never moved here, so the event cannot depend on spacing. Both changes fall within
// one held reply and must merge: an event for each would deliver true first, while the single
// expected one carries the final false.
TEST(RemoteHostEventTests, AnAccessChangeDuringAReplyGoesOutRightAfterIt) {
    ManualClocks clocks;
    HostHarness host({}, clocks.clocks());
    host.start();
    const RemoteIdentity device;
    const TrustedPeer peer = host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        RawSession session = co_await RawSession::open(host, device, laptopHello());
        host.delegate->with([](State& state) { state.holdReplies = true; });
        co_await session.sendRequest(4, std::string(RemoteOp::browseCount));
        // Without this wait the changes could reach the core before the request does, and an event
        // could then rightly come ahead of the reply.
        co_await host.delegate->until([](const State& state) { return state.held == 1; });
        co_await host.core->setEditAccess(true, peer.id);
        co_await host.core->setEditAccess(false, peer.id);
        // Released only after both changes are in, so neither can miss the held reply.
        host.delegate->releaseHeld();
        const Frame reply = co_await session.channel->receive();
        EXPECT_EQ(reply.header.kind, FrameKind::response);
        EXPECT_EQ(reply.header.id, 4u);
        const Frame frame = co_await session.channel->receive();
        EXPECT_EQ(frame.header.kind, FrameKind::event);
        if (frame.header.kind == FrameKind::event) {
            EXPECT_EQ(RemoteProtocol::decodeBody<HostEventDTO>(frame.body),
                      event(7, 3, Reason::access, false));
        }
        co_await session.channel->close();
    };
    runToEnd(body());
}

TEST(RemoteHostEventTests, ASessionThroughTheRelayIsSpacedByTheRelayInterval) {
    RemoteHostConfiguration configuration;
    configuration.eventInterval = kInterval;
    // 50 × 20 ms is 1000 ms, far enough from the local 20 ms to tell which interval the core
    // applied.
    configuration.relayEventInterval = 50 * kInterval;
    ManualClocks clocks;
    HostHarness host(configuration, clocks.clocks());
    host.start();
    const RemoteIdentity device;
    host.trust(device);
    auto body = [&]() -> QCoro::Task<> {
        // The host gets one end through acceptRelayStream, which makes this a relay session; the
        // test speaks as the device on the other.
        auto [client, relayed] = kittest::MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(relayed, "relay"));
        RawSession session;
        session.channel = std::make_shared<SecureChannel>(client);
        co_await client->start(5s);
        // The handshake has to come before the hello, which travels over the channel it secures.
        co_await Handshakes::initiateSession(*session.channel, device, host.identity.publicIdentity());
        session.greeting = co_await RemoteConnection::exchangeHello(session.channel, laptopHello(), 10s);
        auto nextEvent = [&]() -> QCoro::Task<HostEventDTO> {
            const Frame frame = co_await session.channel->receive();
            EXPECT_EQ(frame.header.kind, FrameKind::event);
            co_return RemoteProtocol::decodeBody<HostEventDTO>(frame.body);
        };
        auto expectQuietAfterPing = [&](std::uint32_t id) -> QCoro::Task<> {
            co_await session.sendRequest(id, "session.ping");
            const Frame frame = co_await session.channel->receive();
            EXPECT_NE(frame.header.kind, FrameKind::event);
            EXPECT_EQ(frame.header.id, id);
        };
        // Nothing was sent before, so this one goes at once and starts the spacing that holds back
        // the next.
        co_await host.core->announce(event(8, 3, Reason::library));
        EXPECT_EQ(co_await nextEvent(), event(8, 3, Reason::library, false));
        co_await host.core->announce(event(9, 3, Reason::library));
        // A local session's spacing is not enough through the relay.
        clocks.advance(kInterval);
        co_await expectQuietAfterPing(1);
        // Together with the one interval above this makes 50, exactly the relay's spacing, so the
        // waiting event is now due.
        clocks.advance(49 * kInterval);
        EXPECT_EQ(co_await nextEvent(), event(9, 3, Reason::library, false));
        co_await session.channel->close();
    };
    runToEnd(body());
}

}  // namespace
}  // namespace pax
