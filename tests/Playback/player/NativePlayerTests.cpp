// The platform's player (QtMultimedia on its FFmpeg backend, offscreen, no
// sound device) given what a remote video hands it: a clip that is still
// arriving, by its loopback URL, and clips it cannot decode, which fall back to
// the host's converted copy once and then fail with the video's sentence.

#include "CenterHarness.h"
#include "PacedFileHost.h"

#include "Playback/LoopbackMediaServer.h"
#include "Playback/RemoteVideo.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdlib>
#include <fstream>
#include <random>

namespace pax {
namespace {

using testing::CenterHarness;

// The application's backend: set before the first player exists.
const bool ffmpegBackend = [] {
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    return true;
}();

constexpr int frameCount = 200;

// Eight seconds at 25 frames a second, its index first. Each frame shows its
// number in eight black or white blocks along the top; below them noise that
// lossless coding cannot shrink, so the clip takes a while to arrive.
std::filesystem::path makeIndexedClip(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "indexed.mp4";
    const std::string command =
        "ffmpeg -y -loglevel error -f lavfi -i color=black:s=128x96:r=25:d=8 -vf "
        "\"format=gray,geq=lum='if(lt(Y\\,16)\\,if(mod(floor(N/pow(2\\,floor(X/8)))\\,2)\\,235\\,16)\\,"
        "random(1)*255)'\" -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p -movflags +faststart " +
        file.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the clip");
    return file;
}

// Bytes no decoder makes sense of, under a video's name.
std::filesystem::path makeNoise(const std::filesystem::path& file, std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

int frameIndex(const QVideoFrame& frame) {
    const QImage image = frame.toImage();
    int index = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (qGray(image.pixel(bit * 8 + 4, 8)) > 128) index |= 1 << bit;
    return index;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A player wired as the viewer wires it: it plays each URL the video's
// playing phase names, and tells the video when it cannot play one.
struct WiredPlayer {
    QMediaPlayer player;
    QVideoSink sink;
    std::vector<int> shown;
    std::vector<QUrl> played;
    // The clip's bytes in the cache when the player opened each URL.
    std::vector<std::int64_t> presentAtOpen;
    int errors = 0;

    explicit WiredPlayer(RemoteVideo& video) {
        player.setVideoSink(&sink);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](const QVideoFrame& frame) {
            if (frame.isValid()) shown.push_back(frameIndex(frame));
        });
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &player,
                         [this, &video](QMediaPlayer::Error error) {
                             if (error == QMediaPlayer::NoError) return;
                             errors += 1;
                             video.nativePlaybackFailed();
                         });
        QObject::connect(&video, &RemoteVideo::phaseChanged, &player, [this, &video] { follow(video); });
        follow(video);
    }

    void follow(const RemoteVideo& video) {
        if (video.phase().which != RemoteVideoPhase::Case::playing) return;
        const QUrl url = video.phase().url;
        if (!played.empty() && played.back() == url) return;
        played.push_back(url);
        // Qt 6.4's FFmpeg backend opens the source inside setSource, on this
        // thread, and waits there for the bytes it reads first; the transfer
        // asks the host for them through the main thread. So the player gets
        // a growing clip's URL once its bytes have begun to arrive.
        auto* wait = new QTimer(&player);
        QObject::connect(wait, &QTimer::timeout, &player, [this, &video, url, wait] {
            if (!url.isLocalFile() && video.downloadedBytes() == 0) return;
            wait->stop();
            wait->deleteLater();
            shown.clear();
            presentAtOpen.push_back(video.downloadedBytes());
            player.setSource(url);
            player.play();
        });
        wait->start(10);
    }
};

class NativePlayerTest : public ::testing::Test {
protected:
    NativePlayerTest() {
        folder = testing::makeScratchFolder("paxellon-player-");
        clip = makeIndexedClip(folder);
        clipSize = static_cast<std::int64_t>(std::filesystem::file_size(clip));
    }

    PhotoDTO photoOf(const std::filesystem::path& file) const {
        PhotoDTO photo = harness.photo(7, "mp4");
        photo.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(file));
        return photo;
    }

    std::filesystem::path folder;
    std::filesystem::path clip;
    std::int64_t clipSize = 0;
    CenterHarness harness;
    LoopbackMediaServer server;
};

// The player opens the loopback URL while the clip is still arriving and
// shows every frame to the last in order.
TEST_F(NativePlayerTest, AGrowingClipPlaysToItsEndThroughTheLoopbackURL) {
    // About eight seconds for the whole clip, as long as it plays.
    harness.originalFetch = testing::pacedFileFetch(clip, clipSize / 8);
    harness.realTime = true;
    auto center = harness.makeCenter(&server);
    RemoteVideo video(photoOf(clip), center);
    WiredPlayer wired(video);
    video.start();

    ASSERT_TRUE(waitUntil([&] { return !wired.played.empty(); })) << video.phase().kind().toStdString();
    EXPECT_EQ(wired.played.front().scheme(), "http");
    EXPECT_EQ(wired.played.front().host(), "127.0.0.1");
    ASSERT_TRUE(waitUntil([&] { return wired.player.mediaStatus() == QMediaPlayer::EndOfMedia; }, 60'000))
        << wired.player.errorString().toStdString();
    EXPECT_EQ(wired.errors, 0);
    ASSERT_EQ(wired.presentAtOpen.size(), 1u);
    EXPECT_LT(wired.presentAtOpen.front(), clipSize / 2) << "the player opened the clip while it arrived";
    ASSERT_FALSE(wired.shown.empty());
    EXPECT_TRUE(std::is_sorted(wired.shown.begin(), wired.shown.end()));
    EXPECT_LE(wired.shown.front(), 2);
    EXPECT_GE(wired.shown.back(), frameCount - 2);
    EXPECT_GE(wired.shown.size(), std::size_t(frameCount / 2)) << "frames were shown, not skipped";
    EXPECT_TRUE(center->completeOriginals().contains(7));
}

// A clip the player cannot decode goes once to the host's converted copy;
// when the copy cannot be played either, the video fails with its sentence.
TEST_F(NativePlayerTest, AnUndecodableClipFallsBackToTheCopyOnceThenFails) {
    struct Case {
        const char* name;
        bool copyPlays;
    };
    for (const Case& c : {Case{"the copy plays", true}, Case{"the copy fails too", false}}) {
        SCOPED_TRACE(c.name);
        CenterHarness local;
        const std::filesystem::path noise = makeNoise(folder / "noise.mp4", 300'000);
        const std::filesystem::path copy = c.copyPlays ? clip : makeNoise(folder / "noise-copy.mp4", 200'000);
        const auto copySize = static_cast<std::int64_t>(std::filesystem::file_size(copy));
        local.realTime = true;
        local.originalFetch = testing::pacedFileFetch(noise, 0);
        local.copyFetch = testing::pacedFileFetch(copy, 0);
        local.script->statuses = {CenterHarness::status(PlaybackStatusDTO::State::ready, copySize)};
        LoopbackMediaServer ownServer;
        auto center = local.makeCenter(&ownServer);
        PhotoDTO photo = local.photo(7, "mp4");
        photo.fileSize = 300'000;
        RemoteVideo video(photo, center);
        WiredPlayer wired(video);
        video.start();

        ASSERT_TRUE(waitUntil([&] { return wired.errors >= 1; })) << video.phase().kind().toStdString();
        ASSERT_TRUE(waitUntil([&] { return wired.played.size() == 2; }))
            << video.phase().kind().toStdString();
        EXPECT_TRUE(video.fellBackToConversion());
        EXPECT_EQ(local.script->prepareCalls, 1);
        ASSERT_EQ(wired.played.size(), 2u);
        EXPECT_NE(wired.played[1], wired.played[0]);
        ASSERT_TRUE(video.key().has_value());
        EXPECT_EQ(video.key()->variant, VideoCache::Variant::playback);
        if (c.copyPlays) {
            ASSERT_TRUE(waitUntil([&] { return wired.shown.size() >= 10; }))
                << wired.player.errorString().toStdString();
            EXPECT_EQ(wired.errors, 1);
            EXPECT_EQ(video.phase().which, RemoteVideoPhase::Case::playing);
            wired.player.stop();
        } else {
            ASSERT_TRUE(waitUntil([&] { return video.phase().which == RemoteVideoPhase::Case::failed; }));
            EXPECT_EQ(video.phase().text.toStdString(),
                      "This video couldn't be played on this computer. Save still gives you the original.");
            EXPECT_EQ(wired.errors, 2);
            EXPECT_EQ(local.script->prepareCalls, 1) << "no third attempt";
        }
        video.stop();
    }
}

}  // namespace
}  // namespace pax
