#include "Previews/TinyThumbnailEncoder.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/RawBridge.h"
#include "Video/VideoFrames.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace pax;
using namespace pax::testing;
using ProfessionalMediaTool::Probe;
using ProfessionalMediaTool::ToolError;

namespace {

Date utc(int y, int mo, int d, int h, int mi, int s) {
    return Date{
        std::chrono::milliseconds(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch())};
}
// Without a time spec QDateTime uses the machine's own zone, which is how date tags without an
// offset are expected to be read.
Date local(int y, int mo, int d, int h, int mi, int s) {
    return Date{std::chrono::milliseconds(QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch())};
}

// A small picture whose pattern depends on the shade, so different frames give different bytes.
// Tests encode the same shade again and compare, which relies on equal input giving equal JPEG
// data.
Blob jpegOf(int shade) {
    PreviewImage image = PreviewImage::allocate(16, 16, PreviewPixelFormat::rgb8);
    // The inner loop counts bytes, not pixels: 16 pixels of 3 bytes make 48 per row.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            image.mutableRow(y)[x] = static_cast<std::uint8_t>((x * shade + y * 7) % 256);
    return TinyThumbnailEncoder::encode(image, PreviewFileType::jpeg, 0.8);
}

// A media tool whose runs follow a script: per run, fail or write frames.
class ScriptedTool : public ProfessionalMediaTool::MediaTool {
public:
    double duration = 900;          // 60 frames at 4 a minute
    // Indexed by the number of the run, counted from the last time `runs` was cleared.
    std::vector<bool> runSucceeds;  // missing entries succeed
    // The interface's methods are const, so the records they keep have to be mutable. The lock
    // guards them in case calls come from different threads.
    mutable std::mutex mutex;
    mutable std::vector<std::vector<std::string>> runs;  // output file names per run
    mutable std::filesystem::path folder;
    mutable int probes = 0;

    bool isAvailable() const override { return true; }
    // Fails on purpose: the extractor is expected to manage with probe and extractFrames alone.
    QByteArray run(ProfessionalMediaTool::Tool, const QStringList&, double, ProfessionalMediaTool::Priority,
                   const CancellationToken&) const override {
        throw ProfessionalMediaTool::ToolError(ProfessionalMediaTool::ToolError::Code::commandFailed);
    }
    Probe probe(const std::filesystem::path&, double, const CancellationToken&) const override {
        std::lock_guard lock(mutex);
        ++probes;
        Probe p;
        Probe::Stream video;
        video.codecType = "video";
        video.width = 640;
        video.height = 360;
        // The stream and the container name different makes, so a test can tell which one was
        // preferred. The spaces check trimming.
        video.tags = {{"make", "  Sony  "}};
        p.streams.push_back(video);
        Probe::Format format;
        // The probe carries durations as text, here "900.000000".
        format.duration = std::to_string(duration);
        format.tags = MediaTags{{"make", "Canon"}};
        p.format = format;
        return p;
    }
    void extractFrames(const std::filesystem::path&, const std::vector<double>& times,
                       const std::vector<std::filesystem::path>& outputs, int, double, double,
                       const CancellationToken&) const override {
        std::size_t run;
        {
            // The lock covers just the bookkeeping, and the pictures are encoded after it is
            // released. The size before the push is this run's number, starting at 0.
            std::lock_guard lock(mutex);
            run = runs.size();
            std::vector<std::string> names;
            for (const auto& o : outputs) names.push_back(o.filename().string());
            runs.push_back(names);
            // Needs at least one output, since front() of an empty list is undefined.
            folder = outputs.front().parent_path();
        }
        EXPECT_EQ(times.size(), outputs.size());
        if (run < runSucceeds.size() && !runSucceeds[run])
            throw ToolError(ToolError::Code::commandFailed, "scripted");
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // With batches of 8 this number is the frame's place in the whole plan: run 2, output
            // 3 gives 19.
            Blob bytes = jpegOf(static_cast<int>(run * 8 + i));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the method returns.
            std::ofstream(outputs[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    void extractAudio(const std::filesystem::path&, const std::filesystem::path&, double,
                      const CancellationToken&) const override {
        throw ToolError(ToolError::Code::noAudioTrack);
    }
};

// Answers for the raw decoder with a fixed clip and ignores the limits it is given. The second
// frame has the higher score, so the poster should be index 1.
class FakeBridge : public RawBridge {
public:
    bool available = true;
    // Empty at first, which stands for a clip that does not report its camera.
    std::optional<std::string> model;
    bool isSDKAvailable() const override { return available; }
    RawClipExtraction extractClip(const std::filesystem::path&, std::int64_t, double, double,
                                  std::int64_t) const override {
        RawClipExtraction clip;
        clip.frames = {{0, 1.0, jpegOf(1), 2.0}, {1, 3.0, jpegOf(2), 9.0}};
        clip.durationSeconds = 4;
        clip.pixelWidth = 6144;
        clip.pixelHeight = 3456;
        clip.cameraModel = model;
        return clip;
    }
    RawAudioExtractionStatus extractAudio(const std::filesystem::path&,
                                          const std::filesystem::path&) const override {
        return RawAudioExtractionStatus::noAudio;
    }
};

class VideoRouting : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-routing-");
    std::shared_ptr<ScriptedTool> tool = std::make_shared<ScriptedTool>();
    // The test keeps its own pointer to the installed tool, so it can read the recorded runs after
    // an extraction.
    void SetUp() override { ProfessionalMediaTool::install(tool); }
    void TearDown() override {
        // The registries outlive the test. Clearing them keeps the fakes away from later tests,
        // such as those that run the real programs.
        ProfessionalMediaTool::install(nullptr);
        RawBridgeRegistry::install(nullptr);
        std::filesystem::remove_all(folder);
    }
    // Writes filler that no reader can take for a video, so what happens next depends on the name.
    // The stream is closed before the path is returned.
    std::filesystem::path touch(const std::string& name, std::size_t size = 64) {
        std::ofstream(folder / name) << std::string(size, 'x');
        return folder / name;
    }
};

// As the calls are wrapped in a lambda, a failure is compared by its code. The return after
// ADD_FAILURE merely satisfies the compiler, as the test has failed by then.
VideoExtractError::Code extractCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const VideoExtractError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no VideoExtractError";
    return VideoExtractError::Code::notReadable;
}

}  // namespace

TEST_F(VideoRouting, SixtyTimesRunInEightBatchesNumberedAcrossThePlan) {
    VideoFrameExtractor extractor;
    // 900 s at 4 a minute plans 60 frames, run as seven batches of 8 and one of 4. The capital
    // letters check that the extension is matched without regard to case.
    VideoExtraction extraction = runToEnd(extractor.extract(touch("Clip.MXF")));
    ASSERT_EQ(tool->runs.size(), 8u);
    for (std::size_t run = 0; run < 8; ++run) {
        ASSERT_EQ(tool->runs[run].size(), run < 7 ? 8u : 4u);
        // Output names count across the whole plan and not within a batch: run 3 starts with
        // frame-24.jpg.
        EXPECT_EQ(tool->runs[run].front(), "frame-" + std::to_string(run * 8) + ".jpg");
    }
    EXPECT_EQ(tool->runs.back().back(), "frame-59.jpg");
    // rfind with position 0 returns 0 only if the name starts with this prefix.
    EXPECT_EQ(tool->folder.filename().string().rfind("paxellon-media-frames-", 0), 0u);
    // The extractor has to delete its working folder once the frames are read.
    EXPECT_FALSE(std::filesystem::exists(tool->folder));
    ASSERT_EQ(extraction.frames.size(), 60u);
    // Each share is 15 s, so the last middle is 59 * 15 + 7.5 = 892.5.
    EXPECT_DOUBLE_EQ(extraction.frames[59].timeSeconds, 892.5);
    EXPECT_EQ(extraction.meta.cameraMake, "Sony");  // the stream's tag over the container's
    EXPECT_EQ(extraction.meta.pixelWidth, 640);
    // The tool's bytes are kept as they are.
    EXPECT_EQ(extraction.frames[3].jpeg, jpegOf(3));
}

TEST_F(VideoRouting, TwoUnproductiveBatchesInARowEndTheBatching) {
    struct Case {
        std::vector<bool> script;
        std::size_t runs;
        std::size_t frames;  // 0: noFrames
    };
    // A good batch resets the count of failures. In the second case the failure of run 0 is
    // forgotten after run 1, and runs 2 and 3 then end the work with 8 frames kept. In the third,
    // runs 0 and 2 give 16 frames before runs 3 and 4 fail.
    for (const Case& c : std::vector<Case>{{{false, false}, 2, 0},
                                           {{false, true, false, false}, 4, 8},
                                           {{true, false, true, false, false}, 5, 16}}) {
        // The cases share one tool, and the script is indexed by runs.size(), so the list must be
        // empty before each case.
        tool->runs.clear();
        tool->runSucceeds = c.script;
        VideoFrameExtractor extractor;
        auto file = touch("take.cine");
        if (c.frames == 0) {
            EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(file)); }),
                      VideoExtractError::Code::noFrames);
        } else {
            VideoExtraction extraction = runToEnd(extractor.extract(file));
            ASSERT_EQ(extraction.frames.size(), c.frames);
            // Frames are numbered without gaps. In the third case the second good batch covers
            // plan places 16 to 23, yet its frames are 8 to 15.
            for (std::size_t i = 0; i < c.frames; ++i)
                EXPECT_EQ(extraction.frames[i].index, static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(tool->runs.size(), c.runs);
        EXPECT_FALSE(std::filesystem::exists(tool->folder));
    }
}

// ScriptedTool ignores the limits handed to it, so only a limit around the whole extraction could
// make this throw.
TEST_F(VideoRouting, MediaToolOnlyFormatsNeverTimeOut) {
    VideoFrameExtractor extractor;
    extractor.perClipTimeout = 0;  // would end any timed extraction at once
    EXPECT_NO_THROW(runToEnd(extractor.extract(touch("Clip.MXF"))));
}

TEST_F(VideoRouting, AnUnreadableMovFallsBackToTheMediaTool) {
    VideoFrameExtractor extractor;
    VideoExtraction extraction = runToEnd(extractor.extract(touch("broken.mov", 4096)));
    // One probe shows that the tool took over after the in-process reader had failed on the filler
    // bytes.
    EXPECT_EQ(tool->probes, 1);
    EXPECT_EQ(extraction.frames.size(), 60u);
}

TEST_F(VideoRouting, ProbeWithoutVideoOrDurationIsUnreadable) {
    // Offers an audio stream with a usable duration, so the missing video stream is what has to
    // cause the error.
    class NoVideo : public ScriptedTool {
        Probe probe(const std::filesystem::path&, double, const CancellationToken&) const override {
            Probe p;
            Probe::Stream audio;
            audio.codecType = "audio";
            audio.duration = "3.0";
            p.streams.push_back(audio);
            return p;
        }
    };
    ProfessionalMediaTool::install(std::make_shared<NoVideo>());
    VideoFrameExtractor extractor;
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(touch("a.mxf"))); }),
              VideoExtractError::Code::notReadable);
    // The fixture's tool does report a video stream, but its negative duration leaves nothing to
    // plan.
    tool->duration = -1;
    ProfessionalMediaTool::install(tool);
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(touch("b.mxf"))); }),
              VideoExtractError::Code::notReadable);
}

TEST_F(VideoRouting, RawClipsGoThroughTheBridge) {
    VideoFrameExtractor extractor;
    // No decoder installed, and the file is no video either.
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(touch("CLIP.BRAW"))); }),
              VideoExtractError::Code::brawDecoderUnavailable);
    EXPECT_TRUE(tool->runs.empty());  // never the media tool

    auto bridge = std::make_shared<FakeBridge>();
    RawBridgeRegistry::install(bridge);
    VideoExtraction plain = runToEnd(extractor.extract(touch("a.braw")));
    EXPECT_EQ(plain.posterIndex, 1u);
    // The make is not in the bridge's answer. It is filled in when a model is reported and stays
    // empty otherwise, as the two clips here show.
    EXPECT_FALSE(plain.meta.cameraMake);
    EXPECT_FALSE(plain.meta.cameraModel);
    EXPECT_EQ(plain.meta.pixelWidth, 6144);
    bridge->model = "URSA Mini Pro 12K";
    VideoExtraction named = runToEnd(extractor.extract(touch("b.braw")));
    EXPECT_EQ(named.meta.cameraMake, "Blackmagic Design");
    EXPECT_EQ(named.meta.cameraModel, "URSA Mini Pro 12K");
}

TEST(VideoTags, FirstTagMatchesNamesWithoutCaseAndSkipsBlanks) {
    // The order of this list is the order of preference, whatever the order of the tags
    // themselves.
    const std::vector<std::string> make = {"make", "com.apple.quicktime.make", "manufacturer"};
    // The blank value under the first name is passed over and the search goes on with the next
    // name.
    EXPECT_EQ(VideoFrameExtractor::firstTag(make, {{"Make", ""}, {"com.apple.quicktime.make", "Apple"}}),
              "Apple");
    // "manufacturer" comes first among the tags, but "make" ranks higher in the list, so its value
    // wins.
    EXPECT_EQ(VideoFrameExtractor::firstTag(make, {{"manufacturer", " Fuji\n"}, {"MAKE", "Nikon"}}), "Nikon");
    EXPECT_FALSE(VideoFrameExtractor::firstTag(make, {{"make", "   "}, {"model", "X"}}));
}

TEST(VideoTags, CaptureDatePatterns) {
    struct Case {
        std::string text;
        std::optional<Date> date;
    };
    // A time with an offset is moved to UTC, so 12:00 at +02:00 becomes 10:00, and fractions of a
    // second are kept. A time without an offset is local. A date without a time, a month 13 and
    // plain words give no date.
    const std::vector<Case> cases = {
        {"2019-07-04T12:00:00Z", utc(2019, 7, 4, 12, 0, 0)},
        // The probe program writes microseconds; those must still give the date.
        {"2019-07-04T12:00:00.000000Z", utc(2019, 7, 4, 12, 0, 0)},
        {"2019-07-04T12:00:00.250+02:00", utc(2019, 7, 4, 10, 0, 0) + std::chrono::milliseconds(250)},
        {"2019-07-04 12:00:00+0200", utc(2019, 7, 4, 10, 0, 0)},
        {"2019-07-04 12:00:00", local(2019, 7, 4, 12, 0, 0)},
        {"2019:07:04 12:00:00", local(2019, 7, 4, 12, 0, 0)},
        {"2019-07-04", std::nullopt},
        {"2019-13-04T12:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFrameExtractor::captureDate({{"creation_time", c.text}}), c.date) << c.text;
    // The date is also looked for under this second tag name.
    EXPECT_EQ(VideoFrameExtractor::captureDate({{"date_recorded", "2019:07:04 12:00:00"}}),
              local(2019, 7, 4, 12, 0, 0));
}

TEST(VideoMediaTool, AMovKeepsItsDateThroughTheRealTools) {
    auto folder = makeScratchFolder("paxellon-mov-");
    auto clip = folder / "tagged.mov";
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=20:s=96x64:r=5",
                                     "-pix_fmt", "yuv420p", "-metadata", "creation_time=2019-07-04T12:00:00Z",
                                     QString::fromStdString(clip.string())}),
        0);
    VideoFrameExtractor extractor;
    // Calls the tool path directly, because extract would read this sound clip in-process and
    // leave the tool untested. 20 s at 4 a minute is 1.33, rounded to one frame.
    VideoExtraction extraction = extractor.extractWithMediaTool(clip, {});
    EXPECT_EQ(extraction.meta.capturedAt, utc(2019, 7, 4, 12, 0, 0));
    ASSERT_EQ(extraction.frames.size(), 1u);
    EXPECT_EQ(extraction.meta.pixelWidth, 96);
    std::filesystem::remove_all(folder);
}

TEST(VideoMediaTool, AHungToolIsKilledAtItsTimeLimit) {
    // Stand-in programs first on PATH: a probe that answers, an ffmpeg that hangs.
    auto folder = makeScratchFolder("paxellon-hung-");
    auto script = [&](const char* name, const std::string& body) {
        auto path = folder / name;
        // The temporary stream closes here, before the program is run. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    // Prints a fixed answer without opening the clip, which is why hung.mxf need not exist. 900 s
    // would plan eight batches.
    script("ffprobe",
           "echo "
           "'{\"streams\":[{\"index\":0,\"codec_type\":\"video\",\"width\":8,\"height\":8}],\"format\":{"
           "\"duration\":"
           "\"900\"}}'");
    // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
    // leaves no child behind.
    script("ffmpeg", "exec sleep 600");
    // Copied into a string because setenv may invalidate the pointer from getenv. PATH has to be
    // set for this.
    const std::string oldPath = std::getenv("PATH");
    // The scratch folder goes first so that its programs are found before the real ones. The
    // change affects the whole process and is undone at the end.
    setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
    VideoFrameExtractor extractor;
    extractor.perClipTimeout = 0.3;
    // The limit applies to each ffmpeg run here. Two killed runs in a row end the batching, so the
    // result is noFrames and not timedOut.
    EXPECT_EQ(extractCode([&] { runToEnd(extractor.extract(folder / "hung.mxf")); }),
              VideoExtractError::Code::noFrames);
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(folder);
}

TEST(VideoMediaTool, ProbeOutputIsRead) {
    // The audio stream comes first and has its own duration of 4.0, so taking the first stream
    // instead of the video stream would show in the checks.
    Probe probe = Probe::decode(R"({"streams":[{"index":0,"codec_type":"audio","duration":"4.0"},
        {"index":1,"codec_type":"video","width":1920,"height":1080,"duration":"12.5","tags":{"make":"Sony"}}],
        "format":{"duration":"N/A","tags":{"creation_time":"2020-01-01T00:00:00.000000Z"}}})");
    ASSERT_TRUE(probe.videoStream());
    EXPECT_EQ(probe.videoStream()->width, 1920);
    EXPECT_EQ(probe.durationSeconds(), 12.5);  // the container's is unusable
    // Text that is not JSON is reported as the tool's error type, the same one callers already
    // handle for failed runs.
    EXPECT_THROW(Probe::decode("not json"), ToolError);
}
