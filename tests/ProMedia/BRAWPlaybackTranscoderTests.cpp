// Playback copies of RAW clips from the test decoder, read back by ffprobe and ffmpeg.

#include "ProMedia/BRAWPlaybackTranscoder.h"

#include "Platform/ThreadPools.h"
#include "ProMedia/PlaybackProxyCache.h"

#include "SyntheticClip.h"
#include "TestPluginInstall.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QProcess>

extern "C" {
#include <libavutil/log.h>
}
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

// Waits up to two minutes and returns the standard output without the whitespace around it, so
// callers can compare against text with no final newline. A timeout or a non-zero exit code is
// recorded as a failure, but the text is returned all the same.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

// stream is an ffprobe selector such as "v:0". The output format drops the section headers and
// leaves one key=value line per entry, in ffprobe's own order and not in the order asked for, so
// expected strings must follow ffprobe.
std::string probe(const fs::path& file, const char* stream, const char* entries) {
    return run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QString::fromLatin1(stream), QStringLiteral("-show_entries"), QString::fromLatin1(entries),
         QStringLiteral("-of"), QStringLiteral("default=nw=1"), QString::fromStdString(file.string())});
}

// The clip frame number shown by frame `index` of the copy.
std::uint64_t shownFrame(const fs::path& file, int index, int width, int height) {
    QProcess ffmpeg;
    // The select filter passes only the frame numbered index. Its comma is escaped because a bare
    // one would separate two filters. The frame arrives on standard output as bare RGB bytes with
    // no header.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                  QString::fromStdString(file.string()), QStringLiteral("-vf"),
                  QStringLiteral("select=eq(n\\,%1)").arg(index), QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")});
    EXPECT_TRUE(ffmpeg.waitForFinished(60'000));
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    EXPECT_EQ(rgb.size(), width * height * 3);
    // EXPECT does not stop the function, so this keeps the pixel read below inside the buffer. The
    // value returned matches no frame a test asks for, so the caller's comparison fails as well.
    if (rgb.size() != width * height * 3) return ~0ull;
    // Samples the middle column three quarters of the way down. For 320 x 180 that is row 135,
    // column 160, at byte (135 * 320 + 160) * 3 = 130,080.
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(rgb.constData()) + ((height * 3 / 4) * width + width / 2) * 3;
    return pxbtest::frameFromColour(p[0], p[1], p[2]);
}

// Top-level MP4 boxes in file order.
std::vector<std::string> topLevelBoxes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> boxes;
    size_t at = 0;
    // A box starts with a 32-bit big-endian size, which counts its own header, and a four-letter
    // type. Adding the size therefore leads to the next box without looking inside this one.
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[at])) << 24) |
                             (std::uint8_t(bytes[at + 1]) << 16) | (std::uint8_t(bytes[at + 2]) << 8) |
                             std::uint8_t(bytes[at + 3]);
        boxes.push_back(bytes.substr(at + 4, 4));
        // A size of 1 means that the real size follows the type as a 64-bit number.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | std::uint8_t(bytes[at + 8 + i]);
        }
        // A size below 8 cannot even cover the header, and adding 0 would loop for ever. A size of
        // 0, meaning "up to the end of the file", also stops here, after its type has been listed.
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// Lists conversion scratch entries in the system's temporary folder; rfind from position 0 is a
// starts-with test. The fixture's own folder has another prefix and does not count. Callers expect
// an empty list, so no other conversion may be running when they ask.
std::vector<fs::path> scratchLeft() {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("paxellon-braw-playback-", 0) == 0)
            left.push_back(entry.path());
    return left;
}

// Records progress values from whichever thread reports them, and hands out a copy so that a test
// can look while the conversion still runs. The mutex makes it impossible to copy, so tests pass
// it with std::ref or hold it in a shared pointer.
class Progress {
public:
    void operator()(double value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    std::vector<double> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    // Mutable so that the const values() can lock it.
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

class BRAWPlaybackTranscoderTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the test decoder is installed before any clip is
    // opened, and names such as copy.mp4 can be reused from test to test.
    void SetUp() override {
        plugin_ = pxbtest::installTestPlugin();
        scratch_ = makeScratchFolder("paxellon-braw-copy-");
    }
    // Calls with the default name share one path, so a test that needs separate clips must name
    // them.
    fs::path clip(const pxbtest::ClipSpec& spec, const std::string& name = "clip.braw") {
        const auto file = scratch_ / name;
        EXPECT_TRUE(pxbtest::writeClip(file, spec));
        return file;
    }
    // Runs `work` on a pool thread; the future holds its outcome.
    template <class Work>
    std::future<void> inBackground(Work work) {
        // A promise can be moved but not copied; holding it by shared pointer lets the job be
        // copied and keeps the promise alive until the job has reported. An exception from the
        // work comes out of get(). Work that captures locals by reference needs get() to be called
        // before they go away.
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        threadPool(Pool::video).start([work = std::move(work), promise]() mutable {
            try {
                work();
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    }

    pxbtest::InstalledPlugin plugin_;
    fs::path scratch_;
};

TEST(BRAWPlaybackSettings, frameDurationsBitRatesAndKeyFrames) {
    // value / timescale is the length of a frame in seconds. Rates just under a whole number
    // become exact fractions, 23.976 giving 1001/24000, while others keep 1000 on top, 12.5 giving
    // 1000/12500.
    const std::tuple<double, std::int64_t, std::int32_t> durations[] = {
        {23.976, 1001, 24000}, {29.97, 1001, 30000}, {59.94, 1001, 60000}, {119.88, 1001, 120000},
        {25, 1000, 25000},     {50, 1000, 50000},    {24, 1000, 24000},    {12.5, 1000, 12500},
    };
    for (const auto& [rate, value, timescale] : durations) {
        const auto d = BRAWPlaybackTranscoder::frameDuration(rate);
        EXPECT_EQ(d.value, value) << rate;
        EXPECT_EQ(d.timescale, timescale) << rate;
    }
    // The expected bit rates follow the picture area, with 1920 x 1080 at 10,000,000 as the
    // ceiling. 1280 x 720 has 4/9 of that area, hence 4,444,444; 320 x 180 has 1/36, about
    // 277,777, and is lifted to 1,500,000. Key frames are two seconds apart, 30 frames a second
    // giving 60, but the interval is at least 1: a rate of 0.2 would give 0.4.
    const std::tuple<std::int64_t, std::int64_t, double, std::int64_t, std::int64_t> settings[] = {
        {1920, 1080, 24, 10'000'000, 48}, {6144, 3456, 23.976, 10'000'000, 48},
        {1280, 720, 30, 4'444'444, 60},   {320, 180, 25, 1'500'000, 50},
        {1920, 1080, 0.2, 10'000'000, 1},
    };
    for (const auto& [width, height, rate, bitRate, keys] : settings) {
        const auto s = BRAWPlaybackTranscoder::videoSettings(width, height, rate);
        EXPECT_EQ(s.averageBitRate, bitRate) << width << "x" << height;
        EXPECT_EQ(s.maxKeyFrameInterval, keys) << rate;
    }
}

TEST_F(BRAWPlaybackTranscoderTest, aStereoClipAt23976BecomesH264HighAndAacNotPastTheVideo) {
    pxbtest::ClipSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frameRate = 23.976f;
    spec.frameCount = 120;  // 5.005 s
    spec.bitDepth = 24;
    spec.sampleCount = 48000 * 6;  // a second longer than the picture
    const fs::path copy = scratch_ / "copy.mp4";
    Progress progress;
    // The call returns once the copy is complete, so the file can be examined straight away. The
    // empty token stands for a conversion that nobody cancels.
    BRAWPlaybackTranscoder::shared().transcode(clip(spec), copy, std::ref(progress), {});

    EXPECT_EQ(
        probe(
            copy, "v:0",
            "stream=codec_name,profile,color_primaries,color_transfer,color_space,r_frame_rate,width,height"),
        "codec_name=h264\nprofile=High\nwidth=320\nheight=180\ncolor_space=bt709\ncolor_transfer=bt709\n"
        "color_primaries=bt709\nr_frame_rate=24000/1001");
    EXPECT_EQ(probe(copy, "v:0", "stream=nb_frames"), "nb_frames=120");
    // Key frames at most 48 frames apart.
    const std::string flags =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=flags"),
             QStringLiteral("-of"), QStringLiteral("csv=p=0"), QString::fromStdString(copy.string())});
    std::istringstream lines(flags);
    std::string line;
    // Each line holds one packet's flags, and K marks a key frame. The negative start value keeps
    // the first key frame from counting as a gap. Requiring a widest gap above 0 proves that there
    // were at least two key frames, without which the limit of 48 would be met by default.
    int index = 0, lastKey = -1000, widest = 0;
    while (std::getline(lines, line)) {
        if (line.find('K') != std::string::npos) {
            if (lastKey >= 0) widest = std::max(widest, index - lastKey);
            lastKey = index;
        }
        ++index;
    }
    EXPECT_EQ(index, 120);
    EXPECT_GT(widest, 0);
    EXPECT_LE(widest, 48);
    // Sound: AAC, cut where the picture ends.
    EXPECT_EQ(probe(copy, "a:0", "stream=codec_name,channels,sample_rate"),
              "codec_name=aac\nsample_rate=48000\nchannels=2");
    // substr(9) cuts off "duration=", which is nine characters long.
    const double videoEnd = std::stod(probe(copy, "v:0", "stream=duration").substr(9));
    const double audioEnd = std::stod(probe(copy, "a:0", "stream=duration").substr(9));
    EXPECT_NEAR(videoEnd, 120 * 1001 / 24000.0, 1e-3);
    // 120 frames last 120 * 1001 / 24000 = 5.005 seconds. AAC is coded in blocks of 1024 samples,
    // about 21 ms at 48 kHz, so the sound need not end exactly with the picture: it may stop up to
    // 50 ms early, but hardly any later.
    EXPECT_LE(audioEnd, videoEnd + 0.001);
    EXPECT_GT(audioEnd, videoEnd - 0.05);
    // The index is at the front.
    const auto boxes = topLevelBoxes(copy);
    // moov holds the index and mdat the media. With the index first, a player can start before it
    // has the whole file. Both are checked for presence before their positions are compared.
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"),
               mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    // Each frame of the copy shows its clip frame.
    for (int frame : {0, 37, 119})
        EXPECT_EQ(shownFrame(copy, frame, 320, 180), static_cast<std::uint64_t>(frame));
    // Progress: 0.03 after the sound, then steps of at least half a percent, ending at 1.
    const auto values = progress.values();
    ASSERT_GE(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values.front(), 0.03);
    EXPECT_DOUBLE_EQ(values.back(), 1.0);
    // The last step is left out, because the final jump to 1 may be smaller than half a percent.
    // The 1e-12 absorbs rounding in the subtraction.
    for (size_t i = 1; i + 1 < values.size(); ++i) EXPECT_GE(values[i] - values[i - 1], 0.005 - 1e-12);
    EXPECT_TRUE(scratchLeft().empty());
}

TEST_F(BRAWPlaybackTranscoderTest, clipsWithoutUsableSoundGiveVideoOnly) {
    // Eight-bit sound is dropped rather than failing the conversion, so it ends like a clip with
    // no sound at all. The single frame is the shortest clip that can be converted.
    pxbtest::ClipSpec silent;
    silent.hasAudio = false;
    pxbtest::ClipSpec eightBit;
    eightBit.bitDepth = 8;
    pxbtest::ClipSpec oneFrame;
    oneFrame.frameCount = 1;
    oneFrame.hasAudio = false;
    // Only the first entry spells out std::pair: the list takes its type from it, and the other
    // braces convert to that type.
    for (const auto& [spec, name] :
         {std::pair{silent, "silent"}, {eightBit, "8-bit"}, {oneFrame, "one frame"}}) {
        const fs::path copy = scratch_ / (std::string(name) + ".mp4");
        Progress progress;
        BRAWPlaybackTranscoder::shared().transcode(clip(spec, std::string(name) + ".braw"), copy,
                                                   std::ref(progress), {});
        // No stream is selected here, so a sound track would add a second line to the output and
        // fail the comparison.
        EXPECT_EQ(run(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                       QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                       QString::fromStdString(copy.string())}),
                  "video")
            << name;
        if (spec.frameCount == 1) {
            // The 0.03 of the sound stage is reported even without sound, and the only frame then
            // goes straight to 1.
            EXPECT_EQ(progress.values(), (std::vector<double>{0.03, 1.0}));
        }
    }
}

// Qt takes a plain function as its message handler, which cannot carry state, so the messages are
// kept in globals. Messages can come from any thread, hence the lock.
std::mutex logLock;
std::vector<std::pair<QtMsgType, std::string>> logged;
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard guard(logLock);
    logged.emplace_back(type, std::string(context.category) + ": " + text.toStdString());
}

// The encoders speak through libav's log, which prints to standard error unless
// routed: its warnings reach the area's log, its chatter nowhere.
TEST_F(BRAWPlaybackTranscoderTest, libavSpeaksOnlyThroughTheLogAtWarningLevel) {
    av_log_set_level(AV_LOG_INFO);  // libav's own default: x264 announces itself
    const fs::path errors = scratch_ / "stderr";
    // Flushing before each switch sends buffered text to the target it was written for. The switch
    // is made on the descriptor itself, so it also catches C libraries that print without going
    // through C++ streams.
    std::fflush(stderr);
    // Keeps a second handle on the real standard error, which is needed to put it back.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    // This check stands before the redirection, so leaving the test here does not disturb standard
    // error.
    ASSERT_NE(file, -1);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    pxbtest::ClipSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frameCount = 24;
    Progress progress;
    BRAWPlaybackTranscoder::shared().transcode(clip(spec), scratch_ / "copy.mp4", std::ref(progress), {});
    // Two messages with known text, one on each side of the warning level. They must be sent while
    // the handler and the redirection are both still in place.
    av_log(nullptr, AV_LOG_WARNING, "a warning from libav\n");
    av_log(nullptr, AV_LOG_INFO, "a note from libav\n");
    // Everything is put back before the first assertion on the results; a failed ASSERT returns at
    // once and would otherwise leave the whole process writing to the file.
    qInstallMessageHandler(previous);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::ifstream in(errors);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
    std::lock_guard guard(logLock);
    std::vector<std::pair<QtMsgType, std::string>> libav;
    for (const auto& entry : logged)
        if (entry.second.find("libav") != std::string::npos) libav.push_back(entry);
    // Exactly one entry means that the info note, and anything the encoder announced about itself,
    // was dropped. The expected text below also lacks the newline that was passed to av_log.
    ASSERT_EQ(libav.size(), 1u);
    EXPECT_EQ(libav[0].first, QtWarningMsg);
    EXPECT_EQ(libav[0].second, "paxellon.promedia: libav: a warning from libav");
}

TEST_F(BRAWPlaybackTranscoderTest, failuresLeaveNoCopyAndNoSound) {
    pxbtest::ClipSpec unreadableSound;
    unreadableSound.failures = pxbtest::failReadSamples;
    unreadableSound.sampleCount = 40000;
    pxbtest::ClipSpec unopenable;
    unopenable.failures = pxbtest::failOpen;
    unopenable.hasAudio = false;
    // Decoding fails from frame 10 on, when the conversion is already under way, unlike the two
    // cases above, which stop at the sound.
    pxbtest::ClipSpec badFrame;
    badFrame.failures = pxbtest::failProcessResult;
    badFrame.failFromFrame = 10;
    const std::pair<pxbtest::ClipSpec, const char*> cases[] = {
        {unreadableSound, "The Blackmagic RAW clip's audio couldn't be read."},
        {unopenable, "The Blackmagic RAW clip's audio couldn't be read."},  // the sound is read first
        {badFrame, "A Blackmagic RAW frame could not be decoded for conversion."},
    };
    for (const auto& [spec, message] : cases) {
        const fs::path copy = scratch_ / "copy.mp4";
        // Puts a file in the way, so the check below proves that a failure also removes what was
        // there before. The temporary stream closes at the end of the statement, before the
        // conversion starts.
        std::ofstream(copy) << "an older copy";
        try {
            BRAWPlaybackTranscoder::shared().convert(clip(spec), copy, {}, {});
            ADD_FAILURE() << message << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.userMessage(), message);
        }
        EXPECT_FALSE(fs::exists(copy)) << message;
        EXPECT_TRUE(scratchLeft().empty()) << message;
    }
    // A reader that cannot be made passes the bridge's error on; no frames is our own failure.
    BRAWPlaybackDecoding decoding = BRAWPlaybackTranscoder::bridgeDecoding();
    // False reports that there is no sound, so the conversion goes on to open the frames. With the
    // bridge's own sound step, this unopenable clip would give the audio message, as in the table
    // above.
    decoding.extractAudio = [](const fs::path&, const fs::path&) { return false; };
    pxbtest::ClipSpec noSound;
    noSound.failures = pxbtest::failOpen;
    BRAWPlaybackTranscoder transcoder(decoding);
    try {
        transcoder.convert(clip(noSound), scratch_ / "copy.mp4", {}, {});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.userMessage(), "The Blackmagic RAW clip could not be opened for conversion.");
    }
    // Rate and size are usable, so only the frame count of 0 can stop the conversion. The
    // overrides are private here but are called through the base class.
    class Empty : public BRAWPlaybackFrameSource {
        double frameRate() const override { return 24; }
        std::int64_t frameCount() const override { return 0; }
        std::int64_t outputWidth() const override { return 64; }
        std::int64_t outputHeight() const override { return 36; }
        void renderFrame(std::int64_t, qxbraw::QXPixelBuffer&) override {}
    };
    // With both steps replaced, neither the sound nor the frames are read from the clip, so its
    // failOpen setting no longer matters.
    decoding.openFrames = [](const fs::path&, std::int64_t) { return std::make_unique<Empty>(); };
    try {
        BRAWPlaybackTranscoder(decoding).convert(clip(noSound), scratch_ / "copy.mp4", {}, {});
        ADD_FAILURE() << "no error";
    } catch (const BRAWPlaybackTranscoder::Failure& failure) {
        EXPECT_EQ(failure.kind(), BRAWPlaybackTranscoder::Failure::Kind::noFrames);
        EXPECT_EQ(failure.userMessage(), "The Blackmagic RAW clip has no frames to convert.");
    }
    EXPECT_FALSE(fs::exists(scratch_ / "copy.mp4"));
    EXPECT_TRUE(scratchLeft().empty());
}

TEST(BRAWSDKGate, servesWaitersInOrderAndLetsACancelledOneLeave) {
    BRAWSDKGate gate;
    // The test holds the gate itself, so all three waiters have to queue.
    gate.acquire();
    std::mutex mutex;
    std::vector<int> order;
    CancellationSource second;
    auto waiter = [&](int number, CancellationToken token) {
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        // number and token are copied because they are gone once waiter returns, while the job may
        // still be queued. The gate, the mutex and the list are used by reference and must outlive
        // the jobs, which is why every future is collected.
        threadPool(Pool::video).start([&, number, token, promise] {
            try {
                gate.acquire(token);
                {
                    std::lock_guard lock(mutex);
                    order.push_back(number);
                }
                // The number is stored before the gate is released, so the list shows the order of
                // admission. When acquire throws, this line is skipped: a cancelled waiter holds
                // nothing to release.
                gate.release();
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    };
    auto one = waiter(1, {});
    // The next waiter starts only after this one is queued; pool threads could otherwise arrive in
    // any order. Each waiter blocks a thread, so the pool needs three of them.
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
    auto two = waiter(2, second.token());
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 2; }));
    auto three = waiter(3, {});
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 3; }));
    second.cancel();
    EXPECT_THROW(two.get(), CancelledError);
    // The cancelled waiter has left the queue by the time its exception arrives, although the gate
    // is still held.
    EXPECT_EQ(gate.waiting(), 2);
    // One release is enough: waiter 1 gets the gate and its own release lets waiter 3 in.
    gate.release();
    one.get();
    three.get();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(gate.busy());
    // A caller cancelled before it asks never waits.
    CancellationSource cancelled;
    cancelled.cancel();
    // The gate is free at this point, so the exception comes from the token and not from waiting,
    // and the gate must stay free afterwards.
    EXPECT_THROW(gate.acquire(cancelled.token()), CancelledError);
    EXPECT_FALSE(gate.busy());
}

TEST_F(BRAWPlaybackTranscoderTest, cancellingARunningConversionCleansUpAndFreesTheGate) {
    // 200 frames at 20 ms each add up to 4 seconds when decoded one after another, which leaves
    // time to cancel halfway.
    pxbtest::ClipSpec slow;
    slow.frameCount = 200;
    slow.slowFrameMilliseconds = 20;
    const fs::path source = clip(slow), copy = scratch_ / "copy.mp4";
    auto progress = std::make_shared<Progress>();
    CancellationSource cancellation;
    auto done = inBackground([&, progress] {
        BRAWPlaybackTranscoder::shared().transcode(
            source, copy, [progress](double v) { (*progress)(v); }, cancellation.token());
    });
    // The first value is the 0.03 for the sound, so a second one means that frames are being
    // converted.
    ASSERT_TRUE(eventually([&] { return progress->values().size() >= 2; }));
    cancellation.cancel();
    // get() also waits for the job to end, so the checks below see the state after the clean-up
    // and not during it.
    EXPECT_THROW(done.get(), CancelledError);
    EXPECT_LT(progress->values().back(), 1.0);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(scratchLeft().empty());
    EXPECT_FALSE(BRAWSDKGate::shared().busy());
}

TEST_F(BRAWPlaybackTranscoderTest, aClipIsConvertedOnceAndThenServedFromTheCache) {
    pxbtest::ClipSpec spec;
    spec.frameCount = 30;
    spec.slowFrameMilliseconds = 10;
    const fs::path source = clip(spec);
    // The counter is compared by difference, so clips opened earlier do not matter.
    const auto opened = plugin_.counters->clipsOpened.load();
    auto first = std::make_shared<Progress>(), second = std::make_shared<Progress>();
    fs::path a, b;
    // Both jobs ask for the same clip, and the slow frames make it likely that the second asks
    // while the first is converting. a and b are written on pool threads and may be read only
    // after get() has returned for both.
    auto one = inBackground(
        [&, first] { a = BRAWPlaybackTranscoder::playbackCopy(source, [first](double v) { (*first)(v); }); });
    auto two = inBackground([&, second] {
        b = BRAWPlaybackTranscoder::playbackCopy(source, [second](double v) { (*second)(v); });
    });
    one.get();
    two.get();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(a.parent_path(), ProfessionalPlaybackProxyCache::shared()->directory());
    EXPECT_EQ(a.extension(), ".mp4");
    // One conversion: the sound and the frame reader each open the clip once.
    EXPECT_EQ(plugin_.counters->clipsOpened.load() - opened, 2);
    // Comparing the two empty() results works as an exclusive or: exactly one caller saw progress,
    // and it does not matter which of them got to convert.
    EXPECT_TRUE(first->values().empty() != second->values().empty());
    Progress later;
    // With the copy in place, a third request returns the same path, reports no progress and does
    // not open the clip again.
    EXPECT_EQ(BRAWPlaybackTranscoder::playbackCopy(source, std::ref(later)), a);
    EXPECT_TRUE(later.values().empty());
    EXPECT_EQ(plugin_.counters->clipsOpened.load() - opened, 2);
}

}  // namespace
}  // namespace pax::testing
