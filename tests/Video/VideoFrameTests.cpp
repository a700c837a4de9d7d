/*
 * Checks the frame plan as plain arithmetic first, then runs VideoFrameExtractor on clips that
 * ffmpeg makes in a scratch folder. A typical clip test makes the clip, drives extract to its end
 * with runToEnd, and compares the frame times with ffprobe's report or with times worked out by
 * hand. Failures are compared by error code through extractCode. The clip tests need ffmpeg on the
 * PATH, some also ffprobe, and the rotation test heif-convert as well.
 */
#include "Platform/Clocks.h"
#include "Previews/PlatformImageCodec.h"
#include "Sources/PhotosIndexer.h"
#include "Sources/PhotosLibraryService.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/RawBridge.h"
#include "Video/VideoFrames.h"

#include "support/Fifo.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <locale>

using namespace pax;
using namespace pax::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes unchanged, and an existing file of that name is replaced.
void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads raw characters up to the end without skipping white space. A file that cannot be opened
// gives an empty vector.
Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Built in UTC, so the expected dates do not depend on the time zone of the machine running the
// tests.
Date utc(int y, int mo, int d, int h, int mi, int s) {
    return Date{
        std::chrono::milliseconds(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch())};
}

// gtest builds a new fixture object for each test, so the folder initialiser gives each one its
// own scratch folder, and TearDown deletes it with the clips inside.
class VideoFrames : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-video-");
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A clip made by ffmpeg from a lavfi source; `extra` goes before the output.
    std::filesystem::path makeClip(const std::string& name, const QString& source,
                                   const QStringList& extra = {}) {
        auto file = folder / name;
        // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite without
        // asking, so the call cannot stop at a prompt.
        QStringList arguments = {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source};
        // Options placed after -i and before the output name apply to the output, which is why
        // encoder settings and metadata are passed in `extra`.
        arguments << extra << QString::fromStdString(file.string());
        // An ASSERT would not compile in a function that returns a value, so a failed ffmpeg run
        // is recorded and the path is still returned.
        EXPECT_EQ(QProcess::execute("ffmpeg", arguments), 0) << name;
        return file;
    }
    // Frame times as ffprobe reports them, key frames only when asked.
    std::vector<double> probeFrameTimes(const std::filesystem::path& file, bool keyOnly) {
        QProcess probe;
        // ffprobe prints the fields in its own order, not the order asked for: key_frame comes
        // first and pts_time second. A key frame at four seconds reads "1,4.000000".
        QStringList arguments = {"-v",  "error",         "-select_streams",
                                 "v:0", "-show_entries", "frame=pts_time,key_frame",
                                 "-of", "csv=p=0",       QString::fromStdString(file.string())};
        probe.start("ffprobe", arguments);
        // -1 waits without a time limit, so the whole output is there when it is split below.
        probe.waitForFinished(-1);
        std::vector<double> times;
        for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
            QList<QByteArray> parts = line.trimmed().split(',');
            // Skips the empty piece after the last newline, and lines that lack one of the two
            // fields.
            if (parts.size() < 2) continue;
            if (keyOnly && parts[0] != "1") continue;
            times.push_back(parts[1].toDouble());
        }
        return times;
    }
};

// Turns an expected failure into a code to compare. Exceptions of other types pass through and
// fail the test in gtest. When nothing is thrown the returned code is just a filler, but
// ADD_FAILURE has already failed the test, even one that expects notReadable.
VideoExtractError::Code extractCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const VideoExtractError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no VideoExtractError";
    return VideoExtractError::Code::notReadable;
}

// The file starts with a box: four bytes of size, then the type "ftyp", then the main brand
// "heic". The size test comes first so that the slice from 4 to 12 stays inside the data.
bool isHEIC(const Blob& bytes) {
    return bytes.size() > 12 && std::string(bytes.begin() + 4, bytes.begin() + 12) == "ftypheic";
}

}  // namespace

// ---- the frame plan -----------------------------------------------------------

TEST(VideoFramePlan, TimesFollowTheRoundedCountAndTheCap) {
    // The count is duration times frames per minute over 60, rounded, at least one and at most the
    // cap. Each frame sits in the middle of an equal share. With the default of 4 a minute, 22.5 s
    // gives 1.5, so two frames with shares of 11.25 s, at 5.625 and 16.875.
    struct Case {
        double duration;
        std::int64_t cap;
        std::vector<double> times;
    };
    std::vector<double> hour;
    // An hour asks for 240 frames and the cap cuts that to 60, so each share is 60 s and the first
    // middle is at 30 s.
    for (int i = 0; i < 60; ++i) hour.push_back(30.0 + 60.0 * i);
    const std::vector<Case> cases = {
        {10, 60, {5}},
        {20, 60, {10}},
        {22.5, 60, {5.625, 16.875}},  // 1.5 rounds away from zero
        {90, 60, {7.5, 22.5, 37.5, 52.5, 67.5, 82.5}},
        {3600, 60, hour},
        {3600, 1, {1800}},
        {3600, 0, {1800}},
        {3600, -4, {1800}},
    };
    for (const Case& c : cases) {
        // A new extractor per case keeps one case's cap from reaching the next.
        VideoFrameExtractor extractor;
        extractor.frameCap = c.cap;
        // The times are compared exactly, not within a tolerance, so a change in the order of the
        // arithmetic can show up here.
        EXPECT_EQ(extractor.sampleTimes(c.duration), c.times) << c.duration << " s, cap " << c.cap;
    }
}

TEST(VideoFramePlan, ADurationThatCannotBeCountedIsUnreadable) {
    VideoFrameExtractor extractor;
    // The first value is finite but far beyond a 64-bit count. Converting such a double, an
    // infinity or a NaN to an integer is undefined in C++, so the error has to come before the
    // conversion.
    for (double duration : {1.0e300, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(extractCode([&] { extractor.sampleTimes(duration); }), VideoExtractError::Code::notReadable)
            << duration;
}

TEST(VideoFramePlan, PosterIsTheFirstHighestScore) {
    // The frames differ in their last field alone, the content score, since that is what the
    // choice of poster depends on.
    auto frames = [](std::vector<double> scores) {
        std::vector<ExtractedFrame> list;
        for (double s : scores) list.push_back({0, 0, {}, s});
        return list;
    };
    EXPECT_EQ(VideoFrameExtractor::posterIndex(frames({4})), 0u);
    // The score 7 stands at positions 1 and 3, and the earlier one wins.
    EXPECT_EQ(VideoFrameExtractor::posterIndex(frames({1, 7, 3, 7})), 1u);
    // A clip whose frames all score zero still gets a poster, the first frame.
    EXPECT_EQ(VideoFrameExtractor::posterIndex(frames({0, 0, 0})), 0u);
}

TEST(VideoFramePlan, ContentScoreIsTheVarianceOfAnEightByEightGreyThumbnail) {
    PreviewImage flat = PreviewImage::allocate(64, 48, PreviewPixelFormat::rgb8);
    // Filling row by row through mutableRow assumes nothing about how rows follow each other in
    // memory. An even picture has no variance, so the score is exactly 0.
    for (int y = 0; y < 48; ++y) std::fill(flat.mutableRow(y), flat.mutableRow(y) + 64 * 3, 90);
    EXPECT_EQ(VideoFrameExtractor::contentScore(flat), 0.0);
    // Left half black, right half white: 32 cells at 0 and 32 at 255.
    PreviewImage halves = PreviewImage::allocate(64, 48, PreviewPixelFormat::rgb8);
    // Each thumbnail cell covers 8 by 6 pixels, so the edge at x = 32 falls between two cells and
    // none of them mixes black with white.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) std::fill_n(halves.mutableRow(y) + x * 3, 3, x < 32 ? 0 : 255);
    // The mean is 127.5 and each cell lies 127.5 away from it, so the variance is 127.5 squared,
    // 16256.25.
    EXPECT_DOUBLE_EQ(VideoFrameExtractor::contentScore(halves), 127.5 * 127.5);
}

// ---- the in-process way ----------------------------------------------------------

TEST_F(VideoFrames, AllIntraClipGivesTheFrameAtEachPlannedTime) {
    auto clip =
        makeClip("intra.mp4", "testsrc=duration=90:size=96x64:rate=4", {"-g", "1", "-pix_fmt", "yuv420p"});
    VideoFrameExtractor extractor;
    VideoExtraction extraction = runToEnd(extractor.extract(clip));
    // Planned from the duration the extractor itself read, because the container's figure may
    // differ slightly from 90 s, which is also why it is checked below within 0.3 s.
    const std::vector<double> plan = extractor.sampleTimes(extraction.meta.durationSeconds);
    ASSERT_EQ(plan.size(), 6u);
    ASSERT_EQ(extraction.frames.size(), plan.size());
    // upper_bound needs these times in ascending order, and std::prev needs a frame at or before
    // the first planned time. The added 1e-9 keeps a frame that starts exactly on a planned time
    // from being missed through rounding.
    std::vector<double> all = probeFrameTimes(clip, false);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const ExtractedFrame& frame = extraction.frames[i];
        EXPECT_EQ(frame.index, static_cast<std::int64_t>(i));
        // The frame on screen at the planned time: the last one starting at or before it.
        double expected = *std::prev(std::upper_bound(all.begin(), all.end(), plan[i] + 1e-9));
        EXPECT_NEAR(frame.timeSeconds, expected, 1e-6) << i;
    }
    EXPECT_NEAR(extraction.meta.durationSeconds, 90, 0.3);
    EXPECT_EQ(extraction.meta.pixelWidth, 96);
    EXPECT_EQ(extraction.meta.pixelHeight, 64);
}

TEST_F(VideoFrames, LongGopClipGivesKeyFrameTimesAtOrBeforeThePlan) {
    // Key frames every 4 s: each planned time has one within its share of the clip.
    auto clip =
        makeClip("gop.mp4", "testsrc=duration=30:size=96x64:rate=10",
                 {"-g", "40", "-keyint_min", "40", "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p"});
    // A GOP of 40 frames at 10 a second puts key frames at 0, 4, 8 and so on up to 28 s. The
    // scene-cut threshold of 0 keeps the encoder from adding more, and the count of 8 confirms it
    // before the extractor is tested.
    std::vector<double> keys = probeFrameTimes(clip, true);
    ASSERT_EQ(keys.size(), 8u);
    VideoFrameExtractor extractor;
    extractor.framesPerMinute = 6;  // 3 frames: 5, 15 and 25 s
    VideoExtraction extraction = runToEnd(extractor.extract(clip));
    ASSERT_EQ(extraction.frames.size(), 3u);
    // The last key frame at or before 5 s is at 4, before 15 s at 12, and before 25 s at 24. The
    // extractor takes these instead of decoding on to the planned time.
    const double expected[] = {4, 12, 24};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(extraction.frames[i].timeSeconds, expected[i], 1e-6);
}

// A short clip with a single key frame, as a short encode with ffmpeg's default
// GOP gives: the frames come from their planned times, not all from the start.
TEST_F(VideoFrames, KeyFramesFarFromThePlanAreDecodedForward) {
    struct Case {
        const char* name;
        double duration;
        double framesPerMinute;
        std::vector<double> expected;
    };
    // 13.5 s at 4 a minute is 0.9, rounded to one frame in the middle at 6.75 s. 30 s at 6 a
    // minute gives three shares of 10 s.
    const std::vector<Case> cases = {
        {"poster.mp4", 13.5, 4, {6.75}},    // one frame: the middle, not 0 s
        {"three.mp4", 30, 6, {5, 15, 25}},  // key frame only at 0 s
    };
    for (const Case& c : cases) {
        auto clip = makeClip(c.name, QString("testsrc=duration=%1:size=96x64:rate=10").arg(c.duration),
                             {"-g", "1000", "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p"});
        // Confirms the premise: a GOP of 1000 is longer than either clip, so the key frame at the
        // start is the single one.
        ASSERT_EQ(probeFrameTimes(clip, true).size(), 1u) << c.name;
        VideoFrameExtractor extractor;
        extractor.framesPerMinute = c.framesPerMinute;
        VideoExtraction extraction = runToEnd(extractor.extract(clip));
        ASSERT_EQ(extraction.frames.size(), c.expected.size()) << c.name;
        // One frame lasts 0.1 s here, so a planned time such as 6.75, between the frames at 6.7
        // and 6.8, may give either neighbour.
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(extraction.frames[i].timeSeconds, c.expected[i], 0.1 + 1e-6) << c.name << " " << i;
    }
}

TEST_F(VideoFrames, PosterIsTheOneDetailedSecondOfABlackClip) {
    // The box paints the picture black except from 3 to 3.95 s, so the test pattern shows in the
    // ten frames of that second.
    auto clip = makeClip(
        "dark.mp4",
        "testsrc=duration=6:size=96x64:rate=10,drawbox=c=black:t=fill:enable='not(between(t,3,3.95))'",
        {"-g", "1", "-pix_fmt", "yuv420p"});
    VideoFrameExtractor extractor;
    // One frame a second puts index 3 at 3.5 s, the one planned time inside the visible part.
    extractor.framesPerMinute = 60;  // 0.5, 1.5, ... 5.5
    VideoExtraction extraction = runToEnd(extractor.extract(clip));
    ASSERT_EQ(extraction.frames.size(), 6u);
    EXPECT_EQ(extraction.posterIndex, 3u);
    EXPECT_NEAR(extraction.frames[3].timeSeconds, 3.5, 1e-6);
    // The limits leave room for small encoding errors in the black frames while keeping them far
    // from the detailed one.
    EXPECT_LT(extraction.frames[0].contentScore, 1.0);
    EXPECT_GT(extraction.frames[3].contentScore, 100.0);
}

TEST_F(VideoFrames, RotatedClipGivesPortraitFramesAndItsStoredSize) {
    // Two seconds at 4 a minute rounds to zero frames, and the minimum of one applies, hence the
    // single frame expected below.
    auto stored = makeClip("stored.mp4", "testsrc=duration=2:size=320x180:rate=10", {"-pix_fmt", "yuv420p"});
    // The rotation only sticks when the stream is copied.
    auto clip = folder / "phone.mp4";
    ASSERT_EQ(QProcess::execute(
                  "ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(stored.string()), "-c", "copy",
                             "-metadata:s:v:0", "rotate=90", QString::fromStdString(clip.string())}),
              0);
    VideoFrameExtractor extractor;
    VideoExtraction extraction = runToEnd(extractor.extract(clip));
    ASSERT_EQ(extraction.frames.size(), 1u);
    // The metadata keeps the size as stored, before rotation, while the frame itself comes out
    // upright.
    EXPECT_EQ(extraction.meta.pixelWidth, 320);
    EXPECT_EQ(extraction.meta.pixelHeight, 180);
    // Decoded by libheif's own tool, as any reader of the stored preview would.
    const Blob& bytes = extraction.frames[0].jpeg;
    // The field is called jpeg, but on this path it holds HEIC data.
    ASSERT_TRUE(isHEIC(bytes));
    writeBytes(folder / "frame.heic", bytes);
    ASSERT_EQ(QProcess::execute("heif-convert", {QString::fromStdString((folder / "frame.heic").string()),
                                                 QString::fromStdString((folder / "frame.png").string())}),
              0);
    auto image = PlatformImageCodec::decode(readBytes(folder / "frame.png"));
    ASSERT_TRUE(image);
    // Turned upright the picture is 180 by 320. Scaling the long side to 256 is a factor of 0.8,
    // which makes the short side 144.
    EXPECT_EQ(image->height, 256);
    EXPECT_EQ(image->width, 144);
}

TEST_F(VideoFrames, ContainerTagsGiveMakeModelAndDate) {
    // The spaces around the make test trimming, and the model of spaces alone tests a tag that is
    // there but blank.
    auto clip = makeClip("tagged.mov", "testsrc=duration=1:size=96x64:rate=10",
                         {"-pix_fmt", "yuv420p", "-metadata", "make=  Pentax  ", "-metadata",
                          "model=   ", "-metadata", "creation_time=2019-07-04T12:00:00Z"});
    VideoFrameExtractor extractor;
    VideoExtraction extraction = runToEnd(extractor.extract(clip));
    EXPECT_EQ(extraction.meta.cameraMake, "Pentax");
    EXPECT_EQ(extraction.meta.cameraModel, "");  // blank stays present
    EXPECT_EQ(extraction.meta.capturedAt, utc(2019, 7, 4, 12, 0, 0));
}

TEST_F(VideoFrames, BadInputFailsWithoutHangingOrCrashing) {
    auto good = makeClip("good.mp4", "testsrc=duration=4:size=96x64:rate=10", {"-pix_fmt", "yuv420p"});
    Bytes whole = readBytes(good);
    writeBytes(folder / "empty.mp4", {});
    // Keeps the start of a real clip and drops the rest. The good clip has to be longer than 600
    // bytes for this range to be valid.
    writeBytes(folder / "truncated.mp4", Bytes(whole.begin(), whole.begin() + 600));
    writeBytes(folder / "noise.mov", Bytes(4096, 7));
    auto png = folder / "picture.mp4";
    // -f image2 makes ffmpeg write a single still picture although the name ends in .mp4.
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=32x32",
                                     "-frames:v", "1", "-f", "image2", QString::fromStdString(png.string())}),
        0);
    for (const char* name : {"empty.mp4", "truncated.mp4", "noise.mov", "picture.mp4"}) {
        VideoFrameExtractor extractor;
        // An extraction may succeed or fail with one of the listed codes. An exception of another
        // type leaves the loop and fails the test.
        try {
            runToEnd(extractor.extract(folder / name));
            // A still picture in a video's name is read as a one-frame video; that is fine.
            EXPECT_STREQ(name, "picture.mp4");
        } catch (const VideoExtractError& error) {
            EXPECT_TRUE(error.code() == VideoExtractError::Code::notReadable ||
                        error.code() == VideoExtractError::Code::noFrames)
                << name;
        } catch (const ProfessionalMediaTool::ToolError& error) {
            // The media tool had its look too and could not read it either.
            EXPECT_TRUE(error.code() == ProfessionalMediaTool::ToolError::Code::commandFailed ||
                        error.code() == ProfessionalMediaTool::ToolError::Code::invalidProbe)
                << name;
        }
    }
}

// Opening a FIFO for reading normally blocks until a writer turns up. Here none does, so the
// extractor has to give up without waiting for one.
TEST_F(VideoFrames, AFifoUnderAVideosNameFailsAtOnce) {
    Fifo fifo(folder / "clip.mp4");
    EXPECT_TRUE(fifo.returnsAlone([&] {
        VideoFrameExtractor extractor;
        EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(fifo.path())); }),
                  VideoExtractError::Code::notReadable);
    }));
}

// The limit is 50 ms, but the work goes on for another 50 ms after it is cancelled. The flag can
// be true at the check only if withClipTimeout waited for the work to finish before reporting the
// timeout.
TEST_F(VideoFrames, ClipTimeoutReturnsOnlyAfterTheWorkStopped) {
    VideoFrameExtractor extractor;
    extractor.perClipTimeout = 0.05;
    std::atomic<bool> workEnded{false};
    std::function<QCoro::Task<VideoExtraction>(CancellationToken)> slow =
        [&workEnded](CancellationToken token) -> QCoro::Task<VideoExtraction> {
        // Keeps going until it notices the cancellation, then some more.
        try {
            co_await sleepFor<ContinuousClock>(std::chrono::seconds(30), token);
        } catch (const CancelledError&) {
        }
        // No token is passed, so the cancellation does not cut this second sleep short.
        co_await sleepFor<ContinuousClock>(std::chrono::milliseconds(50));
        workEnded = true;
        // The work ends normally with a result, yet the caller must still get timedOut.
        co_return VideoExtraction{};
    };
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.withClipTimeout(slow)); }),
              VideoExtractError::Code::timedOut);
    EXPECT_TRUE(workEnded.load());

    std::function<QCoro::Task<VideoExtraction>(CancellationToken)> failing =
        [](CancellationToken) -> QCoro::Task<VideoExtraction> {
        throw VideoExtractError(VideoExtractError::Code::noFrames);
        // Not reached, but co_return is what makes this lambda a coroutine. Without it the
        // exception would be thrown by the call itself instead of arriving through the task.
        co_return VideoExtraction{};
    };
    // Long enough that the limit plays no part, so the work's own error must come through
    // unchanged.
    extractor.perClipTimeout = 20;
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.withClipTimeout(failing)); }),
              VideoExtractError::Code::noFrames);
}

TEST_F(VideoFrames, ARealClipPastItsTimeLimitTimesOut) {
    // Ten minutes at 4 a minute plans 40 frames, far more than can be read in the one millisecond
    // allowed.
    auto clip =
        makeClip("long.mp4", "testsrc=duration=600:size=96x64:rate=1", {"-g", "1", "-pix_fmt", "yuv420p"});
    VideoFrameExtractor extractor;
    extractor.perClipTimeout = 0.001;
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(clip)); }), VideoExtractError::Code::timedOut);
}

// Compares the user's messages word for word, so a change of wording has to be made here too.
TEST(VideoFrameErrors, TextsAreExact) {
    using C = VideoExtractError::Code;
    EXPECT_EQ(VideoExtractError(C::notReadable).userMessage(), "The video could not be read.");
    EXPECT_EQ(VideoExtractError(C::brawDecoderUnavailable).userMessage(),
              "Blackmagic RAW requires a compatible BRAW decoder or MediaExtension.");
    EXPECT_EQ(VideoExtractError(C::timedOut).userMessage(), "Reading the video timed out.");
    EXPECT_EQ(VideoExtractError(C::noFrames).userMessage(), "The video did not contain any readable frames.");
}

TEST_F(VideoFrames, PhotoLibraryVideosBecomeRowsOrNothing) {
    auto clip =
        makeClip("library.mp4", "testsrc=duration=30:size=96x64:rate=5", {"-g", "1", "-pix_fmt", "yuv420p"});
    Photo video;
    video.archiveId = 3;
    video.relativePath = "photos/library.mp4";
    const Date created = utc(2021, 6, 1, 8, 0, 0);
    VideoFrameExtractor extractor;
    extractor.framesPerMinute = 6;  // 3 frames
    // The creation date passed in must end up as the row's capture date.
    auto rows = photosVideoRows(extractor, PhotosVideoAsset{clip}, video, created, pax::now());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->video.capturedAt, created);
    // Three frames are planned but two frame rows are expected, with the poster's picture held
    // separately in posterJpeg.
    EXPECT_EQ(rows->frames.size(), 2u);
    EXPECT_FALSE(rows->posterJpeg.empty());
    // Video indexing off, or a file that is no video: nothing.
    EXPECT_FALSE(photosVideoRows(std::nullopt, PhotosVideoAsset{clip}, video, created, pax::now()));
    writeBytes(folder / "bad.mp4", Bytes(100, 1));
    // An unreadable file has to give an empty result here, not an exception, although the
    // extractor reports such files by throwing.
    EXPECT_FALSE(
        photosVideoRows(extractor, PhotosVideoAsset{folder / "bad.mp4"}, video, created, pax::now()));
}
