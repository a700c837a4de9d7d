// The host model's side of the relay: reach from anywhere switched on and off,
// the relay step's lease reuse, renewal and failures, overlapping steps, and an
// internet invite paired through the fake relay with the owner's approval.

#include "HostModelTestSupport.h"
#include "RelayLinkTestSupport.h"

#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "Platform/Completion.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;
using Case = RemoteRelayStatus::Case;

// `lease` must live until its request is finished. Awaiting here keeps it in the coroutine's
// frame; returning the inner task directly would destroy it first. The origin is taken by value
// for the same reason.
QCoro::Task<RemoteRelayGrant> askLeaseService(std::string origin, SecretBytes key) {
    const RemoteRelayLease lease(origin, fakeRelayKeys());
    co_return co_await lease.requestGrant(std::move(key));
}

QCoro::Task<RemoteRelayGrant> failWith(RemoteRelayLeaseFailure failure) {
    // The co_return below is never reached, yet it is what makes this function a coroutine. The
    // failure is therefore stored in the task and thrown where it is awaited; without it the throw
    // would leave from the call itself.
    throw failure;
    co_return RemoteRelayGrant{};
}

// Stays suspended until the test puts a grant into the gate, which lets a test look at the model
// while a lease request is still open.
QCoro::Task<RemoteRelayGrant> heldGrant(std::shared_ptr<Completion<RemoteRelayGrant>> gate) {
    co_return co_await gate->take();
}

double secondsNow() {
    return RemoteDate(std::chrono::system_clock::now()).time_since_epoch().count();
}

// Puts a fake relay behind the model of the base fixture and counts each lease request. A test can
// prepare the answer to the next request in `next`; the others go to the fake lease service.
class RemoteHostRelayTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        // scriptMembers is virtual and is called here rather than in a constructor, so a derived
        // fixture's override takes effect. The base has run first because the lines below need its
        // model.
        relay = std::make_unique<LoggedRelay>(scriptMembers());
        model->relay().setIssuerKeys(fakeRelayKeys());
        model->relay().listTimeout = 3s;
        // By default the lease service of the fake relay answers.
        model->setLeaseRequester([this](SecretBytes key) {
            // Counted before the answer is chosen, so requests that fail are included.
            ++leaseRequests;
            // exchange empties `next` before the call, so a prepared answer serves once. The
            // function object is destroyed as soon as this lambda returns, while its task may
            // still be running, so that task must not depend on the lambda's captures.
            if (next) return std::exchange(next, nullptr)(std::move(key));
            return askLeaseService(relay->origin(), std::move(key));
        });
    }
    void TearDown() override {
        // The base is torn down first, so the relay is still there while the model goes.
        HostModelTest::TearDown();
        relay.reset();
    }
    // Members of a JSON object, without the braces, that change how the fake relay behaves. Empty
    // leaves it at its default.
    virtual std::string scriptMembers() const { return ""; }

    RemoteIdentity identity() const { return model->vault()->identity(); }
    // A grant for this computer, signed as the lease service signs.
    RemoteRelayGrant grantFor(std::int64_t expiresIn) const {
        // The same number of seconds goes into the signed lease and into the expiry kept beside
        // it, so the two agree: 1800 gives a grant that ends half an hour from now.
        return {leaseFor(identity(), relay->origin(), expiresIn), remoteDate(secondsNow() + expiresIn),
                admissionFor(identity(), relay->origin())};
    }
    void answerNextWith(RemoteRelayGrant grant) {
        next = [grant](SecretBytes) {
            // The inner lambda captures nothing and receives the grant as a parameter, which is
            // copied into the coroutine's frame. A captured grant would be gone with the function
            // object that held it.
            return [](RemoteRelayGrant g) -> QCoro::Task<RemoteRelayGrant> { co_return g; }(grant);
        };
    }
    void failNextWith(RemoteRelayLeaseFailure failure) {
        next = [failure](SecretBytes) { return failWith(failure); };
    }
    // Waits for the whole switch, the relay step included, so the tests can check the status on
    // the next line.
    void reachOn() { runToEnd(model->setReachFromAnywhere(true)); }

    std::unique_ptr<LoggedRelay> relay;
    int leaseRequests = 0;
    std::function<QCoro::Task<RemoteRelayGrant>(SecretBytes)> next;
};

TEST_F(RemoteHostRelayTest, ReachFromAnywhereHoldsALeaseAndKeepsTheLinkUpUntilSwitchedOff) {
    startSharing();
    EXPECT_EQ(model->relay().status().which, Case::off);
    EXPECT_EQ(leaseRequests, 0);
    reachOn();
    EXPECT_TRUE(settings.remoteRelayEnabled());
    EXPECT_EQ(leaseRequests, 1);
    ASSERT_TRUE(model->relayGrant());
    EXPECT_EQ(model->relay().status().which, Case::up) << model->relay().status().text;
    // The link must present the very lease and admission that the model holds.
    EXPECT_EQ(model->relay().leaseEnvelope(), model->relayGrant()->envelope);
    EXPECT_EQ(model->relay().admissionEnvelope(), model->relayGrant()->admission);
    EXPECT_FALSE(model->relayLeaseError());
    EXPECT_FALSE(model->relayProblem());
    EXPECT_EQ(model->relayStatusKind(), "up");

    // Fresh and up: a reconcile leaves the relay alone.
    const auto dials = relay->dials().size();
    runToEnd(model->reconcile());
    EXPECT_EQ(leaseRequests, 1);
    EXPECT_EQ(relay->dials().size(), dials);

    // Copied before the switch, to show that turning reach off ends the link but keeps the grant.
    // That is why turning it on again costs no second lease request.
    const auto grant = model->relayGrant();
    runToEnd(model->setReachFromAnywhere(false));
    EXPECT_EQ(model->relay().status().which, Case::off);
    EXPECT_EQ(model->relayGrant(), grant);
    EXPECT_FALSE(model->relayProblem());
    // Stopping the host stops the link too.
    reachOn();
    EXPECT_EQ(leaseRequests, 1);  // the kept grant serves again
    EXPECT_EQ(model->relay().status().which, Case::up);
    runToEnd(model->setSharingEnabled(false));
    EXPECT_EQ(model->relay().status().which, Case::off);
}

TEST_F(RemoteHostRelayTest, ReachSwitchedOnWhileNotSharingWaitsForTheHost) {
    reachOn();
    EXPECT_TRUE(settings.remoteRelayEnabled());
    // The wish is stored, but no lease is asked for while there is no host to reach.
    EXPECT_EQ(leaseRequests, 0);
    EXPECT_EQ(model->relay().status().which, Case::off);
    startSharing();
    EXPECT_EQ(leaseRequests, 1);
    EXPECT_EQ(model->relay().status().which, Case::up) << model->relay().status().text;
}

TEST_F(RemoteHostRelayTest, ALeaseNearItsEndIsReplacedAndRenewedOnTheLiveConnection) {
    startSharing();
    // Half an hour is enough to bring the link up, yet so near its end that the next reconcile
    // asks for a new lease. The renewal below lasts a day.
    answerNextWith(grantFor(1800));
    reachOn();
    ASSERT_EQ(model->relay().status().which, Case::up) << model->relay().status().text;
    const auto old = model->relay().leaseEnvelope();
    const auto renewed = grantFor(86'400);
    answerNextWith(renewed);
    runToEnd(model->reconcile());
    EXPECT_EQ(leaseRequests, 2);
    EXPECT_EQ(model->relayGrant(), renewed);
    EXPECT_EQ(model->relay().leaseEnvelope(), renewed.envelope);
    EXPECT_NE(model->relay().leaseEnvelope(), old);
    ASSERT_FALSE(model->activity().empty());
    // The row is not about a device, so a dash stands where the name would be.
    EXPECT_EQ(model->activity().front().peerName, "—");
    EXPECT_EQ(model->activity().front().op, "relay lease renewed");
    const auto controls = relay->controls();
    // Two leases were used but only one appears among the controls: the renewal, sent over the
    // open connection.
    EXPECT_EQ(std::count(controls.begin(), controls.end(), "lease valid"), 1);
    // Only one connection was ever made.
    EXPECT_EQ(relay->dials(), std::vector<std::string>{"/host"});
}

TEST_F(RemoteHostRelayTest, AFailedLeaseShowsItsTextAndKeepsAGrantUntilItRunsOut) {
    startSharing();
    // A short lease again, so that the reconcile below tries to renew it and meets the prepared
    // failure.
    answerNextWith(grantFor(1800));
    reachOn();
    const auto held = model->relayGrant();
    failNextWith(RemoteRelayLeaseFailure::refused(500));
    std::vector<std::string> problems;
    // Records each change that is signalled, with \"none\" for a problem that went away, so the
    // comparison below also catches a repeated signal.
    QObject::connect(model.get(), &RemoteHostModel::relayProblemChanged,
                     [&] { problems.push_back(model->relayProblem().value_or("none")); });
    runToEnd(model->reconcile());
    // The old grant still has time left, so a failed renewal leaves it and the link in place and
    // only adds the message.
    EXPECT_EQ(model->relayGrant(), held);
    EXPECT_EQ(model->relayProblem(), "Paxellon could not issue a relay lease right now (500).");
    EXPECT_EQ(model->relay().status().which, Case::up);
    // Not serving: no problem to show, though the error is kept.
    runToEnd(model->setSharingEnabled(false));
    EXPECT_FALSE(model->relayProblem());
    EXPECT_TRUE(model->relayLeaseError());
    EXPECT_EQ(problems,
              (std::vector<std::string>{"Paxellon could not issue a relay lease right now (500).", "none"}));

    // Two hours on, the grant has run out: a failure now drops it.
    answerNextWith(grantFor(1800));
    runToEnd(model->setSharingEnabled(true));
    ASSERT_EQ(model->relay().status().which, Case::up);
    // Only the model's clock moves. Two hours are 7200 seconds, past the 1800 the grant was given,
    // while the relay itself has noticed nothing.
    model->setDateSource([] { return RemoteDate(std::chrono::system_clock::now()) + 2h; });
    failNextWith(RemoteRelayLeaseFailure::offline());
    runToEnd(model->reconcile());
    EXPECT_FALSE(model->relayGrant());
    EXPECT_EQ(model->relayProblem(), RemoteRelayLeaseFailure::offline().userMessage());
    // Switching reach off clears the error.
    runToEnd(model->setReachFromAnywhere(false));
    EXPECT_FALSE(model->relayLeaseError());
}

TEST_F(RemoteHostRelayTest, OneRelayStepAtATimeAndAReplacedCoreGetsAStepOfItsOwn) {
    startSharing();
    // Written straight into the settings instead of through reachOn, so no step starts by itself
    // and the test can start them one at a time.
    settings.setRemoteRelayEnabled(true);
    auto gate = std::make_shared<Completion<RemoteRelayGrant>>();
    next = [gate](SecretBytes) { return heldGrant(gate); };
    // A step for a core that is no longer the model's.
    auto other = RemoteHostCore::create(std::make_shared<kittest::TestHostDelegate>(), identity());
    // A QCoro task starts running when it is called, so the lease request is already waiting at
    // the gate before anything awaits it.
    auto stale = model->bringRelayUp(identity(), other);
    EXPECT_TRUE(model->requestingRelayLease());
    // Returns although the gate is still closed: a second step does not ask for a lease while one
    // request is open, so the count stays at 1.
    runToEnd(model->bringRelayUp(identity(), model->core()));
    EXPECT_EQ(leaseRequests, 1);
    gate->setValue(grantFor(86'400));
    // A task can only be moved, and the first step can finish now that the gate holds a grant.
    runToEnd(std::move(stale));
    // Its grant was not kept; the follow-up step for the model's core got one.
    ASSERT_TRUE(eventually([&] { return model->relay().status().which == Case::up; }));
    // One request came from the step for the other core and one from the step that followed.
    // `next` was used up by the first, so the fake lease service answered the second.
    EXPECT_EQ(leaseRequests, 2);
    EXPECT_NE(model->relayGrant(), std::nullopt);
    EXPECT_FALSE(model->requestingRelayLease());
}

TEST_F(RemoteHostRelayTest, AnInternetInvitePairsThroughTheRelayOnlyAfterTheOwnerAllows) {
    startSharing();
    reachOn();
    ASSERT_EQ(model->relay().status().which, Case::up) << model->relay().status().text;
    runToEnd(model->createInternetInvite());
    ASSERT_TRUE(model->invite()) << model->internetInviteProblem().value_or("");
    // The count of invites being made must be back at zero when the call is over.
    EXPECT_EQ(model->mintingInternetInvites(), 0);
    const PairingInvite invite = *model->invite();
    EXPECT_TRUE(invite.endpoints.empty());
    ASSERT_TRUE(invite.relay);

    const RemoteIdentity device;
    // The invite goes through its link text and back, as a device would receive it.
    auto attempt = startPairing(
        PairingInvite::fromLink(invite.linkText(), RemoteDate(std::chrono::system_clock::now())), device);
    ASSERT_TRUE(eventually([&] { return model->pendingPairing().has_value(); }));
    // The device is waiting for a decision at this point, and nothing may be stored for it yet.
    EXPECT_TRUE(model->pairedPeers().empty());
    model->allowPendingPairing(false);
    ASSERT_TRUE(eventually([&] { return attempt->done; }));
    ASSERT_TRUE(attempt->paired) << (attempt->refusal ? attempt->refusal->text() : "");
    EXPECT_EQ(model->pairedPeers().size(), 1u);
    const auto rows = model->activity();
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const auto& row) { return row.op == "paired over the internet"; }),
              rows.end());
    // The relay took the pass, the new list and the approval, each checked.
    ASSERT_TRUE(eventually([&] {
        // The approval reaches the relay some time after the pairing is done, so the log is polled
        // for it.
        const auto c = relay->controls();
        return std::find(c.begin(), c.end(), "pairingApproved valid 30d") != c.end();
    }));
    // The approval is the last of the three messages, so once it is logged the pass and the list
    // can be checked without waiting.
    const auto controls = relay->controls();
    EXPECT_NE(std::find(controls.begin(), controls.end(), "pairing valid registered"), controls.end());
    EXPECT_NE(std::find(controls.begin(), controls.end(), "devices valid 1"), controls.end());
    EXPECT_EQ(std::count_if(controls.begin(), controls.end(),
                            [](const auto& l) { return l.find("invalid") != std::string::npos; }),
              0);
    runToEnd(attempt->paired->connection->close());

    // The device's next session goes through the relay with the credential
    // its greeting carried.
    TrustedHost host = trustedHost(device.fingerprint());
    // Opened directly, without the relay, just to read the current route and credential from the
    // greeting.
    auto direct = openSession(device);
    ASSERT_TRUE(direct->hostHello().relay);
    ASSERT_TRUE(direct->hostHello().relayCredential);
    host.relay = direct->hostHello().relay;
    host.relayCredential = direct->hostHello().relayCredential;
    runToEnd(direct->close());
    RelayDialer dialer;
    const auto viaRelay = [&]() -> std::shared_ptr<RemoteConnection> {
        auto mux = runToEnd(dialer.dial(*host.relay, RelayMux::Role::client,
                                        {*host.relayCredential, device.signingPrivateKey()}));
        auto stream = std::make_shared<MuxOwnedStream>(runToEnd(mux->openChannel()), mux);
        return runToEnd(RemoteConnection::openSession(stream, host, device, kittest::laptopHello(), 10s));
    };
    auto session = viaRelay();
    EXPECT_EQ(request(*session, "library.snapshot").status, 200);
    runToEnd(session->close());

    // Removed: the relay has the shorter list and turns the device away.
    runToEnd(model->removePeer(device.fingerprint()));
    // removePeer has run to its end, so the shortened list must already be the last thing the
    // relay took.
    EXPECT_EQ(relay->controls().back(), "devices valid 0");
    try {
        viaRelay();
        ADD_FAILURE() << "a removed device came through the relay";
    } catch (const RelayError& refusal) {
        EXPECT_EQ(refusal.status(), 403);
    }
}

TEST_F(RemoteHostRelayTest, AnInternetInviteNamesWhatStandsInItsWay) {
    startSharing();
    // Sharing is on but reach is not, so the message has to name the setting to change.
    runToEnd(model->createInternetInvite());
    EXPECT_EQ(model->internetInviteProblem(),
              "Turn on “Reach this computer from anywhere” in Settings › Remote Access to invite over the "
              "internet.");
    // A relay whose admission runs out within the month offers no route.
    answerNextWith(RemoteRelayGrant{leaseFor(identity(), relay->origin()), remoteDate(secondsNow() + 86'400),
                                    admissionFor(identity(), relay->origin(), 20 * 86'400)});
    reachOn();
    // Twenty days of admission are enough for the link itself; it is the invite that needs more.
    ASSERT_EQ(model->relay().status().which, Case::up);
    // New Code on an internet invite shown: the invite stays while none can be made.
    const RelayRoute route{relay->origin(), RelayAdmission::hostID(identity().signingPublicKey()),
                           std::nullopt};
    // Built by hand and set on the model as if it had been shown earlier, because the model cannot
    // make one with this admission.
    const auto shown =
        PairingInvite::relayInvite("Studio", model->status().port, route, identity(), model->now());
    model->setInvite(shown);
    runToEnd(model->createInternetInvite());
    EXPECT_EQ(model->internetInviteProblem(), "The internet invite could not be created.");
    EXPECT_EQ(model->invite(), shown);
    EXPECT_EQ(model->mintingInternetInvites(), 0);
}

// The relay answers each pairing pass with a refusal, while the link itself comes up as usual.
class RemoteHostRelayRefusingPassesTest : public RemoteHostRelayTest {
    std::string scriptMembers() const override { return R"("controlReplies":{"pairing":"nack"})"; }
};

TEST_F(RemoteHostRelayRefusingPassesTest, ARefusedPassWithdrawsTheInvite) {
    startSharing();
    reachOn();
    ASSERT_EQ(model->relay().status().which, Case::up);
    runToEnd(model->createInternetInvite());
    EXPECT_EQ(model->internetInviteProblem(),
              "Paxellon's relay did not accept the invite. Try again in a moment.");
    EXPECT_FALSE(model->invite());
    // The invite has to go from the core as well as from the model. If it stayed in the core, a
    // link that the owner no longer sees could still be active there.
    EXPECT_FALSE(runToEnd(model->core()->activeInvite()));
    EXPECT_FALSE(model->relay().hasPendingPass());
}

class RemoteHostRelayFirstControlTest : public RemoteHostRelayTest {
    std::string scriptMembers() const override { return R"("control":1)"; }
};

TEST_F(RemoteHostRelayFirstControlTest, ARelayWithoutPassesCannotCarryInternetInvites) {
    startSharing();
    reachOn();
    // The link comes up all the same with this relay; only internet invites are ruled out.
    ASSERT_EQ(model->relay().status().which, Case::up);
    runToEnd(model->createInternetInvite());
    EXPECT_EQ(model->internetInviteProblem(),
              "Paxellon's relay can't carry internet invites yet. Pair on the same Wi-Fi for now.");
}

// The relay answers the device list 1.5 seconds late, which is slow but within the limit that the
// test sets.
class RemoteHostRelaySlowListTest : public RemoteHostRelayTest {
    std::string scriptMembers() const override {
        return R"("controlReplies":{"devices":"late"},"lateMs":1500)";
    }
};

// After a sleep the link is kept when the relay takes the list within five
// seconds, and built anew when it is not up.
TEST_F(RemoteHostRelaySlowListTest, AfterWakingTheLinkIsKeptOnlyWhenTheRelayTakesTheList) {
    model->relay().listTimeout = 5s;
    startSharing();
    reachOn();
    ASSERT_EQ(model->relay().status().which, Case::up) << model->relay().status().text;
    // Kept to compare later: the same mux after waking means that the connection was not replaced.
    const auto first = model->relay().currentMux();
    model->systemDidWake();
    // The list sent on waking is acknowledged late, so the test waits for that before it judges
    // the link.
    ASSERT_TRUE(eventually([&] { return model->relay().listAcked() >= 1; }));
    ASSERT_TRUE(eventually([&] { return !model->activity().empty(); }));
    EXPECT_EQ(model->activity().front().op, "woke from sleep");
    EXPECT_EQ(model->relay().currentMux(), first);
    EXPECT_EQ(relay->dials().size(), 1u);

    // A link that went down meanwhile is rebuilt on waking.
    model->relay().advanceGeneration();
    // Stopped on the relay link and not through the switch, so reach remains on and waking has a
    // link to bring back.
    runToEnd(model->relay().stop());
    model->systemDidWake();
    ASSERT_TRUE(eventually([&] { return model->relay().status().which == Case::up; }));
    // The first dial came from reachOn and the second from this waking; the earlier one added
    // none.
    EXPECT_EQ(relay->dials().size(), 2u);
}

}  // namespace
}  // namespace pax::testing
