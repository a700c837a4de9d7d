/*
 * Checks which rule decides how an archive's drive is reported when several could apply. A made-up
 * mount table replaces the system's, the store is given sets of archive ids in particular states,
 * and each archive is built so that one rule settles its result.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using pax::testing::StoreHarness;
using Reach = LibraryStore::DriveConnection;

namespace {

// The fifth field is the mount point and the word after the lone dash is the file system type.
// /mnt/nas/usb is a local ext4 disk inside an nfs4 mount, so the deepest matching mount point has
// to win.
const char* mountInfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 21 0:40 / /mnt/nas rw,relatime shared:2 - nfs4 nas:/export rw\n"
    "31 30 8:17 / /mnt/nas/usb rw,relatime shared:3 - ext4 /dev/sdb1 rw\n"
    "32 21 0:41 / /srv/share rw,relatime shared:4 - fuse.sshfs me@host:/ rw\n"
    "33 21 0:42 / /media/smb rw,relatime shared:5 - cifs //host/share rw\n"
    "34 21 0:43 / /Volumes rw,relatime shared:6 - 9p tag rw\n";

}  // namespace

TEST(DriveConnectionTests, RulesApplyInOrder) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-mounts-");
    std::ofstream(folder / "mountinfo") << mountInfo;
    StoreHarness harness;
    auto& store = *harness.store;
    store.setMountInfoPathForTesting((folder / "mountinfo").string());
    const Blob bookmark{1, 2, 3};
    auto archive = [&](std::int64_t id, const char* path) {
        Archive a = pax::testing::makeArchive("A");
        a.id = id;
        a.rootBookmark = bookmark;
        a.lastResolvedPath = path;
        return a;
    };
    // The text holds the same bytes as the bookmark 1, 2, 3. Archive 4 has different bytes and
    // archive 8 has no entry, so both still count as being checked.
    store.setVerifiedAccessBookmarks(
        {{1, "\x01\x02\x03"}, {2, "\x01\x02\x03"}, {3, "\x01\x02\x03"}, {4, "\x09"}, {5, "\x01\x02\x03"}});
    // Archives 10, 11 and 12 have no verified bookmark either, so they would read as checking if
    // that rule came before these states.
    store.setOfflineArchiveIDs({10});
    store.setNeedsRelinkArchiveIDs({11});
    store.setUnavailableAccessIDs({12});

    Archive unsaved = archive(0, "/home");
    unsaved.id.reset();
    Archive library = archive(6, "/mnt/nas");
    library.kind = ArchiveKind::photosLibrary;
    Archive noBookmark = archive(7, "/home");
    noBookmark.rootBookmark.reset();
    // The path alone would say otherwise in both cases: /home lies on the ext4 root, yet an
    // archive without an id is network, and /mnt/nas is nfs4, yet a photos library is local.
    EXPECT_EQ(store.driveConnection(unsaved), Reach::network);
    EXPECT_EQ(store.driveConnection(library), Reach::local);
    EXPECT_EQ(store.driveConnection(archive(10, "/home")), Reach::offline);
    EXPECT_EQ(store.driveConnection(archive(11, "/home")), Reach::needsAccess);
    EXPECT_EQ(store.driveConnection(noBookmark), Reach::needsAccess);
    EXPECT_EQ(store.driveConnection(archive(12, "/home")), Reach::unavailable);
    EXPECT_EQ(store.driveConnection(archive(4, "/home")), Reach::checking) << "another bookmark was verified";
    EXPECT_EQ(store.driveConnection(archive(8, "/home")), Reach::checking) << "never verified";
    EXPECT_EQ(store.driveConnection(archive(1, "/home/me")), Reach::local);
    EXPECT_EQ(store.driveConnection(archive(2, "/mnt/nas/photos")), Reach::network);
    store.setNetworkIsWireless(true);
    EXPECT_EQ(store.driveConnection(archive(2, "/mnt/nas/photos")), Reach::networkWireless);
    // The test does not switch wireless off first, and wired is still the answer.
    store.setNetworkIsWired(true);
    EXPECT_EQ(store.driveConnection(archive(3, "/Volumes/Disk")), Reach::networkWired);
    EXPECT_EQ(store.driveConnection(archive(5, "/mnt/nas/usb/x")), Reach::local);
    std::filesystem::remove_all(folder);
}
