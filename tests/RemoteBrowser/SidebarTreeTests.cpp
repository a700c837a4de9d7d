/*
 * Checks how a host's snapshot and folder listings become sidebar rows. The first tests call the
 * functions that name a scope's row and find the rows to open above it; the others run a sidebar
 * against a test host. There the view's tree keeps a list for each archive or folder it has asked
 * about, and every list that arrives may add, drop or shift rows. Rows are therefore looked up by
 * ID again after a change. Folder listings must be given to the rig before the tab opens, because
 * the archives in view ask for theirs at once and one without a listing fails.
 */
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteClient/HostSession.h"
#include "Sources/ArchiveTree.h"
#include "Store/LibraryStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::archiveDTO;
using testing::eventually;
using testing::folderDTO;
using testing::RemoteRig;

TEST(SidebarTreeTests, KeysOfScopes) {
    EXPECT_EQ(sidebarTreeKey(LibraryScope::archive(12, "Photos")), "a-12");
    // The key is the archive's id and then the folder's path exactly as given. Slashes at the ends
    // are kept, so "2019" and "/2019/" make different keys.
    EXPECT_EQ(sidebarTreeKey(LibraryScope::folder(12, "Photos", "2019/Trip")), "f-12-2019/Trip");
    EXPECT_EQ(sidebarTreeKey(LibraryScope::folder(12, "Photos", "/2019/")), "f-12-/2019/");
    // Collections and the whole library aren't part of the tree, so they have no key here,
    // although they do have rows in the sidebar.
    EXPECT_EQ(sidebarTreeKey(LibraryScope::collection(3, "Birds")), std::nullopt);
    EXPECT_EQ(sidebarTreeKey(LibraryScope::all()), std::nullopt);
}

TEST(SidebarTreeTests, RevealOpensTheRowsAboveTheScopesRow) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {archiveDTO(1, "Root"), archiveDTO(2, "Middle", 1), archiveDTO(3, "Leaf", 2),
                         archiveDTO(12, "Photos")};
    using Keys = std::set<std::string>;
    // Every shorter path gets a key, but the scope's own doesn't: "2019/Trip/Day1" opens the
    // archive, "2019" and "2019/Trip".
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::folder(12, "Photos", "2019/Trip/Day1"), snapshot),
              (Keys{"a-12", "f-12-2019", "f-12-2019/Trip"}));
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::archive(3, "Leaf"), snapshot), (Keys{"a-2", "a-1"}));
    // For a folder in a nested archive, the archive itself has to open as well as its parents; for
    // the archive's own scope above, only the parents do.
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::folder(3, "Leaf", "x"), snapshot), (Keys{"a-1", "a-2", "a-3"}));
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::archive(12, "Photos"), snapshot), Keys{});
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::archive(99, "Unknown"), snapshot), Keys{});
    // Without a snapshot no parents can be looked up, but the scope's own archive id and path are
    // enough for these keys.
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::folder(99, "Unknown", "a/b"), std::nullopt),
              (Keys{"a-99", "f-99-a"}));
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::collection(1, "Birds"), snapshot), Keys{});
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::all(), snapshot), Keys{});
}

// The walk up the parents takes at most 32 steps, so it ends whatever the host sends.
TEST(SidebarTreeTests, ParentChainsStopAfterThirtyTwo) {
    LibrarySnapshotDTO chain;
    chain.archives.push_back(archiveDTO(0, "Top"));
    // Each archive's parent is the one numbered just below it, so archive 40 has 40 ancestors, 39
    // down to 0. The first 32 of them are 39 down to 8, which makes a-8 the last key and a-7 the
    // first one left out.
    for (std::int64_t id = 1; id <= 40; ++id) chain.archives.push_back(archiveDTO(id, "A", id - 1));
    const auto keys = sidebarRevealKeys(LibraryScope::archive(40, "A"), chain);
    EXPECT_EQ(keys.size(), 32u);
    EXPECT_TRUE(keys.contains("a-39"));
    EXPECT_TRUE(keys.contains("a-8"));
    EXPECT_FALSE(keys.contains("a-7"));

    // Archives that name each other as parents end at the bound too.
    LibrarySnapshotDTO loop;
    // The walk goes 2, 1, 2, 1 and so on, and the set keeps each key once. The scope's own key is
    // in the result because the loop reaches it as a parent.
    loop.archives = {archiveDTO(1, "One", 2), archiveDTO(2, "Two", 1)};
    EXPECT_EQ(sidebarRevealKeys(LibraryScope::archive(1, "One"), loop),
              (std::set<std::string>{"a-1", "a-2"}));
}

// Four archives in all, three of them at the top level: Child sits under Parent and shows only
// once that is open.
LibrarySnapshotDTO threeArchives() {
    LibrarySnapshotDTO snapshot;
    // Plain: no folders, no sub-archives. Parent: one sub-archive. Photos: folders.
    snapshot.archives = {archiveDTO(1, "Plain"), archiveDTO(2, "Parent"), archiveDTO(3, "Child", 2),
                         archiveDTO(4, "Photos")};
    snapshot.collections = {{7, "Birds", 12}, {8, "Alps", 3}, {9, "Rivers", 0}};
    return snapshot;
}

std::vector<std::string> rowIDs(const RemoteSidebarModel& model) {
    std::vector<std::string> ids;
    for (const auto& row : model.rows()) ids.push_back(row.look.rowID.toStdString());
    return ids;
}

// The pointer leads into the model's own rows, so it must be fetched again once they may have
// changed. A row that isn't there gives null.
const RemoteSidebarModel::Row* rowNamed(const RemoteSidebarModel& model, const QString& id) {
    const int row = model.rowOf(id);
    return row < 0 ? nullptr : &model.rows()[std::size_t(row)];
}

// Connecting is left to open(), so a test can register its folder listings on the rig first.
// Editing is off by default, which is why the expected rows below have none for a new collection.
struct Tab {
    RemoteRig remote;
    RemoteLibraryViewModel view;
    explicit Tab(LibrarySnapshotDTO snapshot, bool canEdit = false) : remote(std::move(snapshot), canEdit) {}
    RemoteSidebarModel& sidebar() { return *view.sidebar(); }
    void open() {
        remote.connect();
        view.setSession(remote.rig.session, QStringLiteral("host"));
    }
};

TEST(RemoteSidebarTests, WithoutASnapshotOnlyTheFixedRowsShow) {
    RemoteRig remote(LibrarySnapshotDTO{});
    RemoteLibraryViewModel view;
    // Makes the session without connecting it, so no snapshot has arrived when the view takes it.
    remote.rig.make();
    view.setSession(remote.rig.session, QStringLiteral("host"));
    EXPECT_EQ(rowIDs(*view.sidebar()), (std::vector<std::string>{"all", "h-archives", "h-collections"}));
    EXPECT_EQ(view.sidebar()->selectedRow(), 0);
    EXPECT_EQ(view.shownScope(), LibraryScope::all());
}

TEST(RemoteSidebarTests, ArchivesLoadTheirFoldersToLearnWhetherTheyExpand) {
    Tab tab(threeArchives());
    // An empty listing is a successful answer, unlike no listing at all: archive 2 is given none,
    // and its request fails.
    tab.remote.folderList(1, "", {});
    // The final true marks the listing as incomplete, which brings the "more-a-4" row; the true on
    // 2019 says that it has sub-folders.
    tab.remote.folderList(4, "", {folderDTO("2019", 40, true), folderDTO("2020", 2)}, true);
    tab.remote.folderList(4, "2019", {folderDTO("2019/Trip", 30)});
    tab.open();
    auto& sidebar = tab.sidebar();
    // The parent can expand before anything loaded; the plain archive turns plain once its empty list is in.
    ASSERT_NE(rowNamed(sidebar, "a-2"), nullptr);
    // Known from the snapshot alone, since Child names archive 2 as its parent.
    EXPECT_TRUE(rowNamed(sidebar, "a-2")->look.hasChildren);
    // Three lists, one per top-level archive; Child has none while its parent is closed. A list
    // that failed counts as loaded too, otherwise archive 2 would keep this waiting.
    ASSERT_TRUE(eventually([&] {
        return tab.view.tree() && tab.view.tree()->lists().size() == 3 &&
               std::all_of(tab.view.tree()->lists().begin(), tab.view.tree()->lists().end(),
                           [](const auto& entry) { return entry.second->hasLoaded(); });
    }));
    ASSERT_TRUE(
        eventually([&] { return rowNamed(sidebar, "a-4") && rowNamed(sidebar, "a-4")->look.hasChildren; }));
    EXPECT_FALSE(rowNamed(sidebar, "a-1")->look.hasChildren);
    EXPECT_EQ(rowNamed(sidebar, "a-3"), nullptr);  // inside its parent, which is closed
    // The parent's own list failed (404): it still expands to its sub-archive.
    EXPECT_TRUE(tab.view.tree()->lists().at("a-2")->lastError().has_value());

    sidebar.setOpen(sidebar.rowOf("a-4"), true);
    ASSERT_TRUE(eventually([&] { return sidebar.rowOf("more-a-4") >= 0; }));
    EXPECT_EQ(rowIDs(sidebar),
              (std::vector<std::string>{"all", "h-archives", "a-1", "a-2", "a-4", "f-4-2019", "f-4-2020",
                                        "more-a-4", "h-collections", "c-7", "c-8", "c-9"}));
    EXPECT_EQ(rowNamed(sidebar, "more-a-4")->look.title, "More folders on Studio");
    // A folder with sub-folders shows its triangle at once; they are asked for only on expanding.
    EXPECT_TRUE(rowNamed(sidebar, "f-4-2019")->look.hasChildren);
    EXPECT_FALSE(rowNamed(sidebar, "f-4-2020")->look.hasChildren);
    // Still one request per top-level archive: opening a-4 showed the list it had already loaded.
    const int before = tab.remote.requests(RemoteOp::browseFolders);
    EXPECT_EQ(before, 3);
    sidebar.setOpen(sidebar.rowOf("f-4-2019"), true);
    ASSERT_TRUE(eventually([&] { return sidebar.rowOf("f-4-2019/Trip") >= 0; }));
    EXPECT_EQ(tab.remote.requests(RemoteOp::browseFolders), before + 1);
    // A folder directly in an archive has depth 1, so one inside it has depth 2.
    EXPECT_EQ(rowNamed(sidebar, "f-4-2019/Trip")->look.depth, 2);
    // Collapsing and expanding again asks nothing more.
    sidebar.setOpen(sidebar.rowOf("f-4-2019"), false);
    sidebar.setOpen(sidebar.rowOf("f-4-2019"), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.remote.requests(RemoteOp::browseFolders), before + 1);
}

TEST(RemoteSidebarTests, AFolderListedInsideItselfShowsOnceAndAChangedListShowsItsNewFolders) {
    Tab tab(threeArchives());
    tab.remote.folderList(1, "", {});
    tab.remote.folderList(4, "", {folderDTO("Loop", 3, true), folderDTO("2020", 2)});
    // The host names Loop as its own sub-folder. Shown again, it would give two rows the same ID
    // and a folder that opens without end.
    tab.remote.folderList(4, "Loop", {folderDTO("Loop", 3, true)});
    tab.open();
    auto& sidebar = tab.sidebar();
    ASSERT_TRUE(
        eventually([&] { return rowNamed(sidebar, "a-4") && rowNamed(sidebar, "a-4")->look.hasChildren; }));
    sidebar.setOpen(sidebar.rowOf("a-4"), true);
    ASSERT_TRUE(eventually([&] { return sidebar.rowOf("f-4-Loop") >= 0; }));
    sidebar.setOpen(sidebar.rowOf("f-4-Loop"), true);
    // Waits on the list itself, because the rows are expected to stay as they are and so give
    // nothing to wait for.
    ASSERT_TRUE(eventually([&] {
        const auto& lists = tab.view.tree()->lists();
        return lists.contains("f-4-Loop") && lists.at("f-4-Loop")->hasLoaded();
    }));
    QCoreApplication::processEvents();
    const std::vector<std::string> shown{"all",      "h-archives",    "a-1", "a-2", "a-4", "f-4-Loop",
                                         "f-4-2020", "h-collections", "c-7", "c-8", "c-9"};
    EXPECT_EQ(rowIDs(sidebar), shown);

    // The host's folders change: the open list shows the new ones, not the rows it showed before.
    tab.remote.folderList(4, "", {folderDTO("Loop", 3, true), folderDTO("2021", 5)});
    // The host's new listing isn't seen until the list is asked for again.
    tab.view.tree()->lists().at("a-4")->reload();
    ASSERT_TRUE(eventually([&] { return sidebar.rowOf("f-4-2021") >= 0; }));
    EXPECT_EQ(sidebar.rowOf("f-4-2020"), -1);
    EXPECT_EQ(rowNamed(sidebar, "f-4-2021")->look.count, formattedCount(5));
    EXPECT_EQ(rowNamed(sidebar, "f-4-2021")->look.depth, 1);
}

TEST(RemoteSidebarTests, AReconnectionReloadsOnlyTheListsThatFailed) {
    Tab tab(threeArchives());
    tab.remote.folderList(1, "", {});
    tab.remote.folderList(4, "", {folderDTO("2019", 40)});
    tab.open();
    ASSERT_TRUE(eventually([&] {
        const auto& lists = tab.view.tree()->lists();
        return lists.size() == 3 && lists.at("a-2")->hasLoaded() && lists.at("a-4")->hasLoaded() &&
               lists.at("a-1")->hasLoaded();
    }));
    ASSERT_TRUE(tab.view.tree()->lists().at("a-2")->lastError().has_value());
    // Archive 2 had no listing when the tab opened, so its request failed; from here on it would
    // succeed.
    tab.remote.folderList(2, "", {folderDTO("Scans", 5)});
    const int before = tab.remote.requests(RemoteOp::browseFolders);
    // The host goes away and comes back: a new connected generation.
    const int generation = tab.remote.rig.session->connectedGeneration();
    // Connecting again while connected is enough to start a new generation, and that is what makes
    // the failed list reload.
    tab.remote.rig.session->connect();
    ASSERT_TRUE(eventually([&] { return tab.remote.rig.session->connectedGeneration() > generation; }));
    ASSERT_TRUE(eventually([&] { return !tab.view.tree()->lists().at("a-2")->lastError().has_value(); }));
    // One more request, for a-2 alone. The empty list of a-1 isn't asked for again: having no
    // folders isn't a failure.
    EXPECT_EQ(tab.remote.requests(RemoteOp::browseFolders), before + 1);
}

TEST(RemoteSidebarTests, OfflineArchivesAndTheirDots) {
    auto snapshot = threeArchives();
    // Index 0 is archive 1, index 1 archive 2 and index 3 archive 4. Needing a relink is by itself
    // enough to show an archive as offline, with no connection state set.
    snapshot.archives[0].needsRelink = true;
    snapshot.archives[1].connection = ArchiveConnectionDTO::networkWireless;
    snapshot.archives[3].connection = ArchiveConnectionDTO::offline;
    Tab tab(snapshot);
    tab.open();
    auto& sidebar = tab.sidebar();
    // These three pointers are used only until events run again; the row checked after the host is
    // lost is looked up anew.
    const auto* relink = rowNamed(sidebar, "a-1");
    const auto* wireless = rowNamed(sidebar, "a-2");
    const auto* offline = rowNamed(sidebar, "a-4");
    ASSERT_TRUE(relink && wireless && offline);
    EXPECT_TRUE(relink->look.offline);
    EXPECT_EQ(relink->look.dot, SidebarModel::Ring);
    EXPECT_EQ(relink->look.help,
              "This drive isn't connected to Studio. Its stored previews still show; full resolution needs "
              "the drive.");
    EXPECT_FALSE(wireless->look.offline);
    EXPECT_EQ(wireless->look.dot, SidebarModel::Online);
    // The host's connection state is worded like the local library's, through the store's own
    // value for a wireless network drive.
    EXPECT_EQ(wireless->look.status, driveStatusText(int(LibraryStore::DriveConnection::networkWireless)));
    EXPECT_TRUE(wireless->look.help.isEmpty());
    EXPECT_TRUE(offline->look.offline);
    EXPECT_EQ(offline->look.subtitle, "1,200 photos");

    // The host out of reach: its drives keep the state it last reported (the
    // tab and the badge say the host is unreachable), and the rows stay.
    tab.remote.rig.local->otherwise = testing::Dial::refuse;
    // The dialler was set to refuse first; otherwise the attempt that follows could reach the host
    // again and the session wouldn't stay in its reconnecting state.
    tab.remote.rig.session->dropConnections();
    tab.remote.rig.session->connect(ConnectionState::reconnecting(2));
    ASSERT_TRUE(eventually([&] { return tab.remote.rig.session->state() == ConnectionState::reconnecting(2); }));
    QCoreApplication::processEvents();
    const auto* unreachable = rowNamed(sidebar, "a-2");
    ASSERT_NE(unreachable, nullptr);
    EXPECT_FALSE(unreachable->look.offline);
    EXPECT_EQ(unreachable->look.dot, SidebarModel::Online);
    EXPECT_EQ(rowNamed(sidebar, "a-1")->look.dot, SidebarModel::Ring);
}

}  // namespace
}  // namespace pax
