/*
 * Checks the model behind the remote libraries: when it opens the trust store, how it reports a
 * store that will not open, and how tabs, sessions and stored hosts follow each other. ModelRig
 * builds models on one scratch folder, so destroying a model and making another plays the next
 * launch of the program. Tests of tabs and selection use hosts that cannot be reached, while those
 * of connecting run a real host on the loopback address. Connections and pairing go on in the
 * background, so their results are waited for.
 */
#include "SessionRig.h"

#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/RemoteLibrariesModel.h"

#include "PaxellonKit/Core/TrustVault.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

using testing::eventually;
using testing::makeScratchFolder;
using testing::runToEnd;
using State = kittest::TestHostDelegate::State;
namespace fs = std::filesystem;

// The closures in options() point back to the rig, so it has to outlive the models made from it;
// declaring it first in a test sees to that.
struct ModelRig {
    fs::path folder = makeScratchFolder("paxellon-remote-model-");
    std::shared_ptr<testing::TestNetworkPath> network = std::make_shared<testing::TestNetworkPath>();
    int vaultOpens = 0;
    // Read at each call of the model's clock, so a test can move the time while a model is
    // running.
    RemoteDate wallNow = remoteDate(1'800'000'000);
    std::function<void(const fs::path&)> failOpen;

    RemoteLibrariesModel::Options options() {
        RemoteLibrariesModel::Options options;
        options.dataFolder = folder;
        options.network = network;
        options.wallClock = [this] { return wallNow; };
        options.videoProbe = [](const VideoCacheLocation&) {
            return std::optional<std::int64_t>(1'000'000'000'000);
        };
        options.openVault = [this](const fs::path& root) {
            // Counted before failOpen can throw, so the number covers failed attempts as well as
            // successful ones.
            ++vaultOpens;
            if (failOpen) failOpen(root);
            return std::make_unique<TrustVault>(root);
        };
        return options;
    }
    std::unique_ptr<RemoteLibrariesModel> make() { return std::make_unique<RemoteLibrariesModel>(options()); }
};

// A host nobody can reach, with a valid id.
TrustedHost unreachableHost(int index) {
    // The id and the public identity come from the same key, which is what makes the id valid. The
    // index goes into the name and nowhere else.
    const RemoteIdentity identity;
    TrustedHost host;
    host.id = identity.fingerprint();
    host.name = "Host " + std::to_string(index);
    host.identity = identity.publicIdentity();
    host.port = 1;
    host.pairedAt = remoteDate(1'700'000'000);
    host.peerID = "peer";
    return host;
}

// The folders can be asked for, and a tab refused, without creating anything on disk.
// ensureVault() is what makes the store and the folders, and a second call reuses the open vault,
// so the count stays at 1.
TEST(RemoteLibrariesModelTests, AFirstLaunchOpensNoVaultUntilOneIsNeeded) {
    ModelRig rig;
    auto model = rig.make();
    EXPECT_EQ(model->vaultRoot(), rig.folder / "RemoteClient" / "trust");
    EXPECT_EQ(model->previews().root, rig.folder / "RemoteClient" / "Previews");
    EXPECT_EQ(model->transfers().root, rig.folder / "RemoteClient" / "Transfers");
    EXPECT_EQ(model->videoLocation().root, rig.folder / "RemoteClient" / "Videos");
    EXPECT_EQ(rig.vaultOpens, 0);
    EXPECT_FALSE(fs::exists(model->vaultRoot()));
    EXPECT_TRUE(model->hosts().empty());
    EXPECT_FALSE(model->thisComputerFingerprint());
    EXPECT_EQ(model->openTab(unreachableHost(1)), nullptr);
    EXPECT_TRUE(model->tabs().empty());

    ASSERT_NE(model->ensureVault(), nullptr);
    EXPECT_TRUE(fs::is_directory(model->previews().root));
    EXPECT_TRUE(fs::is_directory(model->transfers().root));
    const auto fingerprint = model->thisComputerFingerprint();
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->size(), 16u);
    EXPECT_EQ(fingerprint->find_first_not_of("0123456789abcdef"), std::string::npos);
    model->ensureVault();
    EXPECT_EQ(rig.vaultOpens, 1);

    // The next launch finds the folder and opens the same identity at once.
    model.reset();
    // The trust folder exists by now, so making the model opens the vault without a call to
    // ensureVault(), which takes the count to 2.
    auto again = rig.make();
    EXPECT_EQ(rig.vaultOpens, 2);
    EXPECT_EQ(again->thisComputerFingerprint(), fingerprint);
}

TEST(RemoteLibrariesModelTests, AnUnreadableStoreIsReportedOnceAndNeverTouchedAgain) {
    ModelRig rig;
    fs::create_directories(rig.folder / "RemoteClient" / "trust");
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the model reads them.
    std::ofstream(rig.folder / "RemoteClient" / "trust" / "state.json") << "{ not a sealed state";
    auto model = rig.make();
    ASSERT_TRUE(model->vaultError());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests for a prefix. The next check wants a reason after it.
    EXPECT_EQ(model->vaultError()->rfind("The remote-access trust store could not be opened: ", 0), 0u);
    EXPECT_GT(model->vaultError()->size(),
              std::string("The remote-access trust store could not be opened: ").size());
    EXPECT_EQ(model->ensureVault(), nullptr);
    // Still the one attempt made at launch: the stored error answers ensureVault() and, below,
    // pair() without opening the file again.
    EXPECT_EQ(rig.vaultOpens, 1);
    // Pairing cannot start and says why.
    model->pair(PairingInvite{});
    EXPECT_EQ(model->pairing(), RemoteLibrariesModel::Pairing::failed(*model->vaultError()));
    EXPECT_EQ(rig.vaultOpens, 1);
}

// Unlike an unreadable store, one that could not be created leaves vaultError() empty and puts its
// message in lastCreationError(). That difference is what keeps later attempts open.
TEST(RemoteLibrariesModelTests, AStoreThatCannotBeCreatedIsTriedAgainNextTime) {
    ModelRig rig;
    rig.failOpen = [](const fs::path&) { throw TrustVaultError(TrustVaultError::Code::unavailable); };
    auto model = rig.make();
    EXPECT_EQ(model->ensureVault(), nullptr);
    EXPECT_FALSE(model->vaultError());
    const std::string expected = "The remote-access trust store could not be opened: " +
                                 TrustVaultError(TrustVaultError::Code::unavailable).userMessage();
    EXPECT_EQ(model->lastCreationError(), expected);
    model->pair(PairingInvite{});
    EXPECT_EQ(model->pairing(), RemoteLibrariesModel::Pairing::failed(expected));
    // One attempt by ensureVault() and one by pair(); making the model added none, as there was no
    // trust folder yet.
    EXPECT_EQ(rig.vaultOpens, 2);
    rig.failOpen = nullptr;
    EXPECT_NE(model->ensureVault(), nullptr);
}

// The keyring holding the store's key is locked at launch: the user is asked
// to unlock it at once; dismissed, the store is reported, and Pair is the
// retry: it asks again, and once unlocked the store opens, its hosts are
// listed and the pairing goes ahead.
TEST(RemoteLibrariesModelTests, ALockedKeyringIsAskedToUnlockAtLaunchAndAgainByPair) {
    ModelRig rig;
    const fs::path root = rig.folder / "RemoteClient" / "trust";
    {
        // A real store with one host is written and closed before the model starts, so that launch
        // finds something to open and the host can be recognised afterwards.
        fs::create_directories(root.parent_path());
        TrustVault made(root);
        made.saveHost(unreachableHost(1));
    }
    bool locked = true;
    // The first answer is for the launch, the second for Pair. Asking a third time would make at()
    // throw.
    const std::vector<KeyringState> answers{KeyringState::locked, KeyringState::unlocked};
    std::size_t asked = 0;
    auto options = rig.options();
    // The rig's opener is copied into the capture before the assignment replaces it; calling
    // options.openVault from inside would lead back to this lambda.
    options.openVault = [&, open = options.openVault](const fs::path& folder) -> std::unique_ptr<TrustVault> {
        if (locked) throw KeyringError(KeyringState::locked, "the keyring is locked");
        return open(folder);
    };
    options.unlockKeyring = [&]() -> QCoro::Task<KeyringState> {
        const KeyringState answer = answers.at(asked++);
        // The flag has to change before the answer is returned, since the model opens the store
        // again on hearing that the keyring is unlocked.
        if (answer == KeyringState::unlocked) locked = false;
        co_return answer;
    };
    auto model = std::make_unique<RemoteLibrariesModel>(options);
    // The question at launch runs as a task of the model, so its end is awaited before the results
    // are read.
    runToEnd(model->taskScope().idle());
    EXPECT_EQ(asked, 1u) << "launch asked to unlock";
    EXPECT_EQ(model->vault(), nullptr);
    ASSERT_TRUE(model->vaultError());
    EXPECT_NE(model->vaultError()->find("locked"), std::string::npos) << *model->vaultError();
    EXPECT_TRUE(model->hosts().empty());

    model->pair(PairingInvite{});
    // Pairing counts as running from the call on, while the keyring is still being asked about.
    EXPECT_TRUE(model->pairing().isRunning());
    ASSERT_TRUE(eventually([&] { return model->vault() != nullptr; }));
    EXPECT_EQ(asked, 2u);
    EXPECT_FALSE(model->vaultError());
    EXPECT_EQ(model->hosts().size(), 1u);
    ASSERT_TRUE(eventually([&] { return !model->pairing().isRunning(); }));
    // The empty invite need not lead to a successful pairing; what matters is that the trust store
    // is no longer given as the reason.
    EXPECT_EQ(model->pairing().text.find("trust store"), std::string::npos) << model->pairing().text;
}

TEST(RemoteLibrariesModelTests, ClosingATabSelectsTheLastOpenedRemainingOneOrThisComputer) {
    ModelRig rig;
    auto model = rig.make();
    ASSERT_TRUE(model->ensureVault());
    const auto a = unreachableHost(1), b = unreachableHost(2), c = unreachableHost(3);
    const auto qa = QString::fromStdString(a.id), qb = QString::fromStdString(b.id),
               qc = QString::fromStdString(c.id);
    for (const auto& host : {a, b, c}) ASSERT_NE(model->openTab(host), nullptr);
    EXPECT_EQ(model->selected(), qc);
    ASSERT_EQ(model->tabs().size(), 3u);
    EXPECT_EQ(model->tabs()[0].id, qa);
    EXPECT_EQ(model->tabs()[0].hostName, QStringLiteral("Host 1"));

    int selections = 0;
    QObject::connect(model.get(), &RemoteLibraries::selectedChanged, [&] { ++selections; });
    model->setSelected(qc);
    // Selecting the tab that is already selected emits no signal.
    EXPECT_EQ(selections, 0);

    // Opening a known host selects its tab and keeps its session.
    const auto session = model->libraryTabForHost(b.id)->session;
    EXPECT_EQ(model->openTab(b)->session, session);
    EXPECT_EQ(model->tabs().size(), 3u);
    EXPECT_EQ(model->selected(), qb);

    model->setSelected(qa);
    // Although b was selected more recently, c is chosen: what counts is the order in which the
    // tabs were first opened, and opening b again did not move it.
    model->closeTab(qa);  // the selected one: the last opened of b and c
    EXPECT_EQ(model->selected(), qc);
    model->closeTab(qb);  // not selected: unchanged
    EXPECT_EQ(model->selected(), qc);
    // An id without a tab is ignored, so c remains.
    model->closeTab(QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(model->tabs().size(), 1u);
    model->closeTab(qc);
    EXPECT_EQ(model->selected(), std::nullopt);
    EXPECT_TRUE(model->tabs().empty());
    // This is b's session, kept alive by the pointer held here; closing its tab has ended the
    // connection.
    EXPECT_EQ(session->state(), ConnectionState::idle());
}

TEST(RemoteLibrariesModelTests, OpeningATabConnectsOnlyASessionNotAlreadyUnderWayAndRecordsTheConnection) {
    ModelRig rig;
    kittest::HostHarness host;
    host.start();
    auto model = rig.make();
    ASSERT_TRUE(model->ensureVault());
    const RemoteIdentity device = model->vault()->identity();
    // Trust is needed on both sides: the host has to know this device's identity, and the vault
    // has to hold the host's record.
    host.trust(device);
    TrustedHost record = host.trustedHost(device.fingerprint());
    // Differs from the name the host sends in its hello, so the change to "Test Host" can be seen.
    record.name = "Old Name";
    record.endpoints = {"127.0.0.1:" + std::to_string(host.port)};
    model->vault()->saveHost(record);

    const auto* tab = model->openTab(record);
    ASSERT_NE(tab, nullptr);
    const auto session = tab->session;
    ASSERT_TRUE(eventually([&] { return session->state() == ConnectionState::connected(); }));
    // The vault took the connection's time and the hello's name.
    ASSERT_TRUE(eventually([&] { return model->hosts().size() == 1 && model->hosts()[0].lastConnectedAt; }));
    EXPECT_EQ(model->hosts()[0].lastConnectedAt, rig.wallNow);
    EXPECT_EQ(model->hosts()[0].name, "Test Host");

    // The generation tells one connection attempt from the next: opening the tab of a connected
    // session leaves it alone, and opening it after close() raises it.
    const int generation = session->generation();
    model->openTab(record);
    EXPECT_EQ(session->generation(), generation);
    session->close();
    // Read after close(), so that a change made by closing is not mistaken for the new connection.
    const int closed = session->generation();
    model->openTab(record);
    EXPECT_GT(session->generation(), closed);
    ASSERT_TRUE(eventually([&] { return session->state() == ConnectionState::connected(); }));

    // A hello without a name leaves the stored one.
    host.delegate->with([](State& state) { state.greeting.name.clear(); });
    model->vault()->update(false, [](TrustState& state) { state.hosts[0].name = "Kept"; });
    // A later time than the first connection's, so the wait below cannot be satisfied by the time
    // already stored.
    rig.wallNow = remoteDate(1'800'000'500);
    session->close();
    model->openTab(record);
    ASSERT_TRUE(eventually([&] { return model->hosts()[0].lastConnectedAt == rig.wallNow; }));
    EXPECT_EQ(model->hosts()[0].name, "Kept");
}

// A host that removed this computer leaves the trust store with its purge:
// the open tab says so, and neither this run nor the next offers it again.
TEST(RemoteLibrariesModelTests, AHostThatRemovedThisComputerLeavesTheTrustStore) {
    ModelRig rig;
    kittest::HostHarness host;
    host.start();
    auto model = rig.make();
    ASSERT_TRUE(model->ensureVault());
    const RemoteIdentity device = model->vault()->identity();
    host.trust(device);
    TrustedHost record = host.trustedHost(device.fingerprint());
    record.endpoints = {"127.0.0.1:" + std::to_string(host.port)};
    model->vault()->saveHost(record);
    // A second host that has to survive, showing that the purge takes out the one record and not
    // the whole list.
    TrustedHost other = unreachableHost(2);
    model->vault()->saveHost(other);
    // Set before the tab is opened, so the very first connection is refused.
    host.delegate->with([&](State& state) { state.revoked.insert(device.fingerprint()); });

    const auto* tab = model->openTab(record);
    ASSERT_NE(tab, nullptr);
    const auto session = tab->session;
    ASSERT_TRUE(eventually(
        [&] { return session->state() == ConnectionState::denied(DenialReason::accessRemoved()); }));
    // Checked without waiting: by the time the denied state can be seen, the record has already
    // left the store.
    ASSERT_EQ(model->hosts().size(), 1u);
    EXPECT_EQ(model->hosts()[0].id, other.id);
    EXPECT_NE(model->libraryTabForHost(record.id), nullptr) << "the tab stays to say what happened";

    // The first model is destroyed before the next is made, so the second list is read from disk
    // and shows that the removal was saved.
    model.reset();
    auto next = rig.make();
    ASSERT_TRUE(next->ensureVault());
    ASSERT_EQ(next->hosts().size(), 1u);
    EXPECT_EQ(next->hosts()[0].id, other.id);
}

TEST(RemoteLibrariesModelTests, ATabsDownloadsTakeVideosFromTheTabsOwnVideoCentre) {
    ModelRig rig;
    auto model = rig.make();
    ASSERT_TRUE(model->ensureVault());
    const TrustedHost first = unreachableHost(1);
    const TrustedHost second = unreachableHost(2);
    model->vault()->saveHost(first);
    model->vault()->saveHost(second);
    // The session is copied out at once, so nothing here depends on the first tab's pointer after
    // a second tab is opened.
    const auto one = model->openTab(first)->session;
    const auto two = model->openTab(second)->session;
    ASSERT_NE(one->videos(), nullptr);
    EXPECT_EQ(one->downloads()->localCopies(), one->videos());
    EXPECT_EQ(two->downloads()->localCopies(), two->videos());
    // Without this, one video centre shared by both tabs would pass the two comparisons above.
    EXPECT_NE(one->videos(), two->videos());
}

}  // namespace
}  // namespace pax
