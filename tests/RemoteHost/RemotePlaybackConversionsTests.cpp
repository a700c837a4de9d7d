/*
 * Checks the bookkeeping of remote playback conversions first with a converter finished by hand,
 * then with the real one working on a proxy cache. In the fixture tests a request goes through
 * prepare, which resolves the clip, starts the converter and answers with a status. The test then
 * opens the recorded call's gate and waits for the job to stop running, after which prepare and
 * readyFile give the outcome. The fixture's resolvers, converter and clock count or record their
 * use, so a test can also tell that no work was started. The later tests run real encodes and look
 * at the files left on disk.
 */
#include "MediaFixtures.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "Platform/Completion.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "RemoteHost/RemotePlaybackConversions.h"
#include "Sources/ScopedAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace pax;
using namespace pax::testing;

namespace {

using State = PlaybackStatusDTO::State;
using Conversions = RemotePlaybackConversions;

// A converter the test finishes by hand: with a file, or with a failure.
struct ManualConverter {
    // What one start of the converter was given, plus the gate it waits on. The gate is shared
    // because both the suspended coroutine and this record need it, and the record may move when
    // the vector grows.
    struct Call {
        std::filesystem::path source;
        std::optional<double> duration;
        Conversions::Progress progress;
        std::shared_ptr<Completion<std::optional<std::filesystem::path>>> gate;
    };
    // The returned function keeps a pointer to this object, so the object has to outlive whatever
    // holds the function.
    Conversions::Converter converter() {
        return [this](std::filesystem::path source, std::optional<double> duration,
                      Conversions::Progress progress) -> QCoro::Task<std::filesystem::path> {
            auto gate = std::make_shared<Completion<std::optional<std::filesystem::path>>>();
            // Recorded before the wait, so a test can see the call while the conversion is still
            // running.
            calls.push_back({source, duration, progress, gate});
            const auto result = co_await gate->take();
            // A gate opened with nullopt stands for a failed conversion; the exception is how the
            // table hears of it.
            if (!result) throw std::runtime_error("the converter failed");
            co_return *result;
        };
    }
    std::vector<Call> calls;
};

class ConversionsTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder("paxellon-conversions-"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Resolves the clip with an access of its own, counting how often it was asked.
    RemoteMediaServices::SourceResolver source(bool fails = false) {
        return [this, fails]() -> QCoro::Task<ClipSource> {
            ++sourceCalls;
            // Thrown after the count but before an access is made, so a failed attempt adds to
            // sourceCalls and leaves accesses unchanged.
            if (fails) throw std::runtime_error("the clip is offline");
            auto access = std::make_shared<ScopedAccess>(folder.string());
            // Kept as a weak pointer: the record doesn't prolong the access, and expired() turns
            // true once the last real owner has let go.
            accesses.push_back(access);
            co_return ClipSource{folder / "clip.avi", access, nullptr};
        };
    }
    PlaybackStatusDTO prepare(std::int64_t id, const std::string& peer, bool sourceFails = false) {
        return runToEnd(conversions.prepare(id, peer, 4.0, source(sourceFails)));
    }
    // The bytes are no real video. These tests depend on the file's existence and size, not on its
    // content.
    std::filesystem::path copyFile(const std::string& name, std::size_t size = 1000) {
        const auto file = folder / name;
        writeAll(file, std::vector<std::uint8_t>(size, 7));
        return file;
    }
    // Finishes the converter's call and waits until the table has heard of it.
    void finishCall(std::size_t index, std::optional<std::filesystem::path> file, std::int64_t id) {
        // Opening the gate lets the converter go on, but the job's state may change later, hence
        // the wait. An index or id that isn't there throws from at().
        converter.calls.at(index).gate->setValue(file);
        ASSERT_TRUE(eventually([&] { return !conversions.jobs().at(id).isRunning(); }));
    }

    std::filesystem::path folder;
    ManualConverter converter;
    int sourceCalls = 0;
    std::vector<std::weak_ptr<ScopedAccess>> accesses;
    // Goes up by a second at each reading, so no two readings are equal and the order of finished
    // jobs is never a tie.
    std::int64_t clock = 0;
    // Declared last on purpose: it uses converter and clock, so it must be built after them and
    // destroyed before them.
    Conversions conversions{converter.converter(),
                            [this] { return Conversions::Clock::time_point(std::chrono::seconds(++clock)); }};
};

PlaybackStatusDTO waiting(const char* message) {
    PlaybackStatusDTO status;
    status.state = State::waiting;
    status.message = message;
    return status;
}

PlaybackStatusDTO converting(double progress) {
    PlaybackStatusDTO status;
    status.state = State::converting;
    status.progress = progress;
    return status;
}

}  // namespace

TEST_F(ConversionsTest, TwoRunAtOnceAndOneForEachDevice) {
    EXPECT_EQ(prepare(1, "phone"), converting(0));
    EXPECT_EQ(prepare(2, "phone"), waiting(Conversions::busyForDeviceText));
    // Asking again for a running clip joins its job, so the device's own limit doesn't refuse it.
    EXPECT_EQ(prepare(1, "phone"), converting(0));
    EXPECT_EQ(prepare(2, "tablet"), converting(0));
    // The laptop has nothing running, but clips 1 and 2 fill both places, so the message is the
    // general one and not the one for the device.
    EXPECT_EQ(prepare(3, "laptop"), waiting(Conversions::busyText));
    EXPECT_EQ(sourceCalls, 2);  // asked only when a conversion starts
    EXPECT_EQ(converter.calls.size(), 2u);
    EXPECT_EQ(converter.calls[0].duration, 4.0);
    EXPECT_EQ(converter.calls[0].source, folder / "clip.avi");
}

TEST_F(ConversionsTest, ProgressOnlyRisesAndStaysBelowDoneUntilTheCopyExists) {
    prepare(1, "phone");
    // A reference into the vector, valid as long as no further conversion is recorded. This test
    // starts just one.
    auto& report = converter.calls.at(0).progress;
    // The 1.3 is held at 0.99; the negative, the lower value and the NaN that follow must not
    // change that.
    for (const double fraction : {1.3, -0.2, 0.5, std::numeric_limits<double>::quiet_NaN()}) report(fraction);
    // Reports may reach the table through the event loop. The wait sees the first arrive, and
    // processEvents lets the later ones be handled before the check.
    ASSERT_TRUE(eventually([&] { return conversions.jobs().at(1).progress > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(prepare(1, "phone"), converting(0.99));
    const auto copy = copyFile("copy.mp4", 1234);
    finishCall(0, copy, 1);
    report(0.3);  // late: ignored
    QCoreApplication::processEvents();
    PlaybackStatusDTO ready;
    ready.state = State::ready;
    ready.progress = 1.0;
    ready.byteCount = 1234;
    ready.contentType = "public.mpeg-4";
    EXPECT_EQ(prepare(1, "phone"), ready);
    EXPECT_EQ(conversions.readyFile(1), copy);
}

TEST_F(ConversionsTest, AnEvictedCopyIsConvertedAgain) {
    prepare(1, "phone");
    const auto copy = copyFile("copy.mp4");
    finishCall(0, copy, 1);
    ASSERT_EQ(conversions.readyFile(1), copy);
    std::filesystem::remove(copy);
    // The job was recorded as a success, yet the answer follows what is on disk now.
    EXPECT_EQ(conversions.readyFile(1), std::nullopt);
    writeAll(copy, {});  // an empty file is no copy either
    EXPECT_EQ(conversions.readyFile(1), std::nullopt);
    EXPECT_EQ(prepare(1, "phone"), converting(0));
    EXPECT_EQ(converter.calls.size(), 2u);
}

// The failure is kept for the clip, not for the device that asked: the tablet gets the same
// answer, with neither the resolver nor the converter called again.
TEST_F(ConversionsTest, AFailureIsAnsweredForTheRestOfTheRun) {
    prepare(1, "phone");
    finishCall(0, std::nullopt, 1);
    PlaybackStatusDTO failed;
    failed.state = State::unsupported;
    failed.message = Conversions::failedText;
    EXPECT_EQ(prepare(1, "phone"), failed);
    EXPECT_EQ(prepare(1, "tablet"), failed);
    EXPECT_EQ(converter.calls.size(), 1u);
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(conversions.readyFile(1), std::nullopt);
    ASSERT_TRUE(eventually([&] { return accesses.at(0).expired(); }));  // the clip's access went back
}

// Failing to resolve the clip differs from a failed conversion: no job is left behind, so the next
// request starts afresh.
TEST_F(ConversionsTest, AnUnavailableClipRecordsNothing) {
    PlaybackStatusDTO unavailable;
    unavailable.state = State::unsupported;
    unavailable.message = Conversions::unavailableText;
    EXPECT_EQ(prepare(1, "phone", true), unavailable);
    EXPECT_TRUE(conversions.jobs().empty());
    EXPECT_EQ(prepare(1, "phone"), converting(0));  // tried again
}

TEST_F(ConversionsTest, TheTwentyNewestSuccessesAreKept) {
    for (std::int64_t id = 1; id <= 21; ++id) {
        EXPECT_EQ(prepare(id, "phone"), converting(0));
        // Finished before the next id is asked for, since the phone may have one conversion
        // running. Each id starts one call, so id 1 is call 0 and id 21 is call 20.
        finishCall(static_cast<std::size_t>(id - 1), copyFile("copy" + std::to_string(id) + ".mp4"), id);
    }
    EXPECT_EQ(conversions.jobs().size(), 20u);
    EXPECT_FALSE(conversions.jobs().contains(1));
    EXPECT_TRUE(conversions.jobs().contains(2));
    EXPECT_EQ(conversions.readyFile(1), std::nullopt);
    // A failure is never pruned.
    EXPECT_EQ(prepare(22, "phone"), converting(0));
    finishCall(21, std::nullopt, 22);
    EXPECT_EQ(prepare(23, "phone"), converting(0));
    // The successes 2 to 21 already make twenty. Clip 23 is one more, so 2 goes, while the failed
    // 22 doesn't count towards the limit.
    finishCall(22, copyFile("copy23.mp4"), 23);
    EXPECT_TRUE(conversions.jobs().contains(22));
    EXPECT_FALSE(conversions.jobs().contains(2));
}

TEST_F(ConversionsTest, RequestsThatBothResolvedTheClipMakeOneJob) {
    auto gate = std::make_shared<Completion<bool>>();
    auto slow = [this, gate]() -> QCoro::Task<ClipSource> {
        ++sourceCalls;
        auto access = std::make_shared<ScopedAccess>(folder.string());
        accesses.push_back(access);
        co_await gate->take();
        co_return ClipSource{folder / "clip.avi", access, nullptr};
    };
    auto second = [this]() -> QCoro::Task<ClipSource> {
        ++sourceCalls;
        auto access = std::make_shared<ScopedAccess>(folder.string());
        accesses.push_back(access);
        co_return ClipSource{folder / "clip.avi", access, nullptr};
    };
    // Left suspended inside its resolver, so no job for clip 1 exists yet when the tablet asks.
    auto first = conversions.prepare(1, "phone", std::nullopt, slow);
    ASSERT_TRUE(eventually([&] { return sourceCalls == 1; }));
    EXPECT_EQ(runToEnd(conversions.prepare(1, "tablet", std::nullopt, second)), converting(0));
    // The phone's request now goes on with a resolved clip and finds the tablet's job. It has to
    // join that job instead of starting a second converter call.
    gate->setValue(true);
    EXPECT_EQ(runToEnd(std::move(first)), converting(0));
    EXPECT_EQ(converter.calls.size(), 1u);
    EXPECT_TRUE(accesses.at(0).expired());   // the late request's access was given back
    EXPECT_FALSE(accesses.at(1).expired());  // the running job keeps its own
}

// The proxy cache's real copies, made by ffmpeg from a clip no device plays as it is.
TEST(PlaybackCopies, TwoConversionsOfOneClipBuildOneCopyTheLocalViewerSharesToo) {
    const auto folder = makeScratchFolder("paxellon-copies-");
    const auto clip = folder / "clip.avi";
    makeClip(clip, "mpeg4", "pcm_s16le");
    auto cache = ProfessionalPlaybackProxyCache::create(folder / "proxies", {});
    Conversions conversions(Conversions::defaultConverter(cache));
    auto resolve = [clip]() -> QCoro::Task<ClipSource> { co_return ClipSource{clip, nullptr, nullptr}; };
    // Two photos of one clip (a clip and a frame taken from it), asked by two devices.
    EXPECT_EQ(runToEnd(conversions.prepare(1, "phone", std::nullopt, resolve)).state, State::converting);
    // Another device, because the phone already has its one conversion running.
    EXPECT_EQ(runToEnd(conversions.prepare(2, "tablet", std::nullopt, resolve)).state, State::converting);
    // A real encode runs here, so the wait is far longer than in the tests finished by hand.
    ASSERT_TRUE(eventually([&] { return conversions.readyFile(1) && conversions.readyFile(2); },
                           std::chrono::seconds(60)));
    EXPECT_EQ(conversions.readyFile(1), conversions.readyFile(2));
    std::size_t copies = 0;
    // Counts just the .mp4 files, so anything else the cache keeps in its folder doesn't matter.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "proxies"))
        copies += entry.path().extension() == ".mp4";
    EXPECT_EQ(copies, 1u);
    const auto copy = *conversions.readyFile(1);
    EXPECT_EQ(probeField(copy, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probeField(copy, "a:0", "codec_name"), "aac");
    EXPECT_NE(runTool("ffprobe",
                      {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", copy.string()})
                  .find("mp4"),
              std::string::npos);
    // The local viewer's lease names the same file.
    EXPECT_EQ(cache->lease(clip, std::nullopt)->url(), copy);
    std::filesystem::remove_all(folder);
}

// With a duration of 10 the expected size is ten seconds' worth of bytes: five seconds' worth
// gives 0.5, and thirty would give 3.0 but is held at 0.95. In the last case 1 byte of 1 expected
// would be 1.0, held likewise.
TEST(PlaybackCopies, ProgressIsTheBytesWrittenOverTheExpectedSizeUpTo95Percent) {
    const double second = Conversions::expectedBytesPerSecond;
    struct Case {
        std::int64_t bytes;
        double duration;
        double progress;
    };
    const std::vector<Case> cases{
        {0, 10, 0.0},
        {static_cast<std::int64_t>(second * 5), 10, 0.5},
        {static_cast<std::int64_t>(second * 9.5), 10, 0.95},
        {static_cast<std::int64_t>(second * 30), 10, 0.95},
        {1, 0, 0.95},  // a clip of no length expects one byte
    };
    for (const auto& item : cases)
        EXPECT_NEAR(Conversions::estimatedProgress(item.bytes, item.duration), item.progress, 1e-9)
            << item.bytes;
}

TEST(PlaybackCopies, AnExistingCopyIsUsedAsItIs) {
    const auto folder = makeScratchFolder("paxellon-copies-");
    const auto clip = folder / "clip.avi";
    makeClip(clip, "mpeg4", "");
    auto cache = ProfessionalPlaybackProxyCache::create(folder / "proxies", {});
    auto ignore = [](double) {};
    const auto copy = runToEnd(Conversions::standardPlaybackCopy(cache, clip, 2.0, ignore));
    ASSERT_GT(std::filesystem::file_size(copy), 0u);
    const auto written = std::filesystem::last_write_time(copy);
    // Set back an hour so that a fresh time stamp can be told apart: the limit checked below, half
    // an hour before the first writing, lies between the old stamp and a new one.
    std::filesystem::last_write_time(copy, written - std::chrono::hours(1));
    struct stat before {};
    // The inode is compared as well as the path, since a rebuilt copy could have the same name.
    ASSERT_EQ(::stat(copy.c_str(), &before), 0);
    EXPECT_EQ(runToEnd(Conversions::standardPlaybackCopy(cache, clip, 2.0, ignore)), copy);
    struct stat after {};
    ASSERT_EQ(::stat(copy.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new build
    EXPECT_GT(std::filesystem::last_write_time(copy), written - std::chrono::minutes(30));  // marked used
    EXPECT_FALSE(cache->isBuilding(ProfessionalPlaybackProxyCache::cacheKey(clip, std::nullopt)));
    std::filesystem::remove_all(folder);
}
