/*
 * Checks the images the store hands to the viewer, the grid and the remote host, from the file on
 * disk through decoding to the shared cache. The fixture opens a store with one archive rooted in
 * a scratch folder, and photos are made by copying fixture files into that folder. Picture tests
 * use the real decoder and compare size and pixels with vipsthumbnail or exiftool, so those tools
 * must be installed. Cache, refusal and cancellation tests install a counting decoder instead,
 * which shows whether an original was read at all. Both the decoder hook and the cache outlive a
 * single test, so set-up empties the cache and tear-down removes the hook.
 */
#include "StoreTestSupport.h"

#include "IndexingTestSupport.h"

#include "Previews/PreviewQImage.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

class ViewerImageTest : public ::testing::Test {
protected:
    // The archive row is inserted before the reload, so the store knows the archive by the time a
    // test asks for an image of it. The cache is emptied last, so entry counts in the tests start
    // from zero.
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        root = pax::testing::makeScratchFolder("paxellon-viewer");
        auto archive = makeArchive("Drive");
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive = store().db()->insertArchive(archive);
        archiveID = *archive.id;
        runToEnd(store().reloadArchives());
        sharedOriginalPreviewCache().removeAll();
    }
    // The hook is static and the installed lambdas capture the fixture or a test's locals; left in
    // place, it would call into destroyed objects in the next test.
    void TearDown() override { LibraryStore::originalDecoderForTesting = nullptr; }
    LibraryStore& store() { return *harness.store; }
    // Copying throws when the target exists, so a name can be used once per test. The photo is
    // built in memory and not inserted into the database.
    Photo photoOf(const std::string& fixture, const std::string& name) {
        std::filesystem::copy_file(pax::testing::fixturePath("Indexing/camera/" + fixture), root / name);
        return makePhoto(archiveID, name);
    }
    // A decoder that counts and makes a small grey image of the asked size.
    void countDecodes() {
        // The image is as wide as the size asked for and one pixel high, so a test can tell from
        // the width which request it belongs to. The extra step runs inside the decode, after the
        // count, which lets a test change the file or the cache at that moment.
        LibraryStore::originalDecoderForTesting = [this](const std::filesystem::path&, bool, int maxPixel) {
            ++decodes;
            if (duringDecode) duringDecode();
            return std::make_shared<const PreviewImage>(
                PreviewImage::allocate(maxPixel, 1, PreviewPixelFormat::gray8));
        };
    }
    StoreHarness harness;
    std::filesystem::path root;
    std::int64_t archiveID = 0;
    // Atomic because the decoder may run on a different thread from the one that reads the count.
    std::atomic<int> decodes{0};
    std::function<void()> duringDecode;
};

// The size vipsthumbnail makes of the same file, as the reference decoder.
std::pair<int, int> vipsthumbnailSize(const std::filesystem::path& file, int edge,
                                      const std::filesystem::path& out) {
    QProcess process;
    // The ">" after the size tells vipsthumbnail to shrink larger pictures only, so at "4096>" a
    // smaller picture keeps its own size.
    process.start("vipsthumbnail", {QString::fromStdString(file.string()), "-s", QString::number(edge) + ">",
                                    "-o", QString::fromStdString(out.string())});
    // If the tool is absent or fails, no output can be loaded, the reference is null and the size
    // comes back as 0 by 0, which the caller's size checks reject.
    process.waitForFinished(60000);
    QImage reference(QString::fromStdString(out.string()));
    return {reference.width(), reference.height()};
}

// Peak signal-to-noise ratio in decibels; higher means closer. If all channels are off by 20, the
// mean square is 400 and the result is about 22.1; off by 8 gives 64 and about 30.1. A null image
// or a different size gives 0, which fails any of the thresholds used here.
double psnr(const PreviewImage& image, const QImage& reference) {
    const QImage ours = qImageFromPreview(image).convertToFormat(QImage::Format_RGB888);
    if (ours.isNull() || ours.size() != reference.size()) return 0;
    const QImage theirs = reference.convertToFormat(QImage::Format_RGB888);
    double squared = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width() * 3; ++x) {
            // Rows are read through their own scan lines because QImage pads them to four-byte
            // boundaries. RGB888 has three bytes per pixel, hence the width times three.
            const double d = double(ours.constScanLine(y)[x]) - double(theirs.constScanLine(y)[x]);
            squared += d * d;
        }
    const double mse = squared / (double(ours.width()) * ours.height() * 3);
    // Identical pictures have no error to divide by, so they get a fixed high value.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST_F(ViewerImageTest, ViewerDecodesMatchVipsthumbnailAndStandUpright) {
    struct Case {
        const char* fixture;
        int edge;
    };
    // The same portrait-stored JPEG is asked for at two sizes, and the others bring in HEIF and
    // TIFF.
    for (const auto& c :
         {Case{"landscape_6.jpg", 4096}, Case{"landscape_6.jpg", 1024}, Case{"Canon_40D.jpg", 256},
          Case{"samplefilehub.heif", 1024}, Case{"Arbitro.tiff", 100}}) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.edge));
        // The size goes into the name because one fixture is copied twice, and the upright check
        // below relies on the name "1024-landscape_6.jpg".
        const std::string name = std::to_string(c.edge) + "-" + c.fixture;
        const auto photo = photoOf(c.fixture, name);
        const auto image = runToEnd(store().highResImage(photo, c.edge, false));
        ASSERT_NE(image, nullptr);
        // PNG is lossless, so saving the reference adds no error of its own to the comparison.
        const auto reference = root / (name + ".ref.png");
        const auto [width, height] = vipsthumbnailSize(root / name, c.edge, reference);
        EXPECT_EQ(image->width, width);
        EXPECT_EQ(image->height, height);
        EXPECT_LE(std::max(image->width, image->height), c.edge);
        // The limit is loose, about 20 levels per channel on average, because two decoders may
        // scale and round differently, yet a turned or wrong picture should fall below it.
        EXPECT_GT(psnr(*image, QImage(QString::fromStdString(reference.string()))), 22.0);
    }
    // landscape_6 stores portrait pixels with orientation 6: upright it is landscape.
    const auto upright =
        runToEnd(store().highResImage(makePhoto(archiveID, "1024-landscape_6.jpg"), 1024, false));
    ASSERT_NE(upright, nullptr);
    EXPECT_GT(upright->width, upright->height);
}

// A RAW file shows the picture the camera embedded in it, as exiftool extracts it.
TEST_F(ViewerImageTest, ARawFileShowsTheEmbeddedPreviewExiftoolExtracts) {
    // The embedded JPEG is 1600 by 1067 while the RAW claims 6000 by 4000, so the size alone tells
    // which of the two was shown.
    const auto embedded = pax::testing::makeJPEG(1600, 1067, 92);
    pax::testing::writeBytes(root / "DSC_0001.NEF",
                             pax::testing::makeRawLikeTiff(embedded, 6000, 4000, "NIKON CORPORATION",
                                                           "NIKON D850", "2021:07:04 18:30:05"));
    // exiftool names an embedded JPEG by where it sits; this file's sits in IFD0.
    QImage reference;
    // The tags are tried in order and the first whose output decodes as a JPEG is the reference.
    // An absent tag yields no data and a null image, which moves on to the next.
    for (const char* tag : {"-PreviewImage", "-JpgFromRaw", "-OtherImage"}) {
        QProcess exiftool;
        exiftool.start("exiftool", {"-b", tag, QString::fromStdString((root / "DSC_0001.NEF").string())});
        ASSERT_TRUE(exiftool.waitForFinished(60000));
        reference = QImage::fromData(exiftool.readAllStandardOutput(), "JPEG");
        if (!reference.isNull()) break;
    }
    ASSERT_FALSE(reference.isNull());

    // Asking for 4096 must not enlarge the 1600-pixel preview; its size has to equal the reference
    // exactly.
    const auto image = runToEnd(store().highResImage(makePhoto(archiveID, "DSC_0001.NEF"), 4096, false));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, reference.width());
    EXPECT_EQ(image->height, reference.height());
    EXPECT_GT(psnr(*image, reference), 30.0);
    // At a smaller size the same picture, scaled.
    const auto small = runToEnd(store().highResImage(makePhoto(archiveID, "DSC_0001.NEF"), 800, false));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, 800);
    // The reference is scaled to the size the store chose, since halving 1067 gives 533.5 and
    // either rounding would do. The ratio function needs equal sizes, or it returns 0.
    EXPECT_GT(psnr(*small, reference.scaled(small->width, small->height, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation)),
              25.0);
}

TEST_F(ViewerImageTest, EachSizeIsDecodedOnceAndThenServedFromTheCache) {
    countDecodes();
    const auto photo = photoOf("Canon_40D.jpg", "a.jpg");
    EXPECT_NE(runToEnd(store().highResImage(photo, 4096, false)), nullptr);
    EXPECT_NE(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    // Two sizes of one photo take two decodes and fill two cache entries.
    EXPECT_EQ(decodes, 2);
    EXPECT_EQ(sharedOriginalPreviewCache().count(), 2u);
    const auto again = runToEnd(store().highResImage(photo, 4096, false));
    ASSERT_NE(again, nullptr);
    // The width shows that the cache returned the 4096 entry and not the 1024 one stored after it.
    EXPECT_EQ(again->width, 4096);
    EXPECT_EQ(decodes, 2);
}

TEST_F(ViewerImageTest, AFileThatChangesOrAClearDuringTheDecodeIsShownButNotCached) {
    countDecodes();
    const auto photo = photoOf("Canon_40D.jpg", "a.jpg");
    // Appending changes the file between the start of the decode and its end, so the result may no
    // longer match what is on disk. The caller still gets it, but the cache stays empty.
    duringDecode = [this] { std::ofstream(root / "a.jpg", std::ios::app) << "more"; };
    EXPECT_NE(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    EXPECT_EQ(sharedOriginalPreviewCache().count(), 0u);
    // Emptying the cache during a decode must also hold for that decode: storing its result
    // afterwards would bring back what was just cleared.
    duringDecode = [] { sharedOriginalPreviewCache().removeAll(); };
    EXPECT_NE(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    EXPECT_EQ(sharedOriginalPreviewCache().count(), 0u);
    duringDecode = nullptr;
    EXPECT_NE(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    // All three requests reached the decoder, since neither of the first two left an entry. Only
    // the undisturbed third one is kept.
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(sharedOriginalPreviewCache().count(), 1u);
}

// Goes through the reasons for refusing an image one by one, with the decoder counting. The count
// stays at 0 until the archive is readable again, so a refusal must come before the original is
// decoded.
TEST_F(ViewerImageTest, NoImageForMissingArchivesOfflineDrivesMissingFilesAndCancelledCallers) {
    countDecodes();
    auto photo = photoOf("Canon_40D.jpg", "a.jpg");
    auto elsewhere = photo;
    // An id that belongs to no archive in the store.
    elsewhere.archiveId = archiveID + 100;
    EXPECT_EQ(runToEnd(store().highResImage(elsewhere, 1024, false)), nullptr);
    EXPECT_EQ(runToEnd(store().highResImage(elsewhere, 1024, true)), nullptr);
    auto missing = makePhoto(archiveID, "gone.jpg");
    EXPECT_EQ(runToEnd(store().highResImage(missing, 1024, false)), nullptr);
    CancellationSource cancelled;
    // Cancelled before the request is made, so the token is already set when the store first looks
    // at it.
    cancelled.cancel();
    EXPECT_EQ(runToEnd(store().highResImage(photo, 1024, false, cancelled.token())), nullptr);
    store().setOfflineArchiveIDs({archiveID});
    EXPECT_EQ(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    // Taken back before the next step, so that the relink mark alone decides there.
    store().setOfflineArchiveIDs({});
    // An archive marked for relinking is checked afresh: still unreadable, no image.
    store().setNeedsRelinkArchiveIDs({archiveID});
    store().setAccessProbeForTesting([](const Blob&) { return ArchiveAccessProbe::Outcome::needsAccess(); });
    EXPECT_EQ(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    EXPECT_EQ(decodes, 0);
    // A failed check keeps the mark, so the next request checks again.
    EXPECT_TRUE(store().needsRelinkArchiveIDs().contains(archiveID));
    // Readable again: the mark goes and the original is read.
    store().setAccessProbeForTesting(nullptr);
    EXPECT_NE(runToEnd(store().highResImage(photo, 1024, false)), nullptr);
    EXPECT_EQ(decodes, 1);
    EXPECT_FALSE(store().needsRelinkArchiveIDs().contains(archiveID));
}

// Starts a slow decode, queues a second request behind it, and cancels the second while it waits.
// The one counted decode belongs to the slow file, so the cancelled request never got as far as
// the decoder.
TEST_F(ViewerImageTest, ACancelWhileWaitingBehindAnotherDecodeEndsWithoutTouchingTheFile) {
    const auto photo = photoOf("Canon_40D.jpg", "a.jpg");
    CancellationSource source;
    std::atomic<bool> release{false};
    LibraryStore::originalDecoderForTesting = [&](const std::filesystem::path& file, bool, int maxPixel) {
        ++decodes;
        // Holds the first decode until the test lets go, which guarantees that the cancel arrives
        // while it is still running.
        if (file.filename() == "slow.jpg")
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_shared<const PreviewImage>(
            PreviewImage::allocate(maxPixel, 1, PreviewPixelFormat::gray8));
    };
    const auto slow = photoOf("Canon_40D.jpg", "slow.jpg");
    auto first = store().highResImage(slow, 64, false);
    auto second = store().highResImage(photo, 64, false, source.token());
    source.cancel();
    // Must come before either task is run to its end, or the slow decoder would loop forever. It
    // comes after the cancel, so the second request cannot slip through first.
    release = true;
    EXPECT_NE(runToEnd(std::move(first)), nullptr);
    EXPECT_EQ(runToEnd(std::move(second)), nullptr);
    EXPECT_EQ(decodes, 1);
}

TEST_F(ViewerImageTest, TheGridReadsOriginalsOnlyOfCompleteStillsOnUsableDrivesWhileTheViewerIsClosed) {
    auto photo = makePhoto(archiveID, "a.jpg");
    const auto archive = store().archives().front();
    // Worked out from the drive's connection instead of assumed true, since the state of the
    // scratch folder's volume depends on the machine. The enum is ordered, so anything above
    // unavailable counts as usable.
    const bool usable = store().driveConnection(archive) > LibraryStore::DriveConnection::unavailable;
    EXPECT_EQ(store().canLoadGridQualityPreview(photo), usable);
    // From here on one condition is broken at a time, on a copy of the photo or with the store's
    // setting put back, so each refusal has a single cause.
    store().setIsViewerPresented(true);
    EXPECT_FALSE(store().canLoadGridQualityPreview(photo));
    store().setIsViewerPresented(false);
    auto frame = photo;
    // A video time marks the photo as a frame of a video, not a still.
    frame.videoTimeSeconds = 1.5;
    EXPECT_FALSE(store().canLoadGridQualityPreview(frame));
    auto pending = photo;
    pending.processingState = ProcessingState::pending;
    EXPECT_FALSE(store().canLoadGridQualityPreview(pending));
    store().setOfflineArchiveIDs({archiveID});
    EXPECT_FALSE(store().canLoadGridQualityPreview(photo));
    auto list = store().archives();
    list.front().kind = ArchiveKind::photosLibrary;
    // The offline mark is lifted first, so the archive's kind is what the last check tests.
    store().setOfflineArchiveIDs({});
    store().setArchives(list);
    EXPECT_FALSE(store().canLoadGridQualityPreview(photo));
}

TEST_F(ViewerImageTest, TheRemoteHostGetsAJPEGOfTheViewerImage) {
    const auto photo = photoOf("Canon_40D.jpg", "a.jpg");
    const auto jpeg = runToEnd(store().highResJPEG(photo, 64));
    ASSERT_TRUE(jpeg);
    // Makes sure the bytes indexed below exist.
    ASSERT_GT(jpeg->size(), 3u);
    // JPEG data begins with the bytes FF D8.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(jpeg->data(), static_cast<int>(jpeg->size()), "JPG"));
    // The requested 64 limits the longer side, whichever that is.
    EXPECT_EQ(std::max(decoded.width(), decoded.height()), 64);
}
