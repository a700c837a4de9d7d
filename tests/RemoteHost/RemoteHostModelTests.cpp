// The host model's lifecycle with the real core on 127.0.0.1: the sharing
// policy, starting and stopping, the saved port, the trust storage and its
// failures, and the owner's approval of a pairing.

#include "HostModelTestSupport.h"

#include "Database/DataFolder.h"
#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/Completion.h"
#include "PrivateKeyring.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"

#include <QTcpServer>

#include <chrono>
#include <functional>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;
using Case = RemoteHostStatus::Case;

// Where the model is expected to put its trust storage; the tests look here on disk and also plant
// or move storage here.
std::filesystem::path defaultTrustFolder() {
    return applicationDataDirectory() / "Remote" / "trust";
}

// No device is paired in this test, which is why the listener can stop completely when sharing is
// turned off.
TEST_F(HostModelTest, SharingOnServesFromNewTrustStorageAndOffStopsWithOneRow) {
    startSharing();
    const auto port = model->status().port;
    EXPECT_GT(port, 0);
    EXPECT_EQ(settings.remoteHostPort(), port) << "the chosen port is saved for the next start";
    EXPECT_TRUE(std::filesystem::is_directory(defaultTrustFolder()));
    EXPECT_TRUE(model->hasPolicyTimer());
    EXPECT_TRUE(model->hasWakeObserver());
    EXPECT_TRUE(model->activity().empty());

    runToEnd(model->setSharingEnabled(false));
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
    // Turning sharing off adds exactly one row. It concerns no particular device, so a dash stands
    // in for the peer name, and it counts as denied.
    ASSERT_EQ(model->activity().size(), 1u);
    EXPECT_EQ(model->activity()[0].peerName, "—");
    EXPECT_EQ(model->activity()[0].op, "stopped: sharing is turned off on this computer");
    EXPECT_TRUE(model->activity()[0].denied);
    EXPECT_FALSE(model->hasPolicyTimer());
    EXPECT_FALSE(model->hasWakeObserver());
    // Nothing listens any more (no paired device to tell); the core is kept for the next start.
    ASSERT_NE(model->core(), nullptr);
    EXPECT_EQ(runToEnd(model->core()->state()), ListenerState::stopped());
}

// With a paired device stored, turning sharing off still leaves an answer on the known port. Both
// the open session and a new dial get a 401 with the reason, where a closed port would tell the
// device nothing.
TEST_F(HostModelTest, SharingTurnedOffTellsPairedDevicesItIsNotSharingUntilItIsOnAgain) {
    // Records each publish and withdraw. It is handed over before sharing starts, so the first
    // announcement is already counted.
    auto advertiser = std::make_shared<kittest::RecordingAdvertiser>();
    model->setCoreEnvironment(advertiser, {});
    settings.setRemoteDiscoverable(true);
    startSharing();
    const RemoteIdentity device;
    storePeer(device, "Laptop");
    // Taken while the host serves, so it holds the port of this first start. The dials below reuse
    // it, which is also how the test shows that the port survives turning sharing off and on.
    const TrustedHost host = trustedHost(device.fingerprint());
    auto session = openSession(device);
    ASSERT_EQ(request(*session, "library.snapshot").status, 200);
    ASSERT_EQ(advertiser->calls().size(), 1u);

    runToEnd(model->setSharingEnabled(false));
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
    const std::string notSharing = "sharing is turned off on this computer";
    // The open session is told why it ends (it only saw its connection close,
    // retried, and ended believing the pairing lost).
    ASSERT_TRUE(eventually([&] { return session->isClosed(); }));
    const auto ended = request(*session, "library.snapshot");
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.reason, notSharing);
    // A later dial on the port the device knows hears the same, and nothing
    // announces the host meanwhile.
    try {
        runToEnd(connectToHost(host, device));
        // Reached only if the dial succeeds; without it a session that opened by mistake would
        // pass unnoticed.
        ADD_FAILURE() << "a session opened while sharing was off";
    } catch (const RemoteError& refusal) {
        EXPECT_EQ(refusal.status(), 401);
        EXPECT_EQ(refusal.text(), notSharing);
    }
    EXPECT_EQ(advertiser->calls().back(), "withdraw");
    EXPECT_TRUE(model->sessions().empty());

    runToEnd(model->setSharingEnabled(true));
    ASSERT_EQ(model->status().which, Case::serving);
    EXPECT_EQ(model->status().port, host.port);
    EXPECT_EQ(advertiser->published().size(), 2u) << "advertised again";
    auto again = runToEnd(connectToHost(host, device));
    EXPECT_EQ(request(*again, "library.snapshot").status, 200);
}

TEST_F(HostModelTest, TakenSavedPortFallsBackToOneTheSystemChooses) {
    // Keeps its port occupied until the test ends. If the system gave it 50000, the model finds
    // 50000 saved, cannot listen there, and must save whichever other port it gets.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    settings.setRemoteHostPort(holder.serverPort());
    startSharing();
    EXPECT_NE(model->status().port, holder.serverPort());
    EXPECT_EQ(settings.remoteHostPort(), model->status().port);
    // A second settings object reads the value back, which shows that it was written to the
    // defaults and not just remembered by the first object.
    EXPECT_EQ(AppSettings(UserDefaults::standard()).remoteHostPort(), model->status().port) << "saved";
}

// The owner's setting is on, yet the build decides first: no core, timer or wake observer is made,
// and the refusal carries its own reason.
TEST_F(HostModelTest, UnsupportedBuildIsBlockedAndRefusesDevices) {
    model->setSupportedOverride(false);
    settings.setRemoteHostEnabled(true);
    runToEnd(model->reconcile());
    EXPECT_EQ(model->status(), RemoteHostStatus::blocked(RemoteHostDenial::unsupported));
    EXPECT_FALSE(model->hasPolicyTimer());
    EXPECT_FALSE(model->hasWakeObserver());
    EXPECT_EQ(model->core(), nullptr);
    const auto refusal = model->refusalReason();
    EXPECT_EQ(refusal,
              HostAuthorizationDecision::denied(401, "this copy of Paxellon cannot share a library"));
}

TEST_F(HostModelTest, PolicyTurningDeniedDuringStartNeverShowsServing) {
    std::vector<std::string> seen;
    // Collects every status shown on the way, because checking the final status alone would miss a
    // short spell of serving.
    QObject::connect(model.get(), &RemoteHostModel::statusChanged,
                     [&] { seen.push_back(model->status().kindText()); });
    settings.setRemoteHostEnabled(true);
    // The task runs at once up to its first suspension, so the status is already starting before
    // anything waits for it. That leaves a gap in which the setting can be turned off while the
    // start is under way.
    auto starting = model->reconcile();
    ASSERT_EQ(model->status().which, Case::starting);
    settings.setRemoteHostEnabled(false);
    runToEnd(std::move(starting));
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "serving"), 0);
}

TEST_F(HostModelTest, NameChangeWhileServingRestartsUnderTheNewName) {
    startSharing();
    std::vector<std::string> seen;
    QObject::connect(model.get(), &RemoteHostModel::statusChanged,
                     [&] { seen.push_back(model->status().kindText()); });

    // A change undone in the same turn leaves the inputs as they were.
    settings.setRemoteHostName(QStringLiteral("Studio"));
    // Going to a name and back to none queues a check but leaves nothing different for it to find,
    // so no restart may follow.
    settings.setRemoteHostName(std::nullopt);
    // Without this wait the next line would pass simply because the queued check had not run yet.
    ASSERT_TRUE(handledSoFar());  // the check queued by the changes has run
    EXPECT_TRUE(seen.empty());

    settings.setRemoteHostName(QStringLiteral("Studio"));
    ASSERT_TRUE(eventually([&] { return !seen.empty() && seen.back() == "serving"; }));
    // The new name is taken up by a full stop and start, so observers see off and starting before
    // serving returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"off", "starting", "serving"}));
    // The invite is what a new device reads, so it must carry the new name as well.
    EXPECT_EQ(makeInvite().hostName, "Studio");
}

// ---- trust storage

TEST_F(HostModelTest, StorageThatFailsIsRetriedOnlyByTheOwner) {
    // Counts how often the storage is opened. Turning sharing on makes it 1, a reconcile leaves it
    // there, the wake makes it 2, another reconcile leaves it there, and the owner's retry makes
    // it 3.
    int attempts = 0;
    bool fails = true;
    model->setVaultOpenOverride([&](const std::filesystem::path& root) {
        ++attempts;
        if (fails) throw TrustVaultError(TrustVaultError::Code::unreadable, "the key does not fit");
        return std::make_unique<TrustVault>(root);
    });
    model->startObserving();
    runToEnd(model->setSharingEnabled(true));
    EXPECT_EQ(model->status(), RemoteHostStatus::failed(storageOpenFailureText));
    EXPECT_EQ(model->vaultError(), std::string(storageOpenFailureText));
    ASSERT_TRUE(model->vaultDiagnostics().has_value());
    // A search from the end limited to position 0 can match only at the start, so this checks the
    // heading of the diagnostics.
    EXPECT_EQ(model->vaultDiagnostics()->rfind("Paxellon remote storage\n", 0), 0u);
    // The diagnostics must leave out the exception's own text, here "the key does not fit".
    EXPECT_EQ(model->vaultDiagnostics()->find("key does not fit"), std::string::npos) << "no descriptions";

    runToEnd(model->reconcile());
    model->systemDidWake();  // wakes retry, but it fails again
    // The wake starts its attempt without giving back a task to wait for, so the count is polled.
    ASSERT_TRUE(eventually([&] { return attempts == 2; }));
    EXPECT_EQ(model->status().which, Case::failed);
    runToEnd(model->reconcile());
    EXPECT_EQ(attempts, 2) << "reconcile never opens a failed storage again";

    // From here the override opens real storage. The model is not told, so it stays failed until
    // the retry.
    fails = false;
    runToEnd(model->retryStorage());
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(model->status().which, Case::serving);
    EXPECT_FALSE(model->vaultError().has_value());
    // A successful open clears both the error and the diagnostics, so no old failure stays on show
    // beside a serving host.
    EXPECT_FALSE(model->vaultDiagnostics().has_value());
}

// Storage sealed by the keyring, the keyring locked as after a restart:
// starting to share asks the user to unlock it; dismissed, the storage is
// unavailable and the diagnostics say the keyring is locked; nothing asks
// again by itself; Retry Storage asks again, and with the password typed the
// same storage opens and sharing starts.
TEST_F(HostModelTest, ALockedKeyringIsUnlockedOnRequestAndRetryStorageOpensTheSameStorage) {
    // The checks below run only in a process that has its own keyring. Any other process passes
    // this test's name on to one and returns, so it never locks or prompts on the keyring it was
    // started with.
    if (!kittest::inPrivateKeyringProcess()) {
        kittest::runOnPrivateKeyring("HostModelTest.ALockedKeyringIsUnlockedOnRequest*",
                                     makeScratchFolder("paxellon-host-keyring-"));
        return;
    }
    kittest::PrivateKeyring keyring;
    const RemoteIdentity device;
    {
        std::filesystem::create_directories(defaultTrustFolder().parent_path());
        TrustVault made(defaultTrustFolder());
        // Storage protected in another way would open with the keyring locked, and the rest of the
        // test would prove nothing.
        ASSERT_EQ(made.protection(), "enclave");
        made.savePeer(kittest::peerFor(device, "Laptop"));
    }
    // Locked only after the storage is made and its object is gone, so the model has to open the
    // folder itself and needs the keyring for it.
    keyring.lock();
    // The answer is set before the action that prompts, because the prompt comes up while the next
    // task is running.
    keyring.answerWithCancel();
    model->startObserving();
    runToEnd(model->setSharingEnabled(true));
    EXPECT_TRUE(keyring.allAnswered()) << "starting to share asked to unlock";
    EXPECT_EQ(model->status().which, Case::failed);
    EXPECT_EQ(model->vaultError(), std::string(storageOpenFailureText));
    ASSERT_TRUE(model->vaultDiagnostics().has_value());
    // The leading newline ties the match to the start of a line in the diagnostics.
    EXPECT_NE(model->vaultDiagnostics()->find("\nKeyring: locked"), std::string::npos)
        << *model->vaultDiagnostics();
    // No answer is set: a prompt now would end the test.
    runToEnd(model->reconcile());
    EXPECT_EQ(model->status().which, Case::failed);

    keyring.answerWithPassword();
    runToEnd(model->retryStorage());
    EXPECT_TRUE(keyring.allAnswered());
    EXPECT_FALSE(keyring.isLocked());
    EXPECT_EQ(model->status().which, Case::serving);
    EXPECT_FALSE(model->vaultError().has_value());
    // The peer saved before the keyring was locked is listed again, so this is the same storage
    // and not a new one made in its place.
    ASSERT_EQ(model->pairedPeers().size(), 1u);
    EXPECT_EQ(model->pairedPeers()[0].id, device.fingerprint());
}

// Sharing stays off throughout. A reconcile may open storage it finds, so the owner can see the
// paired devices, but it must not create any.
TEST_F(HostModelTest, ExistingStorageIsListedWhileSharingIsOffAndNoneIsCreated) {
    runToEnd(model->reconcile());
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
    EXPECT_FALSE(std::filesystem::exists(defaultTrustFolder()));
    EXPECT_EQ(model->vault(), nullptr);

    const RemoteIdentity device;
    {
        // Nothing has made the parent folder yet, as the first reconcile left the disk untouched.
        // The block also lets go of the storage before the model opens it.
        std::filesystem::create_directories(defaultTrustFolder().parent_path());
        TrustVault made(defaultTrustFolder());
        made.savePeer(kittest::peerFor(device, "Laptop"));
    }
    runToEnd(model->reconcile());  // the next evaluation looks again
    ASSERT_NE(model->vault(), nullptr);
    ASSERT_EQ(model->pairedPeers().size(), 1u);
    EXPECT_EQ(model->pairedPeers()[0].id, device.fingerprint());
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
}

// The model must remember that storage existed once, even though its first attempt to open it
// failed. Otherwise a missing folder would look like a first start and be filled with new storage.
TEST_F(HostModelTest, StorageMissingAfterTheFirstAttemptIsReportedThenReopenedWhereItWas) {
    {
        std::filesystem::create_directories(defaultTrustFolder().parent_path());
        TrustVault made(defaultTrustFolder());
    }
    bool locked = true;
    model->setVaultOpenOverride([&](const std::filesystem::path& root) {
        // The first attempt fails while the folder is in place, which separates storage that
        // cannot be opened now from storage that is not there.
        if (locked) throw TrustVaultError(TrustVaultError::Code::unavailable, "locked");
        return std::make_unique<TrustVault>(root);
    });
    EXPECT_EQ(model->openTrustStorage(), nullptr);
    // The override would now succeed, so the failure that follows comes from the missing folder
    // alone.
    locked = false;
    // The disk holding it goes away: retrying reports it, creates nothing.
    const auto away = defaultTrustFolder().parent_path().parent_path() / "away";
    std::filesystem::rename(defaultTrustFolder(), away);
    runToEnd(model->retryStorage());
    EXPECT_EQ(model->vault(), nullptr);
    EXPECT_EQ(model->vaultError(), std::string(storageOpenFailureText));
    // New storage here would have a new identity, which the paired devices do not know.
    EXPECT_FALSE(std::filesystem::exists(defaultTrustFolder()));
    // Back again: the same location opens.
    std::filesystem::rename(away, defaultTrustFolder());
    runToEnd(model->retryStorage());
    ASSERT_NE(model->vault(), nullptr);
    EXPECT_EQ(model->vault()->root(), defaultTrustFolder());
    EXPECT_FALSE(model->vaultError().has_value());
}

TEST_F(HostModelTest, ResetDeletesTheStorageAndTheNextStartMakesItAfresh) {
    {
        std::filesystem::create_directories(defaultTrustFolder().parent_path());
        TrustVault made(defaultTrustFolder());
    }
    startSharing();
    // Kept for comparison after the reset: a different fingerprint later proves that the host got
    // a new identity.
    const std::string before = model->vault()->identity().fingerprint();
    storePeer(RemoteIdentity(), "Laptop");
    // Gives the activity list a row, so that finding it empty after the reset means something.
    model->logActivity("Laptop", "connected", 0, false);
    runToEnd(model->resetRemoteStorage());
    // Reset stops the host but does not turn the sharing setting off, which is why the plain
    // reconcile below ends in serving.
    EXPECT_EQ(model->status(), RemoteHostStatus::off());
    EXPECT_EQ(model->core(), nullptr);
    EXPECT_EQ(model->vault(), nullptr);
    EXPECT_TRUE(model->pairedPeers().empty());
    EXPECT_TRUE(model->activity().empty());
    EXPECT_FALSE(std::filesystem::exists(defaultTrustFolder()));

    // Storage that existed when first opened and was then reset is not "missing".
    runToEnd(model->reconcile());
    ASSERT_EQ(model->status().which, Case::serving) << model->status().message;
    EXPECT_NE(model->vault()->identity().fingerprint(), before);
    EXPECT_TRUE(model->vault()->peers().empty());
}

// ---- the owner's approval, over the real core

struct OwnerCase {
    // Also the last part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // What the owner does while the request is waiting; doing nothing is a case too.
    std::function<void(RemoteHostModel&)> act;
    bool paired;
    // Compared only when the case ends in a pairing, as otherwise there is no stored peer to look
    // at.
    bool canEdit;
};

class OwnerApprovalTest : public HostModelTest, public ::testing::WithParamInterface<OwnerCase> {};

// Runs once for each owner's decision. Only an allow may leave a peer in the storage; a denial,
// turning sharing off and letting the time run out must all leave it empty.
TEST_P(OwnerApprovalTest, PairingIsStoredOnlyAfterAllow) {
    const OwnerCase& owner = GetParam();
    auto configuration = remoteHostConfiguration();
    configuration.pairingApprovalTimeout = 1s;  // silence ends sooner
    model->setHostConfiguration(configuration);
    startSharing();
    const PairingInvite invite = makeInvite();
    EXPECT_EQ(invite.endpoints, std::vector<std::string>{"127.0.0.1:" + std::to_string(model->servingPort())})
        << "no network address: loopback";
    const RemoteIdentity device;
    auto attempt = beginPairing(invite, device);
    // The request reaches the model through the real core, so it turns up some event loop turns
    // after the device began.
    ASSERT_TRUE(eventually([&] { return model->pendingPairing().has_value(); }));
    EXPECT_EQ(model->pendingPairing()->name, kittest::laptopHello().name);
    owner.act(*model);
    ASSERT_TRUE(eventually([&] { return attempt->done; }));

    EXPECT_EQ(attempt->paired.has_value(), owner.paired);
    // The device may hear the outcome before the model's own turn clears it.
    EXPECT_TRUE(eventually([&] { return !model->pendingPairing().has_value(); }));
    EXPECT_TRUE(eventually([&] { return !model->invite().has_value(); }))
        << "a pairing or a refusal clears the shown invite";
    ASSERT_NE(model->vault(), nullptr);
    const auto peers = model->vault()->peers();
    ASSERT_EQ(peers.size(), owner.paired ? 1u : 0u);
    // The list shown to the owner must match what the storage holds, both after a pairing and when
    // it stayed empty.
    EXPECT_EQ(model->pairedPeers(), peers);
    if (owner.paired) {
        EXPECT_EQ(peers[0].id, device.fingerprint());
        EXPECT_EQ(peers[0].canEditCollections(), owner.canEdit);
        const auto& rows = model->activity();
        // Counted over the whole list, because the pairing row need not be the only one. Exactly
        // one must say paired without being denied.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [](const RemoteActivity& row) { return row.op == "paired" && !row.denied; }),
                  1);
        runToEnd(attempt->paired->connection->close());
    } else {
        EXPECT_EQ(attempt->refusal.has_value(), true);
    }
}

// The two allow cases differ only in the editing flag. The stop case turns sharing off under a
// waiting request, and the silence case relies on the one second approval timeout set in the test.
INSTANTIATE_TEST_SUITE_P(
    Decisions, OwnerApprovalTest,
    ::testing::Values(
        OwnerCase{"allow", [](RemoteHostModel& m) { m.allowPendingPairing(false); }, true, false},
        OwnerCase{"allowWithEditing", [](RemoteHostModel& m) { m.allowPendingPairing(true); }, true, true},
        OwnerCase{"deny", [](RemoteHostModel& m) { m.resolvePendingPairing(false); }, false, false},
        OwnerCase{"stop", [](RemoteHostModel& m) { runToEnd(m.setSharingEnabled(false)); }, false, false},
        OwnerCase{"silence", [](RemoteHostModel&) {}, false, false}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

// ---- the owner's approval, each way a waiting decision ends

PairingCandidate candidateFor(const RemoteIdentity& device, std::string name) {
    return PairingCandidate{device.publicIdentity(), std::move(name), "laptop", false};
}

// Empty until the request is answered, so a refusal (false) can be told apart from no answer yet.
// It is shared because the waiting coroutine may outlive the scope that started it.
struct Decision {
    std::optional<bool> value;
};

// As the core asks: through the model's delegate, which answers for a model that went meanwhile.
QCoro::Task<> awaitDecision(RemoteHostModel* model, PairingCandidate candidate,
                            std::shared_ptr<Decision> out) {
    // Held as a local of the coroutine, so the delegate stays alive across the wait even when the
    // model is destroyed. The model pointer itself is not used again after this line.
    const auto delegate = model->delegateProxy();
    out->value = co_await delegate->approvePairing(std::move(candidate));
}

struct EndingCase {
    const char* name;
    // Ends the first request; may start others.
    std::function<void(HostModelTest&, RemoteHostModel&)> end;
    // The answer the first request must get, whatever happens to requests started later.
    bool allowed;
};

class DecisionEndingTest : public HostModelTest, public ::testing::WithParamInterface<EndingCase> {};

// Each way of ending a waiting request must resume it exactly once: a request left without an
// answer would hang, and a coroutine must not be resumed twice.
TEST_P(DecisionEndingTest, TheWaitingRequestIsAnsweredOnce) {
    const EndingCase& ending = GetParam();
    auto configuration = remoteHostConfiguration();
    // This is what ends the coreStopsWaiting case, where nobody answers at all.
    configuration.pairingApprovalTimeout = 1s;
    model->setHostConfiguration(configuration);
    const RemoteIdentity device;
    auto first = std::make_shared<Decision>();
    // The coroutine runs at once up to its wait, so the request is already pending on the next
    // line without turning the event loop.
    awaitDecision(model.get(), candidateFor(device, "Laptop"), first);
    ASSERT_TRUE(model->pendingPairing().has_value());
    ending.end(*this, *model);
    ASSERT_TRUE(eventually([&] { return first->value.has_value(); }));
    EXPECT_EQ(*first->value, ending.allowed);
    // The modelReleased case has destroyed the model, so there is nothing left to give late
    // answers to.
    if (!model) return;
    // Later answers find nothing to resume.
    model->allowPendingPairing(false);
    model->resolvePendingPairing(false);
    // Still the first answer: an allow after a denial must not turn false into true.
    EXPECT_EQ(*first->value, ending.allowed);
}

// In newerRequest the second request pushes out the first, which is answered false, and the allow
// that follows goes to the second alone. The stop case goes through a storage reset. The
// modelReleased case needs the fixture, because only the owning pointer can destroy the model.
INSTANTIATE_TEST_SUITE_P(
    Endings, DecisionEndingTest,
    ::testing::Values(
        EndingCase{"allow", [](HostModelTest&, RemoteHostModel& m) { m.allowPendingPairing(false); }, true},
        EndingCase{"deny", [](HostModelTest&, RemoteHostModel& m) { m.resolvePendingPairing(false); }, false},
        EndingCase{"newerRequest",
                   [](HostModelTest&, RemoteHostModel& m) {
                       // Needs an identity of its own, so that the second request comes from a
                       // different device.
                       const RemoteIdentity other;
                       auto second = std::make_shared<Decision>();
                       awaitDecision(&m, candidateFor(other, "Phone"), second);
                       EXPECT_EQ(m.pendingPairing()->name, "Phone");
                       m.allowPendingPairing(false);
                       // Waits inside the case, so the second answer is checked before the test
                       // looks at the first one.
                       EXPECT_TRUE(eventually([&] { return second->value == std::optional<bool>(true); }));
                   },
                   false},
        EndingCase{"stop", [](HostModelTest&, RemoteHostModel& m) { runToEnd(m.resetRemoteStorage()); },
                   false},
        EndingCase{"coreStopsWaiting", [](HostModelTest&, RemoteHostModel&) {}, false},
        EndingCase{"modelReleased", [](HostModelTest& test, RemoteHostModel&) { test.model.reset(); },
                   false}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// Allowing with editing leaves a grant tied to that one device, and the next finished pairing uses
// it up, whoever it belongs to. The test calls didPair itself, so it decides the order in which
// pairings finish.
TEST_F(HostModelTest, EditGrantGoesOnlyToTheAllowedDeviceAndOnlyOnce) {
    // The storage is opened without sharing, since didPair needs a place to save peers and no core
    // is needed here.
    ASSERT_NE(model->openTrustStorage(), nullptr);
    const RemoteIdentity laptop, phone, tablet, watch;
    const auto canEdit = [&](const std::string& name) {
        for (const auto& peer : model->vault()->peers())
            if (peer.name == name) return peer.canEditCollections();
        // Most checks here expect false, so a peer that was never stored has to fail loudly
        // instead of passing as one without editing.
        ADD_FAILURE() << name << " is not stored";
        return false;
    };
    auto decision = std::make_shared<Decision>();
    awaitDecision(model.get(), candidateFor(laptop, "Laptop"), decision);
    model->allowPendingPairing(true);
    ASSERT_TRUE(eventually([&] { return decision->value == std::optional<bool>(true); }));
    model->didPair(kittest::peerFor(laptop, "Laptop"));
    // The phone was never asked about. It is stored all the same, but as view only, because the
    // laptop's pairing has spent the grant.
    model->didPair(kittest::peerFor(phone, "Phone"));  // the grant was used up
    EXPECT_TRUE(canEdit("Laptop"));
    EXPECT_FALSE(canEdit("Phone"));

    // Another device finishing a pairing does not take the tablet's grant, and uses it up.
    auto tabletDecision = std::make_shared<Decision>();
    awaitDecision(model.get(), candidateFor(tablet, "Tablet"), tabletDecision);
    model->allowPendingPairing(true);
    // The watch finishes first while the grant belongs to the tablet. It gets no editing because
    // the identity differs, and the tablet, coming second, finds the grant gone.
    model->didPair(kittest::peerFor(watch, "Watch"));
    model->didPair(kittest::peerFor(tablet, "Tablet"));
    EXPECT_FALSE(canEdit("Watch"));
    EXPECT_FALSE(canEdit("Tablet"));

    // A denial in between clears a grant.
    const RemoteIdentity camera;
    // The camera is allowed with editing but does not finish its pairing before the next request
    // arrives.
    auto cameraDecision = std::make_shared<Decision>();
    awaitDecision(model.get(), candidateFor(camera, "Camera"), cameraDecision);
    model->allowPendingPairing(true);
    auto next = std::make_shared<Decision>();
    awaitDecision(model.get(), candidateFor(phone, "Phone again"), next);
    // Denies the phone, not the camera. The camera's pairing may still finish afterwards, but only
    // as view only.
    model->resolvePendingPairing(false);
    model->didPair(kittest::peerFor(camera, "Camera"));
    EXPECT_FALSE(canEdit("Camera"));
}

// ---- sessions of a paired device

TEST_F(HostModelTest, PairedDeviceBrowsesLosesEditingAndIsRefusedOnceRemoved) {
    // One device is followed from pairing to removal, and each step relies on the one before:
    // editing is granted, then taken away, then the device itself is removed.
    startSharing();
    const RemoteIdentity device;
    auto attempt = beginPairing(makeInvite(), device);
    ASSERT_TRUE(eventually([&] { return model->pendingPairing().has_value(); }));
    model->allowPendingPairing(true);
    ASSERT_TRUE(eventually([&] { return attempt->done; }));
    ASSERT_TRUE(attempt->paired.has_value());
    // The connection used for pairing is closed first; browsing happens over a session opened
    // separately.
    runToEnd(attempt->paired->connection->close());

    auto session = openSession(device);
    EXPECT_EQ(session->hostHello().peerID, device.fingerprint());
    // Compared with a filled optional, so a hello that leaves the field out fails just like one
    // that says false.
    EXPECT_EQ(session->hostHello().canEditCollections, std::optional<bool>(true));
    // Row 0 is the newest, so each step below finds its own row there.
    EXPECT_EQ(model->activity()[0].op, "connected");
    const auto snapshot = request(*session, "library.snapshot");
    EXPECT_EQ(snapshot.status, 200) << snapshot.reason;
    EXPECT_EQ(model->activity()[0].op, "library.snapshot");
    // The row counts the bytes of the reply's body, not those of the request.
    EXPECT_EQ(model->activity()[0].bytes, static_cast<std::int64_t>(snapshot.body.size()));
    EXPECT_FALSE(model->activity()[0].denied);

    // The session stays open over this change, so the refusal below shows that the right to edit
    // is checked per request and not fixed when the session opened.
    runToEnd(model->setCollectionEditing(false, device.fingerprint()));
    EXPECT_EQ(model->activity()[0].op, "view-only from now on");
    const auto bytes = RemoteProtocol::encodeBody(CollectionNameDTO{std::nullopt, "Trips"});
    const auto edit = request(*session, "collections.create", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(edit.status, 405);
    EXPECT_EQ(edit.reason, mayNotEditReason);
    // The host records the refusal once it has sent it: the reply can arrive first.
    EXPECT_TRUE(eventually([&] {
        return model->activity()[0].op == "create collection refused (view only)";
    })) << model->activity()[0].op;
    EXPECT_TRUE(model->activity()[0].denied);
    // The refusal must come before any change is made, so the library still has no collection.
    EXPECT_TRUE(store().collections().empty());

    runToEnd(model->removePeer(device.fingerprint()));
    EXPECT_TRUE(model->pairedPeers().empty());
    EXPECT_EQ(model->activity()[0].op, "access removed");
    // The row still carries the device's name, although the device has already left the list of
    // peers.
    EXPECT_EQ(model->activity()[0].peerName, kittest::laptopHello().name);
    // Its open session ends with it, told why as a new one would be (over
    // the relay, its next dial would never reach this host to hear it).
    ASSERT_TRUE(eventually([&] { return model->sessions().empty(); }));
    ASSERT_TRUE(eventually([&] { return session->isClosed(); }));
    // The session is closed by now, yet a request on it gives the reason it was ended with, so the
    // device can tell a removal from a lost connection.
    const auto ended = request(*session, "library.snapshot");
    EXPECT_EQ(ended.status, 403);
    EXPECT_EQ(ended.reason, noLongerPairedReason);
    // A new session must be refused with the same status and text as the one that was just ended.
    try {
        openSession(device);
        ADD_FAILURE() << "a removed device opened a session";
    } catch (const RemoteError& refusal) {
        EXPECT_EQ(refusal.status(), 403);
        EXPECT_EQ(refusal.text(), noLongerPairedReason);
    }
}

}  // namespace
}  // namespace pax::testing
