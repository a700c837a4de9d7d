// The host model's answers to the core's delegate calls: devices it knows,
// refusals, greetings, requests and their activity rows, removed devices, the
// owner's actions, and the proxy once the model is gone.

#include "HostModelTestSupport.h"

#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "support/Eventually.h"

#include <chrono>
#include <functional>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;

// File-sealed storage only: no keyring.
class NoKeyStore final : public SecretKeyStore {
public:
    bool isAvailable() const override { return false; }
    void store(const std::string&, const SecretBytes&) const override {
        throw TrustVaultError(TrustVaultError::Code::unavailable);
    }
    std::optional<SecretBytes> lookup(const std::string&) const override { return std::nullopt; }
};

// A vault in `root` whose file writes fail while `*refuse` holds.
std::unique_ptr<TrustVault> refusingVault(const std::filesystem::path& root, std::shared_ptr<bool> refuse) {
    auto io = TrustVaultPersistenceIO::defaults();
    io.create = [refuse, create = io.create](const std::filesystem::path& path, const Bytes& bytes,
                                             mode_t mode) { return !*refuse && create(path, bytes, mode); };
    auto keys = std::make_shared<NoKeyStore>();
    return std::make_unique<TrustVault>(
        root, [] { return std::make_shared<FileKeyProtector>(); },
        [keys](const std::string& protection, const Bytes& blob) {
            return loadProtector(*keys, protection, blob);
        },
        std::nullopt, io);
}

// The proxy's answers asked from a thread of the pool, and whether each came
// back on that thread rather than by way of the main thread.
struct OffMainAnswers {
    std::optional<TrustedPeer> peer;
    HostAuthorizationDecision decision;
    bool stayedOffMain = false;
};

OffMainAnswers askOffMain(std::shared_ptr<RemoteHostDelegateProxy> proxy, Bytes key, TrustedPeer peer) {
    auto ask = [proxy, key, peer]() -> QCoro::Task<OffMainAnswers> {
        co_await resumeOnThreadPool();
        const QThread* asking = QThread::currentThread();
        OffMainAnswers answers;
        answers.peer = co_await proxy->trustedPeer(key);
        const bool peerStayed = QThread::currentThread() == asking;
        co_await resumeOnThreadPool();
        asking = QThread::currentThread();
        answers.decision = co_await proxy->authorize(peer);
        answers.stayedOffMain = peerStayed && QThread::currentThread() == asking;
        co_return answers;
    };
    return runToEnd(ask());
}

// A wall clock the test moves.
struct MovableDate {
    std::shared_ptr<RemoteDate> value = std::make_shared<RemoteDate>(remoteDate(1'750'000'000));
    std::function<RemoteDate()> source() const {
        return [value = value] { return *value; };
    }
    void advance(std::chrono::seconds span) { *value += span; }
};

TEST_F(HostModelTest, ActivityKeepsTheNewestTwoHundredRows) {
    for (int row = 0; row <= 200; ++row)
        model->logActivity("Laptop", "op " + std::to_string(row), row, false);
    ASSERT_EQ(model->activity().size(), RemoteHostModel::activityLimit);
    EXPECT_EQ(model->activity().front().op, "op 200");
    EXPECT_EQ(model->activity().back().op, "op 1");
    EXPECT_NE(model->activity()[0].id, model->activity()[1].id);
}

TEST_F(HostModelTest, RefusedEditsAreNamedByTheirLabels) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"collections.create", "create collection refused (view only)"},
        {"collections.rename", "rename collection refused (view only)"},
        {"collections.delete", "delete collection refused (view only)"},
        {"collections.addPhotos", "add to collection refused (view only)"},
        {"collections.removePhotos", "remove from collection refused (view only)"},
        {"collections.reorder", "reorder collections refused (view only)"},
        {"browse.page", "browse.page refused (view only)"}};
    for (const auto& [op, text] : cases)
        EXPECT_EQ(RemoteHostModel::refusedActivityText(op, "view only"), text);
}

TEST_F(HostModelTest, RequestsAreAnsweredByTheDispatcherUnderTheStoredRight) {
    const RemoteIdentity device;
    const TrustedPeer peer = storePeer(device, "Laptop", true);
    // The session opened with the right; the owner has since taken it away.
    runToEnd(model->setCollectionEditing(false, peer.id));
    ASSERT_EQ(model->activity()[0].op, "view-only from now on");
    EXPECT_TRUE(model->activity()[0].denied);

    const auto body = RemoteProtocol::encodeBody(CollectionNameDTO{std::nullopt, "Trips"});
    const RemoteReply refused =
        runToEnd(model->handle(RemoteRequest{"collections.addPhotos", {}, body, {}}, peer));
    expectRefusal(refused, 405, mayNotEditReason);
    EXPECT_EQ(model->activity()[0].op, "add to collection refused (view only)");
    EXPECT_TRUE(model->activity()[0].denied);

    const RemoteReply missing =
        runToEnd(model->handle(RemoteRequest{"photo.detail", {{"photoID", "999"}}, {}, {}}, peer));
    EXPECT_NE(missing.status, 200);
    EXPECT_EQ(model->activity()[0].op, "photo.detail");
    EXPECT_TRUE(model->activity()[0].denied);
    EXPECT_EQ(model->activity()[0].bytes, static_cast<std::int64_t>(missing.body.size()));

    const RemoteReply answered = runToEnd(model->handle(RemoteRequest{"library.snapshot", {}, {}, {}}, peer));
    EXPECT_EQ(answered.status, 200);
    EXPECT_FALSE(model->activity()[0].denied);
    EXPECT_GT(model->activity()[0].bytes, 0);

    // Granting twice writes once and notes once.
    runToEnd(model->setCollectionEditing(true, peer.id));
    const auto rows = model->activity().size();
    runToEnd(model->setCollectionEditing(true, peer.id));
    EXPECT_EQ(model->activity().size(), rows);
    EXPECT_EQ(model->activity()[0].op, "may now edit collections");
    const RemoteReply allowed =
        runToEnd(model->handle(RemoteRequest{"collections.create", {}, body, {}}, peer));
    EXPECT_EQ(allowed.status, 200) << reasonOf(allowed);
}

TEST_F(HostModelTest, GreetingCarriesTheLibraryAndTheDevicesRight) {
    const RemoteIdentity device;
    const TrustedPeer peer = storePeer(device, "Laptop");
    store().setLibraryRevision(7);
    settings.setRemoteHostName(QStringLiteral("Studio"));
    model->setSearchSortOverride(false);
    const HostHello hello = runToEnd(model->sessionOpened(peer));
    EXPECT_EQ(hello.name, "Studio");
    EXPECT_EQ(hello.peerID, peer.id);
    EXPECT_EQ(hello.libraryRevision, 7);
    EXPECT_EQ(hello.canEditCollections, std::optional<bool>(false));
    EXPECT_EQ(hello.sortsSearch, std::optional<bool>(false));
    EXPECT_EQ(hello.features, RemoteProtocol::features());
    EXPECT_EQ(hello.relayEnabled, std::optional<bool>(false));
    EXPECT_EQ(model->activity()[0].op, "connected");
    ASSERT_EQ(model->pairedPeers().size(), 1u);
    EXPECT_TRUE(model->pairedPeers()[0].lastSeenAt.has_value()) << "last seen is noted";
}

TEST_F(HostModelTest, RefusalsFollowPolicyAndTrust) {
    const RemoteIdentity paired, stranger;
    const TrustedPeer peer = storePeer(paired, "Laptop");
    EXPECT_EQ(model->refusalReason(),
              HostAuthorizationDecision::denied(401, "sharing is turned off on this computer"));
    EXPECT_EQ(model->authorize(peer),
              HostAuthorizationDecision::denied(401, "sharing is turned off on this computer"));
    settings.setRemoteHostEnabled(true);
    EXPECT_EQ(model->refusalReason(), HostAuthorizationDecision::allowed());
    EXPECT_EQ(model->authorize(peer), HostAuthorizationDecision::allowed());
    EXPECT_EQ(model->authorize(kittest::peerFor(stranger)),
              HostAuthorizationDecision::denied(403, noLongerPairedReason));
    EXPECT_EQ(model->trustedPeer(paired.publicIdentity().agreementKey), peer);
    EXPECT_FALSE(model->trustedPeer(stranger.publicIdentity().agreementKey).has_value());
}

struct RemovalCase {
    const char* name;
    std::chrono::seconds after;
    int laterRemovals;
    bool recognised;
};

class RemovedPeerTest : public HostModelTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovedPeerTest, RemovedDevicesAreRecognisedForAWeekAmongTheSixteenNewest) {
    const RemovalCase& removal = GetParam();
    MovableDate date;
    model->setDateSource(date.source());
    settings.setRemoteHostEnabled(true);
    const RemoteIdentity device;
    const TrustedPeer peer = storePeer(device, "Laptop");
    runToEnd(model->removePeer(peer.id));
    for (int other = 0; other < removal.laterRemovals; ++other) {
        const TrustedPeer later = storePeer(RemoteIdentity(), "Other " + std::to_string(other));
        runToEnd(model->removePeer(later.id));
    }
    date.advance(removal.after);
    const auto found = model->trustedPeer(device.publicIdentity().agreementKey);
    EXPECT_EQ(found.has_value(), removal.recognised);
    if (found) {
        EXPECT_EQ(model->authorize(*found), HostAuthorizationDecision::denied(403, noLongerPairedReason));
    }
}

INSTANTIATE_TEST_SUITE_P(Removals, RemovedPeerTest,
                         ::testing::Values(RemovalCase{"sixDaysAgo", std::chrono::hours(24 * 6), 0, true},
                                           RemovalCase{"eightDaysAgo", std::chrono::hours(24 * 8), 0, false},
                                           RemovalCase{"fifteenLater", std::chrono::hours(1), 15, true},
                                           RemovalCase{"sixteenLater", std::chrono::hours(1), 16, false}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(HostModelTest, ARepairedDeviceIsRememberedOnceFromItsLastRemoval) {
    MovableDate date;
    model->setDateSource(date.source());
    const RemoteIdentity device;
    runToEnd(model->removePeer(storePeer(device, "Laptop").id));
    date.advance(std::chrono::hours(24 * 5));
    runToEnd(model->removePeer(storePeer(device, "Laptop").id));
    date.advance(std::chrono::hours(24 * 5));  // ten days after the first removal, five after the second
    EXPECT_TRUE(model->trustedPeer(device.publicIdentity().agreementKey).has_value());

    // An id nothing is stored under: no memory, but a row.
    runToEnd(model->removePeer("0123456789abcdef"));
    EXPECT_EQ(model->activity()[0].op, "access removed");
    EXPECT_EQ(model->activity()[0].peerName, "—");
    EXPECT_TRUE(model->activity()[0].denied);
}

TEST_F(HostModelTest, ProxyAnswersForItselfOnceTheModelIsGone) {
    const RemoteIdentity device;
    const TrustedPeer peer = storePeer(device, "Laptop");
    settings.setRemoteHostEnabled(true);
    const auto proxy = model->delegateProxy();
    // While the model lives, the proxy forwards.
    EXPECT_EQ(runToEnd(proxy->trustedPeer(device.publicIdentity().agreementKey)), peer);
    EXPECT_EQ(runToEnd(proxy->authorize(peer)), HostAuthorizationDecision::allowed());
    model.reset();

    const auto stopping = HostAuthorizationDecision::denied(503, hostStoppingReason);
    EXPECT_FALSE(runToEnd(proxy->trustedPeer(device.publicIdentity().agreementKey)).has_value());
    EXPECT_EQ(runToEnd(proxy->refusalReason()), stopping);
    EXPECT_EQ(runToEnd(proxy->authorize(peer)), stopping);
    const HostHello hello = runToEnd(proxy->sessionOpened(peer));
    EXPECT_EQ(hello, RemoteHostDelegateProxy::fallbackGreeting(peer.id));
    EXPECT_EQ(hello.settings, (HostSettingsDTO{false, true, false, 0.6}));
    EXPECT_FALSE(hello.canEditCollections.has_value());
    expectRefusal(runToEnd(proxy->handle(RemoteRequest{"library.snapshot", {}, {}, {}}, peer)), 503,
                  hostStoppingReason);
    EXPECT_FALSE(runToEnd(
        proxy->approvePairing(PairingCandidate{device.publicIdentity(), "Laptop", "laptop", false})));
    try {
        runToEnd(proxy->didPair(peer));
        ADD_FAILURE() << "a pairing was recorded without a model";
    } catch (const TrustVaultError& error) {
        EXPECT_EQ(error.code(), TrustVaultError::Code::unavailable);
    }
    runToEnd(proxy->sessionsChanged({}));
    runToEnd(proxy->recordActivity("collections.create", peer));
}

TEST_F(HostModelTest, OwnerActionsThatCannotBeSavedAreReported) {
    auto refuse = std::make_shared<bool>(false);
    model->setVaultOpenOverride(
        [refuse](const std::filesystem::path& root) { return refusingVault(root, refuse); });
    const TrustedPeer peer = storePeer(RemoteIdentity(), "Laptop");
    *refuse = true;
    runToEnd(model->setCollectionEditing(true, peer.id));
    EXPECT_EQ(model->vaultError(), std::string(storageSaveFailureText));
    ASSERT_TRUE(model->vaultDiagnostics().has_value());
    EXPECT_NE(model->vaultDiagnostics()->find("\nError: OtherError ("), std::string::npos)
        << *model->vaultDiagnostics();
    EXPECT_NE(model->activity().empty() ? "" : model->activity()[0].op, "may now edit collections");
    EXPECT_NE(model->vault(), nullptr) << "the storage stays open";
}

TEST_F(HostModelTest, TheProxyAllowsAStoredDeviceOffTheMainThreadAndRefusesAtOnceWhenThatChanges) {
    const RemoteIdentity device;
    const Bytes key = device.publicIdentity().agreementKey;
    const TrustedPeer peer = storePeer(device, "Laptop");
    const auto proxy = model->delegateProxy();
    settings.setRemoteHostEnabled(true);
    const OffMainAnswers allowed = askOffMain(proxy, key, peer);
    EXPECT_EQ(allowed.peer, peer);
    EXPECT_EQ(allowed.decision, HostAuthorizationDecision::allowed());
    EXPECT_TRUE(allowed.stayedOffMain) << "a stored device under sharing on waited for the main thread";

    settings.setRemoteHostEnabled(false);
    const OffMainAnswers sharingOff = askOffMain(proxy, key, peer);
    EXPECT_EQ(sharingOff.peer, peer) << "trust does not depend on sharing";
    EXPECT_EQ(sharingOff.decision,
              HostAuthorizationDecision::denied(401, "sharing is turned off on this computer"));

    settings.setRemoteHostEnabled(true);
    runToEnd(model->removePeer(peer.id));
    const OffMainAnswers removed = askOffMain(proxy, key, peer);
    EXPECT_EQ(removed.peer, peer) << "a removed device is still recognised for a while";
    EXPECT_EQ(removed.decision, HostAuthorizationDecision::denied(403, noLongerPairedReason));

    const RemoteIdentity unpaired;
    const OffMainAnswers stranger =
        askOffMain(proxy, unpaired.publicIdentity().agreementKey, kittest::peerFor(unpaired));
    EXPECT_FALSE(stranger.peer.has_value());
    EXPECT_EQ(stranger.decision, HostAuthorizationDecision::denied(403, noLongerPairedReason));
}

TEST_F(HostModelTest, TheProxyRefusesEveryDeviceOnceItsStorageFails) {
    auto refuse = std::make_shared<bool>(false);
    model->setVaultOpenOverride(
        [refuse](const std::filesystem::path& root) { return refusingVault(root, refuse); });
    const RemoteIdentity device, other;
    const TrustedPeer peer = storePeer(device, "Laptop");
    const TrustedPeer kept = storePeer(other, "Desktop");
    settings.setRemoteHostEnabled(true);
    ASSERT_EQ(askOffMain(model->delegateProxy(), other.publicIdentity().agreementKey, kept).decision,
              HostAuthorizationDecision::allowed());
    // A removal that cannot be saved leaves the storage failed: no device is trusted.
    *refuse = true;
    runToEnd(model->removePeer(peer.id));
    ASSERT_EQ(model->vaultError(), std::string(storageSaveFailureText));
    const OffMainAnswers answers =
        askOffMain(model->delegateProxy(), other.publicIdentity().agreementKey, kept);
    EXPECT_FALSE(answers.peer.has_value());
    EXPECT_EQ(answers.decision, HostAuthorizationDecision::denied(403, noLongerPairedReason));
}

}  // namespace
}  // namespace pax::testing
