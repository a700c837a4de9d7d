// The remote selection bar and batch strip as drawn: what shows, the picker
// popover, Escape, and the metered question that only an answer closes.

#include "../RemoteClient/DownloadRig.h"
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteBatchStrip.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSelectionBar.h"
#include "RemoteBrowser/RemoteSelectionDownload.h"
#include "RemoteClient/HostSession.h"
#include "support/ViewHarness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RemoteRig;
using testing::ViewHarness;
using Phase = BatchDownload::Phase::Case;
namespace fs = std::filesystem;

// The name contains markup, which would turn bold and lose its tags if a label took it for rich
// text.
LibrarySnapshotDTO library() {
    LibrarySnapshotDTO snapshot;
    snapshot.collections = {{7, "Birds <b>of</b> prey", 12}, {9, "Trips", 3}};
    return snapshot;
}

// The view is declared last and so destroyed first, before the bar and strip models that its QML
// is bound to. The bar in turn goes before the selection it points to.
struct ViewRig {
    testing::ManagerRig downloads;
    RemoteRig remote{library(), true};
    fs::path folder = testing::makeScratchFolder("paxellon-chosen-");
    RemoteSelection selection;
    std::vector<PhotoDTO> photos;
    std::unique_ptr<RemoteSelectionBar> bar;
    RemoteBatchStrip strip;
    ViewHarness view;

    ViewRig() {
        HostSession& session = remote.connect();
        // The session needs the download manager before a batch can be started on it.
        session.setDownloads(downloads.manager);
        for (int i = 1; i <= 6; ++i) {
            // The stored bytes and the size given in the photo agree, at 2,000,000 + i bytes. Ids
            // run from 1 here, so index 0 is photo 1, and the differing sizes and patterns tell
            // the originals apart.
            downloads.originals[i] = testing::pattern(2'000'000 + std::size_t(i), std::uint8_t(i));
            photos.push_back(testing::photoOf(i, "<i>IMG</i>_" + std::to_string(i) + ".JPG", 2'000'000 + i));
        }
        RemoteSelectionBar::Inputs inputs;
        inputs.session = remote.rig.session;
        inputs.selection = &selection;
        inputs.visiblePhotos = [this] { return photos; };
        // The browse, report and writer inputs stay unset, as the tests here open the picker but
        // make no collection edit.
        bar = std::make_unique<RemoteSelectionBar>(std::move(inputs));
        bar->setAccess(RemoteTabAccess::forSession(session));
        strip.follow(remote.rig.session);
        // Both models are registered before load(), because the QML looks up barModel and
        // stripModel by these names while it is being created.
        view.setContextObject(QStringLiteral("barModel"), bar.get());
        view.setContextObject(QStringLiteral("stripModel"), &strip);
        view.load(QStringLiteral(
            "import QtQuick\nimport Paxellon.Shell\nimport Paxellon.RemoteBrowser\n"
            "Rectangle { width: 760; height: 420; color: DrevanTheme.background\n"
            "  Column { anchors.bottom: parent.bottom; anchors.bottomMargin: 12; width: parent.width\n"
            "    spacing: 8\n"
            "    RemoteBatchStrip { model: stripModel; width: parent.width }\n"
            "    RemoteSelectionBar { model: barModel; anchors.horizontalCenter: "
            "parent.horizontalCenter } } }"));
    }
    // The metered question is on screen.
    bool asking() const { return view.property(QStringLiteral("remoteMeteredQuestion"), "opened").toBool(); }
    // Moves the session's clock in the batch's poll steps until `condition` holds.
    bool runUntil(const std::function<bool()>& condition) {
        // Gives up after 400 steps of 100 ms, which is 40 seconds on the session's clock, so a
        // batch that never finishes fails the test and does not hang it.
        for (int step = 0; step < 400; ++step) {
            // Checked before the clock moves, so a condition that already holds costs no step. The
            // short wait lets work started by the previous step come through.
            if (eventually(condition, 10ms)) return true;
            remote.rig.advance(100ms, 100ms);
        }
        // Covers what the last advance brought about, which the loop itself no longer looks at.
        return condition();
    }
    void select(std::initializer_list<int> indexes) {
        for (const int i : indexes)
            selection.handleTileClick(photos[std::size_t(i)], i, photos, {false, true});
        // Lets the QML take up the new selection before a test reads its items.
        ViewHarness::settle();
    }
};

TEST(RemoteSelectionViewsTests, TheBarShowsTheCountTheGroupAndClosesWithEscape) {
    ViewRig rig;
    ASSERT_TRUE(eventually([&] { return !rig.view.visible("remoteSelectionBar"); }, 2s));
    EXPECT_FALSE(rig.view.visible("remoteBatchStrip"));

    rig.selection.toggleSelectionMode();
    ASSERT_TRUE(eventually([&] { return rig.view.visible("remoteSelectionBar"); }));
    EXPECT_EQ(rig.view.text("remoteSelectionCount"), "Click photos to select");
    // While armed with nothing selected, download and add are shown but disabled, whereas remove
    // is absent because no collection scope is set yet.
    EXPECT_FALSE(rig.view.enabled("remoteDownloadSelection"));
    EXPECT_FALSE(rig.view.enabled("remoteAddToCollection"));
    EXPECT_FALSE(rig.view.visible("remoteRemoveFromCollection"));

    rig.select({0, 2, 3});
    EXPECT_EQ(rig.view.text("remoteSelectionCount"), "3 selected");
    EXPECT_TRUE(rig.view.enabled("remoteDownloadSelection"));
    rig.bar->setScope(LibraryScope::collection(7, "Birds"));
    ViewHarness::settle();
    EXPECT_TRUE(rig.view.visible("remoteRemoveFromCollection"));
    // Faded in.
    ASSERT_TRUE(
        eventually([&] { return rig.view.property("remoteSelectionBar", "opacity").toDouble() == 1.0; }));
    // Kept after the opacity has reached 1, so the picture does not catch the bar halfway through
    // its fade.
    rig.view.keep("remote-selection-bar");

    rig.view.click("remoteAddToCollection");
    ASSERT_TRUE(eventually([&] { return rig.view.visible("collectionPicker"); }));
    EXPECT_EQ(rig.view.text("pickerTitle"), "Add 3 to Collection");
    rig.view.keep("remote-selection-picker");
    // Escape closes the popover first, then ends the selection.
    rig.view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !rig.selection.showBatchCollect(); }));
    // The first Escape must be used up by the popover; if it reached the bar as well, one key
    // press would also lose the three selected photos.
    EXPECT_TRUE(rig.selection.isSelecting());
    rig.view.key(Qt::Key_Escape);
    EXPECT_FALSE(rig.selection.isSelecting());
}

TEST(RemoteSelectionViewsTests, TheStripAsksAboutAMeteredConnectionUntilAnswered) {
    ViewRig rig;
    // Set before the batch starts, so that it meets a metered connection and has to ask.
    rig.downloads.network->expensive = true;
    // A false result goes with a batch that did start, as its question is awaited next.
    ASSERT_FALSE(startBatchDownload(rig.photos, *rig.remote.rig.session, rig.folder));
    ASSERT_TRUE(eventually([&] { return rig.asking(); }));
    EXPECT_TRUE(rig.view.visible("remoteBatchStrip"));
    // Cancel and Done take turns: Cancel shows while the batch waits for its answer, Done and
    // Retry once it has been cancelled.
    EXPECT_TRUE(rig.view.visible("remoteBatchCancel"));
    EXPECT_FALSE(rig.view.visible("remoteBatchDone"));
    // Compared with the strip's own message, so this checks that the question shows that text, not
    // how it is worded.
    EXPECT_EQ(rig.view.text("remoteMeteredQuestion.message"), rig.strip.cellularMessage());
    rig.view.keep("remote-metered-question");
    rig.view.key(Qt::Key_Escape);
    // Escape is no answer, so the batch must neither start nor be cancelled by it.
    EXPECT_TRUE(rig.asking());
    rig.view.click("remoteMeteredQuestion.cancel");
    ASSERT_TRUE(eventually([&] { return !rig.asking(); }));
    EXPECT_EQ(rig.view.text("remoteBatchHeadline"), "Download cancelled");
    EXPECT_TRUE(rig.view.visible("remoteBatchRetry"));
    EXPECT_TRUE(rig.view.visible("remoteBatchDone"));
    rig.view.keep("remote-batch-cancelled");

    // Retry asks again; Download lets it run to its end.
    rig.view.click("remoteBatchRetry");
    // The earlier cancel is not remembered as an answer, and the connection is still metered.
    ASSERT_TRUE(eventually([&] { return rig.asking(); }));
    rig.view.click("remoteMeteredQuestion.primary");
    ASSERT_TRUE(eventually([&] { return !rig.asking(); }));
    EXPECT_TRUE(rig.view.visible("remoteBatchProgress"));
    // Fetched while the batch is still the session's current one, since Done removes it from the
    // session.
    const auto batch = rig.remote.rig.session->batchDownload();
    // The batch polls on the session's clock, so waiting in real time alone would not bring it to
    // its end.
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(Phase::finished); }));
    ViewHarness::settle();
    EXPECT_EQ(rig.view.text("remoteBatchHeadline"), "Downloaded 6 originals from Studio");
    // All six originals arrived, which leaves nothing to retry.
    EXPECT_FALSE(rig.view.visible("remoteBatchRetry"));
    rig.view.keep("remote-batch-finished");
    rig.view.click("remoteBatchDone");
    // Done drops the finished batch from the session, and without a batch the strip following that
    // session has nothing to show.
    EXPECT_FALSE(rig.remote.rig.session->batchDownload());
    EXPECT_FALSE(rig.view.visible("remoteBatchStrip"));
}

}  // namespace
}  // namespace pax
