/*
 * Takes the tab strip's source from an invite to an open, connected tab, over the application's
 * client model and a host core on 127.0.0.1. ClientRig wires host, model and source together and
 * logs the pairing states the source signals. The tests drive the source directly or through the
 * strip and sheet models, then read the outcome back. Network steps finish later, so eventually
 * waits for them; a value read without a wait must already hold when the call before it returns.
 */
#include "../Kit/HostCoreTestSupport.h"
#include "../RemoteClient/SessionRig.h"

#include "RemoteBrowser/ClientTabSource.h"
#include "RemoteBrowser/RemotePairingModel.h"
#include "RemoteBrowser/RemoteTabsModel.h"
#include "RemoteClient/RemoteLibrariesModel.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::runToEnd;
using Status = BrowserTabItem::Status;
namespace fs = std::filesystem;

// The client model as the application makes it, on a scratch data folder,
// with a host core on 127.0.0.1 to pair with.
struct ClientRig {
    kittest::HostHarness host;
    fs::path folder = testing::makeScratchFolder("paxellon-tab-source-");
    std::unique_ptr<RemoteLibrariesModel> model;
    std::unique_ptr<ClientTabSource> source;
    std::vector<PairingState> states;

    ClientRig() {
        host.start();
        RemoteLibrariesModel::Options options;
        options.dataFolder = folder;
        options.network = std::make_shared<testing::TestNetworkPath>();
        // The probe ignores the location and answers one fixed figure, so the model gets the same
        // answer on every machine.
        options.videoProbe = [](const VideoCacheLocation&) {
            return std::optional<std::int64_t>(1'000'000'000'000);
        };
        model = std::make_unique<RemoteLibrariesModel>(std::move(options));
        source = std::make_unique<ClientTabSource>(*model);
        // Each signal appends the state as it stands at that moment, so states keeps the sequence
        // and not just the final value. The lambda captures this, so the rig must stay where it
        // was built.
        QObject::connect(source.get(), &RemoteTabSource::pairingChanged,
                         [this] { states.push_back(source->pairing()); });
    }
    // The source goes before the model it was built on, and the folder goes once the model is
    // gone. The error_code overload keeps remove_all from throwing a filesystem error out of a
    // destructor.
    ~ClientRig() {
        source.reset();
        model.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    QString hostID() const { return QString::fromStdString(host.identity.fingerprint()); }
};

TEST(ClientTabSourceTests, PairingFromALinkOpensTheHostsTabOnTheStrip) {
    ClientRig rig;
    RemoteTabsModel tabs(*rig.source);
    RemotePairingModel sheet(*rig.source);
    QSignalSpy dismissed(&sheet, &RemotePairingModel::dismissRequested);
    QSignalSpy hostsChanged(rig.source.get(), &RemoteTabSource::pairedHostsChanged);

    // The added line break imitates a link pasted with stray whitespace; pairing must still
    // succeed.
    sheet.setLink(QString::fromStdString(runToEnd(rig.host.invite()).linkText()) + QStringLiteral("\n"));
    sheet.pair();
    ASSERT_TRUE(eventually([&] { return rig.source->pairing().which == PairingState::Case::paired; }));
    // This host approves at once, so its answer may overtake the news that the
    // request went out: "awaiting approval" may be skipped, never come after.
    const std::vector<PairingState> whole{PairingState::connecting(), PairingState::awaitingApproval(),
                                          PairingState::paired("Test Host")};
    const std::vector<PairingState> skipped{PairingState::connecting(), PairingState::paired("Test Host")};
    std::string seen;
    for (const auto& state : rig.states) seen += std::to_string(int(state.which)) + " ";
    EXPECT_TRUE(rig.states == whole || rig.states == skipped) << "states seen: " << seen;
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_GE(hostsChanged.count(), 1);
    EXPECT_EQ(rig.source->pairedHosts(),
              (std::vector<RemoteTabSource::PairedHost>{{rig.hostID(), QStringLiteral("Test Host")}}));

    // The strip shows the host's tab, selected, ready once its session is connected.
    ASSERT_TRUE(
        eventually([&] { return tabs.items().size() == 2 && tabs.items()[1].status == Status::ready; }));
    EXPECT_EQ(tabs.items()[1].id, TabSelection{rig.hostID()});
    EXPECT_EQ(tabs.items()[1].title, "Test Host");
    EXPECT_EQ(tabs.selectedRow(), 1);
    ASSERT_NE(rig.source->session(rig.hostID()), nullptr);
    // The same pointer on both sides: the source hands out the session that the model's tab holds,
    // not a second one.
    EXPECT_EQ(rig.source->session(rig.hostID()),
              rig.model->libraryTabForHost(rig.hostID().toStdString())->session);
    EXPECT_EQ(rig.source->sessionState(rig.hostID()), ConnectionState::connected());
    // An unknown host gives an empty state and a null session, so callers must check both before
    // use.
    EXPECT_EQ(rig.source->sessionState(QStringLiteral("no such host")), std::nullopt);
    EXPECT_EQ(rig.source->session(QStringLiteral("no such host")), nullptr);
    EXPECT_FALSE(rig.source->thisComputerFingerprint().isEmpty());
}

TEST(ClientTabSourceTests, AReopenedTabFollowsItsNewSessionUntilConnected) {
    ClientRig rig;
    // Pairing finishes before the strip exists, so the strip must pick up the open tab while it is
    // constructed: the count is 2 with no wait in between.
    rig.source->pair(runToEnd(rig.host.invite()));
    ASSERT_TRUE(eventually([&] { return rig.source->pairing().which == PairingState::Case::paired; }));
    RemoteTabsModel tabs(*rig.source);
    ASSERT_EQ(tabs.count(), 2);

    // Closing the host's tab leaves row 0, which takes the selection. The host stays paired, so
    // the plus menu now offers it.
    tabs.close(1);
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.selectedRow(), 0);
    EXPECT_EQ(tabs.plusMenuHosts(),
              (std::vector<std::pair<QString, QString>>{{rig.hostID(), QStringLiteral("Test Host")}}));

    // The plus menu opens a fresh session: the strip hears of its state
    // changes, not only of the tab's arrival.
    QSignalSpy states(rig.source.get(), &RemoteTabSource::sessionStatesChanged);
    tabs.openHost(rig.hostID());
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.selectedRow(), 1);
    // Read straight after openHost, before the event loop is run again, so the status must already
    // be connecting when that call returns.
    EXPECT_EQ(tabs.items()[1].status, Status::connecting);
    ASSERT_TRUE(eventually([&] { return tabs.items()[1].status == Status::ready; }));
    EXPECT_GE(states.count(), 2);
    EXPECT_TRUE(tabs.plusMenuHosts().empty());

    // A host the menu no longer knows opens nothing.
    tabs.openHost(QStringLiteral("forgotten"));
    EXPECT_EQ(tabs.count(), 2);
}

TEST(ClientTabSourceTests, PairingStateAndFailureTextsPassThroughUnchanged) {
    ClientRig rig;
    struct Case {
        PairingState state;
        RemoteLibrariesModel::Pairing pairing;
    };
    const std::vector<Case> cases{
        {PairingState::failed(QStringLiteral("No way.")), RemoteLibrariesModel::Pairing::failed("No way.")},
        {PairingState::paired(QStringLiteral("Attic")), RemoteLibrariesModel::Pairing::paired("Attic")},
        {PairingState::awaitingApproval(), RemoteLibrariesModel::Pairing::awaitingApproval()},
        {PairingState::idle(), RemoteLibrariesModel::Pairing::idle()},
    };
    for (const auto& c : cases) {
        rig.source->setPairing(c.state);
        EXPECT_EQ(rig.model->pairing(), c.pairing);
        EXPECT_EQ(rig.source->pairing(), c.state);
    }
    // Four sets, each to a state unlike the one before it in the table, give four signals and so
    // four entries.
    EXPECT_EQ(rig.states.size(), cases.size());

    const auto expired = std::make_exception_ptr(PairingInviteError(PairingInviteError::Code::expired));
    EXPECT_EQ(rig.source->pairingFailureMessage(expired).toStdString(),
              RemoteLibrariesModel::pairingFailureMessage(expired, "link"));
    EXPECT_FALSE(rig.source->pairingFailureMessage(expired).isEmpty());

    // Cancelling stops a running attempt and leaves pairing idle.
    rig.host.delegate->with([](kittest::TestHostDelegate::State& state) { state.approval = std::nullopt; });
    // With no approval set, the host leaves the request pending, so the attempt rests at awaiting
    // approval until it is cancelled.
    rig.source->pair(runToEnd(rig.host.invite()));
    ASSERT_TRUE(
        eventually([&] { return rig.source->pairing().which == PairingState::Case::awaitingApproval; }));
    rig.source->cancelPairing();
    // There is no wait here: pairing must be idle as soon as cancelPairing returns, and the host
    // must not count as paired.
    EXPECT_EQ(rig.source->pairing(), PairingState::idle());
    EXPECT_TRUE(rig.source->pairedHosts().empty());
}

}  // namespace
}  // namespace pax
