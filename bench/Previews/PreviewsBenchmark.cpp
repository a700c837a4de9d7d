// Decoding stored previews, and the thumbnail cache under many tile requests.
//   PreviewsBenchmark --benchmark_filter=Decode
// Decode figures are previews per second (items_per_second). The cache figures
// are requests per second from 8 threads that each ask for every photo once,
// in their own order: "Cold" starts empty with the library's limits (2,000
// entries, 256 MiB), so most requests read and decode; "Warm" asks for photos
// already cached.

#include "Database/DatabasePool.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewStore.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TinyThumbnailEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>

namespace {

using namespace pax;

PreviewImage photoLikeImage(int width, int height) {
    auto image = PreviewImage::allocate(width, height, PreviewPixelFormat::rgba8);
    std::mt19937 noise(7);
    for (int y = 0; y < height; ++y) {
        auto* row = image.mutableRow(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = static_cast<std::uint8_t>(255.0 * x / width);
            row[4 * x + 1] = static_cast<std::uint8_t>(255.0 * y / height);
            row[4 * x + 2] = static_cast<std::uint8_t>(128 + 50 * std::sin(x / 7.0) + noise() % 16);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

const std::vector<std::uint8_t>& avifPreview() {
    static const auto bytes = TinyThumbnailEncoder::encodeAVIF(photoLikeImage(512, 384), 60);
    return bytes;
}

const std::vector<std::uint8_t>& jpegPreview() {
    static const auto bytes =
        TinyThumbnailEncoder::encode(photoLikeImage(512, 384), PreviewFileType::jpeg, 0.6);
    return bytes;
}

void DecodeAVIF512(benchmark::State& state) {
    const auto& bytes = avifPreview();
    for (auto _ : state) benchmark::DoNotOptimize(StoredPreviewPolicy::decodeImage(bytes));
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(DecodeAVIF512)->Unit(benchmark::kMillisecond);

void DecodeJPEG512(benchmark::State& state) {
    const auto& bytes = jpegPreview();
    for (auto _ : state) benchmark::DoNotOptimize(StoredPreviewPolicy::decodeImage(bytes));
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(DecodeJPEG512)->Unit(benchmark::kMillisecond);

constexpr int photoCount = 10'000;

// One preview database of 10,000 previews (the low-quality AVIF size), made
// once per process in a private scratch folder that goes when the process ends.
class BenchmarkLibrary {
public:
    BenchmarkLibrary() {
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        store = PreviewStore::open(folder / "previews.sqlite");
        const auto bytes = TinyThumbnailEncoder::encodeAVIF(photoLikeImage(256, 192), 50);
        std::vector<PreviewRecord> rows;
        for (int id = 1; id <= photoCount; ++id) rows.push_back({id, 1, bytes});
        store->savePreviews(rows);
    }
    ~BenchmarkLibrary() {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BenchmarkLibrary(const BenchmarkLibrary&) = delete;
    BenchmarkLibrary& operator=(const BenchmarkLibrary&) = delete;

    std::filesystem::path folder;
    std::shared_ptr<PreviewStore> store;
};

std::shared_ptr<PreviewStore> benchmarkStore() {
    static const BenchmarkLibrary library;
    return library.store;
}

std::shared_ptr<ThumbnailCache> sharedCache;

void ThumbnailCacheThroughput(benchmark::State& state, bool warm) {
    const auto store = benchmarkStore();
    // Warm runs ask for 1,000 photos that all fit in the cache.
    const int asked = warm ? 1000 : photoCount;
    if (state.thread_index() == 0) {
        sharedCache = ThumbnailCache::create(2000, 268'435'456);
        if (warm)
            for (int id = 1; id <= asked; ++id) sharedCache->image(id, store);
    }
    std::vector<std::int64_t> order(static_cast<std::size_t>(asked));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(state.thread_index())));
    std::int64_t missing = 0;
    for (auto _ : state) {
        for (const auto id : order)
            if (!sharedCache->image(id, store)) ++missing;
    }
    state.SetItemsProcessed(state.iterations() * asked);
    state.counters["missing"] = static_cast<double>(missing);
    if (state.thread_index() == 0) state.counters["cached"] = static_cast<double>(sharedCache->count());
}

void ThumbnailCacheCold(benchmark::State& state) {
    ThumbnailCacheThroughput(state, false);
}
void ThumbnailCacheWarm(benchmark::State& state) {
    ThumbnailCacheThroughput(state, true);
}
BENCHMARK(ThumbnailCacheCold)->Threads(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailCacheWarm)->Threads(8)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
