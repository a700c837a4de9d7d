/*
 * Runs the photo-library scan against a small catalogue of three generated stills and checks what
 * it leaves behind. The fixture writes the stills, builds the catalogue over them and points an
 * opened store at it; a scan then creates the archive, its photo rows and their previews. Later
 * tests check the indexer built from the settings, the scan at startup and the pictures read back
 * for the viewer. Results are read partly from the store's state and partly from its database,
 * because both have to agree after a pass.
 */
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Previews/PreviewQImage.h"
#include "Previews/PreviewStore.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Sources/PhotosIndexer.h"
#include "Store/LibraryPhotosIndexerServices.h"
#include "support/Eventually.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::eventually;
using pax::testing::makePhotosLibrary;
using pax::testing::runToEnd;
using pax::testing::sqlite3Lines;

namespace {

class PhotosScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        std::vector<std::filesystem::path> stills;
        for (int i = 0; i < 3; ++i) {
            // Size and colour differ per still, so a picture can be traced to its source: still 2
            // is 66 wide with red 80 and blue 140.
            QImage image(64 + i, 48, QImage::Format_RGB32);
            image.fill(QColor(40 * i, 90, 200 - 30 * i));
            const auto file = folder / ("IMG_" + std::to_string(i) + ".jpg");
            ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
            stills.push_back(file);
        }
        // The stills have to be on disk before the catalogue over them is made, and the store is
        // pointed at it last.
        library = makePhotosLibrary(folder, stills);
        store().setPhotosLibraryFileForTesting(library);
    }
    void TearDown() override {
        // The store goes first, while the catalogue it was pointed at still exists. store() must
        // not be called after this.
        harness.store.reset();
        std::filesystem::remove_all(folder);
    }
    LibraryStore& store() { return *harness.store; }
    // Reads the rows from the database and not the store's own list, so a row added twice would
    // show up here.
    std::vector<Archive> photosArchives() {
        std::vector<Archive> found;
        for (const auto& archive : store().db()->allArchives())
            if (archive.kind == ArchiveKind::photosLibrary) found.push_back(archive);
        return found;
    }
    // The state expected once no pass is running: no connecting flag, no control object, no
    // progress and no pause. It holds after a finished scan and also after one that found no
    // library.
    void expectIdle() {
        EXPECT_FALSE(store().isConnectingPhotos());
        EXPECT_EQ(store().photosControl(), nullptr);
        EXPECT_FALSE(store().photosIndexProgress());
        EXPECT_FALSE(store().isPhotosPaused());
    }

    pax::testing::StoreHarness harness;
    std::filesystem::path folder = pax::testing::makeScratchFolder("paxellon-shotwell-");
    std::filesystem::path library;
};

}  // namespace

TEST_F(PhotosScanTest, WithoutALibraryOnlyTheAnswerIsStored) {
    store().setPhotosLibraryFileForTesting(folder / "missing" / "photo.db");
    // Starts from the opposite answer, so the restricted value checked below can only have been
    // written by the scan.
    store().setPhotosAuthorization(PhotosAuthorization::authorized);
    runToEnd(store().scanPhotosLibrary());
    EXPECT_EQ(store().photosAuthorization(), PhotosAuthorization::restricted);
    EXPECT_TRUE(photosArchives().empty());
    EXPECT_TRUE(store().recentActivity().empty());
    expectIdle();
}

TEST_F(PhotosScanTest, TheFirstScanMakesTheArchiveAndIndexesTheLibrary) {
    store().setIsPhotosPaused(true);  // a pause from before does not hold the new pass
    const Date before = now();
    runToEnd(store().scanPhotosLibrary());
    expectIdle();
    EXPECT_EQ(store().photosAuthorization(), PhotosAuthorization::authorized);
    auto archives = photosArchives();
    ASSERT_EQ(archives.size(), 1u);
    // Taken by value because archives is assigned again further down, while this id is still
    // needed for the comparison.
    const Archive archive = archives.front();
    EXPECT_EQ(archive.name, "Shotwell Photo Library");
    EXPECT_EQ(archive.sortOrder, *archive.id);
    EXPECT_EQ(archive.totalPhotos, 3);
    EXPECT_EQ(archive.totalVideos, 0);
    ASSERT_TRUE(archive.lastIndexedAt);
    // The second of slack keeps a stored time that was rounded down from failing the comparison.
    EXPECT_GE(secondsSince1970(*archive.lastIndexedAt), secondsSince1970(before) - 1);

    // Every still is a complete record with a stored preview that decodes.
    const auto db = applicationDataDirectory() / "index.sqlite";
    // The query gets the path of the database file and does not go through store().db(). It
    // filters on the complete state, so three ids mean that all three stills were fully processed
    // and not merely inserted.
    const auto rows = sqlite3Lines(
        db, "SELECT id FROM photo WHERE archiveId = " + std::to_string(*archive.id) +
                " AND processingState = " + std::to_string(static_cast<int>(ProcessingState::complete)) +
                " ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        const auto preview = store().previewStore()->previewData(std::stoll(row));
        ASSERT_TRUE(preview);
        EXPECT_TRUE(StoredPreviewPolicy::decodeImage(*preview));
    }
    ASSERT_FALSE(store().recentActivity().empty());
    EXPECT_EQ(store().recentActivity().front().title, "Scanned Shotwell Photo Library");
    EXPECT_EQ(store().recentActivity().front().subtitle,
              QString::fromUtf8("3 photos \u00B7 0 videos indexed"));

    // A second scan reuses the archive and adds nothing twice.
    runToEnd(store().scanPhotosLibrary());
    archives = photosArchives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives.front().id, archive.id);
    EXPECT_EQ(archives.front().totalPhotos, 3);
    expectIdle();
}

TEST_F(PhotosScanTest, AScanWhileOneRunsDoesNothing) {
    // No scan is really running; the flag alone has to turn the call away. The library from SetUp
    // is readable, so a scan that went ahead would replace the denied answer with authorized. The
    // flag also has to stay set, since the refused call did not raise it.
    store().setIsConnectingPhotos(true);
    store().setPhotosAuthorization(PhotosAuthorization::denied);
    runToEnd(store().scanPhotosLibrary());
    EXPECT_TRUE(photosArchives().empty());
    EXPECT_EQ(store().photosAuthorization(), PhotosAuthorization::denied) << "access was not even asked";
    EXPECT_TRUE(store().isConnectingPhotos());
}

TEST_F(PhotosScanTest, ThePassFollowsTheSettings) {
    // Edge and jpeg are expected on both the preview generator and the video extractor, while
    // storedEdge and storedQuality describe the AVIF preview that is kept.
    struct Case {
        PreviewQuality quality;
        bool video;
        int edge;
        double jpeg;
        int storedEdge;
        int storedQuality;
    };
    // The stored edge is larger than the working edge in every row, for example 512 against 384.
    // Stored quality does not fall in step with the setting: low has 50 and standard 48, at a
    // smaller edge.
    for (const Case c : {Case{PreviewQuality::high, true, 384, 0.6, 512, 60},
                         Case{PreviewQuality::standard, false, 256, 0.5, 384, 48},
                         Case{PreviewQuality::low, true, 192, 0.45, 256, 50}}) {
        harness.settings.setPreviewQuality(c.quality);
        harness.settings.setIndexVideo(c.video);
        harness.settings.setVideoFrameCap(17);
        // Built anew in each round, after the settings are changed, so it has to pick up the
        // values just set.
        const PhotosIndexer indexer = store().photosIndexer();
        EXPECT_EQ(indexer.previewGenerator.maxPixelSize, c.edge);
        EXPECT_DOUBLE_EQ(indexer.previewGenerator.jpegQuality, c.jpeg);
        EXPECT_EQ(indexer.indexVideo, c.video);
        EXPECT_EQ(indexer.batchSize, 64);
        EXPECT_EQ(indexer.videoBatchSize, 3);
        // The indexer holds its services through a base type, and the cast reaches the concrete
        // one. The pointer is borrowed and valid only as long as indexer lives.
        const auto* services = dynamic_cast<const LibraryPhotosIndexerServices*>(indexer.services.get());
        ASSERT_NE(services, nullptr);
        EXPECT_EQ(services->generator().storedPreviewPolicy,
                  StoredPreviewPolicy::avif(c.storedEdge, c.storedQuality));
        // An assertion, because the block below dereferences the extractor. With video indexing
        // off, as in the standard row, there must be none.
        ASSERT_EQ(services->extractor().has_value(), c.video);
        if (c.video) {
            const auto& extractor = *services->extractor();
            EXPECT_EQ(extractor.maxPixelSize, c.edge);
            EXPECT_DOUBLE_EQ(extractor.jpegQuality, c.jpeg);
            EXPECT_DOUBLE_EQ(extractor.framesPerMinute, 4.0);
            EXPECT_EQ(extractor.frameCap, 17);
            EXPECT_DOUBLE_EQ(extractor.perClipTimeout, 20.0);
            EXPECT_EQ(extractor.mediaToolBatchSize, 8);
        }
    }
}

TEST_F(PhotosScanTest, OpeningScansTheLibraryOnlyWhenAskedAndFullyAllowed) {
    // Resuming is switched off so that activity seen later can be put down to the scan-on-open
    // setting.
    harness.settings.setAutoResumeOnOpen(false);
    runToEnd(store().scanPhotosLibrary());  // the archive exists now
    // The scan above left an entry, and the loop takes an empty list to mean that no scan ran.
    store().setRecentActivity({});
    for (const bool scanOnOpen : {false, true}) {
        for (const auto grant : {PhotosAuthorization::limited, PhotosAuthorization::authorized}) {
            SCOPED_TRACE(::testing::Message() << scanOnOpen << " " << int(grant));
            harness.settings.setAutoScanNewOnOpen(scanOnOpen);
            store().setPhotosAuthorization(grant);
            runToEnd(store().runStartupWork());
            // True in one of the four rounds: limited access is not enough, and neither is full
            // access with the setting off.
            const bool expected = scanOnOpen && grant == PhotosAuthorization::authorized;
            if (expected) {
                // The startup scan may still be running when runStartupWork ends, so the result is
                // polled. Activity is awaited first, because the connecting flag is also false
                // before a scan has begun.
                ASSERT_TRUE(eventually([&] { return !store().recentActivity().empty(); }));
                ASSERT_TRUE(eventually([&] { return !store().isConnectingPhotos(); }));
            } else {
                EXPECT_FALSE(store().isConnectingPhotos());
            }
            EXPECT_EQ(store().recentActivity().empty(), !expected);
            store().setRecentActivity({});
        }
    }
}

// The viewer's picture of a Photos-library record comes from the library, at
// the size asked; a record the library no longer has gives none, after retries.
TEST_F(PhotosScanTest, TheViewerReadsAPhotosRecordsPictureFromTheLibrary) {
    runToEnd(store().scanPhotosLibrary());
    const auto archives = photosArchives();
    ASSERT_EQ(archives.size(), 1u);
    // Widths are 64, 65 and 66, so ordering by pixelWidth makes photos[i] the record of still i,
    // whatever order the rows were inserted in.
    const auto photos = store().db()->dbWriter().read([&](Connection& c) {
        return c.fetchRecords<Photo>("SELECT * FROM photo WHERE archiveId = ? ORDER BY pixelWidth",
                                     *archives[0].id);
    });
    ASSERT_EQ(photos.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // 4096 is far above the size of the stills, and the picture has to come back at its own
        // size, not enlarged.
        const auto image = runToEnd(store().highResImage(photos[i], 4096, false));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 64 + i);
        EXPECT_EQ(image->height, 48);
        // Row 24 is the middle of the 48 rows. The tolerance of 12 allows for JPEG loss.
        const QColor centre = qImageFromPreview(*image).pixelColor(image->width / 2, 24);
        EXPECT_NEAR(centre.red(), 40 * i, 12);
        EXPECT_NEAR(centre.blue(), 200 - 30 * i, 12);
    }
    // The size asked for limits the longer side: the still of 66 by 48 comes back with 33 as its
    // longer side.
    const auto small = runToEnd(store().highResImage(photos[2], 33, false));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(std::max(small->width, small->height), 33);

    // The copy keeps its id and archive, so the unknown path alone has to lead to the empty
    // result.
    Photo gone = photos[0];
    gone.relativePath = "no-such-record";
    EXPECT_EQ(runToEnd(store().highResImage(gone, 1024, false)), nullptr);
}
