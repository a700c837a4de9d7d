// The media tools of this system on clips made for the test.

#include "ProMedia/ProMediaTool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <fstream>

#include <nlohmann/json.hpp>

using namespace pax;
using namespace pax::ProfessionalMediaTool;

namespace {

// Gives each test its own scratch folder, removed with its contents afterwards, so tests can reuse
// file names. The helpers start ffmpeg and ffprobe by bare name, so both must be on the PATH.
class RealMediaTool : public ::testing::Test {
protected:
    void SetUp() override { folder = pax::testing::makeScratchFolder("paxellon-promedia-"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Despite its name, lavfi holds the inputs and also the encoder options. The output path goes
    // last because ffmpeg applies the options before a file name to that file. A failed run is
    // only recorded as a test failure; the path is returned either way.
    std::filesystem::path make(const std::string& name, const QStringList& lavfi) {
        auto path = folder / name;
        QStringList arguments = {"-v", "error", "-y"};
        arguments << lavfi << QString::fromStdString(path.string());
        EXPECT_EQ(QProcess::execute("ffmpeg", arguments), 0);
        return path;
    }

    // Blocks for at most 60 seconds. If the tool prints nothing, for instance because it could not
    // start, the parse throws and the test fails there.
    nlohmann::json ffprobe(const std::filesystem::path& file) {
        QProcess process;
        process.start("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-count_frames", "-of",
                                  "json", QString::fromStdString(file.string())});
        process.waitForFinished(60'000);
        return nlohmann::json::parse(process.readAllStandardOutput().toStdString());
    }

    std::filesystem::path folder;
};

// Returns the first stream of the given type, or null if there is none. The pointer leads into the
// caller's document, so pass a named variable that outlives it, not a temporary.
const nlohmann::json* streamOf(const nlohmann::json& json, const std::string& type) {
    for (const auto& stream : json["streams"])
        if (stream["codec_type"] == type) return &stream;
    return nullptr;
}

}  // namespace

TEST_F(RealMediaTool, ProbesGrabsAndExtractsAudio) {
    // The space in the name shows that paths reach the tools as one argument.
    auto clip = make("clip one.mov", {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240:r=25", "-f", "lavfi", "-i",
                                      "sine=f=440:d=2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"});
    const Probe probed = probe(clip, 30, Priority::background);
    ASSERT_TRUE(probed.videoStream());
    EXPECT_EQ(probed.videoStream()->width, 320);
    // A rate that cannot be parsed compares unequal to 25.0, so it fails here too.
    EXPECT_EQ(parseRate(probed.videoStream()->avgFrameRate), 25.0);
    EXPECT_NEAR(probed.durationSeconds().value_or(0), 2.0, 0.1);
    EXPECT_TRUE(probed.hasAudio());

    std::vector<std::filesystem::path> stills = {folder / "a.jpg", folder / "b.jpg"};
    // Both times lie inside the two-second clip. Width 160 halves the 320x240 picture, which gives
    // the height of 120 expected below.
    extractFrames(clip, {0.5, 1.5}, stills, 160, 0.8, 60);
    for (const auto& still : stills) {
        const nlohmann::json json = ffprobe(still);
        EXPECT_EQ(json["streams"][0]["codec_name"], "mjpeg");
        EXPECT_EQ(json["streams"][0]["width"], 160);
        EXPECT_EQ(json["streams"][0]["height"], 120);
    }

    extractAudio(clip, folder / "sound.wav", 600);
    const nlohmann::json wav = ffprobe(folder / "sound.wav");
    const nlohmann::json* audio = streamOf(wav, "audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ((*audio)["codec_name"], "pcm_s16le");
    // ffprobe reports the sample rate as a JSON string but the channel count as a number, hence
    // the different literals.
    EXPECT_EQ((*audio)["sample_rate"], "16000");
    EXPECT_EQ((*audio)["channels"], 1);
}

TEST_F(RealMediaTool, GarbageFailsWithTheToolsMessage) {
    auto garbage = folder / "garbage.mts";
    // The temporary stream closes at the end of the statement, so all 4096 bytes are on disk
    // before the probe.
    std::ofstream(garbage) << std::string(4096, 'x');
    try {
        probe(garbage, 30, Priority::background);
        ADD_FAILURE();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code(), ToolError::Code::commandFailed);
        EXPECT_FALSE(error.userMessage().empty());
    }
}

TEST_F(RealMediaTool, PlaybackProxiesAreBoundedH264WithAac) {
    // The source options go to make(); width, rate and audio are what the proxy must show, not
    // what the source has.
    struct Case {
        std::string name;
        QStringList source;
        int width;
        double rate;
        bool audio;
    };
    // The first source is within the bounds and keeps its 720 pixels and 29.97 frames a second.
    // The second exceeds both, so 2048 pixels become 1920 and 120 frames become 60.
    const std::vector<Case> cases = {
        {"camera.mts",
         {"-f", "lavfi", "-i", "testsrc=d=1:s=720x480:r=30000/1001", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
          "mpeg2video", "-c:a", "mp2", "-f", "mpegts"},
         720,
         30000.0 / 1001,
         true},
        {"fast.mov", {"-f", "lavfi", "-i", "testsrc=d=1:s=2048x64:r=120", "-c:v", "mpeg4"}, 1920, 60, false},
    };
    for (const Case& c : cases) {
        auto source = make(c.name, c.source);
        auto proxy = folder / (c.name + ".mp4");
        makePlaybackProxy(source, proxy, 3600);
        const nlohmann::json json = ffprobe(proxy);
        const nlohmann::json* video = streamOf(json, "video");
        ASSERT_TRUE(video) << c.name;
        EXPECT_EQ((*video)["codec_name"], "h264") << c.name;
        EXPECT_EQ((*video)["width"], c.width) << c.name;
        EXPECT_EQ((*video)["codec_tag_string"], "avc1") << c.name;
        // ffprobe gives the rate as a fraction in text. The tolerance of 0.01 still tells
        // 30000/1001, about 29.97, from a rounded 30.
        EXPECT_NEAR(parseRate((*video)["avg_frame_rate"].get<std::string>()).value_or(0), c.rate, 0.01)
            << c.name;
        const nlohmann::json* audio = streamOf(json, "audio");
        // Checked in both directions: a silent source must not gain a sound track.
        EXPECT_EQ(audio != nullptr, c.audio) << c.name;
        if (audio) {
            EXPECT_EQ((*audio)["codec_name"], "aac") << c.name;
        }
        // The index comes first so that playback starts at once.
        QFile file(QString::fromStdString(proxy.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.readAll();
        EXPECT_LT(head.indexOf("moov"), head.indexOf("mdat")) << c.name;
    }
}
