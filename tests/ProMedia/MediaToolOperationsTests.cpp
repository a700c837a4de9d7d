#include "FakeTools.h"
#include "Platform/Error.h"
#include "ProMedia/ProMediaTool.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <fstream>

using namespace pax;
using namespace pax::ProfessionalMediaTool;
using pax::testing::FakeTools;

namespace {

// The quoted delimiter keeps the shell from expanding dollar signs, backquotes or backslashes, so
// the decoder gets the text as written. The text must not hold a line reading just JSON, which
// would end it early.
std::string probeScript(const std::string& json) {
    return "cat <<'JSON'\n" + json + "\nJSON";
}

// The average rate is about 119.88 frames a second, above the limit of 60 that the proxy tests
// look for, and the second stream makes the audio arguments appear.
const std::string videoAndAudio =
    R"({"streams":[{"index":0,"codec_type":"video","avg_frame_rate":"120000/1001","r_frame_rate":"120/1"},)"
    R"({"index":1,"codec_type":"audio"}],"format":{"duration":"3.0"}})";

// Real media made once by the system's ffmpeg, for stand-ins to hand out.
std::filesystem::path realMedia(const std::string& name, const QStringList& source) {
    // Static, so every call in this process shares one folder and a clip is encoded only once.
    static const auto folder = pax::testing::makeScratchFolder("paxellon-real-media-");
    const auto file = folder / name;
    // An existing file is reused whatever `source` says, so each name must stand for a single
    // recipe.
    if (!std::filesystem::exists(file)) {
        QStringList arguments = {"-nostdin", "-v", "error", "-y"};
        arguments << source << QString::fromStdString(file.string());
        // A failed encode is recorded but does not stop the caller: the path is returned even so,
        // and a copy from it then fails as well.
        EXPECT_EQ(QProcess::execute("/usr/bin/ffmpeg", arguments), 0) << name;
    }
    return file;
}

// Copies `file` to the path named by the last argument, as ffmpeg writes its output.
std::string writeLastArgument(const std::filesystem::path& file) {
    // The empty loop walks over all arguments and leaves the final one in `last`, so the script
    // need not know how many there are. The source path sits in single quotes and must contain
    // none itself.
    return "for last; do :; done; cp '" + file.string() + "' \"$last\"";
}

// Two frames of 32 by 32 pixels (0.2 s at 10 a second) are enough to pass as a playable copy.
std::filesystem::path tinyVideo() {
    return realMedia("tiny.mp4", {"-f", "lavfi", "-i", "testsrc=d=0.2:s=32x32:r=10", "-pix_fmt", "yuv420p"});
}

}  // namespace

// Wrong structure is an error, while an unusable duration merely counts as absent. A format
// duration of "0.000000" gives way to the stream's 8.008. A leading blank, a trailing unit or the
// overflowing 1e400 yields no duration at all. A bare number such as 12.5 is refused, because
// ffprobe writes durations as strings.
TEST(MediaToolProbe, DecodesFfprobeJson) {
    struct Case {
        const char* json;
        bool valid;
        // An empty value demands that no duration be reported; zero would not match it.
        std::optional<double> duration;
        bool hasVideo;
        bool hasAudio;
    };
    const std::vector<Case> cases = {
        {R"({"streams":[],"format":{"duration":"12.5"}})", true, 12.5, false, false},
        {R"({"streams":[{"index":0,"codec_type":"video","duration":"8.008000"}],"format":{"duration":"0.000000"}})",
         true, 8.008, true, false},
        {R"({"streams":[{"index":0,"codec_type":"video","duration":" 8.0"}],"format":{"duration":"N/A"}})",
         true, std::nullopt, true, false},
        {R"({"streams":[{"index":0,"codec_type":"video","duration":"8.0s"}]})", true, std::nullopt, true,
         false},
        {R"({"streams":[{"index":0,"codec_type":"video","duration":"1e400"}]})", true, std::nullopt, true,
         false},
        {R"({"streams":[{"index":0,"codec_type":"audio","width":null,"tags":null}],"format":null})", true,
         std::nullopt, false, true},
        {R"({"format":{"duration":"1"}})", false, {}, false, false},
        {R"({"streams":[{"codec_type":"video"}]})", false, {}, false, false},
        {R"({"streams":[{"index":"0"}]})", false, {}, false, false},
        {R"({"streams":[{"index":0,"width":"1920"}]})", false, {}, false, false},
        {R"({"streams":[{"index":0,"tags":{"rotate":90}}]})", false, {}, false, false},
        {R"({"streams":[{"index":0,"duration":12.5}]})", false, {}, false, false},
        {R"({"streams":{}})", false, {}, false, false},
        {"[]", false, {}, false, false},
        {"garbage", false, {}, false, false},
    };
    for (const Case& c : cases) {
        if (!c.valid) {
            // Caught by hand so that the code can be checked along with the type. Reaching
            // ADD_FAILURE means that broken text was accepted.
            try {
                Probe::decode(c.json);
                ADD_FAILURE() << c.json;
            } catch (const ToolError& error) {
                EXPECT_EQ(error.code(), ToolError::Code::invalidProbe) << c.json;
            }
            continue;
        }
        const Probe probe = Probe::decode(c.json);
        EXPECT_EQ(probe.durationSeconds(), c.duration) << c.json;
        EXPECT_EQ(probe.videoStream() != nullptr, c.hasVideo) << c.json;
        EXPECT_EQ(probe.hasAudio(), c.hasAudio) << c.json;
    }
}

// The choice goes by order within a kind: of the two audio streams the earlier aac one wins, and
// the video stream is found although it comes last. Its `index` is the 2 from the JSON, not its
// place among the video streams.
TEST(MediaToolProbe, FirstStreamOfEachKindIsChosen) {
    const Probe probe = Probe::decode(R"({"streams":[
        {"index":0,"codec_type":"audio","codec_name":"aac"},
        {"index":1,"codec_type":"audio","codec_name":"pcm_s24le"},
        {"index":2,"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"profile":"High",
         "codec_tag_string":"avc1","codec_long_name":"H.264","tags":{"make":"Sony"}}],
        "format":{"format_name":"mov,mp4","format_long_name":"QuickTime","tags":{"encoder":"x"}}})");
    // ASSERT, because the lines below dereference the pointer.
    ASSERT_TRUE(probe.videoStream());
    EXPECT_EQ(probe.videoStream()->index, 2);
    EXPECT_EQ(probe.videoStream()->profile, "High");
    EXPECT_EQ(probe.videoStream()->codecTagString, "avc1");
    EXPECT_EQ(probe.videoStream()->width, 1920);
    ASSERT_TRUE(probe.audioStream());
    EXPECT_EQ(probe.audioStream()->codecName, "aac");
    ASSERT_TRUE(probe.format);
    EXPECT_EQ(probe.format->formatName, "mov,mp4");
}

// A rate is a fraction or a plain number. A zero or missing denominator gives no rate, and neither
// does a quotient outside the range of a double: 1e308/1e-308 would be 1e616.
TEST(MediaToolProbe, RatesAndNumbers) {
    struct Case {
        std::optional<std::string> text;
        std::optional<double> rate;
    };
    const std::vector<Case> cases = {
        {"30000/1001", 30000.0 / 1001},
        {"25/1", 25.0},
        {"60", 60.0},
        {"0/0", std::nullopt},
        {"1/0", std::nullopt},
        {std::nullopt, std::nullopt},
        {"abc", std::nullopt},
        {"24/", std::nullopt},
        {"1e308/1e-308", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRate(c.text), c.rate) << c.text.value_or("(none)");
    // The whole text has to be a number. A leading blank is not skipped, and "12,5" must not be
    // cut down to 12.
    EXPECT_EQ(parseNumber("12.5"), 12.5);
    EXPECT_EQ(parseNumber("-3"), -3.0);
    EXPECT_FALSE(parseNumber(" 12.5"));
    EXPECT_FALSE(parseNumber("12,5"));
}

// The input is named once for each time, with its own -ss in front, since ffmpeg applies an option
// to the next file on the command line. Output n then maps input n, and the encoding options are
// repeated for each output for the same reason.
TEST(MediaToolFrames, ArgumentsSeekEachInputAndMapEachOutput) {
    FakeTools tools;
    tools.script("ffmpeg", "exit 0");
    // The negative time is raised to 0.000000 and the other is rounded to six decimals, 12.345679.
    // Quality 0.85 becomes -q:v 3. The script writes no stills, yet its exit status of 0 is
    // accepted.
    extractFrames("/clips/a clip.mxf", {-1.5, 12.3456789}, {"/tmp/x/0.jpg", "/tmp/x/1.jpg"}, 512, 0.85, 15);
    const std::vector<std::string> expected = {"-nostdin",
                                               "-hide_banner",
                                               "-loglevel",
                                               "error",
                                               "-y",
                                               "-ss",
                                               "0.000000",
                                               "-i",
                                               "/clips/a clip.mxf",
                                               "-ss",
                                               "12.345679",
                                               "-i",
                                               "/clips/a clip.mxf",
                                               "-map",
                                               "0:v:0",
                                               "-threads",
                                               "2",
                                               "-frames:v",
                                               "1",
                                               "-vf",
                                               "scale=w=512:h=512:force_original_aspect_ratio=decrease",
                                               "-pix_fmt",
                                               "yuvj420p",
                                               "-q:v",
                                               "3",
                                               "/tmp/x/0.jpg",
                                               "-map",
                                               "1:v:0",
                                               "-threads",
                                               "2",
                                               "-frames:v",
                                               "1",
                                               "-vf",
                                               "scale=w=512:h=512:force_original_aspect_ratio=decrease",
                                               "-pix_fmt",
                                               "yuvj420p",
                                               "-q:v",
                                               "3",
                                               "/tmp/x/1.jpg"};
    EXPECT_EQ(tools.arguments("ffmpeg"), expected);
}

// A lower scale means a finer JPEG. The result stays between 2 and 16, and qualities outside 0 to
// 1 behave like the nearest end: -1 gives 16 and 2 gives 2.
TEST(MediaToolFrames, JpegScaleFollowsQuality) {
    const std::vector<std::pair<double, int>> cases = {{1, 2},   {0.9, 2}, {0.85, 3}, {0.8, 4},
                                                       {0.5, 9}, {0, 16},  {-1, 16},  {2, 2}};
    for (auto [quality, scale] : cases) EXPECT_EQ(jpegScale(quality), scale) << quality;
}

// Two times for three files, or no times at all, return quietly without a launch. The script exits
// with 1, so a run would not go unnoticed.
TEST(MediaToolFrames, MismatchedListsRunNothing) {
    FakeTools tools;
    tools.script("ffmpeg", "exit 1");
    extractFrames("a.mov", {1, 2}, {"a.jpg", "b.jpg", "c.jpg"}, 256, 0.8, 15);
    extractFrames("a.mov", {}, {}, 256, 0.8, 15);
    EXPECT_FALSE(tools.ran("ffmpeg"));
}

// One still with content is enough to forgive a time-out, even though the second was never
// written. Without any such still the same call throws.
TEST(MediaToolFrames, AFailedRunThatWroteAFrameCountsAsDone) {
    FakeTools tools;
    const auto first = tools.folder() / "0.jpg";
    const auto second = tools.folder() / "1.jpg";
    // Writes the first still, then hangs past its time-out.
    tools.script("ffmpeg", "printf jpeg > '" + first.string() + "'; exec sleep 30");
    EXPECT_NO_THROW(extractFrames("a.mov", {0, 1}, {first, second}, 256, 0.8, 0.3));
    // Clears away the first run's still, so that only what the second script leaves can count.
    std::filesystem::remove(first);
    tools.script("ffmpeg", ": > '" + first.string() + "'; exit 1");  // an empty file is no frame
    EXPECT_THROW(extractFrames("a.mov", {0, 1}, {first, second}, 256, 0.8, 10), ToolError);
}

// The probe comes first and decides whether the encoder is started at all. The sound is taken from
// the first audio stream and written as 16-bit samples, mono, at 16000 a second.
TEST(MediaToolAudio, ArgumentsAndMissingAudio) {
    FakeTools tools;
    tools.script("ffmpeg", "exit 0");
    tools.script("ffprobe", probeScript(videoAndAudio));
    extractAudio("-in.mov", "/tmp/out.wav", 600);
    EXPECT_EQ(
        tools.arguments("ffprobe"),
        (std::vector<std::string>{"-v", "error", "-show_streams", "-show_format", "-of", "json", "-in.mov"}));
    EXPECT_EQ(tools.arguments("ffmpeg"),
              (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                        "-in.mov", "-map", "0:a:0", "-threads", "2", "-vn", "-c:a",
                                        "pcm_s16le", "-ar", "16000", "-ac", "1", "/tmp/out.wav"}));
    // Drops the arguments recorded by the first call, so that ran() below speaks only for the
    // calls after it.
    std::filesystem::remove(tools.argvFile("ffmpeg"));
    tools.script("ffprobe", probeScript(R"({"streams":[{"index":0,"codec_type":"video"}]})"));
    try {
        extractAudio("in.mov", "/tmp/out.wav", 600);
        ADD_FAILURE();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code(), ToolError::Code::noAudioTrack);
        EXPECT_EQ(error.userMessage(), "The file does not contain an audio track.");
    }
    EXPECT_FALSE(tools.ran("ffmpeg"));
    // ffprobe succeeds here but prints broken JSON, which must also end the call before ffmpeg
    // starts.
    tools.script("ffprobe", "echo '{not json'");
    EXPECT_THROW(extractAudio("in.mov", "/tmp/out.wav", 600), ToolError);
    EXPECT_FALSE(tools.ran("ffmpeg"));
}

// The frame rate is capped only above 60, so exactly 60/1 stays as it is. The average rate is used
// when it is valid; at 0/0 the other rate decides, so 50/1 is left alone and 120/1 is capped.
TEST(MediaToolProxy, ArgumentsFollowTheSource) {
    struct Case {
        std::string json;
        bool capped;
        bool audio;
    };
    const std::vector<Case> cases = {
        {videoAndAudio, true, true},
        {R"({"streams":[{"index":0,"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"50/1"}]})",
         false, false},
        {R"({"streams":[{"index":0,"codec_type":"video","avg_frame_rate":"60/1"}]})", false, false},
        {R"({"streams":[{"index":0,"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"120/1"}]})",
         true, false},
    };
    for (const Case& c : cases) {
        FakeTools tools;
        // An empty script would not do here, because an output that cannot be played makes the
        // call fail.
        tools.script("ffmpeg", writeLastArgument(tinyVideo()));
        tools.script("ffprobe", probeScript(c.json));
        // No format option is passed, so the .mp4 ending is what tells ffmpeg which container to
        // write.
        const std::string output = (tools.folder() / ".key-1.partial.mp4").string();
        makePlaybackProxy("/in/clip.mts", output, 3600);
        // Built up in command order, with the audio parts slotted in only when the source has
        // sound.
        std::vector<std::string> expected = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                             "-i",       "/in/clip.mts", "-map",      "0:v:0"};
        if (c.audio) expected.insert(expected.end(), {"-map", "0:a:0"});
        // The scale only shrinks: a 3840x2160 source becomes 1920x1080, while one 1280 wide keeps
        // its width. The -2 picks an even height that keeps the proportions, as yuv420p needs. The
        // inner quotes stop the filter parser from splitting at the comma in min().
        expected.insert(
            expected.end(),
            {"-vf", c.capped ? "fps=60,scale=w='min(1920,iw)':h=-2" : "scale=w='min(1920,iw)':h=-2", "-c:v",
             "libx264", "-preset", "veryfast", "-b:v", "10M", "-pix_fmt", "yuv420p", "-tag:v", "avc1"});
        if (c.audio) expected.insert(expected.end(), {"-c:a", "aac", "-b:a", "192k"});
        expected.insert(expected.end(), {"-movflags", "+faststart", output});
        EXPECT_EQ(tools.arguments("ffmpeg"), expected) << c.json;
    }
}

TEST(MediaToolProxy, AToolThatWritesNoPlayableCopyFails) {
    const auto sound = realMedia("tone.m4a", {"-f", "lavfi", "-i", "sine=d=0.2"});
    // The explicit s16le format overrides the .mp4 ending, so the file holds raw samples without
    // any container around them.
    const auto text = realMedia("notes.mp4", {"-f", "lavfi", "-i", "sine=d=0.1", "-f", "s16le"});
    struct Case {
        const char* name;
        std::string ffmpeg;
    };
    const std::vector<Case> cases = {
        {"nothing written", "exit 0"},
        {"empty file", "for last; do :; done; : > \"$last\""},
        {"not media at all", writeLastArgument(text)},
        {"sound only", writeLastArgument(sound)},
    };
    for (const Case& c : cases) {
        FakeTools tools;
        tools.script("ffmpeg", c.ffmpeg);
        tools.script("ffprobe", probeScript(videoAndAudio));
        try {
            makePlaybackProxy("/in/clip.mts", tools.folder() / "proxy.mp4", 3600);
            ADD_FAILURE() << c.name;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code(), ToolError::Code::commandFailed) << c.name;
            EXPECT_EQ(error.userMessage(), "The professional media decoder could not read this file.")
                << c.name;
        }
    }
}

// The missing track is found by the probe, before an encoder is started.
TEST(MediaToolProxy, NoVideoTrackRunsNoEncoder) {
    FakeTools tools;
    tools.script("ffmpeg", "exit 0");
    tools.script("ffprobe", probeScript(R"({"streams":[{"index":0,"codec_type":"audio"}]})"));
    try {
        makePlaybackProxy("a.wav", "b.mp4", 3600);
        ADD_FAILURE();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code(), ToolError::Code::noVideoTrack);
    }
    EXPECT_FALSE(tools.ran("ffmpeg"));
}

// The tool is installed before FakeTools exists and still reaches its script, so programs are
// looked up when a run starts and not at installation.
TEST(MediaToolInstall, VideoCodeRunsThroughTheInstalledTool) {
    installProMediaTool();
    EXPECT_TRUE(dynamic_cast<const ProMediaTool*>(installed().get()));
    FakeTools tools;
    tools.script("ffmpeg", "echo via-admission");
    EXPECT_EQ(ProfessionalMediaTool::run(Tool::ffmpeg, {"x"}, 10), QByteArray("via-admission\n"));
    // The installation is shared by the whole process and would otherwise last into later tests.
    install(nullptr);
}
