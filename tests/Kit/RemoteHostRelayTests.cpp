// The host core behind the fake relay service: a device pairs from an
// internet invite through "/pair" (the client's own relay opener), then holds
// a session over a relay channel that the host took with acceptRelayStream.

#include "FakeRelay.h"
#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"

#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::DiagnosticLines;
using kittest::FakeRelay;
using kittest::laptopHello;
using kittest::RelayParties;
using kittest::TestHostDelegate;
using pax::testing::runToEnd;
using State = TestHostDelegate::State;

// Plays both sides of the relay in one test: a background task hands the channels that reach the
// host's mux to the core, while the body acts as the client. The pairing comes in as one channel
// and goes on as a session, and a second session then arrives over a mux the client dials itself.
// The host's mux and the accepting task have to be up before the invite is used, as nothing else
// brings relay channels to the core. The core and the delegate are then checked for what they saw
// of both.
TEST(RemoteHostRelayTests, AnInternetInvitePairsThroughTheRelayAndASessionRunsOverARelayChannel) {
    FakeRelay relay;
    const RelayParties parties;
    DiagnosticLines lines;
    auto delegate = std::make_shared<TestHostDelegate>();
    auto core =
        RemoteHostCore::create(delegate, parties.host, {}, std::make_shared<kittest::RecordingAdvertiser>());
    const RemoteIdentity& device = parties.client;
    RelayDialer dialer;
    auto body = [&]() -> QCoro::Task<> {
        co_await core->start(0, std::nullopt, false, true);
        const websocket::Headers hostHeaders{
            {RelayMux::controlHeader, std::to_string(RelayMux::supportedControlVersion)}};
        std::shared_ptr<RelayMux> hostMux =
            co_await dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                 parties.hostCredentials(relay.origin()), hostHeaders);
        // The host's relay link: every inbound channel goes to the core.
        TaskGroup link;
        // Written only by the link task and read after link.wait(), so the two never touch it at
        // the same time.
        std::vector<bool> admitted;
        link.start([&]() -> QCoro::Task<> {
            for (;;) {
                std::shared_ptr<RelayStream> stream;
                // An exception and an empty result both leave stream null and end the loop, so
                // shutting the mux down finishes this task without failing the test.
                try {
                    stream = co_await hostMux->nextChannel();
                } catch (...) {
                }
                if (!stream) co_return;
                const bool taken = co_await core->acceptRelayStream(stream, "relay");
                admitted.push_back(taken);
                // A channel the core did not take is still this task's to end; without the cancel
                // its client would be left waiting on it.
                if (!taken) co_await stream->cancel();
            }
        });

        const std::optional<PairingInvite> invite = co_await core->makeInternetInvite(
            "Test Host", parties.route(relay.origin(), false), RemoteDate(std::chrono::system_clock::now()));
        EXPECT_TRUE(invite.has_value());
        if (!invite) co_return;
        // With no endpoints in the invite, the relay route is the client's only way to the host.
        EXPECT_TRUE(invite->endpoints.empty());
        // The link as the owner would pass it on.
        const PairingInvite received =
            PairingInvite::fromLink(invite->linkText(), RemoteDate(std::chrono::system_clock::now()));
        RemoteConnection::Paired paired =
            co_await RemoteConnection::pair(received, device, laptopHello(), 5s, 15s);
        EXPECT_EQ(paired.result.peerID, device.fingerprint());
        // Shows which way the client went: a success alone would not tell the relay from another
        // path.
        EXPECT_EQ(lines.count("pair: over the relay " + relay.origin()), 1u);
        const State afterPairing = delegate->with([](State& state) { return state; });
        EXPECT_EQ(afterPairing.candidates.size(), 1u);
        if (!afterPairing.candidates.empty()) {
            EXPECT_TRUE(afterPairing.candidates.front().overInternet);
        }
        EXPECT_EQ(afterPairing.paired.size(), 1u);
        // The pairing's connection is a session already, over the relay.
        const RemoteResponse count =
            co_await paired.connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        EXPECT_EQ(count.meta.at("count"), "2");

        // A session of the paired device over a channel of its own.
        std::shared_ptr<RelayMux> clientMux = co_await dialer.dial(
            parties.route(relay.origin()), RelayMux::Role::client, parties.clientCredentials());
        // The mux is handed over together with its channel, so it lives as long as the stream that
        // runs over it.
        auto stream = std::make_shared<MuxOwnedStream>(co_await clientMux->openChannel(), clientMux);
        // Stands for the record a client keeps after pairing. The id and the identity come from
        // the same host keys, and peerID is the one the host gave this device when it paired.
        TrustedHost host;
        host.id = parties.host.fingerprint();
        host.name = paired.result.hostName;
        host.identity = parties.host.publicIdentity();
        host.port = static_cast<std::uint16_t>(invite->port);
        host.pairedAt = remoteDate(1'700'000'000);
        host.peerID = paired.result.peerID;
        host.relay = parties.route(relay.origin());
        // Takes a stream that is already open, so the session runs over this very channel and no
        // address is tried.
        auto connection = co_await RemoteConnection::openSession(stream, host, device, laptopHello(), 10s);
        const auto infos = co_await core->sessionInfos();
        // The pairing's connection and the new session are both still open, which makes two. Each
        // endpoint names the relay's origin, although the loop above passed only "relay" as the
        // label.
        EXPECT_EQ(infos.size(), 2u);
        for (const auto& info : infos) EXPECT_EQ(info.endpoint, "relay " + relay.origin());

        // The delegate's own page is the reference for the bytes that come back through the relay.
        const State library = delegate->with([](State& state) { return state; });
        const RemoteResponse page =
            co_await connection->request(std::string(RemoteOp::browsePage), std::nullopt, {}, 10s);
        EXPECT_EQ(page.body, library.page);
        HostEventDTO change;
        change.libraryRevision = 8;
        change.collectionsRevision = 3;
        change.searchIndexGeneration = 2;
        change.reason = HostEventDTO::Reason::library;
        co_await core->announce(change);
        const std::optional<HostEventDTO> event = co_await connection->events().next();
        EXPECT_TRUE(event.has_value());
        if (event) {
            EXPECT_EQ(event->libraryRevision, 8);
        }

        co_await connection->close();
        co_await paired.connection->close();
        co_await core->stop();
        // Ends the wait in nextChannel() and with it the link task; without it link.wait() would
        // not return. It comes after the sessions are closed and the core has stopped, so neither
        // loses its channel midway.
        hostMux->shutdown();
        co_await link.wait();
        // One entry for the pairing and one for the session, both taken. A further channel or a
        // refused one would change the list.
        EXPECT_EQ(admitted, (std::vector<bool>{true, true}));
    };
    runToEnd(body());
}

}  // namespace
}  // namespace pax
