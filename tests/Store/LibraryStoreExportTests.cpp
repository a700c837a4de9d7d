/*
 * Runs exports of original photos through LibraryStore against real scratch folders, then checks
 * the files left on disk, the activity record and what was revealed. The fixture opens a store;
 * tests add archives and photo rows to its database and write the source bytes as a separate step,
 * so a row can exist with no file behind it. An export starts as a task in the store, and its
 * finished signal arrives while the test waits in the event loop. Results are compared by checksum
 * and sorted name lists. The last test needs no store and checks how a free file name is picked.
 */
#include "StoreTestSupport.h"

#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/ExportFiles.h"
#include "Store/PanelPresenter.h"
#include "support/Eventually.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <random>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;
namespace fs = std::filesystem;

namespace {

// Runs the sha256sum tool, whose output is the hash, then spaces, then the path, and keeps the
// text before the first space. If the tool can't be started the result is an empty string, and two
// of those would compare equal, so the expectation on waitForFinished is what turns that into a
// failure.
std::string sha256Of(const fs::path& file) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QString::fromStdString(file.string())});
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toStdString();
}

// Fills the file with bytes from a seeded generator: the same size and seed give the same bytes
// again, while the differing seeds within a test let a checksum tell one photo from another.
void writeFile(const fs::path& file, std::size_t size, unsigned seed) {
    fs::create_directories(file.parent_path());
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = char(random());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the caller goes on to read the file.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Lists one level of the folder, links and subfolders included. The iterator gives no fixed order,
// hence the sort. It goes by byte value: '-' comes before '.', and capitals before small letters,
// so IMG_0001-2.JPG precedes IMG_0001.JPG in the expected lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the store's panels without showing any. A test sets the folder to be "chosen"; left
// unset, the answer is nullopt. The save and open panels answer with nothing chosen.
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    // Requests are recorded in order, so a test can check the wording shown and also that a
    // refused export never got as far as asking.
    std::vector<FolderRequest> asked;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        asked.push_back(request);
        std::optional<std::string> answer = folder;  // a copy: the member must outlive the answer
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

class ExportTest : public ::testing::Test {
protected:
    // The store has to be open before anything else, since the helpers below write straight to its
    // database. The ASSERT stops a test here rather than letting it run into a null pointer.
    void SetUp() override {
        scratch = pax::testing::makeScratchFolder("paxellon-export-");
        root = scratch / "Drive";
        fs::create_directories(root);
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // Replaces the reveal with a recording, one entry per call, so that no reveal at all can
        // be told from a reveal of the chosen folder.
        store().revealHook = [this](const std::vector<std::string>& paths) { revealed.push_back(paths); };
        store().setPanelPresenter(&panels);
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    LibraryStore& store() { return *harness.store; }

    // Inserts the archive directly into the database, so the reload is needed before the store's
    // own list of archives has it. The bookmark and the last resolved path both name the same
    // folder.
    std::int64_t addArchive(const std::string& name, const fs::path& folder) {
        Archive archive = pax::testing::makeArchive(name);
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
        archive.lastResolvedPath = folder.string();
        const auto id = *store().db()->insertArchive(archive).id;
        runToEnd(store().reloadArchives());
        return id;
    }
    // Adds rows only; no file is created. Ids are matched to rows by position, which relies on
    // insertPhotos answering one id per row in the order given.
    std::vector<Photo> addPhotos(std::int64_t archive, const std::vector<std::string>& paths) {
        std::vector<Photo> rows;
        for (const auto& path : paths) rows.push_back(pax::testing::makePhoto(archive, path));
        const auto ids = store().db()->insertPhotos(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = ids[i];
        return rows;
    }
    // Starts an export without the folder panel and waits for its end. By the time the finished
    // signal has been handled the store must have cleared both its task and its progress. A
    // failing ASSERT here leaves this helper only; the calling test carries on.
    void runExport(const std::vector<Photo>& photos, const fs::path& destination, const QString& label) {
        store().startOriginalsExport(label, photos, destination.string());
        ASSERT_TRUE(store().exportTask().has_value());
        // The spy has to be in place before the event loop runs again: wait() answers to a signal
        // sent during the wait, not to one that came earlier.
        QSignalSpy ended(&store().exportTask()->state(), &StoreTaskState::finished);
        ASSERT_TRUE(ended.wait(60000));
        EXPECT_FALSE(store().exportTask().has_value());
        EXPECT_FALSE(store().exportProgress().has_value());
    }

    StoreHarness harness;
    FolderAnswer panels;
    fs::path scratch;
    // Where the sources live, one level below scratch, so that destinations can sit beside it and
    // strays in scratch can be noticed.
    fs::path root;
    std::vector<std::vector<std::string>> revealed;
};

}  // namespace

TEST_F(ExportTest, CopiesOriginalsSideBySideByteForByteAndNumbersEqualNames) {
    const auto archive = addArchive("Drive", root);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // Gives f0/IMG_0001.JPG, f1/IMG_0001.JPG and f2/IMG_0001.JPG: distinct sources that clash
        // once they are copied into one flat folder. Sizes of 50,000 to 50,002 bytes and seeds 0
        // to 2 keep their contents apart.
        paths.push_back("f" + std::to_string(i) + "/IMG_0001.JPG");
        writeFile(root / paths.back(), 50'000 + i, i);
    }
    paths.push_back("other/clip.mov");
    writeFile(root / paths.back(), 3'000'000, 7);
    // A name without an extension must come through unchanged.
    paths.push_back("notes");
    writeFile(root / paths.back(), 10, 8);
    const auto photos = addPhotos(archive, paths);
    const auto destination = scratch / "Out";
    fs::create_directories(destination);

    runExport(photos, destination, QStringLiteral("5 items"));
    EXPECT_EQ(namesIn(destination), (std::vector<std::string>{"IMG_0001-2.JPG", "IMG_0001-3.JPG",
                                                              "IMG_0001.JPG", "clip.mov", "notes"}));
    // Numbers follow the order of the photos: the first keeps its name, the second gets -2 and the
    // third -3. The checksums prove which source ended up under which name.
    EXPECT_EQ(sha256Of(destination / "IMG_0001.JPG"), sha256Of(root / paths[0]));
    EXPECT_EQ(sha256Of(destination / "IMG_0001-2.JPG"), sha256Of(root / paths[1]));
    EXPECT_EQ(sha256Of(destination / "IMG_0001-3.JPG"), sha256Of(root / paths[2]));
    EXPECT_EQ(sha256Of(destination / "clip.mov"), sha256Of(root / paths[3]));
    ASSERT_EQ(store().recentActivity().size(), 1u);
    const auto& record = store().recentActivity().front();
    EXPECT_EQ(record.kind, ActivityRecord::Kind::success);
    EXPECT_EQ(record.title, QStringLiteral("Exported 5 items"));
    EXPECT_EQ(record.subtitle, QStringLiteral("5 originals copied"));
    // One reveal, of the destination folder and not of the separate files.
    EXPECT_EQ(revealed, (std::vector<std::vector<std::string>>{{destination.string()}}));
}

TEST_F(ExportTest, HostileNamesAndALinkInTheFolderLeaveNothingOutsideIt) {
    const auto archive = addArchive("Drive", root);
    auto photos = addPhotos(archive, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    // These names are set on the rows in memory after the insert, and relativePath stays as it
    // was. The sources are therefore still found, and only the name to be written is odd.
    const std::vector<std::string> hostile = {"../escape.jpg", "a/b.jpg", "..", "", "x.jpg"};
    for (std::size_t i = 0; i < photos.size(); ++i) {
        writeFile(root / photos[i].relativePath, 100, unsigned(i));
        photos[i].fileName = hostile[i];
    }
    const auto destination = scratch / "Out";
    fs::create_directories(destination);
    const auto outside = scratch / "outside";
    fs::create_directories(outside);
    // The link's target doesn't exist, so a check that follows links would call the name free, and
    // writing through it would create x.jpg in the outside folder. The link itself has to count as
    // a taken name, which is why the photo becomes x-2.jpg.
    fs::create_symlink(outside / "x.jpg", destination / "x.jpg");  // dangling

    runExport(photos, destination, QStringLiteral("5 items"));
    // A slash turns into a hyphen, so ../escape.jpg becomes ..-escape.jpg and a/b.jpg becomes
    // a-b.jpg, while a bare .. gets an underscore in front. The sixth name, x.jpg, is the link
    // that was there before.
    EXPECT_EQ(namesIn(destination),
              (std::vector<std::string>{"..-escape.jpg", "_", "_..", "a-b.jpg", "x-2.jpg", "x.jpg"}));
    EXPECT_TRUE(namesIn(outside).empty());
    // Taken literally from inside Out, ../escape.jpg would have landed here.
    EXPECT_FALSE(fs::exists(scratch / "escape.jpg"));
    EXPECT_TRUE(fs::is_symlink(destination / "x.jpg"));
}

TEST_F(ExportTest, NothingCopiedFromADisconnectedDriveFailsAndRemovesTheFolderItMade) {
    const auto studio = addArchive("Studio", root);
    fs::create_directories(scratch / "second");
    const auto alpha = addArchive("Alpha", scratch / "second");
    const auto photos = addPhotos(studio, {"a.jpg", "b.jpg"});
    auto more = addPhotos(alpha, {"c.jpg"});
    std::vector<Photo> all = photos;
    all.insert(all.end(), more.begin(), more.end());
    // Both folders exist on the disk; it is this set that marks their archives as disconnected.
    store().setOfflineArchiveIDs({studio, alpha});
    // Neither New nor Out exists yet, so the export has to make the folder itself and, having
    // copied nothing, take it away again.
    const auto destination = scratch / "New" / "Out";

    runExport(all, destination, QStringLiteral("3 items"));
    ASSERT_EQ(store().recentActivity().size(), 1u);
    EXPECT_EQ(store().recentActivity().front().kind, ActivityRecord::Kind::failed);
    EXPECT_EQ(store().recentActivity().front().title, QStringLiteral("Export failed · 3 items"));
    // The drives are named in alphabetical order, although Studio was added first and its photos
    // lead the list.
    EXPECT_EQ(store().recentActivity().front().subtitle,
              QStringLiteral("Nothing copied. Connect Alpha, Studio and export again for the rest."));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(revealed.empty());
}

TEST_F(ExportTest, SomeSkippedFilesAreCountedAndTheRestCopied) {
    const auto archive = addArchive("Drive", root);
    // missing.jpg gets a row but no file. It stands in the middle so that the test also shows the
    // export going on to c.jpg after a skip.
    const auto photos = addPhotos(archive, {"a.jpg", "missing.jpg", "c.jpg"});
    writeFile(root / "a.jpg", 10, 1);
    writeFile(root / "c.jpg", 10, 2);
    const auto destination = scratch / "Out";
    fs::create_directories(destination);
    runExport(photos, destination, QStringLiteral("3 items"));
    EXPECT_EQ(namesIn(destination), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(
        store().recentActivity().front().subtitle,
        QStringLiteral("2 copied · 1 skipped (offline drives, unreadable files, or unwritable files)."));
}

// Copies run several at a time: a cancel drops the ones under way, and what
// stays in the folder is exactly the files counted, each whole under its name.
TEST_F(ExportTest, ACancelLeavesOnlyWholeCountedFilesAndNoPartials) {
    const auto archive = addArchive("Drive", root);
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        // Names run from IMG_1000.JPG to IMG_1039.JPG without a repeat. No copy needs a number, so
        // the checks at the end can find each source by the name of its copy.
        paths.push_back("DCIM/IMG_" + std::to_string(1000 + i) + ".JPG");
        writeFile(root / paths.back(), 150'000, unsigned(i));
    }
    const auto photos = addPhotos(archive, paths);
    const auto destination = scratch / "Out";
    fs::create_directories(destination);

    // The tenth piece copied holds its thread until the cancel is in.
    std::atomic<int> pieces{0};
    // The hook runs on the copying threads, hence the atomic counter. The call that brings it to
    // exactly 10 waits at the latch, while calls with other counts pass through. One copy is thus
    // sure to be unfinished when the cancel arrives.
    pax::testing::Latch cancelled(1);
    exportfiles::setCopyProgressForTesting([&](std::int64_t) {
        if (++pieces == 10) cancelled.wait();
    });
    store().startOriginalsExport(QStringLiteral("40 items"), photos, destination.string());
    ASSERT_TRUE(store().exportTask().has_value());
    // A copy of the handle, because the store lets go of its own when the export ends and this one
    // is still needed for the cancel and the signal.
    const TaskHandle task = *store().exportTask();
    QSignalSpy ended(&task.state(), &StoreTaskState::finished);
    // Other threads may already have pushed the count past 10, so the test is for at least 10.
    ASSERT_TRUE(pax::testing::eventually([&] { return pieces.load() >= 10; }));
    // The cancel must come before the latch opens. The other way round, the held copy could go on
    // and the export might finish before it was cancelled.
    task.cancel();
    cancelled.countDown();
    ASSERT_TRUE(ended.wait(60000));
    // The hook refers to local variables of this test, so it is taken out before they go away.
    exportfiles::setCopyProgressForTesting({});

    ASSERT_EQ(store().recentActivity().size(), 1u);
    const auto& record = store().recentActivity().front();
    EXPECT_EQ(record.kind, ActivityRecord::Kind::cancelled);
    const auto names = namesIn(destination);
    EXPECT_LT(names.size(), photos.size());
    // Ties the number the user reads to the folder's contents: a file left behind uncounted, or
    // one counted but absent, fails here.
    EXPECT_EQ(record.subtitle, QString::number(names.size()) + QStringLiteral(" copied before the cancel"));
    for (const auto& name : names) {
        ASSERT_FALSE(FilePublisher::isPartialName(name)) << name;
        EXPECT_EQ(sha256Of(destination / name), sha256Of(root / "DCIM" / name)) << name;
    }
}

TEST_F(ExportTest, AskingWhileAnExportRunsShowsANoticeAndLeavesItAlone) {
    const auto archive = addArchive("Drive", root);
    auto photos = addPhotos(archive, {"a.jpg"});
    writeFile(root / "a.jpg", 10, 1);
    // The file is there, but its archive counts as disconnected, which is what puts the second
    // sentence into the panel's message.
    store().setOfflineArchiveIDs({archive});
    panels.folder = (scratch / "Out").string();
    runToEnd(store().exportOriginals(photos));
    ASSERT_EQ(panels.asked.size(), 1u);
    EXPECT_EQ(panels.asked[0].prompt, QStringLiteral("Download Here"));
    EXPECT_EQ(panels.asked[0].message,
              QStringLiteral(
                  "Choose where to save 1 originals. 1 are on disconnected drives and will be skipped."));
    ASSERT_TRUE(store().exportTask().has_value());
    // Kept so that the first export can still be waited for after the second request.
    const auto running = *store().exportTask();
    runToEnd(store().exportOriginals(photos));
    EXPECT_EQ(store().noticeMessage(), QStringLiteral("An export is already running — see Activity."));
    // Still one: the second request was turned away before a panel was shown.
    EXPECT_EQ(panels.asked.size(), 1u);
    // Lets the first export end before the teardown removes its folders.
    QSignalSpy ended(&running.state(), &StoreTaskState::finished);
    ASSERT_TRUE(ended.wait(60000));
}

TEST_F(ExportTest, AFullDiskKeepsOnlyCompleteFilesAsManyAsCounted) {
    // Needs root to mount a small tmpfs; the suite runs as root.
    ASSERT_EQ(::geteuid(), 0u) << "this test mounts a tmpfs and needs root";
    const auto small = scratch / "small";
    fs::create_directories(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // Unmounts on each way out of the test, a failed ASSERT included, and before TearDown, which
    // couldn't remove a folder still in use as a mount point. MNT_DETACH lets go even while
    // something there is open.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    const auto archive = addArchive("Drive", root);
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back("p" + std::to_string(i) + ".bin");
        // Five files of 300,000 bytes need 1,500,000, and the disk holds 1,048,576. Three fit at
        // most (900,000 bytes), as a fourth would bring the total to 1,200,000.
        writeFile(root / paths.back(), 300'000, unsigned(i));
    }
    const auto photos = addPhotos(archive, paths);
    runExport(photos, small, QStringLiteral("5 items"));

    const auto record = store().recentActivity().front();
    std::int64_t complete = 0;
    for (const auto& name : namesIn(small)) {
        // A leftover under a temporary name fails here too: the source folder has no such file, so
        // its hash comes back empty.
        EXPECT_EQ(sha256Of(small / name), sha256Of(root / name)) << name << " is not a complete copy";
        ++complete;
    }
    // The bounds are loose because copies running side by side may share the space and fail
    // together, so the exact number isn't fixed.
    EXPECT_GE(complete, 1);
    EXPECT_LT(complete, 5);
    // Copied and skipped must add up to the five photos: with three complete files the text reads
    // 3 copied and 2 skipped.
    EXPECT_EQ(record.subtitle,
              QString::number(complete) + QStringLiteral(" copied · ") + QString::number(5 - complete) +
                  QStringLiteral(" skipped (offline drives, unreadable files, or unwritable files)."));
}

TEST_F(ExportTest, HostileCollectionNamesBecomeOneFolderInsideTheChosenOne) {
    const auto archive = addArchive("Drive", root);
    const auto photos = addPhotos(archive, {"a.jpg"});
    writeFile(root / "a.jpg", 10, 1);
    const auto chosen = scratch / "Chosen";
    fs::create_directories(chosen);
    panels.folder = chosen.string();
    for (const char* name : {"../x", "a/b"}) {
        const auto id = *runToEnd(store().createCollection(QString::fromUtf8(name)));
        runToEnd(store().addPhotosToCollection({*photos[0].id}, id));
        runToEnd(store().chooseCollectionExportDestination(id, QString::fromUtf8(name), 1));
        ASSERT_TRUE(store().exportTask().has_value()) << name;
        // The first export is waited for before the next collection starts, as the store holds a
        // single export task.
        QSignalSpy ended(&store().exportTask()->state(), &StoreTaskState::finished);
        ASSERT_TRUE(ended.wait(60000));
    }
    EXPECT_EQ(store().recentActivity().size(), 2u);
    EXPECT_EQ(namesIn(chosen), (std::vector<std::string>{"..-x", "a-b"}));
    EXPECT_EQ(namesIn(chosen / "..-x"), std::vector<std::string>{"a.jpg"});
    // Joined literally to the chosen folder, ../x would have made a folder x here, next to Chosen.
    EXPECT_EQ(namesIn(scratch), (std::vector<std::string>{"Chosen", "Drive"}))
        << "nothing beside the chosen folder";
    // The question shows the collection's name as the user typed it; the slash is replaced only in
    // the folder's name.
    EXPECT_EQ(panels.asked.back().message, QStringLiteral("Choose where to export “a/b” (1 originals)"));
}

TEST_F(ExportTest, ADisconnectedDriveGivesAPlanExportedSourceBySource) {
    fs::create_directories(scratch / "beta");
    fs::create_directories(scratch / "alpha");
    // Added in the order beta, Alpha, Studio, so that the order of the plan can't simply be the
    // order of insertion.
    const auto beta = addArchive("beta", scratch / "beta");
    const auto alpha = addArchive("Alpha", scratch / "alpha");
    const auto studio = addArchive("Studio", root);
    const auto betaPhotos = addPhotos(beta, {"IMG_0001.JPG"});
    const auto alphaPhotos = addPhotos(alpha, {"IMG_0001.JPG"});
    const auto studioPhotos = addPhotos(studio, {"s.jpg"});
    writeFile(scratch / "beta" / "IMG_0001.JPG", 10, 1);
    writeFile(scratch / "alpha" / "IMG_0001.JPG", 10, 2);
    const auto id = *runToEnd(store().createCollection(QStringLiteral("Mix")));
    runToEnd(store().addPhotosToCollection({*betaPhotos[0].id, *alphaPhotos[0].id, *studioPhotos[0].id}, id));
    store().setOfflineArchiveIDs({studio});
    const auto destination = scratch / "Mix";
    // With one source disconnected, preparing gives a plan and starts no export; each source is
    // then run by its own call.
    runToEnd(store().prepareCollectionExport(id, QStringLiteral("Mix"), destination.string()));
    ASSERT_TRUE(store().collectionExportPlan().has_value());
    EXPECT_FALSE(store().exportTask().has_value());
    std::vector<QString> names;
    for (const auto& source : store().collectionExportPlan()->sources) names.push_back(source.name);
    // Sorted without regard to case. By byte value Studio would come before beta.
    EXPECT_EQ(names, (std::vector<QString>{"Alpha", "beta", "Studio"}));

    // Fails at once, without a task to wait for. Studio is the third source in the sorted plan,
    // hence index 2.
    store().runCollectionExport(studio);
    EXPECT_EQ(store().collectionExportPlan()->sources[2].status,
              ExportSource::Status::failed(QStringLiteral("Not connected")));
    for (const auto source : {alpha, beta}) {
        store().runCollectionExport(source);
        ASSERT_TRUE(store().exportSourceTask().has_value());
        store().runCollectionExport(source);  // refused while one runs
        QSignalSpy ended(&store().exportSourceTask()->state(), &StoreTaskState::finished);
        ASSERT_TRUE(ended.wait(60000));
    }
    EXPECT_EQ(store().collectionExportPlan()->sources[0].status, ExportSource::Status::done(1, 0));
    // One photo each from Alpha and beta; the source that failed adds nothing.
    EXPECT_EQ(store().collectionExportPlan()->exportedCount(), 2);
    // Both sources hold an IMG_0001.JPG and are exported in separate runs. The second still gets
    // -2, so names are checked against what is already in the folder and not just within one run.
    EXPECT_EQ(namesIn(destination), (std::vector<std::string>{"IMG_0001-2.JPG", "IMG_0001.JPG"}));
    store().closeCollectionExport();
    EXPECT_FALSE(store().collectionExportPlan().has_value());
}

TEST(ExportFilesTests, SaveTargetsNeverReplaceAFileOrCopyOntoTheSource) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-save-");
    std::ofstream(folder / "IMG.JPG") << "x";
    // What the user chose, the file being saved if there is one, and the path that should be
    // written.
    struct Case {
        std::string chosen;
        std::optional<std::string> source;
        std::string expected;
    };
    // IMG.JPG is already there, so choosing it gives IMG-2.JPG, whether or not it is also the
    // source. A free name is kept as chosen, even when the source is another file in the same
    // folder.
    const std::vector<Case> cases = {
        {(folder / "new.jpg").string(), std::nullopt, (folder / "new.jpg").string()},
        {(folder / "IMG.JPG").string(), std::nullopt, (folder / "IMG-2.JPG").string()},
        {(folder / "IMG.JPG").string(), (folder / "IMG.JPG").string(), (folder / "IMG-2.JPG").string()},
        {(folder / "other.jpg").string(), (folder / "IMG.JPG").string(), (folder / "other.jpg").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryStore::saveDestination(c.chosen, c.source), c.expected) << c.chosen;
    // Asked before and after the file exists: first the plain name, then the number at the very
    // end, as there is no extension to put it in front of.
    EXPECT_EQ(exportfiles::uniqueDestination("noext", folder.string()), (folder / "noext").string());
    std::ofstream(folder / "noext") << "x";
    EXPECT_EQ(exportfiles::uniqueDestination("noext", folder.string()), (folder / "noext-2").string());
    // This test doesn't use the fixture, so it removes its scratch folder itself.
    fs::remove_all(folder);
}
