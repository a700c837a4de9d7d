/*
 * Fills a LibraryStore by hand, attaches a LibraryWindowModel and a SidebarModel to it, and checks
 * the rows, menus and model signals that result. State flows from the store and the window into
 * the sidebar: a test changes one of them, lets the event loop run with settle(), then looks rows
 * up again by their string ids. User actions flow back: activating a row or triggering a menu item
 * shows up as a selection, prompt or confirmation on the window, a call of a store hook, or a URL
 * in the fixture's list. Row indexes shift as rows open and close, so tests look them up by id
 * each time.
 */
#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/SidebarModel.h"
#include "WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

using Drive = LibraryStore::DriveConnection;

// Archive 1 holds archive 3 (its root lies inside 1's), whose folders a, a/b,
// a/b/c are counted; 5 is on a drive that is gone, 6 lost its folder access,
// 8 is still being checked.
struct SidebarFixture : ::testing::Test {
    // The order of these members matters: store refers into harness, window is given store and
    // sidebar is given window. Members are destroyed in reverse, so each goes before what it was
    // attached to.
    WindowStore harness;
    LibraryStore& store = *harness.store;
    LibraryWindowModel window;
    SidebarModel sidebar;
    // Collects what the sidebar asks to open, so no test launches a file manager.
    std::vector<QUrl> opened;

    // The bookmark is the byte 'b' followed by the digit of the id: id 3 gives "b3", the same text
    // the constructor lists as verified for archive 3. This works for ids 0 to 9 only; 10 would
    // give ':' instead of a digit.
    static Archive reachable(std::int64_t id, const std::string& name, const std::string& root) {
        Archive archive = folderArchive(id, name, root);
        archive.rootBookmark = Blob{'b', static_cast<std::uint8_t>('0' + id)};
        return archive;
    }

    SidebarFixture() {
        // The expected texts hold English grouping and units ("1,234", "2 GB"), so the locale is
        // fixed before any row is built. It is global to the process, which is why the destructor
        // sets it back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Archive outer = reachable(1, "Outer", "/media/outer");
        outer.totalPhotos = 1234;
        outer.totalVideos = 2;
        outer.totalSizeBytes = 2'000'000'000;
        Archive offline = reachable(5, "Gone", "/media/gone");
        Archive noAccess = folderArchive(6, "Locked", "/media/locked");
        Archive checking = reachable(8, "Checking", "/media/checking");
        // Archive 3 comes second in the stored list, yet its root /media/outer/sub lies inside
        // /media/outer, so it belongs under archive 1 and not among the top-level rows.
        store.setArchives({outer, reachable(3, "Inner", "/media/outer/sub"), offline, noAccess, checking});
        // The drive states follow from what is listed here. 1 and 3 have a verified bookmark, 5
        // has one too but is also in the offline set, 8 has a bookmark that is not verified yet,
        // and 6 got none from reachable().
        store.setVerifiedAccessBookmarks({{1, "b1"}, {3, "b3"}, {5, "b5"}});
        store.setOfflineArchiveIDs({5});
        store.setFolderCountsByArchive({{3, {{"a", 2}, {"a/b", 3}, {"a/b/c", 4000}}}});
        store.setCollections({{11, "Trips", 0}, {12, "<b>Best</b>", 12345}});
        // A path that does not exist keeps the mounts of the machine running the tests out of the
        // drive status.
        store.setMountInfoPathForTesting("/nonexistent/mountinfo");
        // A Shotwell library is there (readable): its row offers to connect.
        store.setPhotosAuthorization(PhotosAuthorization::authorized);
        // The store is filled before the models are attached, so the rows are complete when the
        // constructor ends; the first test reads them without calling settle().
        window.setStore(&store);
        sidebar.setWindow(&window);
        sidebar.openURL = [this](const QUrl& url) { opened.push_back(url); };
    }
    ~SidebarFixture() override { QLocale::setDefault(QLocale::system()); }

    // Call this after changing the store or the window and before reading rows, since the sidebar
    // may still hold the earlier list until pending events have run.
    void settle() { QCoreApplication::processEvents(); }
    // Gives -1 for an id that has no row, for example a child of a closed archive.
    int row(const char* id) const { return sidebar.rowOf(QString::fromLatin1(id)); }
    // EXPECT_GE records a failure but does not stop the test, so a missing id falls back to row 0
    // instead of indexing with -1. The reference points into the model's own list: use it before
    // the rows change again.
    const SidebarModel::Row& at(const char* id) const {
        const int index = row(id);
        EXPECT_GE(index, 0) << id;
        return sidebar.rows().at(static_cast<std::size_t>(std::max(index, 0)));
    }
    QStringList ids() const {
        QStringList list;
        for (const auto& r : sidebar.rows()) list << r.rowID;
        return list;
    }
    // Returns the item texts in menu order without separators. With enabledOnly set, disabled
    // items are left out as well, so comparing both results shows which items are greyed.
    QStringList menu(const char* id, bool enabledOnly) const {
        QStringList items;
        for (const auto& item : sidebar.menuItems(row(id))) {
            const auto map = item.toMap();
            if (map.value("separator").toBool()) continue;
            if (enabledOnly && !map.value("enabled").toBool()) continue;
            items << map.value("text").toString();
        }
        return items;
    }
};

// Takes counts by value, so the coroutine frame owns its copy. The lambda that calls this is a
// plain function and not a coroutine, so its captures need not outlive the call.
QCoro::Task<SkippedFilesByArchive> give(SkippedFilesByArchive counts) {
    co_return counts;
}

}  // namespace

// Archive 3 has no row here because its parent a-1 is closed; it shows only in a-1 having
// children.
TEST_F(SidebarFixture, TheListShowsClosedTopLevelArchivesThenPhotosThenCollections) {
    // Top-level archives in the stored order (the user's, by dragging).
    EXPECT_EQ(ids(), (QStringList{"all", "h-archives", "a-1", "a-5", "a-6", "a-8", "photos-connect",
                                  "h-collections", "c-11", "c-12", "new-collection"}));
    EXPECT_TRUE(at("all").selected);
    EXPECT_EQ(at("a-1").subtitle, QString::fromUtf8("1,234 photos · 2 videos · 2 GB"));
    EXPECT_TRUE(at("a-1").hasChildren);
    EXPECT_FALSE(at("a-5").hasChildren);
    // The name comes through with its tags as typed: the model neither strips nor escapes them.
    EXPECT_EQ(at("c-12").title, QStringLiteral("<b>Best</b>"));
    EXPECT_EQ(at("c-12").count, QStringLiteral("12,345"));
    EXPECT_EQ(at("c-11").count, QStringLiteral("0"));
    EXPECT_EQ(at("new-collection").title, QString::fromUtf8("New Collection…"));
}

// a-5 and a-8 share the ring and the lack of a quick action, so only the status sentence tells a
// missing drive from one still being checked. a-6 is the one case here that offers Restore Access.
TEST_F(SidebarFixture, DriveStatesGiveDotsSentencesAndQuickActions) {
    struct Case {
        const char* id;
        int dot;
        bool offline;
        int quick;
        const char* status;
    };
    // Needed for the "(wired)" in the status expected for a-1.
    store.setNetworkIsWired(true);
    settle();
    for (const Case& c :
         {Case{"a-1", SidebarModel::Online, false, SidebarModel::Rescan, "Online · network (wired)"},
          Case{"a-5", SidebarModel::Ring, true, SidebarModel::NoQuickAction,
               "Not connected. Search still works from stored previews; reconnect for full resolution and "
               "indexing."},
          Case{"a-6", SidebarModel::Warning, true, SidebarModel::RestoreAccess,
               "Needs access. Use Restore Access to reconnect the saved folder permission."},
          Case{"a-8", SidebarModel::Ring, true, SidebarModel::NoQuickAction,
               "Checking saved folder access…"}}) {
        const auto& r = at(c.id);
        EXPECT_EQ(r.dot, c.dot) << c.id;
        EXPECT_EQ(r.offline, c.offline) << c.id;
        EXPECT_EQ(r.quickAction, c.quick) << c.id;
        EXPECT_EQ(r.status, QString::fromUtf8(c.status)) << c.id;
        EXPECT_EQ(r.help, r.status) << c.id;
    }
    EXPECT_EQ(at("a-1").quickActionTip, QString::fromUtf8("Scan “Outer” for new files"));
    // Asked directly, because no archive of the fixture is in the unavailable state.
    EXPECT_EQ(driveStatusText(static_cast<int>(Drive::unavailable)),
              QStringLiteral("The folder is not responding. Paxellon will retry automatically."));
}

// An archive whose runs set files aside counts them on its line and explains
// them, by reason, after its drive sentence; the counts are read again after
// each change of the library, and archives without any keep their plain line.
TEST_F(SidebarFixture, AnArchivesLineCountsTheFilesItsRunsSetAsideAndItsTooltipSaysWhy) {
    // Both are captured by reference: a test step changes counts, and reads tells how often the
    // sidebar asked for them.
    SkippedFilesByArchive counts;
    int reads = 0;
    sidebar.readSkippedFiles = [&]() -> QCoro::Task<SkippedFilesByArchive> {
        ++reads;
        return give(counts);
    };
    // The new revision is what makes the sidebar read again, so counts must be replaced first or
    // the read would return the previous numbers. Two passes leave room for the read and for the
    // row update after it.
    const auto libraryChanged = [&](SkippedFilesByArchive now) {
        counts = std::move(now);
        store.setLibraryRevision(store.libraryRevision() + 1);
        settle();
        settle();
    };
    const QString plainLine = QString::fromUtf8("1,234 photos · 2 videos · 2 GB");
    ASSERT_EQ(at("a-1").subtitle, plainLine);
    const QString goneLine = at("a-5").subtitle;

    // The line shows the sum, 28 images + 1 video = 29, while the tooltip explains each reason
    // apart. Archive 5 has an entry with two zeros, which must look the same as having no entry.
    libraryChanged({{1, SkippedFileCounts{28, 1}}, {5, SkippedFileCounts{0, 0}}});
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(at("a-1").subtitle, plainLine + QString::fromUtf8(" · 29 skipped"));
    EXPECT_EQ(
        at("a-1").help,
        at("a-1").status +
            QString::fromUtf8("\n28 images were skipped because they have no camera data and “Ignore "
                              "images with no camera data” is on in Settings › Indexing. To include such "
                              "images, turn it off, then choose Rebuild Index. 1 video was skipped because "
                              "it did not contain any readable frames."));
    EXPECT_EQ(at("a-5").subtitle, goneLine);
    EXPECT_EQ(at("a-5").help, at("a-5").status);

    // A count of one needs the singular wording, and with no videos the tooltip must end after the
    // image sentence.
    libraryChanged({{1, SkippedFileCounts{1, 0}}});
    EXPECT_EQ(at("a-1").subtitle, plainLine + QString::fromUtf8(" · 1 skipped"));
    EXPECT_TRUE(at("a-1").help.endsWith(QString::fromUtf8(
        "\n1 image was skipped because it has no camera data and “Ignore images with no camera data” is on "
        "in Settings › Indexing. To include such images, turn it off, then choose Rebuild Index.")));
    libraryChanged({});
    EXPECT_EQ(at("a-1").subtitle, plainLine);
    // Three library changes, three reads: settling twice per change does not cause extra ones.
    EXPECT_EQ(reads, 3);
}

// The item list is the same in each drive state; items that cannot run are disabled, not removed,
// so the menu keeps its shape.
TEST_F(SidebarFixture, MenusFollowTheDriveState) {
    const QStringList all{"Scan for New Files", "Repair Failed or Missing Previews",
                          "Rebuild Index…",     "Excluded Folders…",
                          "Relink to Folder…",  "Get Info",
                          "Clear Previews…",    "Remove from Paxellon…"};
    const QStringList whenOffline{"Relink to Folder…", "Get Info", "Clear Previews…",
                                  "Remove from Paxellon…"};
    EXPECT_EQ(menu("a-1", false), all);
    EXPECT_EQ(menu("a-1", true), all);
    for (const char* id : {"a-5", "a-6", "a-8"}) {
        EXPECT_EQ(menu(id, false), all) << id;
        EXPECT_EQ(menu(id, true), whenOffline) << id;
    }
    // A disabled item does nothing even when triggered.
    sidebar.trigger(row("a-5"), QStringLiteral("rebuild"));
    EXPECT_FALSE(window.rebuildConfirm());
    sidebar.trigger(row("a-1"), QStringLiteral("rebuild"));
    ASSERT_TRUE(window.rebuildConfirm());
    EXPECT_EQ(window.rebuildConfirm()->id, 1);

    // Get Info twice asks twice.
    sidebar.trigger(row("a-5"), QStringLiteral("info"));
    ASSERT_TRUE(window.storageTarget());
    // Copied, because the next trigger replaces the target. Both requests are for the same
    // archive, so only the fresh id tells the second from the first.
    const QUuid first = window.storageTarget()->id;
    sidebar.trigger(row("a-5"), QStringLiteral("info"));
    EXPECT_NE(window.storageTarget()->id, first);
    EXPECT_EQ(window.storageTitle(), QStringLiteral("Gone"));

    EXPECT_EQ(menu("c-11", false), (QStringList{"Rename…", "Export Originals…", "Delete Collection"}));
    // Relies on Remove being the last entry of the menu, as in the list above.
    const auto remove = sidebar.menuItems(row("a-1")).last().toMap();
    EXPECT_TRUE(remove.value("destructive").toBool());
}

// Two flags are at work. contains is true on each row above the selected folder, open or closed;
// showScope is true only on the closed row that currently hides it. As rows open it moves from a-1
// to a-3, and no ancestor has it once a/b/c has a row of its own.
TEST_F(SidebarFixture, AFolderSelectionMarksTheRowsThatContainItUntilTheyAreOpen) {
    window.select(LibraryWindowModel::FolderRow, 3, QStringLiteral("a/b/c"));
    settle();
    EXPECT_TRUE(at("a-1").contains);
    EXPECT_TRUE(at("a-1").showScope);
    EXPECT_EQ(sidebar.data(sidebar.index(row("a-1")), SidebarModel::HintRole).toString(),
              QStringLiteral("Contains the current folder"));
    EXPECT_FALSE(at("a-5").contains);
    EXPECT_TRUE(sidebar.data(sidebar.index(row("a-5")), SidebarModel::HintRole).toString().isEmpty());

    // Opening only the outer archive moves the scope button to the next closed row that holds it.
    sidebar.setOpen(row("a-1"), true);
    settle();
    EXPECT_FALSE(at("a-1").showScope);
    EXPECT_TRUE(at("a-1").contains);
    EXPECT_TRUE(at("a-3").showScope);
    EXPECT_EQ(at("a-3").depth, 1);

    // The scope button reveals: every row down to the folder opens, and the folder is the target.
    window.revealCurrentSelection();
    settle();
    // mid(2, 6) skips "all" and "h-archives". Ending on a-5 proves that nothing beyond the path to
    // the folder was inserted.
    EXPECT_EQ(ids().mid(2, 6), (QStringList{"a-1", "a-3", "f-3-a", "f-3-a/b", "f-3-a/b/c", "a-5"}));
    for (const char* id : {"a-1", "a-3", "f-3-a", "f-3-a/b"}) {
        EXPECT_TRUE(at(id).contains) << id;
        EXPECT_FALSE(at(id).showScope) << id;
    }
    EXPECT_FALSE(at("f-3-a/b/c").contains);
    EXPECT_TRUE(at("f-3-a/b/c").selected);
    // One level per step: a-1 is 0, a-3 is 1, a is 2, a/b is 3 and a/b/c is 4.
    EXPECT_EQ(at("f-3-a/b/c").depth, 4);
    EXPECT_EQ(at("f-3-a/b/c").count, QStringLiteral("4,000"));
    EXPECT_EQ(sidebar.revealRow(), row("f-3-a/b/c"));

    // Closing the outer archive closes everything inside it; opening it again shows its rows closed.
    sidebar.setOpen(row("a-1"), false);
    settle();
    EXPECT_EQ(row("a-3"), -1);
    sidebar.setOpen(row("a-1"), true);
    settle();
    EXPECT_FALSE(at("a-3").open);
    EXPECT_EQ(row("f-3-a"), -1);
}

// A model reset would also give the right rows, but a view would then rebuild its delegates. The
// spies therefore check which signals are sent, not just the final list.
TEST_F(SidebarFixture, OpeningARowInsertsOnlyItsChildrenAndSelectionOnlyChangesValues) {
    QSignalSpy inserted(&sidebar, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&sidebar, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&sidebar, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&sidebar, &QAbstractItemModel::dataChanged);
    sidebar.setOpen(row("a-1"), true);
    settle();
    ASSERT_EQ(inserted.size(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. Both being a-3 means
    // exactly one row came in; the folders inside it stay hidden.
    EXPECT_EQ(inserted.front().at(1).toInt(), row("a-3"));
    EXPECT_EQ(inserted.front().at(2).toInt(), row("a-3"));
    // The opened row itself only tells its new state.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), row("a-1"));
    // Cleared so that the count below covers the change of selection alone.
    changed.clear();
    window.select(LibraryWindowModel::ArchiveRow, 5, {});
    settle();
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    // All Photos loses the selection, a-5 takes it.
    EXPECT_EQ(changed.size(), 2);
    sidebar.activate(row("c-12"));
    EXPECT_EQ(window.selection(), SidebarItem::collection(12));
    // row() gives -1 here, so activate must ignore an index outside the list. The selection
    // checked below is still collection 12.
    sidebar.activate(row("f-3-a"));  // closed: no row
    sidebar.activate(row("new-collection"));
    EXPECT_TRUE(window.newCollectionPrompt());
    EXPECT_EQ(window.selection(), SidebarItem::collection(12));
}

// Denied access keeps the row, since the user can still act on it; its subtitle then reads "Enable
// Access".
TEST_F(SidebarFixture, WithoutAShotwellLibraryNoRowOffersOne) {
    struct Case {
        PhotosAuthorization access;
        bool row;
    };
    for (const Case& c :
         {Case{PhotosAuthorization::restricted, false}, Case{PhotosAuthorization::notDetermined, false},
          Case{PhotosAuthorization::denied, true}, Case{PhotosAuthorization::authorized, true}}) {
        store.setPhotosAuthorization(c.access);
        settle();
        EXPECT_EQ(row("photos-connect") >= 0, c.row) << int(c.access);
    }
}

TEST_F(SidebarFixture, ThePhotosEntryFollowsItsStates) {
    bool connected = false;
    // Replaces the real scan. It finishes without waiting for anything, so the flag can be checked
    // right after activate().
    store.scanPhotosLibraryHook = [&]() -> QCoro::Task<> {
        connected = true;
        co_return;
    };
    EXPECT_EQ(at("photos-connect").subtitle, QStringLiteral("Connect"));
    EXPECT_FALSE(at("photos-connect").selectable);
    sidebar.activate(row("photos-connect"));
    EXPECT_TRUE(connected);

    // Reset so that the check below can tell a refused activation from the earlier successful one.
    connected = false;
    store.setIsConnectingPhotos(true);
    settle();
    EXPECT_EQ(at("photos-connect").subtitle, QString::fromUtf8("Connecting…"));
    EXPECT_FALSE(at("photos-connect").enabled);
    sidebar.activate(row("photos-connect"));
    EXPECT_FALSE(connected);

    // Refused: no second attempt; the stand-in's folder opens where it exists.
    const auto folder = makeScratchFolder("paxellon-shotwell-");
    sidebar.photosDataFolder = QString::fromStdString(folder.string());
    store.setIsConnectingPhotos(false);
    store.setPhotosAuthorization(PhotosAuthorization::denied);
    settle();
    EXPECT_EQ(at("photos-connect").subtitle, QStringLiteral("Enable Access"));
    sidebar.activate(row("photos-connect"));
    EXPECT_FALSE(connected);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(sidebar.photosDataFolder));
    // With a folder that does not exist, activating does nothing: the list of opened URLs keeps
    // its single entry.
    sidebar.photosDataFolder = QStringLiteral("/nonexistent/shotwell");
    sidebar.activate(row("photos-connect"));
    EXPECT_EQ(opened.size(), 1u);

    // The stored name is deliberately unlike the expected title: for this kind of archive the
    // title is fixed and does not come from the name.
    Archive library = folderArchive(20, "Whatever", "/");
    library.kind = ArchiveKind::photosLibrary;
    library.totalVideos = 12;
    auto archives = store.archives();
    archives.push_back(library);
    store.setArchives(archives);
    store.setPhotosFailedCount(1234);
    settle();
    // Once an archive of this kind exists, its own row replaces the one that offers to connect.
    ASSERT_EQ(row("photos-connect"), -1);
    const auto& photos = at("a-20");
    EXPECT_EQ(photos.title, QStringLiteral("Shotwell Photo Library"));
    // A zero photo count is still written out because there are videos; only when both are zero
    // does the line become "Empty" or "Indexing…", as checked at the end.
    EXPECT_EQ(photos.subtitle, QString::fromUtf8("0 photos · 12 videos · 1,234 not indexed"));
    EXPECT_TRUE(photos.help.startsWith(QStringLiteral("1,234 items couldn't be indexed")));
    EXPECT_EQ(photos.status, QStringLiteral("Connected"));
    EXPECT_EQ(menu("a-20", false), (QStringList{"Scan for New Photos", "Rebuild Shotwell Photo Library…",
                                                "Get Info", "Remove from Paxellon…"}));
    sidebar.trigger(row("a-20"), QStringLiteral("info"));
    EXPECT_EQ(window.storageTitle(), QStringLiteral("Shotwell Photo Library"));

    store.setIsConnectingPhotos(true);
    settle();
    EXPECT_FALSE(at("a-20").quickActionEnabled);
    // While connecting, only the scan is disabled; the other three items stay available.
    EXPECT_EQ(menu("a-20", true),
              (QStringList{"Rebuild Shotwell Photo Library…", "Get Info", "Remove from Paxellon…"}));

    // With nothing counted, the last argument decides between the two texts.
    library.totalVideos = 0;
    EXPECT_EQ(SidebarModel::photosSubtitle(library, 0, true), QString::fromUtf8("Indexing…"));
    EXPECT_EQ(SidebarModel::photosSubtitle(library, 0, false), QStringLiteral("Empty"));
    EXPECT_TRUE(SidebarModel::cloudOnlyNotice(0).isEmpty());
}

TEST_F(SidebarFixture, AFolderOfARemovedArchiveKeepsOnlyInfoAndClearPreviews) {
    window.revealInSidebar(SidebarItem::folder(3, "a/b"));
    settle();
    // Archive 3 still exists at this point, so the scan is offered along with the other two.
    EXPECT_EQ(menu("f-3-a", false), (QStringList{"Scan for New Files", "Get Info", "Clear Previews…"}));
    sidebar.trigger(row("f-3-a"), QStringLiteral("clearPreviews"));
    ASSERT_TRUE(window.clearPreviewsConfirm());
    // The path is relative to the archive's root, so the confirmation covers folder a and not the
    // whole archive.
    EXPECT_EQ(window.clearPreviewsConfirm()->folderPath, std::optional<std::string>("a"));
    EXPECT_EQ(window.clearPreviewsConfirm()->title, QStringLiteral("a"));
    // The archive goes before the tree catches up.
    const int folderRow = row("f-3-a");
    // No settle() follows the removal, so folderRow still points at the old row while the store no
    // longer has archive 3. The menu must look the archive up at that moment and cope with finding
    // none; the scan item then drops out and two items remain.
    auto archives = store.archives();
    std::erase_if(archives, [](const Archive& a) { return a.id == 3; });
    store.setArchives(archives);
    EXPECT_EQ(sidebar.menuItems(folderRow).size(), 2);
}
