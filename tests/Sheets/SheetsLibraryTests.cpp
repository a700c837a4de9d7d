// The storage, exclusions and export sheets over a real library: files
// indexed into the store, the figures compared with sqlite3 sums over the
// library files and with `find -printf %s` over the folder, a clear seen by
// sqlite3, saved exclusions seen by sqlite3 and sha256sum, and the export
// folder shown by a stand-in file manager on a private session bus.

#include "Database/DataFolder.h"
#include "Sheets/CollectionExportModel.h"
#include "Sheets/ManageExclusionsModel.h"
#include "Sheets/StorageInfoModel.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/FakeFileManager.h"

#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;

// Waits up to two minutes and returns only the trimmed standard output. The exit code is not
// looked at, so a program that fails to start gives an empty string; callers for which empty would
// be misleading check for it themselves.
QString run(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess process;
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(120'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The file's suffix picks the format, so one helper writes both JPEG and PNG. A fixed seed gives
// the same pixels on each run, and different seeds keep the files distinct. A failed assertion in
// here returns from this helper only, not from its caller.
void writeNoise(const std::filesystem::path& file, int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

// Gives each test an open store with one archive, "Card 12", holding six files: two pictures in
// Trip/Day 1, two pictures and a clip in Trip/Day 2, and one picture in Other. The counts the
// tests expect follow from this layout, so a file added here changes them.
class SheetsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        root = testing::makeScratchFolder("paxellon-sheets-library-");
        for (const char* folder : {"Trip/Day 1", "Trip/Day 2", "Other"})
            std::filesystem::create_directories(root / folder);
        writeNoise(root / "Trip/Day 1/a.jpg", 640, 480, 1);
        writeNoise(root / "Trip/Day 1/b.png", 300, 200, 2);
        writeNoise(root / "Trip/Day 2/c.jpg", 480, 640, 3);
        writeNoise(root / "Trip/Day 2/d.jpg", 200, 200, 4);
        writeNoise(root / "Other/e.jpg", 320, 240, 5);
        // A three-second test pattern, the one file that should get a videoTimeSeconds value. The
        // command goes through a shell and the folder name holds a space, so the path is quoted.
        const std::string clip =
            "ffmpeg -y -loglevel error -f lavfi -i testsrc=s=160x90:r=25:d=3 -c:v libx264 "
            "-pix_fmt yuv420p \"" +
            (root / "Trip/Day 2/clip.mp4").string() + "\"";
        ASSERT_EQ(std::system(clip.c_str()), 0);

        auto archive = makeArchive("Card 12");
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        // The returned copy carries the id the database gave the row. Indexing below needs that
        // copy, and the tests address the archive by archiveID.
        archive = store().db()->insertArchive(archive);
        archiveID = *archive.id;
        // Both settings have to be in place before indexArchive runs, otherwise the count of six
        // below could miss the clip or the pictures.
        store().settings().setIndexVideo(true);
        // The pictures carry no camera: indexed all the same.
        store().settings().setIgnoreNonCameraImages(false);
        testing::indexArchive(store(), archive);
        runToEnd(store().reloadArchives());
        ASSERT_EQ(count("processingState = 4 AND sourceRelativePath IS NULL"), 6);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    LibraryStore& store() { return *harness.store; }
    static std::filesystem::path library() { return applicationDataDirectory() / "index.sqlite"; }
    static std::filesystem::path previews() { return applicationDataDirectory() / "previews.sqlite"; }

    // Reads the first output line only, so the SQL should yield a single figure; an ATTACH in
    // front of the SELECT prints nothing and does no harm. No output gives -1, which no count or
    // sum of lengths can equal.
    std::int64_t number(const std::filesystem::path& database, const std::string& sql) {
        const auto lines = sqlite3Lines(database, sql);
        return lines.empty() ? -1 : std::stoll(lines.front());
    }
    std::int64_t count(const std::string& where) {
        return number(library(), "SELECT count(*) FROM photo WHERE " + where);
    }
    // Returns SQL text, not ids, so it can be run directly or nested in an IN (...). The slash
    // before the wildcard keeps siblings out: "Trip/Day 1" matches "Trip/Day 1/a.jpg" but would
    // not match "Trip/Day 10/a.jpg". The table name is unqualified, so it also resolves when the
    // library is attached to the previews database.
    std::string idsUnder(const std::string& folder) {
        return "SELECT id FROM photo WHERE relativePath LIKE '" + folder + "/%'";
    }
    // The bytes of every file under the folder, as find reports them.
    std::int64_t findTotal(const std::string& folder) {
        std::int64_t total = 0;
        const QString sizes =
            run("find", {QString::fromStdString((root / folder).string()), "-type", "f", "-printf", "%s\\n"});
        for (const auto& line : sizes.split('\n', Qt::SkipEmptyParts)) total += line.toLongLong();
        return total;
    }
    // One line per file with its hash and relative path, so a changed, renamed, added or removed
    // file alters the result. Names are split at NUL because the folders contain spaces, and
    // sorted because find promises no order; without the sort two equal trees could compare as
    // different.
    QString sha256Sums() {
        const QString files =
            run("find", {".", "-type", "f", "-print0"}, QString::fromStdString(root.string()));
        QStringList list = files.split(QChar(0), Qt::SkipEmptyParts);
        list.sort();
        return run("sha256sum", list, QString::fromStdString(root.string()));
    }

    // The session bus the store's file-manager calls reach: a private one, set
    // before anything in the process connects to the bus.
    struct SessionBus {
        // The bus member is constructed before this body runs, so its address is already known
        // here.
        SessionBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()); }
        testing::PrivateSessionBus bus;
    } session;
    // Declared after session on purpose: members are built in order and destroyed in reverse, so
    // the store is created with the private bus address already set and is gone before that bus
    // is.
    StoreHarness harness;
    std::filesystem::path root;
    std::int64_t archiveID = 0;
};

TEST_F(SheetsLibraryTest, AFoldersFiguresAreTheLibrarysSumsAndTheFilesOnDisk) {
    // The three cases cover a folder with subfolders, a nested one and a plain one. By the
    // fixture's layout the photo and video counts are 4 and 1 for Trip, 2 and 1 for Trip/Day 2,
    // and 1 and 0 for Other.
    for (const std::string folder : {"Trip", "Trip/Day 2", "Other"}) {
        SCOPED_TRACE(folder);
        StorageInfoModel model;
        model.setStore(&store());
        model.setTarget(archiveID, folder, QString::fromStdString(folder));
        ASSERT_TRUE(eventually([&] { return model.info() && model.info()->appDataBytes; }));
        const StorageInfo& info = *model.info();
        const std::string under = "archiveId = " + std::to_string(archiveID) + " AND relativePath LIKE '" +
                                  folder + "/%' AND processingState = 4 AND sourceRelativePath IS NULL";
        EXPECT_EQ(info.photoCount, count(under + " AND videoTimeSeconds IS NULL"));
        EXPECT_EQ(info.videoCount, count(under + " AND videoTimeSeconds IS NOT NULL"));
        // This equality holds because the folders contain nothing but indexed files; find would
        // also count a stray file that the library ignores.
        EXPECT_EQ(info.originalsBytes, findTotal(folder));
        // Preview rows know only a photoId, while the path lives in the library, hence the ATTACH.
        // COALESCE turns the sum over no rows from NULL into 0, so a folder without previews fails
        // the check below instead of yielding text that is not a number.
        const auto previewBytes =
            number(previews(), "ATTACH '" + library().string() +
                                   "' AS library; SELECT COALESCE(SUM(LENGTH(jpeg)), 0) "
                                   "FROM preview WHERE photoId IN (SELECT id FROM "
                                   "library.photo WHERE relativePath LIKE '" +
                                   folder + "/%')");
        ASSERT_GT(previewBytes, 0);
        EXPECT_EQ(info.previewsBytes, previewBytes);
    }
}

TEST_F(SheetsLibraryTest, ClearPreviewsLeavesNoneOfTheFolderAndTheRestUntouched) {
    // Ends in an open parenthesis: each use appends a subquery from idsUnder and closes it.
    const std::string previewsOf =
        "ATTACH '" + library().string() + "' AS library; SELECT count(*) FROM preview WHERE photoId IN (";
    const auto otherBefore = number(previews(), previewsOf + idsUnder("Other") + ")");
    ASSERT_GT(number(previews(), previewsOf + idsUnder("Trip/Day 1") + ")"), 0);
    ASSERT_GT(otherBefore, 0);

    // Held by pointer so that it can be destroyed while the clear is still running.
    auto model = std::make_unique<StorageInfoModel>();
    model->setStore(&store());
    model->setTarget(archiveID, std::string("Trip/Day 1"), QStringLiteral("Day 1"));
    ASSERT_TRUE(eventually([&] { return model->info() && model->info()->previewsBytes; }));
    model->requestClear();
    ASSERT_TRUE(model->isConfirmingClear());
    model->confirmClear();
    model.reset();  // the sheet closed; the clear goes on
    // With the model gone, its isClearing() can no longer be asked, so the end of the work is read
    // from the store's busy message.
    ASSERT_TRUE(eventually([&] { return !store().busyMessage(); }));
    EXPECT_EQ(number(previews(), previewsOf + idsUnder("Trip/Day 1") + ")"), 0);
    EXPECT_EQ(number(previews(), previewsOf + idsUnder("Other") + ")"), otherBefore);

    // The whole source: nothing of the archive stays.
    StorageInfoModel whole;
    whole.setStore(&store());
    // No folder means the whole archive, so Other, spared by the first clear, goes as well.
    whole.setTarget(archiveID, std::nullopt, QStringLiteral("Card 12"));
    ASSERT_TRUE(eventually([&] { return whole.info() && whole.info()->previewsBytes; }));
    whole.requestClear();
    whole.confirmClear();
    ASSERT_TRUE(eventually([&] { return !whole.isClearing(); }));
    // Counts by the preview's own archiveId, not through the photo table, so a preview whose photo
    // row is missing would be found too.
    EXPECT_EQ(
        number(previews(), "SELECT count(*) FROM preview WHERE archiveId = " + std::to_string(archiveID)), 0);
    // The figures are waited for separately, since the end of the clear does not by itself show
    // that the model has read them again.
    ASSERT_TRUE(eventually([&] { return whole.info() && whole.info()->previewsBytes == 0; }));
    EXPECT_FALSE(whole.clearEnabled());
}

TEST_F(SheetsLibraryTest, SavedExclusionsLeaveNoRowUnderTheFolderAndTheFilesUnchanged) {
    const QString before = sha256Sums();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_GT(count("relativePath LIKE 'Trip/Day 2/%'"), 0);
    // Taken before the save: removing too many rows would pass the check on the excluded folder,
    // and only this count would show it.
    const auto elsewhere = count("relativePath NOT LIKE 'Trip/Day 2/%'");

    ManageExclusionsModel model;
    model.setStore(&store());
    model.showArchive(archiveID);
    model.appear();
    ASSERT_TRUE(eventually([&] { return model.hasRoot(); }));
    EXPECT_EQ(std::filesystem::path(model.rootPath().toStdString()), root);
    model.setExcluded({QStringLiteral("Trip/Day 2")});
    EXPECT_TRUE(model.showsWarning());
    // The spy has to be connected before save(), because the signal is expected during that call;
    // the count is asserted without waiting.
    QSignalSpy saved(&model, &ManageExclusionsModel::saved);
    model.save();
    ASSERT_EQ(saved.count(), 1);
    std::set<std::string> folders;
    for (const auto& folder : saved.at(0).at(0).toStringList()) folders.insert(folder.toStdString());
    // The model only announces the chosen folders through its signal. The test hands them to the
    // store itself, and it is this call that removes the rows.
    runToEnd(store().saveExclusions(archiveID, folders));
    model.disappear();

    EXPECT_EQ(count("relativePath LIKE 'Trip/Day 2/%'"), 0);
    EXPECT_EQ(count("relativePath NOT LIKE 'Trip/Day 2/%'"), elsewhere);
    EXPECT_EQ(sha256Sums(), before);
}

// The export window's reveal shows the export folder in the desktop's file
// manager over D-Bus, once the folder exists and holds the exported originals.
// Faults caught: a reveal before the folder exists, the wrong folder, a URI
// not encoded as file managers read it, no call at all.
TEST_F(SheetsLibraryTest, RevealFromTheExportWindowShowsTheExportFolderInTheFileManager) {
    auto& fileManager = session.bus.fileManager();
    QSignalSpy called(&fileManager, &testing::FakeFileManagerObject::showItemsCalled);
    // The space and the accented letter make the encoding visible: in the expected URI the last
    // part reads D%C3%ADa%20de%20playa.
    const QString name = QStringLiteral("Día de playa");
    const auto collection = *runToEnd(store().createCollection(name));
    std::vector<std::int64_t> members;
    for (const auto& id : sqlite3Lines(library(), idsUnder("Trip/Day 1"))) members.push_back(std::stoll(id));
    ASSERT_EQ(members.size(), 2u);
    // One more on a drive that is not plugged in: the export goes drive by drive, in its window.
    auto unplugged = store().db()->insertArchive(makeArchive("Old Card"));
    members.push_back(store().db()->insertPhotos({testing::makePhoto(*unplugged.id, "old.jpg")}).front());
    runToEnd(store().reloadArchives());
    store().setOfflineArchiveIDs({*unplugged.id});
    runToEnd(store().addPhotosToCollection(members, collection));
    // Only the scratch parent exists at this point. The last part is left uncreated so that the
    // reveal has no folder to show until the export has run.
    const auto destination = testing::makeScratchFolder("paxellon-export-reveal-") / name.toStdString();
    runToEnd(store().prepareCollectionExport(collection, name, destination.string()));
    ASSERT_TRUE(store().collectionExportPlan().has_value());
    EXPECT_EQ(std::filesystem::path(store().collectionExportPlan()->destRoot), destination);

    CollectionExportModel model;
    QSignalSpy checked(&model, &CollectionExportModel::revealChecked);
    model.setStore(&store());
    // Without this wait, a disabled reveal could simply be the state before the model had looked
    // for the folder.
    ASSERT_TRUE(eventually([&] { return checked.count() > 0; }));
    EXPECT_FALSE(model.revealEnabled());
    // Called although disabled: it must send nothing, which the check for no calls after the
    // export confirms.
    model.reveal();

    ASSERT_EQ(model.rows().size(), 2u);
    ASSERT_EQ(model.rows()[0].sourceID, archiveID);
    model.exportSource(0);
    ASSERT_TRUE(eventually(
        [&] {
            return store().collectionExportPlan() &&
                   store().collectionExportPlan()->sources[0].status == ExportSource::Status::done(2, 0);
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(eventually([&] { return model.revealEnabled(); }));
    EXPECT_TRUE(fileManager.calls.empty()) << "revealed before the folder existed";
    model.reveal();
    // Waiting runs the event loop, which lets the fake file manager receive the call. The spy was
    // connected at the start, so an earlier call would not be missed either.
    ASSERT_TRUE(called.wait(20'000));
    ASSERT_EQ(fileManager.calls.size(), 1u);
    EXPECT_EQ(
        fileManager.calls[0].uris,
        QStringList{
            QUrl::fromLocalFile(QString::fromStdString(destination.string())).toString(QUrl::FullyEncoded)});
    // The folder shown holds the originals, byte for byte.
    for (const char* file : {"a.jpg", "b.png"})
        EXPECT_EQ(run("sha256sum", {QString::fromStdString((destination / file).string())}).left(64),
                  run("sha256sum", {QString::fromStdString((root / "Trip/Day 1" / file).string())}).left(64))
            << file;
    // Removes the scratch folder around the destination; TearDown deals only with root.
    std::filesystem::remove_all(destination.parent_path());
}

}  // namespace
}  // namespace pax
