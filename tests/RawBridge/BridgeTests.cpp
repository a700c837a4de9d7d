/*
 * Checks the bridge from its pure size and frame-picking rules up to whole extractions, playback
 * sessions and frame readers on synthetic clips. Most bridge tests write a clip, run one operation
 * and compare the frame number shown by the picture with the one expected. Failures are switched
 * on either by bits stored in the clip or by an environment variable, and are expected as a
 * QXBRAWError with a fixed code and text. Counters shared with the installed plugin tell which
 * scale was last decoded, how many decodes overlapped and whether any object is still held.
 */
#include "BridgeTestSupport.h"
#include "paxellon_braw_plugin.h"

#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <cmath>
#include <future>
#include <limits>

using namespace pxbtest;
using namespace qxbraw;

namespace {

// Turns a scale into a word so that a failed comparison prints "half" and not a bare number.
std::string scaleName(std::uint32_t scale) {
    switch (scale) {
        case PXB_SCALE_FULL:
            return "full";
        case PXB_SCALE_HALF:
            return "half";
        case PXB_SCALE_QUARTER:
            return "quarter";
        case PXB_SCALE_EIGHTH:
            return "eighth";
        default:
            return "?";
    }
}

// ---- rules --------------------------------------------------------------------------

TEST(BridgeRules, playbackScalePicksTheLargestThatFits) {
    struct Case {
        std::uint32_t width, height;
        std::int64_t maxPixelSize;
        const char* scale;
    } cases[] = {
        {6144, 3456, 1000, "eighth"},  // quarter is 1536: too large
        {6144, 3456, 6144, "full"},
        {6144, 3456, 3072, "half"},
        {6144, 3456, 1536, "quarter"},
        {6144, 3456, 0, "eighth"},  // 0 counts as 1
        {4095, 100, 2048, "half"},  // (L + 1) / 2 rounds up
        {std::numeric_limits<std::uint32_t>::max(), 2, std::numeric_limits<std::int64_t>::max(), "full"},
        {std::numeric_limits<std::uint32_t>::max(), 2, 1, "eighth"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleName(QXBRAWRules::playbackScale(c.width, c.height, c.maxPixelSize)), c.scale)
            << c.width << "x" << c.height << " at " << c.maxPixelSize;
}

// The opposite choice to playback: the decoded picture may be larger than the output but not
// smaller. 64 x 36 bounded to 20 gives 20 x 11.25, made even as 20 x 10; a quarter is 16 wide and
// too small, so a half is decoded. With a bound of 16 the quarter is just enough.
TEST(BridgeRules, readerOutputIsEvenAtLeastTwoAndDecodedNoSmaller) {
    struct Case {
        std::uint32_t width, height;
        std::int64_t bound;
        std::int64_t outWidth, outHeight;
        const char* scale;
    } cases[] = {
        {6144, 3456, 1920, 1920, 1080, "half"},  // quarter's 1536 would be smaller than 1920
        {6144, 3456, 1, 2, 2, "eighth"},
        {6144, 3456, 0, 2, 2, "eighth"},
        {6144, 3456, 768, 768, 432, "eighth"},
        {6144, 3456, 769, 768, 432, "eighth"},   // rounded down to even
        {1920, 1080, 4000, 1920, 1080, "full"},  // never enlarged
        {1001, 501, 1024, 1000, 500, "full"},
        {64, 36, 20, 20, 10, "half"},
        {64, 36, 16, 16, 8, "quarter"},
    };
    for (const auto& c : cases) {
        const auto out = QXBRAWRules::readerOutput(c.width, c.height, c.bound);
        EXPECT_EQ(out.width, c.outWidth) << c.width << "x" << c.height << " at " << c.bound;
        EXPECT_EQ(out.height, c.outHeight) << c.width << "x" << c.height << " at " << c.bound;
        EXPECT_EQ(scaleName(out.scale), c.scale) << c.width << "x" << c.height << " at " << c.bound;
    }
}

// The wanted number is the duration in minutes times the rate per minute, rounded, at least one
// and at most the cap. The clip is cut into that many equal parts and the middle of each is taken:
// 2400 frames capped at 4 gives parts of 600 and frames 300, 900, 1500 and 2100. In the
// three-frame clip, ten parts of 0.3 frames land on 0, 1 and 2 again and again, so the list ends
// up shorter than the cap.
TEST(BridgeRules, extractionFrameLists) {
    using List = std::vector<std::uint64_t>;
    struct Case {
        const char* name;
        std::uint64_t count;
        double rate, perMinute;
        std::int64_t cap;
        List frames;
    } cases[] = {
        {"none per minute: the middle frame", 240, 24, 0, 10, {120}},
        {"negative per minute: the middle frame", 240, 24, -5, 10, {120}},
        {"cap 0: one frame", 2400, 24, 60, 0, {1200}},
        {"cap -3: one frame", 2400, 24, 60, -3, {1200}},
        {"one-frame clip", 1, 24, 600, 10, {0}},
        {"12 per minute over 10 s", 240, 24, 12, 10, {60, 180}},
        {"capped at 4", 2400, 24, 60, 4, {300, 900, 1500, 2100}},
        {"short clip: repeats dropped", 3, 1, 600, 10, {0, 1, 2}},
        {"halves round away from zero", 360, 24, 6, 10, {90, 270}},  // 1.5 -> 2
        {"infinite per minute stays within the cap",
         240,
         24,
         std::numeric_limits<double>::infinity(),
         3,
         {40, 120, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXBRAWRules::extractionFrames(c.count, c.rate, c.perMinute, c.cap), c.frames) << c.name;
}

// ---- extraction ------------------------------------------------------------------------

TEST_F(BridgeTest, availableWithThePluginAndNotWhenItsFactoryOrCodecFails) {
    EXPECT_TRUE(QXBRAWSDKBridge::isSDKAvailable());
    ::setenv(failEnvironment, "factory", 1);
    EXPECT_FALSE(QXBRAWSDKBridge::isSDKAvailable());
    ::setenv(failEnvironment, "codec", 1);
    EXPECT_FALSE(QXBRAWSDKBridge::isSDKAvailable());
    ::unsetenv(failEnvironment);
    EXPECT_TRUE(QXBRAWSDKBridge::isSDKAvailable());
    expectNothingHeld();
}

// 240 frames at 24 last 10 s, and 12 per minute over 10 s makes two samples, at frames 60 and 180,
// or 2.5 s and 7.5 s.
TEST_F(BridgeTest, extractionSamplesFramesAsJpegsShowingTheirNumber) {
    ClipSpec spec;
    spec.width = 6144;
    spec.height = 3456;
    spec.frameRate = 24;
    spec.frameCount = 240;
    spec.cameraModel = "Pocket Test 6K";
    const auto extraction = QXBRAWSDKBridge::extractClip(clip(spec), 1000, 0.8, 12, 10);
    ASSERT_EQ(extraction.frames().size(), 2u);
    const std::uint64_t expected[] = {60, 180};
    for (size_t i = 0; i < 2; ++i) {
        const auto& frame = extraction.frames()[i];
        // The index is the position in the list of samples, not the frame's number in the clip.
        EXPECT_EQ(frame.index(), static_cast<std::int64_t>(i));
        EXPECT_DOUBLE_EQ(frame.timeSeconds(), expected[i] / 24.0);
        const auto jpeg = readJpeg(frame.jpegData());
        ASSERT_TRUE(jpeg);
        // Always decoded at an eighth: 768 x 432, within the 1000 bound.
        EXPECT_EQ(jpeg->width, 768);
        EXPECT_EQ(jpeg->height, 432);
        EXPECT_EQ(jpeg->frame, expected[i]);
    }
    EXPECT_EQ(scaleName(plugin_.counters->lastScale), "eighth");
    EXPECT_DOUBLE_EQ(extraction.durationSeconds(), 10);
    EXPECT_EQ(extraction.pixelWidth(), 6144);
    EXPECT_EQ(extraction.pixelHeight(), 3456);
    EXPECT_EQ(extraction.cameraModel(), "Pocket Test 6K");
    expectNothingHeld();
}

// The clip lasts 8 / 24 of a second, so 8 * 60 * 3 = 1440 samples per minute come to exactly 8,
// one for each frame. An eighth of 640 x 360 is 80 x 45, which is still above the bound of 40 and
// has to be reduced once more before it becomes a JPEG.
TEST_F(BridgeTest, extractionScoresDetailAndFitsTheBound) {
    ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frameCount = 8;
    spec.cameraModel.clear();
    // Eight frames per second of clip: every frame, detail levels 0 1 2 3 0 1 2 3.
    const auto extraction = QXBRAWSDKBridge::extractClip(clip(spec), 40, 0.9, 8 * 60 * 3, 8);
    ASSERT_EQ(extraction.frames().size(), 8u);
    const auto& frames = extraction.frames();
    // Just the order of the scores is fixed, apart from the flat picture's 0, so the scoring may
    // change its scale within the upper limit below.
    EXPECT_DOUBLE_EQ(frames[0].contentScore(), 0);  // flat
    EXPECT_GT(frames[1].contentScore(), 0);
    EXPECT_GT(frames[2].contentScore(), frames[1].contentScore());
    EXPECT_GT(frames[3].contentScore(), frames[2].contentScore());
    EXPECT_LE(frames[3].contentScore(), 16256.25);
    const auto jpeg = readJpeg(frames[5].jpegData());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 40);   // 80 x 45 decoded, fitted into 40
    EXPECT_EQ(jpeg->height, 23);  // 22.5 rounds away from zero
    // A clip without a model name gives no value at all, not an empty text.
    EXPECT_FALSE(extraction.cameraModel().has_value());
}

// Every failure row of the error table, and nothing left held afterwards.
TEST_F(BridgeTest, failuresGiveTheTablesCodeAndText) {
    enum Op { session, reader, extraction };
    struct Case {
        Op op;
        std::uint64_t failure;
        const char* environment;
        int code;
        const char* message;
    } cases[] = {
        {session, 0, "factory", 1, "The Blackmagic RAW decoder could not be loaded."},
        {reader, 0, "factory", 1, "The Blackmagic RAW decoder could not be loaded."},
        {extraction, 0, "factory", 1, "The Blackmagic RAW decoder could not be loaded."},
        {session, 0, "codec", 1, "The Blackmagic RAW decoder could not be started."},
        {reader, 0, "codec", 1, "The Blackmagic RAW decoder could not be started."},
        {extraction, 0, "codec", 1, "The Blackmagic RAW decoder could not be started."},
        {session, failOpen, nullptr, 2, "The Blackmagic RAW clip could not be opened for playback."},
        {reader, failOpen, nullptr, 2, "The Blackmagic RAW clip could not be opened for conversion."},
        {extraction, failOpen, nullptr, 2, "The Blackmagic RAW clip could not be opened."},
        {session, failWidth, nullptr, 3, "The Blackmagic RAW clip has no playable video frames."},
        {reader, failFrameRate, nullptr, 3, "The Blackmagic RAW clip has no convertible video frames."},
        {extraction, failFrameCount, nullptr, 3, "The Blackmagic RAW clip has no readable video frames."},
        {extraction, failHeight, nullptr, 3, "The Blackmagic RAW clip has no readable video frames."},
        {session, failSetCallback, nullptr, 4, "The Blackmagic RAW playback decoder could not be prepared."},
        {reader, failSetCallback, nullptr, 4, "The Blackmagic RAW conversion decoder could not be prepared."},
        {extraction, failSetCallback, nullptr, 4,
         "The Blackmagic RAW clip did not contain any decodable sample frames."},
    };
    ClipSpec spec;
    for (const auto& c : cases) {
        // Assigned, not added with |=, so that a case does not inherit the failure of the one
        // before.
        spec.failures = c.failure;
        const auto file = clip(spec);
        if (c.environment) ::setenv(failEnvironment, c.environment, 1);
        try {
            // Building the session or reader is enough, as these failures must come out of the
            // constructor.
            switch (c.op) {
                case session:
                    QXBRAWPlaybackSession(file, 100, 0.8);
                    break;
                case reader:
                    QXBRAWFrameReader(file, 100);
                    break;
                case extraction:
                    QXBRAWSDKBridge::extractClip(file, 100, 0.8, 12, 10);
                    break;
            }
            ADD_FAILURE() << c.message << ": no error";
        } catch (const QXBRAWError& error) {
            EXPECT_EQ(error.code(), c.code) << c.message;
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_STREQ(error.domain(), "com.orvick.drevan.braw");
        }
        ::unsetenv(failEnvironment);
        // A constructor that throws gets no destructor call, so whatever it had taken by then must
        // already have been given back.
        expectNothingHeld();
    }
}

// Files that cannot be parsed, are missing or have an empty path fail at opening. Those that parse
// but hold a zero or NaN rate, no frames or no width open normally and are turned down afterwards,
// with the other message.
TEST_F(BridgeTest, badClipFilesCannotBeOpened) {
    const auto zeroBytes = folder_ / "empty.braw";
    std::ofstream(zeroBytes).close();
    // Half of a valid encoding, so the file starts correctly and then breaks off.
    auto bytes = encodeClip(ClipSpec{});
    const auto truncated = folder_ / "truncated.braw";
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    ClipSpec zeroRate;
    zeroRate.frameRate = 0;
    ClipSpec nanRate;
    nanRate.frameRate = std::numeric_limits<float>::quiet_NaN();
    ClipSpec noFrames;
    noFrames.frameCount = 0;
    ClipSpec noWidth;
    noWidth.width = 0;
    // The last four clips need names of their own: they all exist before the loop starts, and the
    // default name would let each overwrite the one before.
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {zeroBytes, "The Blackmagic RAW clip could not be opened."},
        {truncated, "The Blackmagic RAW clip could not be opened."},
        {folder_ / "missing.braw", "The Blackmagic RAW clip could not be opened."},
        {"", "The Blackmagic RAW clip could not be opened."},
        {clip(zeroRate, "zero-rate.braw"), "The Blackmagic RAW clip has no readable video frames."},
        {clip(nanRate, "nan-rate.braw"), "The Blackmagic RAW clip has no readable video frames."},
        {clip(noFrames, "no-frames.braw"), "The Blackmagic RAW clip has no readable video frames."},
        {clip(noWidth, "no-width.braw"), "The Blackmagic RAW clip has no readable video frames."},
    };
    for (const auto& [file, message] : cases) {
        try {
            QXBRAWSDKBridge::extractClip(file, 100, 0.8, 12, 10);
            ADD_FAILURE() << file << ": no error";
        } catch (const QXBRAWError& error) {
            EXPECT_STREQ(error.what(), message) << file;
        }
    }
    expectNothingHeld();
}

// A failing frame ends the whole extraction, even after good frames.
TEST_F(BridgeTest, aFailingFrameFailsTheExtraction) {
    const std::uint64_t failures[] = {
        failCreateReadJob, failSubmitReadJob,  failFlush,           failReadResult,      failMissingFrame,
        failSetScale,      failSetFormat,      failCreateDecodeJob, failSubmitDecodeJob, failProcessResult,
        failMissingImage,  failImageAttribute, failShortResource};
    for (const auto failure : failures) {
        ClipSpec spec;
        spec.frameCount = 240;
        spec.failures = failure;
        spec.failFromFrame = 100;  // frames 30 and 90 decode, 150 does not
        try {
            QXBRAWSDKBridge::extractClip(clip(spec), 100, 0.8, 24, 10);
            ADD_FAILURE() << "failure " << failure << ": no error";
        } catch (const QXBRAWError& error) {
            EXPECT_EQ(error.code(), 4) << failure;
            EXPECT_STREQ(error.what(),
                         "The Blackmagic RAW clip did not contain any decodable sample frames.");
        }
        // Checked inside the loop, so that a leak is tied to the step that failed and not to the
        // sum of all.
        expectNothingHeld();
    }
}

// ---- playback session -------------------------------------------------------------------

TEST_F(BridgeTest, sessionMapsTimesToFrames) {
    ClipSpec spec;
    spec.frameCount = 48;  // 2 s at 24
    QXBRAWPlaybackSession session(clip(spec), 1920, 0.82);
    EXPECT_DOUBLE_EQ(session.durationSeconds(), 2);
    EXPECT_DOUBLE_EQ(session.frameRate(), 24);
    EXPECT_EQ(session.pixelWidth(), 64);
    const std::pair<double, std::uint64_t> cases[] = {{-3, 0},    {0, 0},  {0.5, 12},
                                                      {1.99, 47}, {2, 47}, {60, 47}};
    for (const auto& [time, frame] : cases) {
        const auto jpeg = readJpeg(session.jpegFrameAtSeconds(time));
        ASSERT_TRUE(jpeg) << time;
        EXPECT_EQ(jpeg->frame, frame) << time;
        EXPECT_EQ(jpeg->width, 64);
    }
    // Infinity and NaN are refused and not held to an end, unlike the finite times above.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        try {
            session.jpegFrameAtSeconds(bad);
            ADD_FAILURE() << "no error";
        } catch (const QXBRAWError& error) {
            EXPECT_STREQ(error.what(), "The Blackmagic RAW playback session is unavailable.");
        }
    }
}

// An eighth of 6144 x 3456 is already within 1000, so that picture keeps its decoded size. With a
// bound of 0 the 768 x 432 picture is reduced to a long side of 1, and the short side, 0.56, still
// gets a whole pixel.
TEST_F(BridgeTest, sessionScalesByRuleA) {
    ClipSpec big;
    big.width = 6144;
    big.height = 3456;
    big.frameCount = 2;
    QXBRAWPlaybackSession bounded(clip(big), 1000, 0.82);
    auto jpeg = readJpeg(bounded.jpegFrameAtSeconds(0));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 768);
    EXPECT_EQ(jpeg->height, 432);
    EXPECT_EQ(scaleName(plugin_.counters->lastScale), "eighth");

    // A second file name, as the session above is still alive and has the first clip.
    QXBRAWPlaybackSession tiny(clip(big, "tiny.braw"), 0, 0.82);
    jpeg = readJpeg(tiny.jpegFrameAtSeconds(0));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 1);  // 0 counts as 1 pixel on the long side
    EXPECT_EQ(jpeg->height, 1);
}

// Opening succeeds, because the failure starts at frame 24. At 24 frames per second, 0.5 s is
// frame 12 and decodes, while 1.5 s is frame 36 and does not.
TEST_F(BridgeTest, aFrameThatFailsDuringPlaybackIsReported) {
    ClipSpec spec;
    spec.failures = failProcessResult;
    spec.failFromFrame = 24;
    QXBRAWPlaybackSession session(clip(spec), 1920, 0.82);
    EXPECT_TRUE(readJpeg(session.jpegFrameAtSeconds(0.5)));
    try {
        session.jpegFrameAtSeconds(1.5);
        ADD_FAILURE() << "no error";
    } catch (const QXBRAWError& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "A Blackmagic RAW playback frame could not be decoded.");
    }
}

// The slow frames give two decodes time to overlap if nothing holds them apart. The counter keeps
// the highest number seen and is not set back between the two blocks, so the pair on one session,
// expecting 1, has to run before the pair on two sessions, expecting 2. The second block also
// needs a video pool with at least two threads.
TEST_F(BridgeTest, sessionsDecodeSideBySideButEachOneFrameAtATime) {
    ClipSpec spec;
    spec.slowFrameMilliseconds = 60;
    plugin_.counters->mostDecodingAtOnce = 0;
    auto first = std::make_shared<QXBRAWPlaybackSession>(clip(spec, "a.braw"), 64, 0.8);
    auto second = std::make_shared<QXBRAWPlaybackSession>(clip(spec, "b.braw"), 64, 0.8);
    auto run = [](std::shared_ptr<QXBRAWPlaybackSession> session, double time) {
        // A std::promise cannot be copied, so it is held through a shared pointer to keep the
        // lambda copyable.
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        // The lambda is mutable so that it can drop its own reference to the session.
        pax::threadPool(pax::Pool::video).start([session, time, promise]() mutable {
            session->jpegFrameAtSeconds(time);
            session.reset();  // before the test goes on to count what is held
            promise->set_value();
        });
        return future;
    };
    {
        auto a = run(first, 0), b = run(first, 1);
        // A future taken from a promise does not wait when destroyed, so both waits are needed
        // before the counter is read.
        a.wait();
        b.wait();
    }
    EXPECT_EQ(plugin_.counters->mostDecodingAtOnce.load(), 1);
    {
        auto a = run(first, 0), b = run(second, 1);
        a.wait();
        b.wait();
    }
    EXPECT_EQ(plugin_.counters->mostDecodingAtOnce.load(), 2);
    // The workers have dropped their references by now, so these are the last owners and the
    // sessions end here, before the count.
    first.reset();
    second.reset();
    expectNothingHeld();
}

// ---- frame reader ------------------------------------------------------------------------

TEST_F(BridgeTest, readerRendersIntoTheCallersBuffer) {
    ClipSpec spec;
    spec.width = 6144;
    spec.height = 3456;
    spec.frameCount = 300;
    QXBRAWFrameReader reader(clip(spec), 1920);
    EXPECT_EQ(reader.outputWidth(), 1920);
    EXPECT_EQ(reader.outputHeight(), 1080);
    EXPECT_EQ(reader.frameCount(), 300);
    std::vector<std::uint8_t> pixels(1920 * 1080 * 4 + 64 * 1080);
    QXPixelBuffer buffer{QXPixelBuffer::formatBGRA, 1920, 1080, 1920 * 4 + 64, pixels.data()};
    reader.renderFrame(291, &buffer);
    EXPECT_EQ(scaleName(plugin_.counters->lastScale), "half");
    const std::uint8_t* p = pixels.data() + 800 * buffer.bytesPerRow + 960 * 4;
    EXPECT_EQ(frameFromColour(p[2], p[1], p[0]), 291u);  // B, G, R in memory
    EXPECT_EQ(p[3], 255);
}

// The clip has 48 frames, so 47 is the last valid number and 48 the first invalid one. A bad frame
// number, a null buffer and a wrong size share one message; a wrong pixel format is reported as a
// frame that could not be decoded.
TEST_F(BridgeTest, readerRefusesBadRequests) {
    ClipSpec spec;
    QXBRAWFrameReader reader(clip(spec), 32);
    ASSERT_EQ(reader.outputWidth(), 32);
    ASSERT_EQ(reader.outputHeight(), 18);
    // Large enough for the 64 x 36 buffer as well, so each description below matches real memory.
    std::vector<std::uint8_t> pixels(64 * 36 * 4);
    QXPixelBuffer right{QXPixelBuffer::formatBGRA, 32, 18, 32 * 4, pixels.data()};
    QXPixelBuffer wrongSize{QXPixelBuffer::formatBGRA, 64, 36, 64 * 4, pixels.data()};
    QXPixelBuffer wrongFormat{0x52474241 /* 'RGBA' */, 32, 18, 32 * 4, pixels.data()};
    const char* invalid = "The Blackmagic RAW conversion was asked for an invalid frame.";
    const char* undecoded = "A Blackmagic RAW frame could not be decoded for conversion.";
    const std::tuple<std::int64_t, QXPixelBuffer*, const char*> cases[] = {
        {-1, &right, invalid},    {48, &right, invalid},        {0, nullptr, invalid},
        {0, &wrongSize, invalid}, {0, &wrongFormat, undecoded},
    };
    for (const auto& [frame, buffer, message] : cases) {
        try {
            reader.renderFrame(frame, buffer);
            ADD_FAILURE() << message << ": no error";
        } catch (const QXBRAWError& error) {
            EXPECT_EQ(error.code(), 4);
            EXPECT_STREQ(error.what(), message);
        }
    }
    reader.renderFrame(47, &right);  // still usable
}

}  // namespace
