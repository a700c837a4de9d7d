// The store against a drive that stopped answering (UnresponsiveDrive): it
// must answer about such a drive in bounded time and keep the main loop turning.

#include "StoreTestSupport.h"
#include "UnresponsiveDrive.h"

#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PanelPresenter.h"

#include <QCoro/QCoroSignal>

#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace pax {
namespace {

using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;

// Answers the store's panels straight away from preset fields, so no test waits for a user. An
// unset field comes back as an empty optional, and the open-files panel gives an empty list.
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    std::optional<std::string> saveTarget;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override {
        // The copy is what leaves the coroutine, so the field keeps its value and a second panel
        // call gets the same answer.
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override {
        std::optional<std::string> answer = saveTarget;
        co_return answer;
    }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// Pairs an opened store with a mounted drive that does not answer. Tests run store work through
// the ticking helpers, then check two things: that the watchdog did not have to end the wait, and
// that the main loop kept running meanwhile.
class UnresponsiveDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test passes just because
        // there was no drive to wait on.
        ASSERT_TRUE(unresponsive.mounted()) << unresponsive.error;
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().setPanelPresenter(&panels);
    }

    LibraryStore& store() { return *harness.store; }

    // An archive with indexed files, saved at a folder that still answers.
    Archive addArchive(const std::string& name, std::optional<Blob> bookmark = std::nullopt) {
        const auto home = testing::makeScratchFolder("paxellon-archive-");
        auto archive = makeArchive(name);
        archive.lastResolvedPath = home.string();
        // With the drive's bookmark passed in, the archive's bookmark leads to the drive while its
        // last path still names the folder that answers. Without one, both lead to the same
        // folder.
        archive.rootBookmark =
            bookmark ? *bookmark : SecurityScopedBookmarkStore::makeBookmark(home.string());
        // The returned row replaces the local one because it carries the id, which the photo rows
        // below dereference. The rows go straight into the database, hence the reload before the
        // store is used.
        archive = store().db()->insertArchive(archive);
        store().db()->insertPhotos({makePhoto(*archive.id, "a/1.jpg"), makePhoto(*archive.id, "b/2.jpg")});
        runToEnd(store().reloadArchives());
        return archive;
    }

    // Runs `task` with a timer ticking beside it; the ticks seen before it ended.
    template <class T>
    std::pair<T, int> whileTicking(ScopedTask<T>&& task) {
        // The count grows only while the event loop runs. With a 20 ms interval, a task that
        // suspends for 200 ms lets about ten ticks through, while one that blocks this thread for
        // the same time lets none through. A task that ends within the first interval also counts
        // zero.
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
        // A separate version for tasks without a result, since a pair cannot hold void.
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

    // Inserts the rows and hands them back with their ids filled in, matching ids to rows by
    // position.
    std::vector<Photo> photosOf(std::int64_t archiveID, const std::vector<std::string>& paths) {
        std::vector<Photo> rows;
        for (const auto& path : paths) rows.push_back(makePhoto(archiveID, path));
        const auto ids = store().db()->insertPhotos(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = ids[i];
        return rows;
    }

    bool watchdogFired() const { return unresponsive.watchdogFired(); }

    StoreHarness harness;
    // Members are destroyed in reverse order, so the drive below goes first, then the panels, then
    // the harness with the store.
    FolderAnswer panels;
    // Released before the store goes, so that nothing of it still waits on the drive.
    testing::UnresponsiveDrive unresponsive;
    // These two are references into the drive object, so they must be declared after it.
    const std::string& drive = unresponsive.path;
    const Blob& driveBookmark = unresponsive.bookmark;
};

TEST_F(UnresponsiveDriveTest, RelinkingToItSaysTheFolderIsNotRespondingAndKeepsTheOldPlace) {
    const auto archive = addArchive("Trip");
    // The panel now answers with the drive, so the relink gets a folder that will not respond.
    panels.folder = drive;
    const auto [outcome, ticks] = whileTicking(store().relinkArchive(archive));
    EXPECT_FALSE(watchdogFired()) << "the relink waited on the drive until the watchdog aborted it";
    EXPECT_EQ(outcome,
              LibraryStore::RelinkOutcome::failed("That folder isn't responding. If it's on a network "
                                                  "drive, check the connection and try again."));
    EXPECT_GT(ticks, 0) << "the main loop stood still during the relink";
    // A relink that failed must also take down its progress message, or the store would look busy
    // for good.
    EXPECT_FALSE(store().busyMessage());
    // Read back from the database, so a new place that was written and then merely reported as
    // failed would show up here.
    const auto saved = store().db()->archiveWithID(*archive.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lastResolvedPath, archive.lastResolvedPath);
    EXPECT_EQ(saved->rootBookmark, archive.rootBookmark);
}

TEST_F(UnresponsiveDriveTest, TheMountListStillAnswersAndTheAccessCheckSaysNo) {
    // Called directly on the test's thread, without the ticking helper: listing the mounts must
    // not need an answer from the drive itself.
    const auto roots = LibraryStore::mountedVolumeRoots();
    EXPECT_NE(std::find(roots.all.begin(), roots.all.end(), QString::fromStdString(drive)), roots.all.end());
    EXPECT_FALSE(watchdogFired());

    const auto archive = addArchive("Share", driveBookmark);
    const auto [accessible, ticks] = whileTicking(store().verifyArchiveAccess(archive, true));
    EXPECT_FALSE(watchdogFired()) << "the access check waited on the drive until the watchdog aborted it";
    EXPECT_FALSE(accessible);
    EXPECT_GT(ticks, 0) << "the main loop stood still during the access check";
    // The refusal is also recorded under the archive's id, beyond the returned value.
    EXPECT_TRUE(store().unavailableAccessIDs().contains(*archive.id));
}

// The text starts with the archive's name, so the tests that compare against it have to call their
// archive "Share".
const QString notResponding =
    QStringLiteral("Share isn't responding. If it's on a network drive, check the connection and try again.");

TEST_F(UnresponsiveDriveTest, ExportingOriginalsSkipsTheDriveAndSaysItIsNotResponding) {
    const auto archive = addArchive("Share", driveBookmark);
    const auto photos = photosOf(*archive.id, {"c/3.jpg", "d/4.jpg"});
    const auto out = testing::makeScratchFolder("paxellon-out-");
    // An empty hook, so that revealing a finished export does nothing during the test.
    store().revealHook = [](const std::vector<std::string>&) {};
    // The coroutine reaches its captures through the closure object, so the lambda is a named
    // local that outlives the run.
    auto run = [&]() -> QCoro::Task<> {
        store().startOriginalsExport(QStringLiteral("2 items"), photos, (out / "Export").string());
        // The task is checked first because there is nothing to wait for when the export is
        // already over; awaiting its signal then would not return.
        if (const auto task = store().exportTask()) co_await qCoro(&task->state(), &StoreTaskState::finished);
    };
    const int ticks = ticksWhile(run());
    EXPECT_FALSE(watchdogFired()) << "the export waited on the drive until the watchdog aborted it";
    EXPECT_GT(ticks, 0) << "the main loop stood still during the export";
    // The end state of a failed export: no task left, the notice set, the newest activity marked
    // failed, and no destination folder created.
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
    // Only the save case asks for a target. It lies in a folder that answers, so the photo's
    // source is the part that cannot be read.
    panels.saveTarget = (out / "3.jpg").string();
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> run;
        QString notice;
    };
    // Sharing takes both photos, so its notice counts "2 of 2" ahead of the common sentence.
    // Saving takes the JPEG and camera raw takes the .cr2 file, and both expect the common
    // sentence alone.
    const std::vector<Case> cases = {
        {"share",
         [&]() -> QCoro::Task<> {
             const auto urls = co_await store().prepareSharedOriginals(photos);
             EXPECT_TRUE(urls.empty());
         },
         QStringLiteral("2 of 2 couldn't be shared (offline drives or unreadable files). ") + notResponding},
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
        // Two neighbouring cases expect the same text, so a notice left by the one before would
        // let the next pass without having said anything.
        store().setNoticeMessage(std::nullopt);
        const int ticks = ticksWhile(c.run());
        EXPECT_FALSE(watchdogFired()) << c.name << " waited on the drive until the watchdog aborted it";
        EXPECT_GT(ticks, 0) << "the main loop stood still during " << c.name;
        EXPECT_EQ(store().noticeMessage(), std::optional<QString>(c.notice)) << c.name;
        EXPECT_FALSE(store().busyMessage()) << c.name;
    }
    // Checked after the loop: the save must not leave an empty or partial file at its target.
    EXPECT_TRUE(std::filesystem::is_empty(out));
    std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace pax
