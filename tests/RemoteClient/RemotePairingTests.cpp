/*
 * Runs the pairing of RemoteLibrariesModel against a host inside the test process and checks the
 * states it passes through, the records it stores and the sentences it shows. PairingRig starts
 * the host, builds the model on a scratch folder and notes the pairing state at each change
 * signal. A test sets how the host answers, takes an invite, calls pair and waits for an end
 * state. One test puts its own stream in place of the relay to force a particular order of events.
 * The last three call the model's static functions directly and need no rig.
 */
#include "SessionRig.h"

#include "RemoteClient/RemoteLibrariesModel.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RawConnection.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using Pairing = RemoteLibrariesModel::Pairing;
using State = kittest::TestHostDelegate::State;
namespace fs = std::filesystem;

struct PairingRig {
    kittest::HostHarness host;
    fs::path folder = testing::makeScratchFolder("paxellon-pairing-");
    std::unique_ptr<RemoteLibrariesModel> model;
    std::vector<Pairing> states;

    // The opener stands in for the real relay. The tests that leave it empty use local invites,
    // which do not go through one.
    explicit PairingRig(RemoteConnection::RelayOpener relayOpener = {}) {
        // The host must be running before an invite is made, since the invite carries the port it
        // listens on.
        host.start();
        RemoteLibrariesModel::Options options;
        options.relayOpener = std::move(relayOpener);
        options.dataFolder = folder;
        options.network = std::make_shared<testing::TestNetworkPath>();
        options.videoProbe = [](const VideoCacheLocation&) {
            return std::optional<std::int64_t>(1'000'000'000'000);
        };
        model = std::make_unique<RemoteLibrariesModel>(std::move(options));
        // The signal brings no state, so the slot reads it from the model. Connected without a
        // context object, it runs directly within the emit, so even a state that lasts only a
        // moment is noted. The slot holds this, so a rig must stay where it was built.
        QObject::connect(model.get(), &RemoteLibrariesModel::pairingChanged,
                         [this] { states.push_back(model->pairing()); });
    }
    PairingInvite invite() { return runToEnd(host.invite()); }
    // Compares the kind of state only, not its text, and succeeds at once if the model is already
    // there. A second wait for the same kind needs a further condition.
    bool waitFor(Pairing::Case which) {
        return eventually([&] { return model->pairing().which == which; });
    }
    // The states seen, for a failure's message.
    std::string describeStates() const {
        // Each state is printed as the number of its case, followed by its text if it has one.
        std::string text;
        for (const auto& state : states)
            text += std::to_string(int(state.which)) + (state.text.empty() ? "" : " " + state.text) + "\n";
        return text;
    }
    std::size_t candidates() {
        return host.delegate->with([](State& state) { return state.candidates.size(); });
    }
};

TEST(RemotePairingTests, AnApprovedLinkStoresTheHostAndOpensItsTabOnThePairingConnection) {
    PairingRig rig;
    const auto invite = rig.invite();
    rig.model->pair(invite);
    EXPECT_EQ(rig.model->pairing(), Pairing::connecting());
    // Had this call started a second attempt, the host would count two candidates and the list of
    // states would be longer than three.
    rig.model->pair(invite);  // ignored while one runs
    ASSERT_TRUE(rig.waitFor(Pairing::Case::paired));
    // This host approves at once; its answer still comes after the wait for it.
    const auto onePairing = [](std::vector<Pairing> states) {
        return states == std::vector<Pairing>{Pairing::connecting(), Pairing::awaitingApproval(),
                                              Pairing::paired("Test Host")};
    };
    EXPECT_TRUE(onePairing(rig.states)) << rig.describeStates();
    // Marks where the states of the second pairing begin in the shared list.
    const std::size_t firstPairing = rig.states.size();
    EXPECT_EQ(rig.candidates(), 1u);

    ASSERT_EQ(rig.model->hosts().size(), 1u);
    const TrustedHost& stored = rig.model->hosts()[0];
    // A host is filed under the fingerprint of its identity, which is why pairing with it again
    // finds the same record.
    EXPECT_EQ(stored.id, rig.host.identity.fingerprint());
    EXPECT_EQ(stored.identity, rig.host.identity.publicIdentity());
    EXPECT_EQ(stored.endpoints, invite.endpoints);
    EXPECT_EQ(stored.port, invite.port);
    // The host knows this computer by the peer id stored.
    const auto paired = rig.host.delegate->with([](State& state) { return state.paired; });
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(stored.peerID, paired[0].id);

    const auto* tab = rig.model->libraryTabForHost(stored.id);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(rig.model->selected(), QString::fromStdString(stored.id));
    // Checked without a wait: the tab takes over the connection that did the pairing, so it is
    // connected from the start.
    EXPECT_EQ(tab->session->state(), ConnectionState::connected());
    ASSERT_TRUE(tab->session->hostHello());

    // Pairing again with the same host replaces its record and keeps its tab.
    rig.model->pair(rig.invite());
    // The model still says paired from the first round, so that alone would pass at once.
    // Requiring more states than before makes sure the second attempt has begun.
    ASSERT_TRUE(eventually([&] {
        return rig.states.size() > firstPairing && rig.model->pairing().which == Pairing::Case::paired;
    })) << rig.describeStates();
    EXPECT_TRUE(onePairing({rig.states.begin() + std::ptrdiff_t(firstPairing), rig.states.end()}))
        << rig.describeStates();
    EXPECT_EQ(rig.model->hosts().size(), 1u);
    EXPECT_EQ(rig.model->tabs().size(), 1u);
    // The same session object, not merely an equal one: whatever uses the open tab keeps working
    // across the second pairing.
    EXPECT_EQ(rig.model->libraryTabForHost(stored.id)->session, tab->session);
}

TEST(RemotePairingTests, ADeclinedOrForgedLinkFailsWithItsSentenceAndStoresNothing) {
    struct Case {
        const char* name;
        // Runs after the invite is made and before it is used, because some cases change the host
        // and others spoil the invite itself.
        std::function<void(PairingRig&, PairingInvite&)> prepare;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"declined",
         [](PairingRig& rig, PairingInvite&) {
             rig.host.delegate->with([](State& state) { state.approval = false; });
         },
         "Test Host declined this computer."},
        // The host cannot read a handshake made with another secret and hangs up.
        {"wrong secret", [](PairingRig&, PairingInvite& invite) { invite.secret[0] ^= 0x5a; },
         RemoteError(RemoteError::Case::closedInHandshake).userMessage()},
        {"nobody listening", [](PairingRig&, PairingInvite& invite) { invite.endpoints = {"127.0.0.1:1"}; },
         "Couldn't reach Test Host. Check that both computers are on the same Wi-Fi and the link is fresh "
         "\u2014 or "
         "ask for an internet invite."},
    };
    for (const auto& c : cases) {
        // A rig for each case, so the host stored by the closing successful attempt cannot leak
        // into the next case's check for an empty list.
        PairingRig rig;
        auto invite = rig.invite();
        c.prepare(rig, invite);
        rig.model->pair(invite);
        ASSERT_TRUE(rig.waitFor(Pairing::Case::failed)) << c.name;
        EXPECT_EQ(rig.model->pairing().text, c.text) << c.name;
        EXPECT_TRUE(rig.model->hosts().empty()) << c.name;
        EXPECT_TRUE(rig.model->tabs().empty()) << c.name;
        // A failed attempt allows a new one.
        rig.host.delegate->with([](State& state) { state.approval = true; });
        // Takes a new invite, since the first one may have been altered or used up.
        rig.model->pair(rig.invite());
        ASSERT_TRUE(rig.waitFor(Pairing::Case::paired)) << c.name;
    }
}

// The device's end of a pairing channel to the host whose third send (the
// pairing request, after the two handshake messages) returns only once the
// host has answered and hung up: the answer is already there when the device
// learns that its request went out, as on a loaded machine.
class AnsweredBeforeTheRequestReturns final : public ByteStream {
public:
    explicit AnsweredBeforeTheRequestReturns(std::uint16_t port)
        : inner_(std::make_shared<RawConnection>("127.0.0.1", port)) {}

    std::string endpointDescription() const override { return "relay test"; }
    // Counts as open until the host's hang-up has been seen, which can only happen inside the
    // third send.
    QCoro::Task<bool> isClosed() override { co_return ended_ != nullptr; }
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override { co_await inner_->start(timeout); }
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override {
        co_await inner_->send(std::move(bytes), token);
        // The bytes have already gone out at this point. Sends one and two, the handshake, return
        // normally; only the third stays to collect the answer.
        if (++sends_ != 3) co_return;
        // Everything the host says, up to its hang-up.
        for (;;) {
            try {
                // Reads a byte at a time because the length of the answer is unknown here; asking
                // for more could fail at the hang-up with bytes still unread. The exception is the
                // loop's only way out.
                const Bytes one = co_await inner_->receive(1);
                held_.insert(held_.end(), one.begin(), one.end());
            } catch (...) {
                // Kept so that a later read can fail with the same error that the connection gave.
                ended_ = std::current_exception();
                break;
            }
        }
    }
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override {
        // Up to the third send, reads go straight to the connection. After that the connection is
        // drained, and everything comes from the held bytes.
        if (sends_ < 3) co_return co_await inner_->receive(count, token);
        // Relies on the third send having returned, so that the ending is known. Too few bytes
        // raise the host's hang-up rather than give a short read; asking for 4 with 3 held throws.
        if (held_.size() < count) std::rethrow_exception(ended_);
        Bytes taken(held_.begin(), held_.begin() + std::ptrdiff_t(count));
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(count));
        co_return taken;
    }
    QCoro::Task<> cancel() override {
        // Hung up already: nothing to wait for.
        co_return;
    }

private:
    std::shared_ptr<RawConnection> inner_;
    // Raised once the connection has taken the bytes, so receive changes over only after the
    // request is out.
    int sends_ = 0;
    Bytes held_;
    std::exception_ptr ended_;
};

// However the host's answer races the news that the request went out, the
// device shows that it waits for the owner before it shows the answer.
TEST(RemotePairingTests, AnAnswerThatOvertakesTheRequestStillComesAfterTheWait) {
    // The opener has to be handed to the rig before the rig's host has a port. Both share this
    // number, which is filled in once the host runs and is read only when the opener is called.
    auto port = std::make_shared<std::uint16_t>(0);
    PairingRig rig([port](RelayRoute, Bytes, std::string, Bytes,
                          CancellationToken) -> QCoro::Task<RemoteConnection::RelayPairingChannel> {
        auto stream = std::make_shared<AnsweredBeforeTheRequestReturns>(*port);
        // The opener starts the stream itself, so the model receives a channel that is already
        // connected.
        co_await stream->start(10s);
        RemoteConnection::RelayPairingChannel channel;
        channel.stream = stream;
        co_return channel;
    });
    *port = rig.host.port;
    rig.host.delegate->with([](State& state) { state.approval = false; });
    // The opener ignores the route and dials the test host, so no relay is contacted; the route
    // serves only to make an internet invite.
    const RelayRoute route{"https://relay.example", std::string(64, 'a'), std::nullopt};
    auto invite = runToEnd(
        rig.host.core->makeInternetInvite("Test Host", route, RemoteDate(std::chrono::system_clock::now())));
    ASSERT_TRUE(invite && invite->relayPass);
    rig.model->pair(*invite);
    ASSERT_TRUE(rig.waitFor(Pairing::Case::failed)) << rig.describeStates();
    // The refusal was readable before the model learned that its request had gone out, yet the
    // waiting state must still come first.
    EXPECT_EQ(rig.states, (std::vector<Pairing>{Pairing::connecting(), Pairing::awaitingApproval(),
                                                Pairing::failed("Test Host declined this computer.")}))
        << rig.describeStates();
}

TEST(RemotePairingTests, ACancelledAttemptChangesNothingWhenTheHostApprovesLate) {
    PairingRig rig;
    // No value means the host gives no answer yet and holds the request until answerHeldApprovals.
    rig.host.delegate->with([](State& state) { state.approval = std::nullopt; });
    rig.model->pair(rig.invite());
    ASSERT_TRUE(rig.waitFor(Pairing::Case::awaitingApproval));
    // Cancelling before the host has the request would leave nothing for it to approve late.
    ASSERT_TRUE(eventually([&] { return rig.candidates() == 1; }));
    rig.model->cancelPairing();
    EXPECT_EQ(rig.model->pairing(), Pairing::idle());
    rig.host.delegate->answerHeldApprovals(true);
    // Shows that the approval really took effect on the host, so the checks below are not passing
    // merely because nothing happened.
    ASSERT_TRUE(
        eventually([&] { return !rig.host.delegate->with([](State& s) { return s.paired.empty(); }); }));
    // Gives a late approval time to reach the model if the cancelled attempt were still listening.
    testing::SessionRig::settle(50);
    EXPECT_EQ(rig.model->pairing(), Pairing::idle());
    EXPECT_TRUE(rig.model->hosts().empty());
    EXPECT_TRUE(rig.model->tabs().empty());
}

TEST(RemotePairingTests, AnEleventhHostPairsButIsNotStoredAndOpensNoTab) {
    PairingRig rig;
    auto* vault = rig.model->ensureVault();
    ASSERT_NE(vault, nullptr);
    // Fills the vault to its limit of ten. Each host gets an identity of its own, because a
    // repeated id would replace a record instead of adding one.
    for (int i = 0; i < 10; ++i) {
        const RemoteIdentity other;
        TrustedHost host;
        host.id = other.fingerprint();
        host.name = "Stored " + std::to_string(i);
        host.identity = other.publicIdentity();
        host.port = 1;
        host.peerID = "peer";
        vault->saveHost(host);
    }
    rig.model->pair(rig.invite());
    ASSERT_TRUE(rig.waitFor(Pairing::Case::failed));
    // The host did approve, so the sentence says that pairing worked and only the saving failed,
    // followed by the vault's own reason.
    EXPECT_EQ(rig.model->pairing().text, "Paired, but the trust record could not be saved: " +
                                             TrustVaultError(TrustVaultError::Code::invalid).userMessage());
    EXPECT_TRUE(rig.model->tabs().empty());
    // The newcomer is turned away; no stored host is pushed out to make room.
    EXPECT_EQ(vault->hosts().size(), 10u);
}

// Errors are handed over as exception pointers, as a catch block would have them. The same error
// can give different sentences: a timeout means that nobody approved if the attempt was already
// waiting, and otherwise that the host was not reached, worded for the relay or for the local
// network.
TEST(RemotePairingTests, FailureSentencesFollowTheErrorAndWhatTheAttemptKnew) {
    const auto remote = [](RemoteError error) { return std::make_exception_ptr(error); };
    const auto relay = [](RelayError error) { return std::make_exception_ptr(error); };
    using RC = RemoteError::Case;
    const std::string relayRetry =
        "Couldn't reach Studio through Paxellon's relay. Check this computer's internet connection and try "
        "again.";
    const std::string internet =
        "Couldn't reach Studio through Paxellon's relay. Check this computer's internet connection, and ask "
        "for a "
        "fresh invite if this one is more than ten minutes old.";
    const std::string local =
        "Couldn't reach Studio. Check that both computers are on the same Wi-Fi and the link is fresh \u2014 "
        "or ask "
        "for an internet invite.";
    struct Case {
        std::exception_ptr error;
        // True once the request is with the host and only the owner's answer is outstanding.
        bool awaiting;
        // True for an invite that goes through the relay, which changes the advice given when the
        // host cannot be reached.
        bool internet;
        std::string text;
    };
    const std::vector<Case> cases = {
        {remote(RemoteError::denied(401, "off")), false, false, "Remote access is turned off on Studio."},
        {remote(RemoteError::denied(429, "")), false, false,
         "Studio has too many connections from this computer right now. Try again in a moment."},
        {remote(RemoteError::denied(403, "Not today.")), false, false,
         "Studio refused the pairing: Not today."},
        {remote(RemoteError::denied(403, "")), false, false, "Studio refused the pairing."},
        {remote(RemoteError(RC::unauthorized)), false, false,
         "Studio did not accept this link. It may have been used already; make a fresh one there."},
        {remote(RemoteError(RC::protocolViolation)), true, true,
         "Studio did not accept this link. It may have been used already; make a fresh one there."},
        {remote(RemoteError(RC::pairingDenied)), true, false, "Studio declined this computer."},
        {remote(RemoteError(RC::timeout)), true, true,
         "Nobody approved this computer on Studio in time. Make a fresh link there and click Allow."},
        {remote(RemoteError(RC::timeout)), false, true, internet},
        {remote(RemoteError(RC::timeout)), false, false, local},
        {remote(RemoteError::unavailable("No endpoint answered.")), false, false, local},
        {remote(RemoteError(RC::disconnected)), true, true, internet},
        {remote(RemoteError(RC::busy)), false, false, RemoteError(RC::busy).userMessage()},
        {remote(RemoteError(RC::expiredInvite)), false, false, RemoteError(RC::expiredInvite).userMessage()},
        {relay(RelayError::refused(401, "")), false, true,
         "This internet invite has already been used or has expired. Ask for a fresh one from Studio."},
        {relay(RelayError::refused(403, "")), true, true,
         "This internet invite has already been used or has expired. Ask for a fresh one from Studio."},
        {relay(RelayError::refused(404, "")), false, true,
         "Studio isn't reachable over the internet right now. Check that it is awake and sharing, then ask "
         "for a "
         "fresh invite."},
        {relay(RelayError::refused(429, "")), false, true,
         "Studio can't take another connection through the relay right now. Try again in a little while."},
        {relay(RelayError::refused(500, "")), false, true, relayRetry},
        {relay(RelayError(RelayError::Case::stalled)), false, true, relayRetry},
        {std::make_exception_ptr(Error("The disk is full.")), false, false,
         "Pairing with Studio failed: The disk is full."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(
            RemoteLibrariesModel::pairingAttemptFailureMessage(c.error, "Studio", c.awaiting, c.internet),
            c.text)
            << i;
    }
    // A remote error is not the relay's to explain. The empty result lets the caller go on to the
    // other sentences.
    EXPECT_FALSE(
        RemoteLibrariesModel::relayPairingFailureMessage(remote(RemoteError(RC::timeout)), "Studio"));
}

TEST(RemotePairingTests, PastedLinksThatCannotBeUsedSaySo) {
    const RemoteIdentity host;
    const RemoteDate now(std::chrono::system_clock::now());
    const auto fresh =
        PairingInvite::localInvite("Studio", {"127.0.0.1:7000"}, 7000, std::nullopt, host, now);
    auto newer = fresh;
    // Taken relative to the newest known version, so the case still holds after that number is
    // raised.
    newer.version = PairingInvite::newestVersion + 1;
    struct Case {
        std::string link;
        // The time the link is read at, passed in so that expiry needs no waiting. An invite lasts
        // 600 seconds, so 601 is just past its end.
        RemoteDate at;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"paxellon://pair#not-base64!", now,
         "That is not a Paxellon pairing link. Copy the whole link from your computer and try again."},
        {fresh.linkText(), now + std::chrono::seconds(601),
         "This link has expired. Codes last ten minutes; make a fresh one on your computer."},
        {newer.linkText(), now,
         "This link needs a newer version of Paxellon. Update the app, then try again."},
    };
    for (const auto& c : cases) {
        std::exception_ptr error;
        try {
            PairingInvite::fromLink(c.link, c.at);
        } catch (...) {
            error = std::current_exception();
        }
        // Reading the link must throw. Without this stop, a link that was accepted would pass a
        // null pointer on to the message function.
        ASSERT_TRUE(error) << c.link;
        EXPECT_EQ(RemoteLibrariesModel::pairingFailureMessage(error, "link"), c.text);
    }
}

TEST(RemotePairingTests, AnInternetInviteKeepsTheFirstSixteenAddressesOfTheHello) {
    PairingInvite local;
    local.endpoints = {"192.168.1.2:7000"};
    HostHello hello;
    std::vector<std::string> twenty;
    // The entries differ in their last number, 0 to 19, so the comparison shows which ones were
    // kept and in what order.
    for (int i = 0; i < 20; ++i) twenty.push_back("10.0.0." + std::to_string(i) + ":7000");
    hello.endpoints = twenty;
    // For a local invite the addresses come from the invite, and the twenty in the hello are
    // ignored.
    EXPECT_EQ(RemoteLibrariesModel::pairedHostEndpoints(local, hello), local.endpoints);
    PairingInvite internet = local;
    // The relay pass alone makes this an internet invite; the address copied from the local one
    // stays in it.
    internet.relayPass = "pass";
    const auto kept = RemoteLibrariesModel::pairedHostEndpoints(internet, hello);
    // The first sixteen in their given order, those ending in 0 to 15; the last four are dropped.
    EXPECT_EQ(kept, std::vector<std::string>(twenty.begin(), twenty.begin() + 16));
    // A hello without addresses gives an empty list. The address still held by the invite is not
    // used in its place.
    EXPECT_TRUE(RemoteLibrariesModel::pairedHostEndpoints(internet, HostHello{}).empty());
}

}  // namespace
}  // namespace pax
