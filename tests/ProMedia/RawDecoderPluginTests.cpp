// The decoder plugin as the application finds and uses it: frame extraction
// for indexing and transcription's sound, before and after the user installs it.

#include "ProMedia/RawDecoderPlugin.h"

#include "Database/DataFolder.h"
#include "Video/AudioExtraction.h"
#include "Video/RawBridge.h"
#include "Video/Transcript.h"
#include "Video/VideoFrames.h"

#include "SyntheticClip.h"
#include "TestPluginInstall.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

TEST(RawDecoderPlugin, looksBesideTheExecutableThenInTheDataFolder) {
    const auto folders = RawDecoderPlugin::searchFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], fs::canonical("/proc/self/exe").parent_path() / "plugins");
    EXPECT_EQ(folders[1], applicationDataDirectory() / "plugins");
}

TEST(RawDecoderPlugin, aClipFailsWithoutThePluginAndIndexesOnceItIsInstalled) {
    RawDecoderPlugin::install();
    const fs::path scratch = makeScratchFolder("paxellon-braw-e2e-");
    pxbtest::ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frameCount = 484;  // 20.17 s: 4 frames at 12 a minute
    spec.cameraModel = "Test Camera 6K";
    spec.bitDepth = 24;
    const fs::path clip = scratch / "A001.BRAW";
    ASSERT_TRUE(pxbtest::writeClip(clip, spec));

    VideoFrameExtractor extractor;
    extractor.framesPerMinute = 12;
    try {
        extractor.extractFromURL(clip);
        ADD_FAILURE() << "extracted without a decoder";
    } catch (const VideoExtractError& error) {
        EXPECT_EQ(error.userMessage(),
                  "Blackmagic RAW requires a compatible BRAW decoder or MediaExtension.");
    }
    EXPECT_FALSE(RawBridgeRegistry::installed()->isSDKAvailable());

    // The user installs the plugin into the data folder; the next question finds it.
    const fs::path plugins = applicationDataDirectory() / "plugins";
    fs::create_directories(plugins);
    ::chmod(plugins.c_str(), 0755);
    fs::copy_file(PAXELLON_TEST_BRAW_PLUGIN, plugins / "paxellon-braw-decoder.so");
    EXPECT_TRUE(RawBridgeRegistry::installed()->isSDKAvailable());

    const VideoExtraction extraction = extractor.extractFromURL(clip);
    ASSERT_EQ(extraction.frames.size(), 4u);  // frames 60, 181, 302, 423: detail 0, 1, 2, 3
    EXPECT_EQ(extraction.posterIndex, 3u);
    EXPECT_EQ(extraction.meta.cameraMake, "Blackmagic Design");
    EXPECT_EQ(extraction.meta.cameraModel, "Test Camera 6K");
    EXPECT_EQ(extraction.meta.pixelWidth, 640);
    EXPECT_DOUBLE_EQ(extraction.meta.durationSeconds, 484.0 / 24);

    // Transcription reads the clip's sound as a WAV file of the decoder's samples.
    const fs::path wav = extractAudio(clip);
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto expected = pxbtest::samples(spec, 0, spec.sampleCount);
    ASSERT_EQ(bytes.size(), 44 + expected.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 44, expected.data(), expected.size()), 0);
    fs::remove(wav);

    pxbtest::ClipSpec silent = spec;
    silent.hasAudio = false;
    ASSERT_TRUE(pxbtest::writeClip(scratch / "silent.braw", silent));
    try {
        extractAudio(scratch / "silent.braw");
        ADD_FAILURE() << "sound from a silent clip";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.code(), TranscriptionError::Code::noAudioTrack);
    }
}

TEST(RawDecoderPlugin, thePosterIsTheMostDetailedFrame) {
    pxbtest::installTestPlugin();
    const fs::path scratch = makeScratchFolder("paxellon-braw-poster-");
    pxbtest::ClipSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frameCount = 8;
    ASSERT_TRUE(pxbtest::writeClip(scratch / "clip.braw", spec));
    VideoFrameExtractor extractor;
    extractor.framesPerMinute = 8 * 60 * 3;  // every frame of the 1/3 s clip
    extractor.frameCap = 8;
    const VideoExtraction extraction = extractor.extractFromURL(scratch / "clip.braw");
    ASSERT_EQ(extraction.frames.size(), 8u);
    // Detail 3 at frames 3 and 7, whose scores differ only by their colour.
    EXPECT_TRUE(extraction.posterIndex == 3u || extraction.posterIndex == 7u) << extraction.posterIndex;
}

}  // namespace
}  // namespace pax::testing
