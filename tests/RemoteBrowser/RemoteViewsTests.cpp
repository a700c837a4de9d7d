/*
 * Loads the remote browser's QML views into a test window and checks them from outside, through
 * object names, shown text, sizes, visibility and the accessibility tree. The tab strip and
 * pairing sheet tests run against a fake tab source whose states the test sets by hand; the
 * library and viewer tests run a real session against a scripted host. Host answers and names are
 * set up before the session connects, and the tab is built on the connected session. The views
 * change asynchronously, so a step that depends on one waits with eventually before it looks an
 * item up, clicks it or measures it.
 */
#include "DetailRig.h"
#include "RemoteRig.h"
#include "RemoteViewSupport.h"

#include "RemoteBrowser/RemoteConnectionModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteClient/HostSession.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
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
using testing::readableCount;
using testing::readableNodes;
using testing::RemoteRig;
using testing::textItemShowing;
using testing::ViewHarness;

TEST(RemoteViewsTests, TheTabStripSelectsClosesAndMiddleClicks) {
    // Three hosts plus the This Computer tab make the four tabs that share the strip's width
    // below. Index 0 is host-1, so the rename shows up under tabTitle:host-1.
    FakeTabSource source(3);
    source.fake().rename(0, QStringLiteral("Studio & Loft"));
    source.states[QStringLiteral("host-2")] = ConnectionState::reconnecting(2);
    source.states[QStringLiteral("host-3")] = ConnectionState::connecting();
    source.fake().setSelected(QStringLiteral("host-1"));
    // Declared after the source and before the view, since locals are destroyed in reverse order:
    // the view goes first, then the installation, and the source it was made from last.
    InstalledTabSource installed(source);
    ViewHarness view;
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nLibraryTabStripBar { width: 700 }"), 700, 34);
    // An assertion rather than an expectation, because the lines that follow use the tabs and have
    // nothing to work on until they exist.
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
    // Visibility and opacity are separate in Qt Quick: an item at opacity 0 still counts as
    // visible and still takes up its room, which keeps the title from shifting when the button
    // appears.
    EXPECT_TRUE(view.visible("closeTab:host-2"));
    // This Computer's tab has no close button at all, not merely an unseen one, so the lookup
    // gives null.
    EXPECT_EQ(view.find("closeTab:thisComputer"), nullptr);

    view.click("tab:host-2", QPointF(20, 17));
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-2"});

    // A middle click released over a remote tab closes it; over This Computer it does nothing.
    const QPoint thisComputer = view.scenePoint("tab:thisComputer");
    QTest::mouseClick(view.window(), Qt::MiddleButton, {}, thisComputer);
    ViewHarness::settle();
    EXPECT_EQ(source.fake().closed, 0);
    // The point is taken before the click because the click removes the tab. It lies 20 in from
    // the tab's left edge and halfway down the strip's height of 34.
    const QPoint third = view.scenePoint("tab:host-3", QPointF(20, 17));
    QTest::mouseClick(view.window(), Qt::MiddleButton, {}, third);
    ViewHarness::settle();
    EXPECT_EQ(source.fake().closed, 1);
    EXPECT_FALSE(source.fake().tabForHost(QStringLiteral("host-3")).has_value());
    // Closing a tab that is not selected leaves the selection where it was.
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-2"});

    // Host-2 is selected by now, so its close button is in use. With host-3 gone, the selection
    // falls back to host-1, and the count of 2 is the middle click plus this one.
    view.click("closeTab:host-2");
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-1"});
    EXPECT_EQ(source.fake().closed, 2);
}

TEST(RemoteViewsTests, HostNamesInTheTabStripShowAsWritten) {
    FakeTabSource source(2);
    source.fake().rename(0, kMarkupName);
    // Host-9 has no tab; it is known only as a host that could be opened, so its name reaches the
    // screen through the menu and not through a tab title.
    source.hosts = {{QStringLiteral("host-9"), kMarkupName}};
    source.fake().setSelected(QStringLiteral("host-1"));
    InstalledTabSource installed(source);
    ViewHarness view;
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nLibraryTabStripBar { width: 700 }"), 700, 34);
    ASSERT_TRUE(eventually([&] { return view.find("tab:host-2") != nullptr; }));
    view.click("openAnotherComputer");
    ASSERT_TRUE(eventually([&] { return view.find("openHost:host-9") != nullptr; }));
    ViewHarness::settle();
    // The same name is drawn by separate items: title, two tooltips and a menu entry. Each has its
    // own text format to get right, so one passing says nothing about the others.
    for (const char* shown :
         {"tabTitle:host-1", "tabHelp:host-1", "closeTabHelp:host-1", "openHost:host-9"}) {
        SCOPED_TRACE(shown);
        // The search starts from the named object because the text may be drawn by an item inside
        // it.
        EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find(shown), kMarkupName), kMarkupName));
    }
    // The menu item reads as the name, its ampersand no shortcut mark.
    EXPECT_EQ(accessibleNameOf(view.find("openHost:host-9")), kMarkupName);
}

TEST(RemoteViewsTests, WithoutRemoteLibrariesTheStripTakesNoRoom) {
    ViewHarness view;
    // The strip sits in an item with a size of its own, so the window keeps its 400 by 60 while
    // the strip inside shrinks to nothing. No tab source is installed here.
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Item { width: 400; height: 60; LibraryTabStripBar { width: 400 } }"));
    EXPECT_EQ(view.item("libraryTabStripBar")->height(), 0);
    EXPECT_FALSE(view.visible("libraryTabStripBar"));
}

// Makes a pairing link the sheet will accept. The identity is static, so it is created on the
// first call and every later link names the same host; the date is taken afresh on each call.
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
    // The handler only counts the sheet's requests to be dismissed. Nothing closes it, so the test
    // can go on clicking after the first request.
    view.load(
        QStringLiteral("import Paxellon.RemoteBrowser\nRemotePairToMacSheet { property int dismissals: 0; "
                       "onDismiss: dismissals++ }"),
        460, 560);
    view.keep("pairing-sheet-empty");
    EXPECT_EQ(view.item("remotePairingSheet")->width(), 460);
    EXPECT_FALSE(view.enabled("pairButton"));
    EXPECT_FALSE(view.visible("pairingStatus"));
    // The placeholder has the links' own form.
    EXPECT_EQ(view.property("pairingLink", "placeholderText").toString(), "paxellon://pair#\u2026");
    // Any text enables the button; whether it is a link is decided on the click, and the answer
    // appears in the sheet itself.
    view.item("pairingLink")->setProperty("text", QStringLiteral("not a link"));
    view.click("pairButton");
    EXPECT_TRUE(view.visible("pairingStatus"));
    EXPECT_EQ(view.text("pairingStatusText"),
              "That does not look like a pairing link. Copy the whole thing from the other computer.");
    view.keep("pairing-sheet-problem");
    // The trailing newline stands for what a copied line often brings along. It must not keep the
    // link from being read.
    view.item("pairingLink")->setProperty("text", localLink() + "\n");
    view.click("pairButton");
    // One invite in all: the text that was not a link did not get as far as the source, and the
    // link with its newline did.
    ASSERT_EQ(source.invites.size(), 1u);
    EXPECT_EQ(view.text("pairButton"), "Pairing\u2026");
    // The button stays disabled while a pairing is under way, so a second click cannot send the
    // same invite again.
    EXPECT_FALSE(view.enabled("pairButton"));
    source.setPairing(PairingState::awaitingApproval());
    EXPECT_EQ(view.text("pairingStatusText"), "Waiting for someone to click Allow on the other computer.");
    // The count must be exactly 1: 0 would mean a screen reader misses the status, and 2 that it
    // reads it twice.
    EXPECT_EQ(readableCount(readableNodes(view.window()), QAccessible::StaticText,
                            "Waiting for someone to click Allow on the other computer."),
              1)
        << "where the pairing stands is read out";
    // The source has no fingerprint yet, so there is nothing to compare and the field stays hidden
    // even though approval is awaited.
    EXPECT_FALSE(view.visible("pairingFingerprint"));
    // Once this computer has its identity, the host's owner can compare it.
    source.fingerprint = QStringLiteral("3f9a0c2e7b1d4e58");
    // The state goes through connecting and back to awaiting approval, so the second arrival is a
    // real change of state that comes after the fingerprint was set.
    source.setPairing(PairingState::connecting());
    source.setPairing(PairingState::awaitingApproval());
    EXPECT_TRUE(view.visible("pairingFingerprint"));
    EXPECT_EQ(view.text("pairingFingerprint"), "3f9a0c2e7b1d4e58");
    EXPECT_TRUE(drawnAsWritten(view.item("pairingFingerprint"), QStringLiteral("3f9a0c2e7b1d4e58")));
    view.keep("pairing-sheet-waiting");
    // A finished pairing asks for dismissal by itself, without a click: that is the first of the
    // two counted.
    source.setPairing(PairingState::paired(QStringLiteral("Studio")));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 1);
    view.click("dismissPairing");
    // The dismiss button does two things: it cancels at the source and asks for dismissal, which
    // brings the count to 2.
    EXPECT_EQ(source.cancels, 1);
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 2);
}

TEST(RemoteViewsTests, TheLibraryViewShowsTheHostsArchivesCollectionsAndBadge) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {testing::archiveDTO(1, "Travel <b>2019</b>"), testing::archiveDTO(2, "Scans")};
    snapshot.archives[1].isOffline = true;
    snapshot.collections = {{7, "Birds \u202Eevil", 12}, {8, "Alps", 3}};
    RemoteRig remote(snapshot, true);
    // The folders are scripted before connecting, so the host can already answer for archive 1
    // when the view asks whether it has any.
    remote.folderList(1, "", {testing::folderDTO("Spring", 10), testing::folderDTO("Summer", 4)});
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1000, 640);
    ViewHarness& view = tab.view;
    auto* model = tab.model();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->ready());
    // Row names are built from kind and id: a-1 is archive 1, c-8 is collection 8, and f-1-Spring
    // is the folder Spring in archive 1.
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:a-1") && view.find("sidebarRow:c-8"); }));
    // The archive opens once its folders are known to be there.
    ASSERT_TRUE(eventually([&] { return view.enabled("disclosure:a-1"); }));
    view.click("disclosure:a-1");
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:f-1-Spring") != nullptr; }));
    ViewHarness::settle();
    view.keep("remote-library");
    EXPECT_EQ(view.text("badgeHostName"), "Studio");
    EXPECT_EQ(view.text("badgeSummary"), "Connected");
    EXPECT_EQ(view.text("badgeAccess"), "Can edit collections");
    EXPECT_FALSE(view.visible("remoteConnectionBanner"));
    // This is the name as the row holds it, tags included. How it is drawn is checked separately,
    // in the tests on names from the host.
    EXPECT_EQ(view.property("sidebarRow:a-1", "title").toString(), "Travel <b>2019</b>");
    EXPECT_TRUE(view.visible("actions:c-7"));

    view.click("sidebarRow:c-8");
    EXPECT_EQ(model->selection(), LibraryScope::collection(8, "Alps"));

    // The host withdraws editing: the actions go at once.
    remote.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        // Only the answer to a reorder is replaced. The client has to conclude from this one 405
        // that editing is gone; the test sends it no other word of the change.
        state.answers[std::string(RemoteOp::collectionsReorder)] = [](const RemoteRequest&) {
            return RemoteReply::failure(405, "not allowed");
        };
    });
    // Asks for row 1, Alps, to move ahead of Birds. The order itself does not matter here: the
    // request is needed because the refusal can only arrive as an answer.
    model->sidebar()->reorderCollections({1}, 0);
    ASSERT_TRUE(eventually([&] { return view.text("badgeAccess") == "View only"; }));
    // The row may be rebuilt when access changes, so the item is looked up again on each try and
    // must exist before its visibility is asked for.
    ASSERT_TRUE(eventually([&] { return view.find("actions:c-7") && !view.visible("actions:c-7"); }));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteNoticeAlert.message"); }));
    view.keep("remote-library-view-only");

    // The host can no longer be reached: the banner and the amber dot.
    remote.rig.local->otherwise = testing::Dial::refuse;
    // Refusing new dials does not by itself end anything; this fresh connect is what runs into the
    // refusal.
    remote.rig.session->connect();
    ASSERT_TRUE(eventually([&] { return view.visible("remoteConnectionBanner"); }));
    // Checks only that the badge no longer claims a connection; the wording that takes its place
    // is left open.
    EXPECT_NE(view.text("badgeSummary"), "Connected");
    view.keep("remote-library-disconnected");
}

// The host removes this computer while its tab is open: the tab says so in
// its banner and its content, with nothing that spins as if more could come
// and no Try Again, which the removed session would ignore.
TEST(RemoteViewsTests, AfterARemovalTheTabSaysSoWithoutASpinnerOrTryAgain) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {testing::archiveDTO(1, "Travel")};
    RemoteRig remote(snapshot);
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1000, 640);
    ViewHarness& view = tab.view;
    ASSERT_NE(tab.model(), nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:a-1") != nullptr; }));

    // The host knows a device by its fingerprint, so revoking that one entry is what removes this
    // computer.
    const std::string fingerprint = remote.rig.device.fingerprint();
    remote.rig.host.delegate->with(
        [&](kittest::TestHostDelegate::State& state) { state.revoked.insert(fingerprint); });
    // The next request meets the refusal.
    RemoteHostSession::Request count = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        // The connection is a by-value parameter, so the coroutine's frame holds its own share of
        // it across the await. The lambda captures nothing that could be gone by the time it
        // resumes.
        co_await c->request(std::string(RemoteOp::browseCount), std::nullopt, {}, std::chrono::seconds(5));
    };
    // The request has to fail, but the kind of exception is not the point. What it does to the
    // session's state is checked next.
    EXPECT_ANY_THROW(testing::runToEnd(
        remote.rig.session->requireConnection(RemoteHostSession::Connection::library, count)));
    ASSERT_TRUE(eventually([&] {
        return remote.rig.session->state() == ConnectionState::denied(DenialReason::accessRemoved());
    }));
    ViewHarness::settle();
    view.keep("remote-library-removed");
    const QString removed =
        QString::fromStdString(DenialReason::accessRemoved().message(remote.rig.session->hostName()));
    EXPECT_TRUE(view.visible("remoteConnectionBanner"));
    EXPECT_EQ(view.text("bannerMessage"), removed);
    EXPECT_EQ(readableCount(readableNodes(view.window()), QAccessible::StaticText, removed), 1)
        << "the banner is read out";
    EXPECT_TRUE(view.visible("bannerWarning"));
    EXPECT_FALSE(view.visible("tryAgain"));
    EXPECT_EQ(view.property("remoteContentMessage", "title").toString(), "Access removed");
    std::vector<std::string> spinning;
    // Walks the scene depth first with an explicit stack, starting at the window's root item, so
    // it finds spinners whatever their name or depth.
    std::vector<QQuickItem*> pending{view.window()->contentItem()};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        // An item's isVisible takes its ancestors into account, so everything below a hidden item
        // is hidden too and the whole branch can be skipped.
        if (!item->isVisible()) continue;
        // The class is matched by name through the meta object, which needs no private Qt header
        // and also accepts derived types. An indicator that is present but not running does not
        // count.
        if (item->inherits("QQuickBusyIndicator") && item->property("running").toBool())
            spinning.push_back(item->objectName().toStdString());
        // These are the visual children, which is the tree that gets drawn; QObject ownership can
        // differ from it.
        for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    // Comparing the lists rather than a count makes a failure print the names of the spinners
    // found. One without a name still adds an empty entry and fails.
    EXPECT_EQ(spinning, std::vector<std::string>{});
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
    // The sidebar case looks for the start of the archive's name only, the part before its image
    // tag; the other two look for the host's whole name.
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
    // The prefix goes in front of every scripted file name, so id 1 becomes the prefix followed by
    // 1.JPG, the name expected in the tooltip below.
    d.script->fileNamePrefix = filePrefix.toStdString();
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    // Being connected and having the library are two steps: the snapshot can arrive after the
    // state has changed, so each is waited for.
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
    // With Ctrl held the click selects the tile; a plain click would open the viewer and cover the
    // grid.
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::ControlModifier, view.scenePoint("remoteTile.0"));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteSelectionBar"); }));
    ViewHarness::settle();
    // The row is fetched first and its help searched for inside it, because the help's object name
    // does not say which archive it belongs to. The download button's help is found the same way.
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
    // The grid shown before also had a remoteTile.0, so its existence proves nothing. Only the
    // file name tells that the collection's photos have replaced the archive's.
    ASSERT_TRUE(eventually([&] {
        return view.find("remoteTile.0") &&
               view.property("remoteTile.0", "fileName").toString() == collectedFile;
    }));
    ViewHarness::settle();
    view.click("remoteTile.0");
    // The menu button can exist before it is shown, so finding it and seeing it are separate
    // waits; a click sent in between would miss.
    ASSERT_TRUE(eventually([&] { return library->viewerOpen() && view.find("viewerMore"); }));
    ASSERT_TRUE(eventually([&] { return view.visible("viewerMore"); }));
    view.click("viewerMore");
    ASSERT_TRUE(eventually([&] { return view.visible("viewerRemoveFromCollection"); }));
    ViewHarness::settle();
    // The title joins the app's own words and quotation marks with the host's text. The whole
    // string must be drawn literally, not just the name within it.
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

// The viewer's toolbar beside its information column: every button stays
// whole on the toolbar's side of the column (Show in Location was drawn
// under it), the buttons giving up their titles where the row has no room
// for them and taking them back once it has.
TEST(RemoteViewsTests, TheViewersToolbarKeepsEveryButtonClearOfTheInformationColumn) {
    testing::DetailRig d(RemoteProtocol::features(), testing::librarySnapshot(), true);
    // The long name gives the toolbar a title that cannot fit beside six buttons and the
    // information column. It is set before connecting so that the first listing already carries
    // it.
    d.read([](testing::HostScript& s) {
        s.renamed[90001] = "P1010001 Harbour at dusk, long exposure from the pier.JPG";
        return 0;
    });
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    LibraryTabView tab(d.rig.session, 1100, 700);
    ViewHarness& view = tab.view;
    RemoteLibraryViewModel* library = tab.model();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:c-9") != nullptr; }));
    view.click("sidebarRow:c-9");
    ASSERT_TRUE(eventually([&] {
        return view.find("remoteTile.0") &&
               view.property("remoteTile.0", "fileName").toString().startsWith("P101");
    }));
    ViewHarness::settle();
    view.click("remoteTile.0");
    ASSERT_TRUE(eventually([&] { return library->viewerOpen() && view.find("viewerMore"); }));
    ASSERT_TRUE(eventually([&] { return view.visible("viewerMore") && view.visible("remoteViewerInfo"); }));
    ViewHarness::settle();
    // Grabbing draws a frame, so pending layout is done before any box is measured.
    view.grab();

    // Gives an item's box in scene coordinates. The title, the buttons and the column have
    // different parents, so their own x positions could not be compared.
    const auto sceneBox = [&](const char* name) {
        QQuickItem* item = view.item(QString::fromLatin1(name));
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // The order is the one expected on screen from left to right; the check below relies on it, so
    // a moved button has to move here too.
    const std::vector<const char*> buttons = {"viewerSave",         "viewerAddToCollection",
                                              "viewer.findSimilar", "viewerShowInLocation",
                                              "viewerInfo",         "viewerMore"};
    // Goes along the row carrying the right edge of the last box. Each button must begin at or
    // after that edge and end by the given limit, which rules out overlap, a changed order and a
    // button running under the column.
    const auto laidOutWithin = [&](qreal right) {
        SCOPED_TRACE(right);
        qreal left = sceneBox("viewerTitle").right();
        for (const char* name : buttons) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(view.visible(QString::fromLatin1(name)));
            const QRectF box = sceneBox(name);
            EXPECT_GE(box.left(), left);
            EXPECT_LE(box.right(), right);
            // A button squeezed to almost nothing would still pass the edge checks, so a minimum
            // width is asked for as well.
            EXPECT_GT(box.width(), 20);
            left = box.right();
        }
    };
    const qreal infoLeft = sceneBox("remoteViewerInfo").left();
    // The column must really take room inside the 1100 wide window. If it lay outside, staying
    // left of it would prove nothing.
    ASSERT_LT(infoLeft, 1100);
    laidOutWithin(infoLeft);
    EXPECT_FALSE(view.property("viewerShowInLocation", "showsTitle").toBool());
    // The name gave way before the titles did.
    EXPECT_LT(sceneBox("viewerTitle").width(), view.item("viewerTitle")->implicitWidth());
    // What a button without its title is still called.
    EXPECT_EQ(accessibleNameOf(view.find("viewerShowInLocation")), "Show in Location");
    view.keep("remote-viewer-toolbar-with-info");

    // Without the column the row has room: the titles come back.
    view.key(Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return !view.visible("remoteViewerInfo"); }));
    ViewHarness::settle();
    // The row takes its new width as the next frame is laid out.
    ASSERT_TRUE(eventually([&] {
        // The grab is part of the polled condition, so each try draws another frame and the layout
        // can move on between tries.
        view.grab();
        return view.property("viewerShowInLocation", "showsTitle").toBool();
    }));
    // With the column gone, the limit is the window's full width.
    laidOutWithin(1100);
    for (const char* name : buttons) {
        // The More button is expected to have no title, so only the other five are checked. The
        // string_view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        if (std::string_view(name) == "viewerMore") continue;
        EXPECT_TRUE(view.property(name, "showsTitle").toBool()) << name;
    }
    view.keep("remote-viewer-toolbar-without-info");
    // The next photo's short name fits whole.
    view.click("viewerNext");
    ASSERT_TRUE(eventually([&] { return view.text("viewerTitle") == "IMG_90002.JPG"; }))
        << view.text("viewerTitle").toStdString();
    view.grab();
    // The long name was cut short with the column open, so this shows that the title does not stay
    // cut once a name fits.
    EXPECT_FALSE(view.property("viewerTitle", "truncated").toBool());
}

// New Collection and Rename on a host wait for a name: with none, or only
// spaces, neither is offered, and Return sends nothing (the host refused
// the blank name and the user read "invalid message").
TEST(RemoteViewsTests, TheCollectionPromptsOfferNothingForABlankName) {
    testing::DetailRig d(RemoteProtocol::features(), testing::librarySnapshot(), true);
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    LibraryTabView tab(d.rig.session, 1000, 640);
    ViewHarness& view = tab.view;
    RemoteLibraryViewModel* library = tab.model();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("sidebarRow:new-collection") != nullptr; }));
    const auto opened = [&](const char* prompt) {
        return view.property(QString::fromLatin1(prompt), "opened").toBool();
    };
    view.click("sidebarRow:new-collection");
    ASSERT_TRUE(eventually([&] { return opened("newCollectionPrompt"); }));
    EXPECT_FALSE(view.enabled("newCollectionPrompt.primary"));
    // Three spaces make the field non-empty, so this tells a check for blank names from a mere
    // check for length.
    view.typeText(QStringLiteral("   "));
    EXPECT_FALSE(view.enabled("newCollectionPrompt.primary"));
    // Both ways of confirming are tried, since Return does not go through the button and could get
    // past its disabled state.
    view.key(Qt::Key_Return);
    view.click("newCollectionPrompt.primary");
    ViewHarness::settle();
    EXPECT_TRUE(opened("newCollectionPrompt"));
    view.keep("remote-new-collection-blank");
    // The spaces are still in the field, so the name is now spaces followed by a word: one visible
    // character is enough to enable the button.
    view.typeText(QStringLiteral("Harbour"));
    EXPECT_TRUE(view.enabled("newCollectionPrompt.primary"));
    view.click("newCollectionPrompt.cancel");
    ASSERT_TRUE(eventually([&] { return !opened("newCollectionPrompt"); }));

    // The rename is started through the sidebar model, which works by row, so the id c-9 is turned
    // into its current row first.
    library->sidebar()->beginRename(library->sidebar()->rowOf("c-9"));
    ASSERT_TRUE(eventually([&] { return opened("renamePrompt"); }));
    // The prompt opens with the collection's present name filled in, so unlike New Collection it
    // can be confirmed straight away.
    EXPECT_TRUE(view.enabled("renamePrompt.primary"));
    // Five presses are enough for the name this collection has in the test library. A longer name
    // there could leave text behind and fail the next check.
    for (int i = 0; i < 5; ++i) view.key(Qt::Key_Backspace);
    EXPECT_TRUE(view.text("renamePrompt.field").isEmpty());
    EXPECT_FALSE(view.enabled("renamePrompt.primary"));
    view.key(Qt::Key_Return);
    ViewHarness::settle();
    EXPECT_TRUE(opened("renamePrompt"));
    view.click("renamePrompt.cancel");
    ASSERT_TRUE(eventually([&] { return !opened("renamePrompt"); }));
    ViewHarness::settle();
    // Counted at the host, after both prompts have closed and events have settled, so a request
    // sent late by either prompt would still be seen.
    EXPECT_EQ(d.handled(RemoteOp::collectionsCreate), 0);
    EXPECT_EQ(d.handled(RemoteOp::collectionsRename), 0);
    // A refused request would have raised a notice, so its absence shows that the user was not
    // told of an error either.
    EXPECT_FALSE(library->noticeShown());
}

}  // namespace
}  // namespace pax
