// The RAW player's controller against a fake decoder, clock and sound: the
// clock is virtual (a sleep moves it on and lets the event loop turn once).

#include "ProMedia/BRAWPlayer.h"

#include "Platform/Error.h"
#include "Video/RawBridge.h"

#include "SyntheticClip.h"
#include "TestPluginInstall.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

// A picture whose red channel tells the time it was asked for, in tenths.
QByteArray pictureOf(double seconds) {
    // The image is 4 x 4 but filled with one colour, so reading a single pixel is enough to learn
    // which time was asked for.
    QImage image(4, 4, QImage::Format_RGB32);
    // 3 s gives red 30 and 7.5 s gives 75. The modulo starts to wrap at about 25.6 s, so times
    // that are told apart by colour must stay below that; the fake clip's ten seconds end at 100.
    image.fill(QColor(static_cast<int>(std::lround(seconds * 10)) % 256, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the red value comes back exactly and tests can compare it with ==, which
    // JPEG would not promise.
    image.save(&buffer, "PNG");
    return bytes;
}
// Lets the event loop turn for a while, for things that must not happen.
void settle(int milliseconds) {
    (void)eventually([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// Returns -1 while there is no picture, because 0 is already the answer for the frame at 0 s.
int tenthsShown(const BRAWPlayerController& controller) {
    return controller.image() ? qRed(controller.image()->pixel(0, 0)) : -1;
}

// Stands in for the decoder and logs every request. A test changes its fields between steps to
// slow frames down or make them fail, and the controllers of one test share the instance.
struct FakeDecoder : BRAWFrameSource {
    double length = 10;
    double rate = 24;
    int delayMs = 0;             // real time a frame takes
    double failFrom = INFINITY;  // times from here fail
    std::vector<double> asked;
    double duration() const override { return length; }
    double frameRate() const override { return rate; }
    QCoro::Task<QByteArray> jpegFrame(double seconds) override {
        // Logged before the delay and the failure check, so the list counts requests that were
        // begun, including ones that fail or whose picture is never shown.
        asked.push_back(seconds);
        // Without a delay the coroutine never suspends, so the frame is ready as soon as the call
        // returns. Tests that need a request to be in flight must set delayMs.
        if (delayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delayMs);
            co_await timer;
        }
        // A time equal to failFrom fails too; the default of infinity lets every finite time
        // through.
        if (seconds >= failFrom) throw Error("A Blackmagic RAW playback frame could not be decoded.");
        co_return pictureOf(seconds);
    }
};

// A sound whose position moves only when it is set: play() does not advance it, so a test decides
// exactly where the sound is by writing to the field.
struct FakeAudio : BRAWPlayerAudio {
    double at = 0;
    bool playing = false;
    int* stops = nullptr;  // outlives the player
    void setPosition(double seconds) override { at = seconds; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void stop() override {
        playing = false;
        if (stops) ++*stops;
    }
    bool isPlaying() const override { return playing; }
    double position() const override { return at; }
};

// The controllers are locals of the test bodies and their callbacks point back into this fixture,
// so each one is destroyed before the members it uses.
class BRAWPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = makeScratchFolder("paxellon-braw-player-");
        decoder = std::make_shared<FakeDecoder>();
    }

    // Builds a controller whose surroundings are all fakes. Without audio the extraction throws,
    // and the silent tests rely on preparation finishing all the same.
    std::unique_ptr<BRAWPlayerController> make(bool withAudio = false) {
        BRAWPlayerEnvironment environment;
        environment.openDecoder = [this](fs::path) -> QCoro::Task<std::shared_ptr<BRAWFrameSource>> {
            // Counted before the delay, so a test can wait for opens to reach 1 and know that
            // opening has begun, not that it has ended.
            ++opens;
            if (openDelayMs > 0) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(openDelayMs);
                co_await timer;
            }
            if (openFails) throw Error("The Blackmagic RAW clip could not be opened for playback.");
            std::shared_ptr<BRAWFrameSource> copy = decoder;  // a copy: GCC 12 would move the member out
            co_return copy;
        };
        environment.extractAudio = [this, withAudio](fs::path) -> QCoro::Task<fs::path> {
            if (!withAudio) throw Error("no audio");
            if (extractDelayMs > 0) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(extractDelayMs);
                co_await timer;
            }
            // The count goes up and the file is written with no suspension in between, so a test
            // that polls the count through the event loop never sees the new number without its
            // file.
            audioFile = scratch / ("sound-" + std::to_string(++extractions) + ".wav");
            std::ofstream(audioFile) << "RIFF";
            fs::path copy = audioFile;  // a copy: GCC 12 would move the member out
            co_return copy;
        };
        environment.makeAudioPlayer = [this](const fs::path&) {
            auto player = std::make_unique<FakeAudio>();
            player->stops = &audioStops;
            // Taken before the move, which leaves player empty. The pointer dangles once the
            // controller drops its sound, so tests read audioStops after a teardown instead.
            audio = player.get();
            return std::unique_ptr<BRAWPlayerAudio>(std::move(player));
        };
        environment.now = [this] { return clock; };
        environment.sleep = [this](double seconds, CancellationToken) -> QCoro::Task<> {
            // The clock moves before the coroutine suspends, so whatever runs during the wait
            // already reads the later time. The cancellation token is ignored: a cancelled sleep
            // still advances the clock and returns normally.
            clock += seconds;
            sleeps.push_back(seconds);
            QTimer timer;
            timer.setSingleShot(true);
            // A zero timeout still goes through the event loop. Without this suspension a playback
            // loop could run to its end without letting a test's condition be checked.
            timer.start(0);
            co_await timer;
        };
        return std::make_unique<BRAWPlayerController>(
            scratch / "clip.braw", [this](double t) { reported.push_back(t); }, environment);
    }

    fs::path scratch;
    std::shared_ptr<FakeDecoder> decoder;
    // The two delays are real milliseconds, untouched by the virtual clock.
    int opens = 0, extractions = 0, openDelayMs = 0, extractDelayMs = 0;
    bool openFails = false;
    fs::path audioFile;
    FakeAudio* audio = nullptr;  // the controller's, while it has one
    int audioStops = 0;
    // Starts far from zero, so a position taken from now() without subtracting a starting point
    // would land well beyond the ten-second clip.
    double clock = 1000;
    std::vector<double> sleeps;
    std::vector<double> reported;
};

TEST_F(BRAWPlayerTest, aNewControllerIsPreparingAndDoesNotPlay) {
    auto controller = make();
    EXPECT_TRUE(controller->isPreparing());
    controller->play();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(opens, 0);
}

TEST_F(BRAWPlayerTest, startTimesAreClampedAndAutoplayRestartsFromTheEnd) {
    auto early = make();
    // -5 is raised to 0 here, and 60 is lowered to the clip's length of 10 below.
    early->prepare(-5, false);
    ASSERT_TRUE(eventually([&] { return !early->isPreparing(); }));
    EXPECT_EQ(early->currentTime(), 0);
    EXPECT_EQ(tenthsShown(*early), 0);

    auto late = make();
    late->prepare(60, false);
    ASSERT_TRUE(eventually([&] { return !late->isPreparing(); }));
    EXPECT_EQ(late->currentTime(), 10);
    late->play();  // at the end: from the start again
    EXPECT_EQ(late->currentTime(), 0);
    ASSERT_TRUE(eventually([&] { return !late->isPlaying(); }));
    EXPECT_EQ(late->currentTime(), 10);
}

TEST_F(BRAWPlayerTest, openingFailsWithTheBridgesText) {
    openFails = true;
    auto controller = make(true);
    // Autoplay is requested as well, so this also covers that a failed opening does not start
    // playback, neither by itself nor through the later play().
    controller->prepare(0, true);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    EXPECT_EQ(controller->errorMessageText(), "The Blackmagic RAW clip could not be opened for playback.");
    controller->play();
    EXPECT_FALSE(controller->isPlaying());
}

TEST_F(BRAWPlayerTest, aSeekDuringPreparationSetsWhereAndWhetherItStarts) {
    // Without a delay the fake opens without suspending, and preparation could get past the
    // opening before the calls below are made.
    openDelayMs = 30;
    auto controller = make();
    controller->prepare(0, false);
    controller->prepare(2, false);  // one preparation; the later start time wins
    controller->seek(42, true);     // beyond the clip: reported as asked, clamped when applied
    EXPECT_EQ(reported, (std::vector<double>{42}));
    EXPECT_EQ(controller->pendingStartTime(), 42);
    EXPECT_TRUE(controller->pendingAutoplay());
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    EXPECT_EQ(opens, 1);
    // Prepared at the clip's end, then autoplay restarts from 0 and plays it through.
    ASSERT_TRUE(eventually([&] { return !controller->isPlaying() && controller->currentTime() == 10; }));
    // The request for 42 s was clamped to 10 for the prepared frame; the second request is the
    // first one after autoplay went back to 0.
    EXPECT_EQ(decoder->asked.front(), 10);
    EXPECT_EQ(decoder->asked[1], 0);
}

TEST_F(BRAWPlayerTest, framesAreAskedAtMost30TimesASecondAndOnceASecondForSlowClips) {
    // 120 frames a second is held to steps of 1/30 s, a rate of 0 falls back to one step a second,
    // and 24 is used as it is.
    for (const auto& [rate, interval] : {std::pair{120.0, 1.0 / 30}, {0.0, 1.0}, {24.0, 1.0 / 24}}) {
        // A fresh decoder for each rate starts with an empty request list. It must be replaced
        // before prepare(), since the opening callback reads the member when it runs.
        decoder = std::make_shared<FakeDecoder>();
        decoder->rate = rate;
        decoder->length = 3;
        auto controller = make();
        controller->prepare(0, true);
        ASSERT_TRUE(eventually([&] { return !controller->isPreparing() && !controller->isPlaying(); }));
        // asked[0] is preparation's frame; the loop's follow.
        ASSERT_GT(decoder->asked.size(), 3u);
        // Starts at 2 so that both times compared come from the playback loop; the step from the
        // prepared frame to the loop's first is not checked. The tolerance absorbs rounding in
        // summed clock steps.
        for (size_t i = 2; i < decoder->asked.size(); ++i)
            EXPECT_NEAR(decoder->asked[i] - decoder->asked[i - 1], interval, 1e-9) << rate;
    }
}

TEST_F(BRAWPlayerTest, theEndLeavesTheDurationReportedOnce) {
    // At 24 frames a second, 12 steps of 1/24 s land on 0.5, so the last step and the end of the
    // clip coincide. That is where the final time could easily be reported twice.
    decoder->length = 0.5;
    auto controller = make();
    controller->prepare(0, true);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing() && !controller->isPlaying(); }));
    EXPECT_EQ(controller->currentTime(), 0.5);
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 0.5), 1);
    EXPECT_EQ(reported.back(), 0.5);
}

TEST_F(BRAWPlayerTest, thePictureFollowsTheSound) {
    auto controller = make(true);
    controller->prepare(0, false);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    ASSERT_NE(audio, nullptr);
    controller->seek(1, false);
    // One request comes from preparation and one from the seek; waiting for both keeps the seek's
    // frame out of the playback that follows.
    ASSERT_TRUE(eventually([&] { return decoder->asked.size() == 2; }));
    controller->play();
    EXPECT_TRUE(audio->playing);
    // No event loop turn lies between play() and this check, so play() itself must have moved the
    // sound to the current time.
    EXPECT_EQ(audio->at, 1);
    audio->at = 7.5;  // the sound is ahead of the wall clock
    ASSERT_TRUE(eventually([&] { return tenthsShown(*controller) == 75; }));
    audio->playing = false;  // the sound ended early: the wall clock takes over
    ASSERT_TRUE(eventually([&] { return !controller->isPlaying(); }));
    EXPECT_EQ(controller->currentTime(), 10);
}

TEST_F(BRAWPlayerTest, playingAtTheEndRestartsTheSoundToo) {
    auto controller = make(true);
    // 9.995 s is 5 ms short of the end, much less than one frame at 24 a second (about 42 ms), and
    // has to count as the end.
    controller->prepare(9.995, false);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    controller->play();
    EXPECT_EQ(controller->currentTime(), 0);
    EXPECT_EQ(audio->at, 0);
    controller->pause();
}

TEST_F(BRAWPlayerTest, onlyTheNewestSeekShowsAndResumes) {
    auto controller = make();
    controller->prepare(0, false);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    // Set only after preparation, so that both seeks are in flight together: the second is made
    // while the first still waits for its frame.
    decoder->delayMs = 20;
    controller->seek(3, true);
    controller->seek(4, false);
    ASSERT_TRUE(eventually([&] { return decoder->asked.size() == 3; }));
    ASSERT_TRUE(eventually([&] { return tenthsShown(*controller) == 40; }));
    // Four times the decoder's delay, long enough for the superseded frame of 3 s to arrive and,
    // if it were accepted, to turn red 40 into 30.
    settle(80);
    EXPECT_EQ(tenthsShown(*controller), 40);
    EXPECT_FALSE(controller->isPlaying());
    // Each of the two seeks raised the generation by one; preparing did not.
    EXPECT_EQ(controller->seekGeneration(), 2);
}

TEST_F(BRAWPlayerTest, aDraggedSliderAsksForAFrameOnlyAfterItRests) {
    auto controller = make();
    controller->prepare(0, false);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    const auto before = decoder->asked.size();
    controller->scrub(1);
    controller->scrub(2);
    controller->scrub(3);
    // The shown time follows the slider at once; only the decoding waits.
    EXPECT_EQ(controller->currentTime(), 3);
    ASSERT_TRUE(eventually([&] { return tenthsShown(*controller) == 30; }));
    // Three scrubs add a single request. As the fake sleep returns even when cancelled, a
    // superseded scrub that wakes up must not ask for its frame.
    EXPECT_EQ(decoder->asked.size(), before + 1);
    EXPECT_EQ(sleeps.back(), 0.045);
}

TEST_F(BRAWPlayerTest, aFrameThatFailsDuringPlaybackStopsIt) {
    decoder->failFrom = 2;
    auto controller = make();
    controller->prepare(0, true);
    ASSERT_TRUE(eventually([&] { return controller->errorMessage().has_value(); }));
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(controller->errorMessageText(), "A Blackmagic RAW playback frame could not be decoded.");
    // The last step before 2 s is 47/24, about 1.958 s, which rounds to red 20; 19 also admits the
    // step before it, 46/24.
    EXPECT_GE(tenthsShown(*controller), 19);  // the last good frame stays
    const auto asked = decoder->asked.size();
    // After the error play() is refused, and the unchanged request count shows that it did not
    // even try a frame.
    controller->play();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(decoder->asked.size(), asked);
}

TEST_F(BRAWPlayerTest, teardownDuringPreparationLeavesNoSound) {
    // Torn down while the sound is being extracted: the file that arrives later is deleted.
    extractDelayMs = 40;
    auto extracting = make(true);
    extracting->prepare(0, false);
    ASSERT_TRUE(eventually([&] { return opens == 1; }));
    extracting->teardown();
    ASSERT_TRUE(eventually([&] { return extractions == 1; }));
    // The count rises before the controller gets the path back, so it needs a few more turns to
    // receive the file and delete it.
    settle(20);
    EXPECT_FALSE(fs::exists(audioFile));

    // Torn down after the sound was extracted, while the first frame decodes.
    extractDelayMs = 0;
    // Holds preparation at its first frame, which leaves time to catch the state where the sound
    // file exists but nothing is ready to play.
    decoder->delayMs = 40;
    auto decoding = make(true);
    decoding->prepare(0, false);
    // The count carries on from the first half of the test, so this second extraction makes it 2.
    ASSERT_TRUE(eventually([&] { return extractions == 2 && decoding->extractedAudioURL().has_value(); }));
    ASSERT_TRUE(fs::exists(audioFile));
    decoding->teardown();
    EXPECT_FALSE(fs::exists(audioFile));
    EXPECT_EQ(decoding->extractedAudioURL(), std::nullopt);
}

// Dropping a controller without teardown() used to leave the clip's sound behind.
TEST_F(BRAWPlayerTest, droppingTheControllerDeletesItsSound) {
    auto controller = make(true);
    controller->prepare(0, false);
    ASSERT_TRUE(eventually([&] { return !controller->isPreparing(); }));
    ASSERT_TRUE(controller->extractedAudioURL().has_value());
    ASSERT_TRUE(fs::exists(audioFile));
    // No event loop turn follows, so the destructor has to delete the file itself and cannot leave
    // it to a later callback.
    controller.reset();
    EXPECT_FALSE(fs::exists(audioFile));
}

TEST_F(BRAWPlayerTest, teardownStopsEverythingAndKeepsWhatWasShown) {
    auto controller = make(true);
    controller->prepare(4, true);
    ASSERT_TRUE(eventually([&] { return controller->isPlaying(); }));
    controller->teardown();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(audioStops, 1);  // stopped before it was let go
    EXPECT_FALSE(fs::exists(audioFile));
    EXPECT_EQ(controller->audioPlayer(), nullptr);
    EXPECT_TRUE(controller->hasImage());
    const auto asked = decoder->asked.size();
    // Fake sleeps take almost no real time, so a loop that was still alive would add many requests
    // within these 50 ms.
    settle(50);
    EXPECT_EQ(decoder->asked.size(), asked);
}

TEST(BRAWFrameDecoder, opensOffTheMainThreadAndDecodesTheFrameShownAtATime) {
    // Has to come before the decoder is opened below, which relies on the test plugin to read the
    // synthetic clip.
    pxbtest::installTestPlugin();
    const fs::path scratch = makeScratchFolder("paxellon-braw-decoder-");
    pxbtest::ClipSpec spec;  // 64 x 36, 48 frames at 24
    ASSERT_TRUE(pxbtest::writeClip(scratch / "clip.braw", spec));
    const auto decoder = runToEnd(BRAWFrameDecoder::open(scratch / "clip.braw", 1920, 0.82));
    EXPECT_DOUBLE_EQ(decoder->duration(), 2);
    EXPECT_DOUBLE_EQ(decoder->frameRate(), 24);
    // 1 s at 24 frames a second is frame 24. A time before the start gives frame 0, and one past
    // the end gives 47, the last of the 48.
    for (const auto& [time, frame] : {std::pair{1.0, 24}, {-3.0, 0}, {60.0, 47}}) {
        QImage image;
        ASSERT_TRUE(image.loadFromData(runToEnd(decoder->jpegFrame(time))));
        const QRgb pixel = image.pixel(32, 27);
        EXPECT_EQ(pxbtest::frameFromColour(qRed(pixel), qGreen(pixel), qBlue(pixel)),
                  static_cast<std::uint64_t>(frame));
    }
    std::ofstream(scratch / "bad.braw") << "not a clip";
    // The failure line after the call is needed because an opening that succeeds would otherwise
    // pass unnoticed. An exception of another type is not caught here and fails the test as well.
    try {
        runToEnd(BRAWFrameDecoder::open(scratch / "bad.braw", 1920, 0.82));
        ADD_FAILURE() << "opened";
    } catch (const RawBridgeError& error) {
        EXPECT_EQ(error.userMessage(), "The Blackmagic RAW clip could not be opened for playback.");
    }
}

}  // namespace
}  // namespace pax::testing
