// A pass over a small photo library into a real catalogue, with the preview
// and video neighbours played by a recording fake.

#include "SourcesTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "Database/DatabasePool.h"
#include "Platform/PauseGateProbe.h"
#include "Platform/ThreadPools.h"
#include "Sources/PhotosIndexer.h"

#include <QThreadPool>

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace pax;
using namespace std::chrono_literals;

namespace {

// Inherits the real catalogue, so rows land in a real database and can be counted with SQL, while
// decoding, thumbnails, hashing, video extraction and preview storage are replaced. Tests flip the
// flags before calling run to make one of these steps fail.
class FakeServices : public AppDatabasePhotosCatalogue {
public:
    using AppDatabasePhotosCatalogue::AppDatabasePhotosCatalogue;
    // Held by the overrides while they append to saved and deleted. Tests read saved without it,
    // which is sound only after run has returned.
    std::mutex lock;
    std::vector<StoredPreview> saved;
    std::vector<std::int64_t> deleted;
    bool extractorWorks = true;
    // Makes the image decoder and the hash throw. extractVideo doesn't look at it, so a video
    // still gets its rows from there.
    std::atomic<bool> neighboursThrow{false};

    // Decides by the first byte alone: the text "JPEG" decodes, "HEIC" gives nothing, and empty
    // data is caught before the index is read.
    std::optional<PhotosPreviewResult> generateFromImageData(const Blob& data) override {
        if (neighboursThrow) throw std::runtime_error("decoder crashed");
        if (data.empty() || data[0] != 'J') return std::nullopt;  // only "JPEG" originals decode
        PhotosPreviewResult result;
        result.previewBytes = {'P'};
        result.cameraMake = "Maker";
        result.pixelWidth = 4000;
        result.metadataJSON = R"({"gpsLatitude":1.5})";
        return result;
    }
    std::optional<Blob> encodeThumbnail(const QImage&, bool heic, double) override {
        if (heic) return std::nullopt;  // no HEIC writer here: falls back to JPEG
        return Blob{'T'};
    }
    // The byte count serves as a repeatable hash: the one-byte thumbnail 'T' hashes to 1.
    std::optional<std::int64_t> differenceHash(const Blob& bytes) override {
        if (neighboursThrow) throw std::runtime_error("hash crashed");
        return std::int64_t(bytes.size());
    }
    // Ignores the asset and derives everything from the row passed in. With the path video/1 it
    // returns the video row, a poster, and one frame row at video/1#1 that points back to video/1.
    std::optional<PhotosVideoRows> extractVideo(const PhotosVideoAsset&, Photo video, std::optional<Date>,
                                                Date now) override {
        if (!extractorWorks) return std::nullopt;
        PhotosVideoRows rows;
        video.processingState = ProcessingState::complete;
        video.metadataJSON = R"({"isVideo":true})";
        video.videoTimeSeconds = 0;
        rows.video = video;
        rows.posterJpeg = {'V'};
        // Copied only after the state and metadata are set, so the frame inherits both; the lines
        // below replace what must differ.
        Photo frame = video;
        frame.relativePath = video.relativePath + "#1";
        frame.sourceRelativePath = video.relativePath;
        frame.videoTimeSeconds = 1.5;
        frame.updatedAt = now;
        rows.frames.push_back({frame, Blob{'F'}});
        return rows;
    }
    std::atomic<bool> previewStoreFails{false};
    std::atomic<bool> catalogueUnreadable{false};
    // Rows already complete when their previews were handed over to be saved.
    std::atomic<int> completeBeforeSaving{0};

    // Counts the complete rows before the failure check, so completeBeforeSaving is meaningful
    // even in a test where storing fails. A failing call throws before anything is added to saved.
    void savePreviews(const std::vector<StoredPreview>& previews) override {
        for (const auto& preview : previews)
            completeBeforeSaving += int(database_->dbWriter().read([&](Connection& connection) {
                return connection
                    .fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo WHERE id = ? AND processingState = 4",
                                            preview.photoId)
                    .value_or(0);
            }));
        if (previewStoreFails) throw std::runtime_error("disk full");
        std::lock_guard guard(lock);
        saved.insert(saved.end(), previews.begin(), previews.end());
    }
    // Fails only this lookup. The database itself stays usable, so a test can still count rows
    // afterwards.
    std::unordered_set<std::string> knownRelativePaths(std::int64_t archiveId) override {
        if (catalogueUnreadable) throw DatabaseError(10, "disk I/O error");
        return AppDatabasePhotosCatalogue::knownRelativePaths(archiveId);
    }
    void deletePreviews(const std::vector<std::int64_t>& ids) override {
        std::lock_guard guard(lock);
        deleted.insert(deleted.end(), ids.begin(), ids.end());
    }
};

// A scratch photo library on disk next to a fresh catalogue. Members are initialised in
// declaration order, so folder must stay above libraryFile, and catalogue above services, which
// takes its database.
struct PhotosLibraryFixture {
    fs::path folder = pax::testing::makeScratchFolder("paxellon-photos-");
    fs::path libraryFile = folder / "photo.db";
    pax::testing::Catalogue catalogue = pax::testing::Catalogue::make();
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>(catalogue.database);

    PhotosLibraryFixture() {
        Connection db(libraryFile, ConnectionOptions{});
        db.execute(
            "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT NOT NULL, width INTEGER, height "
            "INTEGER, "
            "timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0);"
            "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT NOT NULL, width INTEGER, height "
            "INTEGER, "
            "timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0)");
    }
    // Empty content inserts the row but creates no file, which stands for an original that can't
    // be reached. Adding the id to the timestamp gives each photo its own time: photo 3 gets
    // 1500000003. The values go in by position, so they must follow the column order of the CREATE
    // TABLE.
    void addPhoto(int id, const std::string& content) {
        const fs::path file = folder / ("p" + std::to_string(id) + ".jpg");
        if (!content.empty()) std::ofstream(file) << content;
        Connection db(libraryFile, ConnectionOptions{});
        db.execute("INSERT INTO PhotoTable VALUES (?, ?, 10, 10, ?, ?, 0)", id, file.string(),
                   1'500'000'000 + id, 1'500'000'000 + id);
    }
    // The file holds plain text, which is enough because the fake extractor never opens it.
    void addVideo(int id) {
        const fs::path file = folder / ("v" + std::to_string(id) + ".mov");
        std::ofstream(file) << "movie";
        Connection db(libraryFile, ConnectionOptions{});
        db.execute("INSERT INTO VideoTable VALUES (?, ?, 1920, 1080, 1500000000, 1500000000, 0)", id,
                   file.string());
    }
    // Each indexer shares the fixture's services, so flags set on them reach it whether they
    // change before or after this call. Video indexing keeps its default here.
    PhotosIndexer indexer() {
        PhotosIndexer made;
        made.service = std::make_shared<PhotosLibraryService>(libraryFile);
        made.services = services;
        return made;
    }
    // The condition is pasted into the SQL, so "1" counts all rows. The -1 fallback can't match an
    // expected count.
    std::int64_t count(const std::string& where) {
        return catalogue.database->dbWriter().read([&](Connection& connection) {
            return connection.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo WHERE " + where)
                .value_or(-1);
        });
    }
};

}  // namespace

TEST(PhotosIndexerTest, MergeLocationTable) {
    PhotosAsset located;
    located.latitude = 52.5;
    located.longitude = 13.25;
    const PhotosAsset nowhere;
    using Text = std::optional<std::string>;
    // Existing keys win: latitude 1 stays and only longitude is added. The gps-prefixed keys don't
    // count as a location, so both values are added beside them. JSON that isn't an object is
    // replaced when the asset has a location and kept when it has none. Valid objects come back
    // without spaces, and text that isn't JSON comes back unchanged.
    struct Case {
        Text input;
        const PhotosAsset* asset;
        Text expected;
    } cases[] = {
        {std::nullopt, &nowhere, std::nullopt},
        {std::nullopt, &located, R"({"latitude":52.5,"longitude":13.25})"},
        {R"({"latitude": 1})", &located, R"({"latitude":1,"longitude":13.25})"},
        {R"({"gpsLatitude":2,"gpsLongitude":3})", &located,
         R"({"gpsLatitude":2,"gpsLongitude":3,"latitude":52.5,"longitude":13.25})"},
        {"[1,2]", &located, R"({"latitude":52.5,"longitude":13.25})"},
        {"[1,2]", &nowhere, "[1,2]"},
        {R"({ "a" : 1 })", &nowhere, R"({"a":1})"},
        {"not json", &nowhere, "not json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotosIndexer::mergeLocation(c.input, *c.asset), c.expected) << c.input.value_or("-");
}

TEST(PhotosIndexerTest, FileModifiedDateFallsBackThroughPlausibleDates) {
    const Date reference = now();
    PhotosAsset asset;
    asset.modificationDate = reference - 24h;
    EXPECT_EQ(PhotosIndexer::fileModifiedDate(asset, reference), reference - 24h);
    // 3651 days ahead is too far in the future to be believed, so the creation date is used
    // instead.
    asset.modificationDate = reference + std::chrono::hours(24 * 3651);
    asset.creationDate = reference - 48h;
    EXPECT_EQ(PhotosIndexer::fileModifiedDate(asset, reference), reference - 48h);
    // The modification date is still the implausible one, so with the creation date now far in the
    // past both are rejected and the reference is all that remains.
    asset.creationDate = Date(std::chrono::seconds(-4'543'257'601LL));
    EXPECT_EQ(PhotosIndexer::fileModifiedDate(asset, reference), reference);
}

TEST(PhotosIndexerTest, PassInBatchesWithProgressAndFailedRows) {
    PhotosLibraryFixture setup;
    for (int id = 1; id <= 128; ++id) setup.addPhoto(id, "JPEG");
    setup.addPhoto(129, "");      // original not on this machine: failed row
    setup.addPhoto(130, "HEIC");  // generator fails, no rendered image either: failed row
    setup.addVideo(7);            // videos off: not listed
    auto indexer = setup.indexer();
    PauseGate control;
    std::vector<PhotosIndexer::Progress> progress;
    indexer.run(setup.catalogue.archiveId, control, {},
                [&](PhotosIndexer::Progress value) { progress.push_back(value); });

    // 130 photos go through as 64, 64 and 2, after an opening value of zero. The two failed photos
    // count as done, and the video isn't in the total.
    EXPECT_EQ(progress, (std::vector<PhotosIndexer::Progress>{{0, 130}, {64, 130}, {128, 130}, {130, 130}}));
    // A fileSize of 4 is the length of the text "JPEG", so the size comes from the original and
    // not from the one-byte preview.
    EXPECT_EQ(
        setup.count("processingState = 4 AND cameraMake = 'Maker' AND fileSize = 4 AND folderPath = 'photo'"),
        128);
    // The doubled quote is SQL escaping for a single apostrophe. Both the missing file and the
    // undecodable one end with this same message.
    EXPECT_EQ(setup.count("processingState = 5 AND errorMessage = 'The original in the photo library "
                          "couldn''t be read. Reconnect its drive, then use Retry Failed Items.'"),
              2);
    EXPECT_EQ(setup.services->saved.size(), 128u);
    EXPECT_EQ(setup.services->completeBeforeSaving.load(), 0)
        << "rows complete before their previews were stored";

    // Everything is catalogued now, failed rows included: one (0, 0) value and nothing written.
    progress.clear();
    indexer.run(setup.catalogue.archiveId, control, {},
                [&](PhotosIndexer::Progress value) { progress.push_back(value); });
    EXPECT_EQ(progress, (std::vector<PhotosIndexer::Progress>{{0, 0}}));
    // Still 130 rows, so the second pass added no duplicates.
    EXPECT_EQ(setup.count("1"), 130);
}

TEST(PhotosIndexerTest, CancellingWhilePausedEndsWithoutWriting) {
    PhotosLibraryFixture setup;
    for (int id = 1; id <= 3; ++id) setup.addPhoto(id, "JPEG");
    auto indexer = setup.indexer();
    PauseGate pause;
    pause.pause();
    CancellationSource source;
    // The cancel arrives from another thread once the pass sleeps at the
    // gate, and must wake it.
    auto sawHeld = std::make_shared<std::promise<bool>>();
    // Taken before the task starts, and the promise is shared so that it outlives whichever side
    // finishes first.
    auto held = sawHeld->get_future();
    // run blocks this thread at the gate, so the cancel has to come from a pool thread.
    threadPool(Pool::blocking).start([&pause, &source, sawHeld] {
        const bool asleep = PauseGateProbe::waitForHeld(pause, 1, pax::testing::eventuallyLimit);
        // Cancels even when the wait timed out; otherwise run would stay at the paused gate and
        // the test would hang instead of failing.
        source.cancel();
        sawHeld->set_value(asleep);
    });
    EXPECT_THROW(indexer.run(setup.catalogue.archiveId, pause, source.token(), {}), CancelledError);
    // Besides checking the result, get waits until the task is done with pause and source, which
    // it holds by reference and which die with this function.
    EXPECT_TRUE(held.get()) << "the pass never waited at the gate";
    EXPECT_EQ(setup.count("1"), 0);
}

// A row is complete only with its preview stored: a failed save leaves rows
// failed (for a retry) and the pass failed, never complete rows without previews.
TEST(PhotosIndexerTest, RowsWhosePreviewsCannotBeStoredFailAndSoDoesThePass) {
    PhotosLibraryFixture setup;
    for (int id = 1; id <= 3; ++id) setup.addPhoto(id, "JPEG");
    setup.services->previewStoreFails = true;
    auto indexer = setup.indexer();
    PauseGate pause;
    // The runtime_error from the store surfaces as a PhotosIndexError once the pass ends, while
    // the counts below show that the three rows were still written as failed.
    EXPECT_THROW(indexer.run(setup.catalogue.archiveId, pause, {}, {}), PhotosIndexError);
    EXPECT_EQ(setup.services->completeBeforeSaving.load(), 0);
    EXPECT_EQ(setup.count("processingState = 4"), 0);
    EXPECT_EQ(setup.count("processingState = 5 AND errorMessage LIKE 'The preview for this item couldn''t%'"),
              3);
}

TEST(PhotosIndexerTest, APassThatCannotReadTheCatalogueFailsWithoutWriting) {
    PhotosLibraryFixture setup;
    for (int id = 1; id <= 3; ++id) setup.addPhoto(id, "JPEG");
    setup.services->catalogueUnreadable = true;
    auto indexer = setup.indexer();
    PauseGate pause;
    std::vector<PhotosIndexer::Progress> progress;
    // The DatabaseError from the lookup reaches the caller as a PhotosIndexError. Not even an
    // opening progress value arrives, so the known paths must be read before the first report.
    EXPECT_THROW(indexer.run(setup.catalogue.archiveId, pause, {},
                             [&](PhotosIndexer::Progress value) { progress.push_back(value); }),
                 PhotosIndexError);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(setup.count("1"), 0);
}

TEST(PhotosIndexerTest, VideosBecomeAVideoRowWithFramesOrAFailedRow) {
    PhotosLibraryFixture setup;
    setup.addVideo(1);
    setup.addVideo(2);
    auto indexer = setup.indexer();
    indexer.indexVideo = true;
    PauseGate control;
    std::vector<PhotosIndexer::Progress> progress;
    indexer.run(setup.catalogue.archiveId, control, {},
                [&](PhotosIndexer::Progress value) { progress.push_back(value); });
    EXPECT_EQ(progress.back(), (PhotosIndexer::Progress{2, 2}));
    // The exact path leaves out the frame row, whose path is video/1#1; the next check finds that
    // one through its source path.
    EXPECT_EQ(setup.count("relativePath = 'video/1' AND processingState = 4 AND stackId IS NOT NULL"), 1);
    EXPECT_EQ(setup.count("sourceRelativePath = 'video/1'"), 1);
    EXPECT_EQ(setup.services->saved.size(), 4u);  // a poster and a frame per video

    // A second fixture with its own catalogue keeps the rows of the successful videos out of this
    // count.
    PhotosLibraryFixture broken;
    broken.addVideo(3);
    broken.services->extractorWorks = false;
    auto failing = broken.indexer();
    failing.indexVideo = true;
    // An extractor that returns nothing doesn't end the pass: run returns normally and leaves a
    // failed row.
    failing.run(broken.catalogue.archiveId, control, {}, {});
    EXPECT_EQ(broken.count("relativePath = 'video/3' AND processingState = 5"), 1);
}

TEST(PhotosIndexerTest, ANeighbourThatThrowsFailsOnlyItsAsset) {
    PhotosLibraryFixture setup;
    setup.addPhoto(1, "JPEG");
    setup.addVideo(2);
    setup.services->neighboursThrow = true;
    auto indexer = setup.indexer();
    indexer.indexVideo = true;
    PauseGate control;
    std::vector<PhotosIndexer::Progress> progress;
    EXPECT_NO_THROW(indexer.run(setup.catalogue.archiveId, control, {},
                                [&](PhotosIndexer::Progress value) { progress.push_back(value); }));
    // Both assets count as done although neither succeeded, so progress still reaches its total.
    EXPECT_EQ(progress.back(), (PhotosIndexer::Progress{2, 2}));
    // Unlike the video, the photo does leave a failed row behind, and a later pass skips rows that
    // are already catalogued.
    EXPECT_EQ(setup.count("relativePath = 'photo/1' AND processingState = 5"), 1);
    // The video's rows were never written, so a later pass tries it again.
    EXPECT_EQ(setup.count("relativePath = 'video/2'"), 0);
}
