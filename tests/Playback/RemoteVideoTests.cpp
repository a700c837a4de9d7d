/*
 * Drives RemoteVideo through a real VideoCenter and cache, with the host, network, free space and
 * clock supplied by the harness. A test sets these conditions, starts a video, turns the event
 * loop until the phase settles, then checks the phase, the lease and what the host was asked. The
 * centre and its cache entries outlast a single video, so several tests look at what one attempt
 * leaves for the next. Phases read directly after a call, with no waiting between, check what that
 * call does before it returns.
 */
#include "Playback/RemoteVideo.h"

#include "CenterHarness.h"
#include "support/Eventually.h"

#include "Playback/LoopbackMediaServer.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <gtest/gtest.h>

#include <limits>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using Phase = RemoteVideoPhase;
using State = PlaybackStatusDTO::State;
using testing::CenterHarness;

// The cases that spell out their free space, such as 1,200,000,000, count on this being
// 1,000,000,000.
constexpr std::int64_t reserve = RemoteVideo::roomReserve;

// Gives each test a fresh harness and a centre made without a loopback server. The centre is
// declared after the harness it comes from, so it is released first.
class RemoteVideoTest : public ::testing::Test {
protected:
    CenterHarness harness;
    std::shared_ptr<VideoCenter> center = harness.makeCenter();

    // Turns the event loop until the phase has this case; its text, URL and progress are not
    // compared.
    bool settlesIn(RemoteVideo& video, Phase::Case which) {
        return eventually([&] { return video.phase().which == which; });
    }
    // Puts a whole clip into the cache as a finished entry.
    void cacheWhole(const PhotoDTO& photo, VideoCache::Variant variant, const Bytes& bytes,
                    std::optional<std::string> revision) {
        // The converted copy is stored as mp4 whatever the photo's own extension is.
        const std::string extension = variant == VideoCache::Variant::playback ? "mp4" : photo.fileExtension;
        // The order matters: opening the entry yields the path, the bytes go to disk, and only
        // then does the cache hear that the range is held. Releasing comes last, leaving no user
        // of the entry.
        const auto opened =
            runToEnd(harness.cache->open(harness.key(photo.id, variant), photo.fileName, extension,
                                         static_cast<std::int64_t>(bytes.size()), false, revision));
        testing::writeFile(opened.file, bytes);
        runToEnd(harness.cache->updateRanges(ByteRanges({{0, static_cast<std::int64_t>(bytes.size())}}),
                                             harness.key(photo.id, variant)));
        runToEnd(harness.cache->release(harness.key(photo.id, variant)));
    }
};

// Over a metered network the question comes above 200,000,000 bytes still to
// fetch, and not for an approved photo; the room on the volume must be the
// bytes still to fetch plus 1,000,000,000. Faults caught: >= for >, the room
// checked against the clip's whole length, a shortfall off by one.
TEST_F(RemoteVideoTest, AMeteredNetworkAsksAboveTheLimitAndTheRoomIsCheckedToTheByte) {
    struct Case {
        const char* name;
        std::int64_t size;
        bool metered;
        bool approved;
        std::optional<std::int64_t> free;
        Phase expected;
    };
    // In the second row the need is 200,000,000 + 1,000,000,000 with 1 byte free, a shortfall of
    // 1,199,999,999 that reads as 1.2 GB. It also shows that the exact limit raises no question.
    // The last two rows need 1,200,000,001 and have one byte less.
    const Case cases[] = {
        {"one byte over", 200'000'001, true, false, std::nullopt, Phase::askingCellular(200'000'001)},
        {"exactly the limit", 200'000'000, true, false, 1,
         Phase::failed(
             "There isn't room for this video on this computer. Free up about 1.2 GB and try again.")},
        {"approved", 200'000'001, true, true, 1'200'000'000,
         Phase::failed(
             "There isn't room for this video on this computer. Free up about 1 byte and try again.")},
        {"not metered", 200'000'001, false, false, 1'200'000'000,
         Phase::failed(
             "There isn't room for this video on this computer. Free up about 1 byte and try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.network.setExpensive(c.metered);
        *harness.freeSpace = c.free;
        PhotoDTO photo = harness.photo(42);
        photo.fileSize = c.size;
        // The approval goes to the centre that the rows share and is not taken back here, so the
        // metered rows without approval must come before this one.
        if (c.approved) center->approveOnCellular(42);
        RemoteVideo video(photo, center);
        EXPECT_EQ(video.downloadedBytes(), 0);
        video.start();
        // Read before the event loop turns, so `start` itself has to set this phase.
        EXPECT_EQ(video.phase(), Phase::starting());
        ASSERT_TRUE(eventually([&] { return video.phase().which != Phase::Case::starting; }));
        EXPECT_EQ(video.phase(), c.expected);
        EXPECT_EQ(video.totalBytes(), c.size);
        // Neither a question nor a failed room check may leave the video holding a cache entry.
        EXPECT_FALSE(video.lease().has_value());
    }
}

// A size near the 64-bit maximum from the host, as the original's file size
// or as the playable copy's byte count, still meets the room check: the user
// reads how much to free, not a dropped connection, and nothing is leased.
TEST_F(RemoteVideoTest, AHostSizeNearTheLimitOfItsTypeStillMeetsTheRoomCheck) {
    struct Case {
        const char* name;
        const char* extension;
        std::int64_t fileSize;
        std::optional<std::int64_t> byteCount;
    };
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // The second row is the smallest size whose sum with the reserve no longer fits: huge -
    // reserve + 1 + reserve is huge + 1. The third has a small original, so it fails only if the
    // check uses the playable copy's byte count.
    const Case cases[] = {
        {"the original's file size", "mov", huge, std::nullopt},
        {"the original's file size just under the reserve", "mov", huge - reserve + 1, std::nullopt},
        {"the playable copy's byte count", "mkv", 300'000, huge},
    };
    *harness.freeSpace = 5'000'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the mkv row goes through the host's preparation and uses this status; for the mov
        // rows the byte count is empty.
        harness.script->statuses = {CenterHarness::status(State::ready, c.byteCount)};
        PhotoDTO photo = harness.photo(42, c.extension);
        photo.fileSize = c.fileSize;
        RemoteVideo video(photo, center);
        video.start();
        ASSERT_TRUE(eventually([&] { return video.phase().which != Phase::Case::starting; }));
        EXPECT_EQ(video.phase().kind().toStdString(), "failed");
        EXPECT_EQ(video.phase().text.toStdString(),
                  "There isn't room for this video on this computer. Free up about 9.2 EB and try again.");
        EXPECT_FALSE(video.lease().has_value());
    }
}

// The boundary from the passing side: free space equal to the file size plus the reserve is
// enough, where one byte less fails in the cases above.
TEST_F(RemoteVideoTest, FreeSpaceOfExactlyTheNeedGoesOnToPlay) {
    const PhotoDTO photo = harness.photo(42);
    *harness.freeSpace = photo.fileSize + reserve;
    RemoteVideo video(photo, center);
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    ASSERT_TRUE(video.lease().has_value());
    // With no loopback server the video plays only once the clip is complete, so the URL is the
    // cache file itself and its bytes can be compared with the original.
    EXPECT_EQ(video.phase().url, QUrl::fromLocalFile(QString::fromStdString(video.lease()->file.string())));
    EXPECT_EQ(testing::readFile(video.lease()->file), harness.original);
    EXPECT_EQ(video.downloadedBytes(), photo.fileSize);
}

// A finished clip plays from its file at once: no question, no room check.
// One cached for another revision counts as nothing held.
TEST_F(RemoteVideoTest, AWholeCachedClipPlaysAtOnceButOnlyForItsRevision) {
    const PhotoDTO photo = harness.photo(42);
    cacheWhole(photo, VideoCache::Variant::original, harness.original, VideoCache::revision(photo));
    harness.network.setExpensive(true);
    *harness.freeSpace = 0;
    RemoteVideo video(photo, center);
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    EXPECT_TRUE(video.phase().url.isLocalFile());
    // No transfer on the lease and no request at the host together show that the clip came from
    // the cache alone. Free space is 0, so any bytes still to fetch would have failed the room
    // check.
    EXPECT_FALSE(video.lease()->transfer);
    EXPECT_TRUE(harness.originalHost->asked().empty());
    video.stop();
    EXPECT_EQ(video.phase(), Phase::idle());

    PhotoDTO changed = photo;
    // A new modification time makes another revision. The cached bytes then count for nothing, and
    // with no free space the whole clip plus the reserve is missing, about 1 GB.
    changed.fileModifiedAt = remoteDate(1'800'000'000.0);
    RemoteVideo other(changed, center);
    other.start();
    ASSERT_TRUE(settlesIn(other, Phase::Case::failed));
    EXPECT_EQ(other.phase().text,
              "There isn't room for this video on this computer. Free up about 1 GB and try again.");
}

// What the host says while it makes the playable copy, polled every 1.5 s on
// the centre's clock; a complete cached copy of the same revision needs no
// host at all.
TEST_F(RemoteVideoTest, TheConvertedCopyFollowsTheHostsPreparation) {
    PhotoDTO photo = harness.photo(42, "mkv");
    // One status is used per poll, so reaching the third takes two waits of 1.5 s.
    harness.script->statuses = {
        CenterHarness::status(State::waiting, {}, {}, "In line behind 1 other video"),
        CenterHarness::status(State::converting, {}, 0.5),
        CenterHarness::status(State::ready, static_cast<std::int64_t>(harness.copy.size()))};
    RemoteVideo video(photo, center);
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::converting));
    EXPECT_EQ(video.phase(), Phase::converting(std::nullopt, QString("In line behind 1 other video")));
    // Waits until the poll is asleep before moving the clock; an advance made earlier would not
    // wake it.
    harness.clock.advanceOnceAsleep(1'500ms);
    ASSERT_TRUE(eventually([&] { return video.phase() == Phase::converting(0.5, std::nullopt); }));
    harness.clock.advanceOnceAsleep(1'500ms);
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    // Exactly two sleeps: the ready answer ends the polling without another wait.
    EXPECT_EQ(harness.clock.sleeps(), (std::vector<std::chrono::milliseconds>{1'500ms, 1'500ms}));
    EXPECT_EQ(video.key()->variant, VideoCache::Variant::playback);
    EXPECT_EQ(video.totalBytes(), static_cast<std::int64_t>(harness.copy.size()));
    EXPECT_EQ(testing::readFile(video.lease()->file), harness.copy);
    EXPECT_EQ(video.lease()->file.filename().string(), "42-playback.mp4");
    video.stop();
    // The entry goes on closing after `stop` returns. Waiting here makes the second video meet a
    // finished cached copy, not one still being closed.
    ASSERT_TRUE(
        eventually([&] { return !center->isStopping(harness.key(42, VideoCache::Variant::playback)); }));

    // Compared as a count from here on, since the first video already made calls of its own.
    const int asked = harness.script->prepareCalls;
    RemoteVideo again(photo, center);
    again.start();
    ASSERT_TRUE(settlesIn(again, Phase::Case::playing));
    EXPECT_EQ(harness.script->prepareCalls, asked) << "the cached copy is used as it is";
}

// Uses an mkv, which needs the host's converted copy, so a case ends during preparation, before
// any clip bytes are fetched.
TEST_F(RemoteVideoTest, TheHostsPreparationEndsWithItsOwnWords) {
    struct Case {
        const char* name;
        PlaybackStatusDTO status;
        bool supportsPlayback;
        Phase expected;
        std::exception_ptr refusal = nullptr;  // what asking for the copy fails with
    };
    // Shared by the rows where the host answers the request for a copy with 500 or 429: both mean
    // that it will not convert, and the video ends unsupported, not failed.
    const Phase refused =
        Phase::unsupported("This video can't be played on this computer. Save still gives you the original.");
    // A byte count of 0 and a missing one get the same sentence. A 501 reads like a host without
    // the playback feature, as neither can convert at all. Rows with a refusal still carry a ready
    // status, so a refusal that was overlooked would show up as a different phase.
    const Case cases[] = {
        {"empty copy", CenterHarness::status(State::ready, 0), true,
         Phase::failed("The computer's playable copy of this video is empty.")},
        {"no byte count", CenterHarness::status(State::ready), true,
         Phase::failed("The computer's playable copy of this video is empty.")},
        {"unsupported without a message", CenterHarness::status(State::unsupported), true,
         Phase::unsupported(
             "This video can't be played on this computer. Save still gives you the original.")},
        {"unsupported with a message", CenterHarness::status(State::unsupported, {}, {}, "Too long."), true,
         Phase::unsupported("Too long.")},
        {"no playback feature", CenterHarness::status(State::ready, 10), false,
         Phase::unsupported(
             "This kind of video can't be played on this computer with this computer's version of "
             "Paxellon. Save still gives you the original.")},
        // A host that refuses the conversion says so; the connection did not drop.
        {"conversion refused", CenterHarness::status(State::ready, 10), true, refused,
         std::make_exception_ptr(RemoteError::denied(500, "the computer could not do this just now"))},
        {"conversion refused for now", CenterHarness::status(State::ready, 10), true, refused,
         std::make_exception_ptr(RemoteError::denied(429, "busy"))},
        {"no conversions on the host", CenterHarness::status(State::ready, 10), true,
         Phase::unsupported(
             "This kind of video can't be played on this computer with this computer's version of "
             "Paxellon. Save still gives you the original."),
         std::make_exception_ptr(RemoteError::denied(501, "unsupported op"))},
        {"the connection drops", CenterHarness::status(State::ready, 10), true,
         Phase::failed(
             "The connection dropped. What arrived is kept, so this can carry on where it stopped."),
         std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is shared by the rows, so all three settings are written on each turn; a row
        // without a refusal clears the previous one with null.
        harness.script->prepareError = c.refusal;
        harness.script->statuses = {c.status};
        harness.script->supportsPlayback = c.supportsPlayback;
        RemoteVideo video(harness.photo(42, "mkv"), center);
        video.start();
        ASSERT_TRUE(eventually([&] { return video.phase().which != Phase::Case::starting; }));
        EXPECT_EQ(video.phase(), c.expected);
    }
}

TEST_F(RemoteVideoTest, EachFailureHasItsSentence) {
    // Takes the error by its concrete type, so the exception pointer keeps that type for
    // `failureMessage` to tell apart.
    const auto message = [](auto error) {
        return RemoteVideo::failureMessage(std::make_exception_ptr(error));
    };
    EXPECT_EQ(message(VideoTransfer::FileChanged()),
              "This video changed on the computer since it was last indexed. Open Paxellon on the computer "
              "to bring it "
              "up to date, then try again.");
    // A 404 shows the host's own words when it sent some and a stock sentence when they are empty.
    // The 403 below has a reason too, yet gets a fixed sentence.
    EXPECT_EQ(message(RemoteError::denied(404, "")), "This video isn't available on the computer right now.");
    EXPECT_EQ(message(RemoteError::denied(404, "The drive is not connected.")),
              "The drive is not connected.");
    EXPECT_EQ(message(RemoteError::denied(403, "Access removed")), "This computer's access was removed.");
    EXPECT_EQ(message(RemoteError::denied(401, "")), "Remote access was turned off on the computer.");
    const QString dropped =
        "The connection dropped. What arrived is kept, so this can carry on where it stopped.";
    // The fallback for everything not singled out, including errors that are not RemoteErrors. A
    // 500 here means a dropped connection, unlike a 500 while asking for the converted copy.
    EXPECT_EQ(message(RemoteError::denied(500, "x")), dropped);
    EXPECT_EQ(message(RemoteError(RemoteError::Case::timeout)), dropped);
    EXPECT_EQ(message(std::runtime_error("disk")), dropped);

    // Sends no bytes and then a 404, to check that the sentence also reaches the phase of a
    // running video.
    testing::ScriptedHost::Answer missing;
    missing.deliver = 0;
    missing.error = std::make_exception_ptr(RemoteError::denied(404, ""));
    harness.originalHost->script(missing);
    RemoteVideo video(harness.photo(42), center);
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::failed));
    EXPECT_EQ(video.phase().text, "This video isn't available on the computer right now.");
    EXPECT_FALSE(video.lease().has_value()) << "the lease goes back with the failure";
    // Returning the last lease makes the centre stop the entry; this checks that the stop also
    // comes to an end.
    ASSERT_TRUE(eventually([&] { return !center->isStopping(harness.key(42)); }));
}

// A new start cancels the running attempt, which gives its lease back and
// writes no phase of its own afterwards, not even the failure its request
// then meets.
TEST_F(RemoteVideoTest, ANewStartCancelsTheRunningAttempt) {
    // Held first, failing once released, so the 404 arrives only after the second start has
    // replaced the attempt that asked.
    testing::ScriptedHost::Answer held;
    held.hold = true;
    held.deliver = 0;
    held.error = std::make_exception_ptr(RemoteError::denied(404, "gone"));
    harness.originalHost->script(held);
    RemoteVideo video(harness.photo(42), center);
    std::vector<Phase> phases;
    QObject::connect(&video, &RemoteVideo::phaseChanged, [&] { phases.push_back(video.phase()); });
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::downloading));
    // The phase can change before the request reaches the host. Waiting for it to be held makes
    // sure that the first attempt took the scripted answer, leaving the default one for the
    // second.
    ASSERT_TRUE(eventually([&] { return harness.originalHost->heldCount() == 1; }));
    video.start();
    // These checks run before the event loop turns: the old lease must be handed back inside
    // `start`, not at some later point.
    EXPECT_EQ(video.phase(), Phase::starting());
    EXPECT_FALSE(video.lease().has_value());
    EXPECT_TRUE(center->isStopping(harness.key(42))) << "its only lease came back";
    // The old request has to end before the entry can finish stopping, and the new attempt waits
    // for that.
    harness.originalHost->release();
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    EXPECT_EQ(testing::readFile(video.lease()->file), harness.original);
    // Looks through the phases recorded since before the first start, as a failure shown briefly
    // between the others would be missed by checking only the last one.
    for (const Phase& phase : phases) EXPECT_NE(phase.which, Phase::Case::failed) << phase.text.toStdString();
}

// A video that goes while its attempt waits for the clip's previous entry to
// stop: nothing of it runs afterwards, and the lease it was waiting for is
// never taken, so no entry or transfer is opened for it.
TEST_F(RemoteVideoTest, AVideoDestroyedWhileItsAttemptWaitsOpensNothing) {
    testing::ScriptedHost::Answer held;
    held.hold = true;
    harness.originalHost->script(held);
    const PhotoDTO photo = harness.photo(42);
    // Leases the clip directly from the centre, without a video, to get an entry with a transfer
    // under way.
    const auto earlier = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    ASSERT_TRUE(eventually([&] { return harness.originalHost->heldCount() == 1; }));
    // This was the only lease, so the entry starts to stop, but the held request keeps it from
    // finishing.
    center->returnLease(earlier);
    ASSERT_TRUE(center->isStopping(harness.key(42)));

    auto video = std::make_unique<RemoteVideo>(photo, center);
    video->start();
    // The key is known before the lease is granted, which makes it a sign that the attempt has got
    // as far as asking for one.
    ASSERT_TRUE(eventually([&] { return video->key().has_value(); }));
    // Watched from outside the video, so the result can still be read after the video is gone.
    auto idle = testing::watch(video->taskScope().idle());
    ASSERT_FALSE(idle->done) << "the attempt waits for the stop";
    video.reset();
    // Must come true while the host is still holding its request; this shows that destroying the
    // video ended the attempt, not the end of the stop.
    ASSERT_TRUE(eventually([&] { return idle->done; }));
    harness.originalHost->release();
    ASSERT_TRUE(eventually([&] { return !center->isStopping(harness.key(42)); }));
    // Lets the centre finish its remaining work, so that a transfer opened late would be seen by
    // the checks below.
    runToEnd(center->taskScope().idle());
    EXPECT_FALSE(center->isTransferring());
    EXPECT_EQ(harness.originalHost->asked().size(), 1u) << "no second transfer";
}

// Two viewers of a clip being fetched share its growing file, each through
// its own loopback URL.
TEST_F(RemoteVideoTest, ASecondViewerPlaysTheSameGrowingFile) {
    // With a server, a clip can play while it is still arriving. It is declared before the two
    // videos, so it outlives them.
    LoopbackMediaServer server;
    center = harness.makeCenter(&server);
    testing::ScriptedHost::Answer held;
    // No byte arrives while the request is held, so both videos reach playing on an unfinished
    // file.
    held.hold = true;
    harness.originalHost->script(held);
    RemoteVideo first(harness.photo(42), center);
    RemoteVideo second(harness.photo(42), center);
    first.start();
    second.start();
    ASSERT_TRUE(settlesIn(first, Phase::Case::playing));
    ASSERT_TRUE(settlesIn(second, Phase::Case::playing));
    EXPECT_EQ(first.phase().url.scheme(), "http");
    EXPECT_NE(first.phase().url, second.phase().url);
    // One transfer and one entry behind two different URLs: the sharing happens in the centre, the
    // separation in the server.
    EXPECT_EQ(first.lease()->transfer, second.lease()->transfer);
    EXPECT_EQ(first.lease()->entryID, second.lease()->entryID);
    first.stop();
    second.stop();
    // Let go only after both have stopped, so the scripted request can end and is not left waiting
    // at its gate.
    harness.originalHost->release();
    EXPECT_EQ(first.phase(), Phase::idle());
}

// Follows the fallback from the original to the converted copy, then a second failure on that
// copy, which has nothing left to fall back to. The last part has a host without playback support,
// where the first failure is already final.
TEST_F(RemoteVideoTest, APlayerFailureFallsBackToTheConvertedCopyOnce) {
    harness.script->statuses = {
        CenterHarness::status(State::ready, static_cast<std::int64_t>(harness.copy.size()))};
    RemoteVideo video(harness.photo(42), center);
    video.nativePlaybackFailed();
    EXPECT_EQ(video.phase(), Phase::idle()) << "only while playing";
    video.start();
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    EXPECT_EQ(video.key()->variant, VideoCache::Variant::original);
    video.nativePlaybackFailed();
    EXPECT_TRUE(video.fellBackToConversion());
    // The switch starts a new attempt at once, so the phase goes back to starting within the call,
    // with no failed phase in between.
    EXPECT_EQ(video.phase(), Phase::starting());
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    EXPECT_EQ(video.key()->variant, VideoCache::Variant::playback);
    EXPECT_EQ(testing::readFile(video.lease()->file), harness.copy);
    video.nativePlaybackFailed();
    EXPECT_EQ(
        video.phase(),
        Phase::failed("This video couldn't be played on this computer. Save still gives you the original."));
    EXPECT_FALSE(video.lease().has_value());

    harness.script->supportsPlayback = false;
    // A different photo, so that neither cache entry of photo 42 plays a part.
    RemoteVideo plain(harness.photo(43), center);
    plain.start();
    ASSERT_TRUE(settlesIn(plain, Phase::Case::playing));
    plain.nativePlaybackFailed();
    EXPECT_EQ(plain.phase().which, Phase::Case::failed);
    EXPECT_FALSE(plain.fellBackToConversion());
}

// Goes through the conditions in turn on a single video: idle, failed with the source away, failed
// with a cached copy at hand, playing, and access removed.
TEST_F(RemoteVideoTest, RetryStartsOnlyAnIdleOrFailedVideoThatCanStart) {
    *harness.freeSpace = 0;
    RemoteVideo video(harness.photo(42), center);
    // Retry on an idle video works as a first start; with no free space it ends in the failed
    // phase needed next.
    video.retry();
    ASSERT_TRUE(settlesIn(video, Phase::Case::failed));
    *harness.freeSpace.get() = std::nullopt;
    video.sourceUnavailable = true;
    video.retry();
    // A retry that went ahead would already show starting here, as no event loop runs in between.
    EXPECT_EQ(video.phase().which, Phase::Case::failed) << "the source cannot be reached";
    // A cached copy makes up for the unreachable source, so this retry goes ahead, and it clears
    // `mediaUnavailable` itself.
    video.cachedPlaybackAvailable = true;
    video.mediaUnavailable = true;
    video.retry();
    EXPECT_FALSE(video.mediaUnavailable);
    ASSERT_TRUE(settlesIn(video, Phase::Case::playing));
    video.retry();
    EXPECT_EQ(video.phase().which, Phase::Case::playing);
    // Removal ends even a playing video, and the retry after it must leave the removal sentence
    // standing.
    runToEnd(center->accessWasRemoved());
    video.retry();
    EXPECT_EQ(video.phase(), Phase::failed("Access to this computer was removed."));
}

}  // namespace
}  // namespace pax
