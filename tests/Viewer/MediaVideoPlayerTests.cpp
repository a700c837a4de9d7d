#include "Viewer/MediaVideoPlayer.h"
#include "Viewer/TranscriptModel.h"
#include "support/Eventually.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QVideoFrame>

#include <cstdlib>

namespace pax {
namespace {

// The application's backend: set before the first player exists.
const bool ffmpegBackend = [] {
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    return true;
}();

constexpr int fps = 25;

// Eight seconds at 25 frames a second; each frame shows its index as eight
// black or white blocks (lossless luma, a key frame every 2 s, no sound).
std::string makeIndexedClip() {
    static const std::string path = [] {
        const auto folder = testing::makeScratchFolder("paxellon-viewer-clip-");
        const std::string file = (folder / "indexed.mp4").string();
        const std::string command =
            "ffmpeg -y -loglevel error -f lavfi -i color=black:s=64x16:r=25:d=8 -vf "
            "\"format=gray,geq=lum='if(mod(floor(N/pow(2\\,floor(X/8)))\\,2)\\,235\\,16)'\" "
            "-c:v libx264 -qp 0 -g 50 -pix_fmt yuv420p " +
            file;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the clip");
        return file;
    }();
    return path;
}

int frameIndex(const QVideoFrame& frame) {
    const QImage image = frame.toImage();
    int index = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (qGray(image.pixel(bit * 8 + 4, 8)) > 128) index |= 1 << bit;
    return index;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Shown {
    int index;
    bool playingBefore;
};

TEST(MediaVideoPlayerTests, PausedSeekShowsTheExactFrame) {
    MediaVideoPlayer player(QString::fromStdString(makeIndexedClip()), {});
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 7; })) << player.errorText().toStdString();
    for (const double t : {3.0, 5.52, 1.04, 7.0}) {
        std::optional<int> shown;
        auto connection = QObject::connect(&player, &MediaVideoPlayer::frameShown,
                                           [&](const QVideoFrame& frame) { shown = frameIndex(frame); });
        player.seekPaused(t);
        ASSERT_TRUE(waitUntil([&] { return shown.has_value() && !player.seekPending(); })) << t;
        QObject::disconnect(connection);
        EXPECT_NEAR(*shown, t * fps, 1) << t;
        EXPECT_FALSE(player.isPlaying());
    }
}

// A word click: nothing plays before the frame of the word's start is on screen.
TEST(MediaVideoPlayerTests, SeekAndPlayStartsOnlyAtTheTarget) {
    MediaVideoPlayer player(QString::fromStdString(makeIndexedClip()), {});
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 7; }));
    std::vector<Shown> shown;
    QObject::connect(&player, &MediaVideoPlayer::frameShown, [&](const QVideoFrame& frame) {
        shown.push_back({frameIndex(frame), player.isPlaying()});
    });
    player.seekAndPlay(5.52);
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 5; }));
    EXPECT_NEAR(shown.front().index, 138, 1);
    EXPECT_FALSE(shown.front().playingBefore);
    EXPECT_TRUE(player.isPlaying());
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i].index, shown[i - 1].index);
    // A newer seek supersedes: the earlier target is never taken for done.
    shown.clear();
    player.seekAndPlay(1.0);
    player.seekAndPlay(6.0);
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 3; }));
    EXPECT_NEAR(shown.front().index, 150, 1);
}

// While playing, the spoken word follows the frame on screen: at most 0.35 s
// behind it and never more than a frame ahead, from the first time report
// after the seek on (a seek is reported at the next poll).
TEST(MediaVideoPlayerTests, TranscriptFollowsTheFrameOnScreen) {
    TranscriptModel transcript;
    VideoTranscript words;
    for (int i = 0; i < 20; ++i) words.words.push_back({"w" + std::to_string(i), i * 0.4, i * 0.4 + 0.4});
    transcript.setTranscript(words);
    constexpr double seekTarget = 1.0;
    bool toldOfTheSeek = false;
    MediaVideoPlayer player(QString::fromStdString(makeIndexedClip()), [&](double t) {
        transcript.followPlayback(t);
        if (t >= seekTarget) toldOfTheSeek = true;
    });
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 7; }));
    int checked = 0;
    double worstLag = 0;
    QObject::connect(&player, &MediaVideoPlayer::frameShown, [&](const QVideoFrame& frame) {
        if (!player.isPlaying() || !toldOfTheSeek || !transcript.currentWord()) return;
        const double frameTime = frameIndex(frame) / double(fps);
        const double wordStart = words.words[*transcript.currentWord()].start;
        const double wordEnd = words.words[*transcript.currentWord()].end;
        // The word highlighted now was spoken at most 0.35 s before this frame.
        worstLag = std::max(worstLag, frameTime - wordEnd);
        EXPECT_LE(wordStart, frameTime + 1.0 / fps);
        ++checked;
    });
    player.seekAndPlay(seekTarget);
    ASSERT_TRUE(waitUntil([&] { return checked >= 60; }, 15000));
    EXPECT_LE(worstLag, 0.35);
}

// The player's view: nothing of its own behind its controls until the first
// frame is on screen; then the position and the time show the frame on screen
// while the clip plays, at its end, and again from the start when it is
// played once more. Space plays and pauses.
TEST(PlayerHostViewTests, PositionAndTimeFollowTheFrameOnScreenAlsoOnAReplay) {
    MediaVideoPlayer player(QString::fromStdString(makeIndexedClip()), {});
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 7; }));
    int shown = -1;
    // Several frames can be handled in one pass of the event loop on a busy
    // machine: the replay's early frames are noted as they come, not sampled.
    bool replaying = false;
    bool replayedEarlyFrames = false;
    int firstReplayed = -1;
    QObject::connect(&player, &MediaVideoPlayer::frameShown, [&](const QVideoFrame& frame) {
        shown = frameIndex(frame);
        if (!replaying) return;
        if (firstReplayed < 0) firstReplayed = shown;
        if (shown >= 12 && shown < 40) replayedEarlyFrames = true;
    });
    testing::ViewHarness view;
    view.setContextObject("clipPlayer", &player);
    view.load("import Paxellon.Viewer\nPlayerHostView { player: clipPlayer; width: 320; height: 180 }");
    EXPECT_FALSE(view.root()->property("showsPicture").toBool());
    EXPECT_FALSE(view.visible("videoOutput"));
    // What the view shows matches the frame last shown.
    auto expectShowing = [&](const char* when) {
        ASSERT_GE(shown, 0) << when;
        const double at = shown / double(fps);
        EXPECT_NEAR(view.property("playerPosition", "value").toDouble(), at, 0.5 / fps) << when;
        EXPECT_EQ(view.text("playerTime").toStdString(), "0:0" + std::to_string(int(at))) << when;
    };
    constexpr int patience = 30000;

    view.key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return shown >= 60; }, patience)) << "the clip did not play from Space";
    EXPECT_TRUE(view.root()->property("showsPicture").toBool());
    EXPECT_TRUE(view.visible("videoOutput"));
    expectShowing("while playing");
    view.key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }, patience)) << "Space did not pause";

    player.seekAndPlay(7.4);
    ASSERT_TRUE(waitUntil(
        [&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia && !player.isPlaying(); }, patience));
    testing::ViewHarness::settle();
    EXPECT_GE(shown, 195);
    expectShowing("at the end");

    replaying = true;
    view.click("playerPlayPause");
    ASSERT_TRUE(waitUntil([&] { return replayedEarlyFrames; }, patience))
        << "no replay from the start: first frame after Play " << firstReplayed << ", now " << shown;
    testing::ViewHarness::settle();
    expectShowing("on the replay");
}

TEST(MediaVideoPlayerTests, UndecodableFileReportsAnError) {
    const auto folder = testing::makeScratchFolder("paxellon-viewer-bad-");
    const auto file = folder / "broken.mp4";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fputs("not a video at all", out);
        std::fclose(out);
    }
    MediaVideoPlayer player(QString::fromStdString(file.string()), {});
    // Whoever listens right after making the player hears the failure once,
    // even when the backend failed while the file was being set.
    int failures = 0;
    QObject::connect(&player, &ViewerVideoPlayer::failed, [&](const QString&) { ++failures; });
    EXPECT_TRUE(waitUntil([&] { return !player.errorText().isEmpty() && failures > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 1);
    player.seekAndPlay(1.0);  // no crash, nothing plays
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.isPlaying());
}

}  // namespace
}  // namespace pax
