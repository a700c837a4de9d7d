#include "Indexing/PreviewGenerator.h"
#include "Previews/StoredPreviewPolicy.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using namespace pax;
using namespace pax::testing;

namespace {

class VideoFrames : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-video-");
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path makeClip(const std::string& name, double seconds) {
        auto file = folder / name;
        QStringList arguments = {"-nostdin",
                                 "-loglevel",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 QString("testsrc=duration=%1:size=320x240:rate=30").arg(seconds),
                                 "-pix_fmt",
                                 "yuv420p",
                                 QString::fromStdString(file.string())};
        EXPECT_EQ(QProcess::execute("ffmpeg", arguments), 0);
        return file;
    }
};

PreviewErrorCode failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PreviewError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no PreviewError";
    return PreviewErrorCode::cannotOpen;
}

}  // namespace

TEST_F(VideoFrames, UpgradeRendersTheFrameAtItsTimeOrRefuses) {
    auto clip = makeClip("clip.mp4", 2);
    auto generator = PreviewGenerator::forQuality(PreviewQuality::low);
    Blob avif = generator.upgradedVideoFrameData(clip, 0.5);
    EXPECT_TRUE(StoredPreviewPolicy::isAVIF(avif));
    auto decoded = StoredPreviewPolicy::decodeImage(avif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::max(decoded->width, decoded->height), 256);
    EXPECT_NO_THROW(generator.upgradedVideoFrameData(clip, 0));

    EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(clip, 100.0); }),
              PreviewErrorCode::cannotReplayVideoFrame);
    for (double bad : {-1.0, std::nan("")})
        EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(folder / "absent.mp4", bad); }),
                  PreviewErrorCode::cannotCreateThumbnail);
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(clip, 0.5); }),
              PreviewErrorCode::cannotCreateThumbnail);
}
