#include "Previews/PlatformImageCodec.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/VideoFrames.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <locale>
#include <thread>

using namespace pax;
using namespace pax::testing;

namespace {

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class VideoFrames : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-video-");
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path makeClip(const std::string& name, double seconds, const std::string& extra = {}) {
        auto file = folder / name;
        QStringList arguments = {"-nostdin", "-loglevel",
                                 "error",    "-y",
                                 "-f",       "lavfi",
                                 "-i",       QString("testsrc=duration=%1:size=320x240:rate=30").arg(seconds),
                                 "-pix_fmt", "yuv420p"};
        if (!extra.empty()) arguments << QString::fromStdString(extra).split(' ');
        arguments << QString::fromStdString(file.string());
        EXPECT_EQ(QProcess::execute("ffmpeg", arguments), 0);
        return file;
    }
};

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST_F(VideoFrames, ExtractsFramesAndBuildsRows) {
    auto clip = makeClip("clip.mp4", 4);
    VideoFrameExtractor extractor;
    extractor.frameCap = 3;
    extractor.framesPerMinute = 60;  // one a second, capped at 3
    VideoExtraction extraction = extractor.extractFromURL(clip);
    ASSERT_EQ(extraction.frames.size(), 3u);
    EXPECT_NEAR(extraction.meta.durationSeconds, 4.0, 0.1);
    auto image = PlatformImageCodec::decode(extraction.frames[0].jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width, image->height), 256);
    EXPECT_GT(image->width, image->height);

    Photo video;
    video.archiveId = 7;
    video.relativePath = "trips/clip.mp4";
    video.fileName = "clip.mp4";
    video.fileExtension = "mp4";
    Date now = pax::now();
    Date fallback = now - std::chrono::hours(1);
    VideoFrameRows rows = videoFrameRows(video, extraction, fallback, now);
    EXPECT_EQ(rows.video.processingState, ProcessingState::complete);
    EXPECT_EQ(rows.video.stackOrder, static_cast<std::int64_t>(extraction.posterIndex));
    EXPECT_EQ(rows.video.capturedAt, fallback);
    ASSERT_EQ(rows.frames.size(), 2u);
    for (const auto& row : rows.frames) {
        EXPECT_EQ(row.photo.sourceRelativePath, "trips/clip.mp4");
        EXPECT_EQ(row.photo.folderPath, "trips");
        EXPECT_EQ(row.photo.relativePath.substr(0, 15), "trips/clip.mp4\x01");
        EXPECT_FALSE(row.photo.isRepresentative);
        EXPECT_FALSE(row.jpeg.empty());
    }
}

TEST_F(VideoFrames, UnreadableVideosFailWithTheirTexts) {
    writeBytes(folder / "broken.mov", std::vector<std::uint8_t>(2048, 7));
    VideoFrameExtractor extractor;
    try {
        extractor.extractFromURL(folder / "broken.mov");
        ADD_FAILURE() << "no error";
    } catch (const VideoExtractError& error) {
        EXPECT_EQ(error.code(), VideoExtractError::Code::notReadable);
        EXPECT_EQ(error.userMessage(), "The video could not be read.");
    }
}

TEST_F(VideoFrames, MediaToolArgumentsIgnoreTheUsersLocale) {
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    QStringList arguments = ProfessionalMediaTool::frameArguments(10.016, "/a/-b.mp4", 384, "/tmp/x.jpg");
    std::locale::global(previous);
    ASSERT_EQ(arguments.size(), 22);
    EXPECT_EQ(arguments[6], "10.016000");
    EXPECT_EQ(arguments[8], "/a/-b.mp4");
    EXPECT_EQ(arguments[16], "scale=w=384:h=384:force_original_aspect_ratio=decrease");
    EXPECT_EQ(ProfessionalMediaTool::secondsArgument(0), "0.000000");
}
