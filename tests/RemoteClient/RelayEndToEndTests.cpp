// A session with its default relay dialer against the fake relay service and
// a host core that takes its relay channels, on 127.0.0.1 in real time.

#include "SessionRig.h"

#include "RemoteClient/RemoteLibrariesModel.h"

#include "../Kit/FakeRelay.h"

#include "support/Eventually.h"
#include "support/HandClock.h"
#include "support/HandledSoFar.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"

#include "Platform/TaskGroup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using State = kittest::TestHostDelegate::State;

// A host core on 127.0.0.1 that also holds its relay link.
struct RelayHost {
    explicit RelayHost(const std::string& script = "{}")
        : folder(testing::makeScratchFolder("paxellon-relay-log-")), relay(withLog(script)) {
        core = RemoteHostCore::create(delegate, parties.host, {},
                                      std::make_shared<kittest::RecordingAdvertiser>());
        delegate->with([&](State& state) { state.peers.push_back(kittest::peerFor(parties.client)); });
        port = pax::waitFor(core->start(0, std::nullopt, false, true));
        const websocket::Headers headers{
            {RelayMux::controlHeader, std::to_string(RelayMux::supportedControlVersion)}};
        const RelayDialer dialer;
        mux = pax::waitFor(dialer.dial(parties.route(relay.origin(), false), RelayMux::Role::host,
                                       parties.hostCredentials(relay.origin()), headers));
        auto host = mux;
        auto taker = core;
        link.start([host, taker]() -> QCoro::Task<> {
            for (;;) {
                std::shared_ptr<RelayStream> stream;
                try {
                    stream = co_await host->nextChannel();
                } catch (...) {
                }
                if (!stream) co_return;
                if (!co_await taker->acceptRelayStream(stream, "relay")) co_await stream->cancel();
            }
        });
    }
    ~RelayHost() {
        pax::waitFor(core->stop());
        mux->shutdown();
        pax::waitFor(link.wait());
    }

    std::string withLog(const std::string& script) {
        std::string text = script == "{}" ? "{" : script.substr(0, script.size() - 1) + ",";
        return text + "\"dialLog\":\"" + (folder / "dials").string() + "\"}";
    }
    std::vector<std::string> dials() const {
        std::ifstream input(folder / "dials");
        std::vector<std::string> lines;
        for (std::string line; std::getline(input, line);) lines.push_back(line);
        return lines;
    }
    std::size_t relaySessions() {
        std::size_t count = 0;
        for (const auto& info : pax::waitFor(core->sessionInfos()))
            if (info.endpoint.starts_with("relay ")) ++count;
        return count;
    }
    // The owner removes the device: the host no longer knows it, the relay is
    // told its list without it, and its sessions end, told why when `saying`
    // is a refusal. A close "without a word" tells the relay first and
    // forgets the device last: forgotten sooner, the device would be refused
    // (403, the removal itself) any request the host reads meanwhile, and the
    // close would be no such close.
    void removeDevice(HostAuthorizationDecision saying) {
        const auto forget = [&] { delegate->with([](State& state) { state.peers.clear(); }); };
        const bool refused = !saying.isAllowed;
        if (refused) forget();
        const auto list =
            RelayAdmission::makeDeviceList(parties.hostID(), ++listSeq, {}, parties.host.signingPrivateKey());
        if (!list) throw std::runtime_error("no device list");
        RelayMux::ControlFields fields{{"list", *list}};
        if (!pax::waitFor(mux->control("devices", std::move(fields), 10s)).isAck())
            throw std::runtime_error("the relay refused the device list");
        pax::waitFor(core->endSessions(parties.client.fingerprint(), std::move(saying)));
        if (!refused) forget();
    }
    TrustedHost trustedHost() const {
        TrustedHost host;
        host.id = parties.host.fingerprint();
        host.name = "Test Host";
        host.identity = parties.host.publicIdentity();
        host.endpoints = {"127.0.0.1"};
        host.port = port;
        host.pairedAt = remoteDate(1'700'000'000);
        host.peerID = parties.client.fingerprint();
        host.relay = parties.route(relay.origin());
        host.relayCredential = parties.credential();
        return host;
    }

    std::filesystem::path folder;
    kittest::FakeRelay relay;
    kittest::RelayParties parties;
    std::shared_ptr<kittest::TestHostDelegate> delegate = std::make_shared<kittest::TestHostDelegate>();
    std::shared_ptr<RemoteHostCore> core;
    std::uint16_t port = 0;
    std::shared_ptr<RelayMux> mux;
    TaskGroup link;
    std::int64_t listSeq = 0;
};

// The default dialers, with the host's address closed until the test opens it.
struct EndToEndSession {
    // `adjust` changes the setup before the session is made.
    explicit EndToEndSession(RelayHost& host, const std::function<void(HostSession::Setup&)>& adjust = {}) {
        HostSession::Setup setup;
        setup.host = host.trustedHost();
        setup.identity = host.parties.client;
        setup.network = network;
        auto open = addressOpen;
        const HostSession::LocalDialer real = HostSession::defaultLocalDialer();
        setup.localDialer = [open, real](std::string address, std::uint16_t port,
                                         std::chrono::milliseconds timeout, CancellationToken token) {
            // Closed: a port nothing listens on answers with a refusal.
            return *open ? real(std::move(address), port, timeout, std::move(token))
                         : real("127.0.0.1", 1, timeout, std::move(token));
        };
        if (adjust) adjust(setup);
        credential = setup.host.relayCredential;
        session = HostSession::create(std::move(setup));
        testing::SessionRig::settle(2);
    }
    ~EndToEndSession() {
        session->close();
        session.reset();
        testing::SessionRig::settle(5);
    }
    bool onRelay() const {
        return session->transportDescription() && session->transportDescription()->starts_with("relay ");
    }

    std::shared_ptr<testing::TestNetworkPath> network = std::make_shared<testing::TestNetworkPath>();
    std::shared_ptr<bool> addressOpen = std::make_shared<bool>(false);
    // The relay credential the session was given.
    std::optional<std::string> credential;
    std::shared_ptr<HostSession> session;
};

TEST(RelayEndToEndTests, WithTheHostsAddressClosedTheSessionComesUpThroughTheRelay) {
    RelayHost host;
    EndToEndSession client(host);
    client.session->connect();
    ASSERT_TRUE(eventually([&] { return client.session->state() == ConnectionState::connected(); }));
    EXPECT_EQ(*client.session->transportDescription(), "relay " + host.relay.origin());
    RemoteHostSession::Request count = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const std::string op(RemoteOp::browseCount);
        const RemoteResponse reply = co_await c->request(op, std::nullopt, {}, 10s);
        EXPECT_EQ(reply.meta.at("count"), "2");
    };
    runToEnd(client.session->requireConnection(RemoteHostSession::Connection::library, count));
    ASSERT_TRUE(eventually([&] { return client.session->mediaConnection() != nullptr; }));
    EXPECT_EQ(host.relaySessions(), 2u);
    const auto dials = host.dials();
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/client"), 2);
}

// The relay leg of each race (library, then media) waits out its head start
// on a clock the test moves, and every relay dial is counted as it begins:
// once the address has won both races, the head start passes with no relay
// dial begun.
TEST(RelayEndToEndTests, WithTheAddressOpenTheRelayNeverSeesTheClient) {
    RelayHost host;
    testing::HandClock clock;
    int relayDials = 0;
    EndToEndSession client(host, [&](HostSession::Setup& setup) {
        setup.time = clock.time();
        const HostSession::RelayDialerFunction relay = HostSession::defaultRelayDialer();
        setup.relayDialer = [&relayDials, relay](RelayRoute route, RelayDialer::Credentials credentials,
                                                 CancellationToken token) {
            ++relayDials;
            return relay(std::move(route), std::move(credentials), std::move(token));
        };
    });
    *client.addressOpen = true;
    client.session->connect();
    ASSERT_TRUE(eventually([&] { return client.session->mediaConnection() != nullptr; }));
    EXPECT_FALSE(client.onRelay());
    clock.advance(client.session->configuration().relayHeadStart);
    // A relay leg still waiting wakes on the main thread and dials at once.
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_EQ(relayDials, 0);
    EXPECT_EQ(host.dials(), std::vector<std::string>{"/host"});
}

TEST(RelayEndToEndTests, APathChangeBackToTheHostsNetworkMovesTheSessionOffTheRelay) {
    RelayHost host;
    EndToEndSession client(host);
    client.session->connect();
    ASSERT_TRUE(eventually([&] { return client.session->mediaConnection() != nullptr; }));
    ASSERT_TRUE(client.onRelay());
    *client.addressOpen = true;
    client.network->interface = QStringLiteral("Wired");
    client.network->announce();
    ASSERT_TRUE(eventually([&] { return !client.onRelay(); }));
    EXPECT_EQ(client.session->state(), ConnectionState::connected());
    ASSERT_TRUE(eventually([&] { return host.relaySessions() == 0; }));
}

TEST(RelayEndToEndTests, AnOutdatedAdmissionRefusedByTheRelayAsksForAnUpdate) {
    RelayHost host(R"({"refuseRoutes":{"/client":{"status":426,"body":"update"}}})");
    EndToEndSession client(host);
    client.session->connect();
    ASSERT_TRUE(
        eventually([&] { return client.session->state() == ConnectionState::relayCredentialExpired(); }));
    EXPECT_TRUE(client.session->relayAdmissionNeedsUpdate());
    EXPECT_EQ(client.session->lastFailure(),
              "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet "
              "invite.");
    const auto dials = host.dials();
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/client"), 1);
}

// The owner removes this computer while its session runs through the relay:
// the host's refusal comes over the open channel, and the session ends in the
// removal, its caches purged, where it showed itself connected before.
TEST(RelayEndToEndTests, ARemovalWhileOnTheRelayEndsTheSessionInTheRemoval) {
    RelayHost host;
    EndToEndSession client(host);
    client.session->connect();
    ASSERT_TRUE(eventually([&] { return client.session->state() == ConnectionState::connected(); }));
    ASSERT_TRUE(client.onRelay());
    host.removeDevice(HostAuthorizationDecision::denied(403, "this device is no longer paired"));
    ASSERT_TRUE(eventually([&] {
        return client.session->state() == ConnectionState::denied(DenialReason::accessRemoved());
    })) << client.session->state().text();
    EXPECT_TRUE(client.session->cachedAccessRemoved());
    EXPECT_FALSE(client.session->hostHello());
}

// A host that closes a removed device's relay channel without a word: the
// session does not stay connected on a channel that is gone; its next dial
// is refused by the relay, which the session keeps as the relay's refusal of
// its credential (the relay gives no reason for it).
TEST(RelayEndToEndTests, ARelayChannelClosedUnderTheSessionLeavesItNotConnected) {
    RelayHost host;
    EndToEndSession client(host);
    client.session->connect();
    ASSERT_TRUE(eventually([&] { return client.session->state() == ConnectionState::connected(); }));
    ASSERT_TRUE(eventually([&] { return client.session->mediaConnection() != nullptr; }));
    ASSERT_TRUE(client.onRelay());
    const int attempts = client.session->connectAttempts();
    host.removeDevice(HostAuthorizationDecision::allowed());
    ASSERT_TRUE(eventually([&] {
        return client.session->state().is(ConnectionState::Case::reconnecting) &&
               client.session->relayRefusal().has_value();
    })) << client.session->state().text();
    EXPECT_GT(client.session->connectAttempts(), attempts);
    EXPECT_EQ(client.session->relayRefusal()->credential, client.credential);
    EXPECT_EQ(host.relaySessions(), 0u);
}

// The default dialers on a clock the test moves, with the host's address
// closed; every relay dial is noted with its virtual time.
struct ClockedSession {
    explicit ClockedSession(RelayHost& host) {
        start = clock.time().now();
        const RemoteDate base(std::chrono::system_clock::now());
        HostSession::Setup setup;
        setup.host = host.trustedHost();
        setup.identity = host.parties.client;
        setup.network = std::make_shared<testing::TestNetworkPath>();
        setup.time = clock.time();
        setup.wallClock = [this, base] {
            return base + std::chrono::duration<double>(clock.time().now() - start);
        };
        const HostSession::LocalDialer local = HostSession::defaultLocalDialer();
        setup.localDialer = [local](std::string, std::uint16_t, std::chrono::milliseconds timeout,
                                    CancellationToken token) {
            return local("127.0.0.1", 1, timeout, std::move(token));
        };
        const HostSession::RelayDialerFunction relay = HostSession::defaultRelayDialer();
        setup.relayDialer = [this, relay](RelayRoute route, RelayDialer::Credentials credentials,
                                          CancellationToken token) {
            relayDials.push_back(virtualMilliseconds());
            return relay(std::move(route), std::move(credentials), std::move(token));
        };
        session = HostSession::create(std::move(setup));
        testing::SessionRig::settle(2);
    }
    ~ClockedSession() {
        session->close();
        session.reset();
        testing::SessionRig::settle(5);
    }
    std::int64_t virtualMilliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time().now() - start).count();
    }
    // Moves the clock to `until` (virtual milliseconds) in steps. Dials and
    // the relay's answers take real time: each step waits until the session
    // sleeps on the clock again, so virtual time never runs past a dial.
    void advanceTo(std::int64_t until, std::chrono::milliseconds step) {
        while (virtualMilliseconds() < until) {
            clock.advanceOnceAsleep(std::min<std::chrono::milliseconds>(
                step, std::chrono::milliseconds(until - virtualMilliseconds())));
            testing::SessionRig::settle(2);
        }
    }

    testing::HandClock clock;
    ContinuousClock::time_point start;
    std::vector<std::int64_t> relayDials;
    std::shared_ptr<HostSession> session;
};

TEST(RelayEndToEndTests, TheRelaysRefusalsGiveTheirStateTextAndRetryDelay) {
    const std::string updateText =
        "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet "
        "invite.";
    struct Case {
        const char* name;
        std::string script;
        ConnectionState state;
        std::string text;
        bool refusalRecorded;
        std::int64_t quietUntil;  // virtual ms after the first relay dial with no second one
        std::int64_t dialledBy;   // virtual ms after it by which the second one came
        std::chrono::milliseconds step;
    };
    const std::vector<Case> cases = {
        // A removed device: the credential rests 900 s (the first refusal,
        // long after the credential came), while the host's own address is
        // still tried on the usual back-off.
        {"403 removed", R"({"refuseNonces":{"client":{"status":403,"body":"removed"}}})",
         ConnectionState::reconnecting(1), RelayError::refused(403, "removed").userMessage(), true, 880'000,
         920'000, 1s},
        // The relay's own 403 names no reason; it turns the credential away all the same.
        {"403 without a reason", R"({"refuseRoutes":{"/client":{"status":403}}})",
         ConnectionState::reconnecting(1), RelayError::refused(403, "").userMessage(), true, 880'000, 920'000,
         1s},
        // An outdated admission: asked to update, tried again on the back-off.
        {"426", R"({"refuseRoutes":{"/client":{"status":426,"body":"update"}}})",
         ConnectionState::relayCredentialExpired(), updateText, false, 900, 1'500, 10ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayHost host(c.script);
        ClockedSession client(host);
        client.session->connect();
        // The local dial is refused at once; the relay follows within a poll.
        for (int step = 0; step < 200 && client.relayDials.empty(); ++step)
            client.advanceTo(client.virtualMilliseconds() + 10, 10ms);
        ASSERT_EQ(client.relayDials.size(), 1u);
        ASSERT_TRUE(eventually([&] { return client.session->state() == c.state; }))
            << client.session->state().text();
        EXPECT_EQ(client.session->lastFailure(), c.text);
        EXPECT_EQ(client.session->relayRefusal().has_value(), c.refusalRecorded);
        if (c.refusalRecorded) {
            EXPECT_EQ(client.session->relayRefusal()->count, 1);
            EXPECT_FALSE(client.session->relayRefusal()->early);
        }
        const std::int64_t firstDial = client.relayDials[0];
        client.advanceTo(firstDial + c.quietUntil, c.step);
        EXPECT_EQ(client.relayDials.size(), 1u);
        EXPECT_EQ(client.session->state().which, c.state.which);
        client.advanceTo(firstDial + c.dialledBy, c.step);
        ASSERT_GE(client.relayDials.size(), 2u)
            << client.session->state().text() << " attempts " << client.session->connectAttempts() << " at "
            << client.virtualMilliseconds();
        EXPECT_GT(client.relayDials[1] - firstDial, c.quietUntil);
        if (c.refusalRecorded) {
            ASSERT_TRUE(eventually([&] { return client.session->relayRefusal()->count == 2; }));
        }
        // Nothing ever got through.
        EXPECT_EQ(host.relaySessions(), 0u);
    }
}

// This computer's model of remote libraries, pairing from links, with its
// vault in a scratch folder and the kit's own relay dialer.
struct PairingClient {
    PairingClient() {
        RemoteLibrariesModel::Options options;
        options.dataFolder = folder;
        options.network = std::make_shared<testing::TestNetworkPath>();
        options.videoProbe = [](const VideoCacheLocation&) {
            return std::optional<std::int64_t>(1'000'000'000'000);
        };
        model = std::make_unique<RemoteLibrariesModel>(std::move(options));
        QObject::connect(model.get(), &RemoteLibrariesModel::pairingChanged,
                         [this] { states.push_back(model->pairing()); });
    }
    ~PairingClient() {
        model.reset();
        testing::SessionRig::settle(5);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder = testing::makeScratchFolder("paxellon-relay-pairing-");
    std::unique_ptr<RemoteLibrariesModel> model;
    std::vector<RemoteLibrariesModel::Pairing> states;
};

// An internet invite of the host, its pass registered with the relay, as the
// link the owner sends.
PairingInvite internetInvite(RelayHost& host) {
    const auto made = pax::waitFor(
        host.core->makeInternetInvite("Test Host", host.parties.route(host.relay.origin(), false),
                                      RemoteDate(std::chrono::system_clock::now())));
    if (!made || !made->relayPass) throw std::runtime_error("the host made no internet invite");
    RelayMux::ControlFields fields{{"pass", *made->relayPass}};
    if (!pax::waitFor(host.mux->control("pairing", std::move(fields), 10s)).isAck())
        throw std::runtime_error("the relay refused the pass");
    return PairingInvite::fromLink(made->linkText(), RemoteDate(std::chrono::system_clock::now()));
}

TEST(RelayEndToEndTests, AnInternetInvitePairsThroughTheRelayAndTheTabKeepsThatConnection) {
    using Pairing = RemoteLibrariesModel::Pairing;
    RelayHost host;
    const PairingInvite invite = internetInvite(host);
    ASSERT_TRUE(invite.endpoints.empty());
    PairingClient client;
    client.model->pair(invite);
    ASSERT_TRUE(eventually([&] { return client.model->pairing().which == Pairing::Case::paired; }, 40s))
        << client.model->pairing().text;
    EXPECT_EQ(client.states, (std::vector<Pairing>{Pairing::connecting(), Pairing::awaitingApproval(),
                                                   Pairing::paired("Test Host")}));
    // Only the relay carried it: one pairing upgrade, no client upgrade.
    const auto dials = host.dials();
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/pair"), 1);
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/client"), 0);

    // The host is kept with its route, so later sessions can come through the relay too.
    ASSERT_EQ(client.model->hosts().size(), 1u);
    const TrustedHost& stored = client.model->hosts()[0];
    EXPECT_EQ(stored.id, host.parties.host.fingerprint());
    EXPECT_EQ(stored.identity, host.parties.host.publicIdentity());
    ASSERT_TRUE(stored.relay);
    EXPECT_EQ(stored.relay->origin, host.relay.origin());
    const auto paired = host.delegate->with([](State& state) { return state.paired; });
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(stored.peerID, paired[0].id);

    // The tab's session runs on the paired connection, through the relay.
    const auto* tab = client.model->libraryTabForHost(stored.id);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(eventually([&] { return tab->session->state() == ConnectionState::connected(); }));
    EXPECT_EQ(host.relaySessions(), 1u);
}

TEST(RelayEndToEndTests, AnInternetInviteTheOwnerDeclinesStoresNothing) {
    using Pairing = RemoteLibrariesModel::Pairing;
    RelayHost host;
    host.delegate->with([](State& state) { state.approval = false; });
    const PairingInvite invite = internetInvite(host);
    PairingClient client;
    client.model->pair(invite);
    ASSERT_TRUE(eventually([&] { return client.model->pairing().which == Pairing::Case::failed; }, 40s));
    EXPECT_EQ(client.states, (std::vector<Pairing>{Pairing::connecting(), Pairing::awaitingApproval(),
                                                   Pairing::failed("Test Host declined this computer.")}));
    EXPECT_TRUE(client.model->hosts().empty());
    EXPECT_TRUE(client.model->tabs().empty());
    const auto dials = host.dials();
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/pair"), 1);
}

}  // namespace
}  // namespace pax
