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

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(PreviewCoroutineFaces, StoreCallsRunOffTheMainThreadAndComeBack) {
    const auto folder = testing::makeScratchFolder("paxellon-faces-");
    auto store = PreviewStore::open(folder / "previews.sqlite");
    // Values are named before co_await (GCC 12 destroys temporaries built inside it twice).
    auto body = [&]() -> QCoro::Task<> {
        std::vector<PreviewRecord> records{{1, 9, Blob(100, 1)}, {2, 9, Blob(50, 2)}};
        co_await store->savePreviewsAsync(records);
        EXPECT_TRUE(onMainThread());
        const Blob expected(100, 1);
        EXPECT_EQ(co_await store->previewDataAsync(1), expected);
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

TEST(PreviewCoroutineFaces, DiskCacheCallsRunOffTheMainThreadAndComeBack) {
    const auto folder = testing::makeScratchFolder("paxellon-faces-");
    PreviewDiskCache::Pressure pressure;
    pressure.probe = [](const std::filesystem::path&) { return std::optional<std::int64_t>(10'000'000'000); };
    PreviewDiskCache cache(PreviewCacheLocation{folder / "Previews"}, 1'000'000, pressure);
    auto body = [&]() -> QCoro::Task<> {
        std::map<std::int64_t, Blob> previews{{5, Blob(30, 7)}};
        const std::string host = "host";
        co_await cache.storePreviewsAsync(host, previews, cache.writeEpoch(host));
        EXPECT_TRUE(onMainThread());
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
    EXPECT_EQ(cache.total(), 0);
}

}  // namespace
}  // namespace pax
