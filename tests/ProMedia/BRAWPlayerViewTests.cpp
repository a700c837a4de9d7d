// The RAW player's view through the view harness, over a controller whose
// decoder is a fake that paints each frame in one colour; times run on the
// real clock (the clip is ten seconds; a test never waits for it).

#include "ProMedia/BRAWPlayer.h"

#include "Platform/Error.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QImage>
#include <QMediaDevices>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

// The application's media backend, set before the first player exists.
const bool ffmpegBackend = [] {
    // Runs as a static initialiser, before any test body; the bool exists only to give the lambda
    // a place to run. The final 1 replaces a value that is already in the environment.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    return true;
}();

// Frame colours: green before failFrom, never red.
QByteArray pictureOf(double seconds) {
    QImage image(16, 9, QImage::Format_RGB32);
    // Blue carries the time in tenths, cut off rather than rounded and capped at 255: 3 s gives 30
    // and 1 s gives 10. The constant green tells a frame from the black around it.
    image.fill(QColor(0, 200, std::min(255, static_cast<int>(seconds * 10))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers at once, without suspending, and keeps no log: these tests judge a frame by the colour
// that reaches the screen.
struct FakeDecoder : BRAWFrameSource {
    double failFrom = INFINITY;
    double duration() const override { return 10; }
    double frameRate() const override { return 24; }
    QCoro::Task<QByteArray> jpegFrame(double seconds) override {
        if (seconds >= failFrom) throw Error("A Blackmagic RAW playback frame could not be decoded.");
        co_return pictureOf(seconds);
    }
};

class BRAWPlayerViewTest : public ::testing::Test {
protected:
    std::unique_ptr<BRAWPlayerController> make() {
        // Starting from the standard environment keeps the real clock and sleeps; only the opening
        // and the sound extraction are replaced.
        BRAWPlayerEnvironment environment = BRAWPlayerEnvironment::standard();
        environment.openDecoder = [this](fs::path) -> QCoro::Task<std::shared_ptr<BRAWFrameSource>> {
            if (openFails) throw Error("The Blackmagic RAW clip could not be opened for playback.");
            std::shared_ptr<BRAWFrameSource> copy = decoder;  // GCC 12 would move the member out
            co_return copy;
        };
        environment.extractAudio = [](fs::path) -> QCoro::Task<fs::path> {
            throw Error("no sound");
            // Never reached, but its co_return is what makes the lambda a coroutine. Without it
            // the error would be thrown straight out of the call instead of being delivered
            // through the task.
            co_return fs::path();
        };
        return std::make_unique<BRAWPlayerController>(
            "/clips/A001.braw", [](double) {}, environment);
    }
    void show(BRAWPlayerController& controller) {
        // The name must be known before the QML is loaded, because the loaded text binds its
        // controller to player. The fixed 640 x 400 size is what the pixel positions in the tests
        // are based on.
        view.setContextObject("player", &controller);
        view.load("import Paxellon.ProMedia\nBRAWPlayerView { controller: player; width: 640; height: 400 }");
    }

    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    bool openFails = false;
    ViewHarness view;
};

TEST_F(BRAWPlayerViewTest, AFreshControllerShowsTheSpinnerAndNothingToPlay) {
    auto controller = make();
    show(*controller);
    EXPECT_TRUE(view.visible("brawPreparing"));
    EXPECT_FALSE(view.visible("brawFailure"));
    EXPECT_FALSE(view.visible("brawFrame"));
    EXPECT_EQ(view.text("brawCurrentTime"), "0:00");
    EXPECT_EQ(view.text("brawDuration"), "0:00");
    EXPECT_FALSE(view.enabled("brawPlayPause"));
    // With no duration yet the slider keeps a tiny range instead of an empty one from 0 to 0.
    EXPECT_DOUBLE_EQ(view.property("brawPosition", "to").toDouble(), 0.001);
    EXPECT_TRUE(view.enabled("brawPosition"));
}

TEST_F(BRAWPlayerViewTest, AClipThatDoesNotOpenShowsTheFailurePanel) {
    openFails = true;
    auto controller = make();
    show(*controller);
    controller->prepare(0, true);
    // No frame was ever shown, so the failure takes over the panel; a failure after a good frame
    // is handled differently in a later test.
    ASSERT_TRUE(eventually([&] { return view.visible("brawFailure"); }));
    EXPECT_FALSE(view.visible("brawPreparing"));
    EXPECT_EQ(view.text("brawFailureTitle"), "Couldn't play this BRAW clip");
    EXPECT_EQ(view.text("brawFailureMessage"), "The Blackmagic RAW clip could not be opened for playback.");
    EXPECT_FALSE(view.enabled("brawPlayPause"));
}

TEST_F(BRAWPlayerViewTest, TheFrameFillsTheAreaAndTheButtonFollowsPlayback) {
    auto controller = make();
    show(*controller);
    controller->prepare(3, false);
    ASSERT_TRUE(eventually([&] { return view.visible("brawFrame"); }));
    EXPECT_EQ(view.text("brawCurrentTime"), "0:03");
    EXPECT_EQ(view.text("brawDuration"), "0:10");
    EXPECT_DOUBLE_EQ(view.property("brawPosition", "to").toDouble(), 10);
    // 16:9 inside 640 × 400: full width, letterboxed above and below.
    EXPECT_EQ(view.property("brawFrame", "frameRect").toRectF(), QRectF(0, 20, 640, 360));
    // Row 150 lies inside the picture, which spans rows 20 to 380, and blue 30 identifies the
    // frame at 3 s. Row 5 lies in the bar above it.
    const QColor centre = view.pixel({320, 150});
    EXPECT_EQ(centre.green(), 200);
    EXPECT_EQ(centre.blue(), 30);
    EXPECT_EQ(view.pixel({320, 5}), QColor(Qt::black));

    ASSERT_TRUE(view.enabled("brawPlayPause"));
    auto* button = view.item("brawPlayPause");
    view.click("brawPlayPause");
    EXPECT_TRUE(controller->isPlaying());
    // Checked on the button as well as on the controller, so that a missed change notification
    // would show up here.
    EXPECT_EQ(button->property("playing").toBool(), true);
    view.click("brawPlayPause");
    EXPECT_FALSE(controller->isPlaying());
    controller->teardown();
}

TEST_F(BRAWPlayerViewTest, AFrameFailingAfterOthersKeepsTheLastFrameAndDisablesPlay) {
    // Lets the frame at 1 s through and makes the later seek to 6 s fail.
    decoder->failFrom = 5;
    auto controller = make();
    show(*controller);
    controller->prepare(1, false);
    ASSERT_TRUE(eventually([&] { return view.visible("brawFrame"); }));
    controller->seek(6, false);
    ASSERT_TRUE(eventually([&] { return !controller->errorMessageText().isEmpty(); }));
    // The error text can be set before the view has redrawn, and the checks below would then look
    // at the old state.
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("brawFrame"));
    EXPECT_FALSE(view.visible("brawFailure"));
    EXPECT_FALSE(view.enabled("brawPlayPause"));
    EXPECT_EQ(view.pixel({320, 150}).blue(), 10);  // still the frame at 1 s
}

TEST_F(BRAWPlayerViewTest, DraggingDuringPreparationKeepsTheStartAtZero) {
    auto controller = make();
    show(*controller);
    // Set by hand so that the press has something to clear: nothing is playing, so a drag must not
    // leave a wish to resume.
    controller->setWasPlayingBeforeScrub(true);
    // prepare() was never called, so the slider still has its range of 0.001; a position applied
    // from here would be about 0.0007 instead of 0.
    const QPoint at = view.scenePoint("brawPosition", QPointF(view.item("brawPosition")->width() * 0.7, 10));
    view.press(at);
    EXPECT_FALSE(controller->wasPlayingBeforeScrub());
    view.release(at);
    EXPECT_EQ(controller->currentTime(), 0);
    EXPECT_EQ(controller->pendingStartTime(), 0);
    EXPECT_FALSE(controller->pendingAutoplay());
}

TEST_F(BRAWPlayerViewTest, DraggingWhilePlayingPausesAndResumesWhereReleased) {
    auto controller = make();
    show(*controller);
    controller->prepare(0, true);
    ASSERT_TRUE(eventually([&] { return controller->isPlaying(); }));
    auto* slider = view.item("brawPosition");
    // 60 percent of the width is about 6 s of the ten. The bounds of 4 and 8 below leave room for
    // the handle's size and the slider's margins.
    const QPoint at = view.scenePoint("brawPosition", QPointF(slider->width() * 0.6, slider->height() / 2));
    view.press(at);
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_TRUE(controller->wasPlayingBeforeScrub());
    // Read before the release, because playback resumes after it and moves the time on.
    const double released = controller->currentTime();
    EXPECT_GT(released, 4);
    EXPECT_LT(released, 8);
    view.release(at);
    EXPECT_FALSE(controller->wasPlayingBeforeScrub());
    ASSERT_TRUE(eventually([&] { return controller->isPlaying(); }));
    EXPECT_GE(controller->currentTime(), released);

    // Paused, a drag leaves it paused.
    controller->pause();
    // About 2 s, so staying below 4 shows that the drag took effect although playback did not
    // resume.
    const QPoint back = view.scenePoint("brawPosition", QPointF(slider->width() * 0.2, slider->height() / 2));
    view.press(back);
    view.release(back);
    ViewHarness::settle();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_LT(controller->currentTime(), 4);
    controller->teardown();
}

// Three seconds of a 440 Hz tone as 16-bit PCM WAV.
fs::path makeTone(const fs::path& folder) {
    const fs::path file = folder / "tone.wav";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "
        "-c:a pcm_s16le '" +
        file.string() + "'";
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a path.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
}

TEST(MediaPlayerAudio, TakesOnlyWAVAndKeepsAPositionSetBeforeLoading) {
    const fs::path folder = makeScratchFolder("paxellon-braw-audio-");
    // The name ends in .wav but the content does not match, so the refusal has to come from
    // looking into the file.
    std::ofstream(folder / "not.wav") << "ID3 not a wave file";
    EXPECT_EQ(makeMediaPlayerAudio(folder / "not.wav"), nullptr);
    EXPECT_EQ(makeMediaPlayerAudio(folder / "absent.wav"), nullptr);

    auto audio = makeMediaPlayerAudio(makeTone(folder));
    // No output device (a build machine): no player, the clip plays silently.
    ASSERT_EQ(audio != nullptr, !QMediaDevices::audioOutputs().isEmpty());
    if (audio) {
        // Set straight after creation, when the media may still be loading. The player is never
        // started, so the position can only arrive at 1.5 s because the request was kept.
        audio->setPosition(1.5);
        EXPECT_TRUE(eventually([&] { return std::fabs(audio->position() - 1.5) < 0.05; }))
            << audio->position();
    }
    fs::remove_all(folder);
}

// With the platform player over the clip's sound, playback moves on whether or
// not a sound device exists (without one the backend would crash playing it);
// the sound file does not outlive the controller.
TEST_F(BRAWPlayerViewTest, TheClipPlaysOnWithItsSound) {
    const fs::path folder = makeScratchFolder("paxellon-braw-audio-");
    const fs::path tone = makeTone(folder);
    BRAWPlayerEnvironment environment = BRAWPlayerEnvironment::standard();
    environment.openDecoder = [this](fs::path) -> QCoro::Task<std::shared_ptr<BRAWFrameSource>> {
        std::shared_ptr<BRAWFrameSource> copy = decoder;
        co_return copy;
    };
    environment.extractAudio = [tone](fs::path) -> QCoro::Task<fs::path> {
        // The controller deletes the file it is handed, so it gets a copy and the tone itself
        // stays. copy_file throws if the target exists, so this extraction works once per folder.
        const fs::path copy = tone.parent_path() / "extracted.wav";
        fs::copy_file(tone, copy);
        co_return copy;
    };
    BRAWPlayerController controller(
        "/clips/A001.braw", [](double) {}, environment);
    controller.prepare(0, true);
    ASSERT_TRUE(eventually([&] { return controller.isPlaying(); }));
    // A missing output device only removes the player; the controller is already playing at this
    // point either way.
    EXPECT_EQ(controller.audioPlayer() != nullptr, !QMediaDevices::audioOutputs().isEmpty());
    EXPECT_TRUE(eventually([&] { return controller.currentTime() > 0.5; }));
    controller.teardown();
    // Checked before the folder is removed, so that the cleanup of the test cannot hide a file
    // left behind by teardown().
    EXPECT_FALSE(fs::exists(folder / "extracted.wav"));
    fs::remove_all(folder);
}

TEST(PlaybackTimeText, MinutesAreNotWrappedAndOddTimesShowZero) {
    struct Case {
        double seconds;
        const char* text;
    };
    // 59.9 is cut down to 0:59 and not rounded up to a minute. 3725 s is 62 minutes and 5 seconds,
    // with no hours split off. Negative, infinite and NaN times all fall back to 0:00.
    for (const Case c : {Case{0, "0:00"}, Case{59.9, "0:59"}, Case{61, "1:01"}, Case{3725, "62:05"},
                         Case{-3, "0:00"}, Case{INFINITY, "0:00"}, Case{NAN, "0:00"}})
        EXPECT_EQ(playbackTimeText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace pax::testing
