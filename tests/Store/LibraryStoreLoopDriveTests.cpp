// Real drives: ext4 images on loop devices (run as root), mounted in a
// private folder under /mnt while the store watches the real mount table.
// Unmounting takes the archive offline and cancels a run over it, mounting it
// again reconnects it, and a drive in its place without the archive's files
// leaves it offline.
//
// Every mount is released in the teardown and, should a test end without it,
// at exit.

#include "StoreTestSupport.h"

#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/IndexingViewModel.h"
#include "support/Eventually.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;

// Mount points not yet released, for the exit guard.
std::mutex mountedLock;
std::set<std::string>& mountedPoints() {
    static std::set<std::string> points;
    return points;
}

void releaseMountedPoints() {
    std::lock_guard lock(mountedLock);
    for (const auto& point : mountedPoints()) ::umount2(point.c_str(), MNT_DETACH);
    mountedPoints().clear();
}

// Runs a system tool; its exit code, or -1 when it did not run or end in time.
int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return -1;
    }
    if (output) *output = QString::fromUtf8(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class LoopDriveTest : public ::testing::Test, protected testing::WatchedArchive {
protected:
    void SetUp() override {
        static const bool guarded = std::atexit(releaseMountedPoints) == 0;
        ASSERT_TRUE(guarded);
        ASSERT_EQ(::geteuid(), 0u) << "loop mounts need root";
        char pattern[] = "/mnt/paxellon-loop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        base = pattern;
        drive = base / "Drive";
        std::filesystem::create_directories(drive);
        images = testing::makeScratchFolder("paxellon-loop-images-");
        image = makeImage("drive.img", {});
        mount(image, drive);
        root = drive / "Camera";
        std::filesystem::create_directories(root);
        std::ofstream(root / "a.jpg") << "a";
        std::ofstream(root / "b.jpg") << "b";
        ::sync();
        firstDevice = driveDevice();

        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        Archive archive = makeArchive("Camera");
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.lastResolvedPath = root.string();
        archiveID = *store().db()->insertArchive(archive).id;
        store().db()->insertPhotos({makePhoto(archiveID, "a.jpg"), makePhoto(archiveID, "b.jpg")});
        runToEnd(store().reloadArchives());
        ASSERT_TRUE(runToEnd(store().verifyArchiveAccess(*archiveNow(), true)));
        store().recomputeMountedArchives();
        ASSERT_FALSE(offline());
        ASSERT_TRUE(store().playbackReachableArchiveIDs().contains(archiveID));
        // The real mount table, watched as the application watches it.
        store().startDriveObservation();
    }

    void TearDown() override {
        harness.store.reset();
        std::set<std::string> points;
        {
            std::lock_guard lock(mountedLock);
            points.swap(mountedPoints());
        }
        for (const auto& point : points) ::umount2(point.c_str(), MNT_DETACH);
        for (const auto& loop : heldLoops) runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
        std::error_code ignored;
        if (!base.empty()) std::filesystem::remove_all(base, ignored);
        if (!images.empty()) std::filesystem::remove_all(images, ignored);
    }

    // A fresh ext4 image labelled "Camera"; `options` go to mkfs.ext4 (a chosen UUID).
    std::filesystem::path makeImage(const std::string& name, const QStringList& options) {
        const auto file = images / name;
        { std::ofstream create(file); }
        std::filesystem::resize_file(file, 8 << 20);
        QString output;
        const int code = runTool(QStringLiteral("mkfs.ext4"),
                                 QStringList{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"),
                                             QStringLiteral("Camera")} +
                                     options + QStringList{QString::fromStdString(file.string())},
                                 &output);
        EXPECT_EQ(code, 0) << output.toStdString();
        return file;
    }
    // Mounts an image through a new loop device, or a loop device already attached.
    void mount(const std::filesystem::path& file, const std::filesystem::path& point) {
        QStringList arguments{QString::fromStdString(file.string()), QString::fromStdString(point.string())};
        if (!file.string().starts_with("/dev/"))
            arguments = QStringList{QStringLiteral("-o"), QStringLiteral("loop")} + arguments;
        QString output;
        const int code = runTool(QStringLiteral("mount"), arguments, &output);
        ASSERT_EQ(code, 0) << output.toStdString();
        std::lock_guard lock(mountedLock);
        mountedPoints().insert(point.string());
    }
    void unmount(const std::filesystem::path& point) {
        QString output;
        const int code = runTool(QStringLiteral("umount"), {QString::fromStdString(point.string())}, &output);
        ASSERT_EQ(code, 0) << output.toStdString();
        std::lock_guard lock(mountedLock);
        mountedPoints().erase(point.string());
    }
    // The device number the drive's files are on now.
    std::uint64_t driveDevice() {
        struct stat values {};
        return ::stat(drive.c_str(), &values) == 0 ? values.st_dev : 0;
    }
    // Unmounts the drive and waits until the watch took the archive offline.
    void unplug() {
        unmount(drive);
        ASSERT_TRUE(eventually([&] { return offline(); })) << "the unmount went unnoticed";
    }

    std::filesystem::path base;
    std::filesystem::path drive;
    std::filesystem::path root;
    std::filesystem::path images;
    std::filesystem::path image;
    std::uint64_t firstDevice = 0;
    QStringList heldLoops;
};

TEST_F(LoopDriveTest, UnmountingTakesTheArchiveOfflineOnceAndMountingAgainReconnectsIt) {
    QSignalSpy unmounting(&AppNotifications::instance(), &AppNotifications::volumeWillUnmount);
    QSignalSpy unplayable(&AppNotifications::instance(), &AppNotifications::playbackSourceBecameUnavailable);
    unplug();
    std::vector<QString> unmounted;
    for (const auto& signal : unmounting) unmounted.push_back(signal.at(0).toString());
    EXPECT_EQ(std::count(unmounted.begin(), unmounted.end(), QString::fromStdString(drive.string())), 1);
    ASSERT_EQ(unplayable.count(), 1);
    EXPECT_EQ(unplayable.at(0).at(0).toLongLong(), archiveID);
    EXPECT_FALSE(store().playbackReachableArchiveIDs().contains(archiveID));
    EXPECT_EQ(store().driveConnection(*archiveNow()), LibraryStore::DriveConnection::offline);

    mount(image, drive);
    ASSERT_TRUE(eventually([&] { return !offline(); })) << "the returning drive was not reconnected";
    EXPECT_TRUE(store().playbackReachableArchiveIDs().contains(archiveID));
    EXPECT_FALSE(store().noticeMessage());
    EXPECT_EQ(unplayable.count(), 1);
}

// Device numbers are handed out afresh at each attach; only the file
// system's UUID says it is the same drive, with or without udev's links.
TEST_F(LoopDriveTest, TheDriveBackUnderAnotherDeviceNumberReconnects) {
    unplug();
    // The image goes onto a loop device other than its first. Other tests take
    // and free loop devices meanwhile, so should the free one be the drive's
    // old device, a placeholder image holds that one and the search goes on.
    const auto placeholder = makeImage("placeholder.img", {});
    QString loop;
    for (int attempt = 0; attempt < 8 && loop.isEmpty(); ++attempt) {
        QString found;
        ASSERT_EQ(runTool(QStringLiteral("losetup"),
                          {QStringLiteral("--find"), QStringLiteral("--show"),
                           QString::fromStdString(image.string())},
                          &found),
                  0)
            << found.toStdString();
        struct stat node {};
        ASSERT_EQ(::stat(found.toUtf8().constData(), &node), 0) << found.toStdString();
        if (node.st_rdev != firstDevice) {
            loop = found;
            break;
        }
        runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), found});
        if (runTool(QStringLiteral("losetup"), {found, QString::fromStdString(placeholder.string())}) == 0)
            heldLoops.push_back(found);
    }
    ASSERT_FALSE(loop.isEmpty()) << "every free loop device was the drive's old one";
    heldLoops.push_back(loop);
    mount(loop.toStdString(), drive);
    ASSERT_NE(driveDevice(), firstDevice);
    ASSERT_TRUE(eventually([&] { return !offline(); })) << "the returning drive was not reconnected";
    EXPECT_TRUE(store().playbackReachableArchiveIDs().contains(archiveID));
    EXPECT_FALSE(store().noticeMessage());
}

TEST_F(LoopDriveTest, TheDriveBackWithoutTheArchivesFilesStaysOfflineWithANotice) {
    unplug();
    // The files are deleted while the drive is mounted somewhere else.
    const auto elsewhere = base / "Elsewhere";
    std::filesystem::create_directories(elsewhere);
    mount(image, elsewhere);
    std::filesystem::remove(elsewhere / "Camera" / "a.jpg");
    std::filesystem::remove(elsewhere / "Camera" / "b.jpg");
    unmount(elsewhere);

    mount(image, drive);
    ASSERT_TRUE(eventually([&] { return store().noticeMessage().has_value(); }));
    EXPECT_EQ(
        *store().noticeMessage(),
        QStringLiteral("A drive that looks like Camera reconnected, but it doesn't contain the archive's "
                       "files, so it was left offline. If the archive moved, use Relink to Folder."));
    EXPECT_TRUE(offline());
    EXPECT_FALSE(store().playbackReachableArchiveIDs().contains(archiveID));
}

TEST_F(LoopDriveTest, AnotherDriveMadeWithTheSameUUIDStaysOffline) {
    QString uuid;
    ASSERT_EQ(runTool(QStringLiteral("blkid"),
                      {QStringLiteral("-s"), QStringLiteral("UUID"), QStringLiteral("-o"),
                       QStringLiteral("value"), QString::fromStdString(image.string())},
                      &uuid),
              0);
    ASSERT_FALSE(uuid.isEmpty());
    // The twin holds a folder of the archive's name with files of its own.
    const auto twin = makeImage("twin.img", {QStringLiteral("-U"), uuid});
    const auto elsewhere = base / "Elsewhere";
    std::filesystem::create_directories(elsewhere);
    mount(twin, elsewhere);
    std::filesystem::create_directories(elsewhere / "Camera");
    std::ofstream(elsewhere / "Camera" / "other.jpg") << "other";
    unmount(elsewhere);
    unplug();

    std::vector<bool> offlineSeen;
    QObject::connect(&store(), &LibraryStore::offlineArchiveIDsChanged, &store(),
                     [&] { offlineSeen.push_back(offline()); });
    QSignalSpy unmounting(&AppNotifications::instance(), &AppNotifications::volumeWillUnmount);
    mount(twin, drive);
    // Taken in here and now, whether or not the watch saw it yet; the mount
    // events are handled one after another, so the twin's unmount is
    // signalled only once its mount was handled.
    store().noteMountTableChanged();
    unmount(drive);
    store().noteMountTableChanged();
    ASSERT_TRUE(eventually([&] {
        for (const auto& signal : unmounting)
            if (signal.at(0).toString() == QString::fromStdString(drive.string())) return true;
        return false;
    }));
    EXPECT_TRUE(offline());
    EXPECT_TRUE(std::all_of(offlineSeen.begin(), offlineSeen.end(), [](bool seen) { return seen; }));
    EXPECT_FALSE(store().playbackReachableArchiveIDs().contains(archiveID));
}

TEST_F(LoopDriveTest, PullingTheDriveCancelsTheRunOverItButNotARunElsewhere) {
    // A run held paused, so that it is still going when the drive goes.
    const auto startPaused = [&](const Archive& archive) -> IndexingRef {
        store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
        IndexingRef run = store().indexing();
        if (!run || run->archiveID() != archive.id) return nullptr;
        QObject::connect(run.get(), &IndexingViewModel::progressChanged, run.get(), [raw = run.get()] {
            const auto kind = raw->progress().phase.kind;
            if (kind == IndexPhase::Kind::scanning || kind == IndexPhase::Kind::processing)
                raw->coordinator()->pause();
        });
        return run;
    };
    const auto phaseOf = [](const IndexingRef& run) { return run->progress().phase.kind; };
    const auto photosIn = [](const std::filesystem::path& folder) {
        const auto photo = testing::fixturePath("Indexing/camera/Canon_40D.jpg");
        for (int i = 0; i < 300; ++i)
            std::filesystem::copy_file(photo, folder / ("photo-" + std::to_string(i) + ".jpg"));
        ::sync();
    };

    // A run over a folder on another drive goes on.
    const auto otherRoot = testing::makeScratchFolder("paxellon-loop-other-");
    photosIn(otherRoot);
    Archive other = makeArchive("Other");
    other.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(otherRoot.string());
    other.lastResolvedPath = otherRoot.string();
    other = store().db()->insertArchive(other);
    runToEnd(store().reloadArchives());
    const auto elsewhere = startPaused(other);
    ASSERT_NE(elsewhere, nullptr);
    ASSERT_TRUE(eventually([&] { return phaseOf(elsewhere) == IndexPhase::Kind::paused; }))
        << "the run ended before it could be paused";
    // The reachability check may take the archive offline first; the unmount
    // is handled once its signal went out.
    QSignalSpy unmounting(&AppNotifications::instance(), &AppNotifications::volumeWillUnmount);
    const auto unmountSignalled = [&] {
        return std::any_of(unmounting.begin(), unmounting.end(), [&](const QList<QVariant>& signal) {
            return signal.at(0).toString() == QString::fromStdString(drive.string());
        });
    };
    unplug();
    ASSERT_TRUE(eventually(unmountSignalled));
    EXPECT_EQ(phaseOf(elsewhere), IndexPhase::Kind::paused);
    EXPECT_TRUE(elsewhere->isActive());
    runToEnd(elsewhere->cancelAndWait(10));
    ASSERT_FALSE(elsewhere->isActive());

    mount(image, drive);
    ASSERT_TRUE(eventually([&] { return !offline(); }));
    ASSERT_TRUE(eventually([&] { return !LibraryStore::isActiveRun(store().indexing()); }));

    // A run over the drive is cancelled. It holds the drive's files, so a plain
    // unmount would refuse: the drive is pulled by a lazy detach.
    photosIn(root);
    const auto onDrive = startPaused(*archiveNow());
    ASSERT_NE(onDrive, nullptr);
    ASSERT_TRUE(eventually([&] { return phaseOf(onDrive) == IndexPhase::Kind::paused; }))
        << "the run ended before it could be paused";
    QString output;
    ASSERT_EQ(runTool(QStringLiteral("umount"),
                      {QStringLiteral("--lazy"), QString::fromStdString(drive.string())}, &output),
              0)
        << output.toStdString();
    {
        std::lock_guard lock(mountedLock);
        mountedPoints().erase(drive.string());
    }
    ASSERT_TRUE(eventually([&] { return offline(); })) << "the unmount went unnoticed";
    ASSERT_TRUE(eventually([&] { return phaseOf(onDrive) == IndexPhase::Kind::cancelled; }))
        << "the run over the pulled drive was left paused";
    EXPECT_FALSE(onDrive->isActive());
}

}  // namespace
}  // namespace pax
