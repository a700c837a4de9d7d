// The mount list, whether a path is on a mounted volume, and drives that go
// and come back: archives offline and signalled once, reconnection, and a
// drive that looks like the archive's but lacks its files.

#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;
using Texts = std::vector<QString>;

// Builds one line in the layout of Linux's mountinfo file. Id 20 with "/" and "ext4" gives "20 1
// 8:20 / / rw,relatime shared:20 - ext4 /dev/x20 rw": the mount point is the fifth field, and the
// type follows the lone dash.
std::string mountLine(int id, const std::string& point, const std::string& type) {
    return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + point +
           " rw,relatime shared:" + std::to_string(id) + " - " + type + " /dev/x" + std::to_string(id) +
           " rw\n";
}

// Replaces the whole file, so a later call stands for a new state of the mounts and not an
// addition. Ids count up from 20 to keep the lines distinct.
void writeMounts(const std::filesystem::path& file,
                 const std::vector<std::pair<std::string, std::string>>& mounts) {
    std::ofstream out(file, std::ios::trunc);
    int id = 20;
    for (const auto& [point, type] : mounts) out << mountLine(id++, point, type);
}

// The type alone does not decide: tmpfs is skipped at /run and /tmp but kept at /mnt/ram, and an
// overlay is skipped under /var/lib/docker but kept under /run/media.
TEST(MountedVolumeTest, TheListSkipsSystemMountsAndKnowsNetworkShares) {
    const auto file = testing::makeScratchFolder("paxellon-mountinfo-") / "mountinfo";
    writeMounts(file, {{"/", "ext4"},
                       {"/proc", "proc"},
                       {"/sys", "sysfs"},
                       {"/sys/fs/cgroup", "cgroup2"},
                       {"/dev", "devtmpfs"},
                       {"/dev/pts", "devpts"},
                       {"/run", "tmpfs"},
                       {"/proc/sys/fs/binfmt_misc", "autofs"},
                       {"/media/u/Photo", "ext4"},
                       {"/media/u/Photography", "vfat"},
                       {"/mnt/share", "nfs4"},
                       {"/home/u/remote", "fuse.sshfs"},
                       {"/srv/smb", "cifs"},
                       // File systems mounted where drives go hold archives too.
                       {"/mnt/ram", "tmpfs"},
                       {"/run/media/u/Layered", "overlay"},
                       {"/media/u/Scratch", "ramfs"},
                       {"/var/lib/docker/overlay2/x/merged", "overlay"},
                       {"/tmp", "tmpfs"}});
    const auto roots = LibraryStore::mountedVolumeRoots(file.string());
    // The comparison is of ordered lists, so the roots must also keep the order of the file.
    EXPECT_EQ(roots.all, (Texts{"/", "/media/u/Photo", "/media/u/Photography", "/mnt/share", "/home/u/remote",
                                "/srv/smb", "/mnt/ram", "/run/media/u/Layered", "/media/u/Scratch"}));
    // The same list without the nfs4, sshfs and cifs mounts, which are network shares.
    EXPECT_EQ(roots.local, (Texts{"/", "/media/u/Photo", "/media/u/Photography", "/mnt/ram",
                                  "/run/media/u/Layered", "/media/u/Scratch"}));

    // A list that lacks "/" gets it appended at the end, and a file that cannot be read gives "/"
    // alone, so the result is not empty in either case.
    writeMounts(file, {{"/media/u/Photo", "ext4"}});
    EXPECT_EQ(LibraryStore::mountedVolumeRoots(file.string()).all, (Texts{"/media/u/Photo", "/"}));
    EXPECT_EQ(LibraryStore::mountedVolumeRoots((file.parent_path() / "missing").string()).all, Texts{"/"});
}

TEST(MountedVolumeTest, TheRealMountListAgreesWithFindmnt) {
    // Other tests mount and unmount meanwhile: compare a findmnt listing
    // taken while the store's own list stayed the same.
    std::map<QString, QString> types;
    LibraryStore::VolumeRoots roots;
    // The store's list is taken before and after findmnt runs. If both are equal, the listing in
    // between is taken to describe the same mounts; otherwise the round is repeated, up to 20
    // times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = LibraryStore::mountedVolumeRoots();
        QProcess findmnt;
        findmnt.start(QStringLiteral("findmnt"), {QStringLiteral("-J"), QStringLiteral("-l")});
        ASSERT_TRUE(findmnt.waitForFinished(10'000));
        const auto listed = QJsonDocument::fromJson(findmnt.readAllStandardOutput())["filesystems"].toArray();
        ASSERT_FALSE(listed.isEmpty());
        // Emptied on each round, or mounts that have gone since the last try would stay in the
        // map.
        types.clear();
        for (const auto& entry : listed) {
            const auto object = entry.toObject();
            // When several mounts are stacked on one target, the later entry replaces the earlier
            // one.
            types[object["target"].toString()] = object["fstype"].toString();
        }
        roots = LibraryStore::mountedVolumeRoots();
        if (roots.all == before.all) break;
    }

    // First direction: whatever the store lists must be known to findmnt. The loop further down
    // checks the other direction.
    for (const auto& root : roots.all) EXPECT_TRUE(types.contains(root)) << root.toStdString();
    // Disk and network file systems outside the system folders are all listed, local unless networked.
    const QStringList disks{"ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs3", "overlay"};
    const QStringList networked{"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "fuse.sshfs"};
    const auto contains = [](const Texts& list, const QString& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const auto& [target, type] : types) {
        if (target.startsWith(QStringLiteral("/proc")) || target.startsWith(QStringLiteral("/sys")) ||
            target.startsWith(QStringLiteral("/dev")))
            continue;
        // Types in neither list are left out, because whether they are listed can depend on where
        // they are mounted.
        if (!disks.contains(type) && !networked.contains(type)) continue;
        // The same goes for overlays: one at "/" must be listed, while one elsewhere may belong to
        // a container.
        if (type == QStringLiteral("overlay") && target != QStringLiteral("/")) continue;
        EXPECT_TRUE(contains(roots.all, target)) << target.toStdString();
        // Being local must be the exact opposite of having a network type, so this catches a share
        // listed as local as well as a disk left out.
        EXPECT_EQ(contains(roots.local, target), !networked.contains(type)) << target.toStdString();
    }
}

// Two rules meet here. A mount holds a path only at a folder boundary, so /media/u/Photo does not
// hold /media/u/Photography. A path under /media, /mnt or /run/media that falls back to "/" counts
// as not mounted, while /home/u/Pictures is fine on "/".
TEST(MountedVolumeTest, APathIsOnTheLongestMountHoldingItAndRemovableFoldersNeedTheirMount) {
    struct Case {
        const char* path;
        Texts roots;
        bool expected;
    };
    const Texts drive{"/", "/media/u/Photo"};
    // With no roots at all, even a home folder is not on a mounted volume.
    const Case cases[] = {
        {"/media/u/Photo/2023/a.jpg", drive, true},
        {"/media/u/Photo", drive, true},
        {"/media/u/Photography/a.jpg", drive, false},
        {"/home/u/Pictures", drive, true},
        {"/mnt/old/archive", drive, false},
        {"/run/media/u/Card/DCIM", drive, false},
        {"/home/u/Pictures", Texts{"/"}, true},
        {"/media/u/Photo", Texts{"/"}, false},
        {"/mnt/share/photos", Texts{"/", "/mnt/share"}, true},
        {"/mnt/sharedfolder", Texts{"/", "/mnt/share"}, false},
        {"/home/u", Texts{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryStore::pathIsOnMountedVolume(QString::fromUtf8(c.path), c.roots), c.expected)
            << c.path;
}

// A folder under /mnt stands for a drive: the fake mount list says whether it is mounted.
class DriveTest : public ::testing::Test, protected testing::WatchedArchive {
protected:
    // Builds the drive folder and the fake mount list, points the store at them, and asserts that
    // the archive starts online and playable. The tests can then put any later change down to what
    // they do to the mounts.
    void SetUp() override {
        // It has to be under /mnt, where a path needs a mount of its own; that is what makes
        // dropping the drive's line look like pulling it out. The trailing X characters are
        // replaced in place by mkdtemp, hence the writable string.
        std::string pattern = "/mnt/paxellon-drive-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "the tests run as root";
        base = pattern;
        drive = base / "Drive";
        root = drive / "Camera";
        std::filesystem::create_directories(root);
        std::ofstream(root / "a.jpg") << "a";
        mountInfo = testing::makeScratchFolder("paxellon-drive-mounts-") / "mountinfo";
        // The list must exist before the store is pointed at it further down.
        mount(true);

        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().setMountInfoPathForTesting(mountInfo.string());
        // The probe reports the root as available even while the drive is "unmounted", so going
        // offline can come only from the mount list or from the check for the archive's files.
        store().setAccessProbeForTesting([this](const Blob&) {
            return ArchiveAccessProbe::Outcome::available(root.string(), std::nullopt);
        });
        Archive archive = makeArchive("Camera");
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.lastResolvedPath = root.string();
        archiveID = *store().db()->insertArchive(archive).id;
        // This row matches the one file on the drive, which gives a reconnect something to look
        // for.
        store().db()->insertPhotos({makePhoto(archiveID, "a.jpg")});
        runToEnd(store().reloadArchives());
        ASSERT_TRUE(runToEnd(store().verifyArchiveAccess(*archiveNow(), true)));
        store().recomputeMountedArchives();
        ASSERT_TRUE(store().offlineArchiveIDs().empty());
        ASSERT_TRUE(store().playbackReachableArchiveIDs().contains(archiveID));
        // Started last, when the store already holds the mounted state that later changes are
        // compared with.
        store().startDriveObservation();
    }
    void TearDown() override {
        // The store goes first, so nothing in it still uses the folder when it is deleted. Errors
        // while deleting are dropped, since they would say nothing about the test.
        harness.store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    // Rewrites the fake list with or without the drive, and leaves the folder and its files on
    // disk. The store is not told here; tests follow up with a call that reports the change.
    void mount(bool mounted) {
        std::vector<std::pair<std::string, std::string>> mounts{{"/", "ext4"}};
        if (mounted) mounts.emplace_back(drive.string(), "ext4");
        writeMounts(mountInfo, mounts);
    }
    std::filesystem::path base;
    std::filesystem::path drive;
    std::filesystem::path root;
    std::filesystem::path mountInfo;
};

TEST_F(DriveTest, AVanishedDriveTakesItsArchiveOfflineAndItsReturnReconnectsIt) {
    // The spies are set up before the drive goes, because signals sent earlier than that would not
    // be counted.
    QSignalSpy unmounting(&AppNotifications::instance(), &AppNotifications::volumeWillUnmount);
    QSignalSpy unplayable(&AppNotifications::instance(), &AppNotifications::playbackSourceBecameUnavailable);
    mount(false);
    store().noteMountTableChanged();
    // The store handles the change asynchronously, so the test waits for the state instead of
    // reading it at once.
    ASSERT_TRUE(eventually([&] { return offline(); }));
    // A fatal check, because the next line reads the first recorded signal. That signal carries
    // the drive's mount point, not the archive's folder within it.
    ASSERT_EQ(unmounting.count(), 1);
    EXPECT_EQ(unmounting.at(0).at(0).toString(), QString::fromStdString(drive.string()));
    EXPECT_EQ(unplayable.count(), 1);
    EXPECT_FALSE(store().playbackReachableArchiveIDs().contains(archiveID));
    EXPECT_EQ(store().driveConnection(*archiveNow()), LibraryStore::DriveConnection::offline);

    // Nothing changed in the list: nothing is signalled again.
    store().noteMountTableChanged();
    // Recomputing directly as well as through the change report: an archive that is already
    // offline must not be signalled a second time.
    store().recomputeMountedArchives();
    EXPECT_EQ(unplayable.count(), 1);

    mount(true);
    store().noteMountTableChanged();
    ASSERT_TRUE(eventually([&] { return !offline(); }));
    EXPECT_TRUE(store().playbackReachableArchiveIDs().contains(archiveID));
    // A plain reconnect is silent, unlike the one in the next test.
    EXPECT_FALSE(store().noticeMessage());
}

TEST_F(DriveTest, ADriveWithoutTheArchivesFilesStaysOfflineWithANotice) {
    mount(false);
    store().noteMountTableChanged();
    ASSERT_TRUE(eventually([&] { return offline(); }));
    // Removed while the archive is offline, so the drive returns under the same mount point but
    // without the file.
    std::filesystem::remove(root / "a.jpg");
    mount(true);
    store().noteMountTableChanged();
    // Waits for the notice and not for the offline state, which already holds and would end the
    // wait before the reconnect was decided.
    ASSERT_TRUE(eventually([&] { return store().noticeMessage().has_value(); }));
    EXPECT_EQ(
        *store().noticeMessage(),
        QStringLiteral("A drive that looks like Camera reconnected, but it doesn't contain the archive's "
                       "files, so it was left offline. If the archive moved, use Relink to Folder."));
    EXPECT_TRUE(offline());
    // The periodic access check opens the root fine, but keeps the reconnect's decision.
    EXPECT_FALSE(runToEnd(store().verifyArchiveAccess(*archiveNow(), true)));
    EXPECT_TRUE(offline());
    // Once the file is back, the same access check succeeds and brings the archive online, without
    // another change of the mounts.
    std::ofstream(root / "a.jpg") << "a";
    EXPECT_TRUE(runToEnd(store().verifyArchiveAccess(*archiveNow(), true)));
    EXPECT_FALSE(offline());
}

TEST(DriveObservationTest, OpeningStartsTheWatchAndTheRecheckOnce) {
    StoreHarness harness;
    auto& store = *harness.store;
    // Has to be set before opening, since opening is what starts the watch.
    store.setObservesDrivesUnderTestHost(true);
    runToEnd(store.open());
    ASSERT_TRUE(store.driveObserver());
    ASSERT_TRUE(store.reachabilityTask());
    // Kept as a copy, so that comparing after the second start shows whether the observer was
    // replaced.
    const auto observer = *store.driveObserver();
    store.startDriveObservation();
    EXPECT_EQ(*store.driveObserver(), observer);

    // A second store without the setting shows that, under test, opening alone starts no watch.
    StoreHarness quiet;
    runToEnd(quiet.store->open());
    EXPECT_FALSE(quiet.store->driveObserver());
}

}  // namespace
}  // namespace pax
