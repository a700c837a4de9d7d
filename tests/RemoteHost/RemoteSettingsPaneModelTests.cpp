// The remote-access pane's model and the pairing sheet's over the real host
// model serving on 127.0.0.1: settings written and saved, storage failures,
// device rows and removal, and the sheet's states, replacement and clean-up.

#include "HostCoreTestSupport.h"
#include "HostModelTestSupport.h"
#include "RelayLinkTestSupport.h"

#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RelayKeys.h"
#include "Platform/UserDefaults.h"
#include "RemoteHost/RemoteHostRelay.h"
#include "RemoteHost/RemotePairingSheet.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSettingsPane.h"
#include "RemoteHost/RemoteSharingStatus.h"
#include "Shell/NetworkMonitor.h"
#include "support/Eventually.h"

#include <QSignalSpy>

#include <chrono>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;

// Shared by a test and the coroutine that waits for the owner's answer. No value means that nobody
// has answered yet, which is different from a refusal, false.
struct Decision {
    std::optional<bool> value;
};

// Everything is taken by value and so lives in the coroutine's frame; the shared pointer keeps the
// result valid even if the test lets go of it. A QCoro task starts at once and runs on when its
// Task is dropped, so callers may ignore the return value. The model is a plain pointer and has to
// outlive the wait.
QCoro::Task<> awaitDecision(RemoteHostModel* model, PairingCandidate candidate,
                            std::shared_ptr<Decision> out) {
    out->value = co_await model->approvePairing(std::move(candidate));
}

class RemotePaneTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        pane = std::make_unique<RemoteSettingsPaneModel>(*model, store());
        // Replaces the description of the machine running the tests, which would otherwise appear
        // in the titles and captions compared below. The locale is fixed for the same reason.
        pane->setComputerDescription(QStringLiteral("Framework · Intel Core i7"));
        pane->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // Records the text before reporting the result, so a write that is made to fail still adds
        // an entry.
        pane->setClipboardWriter([this](QString text) {
            clipboard.push_back(text);
            return clipboardWorks;
        });
    }
    // The pane works on the model, so it has to go before the base class takes the model down.
    void TearDown() override {
        pane.reset();
        HostModelTest::TearDown();
    }
    // Reads the settings afresh from the user defaults. The fixture's settings object would also
    // show a value that was changed in memory and not written.
    AppSettings saved() const { return AppSettings(UserDefaults::standard()); }

    std::unique_ptr<RemoteSettingsPaneModel> pane;
    std::vector<QString> clipboard;
    bool clipboardWorks = true;
};

// Nothing has switched sharing on, so this is how the pane looks on a computer that has never
// shared. The fingerprint must be empty and not a placeholder, and neither the storage row nor the
// protection caption appears.
TEST_F(RemotePaneTest, OffShowsTheOffHeaderTheHintAndNothingOfTheVault) {
    EXPECT_EQ(pane->statusTitle(), QStringLiteral("Remote access is off"));
    EXPECT_EQ(pane->statusIcon(), QStringLiteral("antenna.radiowaves.left.and.right.slash"));
    EXPECT_FALSE(pane->sharingEnabled());
    EXPECT_FALSE(pane->storageRowVisible());
    EXPECT_FALSE(pane->pairButtonEnabled());
    EXPECT_TRUE(pane->pairHintVisible());
    EXPECT_EQ(pane->devicesEmptyText(), QStringLiteral("No paired devices yet."));
    EXPECT_TRUE(pane->fingerprint().isEmpty());
    EXPECT_FALSE(pane->fileProtectionCaptionVisible());
    EXPECT_TRUE(pane->activity().empty());
    // With no name stored, the computer's description stands in, both as the placeholder and as
    // the name in the caption below.
    EXPECT_EQ(pane->hostNamePlaceholder(), QStringLiteral("Framework · Intel Core i7"));
    EXPECT_EQ(
        pane->discoverabilityCaption(),
        QStringLiteral("Advertises “Framework · Intel Core i7” with DNS-SD (Avahi) so paired devices can "
                       "find this computer without typing an address. Turn off in a café; paired devices "
                       "then use the last known address."));
}

TEST_F(RemotePaneTest, ServingShowsAddressesTheFingerprintAndOpensPairing) {
    // Set before sharing starts, so that the address line does not depend on the network of the
    // machine running the test.
    model->setLocalAddressesOverride(std::vector<std::string>{"192.168.1.5", "10.0.0.2"});
    QSignalSpy changed(pane.get(), &RemoteSettingsPaneModel::changed);
    pane->setSharingEnabled(true);
    // The switch returns before the host is listening, so the test waits for the status. The port
    // is read after this, when the status is that of a serving host.
    ASSERT_TRUE(eventually([&] { return model->status().which == RemoteHostStatus::Case::serving; }));
    EXPECT_GT(changed.count(), 0);
    EXPECT_TRUE(pane->sharingEnabled());
    EXPECT_TRUE(saved().remoteHostEnabled()) << "the host model saves the switch";
    const QString port = QString::number(model->status().port);
    EXPECT_EQ(pane->statusTitle(), QStringLiteral("Sharing as “Framework · Intel Core i7”"));
    // The one port is repeated after every address, and the addresses keep the order in which they
    // were given.
    EXPECT_EQ(pane->statusDetail(), QStringLiteral("Reachable at 192.168.1.5:") + port +
                                        QStringLiteral(", 10.0.0.2:") + port +
                                        QStringLiteral(" on this network."));
    EXPECT_EQ(pane->statusIconRole(), QStringLiteral("success"));
    // An ASSERT, since the lines below dereference the vault and would crash without one.
    ASSERT_NE(model->vault(), nullptr);
    EXPECT_EQ(pane->fingerprint(), QString::fromStdString(model->vault()->identity().fingerprint()));
    EXPECT_EQ(pane->fileProtectionCaptionVisible(), model->vault()->protection() != "enclave");
    EXPECT_TRUE(pane->pairButtonEnabled());
    EXPECT_FALSE(pane->pairHintVisible());

    pane->setSharingEnabled(false);
    ASSERT_TRUE(eventually([&] { return model->status().which != RemoteHostStatus::Case::serving; }));
    EXPECT_FALSE(pane->pairButtonEnabled());
    // The newest activity comes first, so the entry for stopping is at the front.
    EXPECT_EQ(pane->activity().front().op, QStringLiteral("stopped: sharing is turned off on this computer"));
    EXPECT_EQ(pane->activity().front().opRole, QStringLiteral("warning"));
}

TEST_F(RemotePaneTest, StorageFailureOffersRetryAndDiagnosticsUntilTheyChange) {
    bool failing = true;
    model->setTrustRootOverride(makeScratchFolder("paxellon-pane-trust-") / "trust");
    // The lambda captures failing by reference. Clearing the flag later makes the very next
    // attempt to open the vault succeed, as if the storage had come back.
    model->setVaultOpenOverride([&failing](const std::filesystem::path& root) -> std::unique_ptr<TrustVault> {
        if (failing) throw TrustVaultError(TrustVaultError::Code::unavailable);
        return std::make_unique<TrustVault>(root);
    });
    // The switch is set in the settings and not through the pane, and reconcile is run to its end.
    // The failure is therefore already there when the checks begin, with no need to wait.
    settings.setRemoteHostEnabled(true);
    runToEnd(model->reconcile());
    ASSERT_TRUE(model->vaultError().has_value());
    EXPECT_EQ(pane->statusTitle(), QStringLiteral("Remote access storage unavailable"));
    EXPECT_EQ(pane->statusIconRole(), QStringLiteral("warning"));
    EXPECT_TRUE(pane->storageRowVisible());
    EXPECT_TRUE(pane->retryStorageVisible());
    EXPECT_FALSE(pane->pairHintVisible()) << "sharing is switched on";
    EXPECT_FALSE(pane->pairButtonEnabled());
    EXPECT_EQ(pane->devicesEmptyText(),
              QStringLiteral("Paired devices can’t be loaded while remote access storage is unavailable."));
    // Later lines dereference the diagnostics, so the test stops here when there are none.
    ASSERT_TRUE(pane->copyDiagnosticsEnabled());

    clipboardWorks = false;
    pane->copyDiagnostics();
    EXPECT_EQ(pane->copyDiagnosticsTitle(), QStringLiteral("Copy Diagnostics")) << "a failed write";
    clipboardWorks = true;
    pane->copyDiagnostics();
    // Two entries for two attempts: the writer keeps the text of the failed one as well. What the
    // failure changes is the title, which must not claim a copy that did not happen.
    ASSERT_EQ(clipboard.size(), 2u);
    EXPECT_EQ(clipboard.back(), QString::fromStdString(*model->vaultDiagnostics()));
    EXPECT_EQ(pane->copyDiagnosticsTitle(), QStringLiteral("Diagnostics Copied"));

    failing = false;
    pane->retryStorage();
    // Retrying runs in the background. The title checked next goes back because the copied text no
    // longer matches the current diagnostics.
    ASSERT_TRUE(eventually([&] { return !model->vaultError().has_value(); }));
    EXPECT_EQ(pane->copyDiagnosticsTitle(), QStringLiteral("Copy Diagnostics")) << "the diagnostics changed";
    EXPECT_FALSE(pane->storageRowVisible());
    EXPECT_FALSE(pane->fingerprint().isEmpty());
}

TEST_F(RemotePaneTest, OnlyReturnStoresTheNameTrimmedAndCut) {
    // Counts changes of the stored name, to tell text held in the field from text that reached the
    // settings.
    QSignalSpy nameChanges(&settings, &AppSettings::remoteHostNameChanged);
    pane->setHostName(QStringLiteral("  Studio  "));
    EXPECT_EQ(nameChanges.count(), 0) << "typing stores nothing";
    EXPECT_FALSE(settings.remoteHostName().has_value());
    // Stores the name without the spaces around it, and the field then shows the stored form,
    // "Studio".
    pane->submitHostName();
    EXPECT_EQ(settings.remoteHostName(), std::optional<QString>(QStringLiteral("Studio")));
    EXPECT_EQ(saved().remoteHostName(), std::optional<QString>(QStringLiteral("Studio"))) << "saved";
    EXPECT_EQ(pane->hostName(), QStringLiteral("Studio"));
    EXPECT_TRUE(pane->discoverabilityCaption().startsWith(QStringLiteral("Advertises “Studio” with")));

    // This character is one UTF-16 unit and three bytes in UTF-8. Of the 60 typed, 42 are kept,
    // which is 126 bytes and ends on a whole character.
    pane->setHostName(QString(60, QChar(0x5199)));
    pane->submitHostName();
    ASSERT_TRUE(settings.remoteHostName().has_value());
    EXPECT_EQ(settings.remoteHostName()->size(), 42);

    // Only spaces are left, and trimming makes that an empty name. It is stored as no name at all,
    // so the computer's description is used again.
    pane->setHostName(QStringLiteral("   "));
    pane->submitHostName();
    EXPECT_FALSE(settings.remoteHostName().has_value()) << "blank clears";
    EXPECT_FALSE(saved().remoteHostName().has_value());

    // A pane made again shows the stored name, not what was typed before.
    pane->setHostName(QStringLiteral("unsaved"));
    // The second pane is made while the first still holds unsubmitted text. Both use the same
    // settings, so an empty field shows that the text never left the first pane.
    RemoteSettingsPaneModel again(*model, store());
    EXPECT_EQ(again.hostName(), QString());
}

TEST_F(RemotePaneTest, SwitchesWriteAndSaveTheirSettings) {
    // Switched on and then off, so one of the two steps is a real change whatever the default is.
    pane->setDiscoverable(true);
    EXPECT_TRUE(saved().remoteDiscoverable());
    pane->setDiscoverable(false);
    EXPECT_FALSE(saved().remoteDiscoverable());
    pane->setShowMenuBarItem(false);
    EXPECT_FALSE(saved().remoteShowMenuBarItem());
    EXPECT_FALSE(pane->showMenuBarItem());
    pane->setReachFromAnywhere(true);
    EXPECT_TRUE(saved().remoteRelayEnabled());
    EXPECT_TRUE(pane->reachFromAnywhere());
    EXPECT_TRUE(pane->reachStatusText().isEmpty()) << "the relay is not up and reports no problem";

    QSignalSpy keepAwake(&settings, &AppSettings::remoteKeepAwakeChanged);
    // Index 1 stands for always and 2 for never.
    pane->setKeepAwakeIndex(1);
    EXPECT_EQ(saved().remoteKeepAwake(), RemoteKeepAwakeMode::always);
    EXPECT_EQ(pane->keepAwakeIndex(), 1);
    // Choosing the current mode again must not write it again, and 7 matches no mode and is
    // ignored. The signal count therefore stays at the one change made above.
    pane->setKeepAwakeIndex(1);
    pane->setKeepAwakeIndex(7);
    EXPECT_EQ(keepAwake.count(), 1) << "only a change is written";
    pane->setKeepAwakeIndex(2);
    EXPECT_EQ(saved().remoteKeepAwake(), RemoteKeepAwakeMode::never);
}

// No relay service ships: turning on reach from anywhere says that one is
// needed (asking no lease of anyone) instead of "could not be reached". The
// pane's fields take the service's address and key: a bad address or key is
// refused in words and nothing is saved; saved, the key is never handed back
// to the view, and the relay comes up under the new service at once.
TEST_F(RemotePaneTest, ReachFromAnywhereNeedsARelayServiceWhichThePaneSaves) {
    LoggedRelay relay;
    // Sharing has to be running first; the relay is then the one thing that is not available.
    startSharing();
    runToEnd(model->setReachFromAnywhere(true));
    EXPECT_EQ(model->relayProblem(), RemoteRelayLeaseFailure::unconfigured().userMessage());
    EXPECT_EQ(pane->reachStatusText(),
              QString::fromStdString(RemoteRelayLeaseFailure::unconfigured().userMessage()));
    EXPECT_NE(model->relay().status().which, RemoteRelayStatus::Case::up);
    EXPECT_TRUE(pane->relayAddress().isEmpty());
    EXPECT_FALSE(pane->relayServiceEdited());
    EXPECT_EQ(pane->relayKeyPlaceholder(), QStringLiteral("The relay's public key"));

    // Derived from the seed the fake relay itself uses, so this key fits the relay started above
    // and the connection can succeed. An Ed25519 public key has 32 bytes, which is 43 characters
    // of Base64URL without padding.
    const QString key = QString::fromStdString(
        RelayAdmission::base64URL(crypto::ed25519PublicKey(kittest::FakeRelay::relaySeed())));
    struct Row {
        QString address;
        QString key;
        QString problem;
    };
    // Each row has one thing wrong: an http address that is not this computer, a key that cannot
    // be one, no key, and no address. A row with two faults would not show which message comes
    // first.
    const std::vector<Row> refused{
        {QStringLiteral("http://relay.example.org"), key,
         QStringLiteral(
             "The relay service's address begins with https:// (plain http:// only to this computer).")},
        {QString::fromStdString(relay.origin()), QStringLiteral("not-a-key"),
         QStringLiteral("That is not a relay service's key: it is the service's public key, 43 characters of "
                        "Base64URL.")},
        {QString::fromStdString(relay.origin()), QString(),
         QStringLiteral("Enter the relay service's key too.")},
        {QString(), key, QStringLiteral("Enter the relay service's address too.")},
    };
    for (const auto& row : refused) {
        pane->setRelayAddress(row.address);
        pane->setRelayKey(row.key);
        pane->saveRelayService();
        EXPECT_EQ(pane->relayServiceProblem(), row.problem) << row.address.toStdString();
    }
    // Waits for any background work of the pane to finish. Checking earlier could miss a save that
    // was still on its way.
    runToEnd(pane->taskScope().idle());
    EXPECT_FALSE(UserDefaults::standard().contains(RelayAdmission::leaseServiceSetting));
    EXPECT_FALSE(UserDefaults::standard().contains(RelayAdmission::relayKeySetting));

    pane->setRelayAddress(QString::fromStdString(relay.origin()));
    // The spaces imitate a careless paste. The saved value is compared with the bare key below, so
    // they have to be removed before storing.
    pane->setRelayKey(QStringLiteral("  ") + key + QStringLiteral(" "));
    EXPECT_TRUE(pane->relayServiceEdited());
    pane->saveRelayService();
    EXPECT_TRUE(pane->relayServiceProblem().isEmpty());
    EXPECT_TRUE(pane->relayKey().isEmpty()) << "the typed key leaves the field";
    EXPECT_EQ(pane->relayKeyPlaceholder(), QStringLiteral("Saved (type to replace)"));
    EXPECT_EQ(UserDefaults::standard().stringValue(RelayAdmission::relayKeySetting), key.toStdString());
    EXPECT_EQ(UserDefaults::standard().stringValue(RelayAdmission::leaseServiceSetting), relay.origin());
    // The relay comes up without sharing being switched off and on: saving alone makes the model
    // apply the new service.
    ASSERT_TRUE(eventually([&] { return model->relay().status().which == RemoteRelayStatus::Case::up; }));
    EXPECT_FALSE(model->relayProblem());
    EXPECT_EQ(pane->reachStatusText(), QStringLiteral("Reachable from outside this network."));
    EXPECT_FALSE(pane->relayServiceEdited());

    // A new pane (the settings shown again) offers the address, never the key.
    RemoteSettingsPaneModel again(*model, store());
    // This pane reads what was saved. The address may be shown again, but for the key the view
    // learns at most that there is one.
    EXPECT_EQ(again.relayAddress(), QString::fromStdString(relay.origin()));
    EXPECT_TRUE(again.relayKey().isEmpty());
    // An address changed with the key field left empty keeps the saved key.
    again.setRelayAddress(QString::fromStdString(relay.origin()) + QStringLiteral("/"));
    // An empty key field is accepted here, although the same was refused above with "Enter the
    // relay service's key too". The difference is that a key has been saved by now.
    again.saveRelayService();
    runToEnd(again.taskScope().idle());
    EXPECT_EQ(UserDefaults::standard().stringValue(RelayAdmission::relayKeySetting), key.toStdString());
    // Both fields emptied: no relay service, and reach says so again.
    again.setRelayAddress(QString());
    // The key field of this pane is already empty, so clearing the address empties both. That
    // removes the two settings, unlike an empty address next to a typed key, which is refused.
    again.saveRelayService();
    runToEnd(again.taskScope().idle());
    EXPECT_FALSE(UserDefaults::standard().contains(RelayAdmission::relayKeySetting));
    EXPECT_FALSE(UserDefaults::standard().contains(RelayAdmission::leaseServiceSetting));
    EXPECT_EQ(model->relayProblem(), RemoteRelayLeaseFailure::unconfigured().userMessage());
}

// The addresses the pane and the tray show follow the network path alone:
// a change of path while serving tells both to read them again.
TEST_F(RemotePaneTest, TheReachableLineAndTheTrayFollowANetworkChange) {
    // The monitor's own sources are turned off so that applyPath is what changes the path. A real
    // change on the test machine could otherwise send the signals counted below.
    NetworkMonitor::Options watch;
    watch.watchRouteTable = false;
    watch.askMetered = false;
    auto network = std::make_shared<NetworkMonitor>(watch);
    network->applyPath(true, false, QStringLiteral("Wired"), {QStringLiteral("wired")});
    model->setNetworkPath(network);
    model->setLocalAddressesOverride(std::vector<std::string>{"192.168.1.5"});
    // Built on the same model as the pane. The two are independent of each other, so both have to
    // hear of the change from the model.
    RemoteSharingStatus tray(*model);
    tray.setComputerDescription([] { return QStringLiteral("Framework"); });
    startSharing();
    const QString port = QString::number(model->status().port);
    EXPECT_EQ(pane->statusDetail(),
              QStringLiteral("Reachable at 192.168.1.5:") + port + QStringLiteral(" on this network."));
    // The spies are attached once sharing is up, so the signals sent while starting are not
    // mistaken for the reaction to the new path.
    QSignalSpy paneChanged(pane.get(), &RemoteSettingsPaneModel::changed);
    QSignalSpy trayChanged(&tray, &SharingStatus::changed);

    // The cable comes out: only loopback is left.
    model->setLocalAddressesOverride(std::vector<std::string>{});
    // The address override is emptied first because this call is what makes pane and tray read the
    // addresses again. In the other order they could read the old one and would not be told a
    // second time.
    network->applyPath(false, false, std::nullopt, {QStringLiteral("loopback")});
    ASSERT_TRUE(eventually([&] { return paneChanged.count() > 0 && trayChanged.count() > 0; }));
    EXPECT_EQ(pane->statusDetail(), QStringLiteral("No local network address right now."));
    const auto lines = tray.menuLines();
    // Stops the test before lines[1] is read from a list that is too short.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1].text, QStringLiteral("Local network: no address right now"));
}

TEST_F(RemotePaneTest, PhotosToggleOnlyWithAPhotosLibrary) {
    EXPECT_FALSE(pane->photosToggleVisible());
    QSignalSpy changed(pane.get(), &RemoteSettingsPaneModel::changed);
    // The last argument marks the archive as the Photos library. The pane hears of it through the
    // reload, without being made again.
    addArchive("Photos", "/srv/photos", true);
    reload();
    EXPECT_GT(changed.count(), 0);
    EXPECT_TRUE(pane->photosToggleVisible());
    pane->setSharePhotosLibrary(true);
    EXPECT_TRUE(saved().remoteSharePhotosLibrary());
    EXPECT_TRUE(pane->sharePhotosLibrary());
}

TEST_F(RemotePaneTest, DevicesShowRightsSessionsAndGoOnlyAfterConfirmation) {
    // Each identity is generated with its own key, so the two devices have different fingerprints.
    // The pane's calls name a device by fingerprint and not by name.
    const RemoteIdentity tablet, laptop;
    storePeer(tablet, "Ana's iPad");
    storePeer(laptop, "Desk", true);
    startSharing();
    auto rows = pane->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(pane->devicesEmptyText().isEmpty());
    // Asks the pane for its rows on each call, so the checks inside eventually see the current
    // state and not the rows copied at the start. A device that is missing gives an empty
    // optional.
    const auto find = [this](const std::string& name) {
        for (const auto& row : pane->devices())
            if (row.name == QString::fromStdString(name)) return std::optional<RemotePeerRow>(row);
        return std::optional<RemotePeerRow>();
    };
    EXPECT_FALSE(find("Ana's iPad")->canEdit);
    EXPECT_TRUE(find("Desk")->canEdit);
    EXPECT_FALSE(find("Desk")->connected);

    // Two sessions of one device still make one row. They also matter at the end, where removing
    // the device has to close both.
    auto first = openSession(laptop);
    auto second = openSession(laptop);
    ASSERT_TRUE(eventually([&] { return find("Desk")->connected; }));
    EXPECT_FALSE(find("Ana's iPad")->connected);

    pane->setCollectionEditing(QString::fromStdString(tablet.fingerprint()), true);
    ASSERT_TRUE(eventually([&] { return find("Ana's iPad")->canEdit; }));

    QSignalSpy removal(pane.get(), &RemoteSettingsPaneModel::removeCandidateChanged);
    // Asking for removal opens the alert and nothing more; the device stays until confirmRemoval
    // is called.
    pane->requestRemoval(QString::fromStdString(laptop.fingerprint()));
    EXPECT_TRUE(pane->removeAlertShown());
    EXPECT_EQ(pane->removeAlertTitle(), QStringLiteral("Remove Desk?"));
    pane->cancelRemoval();
    EXPECT_FALSE(pane->removeAlertShown());
    EXPECT_EQ(pane->removeAlertTitle(), QStringLiteral("Remove device?"));
    EXPECT_EQ(pane->devices().size(), 2u) << "cancel changes nothing";

    pane->requestRemoval(QString::fromStdString(laptop.fingerprint()));
    pane->confirmRemoval();
    EXPECT_FALSE(pane->removeAlertShown()) << "closed at once, without waiting";
    // The removal itself finishes later, after the alert has closed, so the row is waited for.
    ASSERT_TRUE(eventually([&] { return pane->devices().size() == 1u; }));
    EXPECT_FALSE(find("Desk").has_value());
    ASSERT_TRUE(eventually([&] { return model->sessions().empty(); })) << "its sessions end";
    // One signal for each step: request, cancel, request, confirm.
    EXPECT_EQ(removal.count(), 4);
    // A fingerprint that matches no device, such as one removed in the meantime, must not open an
    // alert about nothing.
    pane->requestRemoval(QStringLiteral("not-a-device"));
    EXPECT_FALSE(pane->removeAlertShown());
}

TEST_F(RemotePaneTest, ActivityRowsArriveWithoutRemakingTheRestOfThePane) {
    // One spy for each signal. The view redraws different parts for each, so a new activity entry
    // must not send the other two.
    QSignalSpy activity(pane.get(), &RemoteSettingsPaneModel::activityChanged);
    QSignalSpy devices(pane.get(), &RemoteSettingsPaneModel::devicesChanged);
    QSignalSpy rest(pane.get(), &RemoteSettingsPaneModel::changed);
    model->logActivity("Ana's iPad", "library.snapshot", 10, false);
    EXPECT_EQ(activity.count(), 1);
    EXPECT_EQ(devices.count(), 0);
    EXPECT_EQ(rest.count(), 0);
    ASSERT_EQ(pane->activity().size(), 1u);
    EXPECT_EQ(pane->activity().front().op, QStringLiteral("library.snapshot"));

    // Once the list is full, each entry puts one row on top and takes the
    // oldest away; the rows between keep their delegates.
    for (int entry = 1; entry < 12; ++entry)
        model->logActivity("Ana's iPad", "op " + std::to_string(entry), 0, false);
    // The first entry and the eleven from the loop fill the list to its limit of twelve. The spies
    // below are attached after that, so they record the next entry alone.
    auto* rows = pane->activityRows();
    ASSERT_EQ(rows->rowCount(), 12);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    model->logActivity("Ana's iPad", "op 12", 0, true);
    ASSERT_EQ(inserted.count(), 1);
    // The arguments of rowsInserted are the parent, the first row and the last row. Both are 0, so
    // exactly one row was put on top.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 0);
    ASSERT_EQ(removed.count(), 1);
    // Row 11 is the last of twelve, so the oldest entry is removed before the new one is inserted.
    // Done the other way round the list would have thirteen rows for a moment and the index would
    // be 12.
    EXPECT_EQ(removed[0][1].toInt(), 11);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(rows->data(rows->index(0), RemoteActivityListModel::OpRole).toString(),
              QStringLiteral("op 12"));
    // The true passed to logActivity above marks the entry as a problem, and the row shows that
    // through its colour role.
    EXPECT_EQ(rows->data(rows->index(0), RemoteActivityListModel::OpColorRole).toString(),
              QStringLiteral("warning"));
    // The very first entry, "library.snapshot", has dropped out, which leaves "op 1" as the
    // oldest.
    EXPECT_EQ(rows->data(rows->index(11), RemoteActivityListModel::OpRole).toString(),
              QStringLiteral("op 1"));
}

// ---- the pairing sheet

class PairingSheetTest : public RemotePaneTest {
protected:
    // Sharing is started first because the pair button works only while the host is serving. The
    // invite is made in the background, so the helper returns once it exists and tests can
    // dereference it.
    void openSheet() {
        startSharing();
        pane->openPairing();
        ASSERT_NE(pane->pairingSheet(), nullptr);
        sheet = pane->pairingSheet();
        // From here on the sheet takes the time from the clock member. A test moves the countdown
        // by assigning to it.
        sheet->setDateSource([this] { return clock; });
        ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    }
    // Plays a device that asks to pair. The coroutine runs until it waits for the owner, so the
    // request is already showing when this returns; the answer arrives later in the returned
    // object.
    std::shared_ptr<Decision> request(const RemoteIdentity& device, std::string name, std::string deviceClass,
                                      bool overInternet = false) {
        auto decision = std::make_shared<Decision>();
        awaitDecision(
            model.get(),
            PairingCandidate{device.publicIdentity(), std::move(name), std::move(deviceClass), overInternet},
            decision);
        return decision;
    }
    RemoteDate clock = std::chrono::time_point_cast<RemoteDate::duration>(std::chrono::system_clock::now());
    // The pane owns the sheet; this pointer is valid while the pane and its sheet exist.
    RemotePairingSheetModel* sheet = nullptr;
};

TEST_F(PairingSheetTest, OpeningShowsASameNetworkCodeThatCountsDown) {
    openSheet();
    EXPECT_EQ(sheet->state(), QStringLiteral("invite"));
    EXPECT_EQ(sheet->inviteTitle(), QStringLiteral("Pair a Device"));
    EXPECT_EQ(sheet->link(), model->inviteLink());
    EXPECT_TRUE(sheet->link().startsWith(QStringLiteral("paxellon://pair#")));
    EXPECT_EQ(sheet->qrAccessibleName(), QStringLiteral("Pairing QR code"));
    // Exactly 600 seconds before the end, which the sheet has to show as 10:00. The time is worked
    // out from the invite because the test does not know how long a code lasts.
    clock = model->invite()->expires - std::chrono::seconds(600);
    QSignalSpy ticks(sheet, &RemotePairingSheetModel::countdownChanged);
    ASSERT_TRUE(ticks.wait(3000)) << "the ticker runs once a second";
    EXPECT_EQ(sheet->countdownText(), QStringLiteral("Works once · expires in 10:00"));
    // Five seconds past the end the difference is negative. The text must stop at 0:00 and not
    // count on below zero.
    clock = model->invite()->expires + std::chrono::seconds(5);
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_EQ(sheet->countdownText(), QStringLiteral("Works once · expires in 0:00"));
    EXPECT_EQ(sheet->state(), QStringLiteral("invite")) << "nothing happens at zero";

    EXPECT_FALSE(sheet->internetButtonEnabled()) << "reach from anywhere is off";
    EXPECT_EQ(
        sheet->internetCaption(),
        QStringLiteral("Turn on “Reach this computer from anywhere” in Settings › Remote Access to invite "
                       "over the internet."));

    sheet->copyLink();
    ASSERT_FALSE(clipboard.empty());
    EXPECT_EQ(clipboard.back(), model->inviteLink());
    EXPECT_EQ(sheet->copyLinkTitle(), QStringLiteral("Copied"));
    // Kept so that the wait below can recognise the new code. An empty link would also differ from
    // this one, which is why the wait asks for a link that is not empty as well.
    const QString before = model->inviteLink();
    sheet->newCode();
    ASSERT_TRUE(eventually([&] { return model->inviteLink() != before && !model->inviteLink().isEmpty(); }));
    // The clipboard still holds the old link, so the button must not go on saying that it was
    // copied.
    EXPECT_EQ(sheet->copyLinkTitle(), QStringLiteral("Copy Link"));
}

TEST_F(PairingSheetTest, ApprovalStartsUntickedDenyStaysOpenAndAReplacementFollows) {
    openSheet();
    const RemoteIdentity first, second;
    // The name comes from the other device and contains markup. The title has to carry it through
    // as plain characters.
    auto firstDecision = request(first, "Ana <b>&</b>", "iPad");
    EXPECT_EQ(sheet->state(), QStringLiteral("approval"));
    EXPECT_EQ(sheet->approvalTitle(), QStringLiteral("Allow “Ana <b>&</b>”?"));
    EXPECT_EQ(
        sheet->approvalText(),
        QStringLiteral("An iPad wants to pair with this computer. Check that its fingerprint matches the one "
                       "on the iPad before allowing."));
    EXPECT_EQ(sheet->approvalFingerprint(), QString::fromStdString(first.fingerprint()));
    EXPECT_FALSE(sheet->internetNoticeVisible());
    EXPECT_EQ(sheet->approvalIcon(), QStringLiteral("iphone.badge.checkmark"));
    EXPECT_FALSE(sheet->grantEditing());
    // Ticked on purpose before denying. If the tick survived into the next request, a second
    // device would be given editing rights the owner never chose for it.
    sheet->setGrantEditing(true);

    // Noted before Deny, because the replacement has to be a different code: each one works once.
    const QString shownLink = model->inviteLink();
    QSignalSpy dismissed(sheet, &RemotePairingSheetModel::dismissRequested);
    sheet->deny();
    ASSERT_TRUE(eventually([&] { return firstDecision->value.has_value(); }));
    EXPECT_EQ(firstDecision->value, std::optional<bool>(false));
    EXPECT_EQ(dismissed.count(), 0) << "Deny keeps the sheet open";
    EXPECT_TRUE(pane->showPairing());
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); })) << "a new code by itself";
    EXPECT_NE(model->inviteLink(), shownLink);
    EXPECT_EQ(sheet->state(), QStringLiteral("invite"));

    // This time the request came over the internet while the sheet shows a same-network code, so
    // the two can be told apart in the notice.
    auto secondDecision = request(second, "Laptop", "Mac", true);
    EXPECT_FALSE(sheet->grantEditing()) << "the second request starts unticked";
    EXPECT_TRUE(sheet->internetNoticeVisible()) << "the notice follows the request, not the code";
    EXPECT_EQ(sheet->approvalIcon(), QStringLiteral("network"));
    EXPECT_TRUE(sheet->approvalText().startsWith(QStringLiteral("You can't see this Mac from here.")));
    sheet->setGrantEditing(true);
    // Allow asks for the sheet to close at once, before the waiting coroutine has its answer.
    sheet->allow();
    EXPECT_EQ(dismissed.count(), 1);
    ASSERT_TRUE(eventually([&] { return secondDecision->value.has_value(); }));
    EXPECT_EQ(secondDecision->value, std::optional<bool>(true));
    // The test takes the part of the pairing core and reports the finished pairing itself. The
    // right to edit was given with Allow, and the model has to remember it until this call.
    model->didPair(kittest::peerFor(second, "Laptop"));
    ASSERT_EQ(model->pairedPeers().size(), 1u);
    EXPECT_TRUE(model->pairedPeers()[0].canEditCollections()) << "the tick reached the model";
}

TEST_F(PairingSheetTest, NoReplacementWhileAProblemShows) {
    openSheet();
    // The problem is set before the invite is cleared. The other way round, the sheet would see no
    // invite and no problem, and would ask for a new code.
    model->setInternetInviteProblem(std::string("The internet invite could not be created."));
    model->setInvite(std::nullopt);
    // A replacement would be started from the event loop, so the queue is run twice to give one
    // the chance to appear before the test says there is none.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->invite().has_value());
    EXPECT_EQ(sheet->state(), QStringLiteral("progress")) << "a same-network sheet does not show the problem";
    // Now the sheet is asking for an internet code, so the problem concerns it and is shown. The
    // text is the one for reach being switched off, not the one set above.
    sheet->inviteOverInternet();
    EXPECT_EQ(sheet->state(), QStringLiteral("problem"));
    EXPECT_EQ(sheet->problemText(),
              QStringLiteral("Turn on “Reach this computer from anywhere” in Settings › "
                             "Remote Access to invite over the internet."));
    // Trying again cannot help while the setting is off, so the remaining way on is the
    // same-network code.
    EXPECT_FALSE(sheet->tryAgainEnabled());
    sheet->useSameNetworkCode();
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    EXPECT_FALSE(model->internetInviteProblem().has_value()) << "a same-network code clears the problem";
    EXPECT_EQ(sheet->state(), QStringLiteral("invite"));
}

// This computer keeps ten devices: an eleventh asking to pair is told the
// limit before the owner allows, and Allow (Return too) does nothing; Deny
// answers it. A device paired before takes its own place and may be allowed.
TEST_F(PairingSheetTest, AnEleventhDeviceIsToldTheLimitBeforeTheOwnerCanAllow) {
    openSheet();
    // Fills the list exactly to its limit; the next device is the first that does not fit.
    std::vector<RemoteIdentity> devices(TrustState::maxPeers);
    for (std::size_t index = 0; index < devices.size(); ++index)
        storePeer(devices[index], "Device " + std::to_string(index));
    const RemoteIdentity eleventh;
    auto refused = request(eleventh, "Eleventh", "laptop");
    ASSERT_EQ(sheet->state(), QStringLiteral("approval"));
    EXPECT_FALSE(sheet->allowEnabled());
    EXPECT_EQ(sheet->approvalLimitText(),
              QStringLiteral("This computer already has 10 paired devices, the most it can keep. Deny this "
                             "request, remove a device in Paired Devices, then pair this one again."));
    QSignalSpy dismissed(sheet, &RemotePairingSheetModel::dismissRequested);
    sheet->allow();
    // The request must still be waiting. Had Allow answered it, the device would go on to pair
    // with a computer that cannot store it.
    EXPECT_TRUE(model->pendingPairing().has_value()) << "Allow does nothing over the limit";
    EXPECT_EQ(dismissed.count(), 0);
    sheet->deny();
    ASSERT_TRUE(eventually([&] { return refused->value.has_value(); }));
    EXPECT_FALSE(*refused->value);

    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }))
        << "a new code replaces the denied one";
    // This identity is already stored, and pairing it again replaces its entry. The number of
    // devices stays at ten, so the limit does not apply although the list is full.
    auto again = request(devices[3], "Device 3", "laptop");
    ASSERT_EQ(sheet->state(), QStringLiteral("approval"));
    EXPECT_TRUE(sheet->allowEnabled());
    EXPECT_TRUE(sheet->approvalLimitText().isEmpty());
    sheet->allow();
    ASSERT_TRUE(eventually([&] { return again->value.has_value(); }));
    EXPECT_TRUE(*again->value);
}

// Asking for an internet invite that cannot be made keeps the code on
// screen and says why under it.
TEST_F(PairingSheetTest, AnInternetInviteThatCannotBeMadeKeepsTheCodeAndSaysWhy) {
    openSheet();
    // A copy of the whole invite. Comparing it afterwards shows that the failed attempt did not
    // swap the code for another, even for one with the same appearance.
    const auto shown = model->invite();
    sheet->inviteOverInternet();
    ASSERT_TRUE(eventually([&] { return model->internetInviteProblem().has_value(); }));
    EXPECT_EQ(model->invite(), shown);
    EXPECT_EQ(sheet->state(), QStringLiteral("invite"));
    EXPECT_EQ(
        sheet->inviteProblem(),
        QStringLiteral("Turn on “Reach this computer from anywhere” in Settings › Remote Access to invite "
                       "over the internet."));
    // Choosing the same-network code is how the owner dismisses the message.
    sheet->useSameNetworkCode();
    ASSERT_TRUE(eventually([&] { return !model->internetInviteProblem().has_value(); }));
    EXPECT_TRUE(sheet->inviteProblem().isEmpty());
}

TEST_F(PairingSheetTest, ClosingWithdrawsEverythingInOrder) {
    openSheet();
    // Copied because closing clears the model's invite, and the late device below needs the code
    // as it was shown.
    const PairingInvite shown = *model->invite();
    // Gives closing something to withdraw: an invite, a problem and a waiting request are all
    // present, so each of the three signals has a reason to be sent.
    model->setInternetInviteProblem(std::string("problem"));
    const RemoteIdentity waiting;
    auto decision = request(waiting, "Waiting", "iPad");
    // The handlers run inside the signals, so the list holds the order in which the model really
    // changed.
    std::vector<std::string> order;
    QObject::connect(model.get(), &RemoteHostModel::inviteChanged, [&] { order.push_back("invite"); });
    QObject::connect(model.get(), &RemoteHostModel::internetInviteProblemChanged,
                     [&] { order.push_back("problem"); });
    QObject::connect(model.get(), &RemoteHostModel::pendingPairingChanged,
                     [&] { order.push_back("request"); });

    pane->pairingClosed();
    EXPECT_FALSE(pane->showPairing());
    // Checked without waiting: all three are withdrawn before pairingClosed returns. The invite
    // goes first, so answering the request cannot lead to a new code for a sheet that is closing.
    EXPECT_EQ(order, (std::vector<std::string>{"invite", "problem", "request"}));
    ASSERT_TRUE(eventually([&] { return decision->value.has_value(); }));
    EXPECT_EQ(decision->value, std::optional<bool>(false)) << "a waiting request is refused";
    // Lets a queued replacement run, if there were one, before checking that no invite came back.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->invite().has_value()) << "no replacement once closed";

    // The core forgot the code: a device presenting it is refused.
    const RemoteIdentity late;
    // The code has not reached its end and the device sends it correctly. Closing the sheet must
    // therefore cancel it in the core too, not just hide it.
    auto attempt = beginPairing(shown, late);
    ASSERT_TRUE(eventually([&] { return attempt->done; }));
    EXPECT_FALSE(attempt->paired.has_value());
    // The owner is not asked either; a refused code does not get as far as a request.
    EXPECT_FALSE(model->pendingPairing().has_value());
}

// Uses the host model without a pane or a sheet and makes the calls of the sheet and the core by
// hand, which fixes their order.
TEST_F(HostModelTest, AnInternetPairingIsRecordedSoAfterTheSheetDroppedItsInvite) {
    ASSERT_NE(model->openTrustStorage(), nullptr);
    const RemoteIdentity host;
    PairingInvite internet =
        PairingInvite::localInvite("Host", {"127.0.0.1"}, 1, std::nullopt, host, remoteDate(1'765'897'445));
    // The pass is what turns this local invite into one for the internet. The invite of the second
    // half has none.
    internet.relayPass = "pass";
    model->setInvite(internet);
    const RemoteIdentity device;
    auto decision = std::make_shared<Decision>();
    awaitDecision(model.get(), PairingCandidate{device.publicIdentity(), "Far", "iPad", true}, decision);
    model->allowPendingPairing(false);
    model->setInvite(std::nullopt);  // the sheet closed on Allow
    // By now the model has no invite to look at. Whether the device came over the internet has to
    // be remembered from the request, or this pairing would be logged as a local one.
    model->didPair(kittest::peerFor(device, "Far"));
    ASSERT_FALSE(model->activity().empty());
    EXPECT_EQ(model->activity()[0].op, "paired over the internet");

    const RemoteIdentity near;
    model->setInvite(
        PairingInvite::localInvite("Host", {"127.0.0.1"}, 1, std::nullopt, host, remoteDate(1'765'897'445)));
    // The same decision object is passed again; its value is not read here, since the test is
    // about the log.
    awaitDecision(model.get(), PairingCandidate{near.publicIdentity(), "Near", "iPad", false}, decision);
    model->allowPendingPairing(false);
    model->setInvite(std::nullopt);
    model->didPair(kittest::peerFor(near, "Near"));
    // The newest entry is at index 0. A plain "paired" shows that the internet mark of the first
    // pairing was not carried over to the second.
    EXPECT_EQ(model->activity()[0].op, "paired");
}

}  // namespace
}  // namespace pax::testing
