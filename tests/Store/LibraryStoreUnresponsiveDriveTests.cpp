// A drive that stopped answering, as a network share whose server went away:
// a FUSE file system (run as root) whose every lookup blocks in the kernel
// until its connection is aborted. The store must answer about such a drive
// in bounded time and keep the main loop turning.
//
// Every wait here is bounded: a watchdog aborts the connection should the
// store hang on it, and the mount is aborted and detached in the teardown, at
// exit, and by the file system's own process when this one dies.

#include "StoreTestSupport.h"

#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PanelPresenter.h"

#include <QCoro/QCoroSignal>

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace pax {
namespace {

using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;

const char* const connectionsFolder = "/sys/fs/fuse/connections";

std::vector<std::vector<std::string>> mountTable() {
    std::vector<std::vector<std::string>> rows;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The FUSE connection of the mount at `point` (its device minor), read from
// the mount table: looking at the mount point itself would block.
std::optional<std::string> fuseConnectionOf(const std::string& point) {
    for (const auto& row : mountTable()) {
        if (row.size() < 9 || row[4] != point) continue;
        const auto dash = std::find(row.begin(), row.end(), "-");
        if (dash == row.end() || dash + 1 == row.end() || dash[1].rfind("fuse", 0) != 0) continue;
        return row[2].substr(row[2].find(':') + 1);
    }
    return std::nullopt;
}

bool fuseControlMounted() {
    for (const auto& row : mountTable())
        if (row.size() > 4 && row[4] == connectionsFolder) return true;
    return false;
}

// Fails every request still waiting on the mount's connection and all later ones.
bool abortConnection(const std::string& point) {
    const auto connection = fuseConnectionOf(point);
    if (!connection) return false;
    const std::string file = std::string(connectionsFolder) + "/" + *connection + "/abort";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool written = ::write(descriptor, "1", 1) == 1;
    ::close(descriptor);
    return written;
}

void releaseMount(const std::string& point) {
    abortConnection(point);
    ::umount2(point.c_str(), MNT_DETACH);
}

// Mounts not yet released, for the exit guard.
std::mutex liveMountsLock;
std::set<std::string>& liveMounts() {
    static std::set<std::string> mounts;
    return mounts;
}

void releaseLiveMounts() {
    std::lock_guard lock(liveMountsLock);
    for (const auto& point : liveMounts()) releaseMount(point);
    liveMounts().clear();
}

class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    std::optional<std::string> saveTarget;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override {
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override {
        std::optional<std::string> answer = saveTarget;
        co_return answer;
    }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

class UnresponsiveDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool guarded = std::atexit(releaseLiveMounts) == 0;
        ASSERT_TRUE(guarded);
        ASSERT_EQ(::geteuid(), 0u) << "mounting a FUSE file system needs root";
        if (!fuseControlMounted()) {
            ASSERT_EQ(::mount("fusectl", connectionsFolder, "fusectl", 0, nullptr), 0)
                << std::strerror(errno);
        }

        char pattern[] = "/mnt/paxellon-unresponsive-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        folder = pattern;
        drive = folder + "/drive";
        ASSERT_EQ(::mkdir(drive.c_str(), 0700), 0);
        // Saved while the folder still answers, as an archive added before its drive hung.
        driveBookmark = SecurityScopedBookmarkStore::makeBookmark(drive);

        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(PAXELLON_STORE_TEST_SCRIPTS "/unresponsive_fuse.py"),
                      QString::fromStdString(drive)});
        ASSERT_TRUE(daemon.waitForStarted(10'000));
        for (int attempt = 0; attempt < 400 && !fuseConnectionOf(drive); ++attempt) {
            if (daemon.state() == QProcess::NotRunning) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fuseConnectionOf(drive)) << daemon.readAll().toStdString();
        {
            std::lock_guard lock(liveMountsLock);
            liveMounts().insert(drive);
        }
        watchdog = std::thread([this] {
            std::unique_lock lock(watchdogLock);
            if (!watchdogStop.wait_for(lock, std::chrono::seconds(90), [this] { return stopWatching; })) {
                watchdogFired = true;
                abortConnection(drive);
            }
        });

        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().setPanelPresenter(&panels);
    }

    void TearDown() override {
        if (watchdog.joinable()) {
            {
                std::lock_guard lock(watchdogLock);
                stopWatching = true;
            }
            watchdogStop.notify_all();
            watchdog.join();
        }
        if (!drive.empty()) {
            releaseMount(drive);
            std::lock_guard lock(liveMountsLock);
            liveMounts().erase(drive);
        }
        if (daemon.state() != QProcess::NotRunning && !daemon.waitForFinished(5'000)) {
            daemon.kill();
            daemon.waitForFinished(5'000);
        }
        if (!drive.empty()) ::rmdir(drive.c_str());
        if (!folder.empty()) ::rmdir(folder.c_str());
    }

    LibraryStore& store() { return *harness.store; }

    // An archive with indexed files, saved at a folder that still answers.
    Archive addArchive(const std::string& name, std::optional<Blob> bookmark = std::nullopt) {
        const auto home = testing::makeScratchFolder("paxellon-archive-");
        auto archive = makeArchive(name);
        archive.lastResolvedPath = home.string();
        archive.rootBookmark =
            bookmark ? *bookmark : SecurityScopedBookmarkStore::makeBookmark(home.string());
        archive = store().db()->insertArchive(archive);
        store().db()->insertPhotos({makePhoto(*archive.id, "a/1.jpg"), makePhoto(*archive.id, "b/2.jpg")});
        runToEnd(store().reloadArchives());
        return archive;
    }

    // Runs `task` with a timer ticking beside it; the ticks seen before it ended.
    template <class T>
    std::pair<T, int> whileTicking(QCoro::Task<T>&& task) {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        T result = runToEnd(std::move(task));
        const int seen = ticks;
        timer.stop();
        return {std::move(result), seen};
    }

    // Runs `task` with a timer ticking beside it; the ticks seen before it ended.
    int ticksWhile(QCoro::Task<>&& task) {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        runToEnd(std::move(task));
        const int seen = ticks;
        timer.stop();
        return seen;
    }

    std::vector<Photo> photosOf(std::int64_t archiveID, const std::vector<std::string>& paths) {
        std::vector<Photo> rows;
        for (const auto& path : paths) rows.push_back(makePhoto(archiveID, path));
        const auto ids = store().db()->insertPhotos(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = ids[i];
        return rows;
    }

    StoreHarness harness;
    FolderAnswer panels;
    QProcess daemon;
    std::string folder;
    std::string drive;
    Blob driveBookmark;
    std::thread watchdog;
    std::mutex watchdogLock;
    std::condition_variable watchdogStop;
    bool stopWatching = false;
    std::atomic<bool> watchdogFired = false;
};

TEST_F(UnresponsiveDriveTest, RelinkingToItSaysTheFolderIsNotRespondingAndKeepsTheOldPlace) {
    const auto archive = addArchive("Trip");
    panels.folder = drive;
    const auto [outcome, ticks] = whileTicking(store().relinkArchive(archive));
    EXPECT_FALSE(watchdogFired) << "the relink waited on the drive until the watchdog aborted it";
    EXPECT_EQ(outcome,
              LibraryStore::RelinkOutcome::failed("That folder isn't responding. If it's on a network "
                                                  "drive, check the connection and try again."));
    EXPECT_GT(ticks, 0) << "the main loop stood still during the relink";
    EXPECT_FALSE(store().busyMessage());
    const auto saved = store().db()->archiveWithID(*archive.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lastResolvedPath, archive.lastResolvedPath);
    EXPECT_EQ(saved->rootBookmark, archive.rootBookmark);
}

TEST_F(UnresponsiveDriveTest, TheMountListStillAnswersAndTheAccessCheckSaysNo) {
    const auto roots = LibraryStore::mountedVolumeRoots();
    EXPECT_NE(std::find(roots.all.begin(), roots.all.end(), QString::fromStdString(drive)), roots.all.end());
    EXPECT_FALSE(watchdogFired);

    const auto archive = addArchive("Share", driveBookmark);
    const auto [accessible, ticks] = whileTicking(store().verifyArchiveAccess(archive, true));
    EXPECT_FALSE(watchdogFired) << "the access check waited on the drive until the watchdog aborted it";
    EXPECT_FALSE(accessible);
    EXPECT_GT(ticks, 0) << "the main loop stood still during the access check";
    EXPECT_TRUE(store().unavailableAccessIDs().contains(*archive.id));
}

const QString notResponding =
    QStringLiteral("Share isn't responding. If it's on a network drive, check the connection and try again.");

TEST_F(UnresponsiveDriveTest, ExportingOriginalsSkipsTheDriveAndSaysItIsNotResponding) {
    const auto archive = addArchive("Share", driveBookmark);
    const auto photos = photosOf(*archive.id, {"c/3.jpg", "d/4.jpg"});
    const auto out = testing::makeScratchFolder("paxellon-out-");
    store().revealHook = [](const std::vector<std::string>&) {};
    auto run = [&]() -> QCoro::Task<> {
        store().startOriginalsExport(QStringLiteral("2 items"), photos, (out / "Export").string());
        if (const auto task = store().exportTask()) co_await qCoro(&task->state(), &StoreTaskState::finished);
    };
    const int ticks = ticksWhile(run());
    EXPECT_FALSE(watchdogFired) << "the export waited on the drive until the watchdog aborted it";
    EXPECT_GT(ticks, 0) << "the main loop stood still during the export";
    EXPECT_FALSE(store().exportTask());
    EXPECT_EQ(store().noticeMessage(), std::optional<QString>(notResponding));
    ASSERT_FALSE(store().recentActivity().empty());
    EXPECT_EQ(store().recentActivity().front().kind, ActivityRecord::Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(out / "Export"));
    std::filesystem::remove_all(out);
}

TEST_F(UnresponsiveDriveTest, SharingSavingAndCameraRawSayTheDriveIsNotResponding) {
    const auto archive = addArchive("Share", driveBookmark);
    const auto photos = photosOf(*archive.id, {"c/3.jpg", "d/4.cr2"});
    const auto out = testing::makeScratchFolder("paxellon-save-");
    panels.saveTarget = (out / "3.jpg").string();
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> run;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"share",
         [&]() -> QCoro::Task<> {
             const auto urls = co_await store().prepareSharedOriginals(photos);
             EXPECT_TRUE(urls.empty());
         },
         QStringLiteral("2 of 2 couldn't be shared (offline drives or iCloud fetch failures). ") +
             notResponding},
        {"save original", [&]() -> QCoro::Task<> { co_await store().saveOriginal(photos[0]); },
         notResponding},
        {"camera raw",
         [&]() -> QCoro::Task<> {
             // Named first: GCC 12 mishandles a temporary built inside co_await.
             std::vector<Photo> raws{photos[1]};
             co_await store().openInCameraRaw(raws);
         },
         notResponding},
    };
    for (const auto& c : cases) {
        store().setNoticeMessage(std::nullopt);
        const int ticks = ticksWhile(c.run());
        EXPECT_FALSE(watchdogFired) << c.name << " waited on the drive until the watchdog aborted it";
        EXPECT_GT(ticks, 0) << "the main loop stood still during " << c.name;
        EXPECT_EQ(store().noticeMessage(), std::optional<QString>(c.notice)) << c.name;
        EXPECT_FALSE(store().busyMessage()) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out));
    std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace pax
