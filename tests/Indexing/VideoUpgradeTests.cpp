/*
 * Checks that PreviewGenerator::upgradedVideoFrameData renders the frame at a given time as AVIF,
 * or fails with the right error. Ordinary video is tested on a real clip that ffmpeg makes in a
 * scratch folder. RAW video goes through a fake bridge put into the global RawBridgeRegistry,
 * whose readers take their settings from one FakeRawClip and record there what they were asked
 * for. Tests change that clip before a call and read it afterwards.
 */
#include "Indexing/PreviewGenerator.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Video/RawBridge.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using namespace pax;
using namespace pax::testing;

namespace {

class VideoFrames : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not share clips.
    std::filesystem::path folder = makeScratchFolder("paxellon-video-");
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Needs ffmpeg on the PATH: if it cannot be started, execute returns a negative code and the
    // expectation fails. The check is EXPECT because ASSERT cannot be used in a function that
    // returns a value, so the test goes on with a path that may hold no file.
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

// Catches PreviewError alone; another exception passes through and fails the test in GoogleTest.
// If nothing is thrown, the failure is recorded first, and the code returned after it only
// satisfies the return type.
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
    // The clip is 320 by 240, so a long edge of 256 shows that the frame was shrunk.
    EXPECT_EQ(std::max(decoded->width, decoded->height), 256);
    EXPECT_NO_THROW(generator.upgradedVideoFrameData(clip, 0));

    // The clip lasts 2 seconds, so 100 is a valid time with no frame behind it, and it gets its
    // own error code, unlike the negative and not-a-number times below.
    EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(clip, 100.0); }),
              PreviewErrorCode::cannotReplayVideoFrame);
    for (double bad : {-1.0, std::nan("")})
        EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(folder / "absent.mp4", bad); }),
                  PreviewErrorCode::cannotCreateThumbnail);
    // Comes last because it changes the generator for good. Clip and time are the ones that
    // succeeded above, so the policy alone causes the refusal.
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData(clip, 0.5); }),
              PreviewErrorCode::cannotCreateThumbnail);
}

namespace {

// A decoder whose frames are one flat colour; records the frame it rendered.
struct FakeRawClip {
    double rate = 30;
    std::int64_t count = 300;
    std::int64_t width = 64;
    std::int64_t height = 36;
    bool failsToOpen = false;
    bool failsToRender = false;
    // Empty means no frame was rendered. Tests reset it between cases so that an earlier result
    // cannot pass for a new one.
    std::optional<std::int64_t> rendered;
    std::int64_t openedWith = 0;
};

class FakeFrameReader final : public RawFrameReader {
public:
    explicit FakeFrameReader(FakeRawClip& clip) : clip_(clip) {}
    double frameRate() const override { return clip_.rate; }
    std::int64_t frameCount() const override { return clip_.count; }
    std::int64_t outputWidth() const override { return clip_.width; }
    std::int64_t outputHeight() const override { return clip_.height; }
    void renderFrame(std::int64_t frame, std::uint8_t* bgra, std::int64_t bytesPerRow) override {
        // Throws before the frame is recorded, so a failed render leaves clip_.rendered empty.
        if (clip_.failsToRender)
            throw RawBridgeError("A Blackmagic RAW frame could not be decoded for conversion.");
        clip_.rendered = frame;
        for (std::int64_t y = 0; y < clip_.height; ++y)
            for (std::int64_t x = 0; x < clip_.width; ++x) {
                // Rows start bytesPerRow apart, which may be more than width * 4 if the caller
                // pads them.
                std::uint8_t* pixel = bgra + y * bytesPerRow + x * 4;
                pixel[0] = 230;  // blue
                pixel[1] = 20;
                pixel[2] = 10;  // red
                pixel[3] = 255;
            }
    }

private:
    FakeRawClip& clip_;
};

class FakeRawBridge final : public RawBridge {
public:
    explicit FakeRawBridge(FakeRawClip& clip) : clip_(clip) {}
    bool isSDKAvailable() const override { return true; }
    RawClipExtraction extractClip(const std::filesystem::path&, std::int64_t, double, double,
                                  std::int64_t) const override {
        return {};
    }
    RawAudioExtractionStatus extractAudio(const std::filesystem::path&,
                                          const std::filesystem::path&) const override {
        return RawAudioExtractionStatus::noAudio;
    }
    std::unique_ptr<RawFrameReader> openFrameReader(const std::filesystem::path&,
                                                    std::int64_t maxOutputDimension) const override {
        // Recorded before the possible throw, so a failed opening leaves its trace too. A const
        // method may write here because clip_ is a reference to an object outside the bridge.
        clip_.openedWith = maxOutputDimension;
        if (clip_.failsToOpen) throw RawBridgeError("The Blackmagic RAW clip could not be opened.");
        return std::make_unique<FakeFrameReader>(clip_);
    }

private:
    FakeRawClip& clip_;
};

class RawFrames : public ::testing::Test {
protected:
    // Has to be declared before the bridge that refers to it. TearDown puts the previous bridge
    // back while this clip still exists.
    FakeRawClip clip;
    std::shared_ptr<const RawBridge> previous =
        RawBridgeRegistry::install(std::make_shared<FakeRawBridge>(clip));
    PreviewGenerator generator = PreviewGenerator::forQuality(PreviewQuality::low);
    void TearDown() override { RawBridgeRegistry::install(previous); }
};

}  // namespace

TEST_F(RawFrames, TheFrameAtTheTimeIsRenderedInItsColours) {
    struct Case {
        double seconds;
        std::int64_t frame;
    };
    // Time times rate is rounded to the nearest frame: 10.016 * 30 = 300.48 and 9.99 * 30 = 299.7
    // both give 300. The count is set to frame + 1, which makes the expected frame the last one in
    // the clip.
    for (const Case c : {Case{0, 0}, Case{10.016, 300}, Case{9.99, 300}}) {
        clip.count = c.frame + 1;
        clip.rendered.reset();
        const Blob avif = generator.upgradedVideoFrameData("/clips/A001.BRAW", c.seconds);
        EXPECT_EQ(clip.rendered, c.frame) << c.seconds;
        EXPECT_EQ(clip.openedWith, 256);
        auto decoded = StoredPreviewPolicy::decodeImage(avif);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 64);
        const auto rgba = decoded->toRGBA();
        // Row 18, pixel 32 is the middle of the 64 by 36 frame. The bounds are loose because AVIF
        // encoding can shift colours; swapped channels would give about 10 for blue and 230 for
        // red.
        const std::uint8_t* centre = rgba.row(18) + 32 * 4;
        // Blue stays blue: the decoder's BGRA is not taken for RGB.
        EXPECT_GT(centre[2], 180) << c.seconds;
        EXPECT_LT(centre[0], 60) << c.seconds;
    }
}

TEST_F(RawFrames, UnusableClipsAndTimesAreRefused) {
    struct Case {
        const char* name;
        double rate;
        std::int64_t count;
        double seconds;
    };
    // A zero rate would turn every finite time into frame 0, a valid index, so the rate itself has
    // to be refused. 1e300 * 1e300 overflows to infinity, which cannot be converted to an integer.
    // At 10 seconds the index is 300, while the last frame is 299.
    for (const Case c :
         {Case{"index past the clip", 30, 300, 1e9}, Case{"zero rate", 0, 300, 1},
          Case{"not-a-number rate", std::nan(""), 300, 1}, Case{"no frames", 30, 0, 0},
          Case{"index past 64 bits", 1e300, 300, 1e300}, Case{"last frame + 1", 30, 300, 10}}) {
        clip.rate = c.rate;
        clip.count = c.count;
        clip.rendered.reset();
        EXPECT_EQ(failureOf([&] { generator.upgradedVideoFrameData("/clips/a.braw", c.seconds); }),
                  PreviewErrorCode::cannotCreateThumbnail)
            << c.name;
        EXPECT_FALSE(clip.rendered) << c.name;
    }
}

TEST_F(RawFrames, TheDecodersErrorsPassThroughAndCancellationStops) {
    clip.failsToOpen = true;
    EXPECT_THROW(generator.upgradedVideoFrameData("/clips/a.braw", 1), RawBridgeError);
    clip.failsToOpen = false;
    clip.failsToRender = true;
    EXPECT_THROW(generator.upgradedVideoFrameData("/clips/a.braw", 1), RawBridgeError);
    // With both failures switched off the clip would render, so only the cancelled token can stop
    // this call.
    clip.failsToRender = false;
    CancellationSource cancel;
    cancel.cancel();
    EXPECT_THROW(generator.upgradedVideoFrameData("/clips/a.braw", 1, cancel.token()), OperationCancelled);
    // Holds for all three calls, since rendered is never reset in this test.
    EXPECT_FALSE(clip.rendered);
}
