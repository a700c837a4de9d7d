#include "DetailRig.h"
#include "RemoteRig.h"
#include "RemoteViewSupport.h"

#include "RemoteBrowser/RemoteConnectionModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteClient/HostSession.h"
#include "support/PlainTextChecks.h"
#include "support/ViewHarness.h"

#include "PaxellonKit/Core/RemoteIdentity.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::accessibleNameOf;
using testing::drawnAsWritten;
using testing::eventually;
using testing::FakeTabSource;
using testing::InstalledTabSource;
using testing::kMarkupName;
using testing::LibraryTabView;
using testing::RemoteRig;
using testing::textItemShowing;
using testing::ViewHarness;

TEST(RemoteViewsTests, TheTabStripSelectsClosesAndMiddleClicks) {
    FakeTabSource source(3);
    source.fake().rename(0, QStringLiteral("Studio & Loft"));
    source.states[QStringLiteral("host-2")] = ConnectionState::reconnecting(2);
    source.states[QStringLiteral("host-3")] = ConnectionState::connecting();
    source.fake().setSelected(QStringLiteral("host-1"));
    InstalledTabSource installed(source);
    ViewHarness view;
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nLibraryTabStripBar { width: 700 }"), 700, 34);
    ASSERT_TRUE(eventually([&] { return view.find("tab:host-3") != nullptr; }));
    view.keep("tab-strip");
    EXPECT_EQ(view.item("libraryTabStripBar")->height(), 34);
    // (700 - 52) / 4 = 162 each.
    EXPECT_EQ(view.item("tab:host-1")->width(), 162);
    EXPECT_EQ(view.text("tabTitle:host-1"), "Studio & Loft");
    EXPECT_TRUE(view.visible("unreachableDot:host-2"));
    EXPECT_FALSE(view.visible("unreachableDot:host-1"));
    EXPECT_TRUE(view.visible("connecting:host-3"));
    // The selected tab's close button shows; another's keeps its place unseen and unclickable.
    EXPECT_DOUBLE_EQ(view.property("closeTab:host-1", "opacity").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(view.property("closeTab:host-2", "opacity").toDouble(), 0.0);
    EXPECT_TRUE(view.visible("closeTab:host-2"));
    EXPECT_EQ(view.find("closeTab:thisComputer"), nullptr);

    view.click("tab:host-2", QPointF(20, 17));
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-2"});

    // A middle click released over a remote tab closes it; over This Computer it does nothing.
    const QPoint thisComputer = view.scenePoint("tab:thisComputer");
    QTest::mouseClick(view.window(), Qt::MiddleButton, {}, thisComputer);
    ViewHarness::settle();
    EXPECT_EQ(source.fake().closed, 0);
    const QPoint third = view.scenePoint("tab:host-3", QPointF(20, 17));
    QTest::mouseClick(view.window(), Qt::MiddleButton, {}, third);
    ViewHarness::settle();
    EXPECT_EQ(source.fake().closed, 1);
    EXPECT_FALSE(source.fake().tabForHost(QStringLiteral("host-3")).has_value());
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-2"});

    view.click("closeTab:host-2");
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-1"});
    EXPECT_EQ(source.fake().closed, 2);
}

TEST(RemoteViewsTests, HostNamesInTheTabStripShowAsWritten) {
    FakeTabSource source(2);
    source.fake().rename(0, kMarkupName);
    source.hosts = {{QStringLiteral("host-9"), kMarkupName}};
    source.fake().setSelected(QStringLiteral("host-1"));
    InstalledTabSource installed(source);
    ViewHarness view;
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nLibraryTabStripBar { width: 700 }"), 700, 34);
    ASSERT_TRUE(eventually([&] { return view.find("tab:host-2") != nullptr; }));
    view.click("openAnotherComputer");
    ASSERT_TRUE(eventually([&] { return view.find("openHost:host-9") != nullptr; }));
    ViewHarness::settle();
    for (const char* shown :
         {"tabTitle:host-1", "tabHelp:host-1", "closeTabHelp:host-1", "openHost:host-9"}) {
        SCOPED_TRACE(shown);
        EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find(shown), kMarkupName), kMarkupName));
    }
    // The menu item reads as the name, its ampersand no shortcut mark.
    EXPECT_EQ(accessibleNameOf(view.find("openHost:host-9")), kMarkupName);
}

TEST(RemoteViewsTests, WithoutRemoteLibrariesTheStripTakesNoRoom) {
    ViewHarness view;
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Item { width: 400; height: 60; LibraryTabStripBar { width: 400 } }"));
    EXPECT_EQ(view.item("libraryTabStripBar")->height(), 0);
    EXPECT_FALSE(view.visible("libraryTabStripBar"));
}

QString localLink() {
    static const RemoteIdentity host;
    return QString::fromStdString(PairingInvite::localInvite("Studio", {"127.0.0.1"}, 5123, std::nullopt,
                                                             host,
                                                             RemoteDate(std::chrono::system_clock::now()))
                                      .linkText());
}

TEST(RemoteViewsTests, ThePairingSheetPairsFromAPastedLink) {
    FakeTabSource source;
    InstalledTabSource installed(source);
    ViewHarness view;
    view.load(
        QStringLiteral("import Paxellon.RemoteBrowser\nRemotePairToMacSheet { property int dismissals: 0; "
                       "onDismiss: dismissals++ }"));
    view.keep("pairing-sheet-empty");
    EXPECT_EQ(view.item("remotePairingSheet")->width(), 460);
    EXPECT_FALSE(view.enabled("pairButton"));
    EXPECT_FALSE(view.visible("pairingStatus"));
    view.item("pairingLink")->setProperty("text", QStringLiteral("not a link"));
    view.click("pairButton");
    EXPECT_TRUE(view.visible("pairingStatus"));
    EXPECT_EQ(view.text("pairingStatusText"),
              "That does not look like a pairing link. Copy the whole thing from the other computer.");
    view.keep("pairing-sheet-problem");
    view.item("pairingLink")->setProperty("text", localLink() + "\n");
    view.click("pairButton");
    ASSERT_EQ(source.invites.size(), 1u);
    EXPECT_EQ(view.text("pairButton"), "Pairing\u2026");
    EXPECT_FALSE(view.enabled("pairButton"));
    source.setPairing(PairingState::awaitingApproval());
    EXPECT_EQ(view.text("pairingStatusText"), "Waiting for someone to click Allow on the other computer.");
    view.keep("pairing-sheet-waiting");
    source.setPairing(PairingState::paired(QStringLiteral("Studio")));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 1);
    view.click("dismissPairing");
    EXPECT_EQ(source.cancels, 1);
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 2);
}

TEST(RemoteViewsTests, TheLibraryViewShowsTheHostsArchivesCollectionsAndBadge) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {testing::archiveDTO(1, "Travel <b>2019</b>"), testing::archiveDTO(2, "Scans")};
    snapshot.archives[1].isOffline = true;
    snapshot.collections = {{7, "Birds \u202Eevil", 12}, {8, "Alps", 3}};
    RemoteRig remote(snapshot, true);
    remote.folderList(1, "", {testing::folderDTO("Spring", 10), testing::folderDTO("Summer", 4)});
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1000, 640);
    ViewHarness& view = tab.view;
    auto* model = tab.model();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->ready());
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:a-1") && view.find("sidebarRow:c-8"); }));
    view.click("disclosure:a-1");
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:f-1-Spring") != nullptr; }));
    ViewHarness::settle();
    view.keep("remote-library");
    EXPECT_EQ(view.text("badgeHostName"), "Studio");
    EXPECT_EQ(view.text("badgeSummary"), "Connected");
    EXPECT_EQ(view.text("badgeAccess"), "Can edit collections");
    EXPECT_FALSE(view.visible("remoteConnectionBanner"));
    EXPECT_EQ(view.property("sidebarRow:a-1", "title").toString(), "Travel <b>2019</b>");
    EXPECT_TRUE(view.visible("actions:c-7"));

    view.click("sidebarRow:c-8");
    EXPECT_EQ(model->selection(), LibraryScope::collection(8, "Alps"));

    // The host withdraws editing: the actions go at once.
    remote.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::collectionsReorder)] = [](const RemoteRequest&) {
            return RemoteReply::failure(405, "not allowed");
        };
    });
    model->sidebar()->reorderCollections({1}, 0);
    ASSERT_TRUE(eventually([&] { return view.text("badgeAccess") == "View only"; }));
    ASSERT_TRUE(eventually([&] { return view.find("actions:c-7") && !view.visible("actions:c-7"); }));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteNoticeAlert.message"); }));
    view.keep("remote-library-view-only");

    // The host can no longer be reached: the banner and the amber dot.
    remote.rig.local->otherwise = testing::Dial::refuse;
    remote.rig.session->connect();
    ASSERT_TRUE(eventually([&] { return view.visible("remoteConnectionBanner"); }));
    EXPECT_NE(view.text("badgeSummary"), "Connected");
    view.keep("remote-library-disconnected");
}

TEST(RemoteViewsTests, NamesFromTheHostShowAsWrittenInTheLibraryView) {
    LibrarySnapshotDTO snapshot;
    snapshot.hostName = kMarkupName.toStdString();
    snapshot.archives = {testing::archiveDTO(1, "<i>Travel</i> <img src=\"file:///nowhere/y.png\">")};
    RemoteRig remote(snapshot);
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1000, 640);
    ViewHarness& view = tab.view;
    ASSERT_NE(tab.model(), nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:a-1") != nullptr; }));
    ViewHarness::settle();
    const struct {
        const char* shown;
        QString name;
    } cases[] = {
        {"badgeHostName", kMarkupName},
        {"remoteHostBadgeHelp", kMarkupName},
        {"sidebarRow:a-1", QStringLiteral("<i>Travel</i>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find(c.shown), c.name), c.name));
    }
}

TEST(RemoteViewsTests, NamesFromTheHostShowAsWrittenInTheDetailGridAndViewer) {
    const QString collection = QStringLiteral("<i>Trips</i> <img src=\"file:///nowhere/z.png\">");
    const QString filePrefix = QStringLiteral("<b>IMG</b><img src=\"file:///nowhere/w.png\">_");
    LibrarySnapshotDTO snapshot = testing::librarySnapshot();
    snapshot.hostName = kMarkupName.toStdString();
    snapshot.archives[1].isOffline = true;
    snapshot.collections[0].name = collection.toStdString();
    testing::DetailRig d(RemoteProtocol::features(), snapshot, true);
    d.script->fileNamePrefix = filePrefix.toStdString();
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    LibraryTabView tab(d.rig.session, 1100, 700);
    ViewHarness& view = tab.view;
    RemoteLibraryViewModel* library = tab.model();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("remoteTile.0") != nullptr; }));
    ViewHarness::settle();

    // The pointer over a tile makes its name's tooltip; a Ctrl-click brings the selection bar.
    QTest::mouseMove(view.window(), view.scenePoint("remoteTile.0"));
    ASSERT_TRUE(eventually([&] { return view.find("fileNameHelp") != nullptr; }));
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::ControlModifier, view.scenePoint("remoteTile.0"));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteSelectionBar"); }));
    ViewHarness::settle();
    QObject* offlineArchive = view.find("sidebarRow:a-5");
    ASSERT_NE(offlineArchive, nullptr);
    QObject* download = view.find("remoteDownloadSelection");
    ASSERT_NE(download, nullptr);
    const QString firstFile = filePrefix + "1.JPG";
    const struct {
        const char* place;
        QObject* shown;
        QString name;
    } detailCases[] = {
        {"detail subtitle", view.find("remoteDetailSubtitle"), kMarkupName},
        {"search placeholder", view.find("searchFieldPlaceholder"), kMarkupName},
        {"offline archive's help", offlineArchive->findChild<QObject*>("archiveHelp"), kMarkupName},
        {"tile's tooltip", view.find("fileNameHelp"), firstFile},
        {"download's help", download->findChild<QObject*>("capsuleHelp"), kMarkupName},
    };
    for (const auto& c : detailCases) {
        SCOPED_TRACE(c.place);
        EXPECT_TRUE(drawnAsWritten(textItemShowing(c.shown, c.name), c.name));
    }

    // In the collection, a plain click opens the viewer; its More menu names the collection.
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !view.visible("remoteSelectionBar"); }));
    view.click("sidebarRow:c-9");
    const QString collectedFile = filePrefix + "90001.JPG";
    ASSERT_TRUE(eventually([&] {
        return view.find("remoteTile.0") &&
               view.property("remoteTile.0", "fileName").toString() == collectedFile;
    }));
    ViewHarness::settle();
    view.click("remoteTile.0");
    ASSERT_TRUE(eventually([&] { return library->viewerOpen() && view.find("viewerMore"); }));
    ASSERT_TRUE(eventually([&] { return view.visible("viewerMore"); }));
    view.click("viewerMore");
    ASSERT_TRUE(eventually([&] { return view.visible("viewerRemoveFromCollection"); }));
    ViewHarness::settle();
    const QString removeTitle = QStringLiteral("Remove from \u201C") + collection + QStringLiteral("\u201D");
    QObject* add = view.find("viewerAddToCollection");
    ASSERT_NE(add, nullptr);
    const struct {
        const char* place;
        QObject* shown;
        QString name;
    } viewerCases[] = {
        {"viewer's title", view.find("viewerTitle"), collectedFile},
        {"remove item", view.find("viewerRemoveFromCollection"), removeTitle},
        {"add's help", add->findChild<QObject*>("toolbarHelp"), kMarkupName},
    };
    for (const auto& c : viewerCases) {
        SCOPED_TRACE(c.place);
        EXPECT_TRUE(drawnAsWritten(textItemShowing(c.shown, c.name), c.name));
    }
    EXPECT_EQ(accessibleNameOf(view.find("viewerRemoveFromCollection")), removeTitle);
}

}  // namespace
}  // namespace pax
