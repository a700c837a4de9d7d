/*
 * Checks how the bounded image caches evict, share loads, drop late results and empty under memory
 * pressure, along with the parsing of the kernel's memory texts and the signal that the grid has
 * come to rest. The threaded tests follow one path: a load blocks on a Gate, the test polls with
 * eventually until the cache reports the expected waiting callers, then it cancels, removes or
 * fires pressure, joins the callers and opens the gate. Memory pressure is fired by hand on a
 * source declared before the caches that observe it. Limits are checked with images of known cost,
 * so the expected byte totals can be worked out exactly.
 */
#include "Previews/GridPreviewActivity.h"
#include "Previews/GridQualityPreviews.h"
#include "Previews/MemoryPressureSource.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

namespace pax {
namespace {

using namespace std::chrono_literals;
using Image = std::shared_ptr<const PreviewImage>;

// An image whose cost is exactly `bytes` (one grey row).
Image imageOfCost(int bytes) {
    // The limit tests add these costs exactly, such as 30 + 50 = 80, so a row must carry no
    // padding.
    return std::make_shared<const PreviewImage>(PreviewImage::allocate(bytes, 1, PreviewPixelFormat::gray8));
}

// Blocks operations until opened; counts who came through.
class Gate {
public:
    // The flag is set under the mutex so that a waiter between testing it and going to sleep can't
    // miss the wake-up. A gate never closes again, so a test that blocks twice needs two gates.
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until opened or stopped; true when opened.
    bool pass(CancellationToken stop = {}) {
        // Counted on arrival, before the wait, so a test can tell that an operation has started
        // while it is still blocked.
        ++entered;
        // Registered before the mutex is taken, because the callback locks the same mutex and
        // would deadlock if it ran during registration. The callback takes the lock although it
        // changes nothing: the cancelled state isn't guarded by the mutex, and without the lock
        // the notification could fall between the waiter's test and its sleep.
        const CancellationRegistration wake = stop.onCancel([this] {
            std::lock_guard guard(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_ || stop.isCancelled(); });
        // An opened gate wins: if it was also cancelled, the result is still true.
        return open_;
    }
    std::atomic<int> entered{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

using pax::testing::eventually;

// ---- transient decoded-image cache -------------------------------------------

using IntCache = TransientDecodedPreviewCache<int>;

TEST(TransientDecodedPreviewCache, BoundsAndRecencyTable) {
    MemoryPressureSource source;
    {
        // Negative limits don't fail; they give a cache that keeps nothing.
        auto cache = IntCache::create(-5, -1, source);
        cache->insert(imageOfCost(1), 1, cache->currentEpoch());
        EXPECT_EQ(cache->count(), 0u);
    }
    {
        auto cache = IntCache::create(100, 10, source);
        // The inserts below pass 0 because a new cache starts at epoch 0; an insert with an
        // outdated epoch would be dropped. Here 60 + 50 = 110 exceeds 100, so the older image goes
        // and 50 bytes remain.
        cache->insert(imageOfCost(60), 1, 0);
        cache->insert(imageOfCost(50), 2, 0);
        EXPECT_FALSE(cache->value(1));
        EXPECT_TRUE(cache->value(2));
        EXPECT_EQ(cache->bytes(), 50);
    }
    {
        // A fresh lookup of the only other entry does not save it.
        auto cache = IntCache::create(100, 10, source);
        cache->insert(imageOfCost(60), 1, 0);
        EXPECT_TRUE(cache->value(1));
        // The lookup made 1 the most recent entry, but 110 bytes still need a victim, and the
        // image being inserted is not chosen.
        cache->insert(imageOfCost(50), 2, 0);
        EXPECT_FALSE(cache->value(1));
    }
    {
        auto cache = IntCache::create(1000, 2, source);
        cache->insert(imageOfCost(1), 'A', 0);
        cache->insert(imageOfCost(1), 'B', 0);
        // The letters are plain int keys. Looking up A leaves B as the oldest, so C, the third
        // entry under a limit of two, pushes B out.
        EXPECT_TRUE(cache->value('A'));
        cache->insert(imageOfCost(1), 'C', 0);
        EXPECT_TRUE(cache->value('A'));
        EXPECT_FALSE(cache->value('B'));
        EXPECT_TRUE(cache->value('C'));
    }
    {
        auto cache = IntCache::create(100, 10, source);
        cache->insert(imageOfCost(40), 7, 0);
        // An image larger than the whole limit isn't stored, yet it still displaces the 40-byte
        // image under its key. Otherwise a lookup would return the outdated one.
        cache->insert(imageOfCost(101), 7, 0);
        EXPECT_FALSE(cache->value(7));
        EXPECT_EQ(cache->bytes(), 0);
        cache->insert(imageOfCost(30), 7, 0);
        // Replacing a key must give back the old cost first: the total is 45, not 30 + 45 = 75.
        cache->insert(imageOfCost(45), 7, 0);
        EXPECT_EQ(cache->bytes(), 45);
        EXPECT_EQ(cache->count(), 1u);
    }
}

TEST(TransientDecodedPreviewCache, EpochAndMemoryPressure) {
    MemoryPressureSource source;
    auto cache = IntCache::create(1000, 10, source);
    // A decoder notes the epoch before it starts and hands it in with the result. A removal in
    // between raises the epoch, so the late insert below is recognised as outdated and dropped.
    const auto before = cache->currentEpoch();
    cache->removeAll();
    cache->insert(imageOfCost(5), 1, before);
    EXPECT_FALSE(cache->value(1));
    cache->insert(imageOfCost(5), 1, cache->currentEpoch());
    EXPECT_TRUE(cache->value(1));

    const auto epoch = cache->currentEpoch();
    // The counts are read on the next lines without waiting, so the observer must have finished by
    // the time fire returns.
    source.fire(MemoryPressureLevel::warning);
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(cache->bytes(), 0);
    EXPECT_GT(cache->currentEpoch(), epoch);

    // The observer does not keep the cache alive, and a released cache is not called.
    std::weak_ptr<IntCache> weak = cache;
    cache.reset();
    EXPECT_TRUE(weak.expired());
    source.fire(MemoryPressureLevel::critical);
}

TEST(TransientDecodedPreviewCache, OriginalKeysFollowTheFile) {
    const auto folder = testing::makeScratchFolder("paxellon-previews-");
    const auto file = folder / "a.jpg";
    // Eight bytes and no newline, which the size check below relies on. The temporary stream
    // closes at the end of the statement, so the content is written before any key is made.
    std::ofstream(file) << "original";
    std::filesystem::create_symlink(file, folder / "link.jpg");

    // No key is made for a folder, a missing file or a path that runs through a regular file; the
    // caller gets an empty result instead of an exception.
    EXPECT_FALSE(OriginalPreviewKey::make(1, folder, 512));
    EXPECT_FALSE(OriginalPreviewKey::make(1, folder / "missing.jpg", 512));
    EXPECT_FALSE(OriginalPreviewKey::make(1, folder / "a.jpg" / "below", 512));
    const auto key = OriginalPreviewKey::make(1, file, 512);
    ASSERT_TRUE(key);
    const auto linked = OriginalPreviewKey::make(1, folder / "link.jpg", 512);
    ASSERT_TRUE(linked);
    // The link is followed: inode and size are those of the target, so both paths describe the
    // same original.
    EXPECT_EQ(linked->inode, key->inode);
    EXPECT_EQ(linked->size, 8);
    EXPECT_NE(*OriginalPreviewKey::make(1, file, 1024), *key);
    EXPECT_EQ(*OriginalPreviewKey::make(1, file, 512), *key);

    // Content, size and inode stay as they were; the modification time alone must change the key.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - 10s);
    EXPECT_NE(*OriginalPreviewKey::make(1, file, 512), *key);

    // A file that changes while it is decoded is used but not cached.
    MemoryPressureSource source;
    auto cache = OriginalPreviewCache::create(1 << 20, 10, source);
    int decodes = 0;
    // Moves the modification time during the decode, so the file's state afterwards no longer
    // matches the key taken before.
    auto changing = [&] {
        ++decodes;
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1s);
        return imageOfCost(10);
    };
    EXPECT_TRUE(decodeOriginalThroughCache(*cache, 1, file, 512, changing));
    EXPECT_EQ(cache->count(), 0u);
    auto steady = [&] {
        ++decodes;
        return imageOfCost(10);
    };
    const auto first = decodeOriginalThroughCache(*cache, 1, file, 512, steady);
    // The first steady call decodes and stores, and this one is a hit. With the earlier changing
    // decode that makes two decodes, and the equal pointers show that the same image came back.
    const auto second = decodeOriginalThroughCache(*cache, 1, file, 512, steady);
    EXPECT_EQ(first, second);
    EXPECT_EQ(decodes, 2);
    std::filesystem::remove_all(folder);
}

// ---- memory pressure source ---------------------------------------------------

TEST(MemoryPressureSource, ReadsKernelTexts) {
    // The warning and critical texts differ only in their avg10 values (some 12.50 against 40.00,
    // full 2.00 against 15.10), so the level has to come from the ten-second averages.
    const char* calm =
        "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
    const char* warning =
        "some avg10=12.50 avg60=3.00 avg300=1.00 total=99\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=0\n";
    const char* critical =
        "some avg10=40.00 avg60=3.00 avg300=1.00 total=99\nfull avg10=15.10 avg60=0.00 avg300=0.00 total=0\n";
    EXPECT_EQ(MemoryPressureSource::levelFromPressureStall(calm), MemoryPressureLevel::normal);
    EXPECT_EQ(MemoryPressureSource::levelFromPressureStall(warning), MemoryPressureLevel::warning);
    EXPECT_EQ(MemoryPressureSource::levelFromPressureStall(critical), MemoryPressureLevel::critical);
    // Unreadable text gives no level rather than normal, so a caller can tell "unknown" from "no
    // pressure".
    EXPECT_FALSE(MemoryPressureSource::levelFromPressureStall("garbage"));

    // The level follows MemAvailable as a share of MemTotal: 500 of 1000 is 50% and normal, 80 is
    // 8% and a warning, 20 is 2% and critical. MemFree is only 1 kB here and must not count.
    EXPECT_EQ(MemoryPressureSource::levelFromMemInfo(
                  "MemTotal:       1000 kB\nMemFree: 1 kB\nMemAvailable:    500 kB\n"),
              MemoryPressureLevel::normal);
    EXPECT_EQ(MemoryPressureSource::levelFromMemInfo("MemTotal:       1000 kB\nMemAvailable:     80 kB\n"),
              MemoryPressureLevel::warning);
    EXPECT_EQ(MemoryPressureSource::levelFromMemInfo("MemTotal:       1000 kB\nMemAvailable:     20 kB\n"),
              MemoryPressureLevel::critical);
    EXPECT_FALSE(MemoryPressureSource::levelFromMemInfo("MemTotal: 1000 kB\n"));
}

// ---- thumbnail cache ------------------------------------------------------------

class ThumbnailCacheTests : public ::testing::Test {
protected:
    // A fixture member outlives the local variables of the test body, so each cache is destroyed
    // before the source it observes.
    MemoryPressureSource source;
};

TEST_F(ThumbnailCacheTests, ConcurrentRequestsShareOneReadAndDecode) {
    auto store = PreviewStore::open();
    const auto bitmap = PreviewImage::allocate(64, 48, PreviewPixelFormat::rgba8);
    // A row is 64 pixels of 4 bytes, hence 256.
    for (int y = 0; y < 48; ++y) std::fill(bitmap.mutableRow(y), bitmap.mutableRow(y) + 256, 255);
    // A real encoded picture, so the load below goes through both the store and the decoder.
    store->savePreviews({{5, 1, TinyThumbnailEncoder::encodeAVIF(bitmap, 50)}});

    auto cache = ThumbnailCache::create(2000, 268'435'456, source);
    std::atomic<int> loads{0};
    Gate gate;
    auto load = [&](CancellationToken stop) -> Image {
        ++loads;
        gate.pass(stop);
        return ThumbnailCache::loadThumbnail(5, *store, stop).image;
    };
    // Sized up front: each thread writes only its own element, and nothing reallocates while they
    // run.
    std::vector<Image> results(8);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { results[i] = cache->image(5, load); });
    // Opening the gate before all eight callers wait would let late ones find the finished image
    // in the cache, and the test would no longer prove that they share a running load.
    ASSERT_TRUE(eventually([&] { return cache->waitingCallers(5) == 8; }));
    gate.open();
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(loads, 1);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->width, 64);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_EQ(cache->count(), 1u);
    EXPECT_EQ(cache->loadsInFlight(), 0u);
    EXPECT_EQ(cache->cachedImage(5), results[0]);
    // The image is charged once, 64 * 4 * 48 = 12288 bytes, although eight callers hold it.
    EXPECT_EQ(cache->retainedBytes(), 64 * 4 * 48);
}

TEST_F(ThumbnailCacheTests, CancellingCallersTable) {
    // Gates outlive the cache, whose end waits for operations still running.
    Gate gate, busy, never;
    // Written by operations through references, so these too must outlive the cache.
    std::atomic<bool> ran{false}, stopped{false};
    auto cache = ThumbnailCache::create(10, 1 << 20, source);

    // One of two waiting callers leaves: it gets nothing at once, the other gets the image.
    {
        auto load = [&](CancellationToken stop) -> Image {
            // Gives nothing when stopped, so if the first caller's departure wrongly cancelled the
            // shared load, the second would come back empty.
            return gate.pass(stop) ? imageOfCost(10) : nullptr;
        };
        CancellationSource leaving;
        // Starts with an image, so an empty value afterwards can only come from the cache. The
        // later cases use the same trick.
        Image left = imageOfCost(1), stayed;
        std::thread first([&] { left = cache->image(1, load, leaving.token()); });
        std::thread second([&] { stayed = cache->image(1, load); });
        ASSERT_TRUE(eventually([&] { return cache->waitingCallers(1) == 2; }));
        leaving.cancel();
        // Joined while the gate is still shut: a caller that had to wait for the load would hang
        // here.
        first.join();
        EXPECT_FALSE(left);
        gate.open();
        second.join();
        EXPECT_TRUE(stayed);
        EXPECT_EQ(gate.entered, 1);
    }
    // The only caller of a load that has not started leaves: its operation never runs.
    {
        auto blocking = [&](CancellationToken stop) -> Image {
            return busy.pass(stop) ? imageOfCost(10) : nullptr;
        };
        std::thread a([&] { cache->image(20, blocking); });
        std::thread b([&] { cache->image(21, blocking); });
        // At most two operations run at once. Both places must be taken before photo 22 is
        // requested, or its load would start and the case would test something else.
        ASSERT_TRUE(eventually([&] { return busy.entered == 2; }));
        CancellationSource leaving;
        Image result = imageOfCost(1);
        std::thread pending([&] {
            result = cache->image(
                22,
                [&](CancellationToken) {
                    ran = true;
                    return imageOfCost(10);
                },
                leaving.token());
        });
        ASSERT_TRUE(eventually([&] { return cache->waitingCallers(22) == 1; }));
        leaving.cancel();
        pending.join();
        EXPECT_FALSE(result);
        // The places come free only after the caller of 22 has left. Checking after both joins
        // gives a wrongly kept load the chance to show itself.
        busy.open();
        a.join();
        b.join();
        EXPECT_FALSE(ran);
        EXPECT_FALSE(cache->cachedImage(22));
    }
    // The only caller of a running load leaves: the operation is asked to stop.
    {
        CancellationSource leaving;
        Image result = imageOfCost(1);
        std::thread caller([&] {
            result = cache->image(
                30,
                [&](CancellationToken stop) -> Image {
                    // This gate is never opened, so only the stop token can end the wait.
                    never.pass(stop);
                    stopped = stop.isCancelled();
                    // Returns an image even though it was stopped; the cache must throw it away,
                    // as the last check of this block confirms.
                    return imageOfCost(10);
                },
                leaving.token());
        });
        ASSERT_TRUE(eventually([&] { return never.entered == 1; }));
        leaving.cancel();
        caller.join();
        EXPECT_FALSE(result);
        // Polled, because the caller is released without waiting for the operation to notice the
        // cancellation.
        EXPECT_TRUE(eventually([&] { return stopped.load(); }));
        EXPECT_FALSE(cache->cachedImage(30));
    }
    // A caller already cancelled never joins a load.
    CancellationSource cancelled;
    cancelled.cancel();
    std::atomic<int> calls{0};
    EXPECT_FALSE(cache->image(
        40,
        [&](CancellationToken) {
            ++calls;
            return imageOfCost(1);
        },
        cancelled.token()));
    EXPECT_EQ(calls, 0);
}

TEST_F(ThumbnailCacheTests, RemoveAndRemoveAllOvertakeLoads) {
    // One gate for each round, declared before the cache that both rounds share.
    Gate gates[2];
    auto cache = ThumbnailCache::create(10, 1 << 20, source);
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "removeAll" : "remove");
        Gate& gate = gates[all ? 1 : 0];
        auto load = [&](CancellationToken) -> Image {
            // Ignores the stop token on purpose, so the operation is still blocked when its entry
            // is removed and delivers its result late.
            gate.pass();
            return imageOfCost(10);
        };
        Image first = imageOfCost(1), second = imageOfCost(1);
        std::thread a([&] { first = cache->image(7, load); });
        std::thread b([&] { second = cache->image(7, load); });
        ASSERT_TRUE(eventually([&] { return cache->waitingCallers(7) == 2; }));
        if (all)
            cache->removeAll();
        else
            cache->remove(7);
        // Callers get nothing at once, while the operation still runs.
        a.join();
        b.join();
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        gate.open();
        // The late result is not stored; the next request loads again.
        std::atomic<int> calls{0};
        // The request must start a load of its own rather than join the overtaken one, which may
        // still be finishing.
        const auto again = cache->image(7, [&](CancellationToken) {
            ++calls;
            return imageOfCost(10);
        });
        EXPECT_TRUE(again);
        EXPECT_EQ(calls, 1);
        // Leaves the shared cache empty for the next round.
        cache->remove(7);
        EXPECT_EQ(cache->count(), 0u);
    }
}

TEST_F(ThumbnailCacheTests, EvictionAndLimitsTable) {
    auto loadOf = [](int cost) { return [cost](CancellationToken) { return imageOfCost(cost); }; };
    {
        // The least recently used goes first; a hit through cachedImage protects.
        auto cache = ThumbnailCache::create(3, 1 << 20, source);
        for (int id = 1; id <= 3; ++id) cache->image(id, loadOf(10));
        EXPECT_TRUE(cache->cachedImage(1));
        cache->image(4, loadOf(10));
        EXPECT_TRUE(cache->cachedImage(1));
        EXPECT_FALSE(cache->cachedImage(2));
        EXPECT_EQ(cache->count(), 3u);
    }
    {
        auto cache = ThumbnailCache::create(10, 100, source);
        cache->image(1, loadOf(60));
        cache->image(2, loadOf(30));
        // 101 bytes can never fit, so the caller gets the image but it isn't kept, and the 60 + 30
        // bytes already stored are not evicted for it.
        const auto big = cache->image(3, loadOf(101));
        EXPECT_TRUE(big);
        EXPECT_FALSE(cache->cachedImage(3));
        EXPECT_EQ(cache->count(), 2u);
        // 90 + 50 = 140 exceeds 100; dropping the oldest, photo 1 with 60 bytes, leaves 80.
        cache->image(4, loadOf(50));
        EXPECT_FALSE(cache->cachedImage(1));
        EXPECT_EQ(cache->retainedBytes(), 80);
    }
    // Without room for any entry the cache still loads and hands over images; it just keeps none.
    for (const auto limit : {0, -3}) {
        auto cache = ThumbnailCache::create(limit, 1 << 20, source);
        EXPECT_TRUE(cache->image(1, loadOf(10)));
        EXPECT_EQ(cache->count(), 0u);
    }
    {
        // No preview: nothing, and the next request reads again.
        auto store = PreviewStore::open();
        auto cache = ThumbnailCache::create(10, 1 << 20, source);
        // The empty answer must not be remembered: once a preview is saved below, the same request
        // succeeds.
        EXPECT_FALSE(cache->image(99, store));
        EXPECT_EQ(ThumbnailCache::loadThumbnail(99, *store).outcome, ThumbnailLoadOutcome::missing);
        // Fifty bytes that form no picture: a preview that is present but unreadable is reported
        // differently from a missing one.
        store->savePreviews({{99, 1, Blob(50, 1)}});
        EXPECT_EQ(ThumbnailCache::loadThumbnail(99, *store).outcome, ThumbnailLoadOutcome::undecodable);
        const auto jpeg = TinyThumbnailEncoder::encode(PreviewImage::allocate(8, 8, PreviewPixelFormat::rgb8),
                                                       PreviewFileType::jpeg, 0.5);
        store->savePreviews({{99, 1, jpeg}});
        EXPECT_TRUE(cache->image(99, store));
        CancellationSource stopped;
        stopped.cancel();
        // A valid preview is stored by now, so the cancelled token alone decides this outcome.
        EXPECT_EQ(ThumbnailCache::loadThumbnail(99, *store, stopped.token()).outcome,
                  ThumbnailLoadOutcome::cancelled);
    }
}

TEST_F(ThumbnailCacheTests, BoundsHoldUnderAFlood) {
    constexpr std::int64_t countLimit = 50;
    constexpr std::int64_t byteLimit = 20'000;
    // Ids 0 to 299 cost 100 to 399 bytes. Fifty entries stay below 50 * 399 = 19950, so in this
    // run the count limit is what forces evictions.
    auto cache = ThumbnailCache::create(countLimit, byteLimit, source);
    std::atomic<int> running{0}, mostRunning{0}, loads{0};
    std::atomic<bool> boundsBroken{false}, wrongImage{false}, done{false};
    auto load = [&](std::int64_t id) {
        return [&, id](CancellationToken) {
            const int now = ++running;
            int seen = mostRunning.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once this thread has stored its value or another has stored one at least as high.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            ++loads;
            auto image = imageOfCost(static_cast<int>(100 + id % 400));
            --running;
            return image;
        };
    };
    // Samples the totals while loads finish, to catch a cache that goes over a limit briefly
    // before evicting.
    std::thread watcher([&] {
        while (!done) {
            if (static_cast<std::int64_t>(cache->count()) > countLimit || cache->retainedBytes() > byteLimit)
                boundsBroken = true;
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            // Seeded with the thread number, so each thread asks for the same ids in every run;
            // only the interleaving varies.
            std::mt19937 random(t);
            for (int i = 0; i < 1500; ++i) {
                const std::int64_t id = random() % 300;
                const auto image = cache->image(id, load(id));
                // Loads overtaken by a pressure event give nothing; others give their own image.
                if (image && image->cost() != 100 + id % 400) wrongImage = true;
                // Thread 0 fires three times, at requests 0, 500 and 1000, while the others keep
                // loading.
                if (i % 500 == 0 && t == 0) source.fire(MemoryPressureLevel::warning);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    done = true;
    watcher.join();
    EXPECT_FALSE(boundsBroken);
    EXPECT_FALSE(wrongImage);
    EXPECT_LE(mostRunning, 2);
    EXPECT_LE(static_cast<std::int64_t>(cache->count()), countLimit);
    EXPECT_LE(cache->retainedBytes(), byteLimit);
    EXPECT_EQ(cache->loadsInFlight(), 0u);
    // Fewer loads than the 12000 requests means that some were answered from the cache or by a
    // shared load.
    EXPECT_LT(loads, 8 * 1500);
}

TEST_F(ThumbnailCacheTests, MemoryPressureEmptiesAndDropsLoadsInFlight) {
    Gate gate;
    auto cache = ThumbnailCache::create(10, 1 << 20, source);
    cache->image(1, [](CancellationToken) { return imageOfCost(10); });
    Image late = imageOfCost(1);
    std::thread caller([&] {
        late = cache->image(2, [&](CancellationToken) {
            gate.pass();
            return imageOfCost(10);
        });
    });
    ASSERT_TRUE(eventually([&] { return cache->waitingCallers(2) == 1; }));
    source.fire(MemoryPressureLevel::critical);
    // The gate is still shut, so the pressure event itself must release the caller.
    caller.join();
    gate.open();
    EXPECT_FALSE(late);
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(cache->retainedBytes(), 0);
}

// ---- grid-quality previews ------------------------------------------------------

GridQualityPreviews::Key gridKey(std::int64_t photo, std::int64_t maxPixel = 512) {
    // Everything but the photo and the size is fixed, so equal arguments give equal keys; tests
    // then change single fields to get a different one.
    GridQualityPreviews::Key key;
    key.photoID = photo;
    key.archiveID = 1;
    key.path = "a/" + std::to_string(photo) + ".jpg";
    key.updatedAt = Date(std::chrono::milliseconds(1000));
    key.maxPixel = maxPixel;
    return key;
}

TEST(GridQualityPreviews, EntriesAreSharedAndFilledByOneLoad) {
    MemoryPressureSource source;
    auto previews = GridQualityPreviews::create(1 << 20, source);
    const auto tileA = previews->entry(gridKey(1));
    const auto tileB = previews->entry(gridKey(1));
    EXPECT_EQ(tileA, tileB);
    int notifications = 0;
    QObject::connect(tileA.get(), &GridQualityPreviewEntry::imageChanged, [&] { ++notifications; });

    std::atomic<int> loads{0};
    previews->load(gridKey(1), [&](CancellationToken) {
        ++loads;
        return imageOfCost(100);
    });
    // The entry already has its image, so this operation must not be called.
    previews->load(gridKey(1), [&](CancellationToken) {
        ++loads;
        return imageOfCost(100);
    });
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(tileB->image());
    EXPECT_EQ(notifications, 1);
    // Setting the image an entry already holds must not notify, or tiles would repaint for
    // nothing.
    tileA->setImage(tileA->image());
    EXPECT_EQ(notifications, 1);

    // Another size, or a changed record, is another key with its own load.
    const auto larger = previews->entry(gridKey(1, 1024));
    EXPECT_NE(larger, tileA);
    EXPECT_FALSE(larger->image());
    auto changed = gridKey(1);
    changed.updatedAt += 5s;
    previews->load(changed, [&](CancellationToken) {
        ++loads;
        return imageOfCost(100);
    });
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(tileA->image());
    // Counts images, not entries: the first key and the changed record have one each, while the
    // larger size has an entry but was never loaded.
    EXPECT_EQ(previews->storedCount(), 2u);

    // The results fit tile side times scale, rounded up to a step: 200 gives the smallest step
    // 512, 514 is just past it and gives 768, and 1200 is held at 1024.
    EXPECT_EQ(GridQualityPreviews::maxPixelForTile(100, 2), 512);
    EXPECT_EQ(GridQualityPreviews::maxPixelForTile(300, 2), 768);
    EXPECT_EQ(GridQualityPreviews::maxPixelForTile(257, 2), 768);
    EXPECT_EQ(GridQualityPreviews::maxPixelForTile(600, 2), 1024);
}

TEST(GridQualityPreviews, EvictionTouchesAndLimits) {
    MemoryPressureSource source;
    auto previews = GridQualityPreviews::create(300, source);
    std::vector<std::shared_ptr<GridQualityPreviewEntry>> tiles;
    for (int id = 1; id <= 3; ++id) {
        // Holding the entries keeps them alive after an eviction, which clears the image but
        // leaves the entry to inspect.
        tiles.push_back(previews->entry(gridKey(id)));
        previews->load(gridKey(id), [](CancellationToken) { return imageOfCost(100); });
    }
    // A hit touches photo 1, so photo 2 is the least recently touched.
    previews->load(gridKey(1), [](CancellationToken) { return imageOfCost(100); });
    // Three images fill the 300 bytes exactly; the fourth makes 400, so one must go.
    previews->load(gridKey(4), [](CancellationToken) { return imageOfCost(100); });
    EXPECT_TRUE(tiles[0]->image());
    EXPECT_FALSE(tiles[1]->image());
    EXPECT_TRUE(tiles[2]->image());
    EXPECT_EQ(previews->retainedBytes(), 300);

    const auto huge = previews->entry(gridKey(9));
    previews->load(gridKey(9), [](CancellationToken) { return imageOfCost(301); });
    EXPECT_FALSE(huge->image());
    EXPECT_EQ(previews->retainedBytes(), 300);

    int cleared = 0;
    for (const auto& tile : tiles)
        QObject::connect(tile.get(), &GridQualityPreviewEntry::imageChanged, [&] { ++cleared; });
    source.fire(MemoryPressureLevel::warning);
    // Only photos 1 and 3 still had images among the held tiles. Photo 2 was already empty and
    // must not notify again.
    EXPECT_EQ(cleared, 2);
    EXPECT_EQ(previews->retainedBytes(), 0);
    EXPECT_FALSE(tiles[0]->image());
}

TEST(GridQualityPreviews, RemoveAllAbandonsWaitingLoads) {
    Gate gate;
    MemoryPressureSource source;
    auto previews = GridQualityPreviews::create(1 << 20, source);
    const auto held = previews->entry(gridKey(1));
    previews->load(gridKey(1), [](CancellationToken) { return imageOfCost(10); });
    ASSERT_TRUE(held->image());

    const auto waiting = previews->entry(gridKey(2));
    std::thread loader([&] {
        previews->load(gridKey(2), [&](CancellationToken) {
            gate.pass();
            return imageOfCost(10);
        });
    });
    ASSERT_TRUE(eventually([&] { return previews->waitingCallers(gridKey(2)) == 1; }));
    previews->removeAll();
    // Returns before the gate opens, so removeAll must release the waiting caller without the
    // operation's help.
    loader.join();
    gate.open();
    EXPECT_FALSE(held->image());
    EXPECT_FALSE(waiting->image());
    EXPECT_EQ(previews->storedCount(), 0u);
}

TEST(GridQualityPreviews, DeadSlotsArePurgedEvery64thCreation) {
    MemoryPressureSource source;
    auto previews = GridQualityPreviews::create(1 << 20, source);
    const auto kept = previews->entry(gridKey(0));
    // The returned entries are dropped at once, so these 62 slots are dead but stay listed. With
    // the held one that makes 63.
    for (int id = 1; id < 63; ++id) previews->entry(gridKey(id));
    EXPECT_EQ(previews->slotCount(), 63u);
    previews->entry(gridKey(63));
    // The 64th creation purges the dead slots, leaving the held one and at most the slot just
    // made.
    EXPECT_LE(previews->slotCount(), 2u);
    EXPECT_EQ(previews->entry(gridKey(0)), kept);
}

// ---- grid settle signal ---------------------------------------------------------

void spinFor(std::chrono::milliseconds duration) {
    // Timers and queued signals are delivered only while events are processed, so a plain sleep
    // would keep the activity from ever settling. The short sleep in the loop avoids spinning at
    // full load.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

TEST(GridPreviewActivity, SettlesOnceAfterQuiet) {
    GridPreviewActivity activity;
    int changes = 0;
    QObject::connect(&activity, &GridPreviewActivity::isSettledChanged, [&] { ++changes; });
    EXPECT_TRUE(activity.isSettled());
    // It starts out settled, so setting the same value is silent.
    activity.setSettled(true);
    EXPECT_EQ(changes, 0);

    QElapsedTimer sinceLast;
    // Six notes 100 ms apart span about 600 ms, longer than the quiet period, so it stays
    // unsettled only if each note pushes the end back.
    for (int i = 0; i < 6; ++i) {
        activity.noteActivity();
        sinceLast.start();
        EXPECT_FALSE(activity.isSettled());
        spinFor(100ms);
    }
    EXPECT_EQ(changes, 1);
    // All six notes are served by one waiting task instead of starting one each.
    EXPECT_EQ(activity.settleTasksStarted(), 1);
    while (!activity.isSettled() && sinceLast.elapsed() < 3000) spinFor(5ms);
    EXPECT_TRUE(activity.isSettled());
    // Measured from the last note, not the first: the quiet period must run in full after activity
    // ends.
    EXPECT_GE(sinceLast.elapsed(), 450);
    EXPECT_EQ(changes, 2);

    activity.setSettled(false);
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace pax
