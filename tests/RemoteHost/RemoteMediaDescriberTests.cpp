/*
 * Tests how a video file becomes a description of its container, codecs and size, and how that
 * description is cached. The first tests replace the probe with scripted ones to pin down sharing
 * between callers, the fallback to the file extension, eviction and the form of the cache key. The
 * next group runs the default probe with scripted steps: a platform reading, a tool reading that
 * is used when the first doesn't settle the matter, and a time limit on the platform. The last
 * group encodes real clips and compares the results with what ffprobe reports, then feeds in
 * damaged files.
 */
#include "MediaFixtures.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "Database/Photo.h"
#include "Platform/Completion.h"
#include "RemoteHost/RemoteMediaDescriber.h"
#include "Video/ProfessionalMediaTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace pax;
using namespace pax::testing;

namespace {

using Description = RemoteMediaDescriber::Description;

// Sets probed and canConvert to true, as the describer does even when its probe found nothing.
// That lets the same helper build both probe answers and expected fallbacks.
MediaDescriptionDTO described(std::string container, std::optional<std::string> codec,
                              std::optional<std::string> fourCC) {
    MediaDescriptionDTO description;
    description.container = std::move(container);
    description.videoCodec = std::move(codec);
    description.videoFourCC = std::move(fourCC);
    description.probed = true;
    description.canConvert = true;
    return description;
}

// A probe the test answers by hand, counting its calls.
struct ManualProbe {
    RemoteMediaDescriber::Probe probe() {
        // The lambda holds a pointer to this ManualProbe, which must therefore outlive the
        // describer; the tests declare it first for that reason.
        return [this](std::filesystem::path, std::string extension) -> QCoro::Task<Description> {
            ++calls;
            auto gate = std::make_shared<Completion<Description>>();
            // The gate is stored before the coroutine suspends, so a test that sees a new entry in
            // gates knows that the probe has started and can be answered. Both the list and the
            // coroutine own it.
            gates.push_back(gate);
            (void)extension;
            co_return co_await gate->take();
        };
    }
    int calls = 0;
    std::vector<std::shared_ptr<Completion<Description>>> gates;
};

// A reader that answers at once, counting its calls.
struct FixedReader {
    Description answer;
    // Readers are copied, so the count sits behind a shared pointer: each copy adds to the same
    // number. It is atomic because a reader may be called away from the test's thread.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    RemoteMediaDescriber::Reader reader() const {
        // Captures copies and not this, so the reader stays valid after its FixedReader is gone,
        // as with the temporary used for the time limit test.
        return [answer = answer, calls = calls](const std::filesystem::path&, const std::string&,
                                                const CancellationToken&) {
            ++*calls;
            return answer;
        };
    }
};

// Runs the default probe with scripted steps. The path names no real file, which is fine because
// the scripted readers ignore it.
Description runDefault(RemoteMediaDescriber::ProbeSteps steps, const std::string& extension) {
    auto probe = RemoteMediaDescriber::defaultProbe(std::move(steps));
    return runToEnd(probe("/nowhere/clip." + extension, extension));
}

}  // namespace

TEST(MediaDescriberTests, OneProbePerKeyHoweverManyAsk) {
    ManualProbe manual;
    RemoteMediaDescriber describer(manual.probe());
    auto first = describer.describe("k", "/a.mov", "mov");
    auto second = describer.describe("k", "/a.mov", "mov");
    // Both requests are under way before the gate is answered. One gate for two callers shows that
    // the second joined the probe in progress, as nothing can be in the cache yet.
    ASSERT_TRUE(eventually([&] { return manual.gates.size() == 1; }));
    EXPECT_EQ(describer.probes(), 1);
    // This one answer completes both waiting tasks.
    manual.gates[0]->setValue(described("mov", "h264", "avc1"));
    const auto a = runToEnd(std::move(first));
    EXPECT_EQ(a, runToEnd(std::move(second)));
    EXPECT_EQ(a.videoFourCC, "avc1");
    // Cached: answered without probing; the cache lookup never probes either.
    EXPECT_EQ(runToEnd(describer.describe("k", "/a.mov", "mov")), a);
    EXPECT_EQ(describer.cachedDescription("k"), a);
    EXPECT_EQ(describer.cachedDescription("other"), std::nullopt);
    EXPECT_EQ(describer.probes(), 1);
    EXPECT_EQ(manual.calls, 1);
}

TEST(MediaDescriberTests, AProbeWithoutAnswerLeavesTheExtensionsDescription) {
    ManualProbe manual;
    RemoteMediaDescriber describer(manual.probe());
    auto task = describer.describe("k", "/a.mp4", "mp4");
    ASSERT_TRUE(eventually([&] { return manual.gates.size() == 1; }));
    // An empty answer means the probe couldn't read the file. The result then has only the
    // container taken from the extension, with no codec or code.
    manual.gates[0]->setValue(std::nullopt);
    const auto description = runToEnd(std::move(task));
    EXPECT_EQ(description, described("mp4", std::nullopt, std::nullopt));
    EXPECT_EQ(describer.cachedDescription("k"), description);  // kept like any other: never probed again
}

TEST(MediaDescriberTests, TheFirstStoredKeyIsEvictedAndAReplacedOneKeepsItsPlace) {
    // This probe is never needed: the test puts descriptions straight into the cache with store().
    RemoteMediaDescriber describer(
        [](std::filesystem::path, std::string) -> QCoro::Task<Description> { co_return std::nullopt; });
    // Fills the cache exactly to its limit, so the next new key has to push one out.
    for (std::size_t index = 0; index < RemoteMediaDescriber::cacheLimit; ++index)
        describer.store(described("mov", "h264", "avc1"), "key" + std::to_string(index));
    describer.store(described("mp4", "hevc", "hvc1"), "key0");  // replaced, still first in line
    EXPECT_EQ(describer.cachedDescription("key0")->videoCodec, "hevc");
    // Eviction goes by when a key was first stored. key0 was both rewritten and read just now, yet
    // it is the one that goes, and key1 stays.
    describer.store(described("mov", "h264", "avc1"), "new");
    EXPECT_EQ(describer.size(), RemoteMediaDescriber::cacheLimit);
    EXPECT_FALSE(describer.cachedDescription("key0"));
    EXPECT_TRUE(describer.cachedDescription("key1"));
    EXPECT_TRUE(describer.cachedDescription("new"));
}

TEST(MediaDescriberTests, TheKeyNamesTheRecordsIdSizeTimeAndPath) {
    // The key is id, size, modification time in seconds and path, joined by bars.
    // 1'700'000'000'250 ms becomes 1700000000.25, and a whole second keeps its ".0". A missing id
    // counts as -1 and a missing time as 0.0; a source path replaces the photo's own path.
    struct Case {
        std::optional<std::int64_t> id;
        std::optional<std::int64_t> milliseconds;
        std::optional<std::string> source;
        std::string key;
    };
    const std::vector<Case> cases{
        {7, 1'700'000'000'000, std::nullopt, "7|42|1700000000.0|dir/clip.mov"},
        {7, 1'700'000'000'250, std::nullopt, "7|42|1700000000.25|dir/clip.mov"},
        {std::nullopt, std::nullopt, std::nullopt, "-1|42|0.0|dir/clip.mov"},
        {8, 1'500, "dir/source.mov", "8|42|1.5|dir/source.mov"},
    };
    for (const auto& item : cases) {
        Photo photo;
        photo.id = item.id;
        photo.fileSize = 42;
        photo.relativePath = "dir/clip.mov";
        photo.sourceRelativePath = item.source;
        // Left unset when the case has no time, so that the key's own default is tested.
        if (item.milliseconds) photo.fileModifiedAt = Date(std::chrono::milliseconds(*item.milliseconds));
        EXPECT_EQ(RemoteMediaDescriber::cacheKey(photo), item.key);
    }
}

TEST(MediaDescriberTests, ThePlatformsReadingStandsWhereItKnowsTheCodeElseTheToolsDoes) {
    // The three readings differ in codec and code, so an equal result shows which reader it came
    // from.
    const auto platformKnown = described("mov", "h264", "avc1");
    const auto platformUnknown = described("mov", "zzzz", "ZZZZ");
    const auto tool = described("mov", "prores", "apcn");
    struct Case {
        std::string extension;
        Description platform;
        Description tool;
        Description expected;
        int toolCalls;
    };
    // Builds the expected result for a BRAW file: container and codec are fixed by the extension,
    // while the rest of the platform's reading, such as the code ZZZZ, is kept. Without a reading
    // it starts from an empty description.
    auto braw = [](Description base) {
        auto value = base.value_or(described("", std::nullopt, std::nullopt));
        value.container = "braw";
        value.videoCodec = "braw";
        return value;
    };
    // The tool is asked only when the platform gave nothing or a code it doesn't know. If the tool
    // is silent too, the unknown reading is still better than none. For BRAW the tool isn't
    // called, whatever the case of the extension.
    const std::vector<Case> cases{
        {"mov", platformKnown, tool, platformKnown, 0},
        {"mov", platformUnknown, tool, tool, 1},
        {"mov", platformUnknown, std::nullopt, platformUnknown, 1},
        {"mov", std::nullopt, tool, tool, 1},
        {"mov", std::nullopt, std::nullopt, std::nullopt, 1},
        {"braw", std::nullopt, tool, braw(std::nullopt), 0},
        {"braw", platformUnknown, tool, braw(platformUnknown), 0},
        {"BRAW", platformKnown, tool, braw(platformKnown), 0},
    };
    for (const auto& item : cases) {
        FixedReader platform{item.platform};
        FixedReader toolReader{item.tool};
        RemoteMediaDescriber::ProbeSteps steps;
        steps.platform = platform.reader();
        steps.tool = toolReader.reader();
        EXPECT_EQ(runDefault(steps, item.extension), item.expected) << item.extension;
        EXPECT_EQ(*toolReader.calls, item.toolCalls) << item.extension;
        // The platform is read once in each case, even for BRAW, where the codec is already
        // settled.
        EXPECT_EQ(*platform.calls, 1);
    }
}

TEST(MediaDescriberTests, APlatformReadingPastItsLimitIsStoppedAndDropped) {
    struct Blocked {
        std::mutex mutex;
        std::condition_variable woke;
        bool stopped = false;
    };
    // Shared with the reader and its cancel callback, so the state stays alive for as long as
    // either still uses it.
    auto blocked = std::make_shared<Blocked>();
    RemoteMediaDescriber::ProbeSteps steps;
    steps.platform = [blocked](const std::filesystem::path&, const std::string&,
                               const CancellationToken& token) {
        // Registered before the mutex is taken: the callback locks the same mutex, so running it
        // on this thread while the lock was held would deadlock. The registration is kept in a
        // variable so that it lasts through the wait.
        const auto registration = token.onCancel([blocked] {
            std::lock_guard lock(blocked->mutex);
            blocked->stopped = true;
            blocked->woke.notify_all();
        });
        std::unique_lock lock(blocked->mutex);
        // The flag covers a cancellation that comes before the wait begins; a bare notification
        // would be lost. Nothing but cancellation ends this wait.
        blocked->woke.wait(lock, [&] { return blocked->stopped; });
        return Description(described("mov", "h264", "avc1"));  // too late: dropped
    };
    steps.tool = FixedReader{described("mov", "prores", "apcn")}.reader();
    // A clock whose sleep of any length ends at once: the limit has passed.
    steps.time = ContinuousTime::system();
    steps.time.sleep = [](std::chrono::milliseconds, CancellationToken token) -> QCoro::Task<> {
        // A cancelled sleep must throw and not return, or it would look like a limit that had run
        // out.
        token.throwIfCancelled();
        co_return;
    };
    // The platform's late h264 answer must not win: the result is the tool's prores reading.
    EXPECT_EQ(runDefault(steps, "mov"), described("mov", "prores", "apcn"));
    std::unique_lock lock(blocked->mutex);
    // Confirms that the blocked reader was really told to stop and not just left behind. If that
    // already happened, the predicate returns at once; the 20 seconds only bound a failing run.
    EXPECT_TRUE(blocked->woke.wait_for(lock, std::chrono::seconds(20), [&] { return blocked->stopped; }));
}

TEST(MediaDescriberTests, TheToolsCodeTagCountsOnlyAsFourPlainCharacters) {
    // ffprobe writes unprintable tag bytes as numbers in brackets, so a tag of four zero bytes
    // arrives as twelve characters. "a[1]" has the right length but contains brackets, and "av1"
    // is one character short. In each of these cases the codec name is still used.
    struct Case {
        std::optional<std::string> tag;
        std::optional<std::string> fourCC;
        std::string codec;
    };
    const std::vector<Case> cases{
        {"avc1", "avc1", "h264"},       {"[0][0][0][0]", std::nullopt, "h264"}, {"av1", std::nullopt, "h264"},
        {"a[1]", std::nullopt, "h264"}, {std::nullopt, std::nullopt, "h264"},
    };
    for (const auto& item : cases) {
        ProfessionalMediaTool::Probe probe;
        ProfessionalMediaTool::Probe::Stream video;
        video.codecType = "video";
        video.codecName = "h264";
        video.codecTagString = item.tag;
        // Only the width is set, to show that a missing height stays missing and doesn't turn into
        // 0.
        video.width = 640;
        probe.streams.push_back(video);
        const auto description = RemoteMediaDescriber::toolDescription(probe, "mkv");
        ASSERT_TRUE(description);
        EXPECT_EQ(description->videoFourCC, item.fourCC);
        EXPECT_EQ(description->videoCodec, item.codec);
        EXPECT_EQ(description->width, 640);
        EXPECT_EQ(description->height, std::nullopt);
    }
    // Without a video stream, or with one that has no codec name, there is no description at all,
    // which lets the caller fall back.
    ProfessionalMediaTool::Probe audioOnly;
    ProfessionalMediaTool::Probe::Stream audio;
    audio.codecType = "audio";
    audio.codecName = "aac";
    audioOnly.streams.push_back(audio);
    EXPECT_EQ(RemoteMediaDescriber::toolDescription(audioOnly, "mp4"), std::nullopt);
    ProfessionalMediaTool::Probe unnamed;
    ProfessionalMediaTool::Probe::Stream video;
    video.codecType = "video";
    unnamed.streams.push_back(video);
    EXPECT_EQ(RemoteMediaDescriber::toolDescription(unnamed, "mp4"), std::nullopt);
}

// Clips made by ffmpeg, described as ffprobe reads them.
class RealMediaDescriberTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder("paxellon-describe-"); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Makes a new describer for each call, so no result can come from an earlier call's cache. It
    // is built with its defaults, so real files are read.
    MediaDescriptionDTO describe(const std::filesystem::path& file) {
        RemoteMediaDescriber describer;
        // extension() includes the dot, which substr(1) removes. A file name without an extension
        // would make substr throw.
        std::string extension = file.extension().string().substr(1);
        return runToEnd(describer.describe(file.string(), file, extension));
    }
    std::filesystem::path folder;
};

TEST_F(RealMediaDescriberTest, ClipsOfSeveralCodecsAndContainersAreDescribedAsTheProbeToolReadsThem) {
    // An empty audio encoder goes with no expected audio codec. The expected names are the
    // describer's own: pcm_s16le is reported as plain pcm, and a clip tagged avc3 is still h264.
    struct Case {
        std::string name;
        std::string video;
        std::string audio;
        std::vector<std::string> extra;
        std::string codec;
        std::optional<std::string> audioCodec;
    };
    const std::vector<Case> cases{
        {"h264.mp4", "libx264", "aac", {}, "h264", "aac"},
        {"hevc.mov",
         "libx265",
         "",
         {"-tag:v", "hvc1", "-x265-params", "log-level=error"},
         "hevc",
         std::nullopt},
        {"part2.mp4", "mpeg4", "aac", {}, "mpeg4", "aac"},
        {"motion.mov", "mjpeg", "pcm_s16le", {}, "mjpeg", "pcm"},
        {"tagged.mov", "libx264", "aac", {"-tag:v", "avc3"}, "h264", "aac"},
    };
    for (const auto& item : cases) {
        const auto clip = folder / item.name;
        makeClip(clip, item.video, item.audio, item.extra);
        const auto description = describe(clip);
        // The expected code is read from the same clip with ffprobe, so the test doesn't depend on
        // which tag the encoder chooses by default.
        EXPECT_EQ(description.videoFourCC, probeField(clip, "v:0", "codec_tag_string")) << item.name;
        EXPECT_EQ(description.videoCodec, item.codec) << item.name;
        // A missing width becomes "0", which differs from the clip's real width and so fails the
        // comparison without reading an empty optional.
        EXPECT_EQ(std::to_string(description.width.value_or(0)), probeField(clip, "v:0", "width"))
            << item.name;
        EXPECT_EQ(std::to_string(description.height.value_or(0)), probeField(clip, "v:0", "height"))
            << item.name;
        EXPECT_EQ(description.audioCodec, item.audioCodec) << item.name;
        EXPECT_EQ(description.container, clip.extension().string().substr(1));
        EXPECT_TRUE(description.probed && description.canConvert);
    }
    // Not of the QuickTime family: the probe tool describes it, without a sample-entry code.
    const auto matroska = folder / "clip.mkv";
    // Matroska has no QuickTime sample entry, so the code has to be absent while codec, audio and
    // width are still filled in.
    makeClip(matroska, "libx264", "libopus");
    const auto description = describe(matroska);
    EXPECT_EQ(description.videoCodec, "h264");
    EXPECT_EQ(description.videoFourCC, std::nullopt);
    EXPECT_EQ(description.audioCodec, "opus");
    EXPECT_EQ(description.width, 320);
}

TEST_F(RealMediaDescriberTest, EmptyCutOrLyingFilesGetTheExtensionsDescription) {
    const auto clip = folder / "whole.mp4";
    // faststart moves the index to the front of the file. The 200 bytes kept below therefore end
    // inside it, leaving a file that starts like an MP4 but can't be read as one.
    makeClip(clip, "libx264", "aac", {"-movflags", "+faststart"});
    auto bytes = readAll(clip);
    writeAll(folder / "empty.mp4", {});
    writeAll(folder / "cut.mp4", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 200));
    // 4,096 equal bytes under a .mov name: the extension promises a container that the content
    // doesn't have.
    writeAll(folder / "lying.mov", std::vector<std::uint8_t>(4096, 0x5A));
    for (const auto* name : {"empty.mp4", "cut.mp4", "lying.mov"}) {
        const auto description = describe(folder / name);
        EXPECT_EQ(description.videoFourCC, std::nullopt) << name;
        EXPECT_EQ(description.videoCodec, std::nullopt) << name;
        // These flags stay true for unreadable files, so probed doesn't mean that a codec was
        // found.
        EXPECT_TRUE(description.probed && description.canConvert) << name;
    }
}
