#include "Playback/VideoCenter.h"

#include "CenterHarness.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using Variant = VideoCache::Variant;

class VideoCenterTest : public ::testing::Test {
protected:
    testing::CenterHarness harness;
    std::shared_ptr<VideoCenter> center = harness.makeCenter();
    PhotoDTO photo = harness.photo(42);

    // The host holds its first answer, so an entry stays open and unfinished.
    void holdTheHost() {
        testing::ScriptedHost::Answer held;
        held.hold = true;
        harness.originalHost->script(held);
    }
    std::int64_t pins(std::int64_t id) {
        // A pinned entry is not handed over as the file itself.
        return runToEnd(harness.cache->record(harness.key(id))).has_value() ? 1 : 0;
    }
};

// Two viewers asking at once share one open and one transfer; the entry is
// retired only when both leases are back.
TEST_F(VideoCenterTest, TwoViewersShareOneEntryUntilBothAreDone) {
    holdTheHost();
    auto first = testing::watchValue(center->lease(harness.key(42), harness.originalTarget(photo)));
    auto second = testing::watchValue(center->lease(harness.key(42), harness.originalTarget(photo)));
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    EXPECT_EQ(first->value->entryID, second->value->entryID);
    EXPECT_EQ(first->value->transfer, second->value->transfer);
    EXPECT_EQ(first->value->contentType, "video/quicktime");
    EXPECT_TRUE(center->isTransferring());
    ASSERT_TRUE(eventually([&] { return harness.originalHost->heldCount() == 1; }));
    EXPECT_EQ(harness.originalHost->asked().size(), 1u);

    center->returnLease(*first->value);
    EXPECT_TRUE(center->isTransferring());
    EXPECT_FALSE(center->isStopping(harness.key(42)));
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_FALSE(first->value->transfer->isStopped());
    center->returnLease(*second->value);
    EXPECT_FALSE(center->isTransferring());
    EXPECT_TRUE(center->isStopping(harness.key(42)));
    harness.originalHost->release();
    ASSERT_TRUE(eventually([&] { return !center->isStopping(harness.key(42)); }));
    EXPECT_TRUE(first->value->transfer->isStopped());
    EXPECT_GE(harness.script->idleCalls, 1);
    // What arrived before the stop is recorded for the next time.
    const auto record = runToEnd(harness.cache->record(harness.key(42)));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ranges.totalBytes(), static_cast<std::int64_t>(harness.original.size()));
}

TEST_F(VideoCenterTest, AnotherRevisionOrLengthOfAnOpenClipIsRefusedAndTheFirstGoesOn) {
    holdTheHost();
    auto opening = testing::watchValue(center->lease(harness.key(42), harness.originalTarget(photo)));
    RemoteVideoTarget changed = harness.originalTarget(photo);
    changed.revision = "1";
    auto refusedWhileOpening = testing::watchValue(center->lease(harness.key(42), changed));
    ASSERT_TRUE(eventually([&] { return opening->done && refusedWhileOpening->done; }));
    EXPECT_TRUE(refusedWhileOpening->failedWith<VideoTransfer::FileChanged>());
    ASSERT_FALSE(opening->error);
    RemoteVideoTarget longer = harness.originalTarget(photo);
    longer.totalLength += 1;
    EXPECT_THROW(runToEnd(center->lease(harness.key(42), longer)), VideoTransfer::FileChanged);
    EXPECT_TRUE(center->isTransferring());
    // The held request may still be on its way to the host: the release waits for it.
    harness.originalHost->release();
    runToEnd(opening->value->transfer->waitUntilComplete());
}

TEST_F(VideoCenterTest, ALeaseOfARetiredEntryChangesNothingOnItsSuccessor) {
    holdTheHost();
    const auto old = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    center->returnLease(old);
    harness.originalHost->release();
    const auto fresh = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    EXPECT_NE(fresh.entryID, old.entryID);
    // The old entry's stop is over, so only the stale lease could stop anything now.
    ASSERT_TRUE(eventually([&] { return !center->isStopping(harness.key(42)); }));
    center->returnLease(old);
    EXPECT_FALSE(center->isStopping(harness.key(42)));
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_FALSE(center->isStopping(harness.key(42)));
    center->returnLease(fresh);
    EXPECT_TRUE(center->isStopping(harness.key(42)));
}

TEST_F(VideoCenterTest, AFinishedTransferIsNoLongerTransferringAndTheOriginalIsComplete) {
    const auto lease = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    ASSERT_TRUE(lease.transfer);
    ASSERT_TRUE(eventually([&] { return !center->isTransferring(); }));
    EXPECT_EQ(harness.script->idleCalls, 1);
    EXPECT_TRUE(center->completeOriginals().contains(42));
    EXPECT_EQ(center->downloaded().at(harness.key(42)), static_cast<std::int64_t>(harness.original.size()));
    center->returnLease(lease);
    // A complete file needs no transfer the next time.
    ASSERT_TRUE(eventually([&] { return !center->isStopping(harness.key(42)); }));
    const auto again = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    EXPECT_FALSE(again.transfer);
    EXPECT_EQ(testing::readFile(again.file), harness.original);
}

TEST_F(VideoCenterTest, AClipWithoutLengthIsCompleteWithoutATransfer) {
    RemoteVideoTarget empty = harness.originalTarget(photo);
    empty.totalLength = 0;
    const auto lease = runToEnd(center->lease(harness.key(42), empty));
    EXPECT_FALSE(lease.transfer);
    EXPECT_FALSE(center->isTransferring());
    EXPECT_TRUE(harness.originalHost->asked().empty());
}

// A save of an original that a viewer plays: the progress comes every 0.2 s
// on the centre's clock, the save waits for the one transfer and receives a
// copy, since the player still holds the file.
TEST_F(VideoCenterTest, ASaveSharesThePlayingTransferAndGetsACopy) {
    holdTheHost();
    const auto playing = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    std::vector<std::int64_t> reports;
    auto save =
        testing::watchValue(center->saveOriginal(42, [&](std::int64_t bytes) { reports.push_back(bytes); }));
    ASSERT_TRUE(eventually([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports.front(), 0);
    harness.clock.advanceOnceAsleep(200ms);
    ASSERT_TRUE(eventually([&] { return reports.size() == 2; }));
    EXPECT_EQ(harness.clock.sleeps().front(), 200ms);
    harness.originalHost->release();
    ASSERT_TRUE(eventually([&] { return save->done; }));
    ASSERT_FALSE(save->error);
    ASSERT_TRUE(save->value->has_value());
    const fs::path copy = **save->value;
    EXPECT_TRUE(copy.filename().string().starts_with("saving-"));
    EXPECT_EQ(testing::readFile(copy), harness.original);
    EXPECT_EQ(harness.originalHost->asked().size(), 1u) << "one transfer for both";
    EXPECT_TRUE(center->completeOriginals().contains(42));
    EXPECT_TRUE(fs::exists(playing.file));
}

TEST_F(VideoCenterTest, ASaveTakesTheCachedFileItselfWhenNobodyPlaysIt) {
    const auto lease = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    runToEnd(lease.transfer->waitUntilComplete());
    center->returnLease(lease);
    ASSERT_TRUE(eventually([&] { return center->completeOriginals().contains(42); }));
    const auto saved = runToEnd(center->saveOriginal(42, {}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, lease.file);
    EXPECT_EQ(testing::readFile(*saved), harness.original);
    EXPECT_FALSE(center->completeOriginals().contains(42));
    EXPECT_FALSE(runToEnd(harness.cache->record(harness.key(42))).has_value());
}

TEST_F(VideoCenterTest, ASaveResumesAPartOfTheOriginalAndAnswersNoneForNothing) {
    EXPECT_FALSE(runToEnd(center->saveOriginal(7, {})).has_value());
    {
        const auto opened = runToEnd(harness.cache->open(harness.key(42), photo.fileName, "mov",
                                                         photo.fileSize, false, VideoCache::revision(photo)));
        Bytes part(harness.original.begin(), harness.original.begin() + 1000);
        part.resize(harness.original.size());
        testing::writeFile(opened.file, part);
        runToEnd(harness.cache->updateRanges(ByteRanges({{0, 1000}}), harness.key(42)));
        runToEnd(harness.cache->release(harness.key(42)));
    }
    const auto saved = runToEnd(center->saveOriginal(42, {}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(testing::readFile(*saved), harness.original);
    ASSERT_FALSE(harness.originalHost->asked().empty());
    EXPECT_EQ(harness.originalHost->asked().front().start, 1000) << "only the missing bytes";
}

// After the host removed this computer's access: new leases fail with 403,
// live videos show why, the complete originals are gone and, once the stops
// have ended, so is the host's folder.
TEST_F(VideoCenterTest, RemovedAccessFailsEverythingAndForgetsTheHost) {
    holdTheHost();
    const auto lease = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    RemoteVideo video(harness.photo(43), center);
    auto cleanUp = testing::watch(center->accessWasRemoved());
    EXPECT_TRUE(center->revoked());
    EXPECT_EQ(video.phase(), RemoteVideoPhase::failed("Access to this computer was removed."));
    EXPECT_TRUE(center->completeOriginals().empty());
    EXPECT_FALSE(center->isTransferring());
    try {
        runToEnd(center->lease(harness.key(44), harness.originalTarget(harness.photo(44))));
        ADD_FAILURE() << "a lease after removal";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_EQ(error.text(), "Access removed");
    }
    EXPECT_THROW(runToEnd(center->saveOriginal(42, {})), RemoteError);
    // The held request, if it reached the host at all, may get there later.
    harness.originalHost->release();
    ASSERT_TRUE(eventually([&] { return cleanUp->done; }));
    EXPECT_TRUE(fs::exists(lease.file)) << "still leased";
    center->returnLease(lease);
    ASSERT_TRUE(eventually([&] { return !fs::exists(harness.root / testing::harnessHost); }));
}

// The centre goes while a retired entry's stop waits for the host and while
// another entry is being opened. Nothing of the centre runs afterwards (its
// idle handler is not called again), the stop still gives its cache entry
// back, and so does the opening that the centre never took over: a removal
// then deletes both files at once.
TEST_F(VideoCenterTest, ACentreDestroyedWhileItsWorkWaitsRunsNothingMoreAndLeavesNothingPinned) {
    holdTheHost();
    const auto retired = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    ASSERT_TRUE(eventually([&] { return harness.originalHost->heldCount() == 1; }));
    center->returnLease(retired);
    ASSERT_TRUE(center->isStopping(harness.key(42)));
    const PhotoDTO other = harness.photo(43);
    auto opening = testing::watchValue(center->lease(harness.key(43), harness.originalTarget(other)));
    ASSERT_FALSE(opening->done) << "the cache opens the entry on its own thread";
    auto idle = testing::watch(center->taskScope().idle());
    ASSERT_FALSE(idle->done);
    const int idleCalls = harness.script->idleCalls;

    center.reset();
    ASSERT_TRUE(eventually([&] { return opening->done && idle->done; }));
    EXPECT_TRUE(opening->failedWith<CancelledError>());
    harness.originalHost->release();
    runToEnd(harness.cache->taskScope().idle());
    const fs::path openedFile = harness.cache->fileURL(harness.key(43), "mov");
    ASSERT_TRUE(fs::exists(openedFile));
    runToEnd(harness.cache->remove(harness.key(43)));
    EXPECT_FALSE(fs::exists(openedFile)) << "the opening's pin was given back";
    runToEnd(harness.cache->remove(harness.key(42)));
    EXPECT_TRUE(eventually([&] { return !fs::exists(retired.file); })) << "the stop gave its pin back";
    EXPECT_EQ(harness.script->idleCalls, idleCalls);
}

// idle() ends only once the centre's work has: a save waiting for the host
// keeps it open, and so does the stop of the entry the save leaves behind,
// whose bookkeeping is done by the time idle() ends.
TEST_F(VideoCenterTest, IdleEndsOnlyOnceTheCentresWorkHasEnded) {
    holdTheHost();
    const auto playing = runToEnd(center->lease(harness.key(42), harness.originalTarget(photo)));
    auto save = testing::watchValue(center->saveOriginal(42, {}));
    ASSERT_TRUE(eventually([&] { return harness.originalHost->heldCount() == 1; }));
    auto idle = testing::watch(center->taskScope().idle());
    EXPECT_FALSE(idle->done);
    harness.originalHost->release();
    ASSERT_TRUE(eventually([&] { return save->done; }));
    ASSERT_FALSE(save->error);
    EXPECT_FALSE(idle->done) << "the entry is still open";
    const int idleCalls = harness.script->idleCalls;
    center->returnLease(playing);
    ASSERT_TRUE(center->isStopping(harness.key(42)));
    ASSERT_TRUE(eventually([&] { return idle->done; }));
    EXPECT_FALSE(center->isStopping(harness.key(42)));
    EXPECT_EQ(harness.script->idleCalls, idleCalls + 1);
}

// Calls from another thread end the process with the type's name before
// they touch the centre's state.
TEST_F(VideoCenterTest, CallsFromAnotherThreadEndTheProcess) {
    const auto fromAnotherThread = [](auto call) { std::thread(call).join(); };
    EXPECT_DEATH(fromAnotherThread([&] { center->approveOnCellular(42); }),
                 "VideoCenter used off the main thread");
    EXPECT_DEATH(fromAnotherThread([&] { (void)center->isTransferring(); }),
                 "VideoCenter used off the main thread");
    RemoteVideo video(photo, center);
    EXPECT_DEATH(fromAnotherThread([&] { video.stop(); }), "RemoteVideo used off the main thread");
}

TEST_F(VideoCenterTest, RoutesFollowTheDescriptionAndEarlierFailures) {
    MediaDescriptionDTO playable;
    playable.container = "mov";
    playable.videoCodec = "h264";
    playable.probed = true;
    harness.script->description = playable;
    EXPECT_EQ(runToEnd(center->route(photo, true)), PlaybackRoute::native());
    EXPECT_EQ(runToEnd(center->route(photo, true)), PlaybackRoute::native());
    EXPECT_EQ(harness.script->describeCalls, 1) << "a description is kept";

    MediaDescriptionDTO other = playable;
    other.videoCodec = "prores";
    other.canConvert = true;
    harness.script->description = other;
    PhotoDTO changed = photo;
    changed.fileModifiedAt = remoteDate(1'800'000'000.0);
    EXPECT_EQ(runToEnd(center->route(changed, false)), PlaybackRoute::native())
        << "not described: by extension";
    EXPECT_EQ(runToEnd(center->route(changed, true)), PlaybackRoute::convert());

    center->markFailedNatively(VideoCenter::nativeFailureKey(photo));
    EXPECT_EQ(runToEnd(center->route(photo, true)), PlaybackRoute::convert());
    PhotoDTO raw = harness.photo(50, "r3d");
    center->markFailedNatively(VideoCenter::nativeFailureKey(raw));
    EXPECT_EQ(runToEnd(center->route(raw, true)).which, PlaybackRoute::Case::unsupported);

    harness.script->describeError = std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected));
    EXPECT_EQ(runToEnd(center->route(harness.photo(51, "mkv"), true)), PlaybackRoute::convert());
    EXPECT_EQ(VideoCenter::nativeFailureKey(photo), "42|1700000000000");
    PhotoDTO undated = photo;
    undated.fileModifiedAt.reset();
    EXPECT_EQ(VideoCenter::nativeFailureKey(undated), "42|");
}

}  // namespace
}  // namespace pax
