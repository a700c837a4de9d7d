// Exports that cannot leave a cut copy under an original's name, nor be led
// out of an archive's folder or stopped by what stands at a record's path.

#include "StoreTestSupport.h"

#include "Platform/FilePublisher.h"
#include "Platform/TestHost.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/ExportFiles.h"
#include "support/Eventually.h"
#include "support/Subprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;
namespace fs = std::filesystem;

namespace {

// A fixed seed gives the same bytes on each run, and different seeds make files that can be told
// apart. Missing parent folders are created.
void writeRandomFile(const fs::path& file, std::size_t size, unsigned seed) {
    fs::create_directories(file.parent_path());
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = char(random());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Hidden entries are listed too, so leftover partial files show up. Sorting is needed because a
// directory is read in no promised order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Needs an opened store. The reload at the end makes the store aware of a row that was inserted
// behind it.
std::int64_t addArchive(LibraryStore& store, const std::string& name, const fs::path& folder) {
    Archive archive = pax::testing::makeArchive(name);
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
    archive.lastResolvedPath = folder.string();
    const auto id = *store.db()->insertArchive(archive).id;
    runToEnd(store.reloadArchives());
    return id;
}

// Copies the new ids back into the rows, in insertion order, because later steps such as adding to
// a collection need them.
std::vector<Photo> addPhotos(LibraryStore& store, std::int64_t archive,
                             const std::vector<std::string>& paths) {
    std::vector<Photo> rows;
    for (const auto& path : paths) rows.push_back(pax::testing::makePhoto(archive, path));
    const auto ids = store.db()->insertPhotos(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = ids[i];
    return rows;
}

// Starts the export and waits up to a minute for its end. A failed ASSERT leaves just this helper,
// so the calling test still goes on to its own checks.
void runExport(LibraryStore& store, const std::vector<Photo>& photos, const fs::path& destination) {
    store.startOriginalsExport(QStringLiteral("items"), photos, destination.string());
    ASSERT_TRUE(store.exportTask().has_value());
    // Attached before the event loop runs again, then waited on below.
    QSignalSpy ended(&store.exportTask()->state(), &StoreTaskState::finished);
    ASSERT_TRUE(ended.wait(60000)) << "the export did not end";
}

// 40 << 20 is 41,943,040 bytes.
constexpr std::size_t largeSize = std::size_t(40) << 20;  // several copy pieces

// A process of its own that exports one large original and stops for good
// after the first piece, until the test kills it.
const pax::testing::SubprocessEntry exportUntilKilled("StoreExportUntilKilled", [] {
    // The parent passes its scratch folder through the environment. The child keeps its own data
    // below it, and that must be set before the harness opens a store, or both processes could end
    // up with the same data folder.
    const fs::path folder = std::getenv("PAXELLON_EXPORT_FOLDER");
    overrideTestDataDirectoryForTesting(folder / "child-data");
    // Called as the copy makes progress. It leaves a marker file for the parent and then never
    // returns, so the export is held with the destination unfinished.
    exportfiles::setCopyProgressForTesting([folder](std::int64_t) {
        std::ofstream(folder / "copying") << "1";
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    runToEnd(store.open());
    store.revealHook = [](const std::vector<std::string>&) {};
    const auto archive = addArchive(store, "Drive", folder / "Drive");
    const auto photos = addPhotos(store, archive, {"DCIM/CLIP.MOV"});
    runExport(store, photos, folder / "Out");
    return 1;  // never reached: the copy never ends
});

// Everything a test writes sits in one scratch folder: the archive in "Drive", the destinations
// beside it. A failed removal at the end is ignored, so cleaning up cannot fail a test.
class ExportSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = pax::testing::makeScratchFolder("paxellon-export-safety-");
        root = scratch / "Drive";
        fs::create_directories(root);
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().revealHook = [](const std::vector<std::string>&) {};
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    LibraryStore& store() { return *harness.store; }

    StoreHarness harness;
    fs::path scratch;
    fs::path root;
};

}  // namespace

// A real process is killed, because SIGKILL gives it no chance to tidy up. The first half checks
// what remains in the destination, the second half that a new export over those remains succeeds.
TEST_F(ExportSafetyTest, AnExportKilledMidCopyLeavesNoCutFileAndTheNextOneCompletes) {
    const auto original = root / "DCIM" / "CLIP.MOV";
    writeRandomFile(original, largeSize, 42);
    const auto out = scratch / "Out";
    fs::create_directories(out);

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The child is this same test program started again; the variable selects the entry above
    // instead of the tests.
    environment.insert(pax::testing::subprocessVariable, QStringLiteral("StoreExportUntilKilled"));
    environment.insert(QStringLiteral("PAXELLON_EXPORT_FOLDER"), QString::fromStdString(scratch.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The marker proves that copying has begun, so the kill cannot come before there is anything
    // to interrupt.
    ASSERT_TRUE(
        pax::testing::eventually([&] { return fs::exists(scratch / "copying"); }, std::chrono::seconds(60)))
        << "the child never started copying";
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // Once the process has ended, nothing writes to the destination any more and its contents can
    // be judged.
    ASSERT_TRUE(child.waitForFinished(10000));

    // What the kill left: a hidden partial at most, never a cut file under the name.
    const std::string whole = contentsOf(original);
    // Without this flag an empty folder would pass the loop below unchecked, and the test would
    // prove nothing.
    bool sawPartial = false;
    for (const auto& name : namesIn(out)) {
        if (FilePublisher::isPartialName(name)) {
            sawPartial = true;
            // Equal size would mean that the copy was already complete when the kill came.
            EXPECT_LT(fs::file_size(out / name), largeSize);
            continue;
        }
        EXPECT_EQ(contentsOf(out / name), whole) << name << " differs from the original";
    }
    EXPECT_TRUE(sawPartial) << "the child was killed before it began the file";

    // This store has its own database, so the archive and the photo are registered again for the
    // second export.
    const auto archive = addArchive(store(), "Drive", root);
    const auto photos = addPhotos(store(), archive, {"DCIM/CLIP.MOV"});
    runExport(store(), photos, out);
    // One name in the folder means two things: the copy was published under its real name, and the
    // partial of the dead process is gone.
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"CLIP.MOV"}) << "the dead partial was not removed";
    EXPECT_EQ(contentsOf(out / "CLIP.MOV"), whole);
    ASSERT_FALSE(store().recentActivity().empty());
    EXPECT_EQ(store().recentActivity().front().subtitle, QStringLiteral("1 originals copied"));
}

// Nine paths are exported in one go, and a refused path is counted as skipped without stopping the
// others. Two of the paths are plain files inside the archive.
TEST_F(ExportSafetyTest, OriginalsAreOpenedBeneathTheArchiveAsRegularFilesOnly) {
    const auto outside = scratch / "outside";
    writeRandomFile(outside / "secret.jpg", 100, 1);
    writeRandomFile(root / "good.jpg", 100, 2);
    writeRandomFile(root / "sub" / "deep.jpg", 100, 3);
    // Both links stand inside the archive but lead out of it, one as the last part of a path and
    // one as a folder on the way.
    fs::create_symlink(outside / "secret.jpg", root / "link.jpg");
    fs::create_directory_symlink(outside, root / "linked");
    ASSERT_EQ(::mkfifo((root / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directories(root / "folder.jpg");

    struct Case {
        std::string relativePath;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"good.jpg", true},
        {"sub/deep.jpg", true},
        {"../outside/secret.jpg", false},  // leaves the archive
        {"sub/../good.jpg", false},        // ".." is refused even when it stays inside
        {"link.jpg", false},               // a link to a file outside
        {"linked/secret.jpg", false},      // a link to a folder outside
        {"fifo.jpg", false},               // would block the worker for good when opened
        {"folder.jpg", false},             // not a file
        {"/etc/hostname", false},          // an absolute path
    };
    const auto archive = addArchive(store(), "Drive", root);
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.relativePath);
    auto photos = addPhotos(store(), archive, paths);
    // The output name carries the index of its case, so a wrongly copied file can be identified,
    // and two sources with the same base name cannot be confused. For instance, "link.jpg" would
    // appear as f4.jpg.
    for (std::size_t i = 0; i < photos.size(); ++i) photos[i].fileName = "f" + std::to_string(i) + ".jpg";
    const auto out = scratch / "Out";
    fs::create_directories(out);

    runExport(store(), photos, out);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].copied) expected.push_back("f" + std::to_string(i) + ".jpg");
    // The indexes have one digit, so the sorted folder listing and the order of the cases agree:
    // f0.jpg and f1.jpg.
    EXPECT_EQ(namesIn(out), expected);
    EXPECT_EQ(contentsOf(out / "f0.jpg"), contentsOf(root / "good.jpg"));
    // 2 copied and 7 skipped account for all nine cases.
    EXPECT_EQ(
        store().recentActivity().front().subtitle,
        QStringLiteral("2 copied · 7 skipped (offline drives, unreadable files, or unwritable files)."));
}

// A destination that cannot be created must end as a failed source with a reason, not as a
// finished export that copied nothing.
TEST_F(ExportSafetyTest, ACollectionSourceWhoseFolderCannotBeMadeFails) {
    writeRandomFile(root / "a.jpg", 10, 1);
    const auto archive = addArchive(store(), "Drive", root);
    // The folder of "Away" exists; this archive is offline solely because its id is put in the
    // offline set below.
    const auto offline = addArchive(store(), "Away", scratch);
    auto photos = addPhotos(store(), archive, {"a.jpg"});
    const auto away = addPhotos(store(), offline, {"b.jpg"});
    const auto collection = *runToEnd(store().createCollection(QStringLiteral("Trip")));
    runToEnd(store().addPhotosToCollection({*photos[0].id, *away[0].id}, collection));
    store().setOfflineArchiveIDs({offline});
    // The destination's parent is a file: no folder can be made there.
    std::ofstream(scratch / "plain") << "x";
    // Planning succeeds although the destination lies below a regular file. The impossible folder
    // is noticed when the export runs.
    runToEnd(store().prepareCollectionExport(collection, QStringLiteral("Trip"),
                                             (scratch / "plain" / "Trip").string()));
    ASSERT_TRUE(store().collectionExportPlan().has_value());

    // Exports the share of one archive, the one that is online.
    store().runCollectionExport(archive);
    ASSERT_TRUE(store().exportSourceTask().has_value());
    // The status is read after the task has finished; before that it would not yet hold the
    // outcome.
    QSignalSpy ended(&store().exportSourceTask()->state(), &StoreTaskState::finished);
    ASSERT_TRUE(ended.wait(60000));
    const auto& sources = store().collectionExportPlan()->sources;
    // Looked up by id so that the test does not depend on the order of sources in the plan.
    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const ExportSource& s) { return s.id == archive; });
    ASSERT_NE(source, sources.end());
    EXPECT_EQ(source->status,
              ExportSource::Status::failed(QStringLiteral("Couldn't create the destination folder")));
}
