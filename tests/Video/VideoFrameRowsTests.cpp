/*
 * Checks how one extracted video becomes an updated video row plus one row for each frame other
 * than the poster. The helpers build a stored video and an extraction, and the function under test
 * gets the current time as an argument, which keeps results repeatable. The tests follow the
 * poster choice, frame numbering, capture dates and folder paths into the returned rows.
 */
#include "Video/VideoFrames.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace pax;

namespace {

// Builds the date in UTC, so expectations don't depend on the time zone of the machine.
Date utc(int y, int mo, int d, int h, int mi, int s) {
    return Date{
        std::chrono::milliseconds(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch())};
}

// Carries an old camera make, metadata and error message on purpose, so a test can see whether an
// extraction replaces or clears them.
Photo video() {
    Photo p;
    p.id = 41;
    p.archiveId = 7;
    p.relativePath = "trips/clip.mp4";
    p.fileName = "clip.mp4";
    p.fileExtension = "mp4";
    p.folderPath = "trips";
    p.fileSize = 1234;
    p.fileModifiedAt = utc(2020, 1, 1, 0, 0, 0);
    p.metadataJSON = "{\"old\":1}";
    p.cameraMake = "Earlier";
    p.errorMessage = "before";
    return p;
}

VideoExtraction extraction(std::vector<double> times, std::size_t poster) {
    VideoExtraction e;
    // Each picture is a single byte holding its own index, so frame 3 is recognisable by the blob
    // {3} wherever it ends up.
    for (std::size_t i = 0; i < times.size(); ++i)
        e.frames.push_back({static_cast<std::int64_t>(i), times[i], Blob{static_cast<std::uint8_t>(i)}, 0});
    e.posterIndex = poster;
    e.meta.durationSeconds = 12.5;
    return e;
}

}  // namespace

// The only frame is the poster, which lives on the video's own row, so no frame rows remain.
TEST(VideoFrameRows, OneFrameGivesNoRowsAndThePosterTime) {
    const Date now = utc(2024, 5, 1, 9, 0, 0);
    VideoFrameRows rows = videoFrameRows(video(), extraction({6.25}, 0), std::nullopt, now);
    EXPECT_TRUE(rows.frames.empty());
    EXPECT_EQ(rows.video.videoTimeSeconds, 6.25);
    EXPECT_EQ(rows.video.stackOrder, 0);
    EXPECT_EQ(rows.video.metadataJSON, R"({"durationSeconds":12.5,"isVideo":true})");
    EXPECT_FALSE(rows.video.cameraMake);  // the metadata has none: the earlier value goes
    EXPECT_FALSE(rows.video.errorMessage);
    EXPECT_EQ(rows.video.processingState, ProcessingState::complete);
    EXPECT_TRUE(rows.video.isRepresentative);
    EXPECT_EQ(rows.video.updatedAt, now);
    EXPECT_EQ(rows.posterJPEG, Blob{0});
}

TEST(VideoFrameRows, FramesBesideThePosterBecomeRowsInOrder) {
    const Date now = utc(2024, 5, 1, 9, 0, 0);
    // The poster is index 2, so the video takes time 90.5 and order 2. The rows left are 0, 1, 3
    // and 4: they keep their places in the extraction instead of being renumbered.
    VideoExtraction e = extraction({1, 2, 90.5, 4, 5}, 2);
    e.meta.capturedAt = utc(2023, 3, 3, 10, 0, 0);
    e.meta.pixelWidth = 1920;
    VideoFrameRows rows = videoFrameRows(video(), e, std::nullopt, now);
    EXPECT_EQ(rows.video.stackOrder, 2);
    EXPECT_EQ(rows.video.videoTimeSeconds, 90.5);
    ASSERT_EQ(rows.frames.size(), 4u);
    const std::vector<int> positions = {0, 1, 3, 4};
    for (std::size_t k = 0; k < 4; ++k) {
        const Photo& p = rows.frames[k].photo;
        const int i = positions[k];
        EXPECT_EQ(p.stackOrder, i);
        // The path is the video's own, a byte of value 1 and the frame's index, which keeps every
        // frame's path distinct from the others and from the video's.
        EXPECT_EQ(p.relativePath, std::string("trips/clip.mp4\x01") + std::to_string(i));
        EXPECT_EQ(p.folderPath, "trips");
        EXPECT_EQ(p.sourceRelativePath, "trips/clip.mp4");
        // A frame row has no file of its own: its size is 0 and the source path points back to the
        // video.
        EXPECT_EQ(p.fileSize, 0);
        EXPECT_FALSE(p.id);
        EXPECT_FALSE(p.isRepresentative);
        EXPECT_FALSE(p.metadataJSON);
        EXPECT_EQ(p.pixelWidth, 1920);
        EXPECT_EQ(p.videoTimeSeconds, e.frames[static_cast<std::size_t>(i)].timeSeconds);
        // Works because each frame beside the poster has a time one above its index: index 3 lies
        // at 4 s, so its date is the capture date plus 4 s.
        EXPECT_EQ(p.capturedAt, *e.meta.capturedAt + std::chrono::seconds(i + 1));
        EXPECT_EQ(rows.frames[k].jpeg, Blob{static_cast<std::uint8_t>(i)});
    }
}

TEST(VideoFrameRows, CaptureDateFallsBackAndFramesAddTheirTime) {
    const Date now = utc(2024, 5, 1, 9, 0, 0);
    VideoExtraction e = extraction({0, 90.5}, 0);
    // Neither the metadata's date (too far in the future) nor the fallback (before 1826) is plausible.
    e.meta.capturedAt = now + std::chrono::hours(24 * 4000);
    VideoFrameRows none = videoFrameRows(video(), e, utc(1800, 1, 1, 0, 0, 0), now);
    EXPECT_FALSE(none.video.capturedAt);
    // With no usable base date a frame gets none either, rather than a date made from its offset
    // alone.
    EXPECT_FALSE(none.frames[0].photo.capturedAt);
    VideoFrameRows fallback = videoFrameRows(video(), e, utc(2022, 1, 1, 10, 0, 0), now);
    EXPECT_EQ(fallback.video.capturedAt, utc(2022, 1, 1, 10, 0, 0));
    // The poster is index 0, so the first row is the frame at 90.5 s: 10:00:00 plus 90.5 s is
    // 10:01:30.5.
    EXPECT_EQ(fallback.frames[0].photo.capturedAt,
              utc(2022, 1, 1, 10, 1, 30) + std::chrono::milliseconds(500));
}

// The video still carries the folder "trips" from the helper, so the empty result shows that a
// frame's folder comes from the relative path, not from that field.
TEST(VideoFrameRows, AVideoAtTheRootHasAnEmptyFolder) {
    Photo root = video();
    root.relativePath = "clip.mp4";
    VideoFrameRows rows = videoFrameRows(root, extraction({1, 2}, 1), std::nullopt, utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(rows.frames[0].photo.folderPath, "");
}
