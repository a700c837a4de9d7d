// The preview store and the disk cache as a main-thread model uses them: from
// a coroutine on the main thread, which never blocks on the files.

#include "Previews/PreviewDiskCache.h"
#include "Previews/PreviewStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace pax {
namespace {

// QObject::thread gives the thread the application object lives on, so a QCoreApplication must
// exist before this is called.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(PreviewCoroutineFaces, StoreCallsRunOffTheMainThreadAndComeBack) {
    const auto folder = testing::makeScratchFolder("paxellon-faces-");
    // Named outside the coroutine because the lambda holds it by reference. The store and the
    // closure must both outlive the coroutine that runToEnd drives.
    auto store = PreviewStore::open(folder / "previews.sqlite");
    // Values are named before co_await (GCC 12 destroys temporaries built inside it twice).
    auto body = [&]() -> QCoro::Task<> {
        // Both photos belong to archive 9, so its total below is 100 + 50 = 150 bytes.
        std::vector<PreviewRecord> records{{1, 9, Blob(100, 1)}, {2, 9, Blob(50, 2)}};
        co_await store->savePreviewsAsync(records);
        EXPECT_TRUE(onMainThread());
        const Blob expected(100, 1);
        EXPECT_EQ(co_await store->previewDataAsync(1), expected);
        // Photo 3 was never saved; it is left out of the result without an error, which gives two
        // entries for three ids.
        std::vector<std::int64_t> asked{1, 2, 3};
        const auto found = co_await store->previewsByPhotoIDAsync(asked);
        EXPECT_EQ(found.size(), 2u);
        EXPECT_EQ(co_await store->totalBytesAsync(9), 150);
        std::vector<std::int64_t> gone{1};
        co_await store->deletePreviewsAsync(gone);
        EXPECT_FALSE(co_await store->previewDataAsync(1));
        EXPECT_TRUE(onMainThread());
    };
    testing::runToEnd(body());
}

TEST(PreviewCoroutineFaces, ArchiveWideCallsComeBackWithTheirEffect) {
    const auto folder = testing::makeScratchFolder("paxellon-faces-");
    auto store = PreviewStore::open(folder / "previews.sqlite");
    auto body = [&]() -> QCoro::Task<> {
        // Archive 9 holds photos 1 and 2 with 150 bytes, archive 4 holds photo 3 with 10.
        std::vector<PreviewRecord> records{{1, 9, Blob(100, 1)}, {2, 9, Blob(50, 2)}, {3, 4, Blob(10, 3)}};
        co_await store->savePreviewsAsync(records);
        // Photos 3 and 1 are stored, so only 7 comes back as missing.
        std::vector<std::int64_t> asked{3, 1, 7};
        const std::vector<std::int64_t> missing{7};
        EXPECT_EQ(co_await store->photoIDsMissingPreviewsAsync(asked), missing);
        // The target comes first and the source second: afterwards 9 counts 0 bytes and 10 counts
        // the 150.
        co_await store->moveArchiveAsync(10, 9);
        EXPECT_EQ(co_await store->totalBytesAsync(9), 0);
        EXPECT_EQ(co_await store->totalBytesAsync(10), 150);
        // The list names the archives that stay. Archive 4 is not in it, so its single record,
        // photo 3, is deleted and the call returns 1.
        std::vector<std::int64_t> keep{10};
        EXPECT_EQ(co_await store->deleteOrphansAsync(keep), 1);
        EXPECT_FALSE(co_await store->previewDataAsync(3));
        co_await store->deleteArchiveAsync(10);
        // Without an archive id the total covers the whole store. Zero here needs both the orphan
        // pass and the archive delete to have worked.
        EXPECT_EQ(co_await store->totalBytesAsync(), 0);
        // The store is empty by now, so a new record goes in first; otherwise the check after
        // deleteAllAsync would pass even if that call did nothing.
        std::vector<PreviewRecord> again(1);
        again[0].photoId = 5;
        again[0].archiveId = 4;
        again[0].bytes = Blob(20, 5);
        co_await store->savePreviewsAsync(again);
        co_await store->deleteAllAsync();
        EXPECT_FALSE(co_await store->previewDataAsync(5));
        EXPECT_TRUE(onMainThread());
    };
    testing::runToEnd(body());
}

TEST(PreviewCoroutineFaces, DiskCacheCallsRunOffTheMainThreadAndComeBack) {
    const auto folder = testing::makeScratchFolder("paxellon-faces-");
    PreviewDiskCache::Pressure pressure;
    // A fixed 10 GB of free space keeps the result independent of the disk the test runs on.
    pressure.probe = [](const std::filesystem::path&) { return std::optional<std::int64_t>(10'000'000'000); };
    PreviewDiskCache cache(PreviewCacheLocation{folder / "Previews"}, 1'000'000, pressure);
    auto body = [&]() -> QCoro::Task<> {
        std::map<std::int64_t, Blob> previews{{5, Blob(30, 7)}};
        const std::string host = "host";
        co_await cache.storePreviewsAsync(host, previews, cache.writeEpoch(host));
        EXPECT_TRUE(onMainThread());
        // Only photo 5 was stored, so asking for 5 and 6 finds one.
        std::vector<std::int64_t> asked{5, 6};
        const auto found = co_await cache.cachedPreviewsAsync(host, asked);
        EXPECT_EQ(found.size(), 1u);
        co_await cache.forgetAsync(host);
        std::vector<std::int64_t> again{5};
        const auto after = co_await cache.cachedPreviewsAsync(host, again);
        EXPECT_TRUE(after.empty());
        EXPECT_TRUE(onMainThread());
    };
    testing::runToEnd(body());
    // The forget took the 30 stored bytes off the count again.
    EXPECT_EQ(cache.total(), 0);
}

}  // namespace
}  // namespace pax
