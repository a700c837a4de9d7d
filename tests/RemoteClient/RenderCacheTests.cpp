/*
 * Drives RenderCache against a fake source that records requests and answers or fails them when
 * told to, so a test can act while a fetch is still waiting. Fetches run as detached coroutines
 * that put their result into a shared outcome, and a test waits for that outcome before it reads
 * the cache's lists, counters and signals. The usual order is start, interfere, answer, wait, then
 * check. The helpers near the end build damaged or misleading image bytes for the decoder, and the
 * last test destroys the cache during a fetch.
 */
#include "FakeRenderSource.h"

#include "RemoteClient/RenderCache.h"
#include "support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace pax {
namespace {

using testing::encodedImage;
using testing::eventually;
using testing::FakeRenderSource;

struct Outcome {
    bool done = false;
    std::optional<QImage> image;
};

// Starts a fetch that runs on by itself; the outcome fills in when it ends.
std::shared_ptr<Outcome> start(RenderCache& cache, std::int64_t id, CancellationToken token = {}) {
    auto outcome = std::make_shared<Outcome>();
    // The lambda takes everything as parameters and captures nothing: a coroutine keeps its
    // parameters in its own frame, while captures would live in the lambda object, which is gone
    // when this statement ends. The cache is still passed by reference, so it must outlive the
    // fetch.
    [](RenderCache& c, std::int64_t photoID, CancellationToken t,
       std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        // If the fetch throws, `done` stays false and the waiting test fails. A test that expects
        // an exception needs a coroutine of its own that catches it.
        out->image = co_await c.fetch(photoID, t);
        out->done = true;
    }(cache, id, token, outcome);
    return outcome;
}

// Runs ten rounds of events instead of waiting for a condition. It suits checks that something did
// not happen, where there is no condition to wait for.
void turn() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

struct CacheRig {
    // Declared before the cache, so it is destroyed after it. This is the owning pointer:
    // resetting it ends the source even though the cache was given it.
    std::shared_ptr<FakeRenderSource> source = std::make_shared<FakeRenderSource>();
    RenderCache cache;
    CacheRig() { cache.setSource(source); }

    // Fetches `id` and answers its request with an image `width` wide.
    std::optional<QImage> fetchAnswered(std::int64_t id, int width = 16) {
        // The request must already be recorded when start returns, because answerLast picks the
        // last one without waiting. On a hit no request is added, so the answer goes to the
        // previous request again.
        const auto outcome = start(cache, id);
        answerLast(encodedImage(width, 8));
        EXPECT_TRUE(eventually([&] { return outcome->done; }));
        return outcome->image;
    }
    void answerLast(std::optional<Bytes> bytes) {
        // Needs at least one request: with none, the subtraction wraps round to the largest
        // std::size_t.
        source->answer(source->requests.size() - 1, std::move(bytes));
    }
};

TEST(RenderCacheTests, FetchesOfOnePhotoShareOneRequestAndOnlyTheFirstStores) {
    CacheRig rig;
    std::vector<qint64> changed;
    QObject::connect(&rig.cache, &RenderCache::imageChanged, [&](qint64 id) { changed.push_back(id); });
    const auto first = start(rig.cache, 5);
    const auto second = start(rig.cache, 5);
    ASSERT_EQ(rig.source->requests.size(), 1u);
    EXPECT_EQ(rig.source->requests[0].maxPixel, 2048);
    EXPECT_TRUE(rig.cache.isInFlight(5));

    rig.answerLast(encodedImage(40, 30));
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->image && second->image);
    EXPECT_EQ(first->image->size(), QSize(40, 30));
    EXPECT_EQ(second->image->size(), QSize(40, 30));
    EXPECT_EQ(rig.cache.order(), std::vector<std::int64_t>{5});
    // Both callers got an image, but a second store by the joined fetch would show up here as a
    // repeated 5.
    EXPECT_EQ(changed, std::vector<qint64>{5});
    EXPECT_EQ(rig.cache.inFlightCount(), 0u);
    // The lookup is static and goes by key and id, so it tests what was published apart from what
    // the cache holds itself.
    EXPECT_TRUE(RenderCache::publishedImage(rig.cache.key(), 5).has_value());

    // A hit asks nothing of the host.
    const auto hit = start(rig.cache, 5);
    ASSERT_TRUE(eventually([&] { return hit->done; }));
    ASSERT_TRUE(hit->image);
    EXPECT_EQ(hit->image->size(), QSize(40, 30));
    EXPECT_EQ(rig.cache.images().at(5).size(), QSize(40, 30));
    EXPECT_EQ(rig.source->requests.size(), 1u);
}

TEST(RenderCacheTests, KeepsTheSixMostRecentlyUsedAndAHitCountsAsAUse) {
    CacheRig rig;
    for (std::int64_t id = 1; id <= 6; ++id) ASSERT_TRUE(rig.fetchAnswered(id));
    EXPECT_EQ(rig.cache.order(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    ASSERT_TRUE(rig.fetchAnswered(1));  // a hit: no request, 1 becomes the newest
    EXPECT_EQ(rig.source->requests.size(), 6u);
    ASSERT_TRUE(rig.fetchAnswered(7));
    // Oldest first: the hit turned 1 to 6 into 2, 3, 4, 5, 6, 1. Storing 7 would make seven
    // entries, so 2 is dropped from the front.
    EXPECT_EQ(rig.cache.order(), (std::vector<std::int64_t>{3, 4, 5, 6, 1, 7}));
    EXPECT_EQ(rig.cache.images().size(), 6u);
    EXPECT_FALSE(rig.cache.holds(2));
    EXPECT_TRUE(rig.cache.holds(1));
    // Dropping an entry must withdraw its published image too, not just the cache's own copy.
    EXPECT_FALSE(RenderCache::publishedImage(rig.cache.key(), 2).has_value());
}

TEST(RenderCacheTests, RemoveAllDuringAFetchAnswersNothingAndKeepsTheLateResultOut) {
    CacheRig rig;
    // Before removeAll there is a stored image (1), a marked id (2) and a running fetch (3), so
    // each kind of state has something to lose.
    ASSERT_TRUE(rig.fetchAnswered(1));
    const auto failed = start(rig.cache, 2);
    rig.answerLast(std::nullopt);
    ASSERT_TRUE(eventually([&] { return failed->done; }));
    ASSERT_EQ(rig.cache.unavailable(), std::set<std::int64_t>{2});

    const auto running = start(rig.cache, 3);
    const auto joined = start(rig.cache, 3);
    rig.cache.removeAll();
    // Both callers are answered without waiting for the host.
    ASSERT_TRUE(eventually([&] { return running->done && joined->done; }));
    EXPECT_FALSE(running->image);
    EXPECT_FALSE(joined->image);
    EXPECT_EQ(rig.cache.generation(), 1u);

    // This is the request for 3 from before removeAll. Its answer belongs to the old generation
    // and must leave no trace.
    rig.answerLast(encodedImage(16, 8));
    turn();
    EXPECT_TRUE(rig.cache.images().empty());
    EXPECT_TRUE(rig.cache.order().empty());
    EXPECT_EQ(rig.cache.inFlightCount(), 0u);
    EXPECT_TRUE(rig.cache.unavailable().empty());
    EXPECT_FALSE(RenderCache::publishedImage(rig.cache.key(), 1).has_value());

    // A new generation asks the host again.
    EXPECT_TRUE(rig.fetchAnswered(3));
    // One request was abandoned by removeAll and one is new; the new fetch must not join the old
    // one.
    EXPECT_EQ(rig.source->count(3), 2u);
}

TEST(RenderCacheTests, ACancelledCallerNeitherStopsTheSharedRequestNorMarksThePhoto) {
    CacheRig rig;
    CancellationSource firstCaller;
    // The first caller is the one that causes the request, so a request tied to its token would
    // stop with it and leave the second caller without an image.
    const auto first = start(rig.cache, 4, firstCaller.token());
    const auto second = start(rig.cache, 4);
    firstCaller.cancel();
    rig.answerLast(encodedImage(20, 10));
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    EXPECT_TRUE(second->image);
    EXPECT_TRUE(rig.cache.holds(4));

    // Nothing for a cancelled caller: `unavailable` stays as it was.
    CancellationSource cancelled;
    const auto nothing = start(rig.cache, 9, cancelled.token());
    cancelled.cancel();
    // With a live caller a host failure would put 9 into `unavailable`; the earlier cancellation
    // is what keeps it out.
    rig.source->fail(rig.source->requests.size() - 1);
    ASSERT_TRUE(eventually([&] { return nothing->done; }));
    EXPECT_FALSE(nothing->image);
    EXPECT_TRUE(rig.cache.unavailable().empty());
    EXPECT_FALSE(rig.cache.isInFlight(9));
}

TEST(RenderCacheTests, APhotoWithoutARenderIsMarkedAndAskedForAgain) {
    struct Case {
        const char* name;
        std::function<void(CacheRig&)> answer;
    };
    const std::vector<Case> cases = {
        {"host error", [](CacheRig& rig) { rig.source->fail(rig.source->requests.size() - 1); }},
        {"no bytes", [](CacheRig& rig) { rig.answerLast(std::nullopt); }},
        {"empty reply", [](CacheRig& rig) { rig.answerLast(Bytes{}); }},
        {"not an image",
         [](CacheRig& rig) {
             // Not empty, so it is the decoding that has to turn it down.
             rig.answerLast(Bytes{'n', 'o', 'p', 'e'});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRig rig;
        int availability = 0;
        QObject::connect(&rig.cache, &RenderCache::availabilityChanged, [&] { ++availability; });
        const auto failed = start(rig.cache, 8);
        c.answer(rig);
        ASSERT_TRUE(eventually([&] { return failed->done; }));
        EXPECT_FALSE(failed->image);
        EXPECT_EQ(rig.cache.unavailable(), std::set<std::int64_t>{8});
        EXPECT_FALSE(rig.cache.holds(8));

        // `unavailable` is not consulted: the host is asked again, and a render takes the id out.
        EXPECT_TRUE(rig.fetchAnswered(8));
        EXPECT_EQ(rig.source->count(8), 2u);
        EXPECT_TRUE(rig.cache.unavailable().empty());
        // One signal when 8 is marked and one when the render takes it out again.
        EXPECT_EQ(availability, 2);
    }
}

TEST(RenderCacheTests, ASessionThatIsGoneGivesNothing) {
    CacheRig rig;
    std::weak_ptr<FakeRenderSource> weak = rig.source;
    rig.source.reset();
    ASSERT_TRUE(weak.expired());
    const auto outcome = start(rig.cache, 1);
    ASSERT_TRUE(eventually([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->image);
    // A missing source is treated like a host without a render: the id is marked.
    EXPECT_EQ(rig.cache.unavailable(), std::set<std::int64_t>{1});
}

Bytes randomBytes(std::size_t size, unsigned seed) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// A PNG whose header claims `width` × `height`, with a valid header checksum.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = encodedImage(4, 4);
    const auto put = [&](std::size_t at, std::uint32_t value) {
        // PNG numbers are big-endian: 100000 is 0x000186A0 and is written as 00 01 86 A0.
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
    // hence offset 16. The height comes 4 bytes later.
    put(16, width);
    put(20, height);
    // The IHDR checksum covers its type and data (12 bytes from offset 12).
    std::uint32_t crc = 0xffffffffu;
    // Offsets 12 to 28 are 17 bytes: 4 of chunk type and 13 of header data. The stored checksum
    // starts right after them, at 29.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied only when that bit is set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, crc ^ 0xffffffffu);
    return png;
}

TEST(RenderCacheTests, RenderBytesThatAreNotAWholeImageOfASaneSizeDecodeToNothing) {
    const Bytes jpeg = encodedImage(300, 200, "JPEG");
    const Bytes png = encodedImage(300, 200, "PNG");
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<QSize> size;
    };
    // The sizes probe the limits: 3000 × 1500 is scaled to 2048 × 1024, but 4097 is one more than
    // 2 × 2048 and is refused. The header-only case keeps 33 bytes, 8 of signature and 25 of the
    // first chunk, so it states a size but has no pixels.
    const std::vector<Case> cases = {
        {"jpeg", jpeg, QSize(300, 200)},
        {"png", png, QSize(300, 200)},
        {"wider than a render is scaled to 2048", encodedImage(3000, 1500), QSize(2048, 1024)},
        {"random", randomBytes(4096, 7), std::nullopt},
        {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), std::nullopt},
        {"truncated png", Bytes(png.begin(), png.begin() + png.size() / 2), std::nullopt},
        {"header only", Bytes(png.begin(), png.begin() + 33), std::nullopt},
        {"twice a render's side", encodedImage(4097, 2), std::nullopt},
        {"header claiming 100000 square", pngClaiming(100000, 100000), std::nullopt},
        {"header claiming zero", pngClaiming(0, 10), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = RenderCache::decodeRender(c.bytes);
        // Stops on a mismatch, so the expected size below is read only when there is one.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (image) {
            EXPECT_EQ(image->size(), *c.size);
        }
    }
}

// A fetch is the cache's work: once the cache has gone, the host's late
// answer is neither stored nor published, and the caller hears that the fetch
// was cancelled.
TEST(RenderCacheTests, AFetchWhoseCacheWentEndsCancelledAndPublishesNothing) {
    auto source = std::make_shared<FakeRenderSource>();
    auto cache = std::make_unique<RenderCache>();
    cache->setSource(source);
    // Copied now, because the published image is looked up after the cache has been destroyed.
    const QString key = cache->key();
    struct Ended {
        bool done = false;
        std::exception_ptr error;
    };
    auto ended = std::make_shared<Ended>();
    [](QCoro::Task<std::optional<QImage>> fetch, std::shared_ptr<Ended> out) -> QCoro::Task<> {
        try {
            co_await std::move(fetch);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(cache->fetch(7), ended);
    turn();
    ASSERT_EQ(source->requests.size(), 1u);
    auto idle = std::make_shared<bool>(false);
    // Waits on the cache's task scope, which must not count as idle while a fetch is open.
    [](QCoro::Task<> waiting, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(waiting);
        *flag = true;
    }(cache->taskScope().idle(), idle);
    turn();
    EXPECT_FALSE(*idle) << "the fetch waits for the host";
    cache.reset();
    source->answer(0, encodedImage(64, 48));
    ASSERT_TRUE(eventually([&] { return ended->done; }));
    // Rethrowing a null exception_ptr is undefined, so the test has to stop here if nothing was
    // caught.
    ASSERT_TRUE(ended->error);
    EXPECT_THROW(std::rethrow_exception(ended->error), CancelledError);
    EXPECT_FALSE(RenderCache::publishedImage(key, 7));
}
}  // namespace
}  // namespace pax
