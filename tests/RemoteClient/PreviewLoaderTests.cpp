/*
 * Drives a PreviewLoader against a scripted host and a disk cache in a scratch folder. A requested
 * id becomes pending and queued, is looked up on disk, and if not found there goes to the host in
 * a delayed flush; what decodes is kept in memory under a budget, and the host's bytes are written
 * back to disk. LoaderRig joins these parts, and its settled() waits for all that work to end
 * before a test looks at the result. Tests that depend on the flush delay use a clock moved by
 * hand. Others hold a reply or a write at a gate to act while it is in flight.
 */
#include "RemoteClient/PreviewLoader.h"

#include "RemoteClient/MediaFetching.h"
#include "RemoteClient/PreviewDecoder.h"

#include "Platform/Completion.h"
#include "Previews/MemoryPressureSource.h"

#include "../Playback/PlaybackTestSupport.h"
#include "PreviewFixtures.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <stdexcept>

namespace pax {
namespace {

using namespace pax::testing;
using Epoch = PreviewDiskCache::WriteEpoch;

// The session's side, scripted: what the host has, what it adds unasked,
// whether a request fails, and a gate that holds replies.
class FakeHost final : public MediaFetching {
public:
    // An id that is not in here is simply left out of the reply, which is how the host says that
    // it has no preview.
    std::map<std::int64_t, Bytes> library;
    std::map<std::int64_t, Bytes> compatible;  // JPEG answers to the second request
    // Added to each reply of previewBatch, whatever was asked for.
    std::map<std::int64_t, Bytes> unasked;
    // One entry per request, recorded before the gate and before any failure, so held and failed
    // requests are counted too.
    std::vector<std::vector<std::int64_t>> asked;
    std::vector<std::vector<std::int64_t>> askedCompatible;
    bool fail = false;
    bool failCompatible = false;
    // Null lets replies through at once; holdReplies sets it and release opens it.
    std::shared_ptr<Completion<Done>> gate;

    // The request is recorded first, then held, and only then are the failure flag and the library
    // read. A test can therefore wait for the request to appear in the record, change the script
    // and release the reply.
    QCoro::Task<std::map<std::int64_t, Bytes>> previewBatch(std::vector<std::int64_t> ids,
                                                            CancellationToken) override {
        asked.push_back(ids);
        // The local copy keeps the completion alive while the coroutine waits, since release()
        // takes the member away.
        if (auto held = gate) co_await held->wait();
        if (fail) throw std::runtime_error("the media connection closed");
        std::map<std::int64_t, Bytes> reply = unasked;
        for (const auto id : ids)
            if (const auto found = library.find(id); found != library.end()) reply[id] = found->second;
        co_return reply;
    }
    // This second kind of request ignores the gate, the general failure flag and the unasked
    // previews; it has its own failure flag and its own library.
    QCoro::Task<std::map<std::int64_t, Bytes>> jpegPreviewBatch(std::vector<std::int64_t> ids,
                                                                CancellationToken) override {
        askedCompatible.push_back(ids);
        if (failCompatible) throw std::runtime_error("the media connection closed");
        std::map<std::int64_t, Bytes> reply;
        for (const auto id : ids)
            if (const auto found = compatible.find(id); found != compatible.end()) reply[id] = found->second;
        co_return reply;
    }
    QCoro::Task<std::optional<Bytes>> render(std::int64_t, std::int64_t, CancellationToken) override {
        co_return std::nullopt;
    }

    void holdReplies() { gate = std::make_shared<Completion<Done>>(); }
    // The gate is taken out of the member before it is opened, so a request made as soon as the
    // waiting one resumes is not held again. There must be a held gate: without one this
    // dereferences null.
    void release() {
        auto held = std::move(gate);
        held->setValue(Done{});
    }
};

// Encoded once and shared, so tests can compare the bytes that come back from the disk with the
// bytes that the host sent.
const Bytes& tile() {
    static const Bytes bytes = previewJPEG(32, 32);
    return bytes;
}

// Taken from the decoder because it includes the encoded length, which depends on the JPEG
// encoder: 32 x 32 x 4 + 16,384 = 20,480, plus the size of the file. Budgets in the tests are
// stated as multiples of it.
std::int64_t tileCost() {
    return PreviewDecoder::decodePreview(tile())->cost;
}

// An AVIF this computer cannot decode: the brand is right, the rest is noise.
Bytes brokenAVIF() {
    // A complete 24-byte box: its size, major brand, four zero bytes and two more brands. That is
    // enough to be taken for an AVIF, so the failure comes only when it is decoded.
    Bytes bytes = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f',
                   0, 0, 0, 0,  'm', 'i', 'f', '1', 'a', 'v', 'i', 'f'};
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37));
    return bytes;
}

std::vector<std::int64_t> idsOf(const std::set<std::int64_t>& ids) {
    return {ids.begin(), ids.end()};
}
// QHash has no fixed order, so the keys are put into a set that can be compared.
std::set<std::int64_t> keysOf(const QHash<qint64, QImage>& images) {
    std::set<std::int64_t> keys;
    for (auto it = images.begin(); it != images.end(); ++it) keys.insert(it.key());
    return keys;
}

// By default each rig has a cache of its own. Passing another rig's cache gives two loaders with
// separate memory and hosts over the same files, and passing a time source lets a test decide when
// the flush delay ends.
struct LoaderRig {
    explicit LoaderRig(std::int64_t budget = PreviewLoader::sessionMemoryBudget,
                       std::shared_ptr<PreviewDiskCache> shared = nullptr,
                       ContinuousTime time = ContinuousTime::system())
        : folder(makeScratchFolder("paxellon-loader-")), disk(std::move(shared)) {
        if (!disk) {
            PreviewCacheLocation location{folder / "Previews"};
            location.prepareDirectory();
            disk = std::make_shared<PreviewDiskCache>(location, 2'000'000'000);
        }
        // The key "host-1" is the one that putOnDisk and onDisk use below, so the tests see the
        // same entries as the loader.
        loader = std::make_unique<PreviewLoader>(disk, "host-1", budget, &pressure, std::move(time));
        loader->setSource(host);
    }
    ~LoaderRig() {
        // The loader goes first because while it lives it can still ask the cache for reads, and
        // the wait that follows would not cover those.
        loader.reset();
        // A read starts the cache's first pass in the background, which
        // writes into the folder: it must end before the folder goes.
        disk->waitForMaintenance();
        // With an error code the removal reports its failure instead of throwing, which a
        // destructor must not do.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        EXPECT_FALSE(error) << error.message();
    }

    // The event loop does not run between these calls, so all the requests belong to one turn.
    void requestAll(const std::vector<std::int64_t>& ids) {
        for (const auto id : ids) loader->request(id);
    }
    // Flushes and writes have all ended.
    bool settled() {
        // The five conditions must hold at the same moment. A read-ahead can hand ids to the
        // queue, a queued id waits for a scheduled flush, and a flush can start a write, so
        // testing one of them alone could succeed between two stages.
        return eventually([&] {
            return !loader->isFlushing() && !loader->hasScheduledFlush() && !loader->isReadingAhead() &&
                   !loader->isWriting() && loader->queue().empty();
        });
    }
    // Goes straight to the cache under its current write epoch, without passing through the
    // loader, to set up what an earlier session would have left.
    void putOnDisk(const std::map<std::int64_t, Bytes>& previews) {
        disk->storePreviews("host-1", previews, disk->writeEpoch("host-1"));
    }
    std::set<std::int64_t> onDisk(std::vector<std::int64_t> ids) {
        std::set<std::int64_t> found;
        for (const auto& [id, bytes] : disk->cachedPreviews("host-1", ids)) found.insert(id);
        return found;
    }

    std::filesystem::path folder;
    std::shared_ptr<PreviewDiskCache> disk;
    MemoryPressureSource pressure;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    // Declared last so that it is destroyed before the pressure source, to which it was given a
    // plain pointer, even if the destructor's own reset were removed.
    std::unique_ptr<PreviewLoader> loader;
};

// Several passes, because handling one event can post another. It does not wait for other threads,
// so tests use it to give unwanted events a chance to arrive before checking that nothing changed.
void turnLoop() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// --- Requests

TEST(PreviewLoaderTests, RequestsGatherIntoOneFlushAndFollowTheRequestRules) {
    LoaderRig rig;
    for (const std::int64_t id : {1, 2, 3}) rig.host->library[id] = tile();
    // Id 4 is asked for twice, to show that the queue holds it once, and is absent from the host,
    // to show that it ends up missing.
    rig.requestAll({1, 2, 3, 4, 4});
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.host->asked.size(), 1u);
    EXPECT_EQ(rig.host->asked[0], (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(keysOf(rig.loader->images()), (std::set<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(rig.loader->missing(), (std::set<std::int64_t>{4}));
    EXPECT_TRUE(rig.loader->pending().empty());
    // Only images are counted: the missing id 4 costs nothing.
    EXPECT_EQ(rig.loader->decodedCost(), 3 * tileCost());

    // In memory: only moved to the most recently used end, and marked pending on the host.
    rig.loader->request(1, true);
    // The least recently used id is first: 1, 2, 3 becomes 2, 3, 1 when 1 is requested again.
    EXPECT_EQ(rig.loader->order(), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(rig.loader->pendingOnHost(), (std::set<std::int64_t>{1}));
    EXPECT_FALSE(rig.loader->hasScheduledFlush());
    // Missing: not asked again.
    rig.loader->request(4);
    EXPECT_TRUE(rig.loader->queue().empty());

    // Failed: asked again by the next request.
    rig.host->fail = true;
    rig.loader->request(5);
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.loader->failed(), (std::set<std::int64_t>{5}));
    // Unlike a missing id, a failed one goes back into the queue on a plain request, since the
    // host never answered for it.
    rig.loader->request(5);
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{5}));
    ASSERT_TRUE(rig.settled());

    // Revoked: nothing changes, not even what is pending on the host.
    rig.loader->markRevoked();
    rig.loader->request(6, true);
    // Id 2 is in memory, and before the loader was revoked such a request would have moved it to
    // the end of the order and marked it pending on the host.
    rig.loader->request(2, true);
    EXPECT_TRUE(rig.loader->queue().empty());
    EXPECT_EQ(rig.loader->pendingOnHost(), (std::set<std::int64_t>{1}));
    EXPECT_EQ(rig.loader->order(), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST(PreviewLoaderTests, ATileThatLeavesBeforeItsFlushIsForgotten) {
    LoaderRig rig;
    rig.host->library[8] = tile();
    // A first failure puts 8 into the failed set, so that the test can also see that mark go when
    // the tile leaves.
    rig.host->fail = true;
    rig.loader->request(8);
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.loader->failed(), (std::set<std::int64_t>{8}));
    rig.host->fail = false;

    PreviewWindow window;
    window.setIDs({8});
    rig.loader->setVisibleIDs(window);
    rig.loader->request(8);
    // Asked for while a window shows it, the request counts as one made for the screen. This is
    // what allows it to be dropped when the window goes.
    EXPECT_EQ(rig.loader->viewportRequests(), (std::set<std::int64_t>{8}));
    // The tile scrolls away within the 40 ms: an empty set removes its window.
    rig.loader->setVisibleIDs({}, window.owner());
    EXPECT_TRUE(rig.loader->visibleIDs().empty());
    EXPECT_TRUE(rig.loader->queue().empty());
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_TRUE(rig.loader->viewportRequests().empty());
    EXPECT_TRUE(rig.loader->failed().empty());
    ASSERT_TRUE(rig.settled());
    // The single request is the one that failed at the start; the second never reached the host.
    EXPECT_EQ(rig.host->asked.size(), 1u);

    // A hidden request stays queued when windows change.
    rig.loader->request(8);
    // This time no window showed 8 when it was requested, so the request does not depend on a
    // window and a change of windows must leave it alone.
    rig.loader->clearVisibleIDs(window.owner());
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{8}));
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.loader->images().contains(8));
}

// --- Budget and eviction

TEST(PreviewLoaderTests, EvictsLeastRecentlyUsedSparingWhatWindowsShow) {
    // Budgets are given in whole tiles, which makes the number of images that fit exact.
    const std::int64_t cost = tileCost();
    struct Case {
        const char* name;
        std::set<std::int64_t> visible;
        std::int64_t budget;
        std::set<std::int64_t> kept;
        std::set<std::int64_t> denied;
    };
    // With room for two, loading 1, 2, 3 evicts 1, the oldest. If 1 is visible then 2 goes
    // instead, and if 1 and 2 are visible the newcomer 3 gives way itself. When all three are
    // visible the oldest goes after all and is recorded as denied. A budget one byte under a tile
    // admits nothing, not even a visible image.
    const Case cases[] = {
        {"nothing visible", {}, 2 * cost, {2, 3}, {}},
        {"the oldest is visible", {1}, 2 * cost, {1, 3}, {}},
        {"the new one is the only hidden one", {1, 2}, 2 * cost, {1, 2}, {}},
        {"all visible", {1, 2, 3}, 2 * cost, {2, 3}, {1}},
        {"a cost equal to the budget fits", {}, cost, {3}, {}},
        {"a visible image over the budget", {3}, cost - 1, {}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        LoaderRig rig(c.budget);
        for (const std::int64_t id : {1, 2, 3}) rig.host->library[id] = tile();
        PreviewWindow window;
        window.setIDs(c.visible);
        if (!c.visible.empty()) rig.loader->setVisibleIDs(window);
        rig.requestAll({1, 2, 3});
        ASSERT_TRUE(rig.settled()) << c.name;
        EXPECT_EQ(keysOf(rig.loader->images()), c.kept) << c.name;
        EXPECT_EQ(rig.loader->decodedCost(), cost * static_cast<std::int64_t>(c.kept.size())) << c.name;
        std::set<std::int64_t> denied;
        for (const auto id : rig.loader->budgetDeniedVisibleIDs()) denied.insert(id);
        // Only visible ids are reported as denied. The last case lists 1, 2 and 3 but shows only
        // 3, so {3} is expected.
        std::set<std::int64_t> expectedDenied;
        for (const auto id : c.denied)
            if (c.visible.count(id)) expectedDenied.insert(id);
        EXPECT_EQ(denied, expectedDenied) << c.name;
    }
}

TEST(PreviewLoaderTests, ABudgetDeniedPreviewIsNotAskedForAgainWhileItStaysVisible) {
    // One byte too little for a single tile, so the preview arrives and decodes but cannot be
    // kept.
    LoaderRig rig(tileCost() - 1);
    rig.host->library[1] = tile();
    PreviewWindow window;
    window.setIDs({1});
    rig.loader->setVisibleIDs(window);
    rig.loader->request(1);
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.loader->images().isEmpty());
    EXPECT_EQ(rig.loader->budgetDeniedVisibleIDs(), (std::set<std::int64_t>{1}));
    // The host did have it, so it must not be taken for a preview that does not exist.
    EXPECT_TRUE(rig.loader->missing().empty());
    // Asking again would fetch and decode the same image only to drop it once more, so the request
    // is ignored while the denial stands.
    rig.loader->request(1);
    EXPECT_TRUE(rig.loader->queue().empty());

    // Once no window shows the id the denial is lifted, and a later request is accepted again.
    rig.loader->clearVisibleIDs(window.owner());
    EXPECT_TRUE(rig.loader->budgetDeniedVisibleIDs().empty());
    rig.loader->request(1);
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{1}));
    ASSERT_TRUE(rig.settled());
    // Delivered though dropped, so written back: the second time the disk answers.
    EXPECT_EQ(rig.host->asked.size(), 1u);
    EXPECT_TRUE(rig.loader->images().isEmpty());
    EXPECT_TRUE(rig.loader->budgetDeniedVisibleIDs().empty());
    EXPECT_TRUE(rig.loader->missing().empty());
}

TEST(PreviewLoaderTests, ReleaseKeepsMissingUntilRetryAndResetForgetsIt) {
    LoaderRig rig;
    rig.host->library[1] = tile();
    // The host fails only for id 3 and then recovers, which gives the test one failed id and, from
    // the next round, one missing id.
    rig.host->fail = true;
    rig.loader->request(3);
    ASSERT_TRUE(rig.settled());
    rig.host->fail = false;
    rig.requestAll({1, 2});
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.loader->missing(), (std::set<std::int64_t>{2}));
    ASSERT_EQ(rig.loader->failed(), (std::set<std::int64_t>{3}));

    std::vector<QList<qint64>> changes;
    QObject::connect(rig.loader.get(), &PreviewLoader::imagesChanged,
                     [&](const QList<qint64>& ids) { changes.push_back(ids); });
    int costNotices = 0;
    QObject::connect(rig.loader.get(), &PreviewLoader::decodedCostChanged, [&] { ++costNotices; });
    // The generation marks which work is still current. Raising it on release is what makes
    // replies and writes begun earlier count as outdated.
    const std::int64_t before = rig.loader->generation();
    rig.loader->releaseMemory();
    EXPECT_EQ(rig.loader->generation(), before + 1);
    EXPECT_TRUE(rig.loader->images().isEmpty());
    EXPECT_EQ(rig.loader->decodedCost(), 0);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], QList<qint64>{1});
    EXPECT_EQ(costNotices, 1);
    rig.loader->releaseMemory();
    EXPECT_EQ(costNotices, 1);  // already 0: no notice
    // Releasing memory drops images, not what was learned about the host, so the ids known to be
    // missing or failed are still known.
    EXPECT_EQ(rig.loader->missing(), (std::set<std::int64_t>{2}));
    EXPECT_EQ(rig.loader->failed(), (std::set<std::int64_t>{3}));
    rig.loader->request(2);
    EXPECT_TRUE(rig.loader->queue().empty());

    // The host gains the preview, but the loader learns of it only because retryUnavailable asks
    // again.
    rig.host->library[2] = tile();
    rig.loader->retryUnavailable();
    EXPECT_TRUE(rig.loader->missing().empty());
    EXPECT_TRUE(rig.loader->failed().empty());
    ASSERT_TRUE(rig.settled());
    // Only 2 returns: 1 was released, not unavailable, so the retry does not bring it back.
    EXPECT_EQ(keysOf(rig.loader->images()), (std::set<std::int64_t>{2}));
    // Id 3 moves from failed to missing, because this time the host answered and left it out.
    EXPECT_EQ(rig.loader->missing(), (std::set<std::int64_t>{3}));

    // Nothing failed or missing but 3: after reset, a retry has nothing to do.
    rig.loader->resetAll();
    EXPECT_TRUE(rig.loader->missing().empty());
    EXPECT_TRUE(rig.loader->images().isEmpty());
    // Kept as a baseline: the retry after the reset must not add a request.
    const std::size_t asked = rig.host->asked.size();
    rig.loader->retryUnavailable();
    EXPECT_FALSE(rig.loader->hasScheduledFlush());
    EXPECT_TRUE(rig.loader->queue().empty());
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.host->asked.size(), asked);
}

// --- The flush

TEST(PreviewLoaderTests, AFlushTakesTheQueueInBatchesOf200VisibleFirstAndLaterReadsTheDisk) {
    LoaderRig rig;
    std::vector<std::int64_t> ids(450);
    std::iota(ids.begin(), ids.end(), 0);
    for (const auto id : ids) rig.host->library[id] = tile();
    // Held so that the window can change between the first batch and the choice of the second.
    rig.host->holdReplies();
    rig.requestAll(ids);
    ASSERT_TRUE(eventually([&] { return rig.host->asked.size() == 1; }));
    // Two photos come on screen while the first batch is with the host.
    PreviewWindow window;
    // Both ids lie beyond the first 200, so they are still queued when they become visible.
    window.setIDs({449, 300});
    rig.loader->setVisibleIDs(window);
    rig.host->release();
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.host->asked.size(), 3u);
    EXPECT_EQ(rig.host->asked[0].size(), 200u);
    EXPECT_EQ(rig.host->asked[1].size(), 200u);
    EXPECT_EQ(rig.host->asked[2].size(), 50u);
    // In plain queue order the second batch would begin with 200. The order is decided again for
    // each batch, so the two visible ids move to the front, ahead of 200 and those after it.
    EXPECT_EQ(rig.host->asked[1][0], 300);
    EXPECT_EQ(rig.host->asked[1][1], 449);
    EXPECT_EQ(rig.loader->images().size(), 450);
    EXPECT_EQ(rig.onDisk(ids).size(), 450u);

    // Another tab on the same disk cache asks the host nothing.
    LoaderRig second(PreviewLoader::sessionMemoryBudget, rig.disk);
    // The second rig's host has an empty library, so all 450 images can only have come from the
    // shared cache.
    second.requestAll(ids);
    ASSERT_TRUE(second.settled());
    EXPECT_TRUE(second.host->asked.empty());
    EXPECT_EQ(second.loader->images().size(), 450);
    EXPECT_TRUE(second.loader->missing().empty());
}

TEST(PreviewLoaderTests, WhatTheDiskHoldsComesAtOnceWhileTheRestGathersForOneHostRequest) {
    HandClock clock;
    // The loader measures the flush delay on this clock, so the delay ends only when the test
    // moves it. Reads and decodes still take real time and are waited for with eventually.
    LoaderRig rig(PreviewLoader::sessionMemoryBudget, nullptr, clock.time());
    for (const std::int64_t id : {1, 2, 3, 4, 5}) rig.host->library[id] = tile();
    // Ids 1 and 2 are on disk; 3 and 4 exist only at the host.
    rig.putOnDisk({{1, tile()}, {2, tile()}});
    std::vector<QList<qint64>> changes;
    QObject::connect(rig.loader.get(), &PreviewLoader::imagesChanged,
                     [&](const QList<qint64>& ids) { changes.push_back(ids); });

    // The clock stands still: no flush can start, yet what is on disk arrives.
    rig.requestAll({1, 3});
    ASSERT_TRUE(
        eventually([&] { return rig.loader->images().contains(1) && !rig.loader->isReadingAhead(); }));
    // Id 1 has left the queue because the disk answered for it; 3 stays pending for the flush that
    // is still scheduled.
    EXPECT_EQ(rig.loader->queue(), std::vector<std::int64_t>{3});
    EXPECT_EQ(rig.loader->pending(), std::set<std::int64_t>{3});
    EXPECT_TRUE(rig.loader->hasScheduledFlush());
    // Requests of a later turn within the window: the disk's at once, the others wait.
    rig.requestAll({2, 4});
    ASSERT_TRUE(
        eventually([&] { return rig.loader->images().contains(2) && !rig.loader->isReadingAhead(); }));
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{3, 4}));
    // One millisecond short of the 40 ms delay. The loop is then turned so that a flush starting
    // too early would have its chance to show.
    clock.advance(std::chrono::milliseconds(39));
    turnLoop();
    EXPECT_TRUE(rig.host->asked.empty());
    EXPECT_FALSE(rig.loader->isFlushing());

    // The window ends: one request for what the disk lacked.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.host->asked.size(), 1u);
    EXPECT_EQ(rig.host->asked[0], (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(keysOf(rig.loader->images()), (std::set<std::int64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_EQ(rig.onDisk({1, 2, 3, 4}), (std::set<std::int64_t>{1, 2, 3, 4}));
    // Each image arrived once.
    std::map<qint64, int> arrivals;
    for (const auto& ids : changes)
        for (const qint64 id : ids) ++arrivals[id];
    // A count of 2 would mean that the same preview had been delivered by the disk and by the
    // host.
    EXPECT_EQ(arrivals, (std::map<qint64, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));

    // A tile that leaves the screen in the turn it asked is forgotten, though its preview is on disk.
    rig.putOnDisk({{5, tile()}});
    // The request and the end of its window fall in the same turn, before the event loop has run,
    // so the image must not appear even though the cache could supply it.
    PreviewWindow window;
    window.setIDs({5});
    rig.loader->setVisibleIDs(window);
    rig.loader->request(5);
    rig.loader->clearVisibleIDs(window.owner());
    ASSERT_TRUE(eventually([&] { return !rig.loader->isReadingAhead(); }));
    turnLoop();
    EXPECT_FALSE(rig.loader->images().contains(5));
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_TRUE(rig.loader->queue().empty());
}

TEST(PreviewLoaderTests, APreviewOnDiskThatDoesNotDecodeIsFetchedFromTheHost) {
    HandClock clock;
    LoaderRig rig(PreviewLoader::sessionMemoryBudget, nullptr, clock.time());
    // Begins as a JPEG does and stops after 12 bytes, so it looks like an image until it is
    // decoded.
    const Bytes damaged = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
    rig.putOnDisk({{7, damaged}, {8, tile()}});
    // The host has a good copy of 7 only; 8 must come from the disk.
    rig.host->library[7] = tile();
    rig.requestAll({7, 8});
    ASSERT_TRUE(
        eventually([&] { return rig.loader->images().contains(8) && !rig.loader->isReadingAhead(); }));
    // Back in the queue for the flush, still pending, not missing.
    EXPECT_EQ(rig.loader->queue(), std::vector<std::int64_t>{7});
    EXPECT_EQ(rig.loader->pending(), std::set<std::int64_t>{7});
    EXPECT_TRUE(rig.loader->missing().empty());
    // The failed decode only puts the id back into the queue. With the clock standing still, the
    // flush that would ask the host cannot begin.
    EXPECT_TRUE(rig.host->asked.empty());
    clock.advance(PreviewLoader::flushDelay);
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.host->asked.size(), 1u);
    EXPECT_EQ(rig.host->asked[0], std::vector<std::int64_t>{7});
    EXPECT_TRUE(rig.loader->images().contains(7));
    EXPECT_TRUE(rig.loader->missing().empty());
    // The host's bytes replace the damaged file.
    EXPECT_EQ(rig.disk->cachedPreviews("host-1", {7}).at(7), tile());
}

TEST(PreviewLoaderTests, DamagedFilesInAnyChunkOfAReadAheadGoToTheHostAndNothingElseDoes) {
    HandClock clock;
    LoaderRig rig(PreviewLoader::sessionMemoryBudget, nullptr, clock.time());
    const Bytes damaged = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
    // Chunks of 8: damaged first of the first chunk, first of the second, last of the short third.
    const std::set<std::int64_t> bad = {1, 9, 20};
    std::map<std::int64_t, Bytes> previews;
    for (std::int64_t id = 1; id <= 20; ++id) previews[id] = bad.count(id) ? damaged : tile();
    rig.putOnDisk(previews);
    // The host has only the three damaged ids. Asking for any other would show in the list of
    // requests and leave that id out of the reply.
    for (const std::int64_t id : bad) rig.host->library[id] = tile();
    std::vector<std::int64_t> ids(20);
    std::iota(ids.begin(), ids.end(), 1);
    rig.requestAll(ids);
    ASSERT_TRUE(eventually([&] { return !rig.loader->isReadingAhead(); }));
    // 20 previews on disk less the 3 that do not decode.
    EXPECT_EQ(rig.loader->images().size(), 17);
    // The order in which they were requested is kept, though they were found damaged in different
    // chunks.
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{1, 9, 20}));
    EXPECT_EQ(rig.loader->pending(), bad);
    EXPECT_TRUE(rig.host->asked.empty());
    clock.advance(PreviewLoader::flushDelay);
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.host->asked.size(), 1u);
    EXPECT_EQ(rig.host->asked[0], (std::vector<std::int64_t>{1, 9, 20}));
    EXPECT_EQ(rig.loader->images().size(), 20);
    EXPECT_TRUE(rig.loader->missing().empty());
}

TEST(PreviewLoaderTests, AReadAheadStopsAtReleaseMemory) {
    HandClock clock;
    LoaderRig rig(PreviewLoader::sessionMemoryBudget, nullptr, clock.time());
    std::map<std::int64_t, Bytes> previews;
    for (std::int64_t id = 1; id <= 40; ++id) previews[id] = tile();
    rig.putOnDisk(previews);

    // Released in the turn of the requests: the disk is not even read.
    rig.requestAll({1});
    // Called before the event loop has run, so the read-ahead is abandoned before it begins.
    rig.loader->releaseMemory();
    ASSERT_TRUE(eventually([&] { return !rig.loader->isReadingAhead(); }));
    turnLoop();
    EXPECT_TRUE(rig.loader->images().isEmpty());
    EXPECT_TRUE(rig.loader->pending().empty());

    // Released once the first image is stored: what the decoder still has is
    // dropped, nothing is stored or queued again.
    std::set<qint64> stored;
    // Set when the release has really run, not when it is posted, so that a change reported in
    // between is not counted against the loader.
    bool released = false;
    int changesAfterRelease = 0;
    QObject::connect(rig.loader.get(), &PreviewLoader::imagesChanged, [&](const QList<qint64>& ids) {
        if (released) ++changesAfterRelease;
        // The test for an empty set comes before the insertion below, so the release is posted
        // once. It is queued rather than called directly, so that the loader finishes reporting
        // its change before its memory is cleared.
        if (stored.empty())
            QMetaObject::invokeMethod(
                rig.loader.get(),
                [&] {
                    rig.loader->releaseMemory();
                    released = true;
                },
                Qt::QueuedConnection);
        stored.insert(ids.begin(), ids.end());
    });
    std::vector<std::int64_t> ids(previews.size());
    std::iota(ids.begin(), ids.end(), 1);
    rig.requestAll(ids);
    // Waiting for the release as well matters: the end of the read-ahead alone would not show that
    // the release had been carried out.
    ASSERT_TRUE(eventually([&] { return released && !rig.loader->isReadingAhead(); }));
    turnLoop();
    EXPECT_EQ(changesAfterRelease, 0);
    // Proves that the release came in the middle: had all 40 been stored first, the checks around
    // it would say nothing about stopping.
    EXPECT_LT(stored.size(), previews.size());
    EXPECT_TRUE(rig.loader->images().isEmpty());
    EXPECT_EQ(rig.loader->decodedCost(), 0);
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_TRUE(rig.loader->queue().empty());
    EXPECT_FALSE(rig.loader->hasScheduledFlush());
    EXPECT_TRUE(rig.host->asked.empty());
}

TEST(PreviewLoaderTests, WhatTheHostLeftOutIsMissingUnlessPendingAndUnaskedPreviewsAreIgnored) {
    LoaderRig rig;
    rig.host->library[12] = tile();
    rig.host->unasked[99] = tile();
    rig.loader->request(10);
    // The flag marks 11 as a preview that the host is still preparing.
    rig.loader->request(11, true);
    rig.loader->request(12);
    ASSERT_TRUE(rig.settled());
    // The host left out both 10 and 11, but for 11 that means "not yet", so only 10 is recorded as
    // missing.
    EXPECT_EQ(rig.loader->missing(), (std::set<std::int64_t>{10}));
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_EQ(keysOf(rig.loader->images()), (std::set<std::int64_t>{12}));
    // The unasked 99 is not written to disk either, so what a host adds by itself leaves no trace.
    EXPECT_EQ(rig.onDisk({10, 11, 12, 99}), (std::set<std::int64_t>{12}));
    // Pending on the host: a later request asks again.
    rig.loader->request(11);
    EXPECT_EQ(rig.loader->queue(), (std::vector<std::int64_t>{11}));
}

TEST(PreviewLoaderTests, AnAVIFThatDoesNotDecodeIsAskedForOnceMoreAsJPEG) {
    struct Case {
        const char* name;
        bool compatibleHasIt;
        bool compatibleFails;
        bool stored;
        bool missing;
        bool failed;
    };
    // An omitted JPEG means that the host has nothing usable, so the id is missing. A request that
    // breaks says nothing about the preview, so the id is failed and may be asked for again, even
    // though the host has the JPEG in that case.
    const Case cases[] = {
        {"the JPEG decodes", true, false, true, false, false},
        {"the second reply omits it", false, false, false, true, false},
        {"the second request fails", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        LoaderRig rig;
        rig.host->library[20] = brokenAVIF();
        // Plain text without an AVIF brand, so there is no reason to ask for the same picture in
        // another format.
        rig.host->library[21] = Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
        if (c.compatibleHasIt) rig.host->compatible[20] = tile();
        rig.host->failCompatible = c.compatibleFails;
        rig.requestAll({20, 21});
        ASSERT_TRUE(rig.settled()) << c.name;
        // Only the AVIF is asked for again; bytes that are no image at all are missing.
        ASSERT_EQ(rig.host->askedCompatible.size(), 1u) << c.name;
        // Id 20 alone, although 21 failed to decode in the same flush.
        EXPECT_EQ(rig.host->askedCompatible[0], std::vector<std::int64_t>{20}) << c.name;
        EXPECT_EQ(rig.loader->images().contains(20), c.stored) << c.name;
        EXPECT_EQ(rig.loader->missing().count(20) == 1, c.missing) << c.name;
        EXPECT_EQ(rig.loader->failed().count(20) == 1, c.failed) << c.name;
        EXPECT_TRUE(rig.loader->missing().count(21)) << c.name;
        // Written back: the bytes that decoded, never the AVIF that did not.
        const auto cached = rig.disk->cachedPreviews("host-1", {20, 21});
        if (c.stored) {
            ASSERT_EQ(cached.size(), 1u) << c.name;
            // The cache holds the JPEG under the original id, so the next read from disk decodes
            // without a second request.
            EXPECT_EQ(cached.at(20), tile()) << c.name;
        } else {
            EXPECT_TRUE(cached.empty()) << c.name;
        }
    }
}

TEST(PreviewLoaderTests, AReplyAfterReleaseMemoryIsDropped) {
    LoaderRig rig;
    for (const std::int64_t id : {1, 2, 3}) rig.host->library[id] = tile();
    rig.host->holdReplies();
    rig.requestAll({1, 2, 3, 4});
    ASSERT_TRUE(eventually([&] { return rig.host->asked.size() == 1; }));
    // The request is already with the host, so its reply will carry the old generation.
    rig.loader->releaseMemory();
    rig.host->release();
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.loader->images().isEmpty());
    // The reply leaves out 4, but an outdated reply is not used to judge anything: 4 is neither
    // missing nor failed.
    EXPECT_TRUE(rig.loader->missing().empty());
    EXPECT_TRUE(rig.loader->failed().empty());
    EXPECT_TRUE(rig.loader->pending().empty());
    EXPECT_EQ(rig.loader->queuedWritebackBytes(), 0);
    // The dropped previews are not written back either.
    EXPECT_TRUE(rig.onDisk({1, 2, 3}).empty());
    // The next request is served as usual.
    rig.loader->request(1);
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.loader->images().contains(1));
}

TEST(PreviewLoaderTests, WithoutItsSessionEveryRoundFailsAndTheQueueDrains) {
    LoaderRig rig;
    // An empty source stands for a session that has ended.
    rig.loader->setSource({});
    // More than one batch of 200, so the loader must go on to a second round after the first has
    // failed; otherwise 50 ids would stay pending.
    std::vector<std::int64_t> ids(250);
    std::iota(ids.begin(), ids.end(), 1);
    rig.requestAll(ids);
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.loader->failed().size(), 250u);
    EXPECT_TRUE(rig.loader->pending().empty());
    // Nobody answered, so nothing may be recorded as absent from the host.
    EXPECT_TRUE(rig.loader->missing().empty());
}

// --- Writeback

struct WrittenBatch {
    // A set, so the tests check which ids share a batch but not their order inside it.
    std::set<std::int64_t> ids;
    Epoch epoch;
};

// Records the batches the writer hands over, holding each until released when gated.
struct WriterProbe {
    std::vector<WrittenBatch> batches;
    std::shared_ptr<Completion<Done>> gate;

    // The returned function points back to this probe, so the tests wait for writing to end before
    // the probe goes out of scope.
    PreviewLoader::DiskWriter writer() {
        return [this](std::map<std::int64_t, Blob> batch, Epoch epoch) -> QCoro::Task<> {
            WrittenBatch written{{}, epoch};
            for (const auto& [id, bytes] : batch) written.ids.insert(id);
            // Recorded before the wait at the gate, so a test can see a batch while its write is
            // still in flight.
            batches.push_back(written);
            if (auto held = gate) co_await held->wait();
        };
    }
};

// Each entry is filled with its id and is no image at all: queuing and batching go by size alone
// and do not decode.
std::map<std::int64_t, Bytes> sized(std::vector<std::pair<std::int64_t, std::size_t>> entries) {
    std::map<std::int64_t, Bytes> previews;
    for (const auto& [id, size] : entries) previews[id] = Bytes(size, static_cast<std::uint8_t>(id));
    return previews;
}

// Both ends are included; a first above the last gives an empty set.
std::set<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::set<std::int64_t> ids;
    for (auto id = first; id <= last; ++id) ids.insert(id);
    return ids;
}

TEST(PreviewLoaderTests, TheWriterWritesNewestFirstInBatchesOfOneKeyAndBoundedSize) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::map<std::int64_t, Bytes>, Epoch>> calls;
        std::vector<WrittenBatch> batches;
    };
    std::map<std::int64_t, Bytes> thirtyThree;
    for (std::int64_t id = 1; id <= 33; ++id) thirtyThree[id] = Bytes(1'000, 7);
    // Within one call the higher id counts as newer. In the first case 33,000 bytes are far below
    // 256 KiB, so the split into 32 and 1 comes from the limit on the count. In the third, 50,000
    // + 100,000 fit but another 200,000 would make 350,000, over 262,144. The 300,000-byte entry
    // exceeds the bound by itself and is still written, because the first entry of a batch is
    // taken whatever its size. In the last case only the epoch separates the batches.
    const Case cases[] = {
        {"33 previews of 1,000 bytes", {{thirtyThree, Epoch{0}}}, {{range(2, 33), {0}}, {{1}, {0}}}},
        {"a 300,000-byte lead goes alone",
         {{sized({{2, 1'000}}), {0}}, {sized({{1, 300'000}}), {0}}},
         {{{1}, {0}}, {{2}, {0}}}},
        {"the 256 KiB bound after the lead",
         {{sized({{1, 200'000}, {2, 100'000}, {3, 50'000}}), {0}}},
         {{{3, 2}, {0}}, {{1}, {0}}}},
        {"epochs never share a batch",
         {{sized({{1, 10}, {2, 10}}), {0}}, {sized({{3, 10}}), {1}}},
         {{{3}, {1}}, {{1, 2}, {0}}}},
    };
    for (const Case& c : cases) {
        LoaderRig rig;
        WriterProbe probe;
        rig.loader->setDiskWriter(probe.writer());
        // All the calls are made in one turn, before the writer takes its first batch; otherwise
        // the older entry would be written before the newer one had arrived.
        for (const auto& [previews, epoch] : c.calls)
            rig.loader->queueWritebacks(previews, epoch, rig.loader->generation());
        ASSERT_TRUE(rig.settled()) << c.name;
        // The batches are indexed below, so a wrong count must end the test here.
        ASSERT_EQ(probe.batches.size(), c.batches.size()) << c.name;
        for (std::size_t i = 0; i < c.batches.size(); ++i) {
            EXPECT_EQ(probe.batches[i].ids, c.batches[i].ids) << c.name << " batch " << i;
            EXPECT_EQ(probe.batches[i].epoch, c.batches[i].epoch) << c.name << " batch " << i;
        }
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), 0) << c.name;
        EXPECT_EQ(rig.loader->activeWritebackBytes(), 0) << c.name;
    }
}

TEST(PreviewLoaderTests, TheWritebackQueueStaysWithin4MiBEvictingHiddenAndOldFirst) {
    constexpr std::size_t limit = 4'194'304;
    constexpr std::size_t half = limit / 2;
    {
        LoaderRig rig;
        const auto generation = rig.loader->generation();
        rig.loader->queueWritebacks(sized({{5, 100}}), {0}, generation);
        // The same id replaces its earlier entry: 250 bytes and one entry, not 350 and two.
        rig.loader->queueWritebacks(sized({{5, 250}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), 250);
        EXPECT_EQ(rig.loader->queuedWritebackCount(), 1u);
        // Fills the queue to exactly the limit, which is still allowed without eviction.
        rig.loader->queueWritebacks(sized({{6, limit - 250}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(limit));
        // An entry larger than the whole limit could not fit even in an empty queue, so it is
        // refused before anything is evicted for it.
        rig.loader->queueWritebacks(sized({{7, limit + 1}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackCount(), 2u);
        // Nothing is visible: the oldest entry makes room.
        rig.loader->queueWritebacks(sized({{8, 200}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackCount(), 2u);
        // The 250 bytes of id 5 went and 200 came in, which leaves 4,194,254, so one eviction was
        // enough.
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(limit - 250 + 200));
    }
    {
        LoaderRig rig;
        const auto generation = rig.loader->generation();
        rig.loader->queueWritebacks(sized({{1, limit}}), {0}, generation);
        rig.loader->queueWritebacks(sized({{2, limit + 1}}), {0}, generation);
        // An entry of exactly the limit is accepted, and one a single byte larger leaves it in
        // place.
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(limit));
    }
    {
        LoaderRig rig;
        PreviewWindow window;
        // Id 7 is visible before it is queued, which is what gives it the right to push out
        // another visible entry later.
        window.setIDs({1, 2, 7});
        rig.loader->setVisibleIDs(window);
        const auto generation = rig.loader->generation();
        rig.loader->queueWritebacks(sized({{1, half}}), {0}, generation);
        rig.loader->queueWritebacks(sized({{2, half}}), {0}, generation);
        // Full of visible entries: a hidden newcomer evicts nothing and is not queued.
        rig.loader->queueWritebacks(sized({{9, 10}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(limit));
        EXPECT_EQ(rig.loader->queuedWritebackCount(), 2u);
        // A visible newcomer evicts the oldest visible one.
        rig.loader->queueWritebacks(sized({{7, 10}}), {0}, generation);
        // Id 1 was the oldest visible entry and went, leaving 2 with half the limit and 7 with 10
        // bytes.
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(half + 10));
        // Hidden entries go before visible ones, however new.
        rig.loader->queueWritebacks(sized({{5, half - 10}}), {0}, generation);
        // Fits exactly into the room that was left, so nothing is evicted and the hidden 5 becomes
        // the newest entry.
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(limit));
        // Without 5 the queue holds half + 10 bytes, and adding another half would be 10 bytes
        // over the limit. So 2 has to go as well, as the oldest visible entry.
        rig.loader->queueWritebacks(sized({{1, half}}), {0}, generation);
        EXPECT_EQ(rig.loader->queuedWritebackCount(), 2u);  // 5, then 2 made room: 7 and 1 stay
        EXPECT_EQ(rig.loader->queuedWritebackBytes(), static_cast<std::int64_t>(half + 10));
        WriterProbe probe;
        // The event loop has not run in this block until now, so the queue is still whole when the
        // probe takes the place of the disk.
        rig.loader->setDiskWriter(probe.writer());
        ASSERT_TRUE(rig.settled());
        // Id 1 is half the limit, far over the 256 KiB of a batch, so it is written alone and 7
        // follows.
        ASSERT_EQ(probe.batches.size(), 2u);
        EXPECT_EQ(probe.batches[0].ids, std::set<std::int64_t>{1});  // visible, newest first
        EXPECT_EQ(probe.batches[1].ids, std::set<std::int64_t>{7});
    }
}

TEST(PreviewLoaderTests, ReleaseDropsTheQueueButTheBatchInFlightCompletes) {
    LoaderRig rig;
    WriterProbe probe;
    probe.gate = std::make_shared<Completion<Done>>();
    rig.loader->setDiskWriter(probe.writer());
    rig.loader->queueWritebacks(sized({{1, 100}, {2, 100}}), {0}, rig.loader->generation());
    ASSERT_TRUE(eventually([&] { return probe.batches.size() == 1; }));
    // Bytes with the writer are counted apart from queued ones, so an entry that arrives during
    // the write shows up only in the queue's count.
    EXPECT_EQ(rig.loader->activeWritebackBytes(), 200);
    rig.loader->queueWritebacks(sized({{3, 100}}), {0}, rig.loader->generation());
    EXPECT_EQ(rig.loader->queuedWritebackBytes(), 100);

    rig.loader->releaseMemory();
    EXPECT_EQ(rig.loader->queuedWritebackBytes(), 0);
    // The writer still holds these bytes, so they stay counted until it has finished.
    EXPECT_EQ(rig.loader->activeWritebackBytes(), 200);
    // Work queued under the old generation is refused.
    rig.loader->queueWritebacks(sized({{4, 100}}), {0}, rig.loader->generation() - 1);
    EXPECT_EQ(rig.loader->queuedWritebackBytes(), 0);
    probe.gate->setValue(Done{});
    // Removed so that the next batch is not held; the coroutine that waited had its own copy of
    // the completion.
    probe.gate.reset();
    ASSERT_TRUE(eventually([&] { return !rig.loader->isWriting(); }));
    EXPECT_EQ(rig.loader->activeWritebackBytes(), 0);
    // Still one: neither 3, which was dropped, nor 4, which was refused, reached the writer.
    EXPECT_EQ(probe.batches.size(), 1u);

    // An idle writer starts again for the next preview; a revoked loader queues nothing.
    rig.loader->queueWritebacks(sized({{5, 100}}), {0}, rig.loader->generation());
    // True as soon as the call returns, before the event loop has run, so settled() cannot
    // overlook a write that is about to start.
    EXPECT_TRUE(rig.loader->isWriting());
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(probe.batches.size(), 2u);
    EXPECT_EQ(probe.batches[1].ids, std::set<std::int64_t>{5});
    rig.loader->markRevoked();
    rig.loader->queueWritebacks(sized({{6, 100}}), {0}, rig.loader->generation());
    EXPECT_EQ(rig.loader->queuedWritebackBytes(), 0);
    EXPECT_FALSE(rig.loader->isWriting());
}

TEST(PreviewLoaderTests, WhatWasQueuedStillReachesTheDiskAfterTheLoaderGoes) {
    LoaderRig rig;
    rig.loader->queueWritebacks({{1, tile()}, {2, tile()}}, {0}, rig.loader->generation());
    // The loop has not run since the previews were queued, so the loader is destroyed with both
    // still waiting. The writing has to carry on without it.
    rig.loader.reset();
    ASSERT_TRUE(eventually([&] { return rig.onDisk({1, 2}).size() == 2; }));
}

// --- Memory pressure

TEST(PreviewLoaderTests, MemoryPressureLowersTheBudgetForGood) {
    using Level = MemoryPressureLevel;
    struct Case {
        std::int64_t budget;
        std::vector<Level> events;
        std::int64_t expected;
    };
    // A warning halves the budget and a critical event leaves an eighth, both measured from the
    // starting budget and not from the current one, so a second warning still gives 33,554,432. A
    // new value applies only if it is lower, so a warning after a critical event does not raise
    // it. 7 / 8 and 1 / 2 would both give 0, and the budget stays at 1 instead.
    const Case cases[] = {
        {67'108'864, {Level::warning}, 33'554'432},
        {67'108'864, {Level::critical}, 8'388'608},
        {67'108'864, {Level::critical, Level::warning}, 8'388'608},
        {67'108'864, {Level::warning, Level::warning}, 33'554'432},
        {7, {Level::critical}, 1},
        {1, {Level::warning, Level::critical}, 1},
        {67'108'864, {Level::normal}, 67'108'864},
    };
    // Events are handled in the event loop, not inside fire, so the loop is turned after each one
    // and they take effect in order.
    for (const Case& c : cases) {
        LoaderRig rig(c.budget);
        for (const Level level : c.events) {
            rig.pressure.fire(level);
            turnLoop();
        }
        EXPECT_EQ(rig.loader->effectiveBudget(), c.expected) << c.budget;
        // Neither a reset nor a release gives back what the pressure took away.
        rig.loader->resetAll();
        rig.loader->releaseMemory();
        EXPECT_EQ(rig.loader->effectiveBudget(), c.expected) << c.budget;
    }
}

TEST(PreviewLoaderTests, ACriticalEventTrimsAndAnEventAfterTheLoaderWentChangesNothing) {
    const std::int64_t cost = tileCost();
    // An eighth of 16 tiles is exactly 2, so the critical event below must leave two images and 10
    // are enough to need trimming.
    LoaderRig rig(16 * cost);
    for (std::int64_t id = 1; id <= 10; ++id) rig.host->library[id] = tile();
    rig.requestAll(idsOf(range(1, 10)));
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.loader->images().size(), 10);
    rig.pressure.fire(MemoryPressureLevel::critical);
    ASSERT_TRUE(eventually([&] { return rig.loader->effectiveBudget() == 2 * cost; }));
    // The two most recently loaded remain: trimming uses the same order as eviction.
    EXPECT_EQ(keysOf(rig.loader->images()), (std::set<std::int64_t>{9, 10}));
    EXPECT_EQ(rig.loader->decodedCost(), 2 * cost);

    // Fired, then the loader goes before the event is handled.
    rig.pressure.fire(MemoryPressureLevel::warning);
    rig.loader.reset();
    // Delivers what the loader left in the event queue. Nothing is asserted here: the test passes
    // if handling it does not touch the destroyed loader.
    turnLoop();
    // The source outlives the loader, so firing it again also shows that the loader's handler does
    // nothing once the loader is gone.
    rig.pressure.fire(MemoryPressureLevel::critical);
    turnLoop();
}

}  // namespace
}  // namespace pax
