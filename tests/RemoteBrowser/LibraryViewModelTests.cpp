/*
 * Calls RemoteLibraryViewModel directly and reads back its selection, sidebar, viewer and notice
 * state. Where a test needs a session, a RemoteRig built from a snapshot supplies it and
 * setSession hands it over, which gives the model its tree. An opened viewer is tracked by a
 * counter that its dismissal callback raises, and this separates a viewer that was closed from one
 * that was dropped.
 */
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteClient/HostSession.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::archiveDTO;
using testing::RemoteRig;

PhotoDTO photoIn(std::int64_t archiveID, std::string folderPath) {
    PhotoDTO photo;
    photo.id = 5;
    photo.archiveID = archiveID;
    photo.folderPath = std::move(folderPath);
    return photo;
}

// The archive's name comes from the snapshot and the folder from the photo's path without its
// outer slashes: "/2019/Trip/" becomes "2019/Trip".
TEST(LibraryViewModelTests, WhereAPhotoLies) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {archiveDTO(12, "Photos")};
    EXPECT_EQ(photoLocationScope(photoIn(12, "/2019/Trip/"), snapshot),
              LibraryScope::folder(12, "Photos", "2019/Trip"));
    EXPECT_EQ(photoLocationScope(photoIn(12, "2019"), snapshot), LibraryScope::folder(12, "Photos", "2019"));
    // Only a slash leaves no folder name, so the result is the archive's own scope and not a
    // folder with an empty path.
    EXPECT_EQ(photoLocationScope(photoIn(12, "/"), snapshot), LibraryScope::archive(12, "Photos"));
    EXPECT_EQ(photoLocationScope(photoIn(12, ""), snapshot), LibraryScope::archive(12, "Photos"));
    // Archive 13 is not in the snapshot: its id and folder still count, and the name falls back to
    // "Archive".
    EXPECT_EQ(photoLocationScope(photoIn(13, "a"), snapshot), LibraryScope::folder(13, "Archive", "a"));
    EXPECT_EQ(photoLocationScope(photoIn(12, ""), std::nullopt), LibraryScope::archive(12, "Archive"));
}

// The callback holds a reference to the caller's counter, so the counter must be alive whenever
// onDismiss runs.
RemoteViewerContext contextCounting(int& dismissals) {
    RemoteViewerContext context;
    context.onDismiss = [&dismissals] { ++dismissals; };
    return context;
}

TEST(LibraryViewModelTests, ShowInLocationClosesTheViewerOnceAndRevealsTheFolder) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {archiveDTO(1, "Root"), archiveDTO(12, "Photos", 1)};
    RemoteRig remote(snapshot);
    remote.connect();
    RemoteLibraryViewModel view;
    view.setSession(remote.rig.session, QStringLiteral("host"));
    ASSERT_NE(view.tree(), nullptr);
    EXPECT_EQ(view.selection(), LibraryScope::all());
    // Hidden beforehand, so that finding it shown later proves the reveal opened it.
    view.setSidebarShown(false);

    int dismissals = 0;
    view.present(contextCounting(dismissals));
    EXPECT_TRUE(view.viewerOpen());
    view.showInLocation(photoIn(12, "/2019/Trip/Day1/"));
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(view.viewerOpen());
    EXPECT_TRUE(view.sidebarShown());
    EXPECT_EQ(view.selection(), LibraryScope::folder(12, "Photos", "2019/Trip/Day1"));
    EXPECT_EQ(view.shownScope(), *view.selection());
    // Only the ancestors are opened, from Root (a-1), the parent of Photos, down to Trip; the
    // selected Day1 itself stays closed.
    EXPECT_EQ(view.tree()->expanded(), (std::set<std::string>{"a-1", "a-12", "f-12-2019", "f-12-2019/Trip"}));
    // With no viewer open, closing again must not run the callback a second time.
    view.closeViewer();
    EXPECT_EQ(dismissals, 1);
}

TEST(LibraryViewModelTests, ANewTabDropsTheViewerWithoutItsDismissal) {
    RemoteRig first(LibrarySnapshotDTO{});
    first.rig.make();
    RemoteRig second(LibrarySnapshotDTO{});
    second.rig.make();
    RemoteLibraryViewModel view;
    view.setSession(first.rig.session, QStringLiteral("first"));
    auto* firstTree = view.tree();
    int dismissals = 0;
    view.present(contextCounting(dismissals));
    view.sidebar()->activate(view.sidebar()->rowOf("all"));
    // The spy starts after the first session was set, so it counts the second one alone.
    QSignalSpy started(&view, &RemoteLibraryViewModel::startedUp);
    view.setSession(second.rig.session, QStringLiteral("second"));
    EXPECT_EQ(started.count(), 1);
    EXPECT_FALSE(view.viewerOpen());
    EXPECT_EQ(dismissals, 0);
    EXPECT_NE(view.tree(), firstTree);
    EXPECT_EQ(view.tree()->session().get(), second.rig.session.get());
}

TEST(LibraryViewModelTests, NoticesReplaceEachOtherUntilDismissed) {
    RemoteLibraryViewModel view;
    QSignalSpy changed(&view, &RemoteLibraryViewModel::noticeChanged);
    view.report(QStringLiteral("First"));
    view.report(QStringLiteral("Second"));
    EXPECT_EQ(view.noticeText(), "Second");
    view.dismissNotice();
    EXPECT_FALSE(view.noticeShown());
    view.dismissNotice();
    // Two reports and the first dismissal make three; dismissing when no notice is shown signals
    // nothing.
    EXPECT_EQ(changed.count(), 3);
}

TEST(LibraryViewModelTests, WithNoRowSelectedTheDetailShowsEverything) {
    RemoteRig remote(LibrarySnapshotDTO{});
    remote.rig.make();
    RemoteLibraryViewModel view;
    view.setSession(remote.rig.session, QStringLiteral("host"));
    view.sidebar()->setSelection(std::nullopt);
    EXPECT_EQ(view.selection(), std::nullopt);
    // The empty selection stays empty, and only the scope shown falls back to everything.
    EXPECT_EQ(view.shownScope(), LibraryScope::all());
    EXPECT_EQ(view.sidebar()->selectedRow(), -1);
}

}  // namespace
}  // namespace pax
