// The stack review's thumbnails: 200 items each reading its stored AVIF
// preview and decoding it off the main thread, from their creation until all
// have loaded, beside PreviewAVIF decoding the same 200 byte strings one after
// another in the same run. Prints thumbnails per second of both and their
// ratio (aim: at least 0.9).
//
//   SheetsBenchmark [--thumbnails=N]   (default 200)

#include "Previews/ImageLibrary.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewStore.h"
#include "Sheets/StackReviewModel.h"
#include "Sheets/StackThumbnail.h"

#include <QGuiApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>
#include "../support/BenchOptions.h"

namespace fs = std::filesystem;
using namespace pax;

namespace {

// Fills a temporary preview store with encoded pictures, then times two ways of turning them into
// images: StackThumbnail items waited for in the event loop, and direct decode calls one after
// another. main parses thumbnailCount first, because the number of saved records and of stored
// byte strings depends on it, then sets up the globals that both rounds read. loadAll and
// decodeAll each handle thumbnailCount pictures per call. They run once under Google Benchmark and
// again under perSecond, whose rates give the printed ratio.
int thumbnailCount = 200;
// Distinct pictures; the stored previews cycle through them.
constexpr int pictureCount = 16;
constexpr int width = 512;
constexpr int height = 384;

std::shared_ptr<PreviewStore> previews;
std::unique_ptr<StackReviewModel> review;
// Entry 0 belongs to photo ID 1, entry 1 to ID 2 and so on. Each holds the bytes also saved to the
// store under that ID, so both rounds decode equal input.
std::vector<Blob> stored;

Blob encodedPicture(int seed) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    // Seeding with the picture's number makes the noise repeatable, so every run encodes the same
    // pixels.
    QRandomGenerator random(static_cast<quint32>(seed));
    // Smooth bands with a little noise, as a photo's preview compresses.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &rgba[(std::size_t(y) * width + x) * 4];
            // Wraps round at 256: with seed 1, x = 250 gives 263 % 256 = 7.
            pixel[0] = std::uint8_t((x + seed * 13) % 256);
            pixel[1] = std::uint8_t((y * 2 + seed * 7) % 256);
            pixel[2] = std::uint8_t(128 + random.bounded(16));
            pixel[3] = 255;
        }
    // The stride is 512 × 4 = 2,048 bytes, matching the unpadded rows written above.
    auto bytes = PreviewAVIF::encode(rgba, width, height, std::size_t(width) * 4, std::nullopt, 60);
    if (!bytes) throw std::runtime_error("AVIF encoding failed");
    return *bytes;
}

// Creates the items, waits until every one has decoded, then drops them.
void loadAll() {
    std::vector<std::unique_ptr<StackThumbnail>> items;
    items.reserve(std::size_t(thumbnailCount));
    for (int id = 1; id <= thumbnailCount; ++id) {
        auto item = std::make_unique<StackThumbnail>();
        item->setReview(review.get());
        item->setPhotoID(id);
        items.push_back(std::move(item));
    }
    // Stops at the first item still loading and is asked again after each batch of events, so the
    // wait ends only when all items are loaded at the same time.
    const auto allLoaded = [&] {
        for (const auto& item : items)
            if (!item->loaded()) return false;
        return true;
    };
    while (!allLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void decodeAll() {
    for (const auto& bytes : stored) {
        auto image = PreviewAVIF::decode(bytes);
        if (!image) throw std::runtime_error("AVIF decoding failed");
        benchmark::DoNotOptimize(image);
    }
}

void stackThumbnails(benchmark::State& state) {
    for (auto _ : state) loadAll();
    state.SetItemsProcessed(state.iterations() * thumbnailCount);
}

void previewAVIFDecode(benchmark::State& state) {
    for (auto _ : state) decodeAll();
    state.SetItemsProcessed(state.iterations() * thumbnailCount);
}

// Wall time is needed because the decoding happens on other threads, which the main thread's CPU
// time would leave out. The peer uses it too, so the two rates compare.
BENCHMARK(stackThumbnails)->Name("Sheets/stackThumbnails")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(previewAVIFDecode)->Name("Sheets/PreviewAVIF_decode")->Unit(benchmark::kMillisecond)->UseRealTime();

template <class F>
double perSecond(F&& round) {
    const int rounds = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) round();
    // Three rounds of 200 in 1.5 s give 600 / 1.5 = 400 per second.
    return rounds * thumbnailCount /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A count below 1 is raised to 1, so a rate never comes from an empty round.
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"thumbnails", [&](const std::string& value) { thumbnailCount = std::max(1, std::stoi(value)); }}});
    QGuiApplication app(count, argv);
    initialiseImageLibraries();
    char pattern[] = "/tmp/paxellon-sheets-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;
    previews = PreviewStore::open(folder / "previews.sqlite");
    std::vector<Blob> pictures;
    for (int seed = 0; seed < pictureCount; ++seed) pictures.push_back(encodedPicture(seed));
    std::vector<PreviewRecord> records;
    for (int id = 1; id <= thumbnailCount; ++id) {
        // IDs start at 1, as in loadAll. With 16 pictures, ID 16 gets picture 0 and ID 17 picture
        // 1.
        records.push_back({id, 1, pictures[std::size_t(id % pictureCount)]});
        stored.push_back(records.back().bytes);
    }
    previews->savePreviews(records);
    review = std::make_unique<StackReviewModel>(QStringLiteral("Bench"), 0, std::vector<StackReviewItem>{},
                                                previews);

    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Measured apart from the registered benchmarks, so the ratio is printed even when a benchmark
    // filter leaves them out.
    const double thumbnails = perSecond(loadAll);
    const double decoded = perSecond(decodeAll);
    std::printf("%d thumbnails: stack thumbnails %.0f/s, PreviewAVIF decode %.0f/s, ratio %.2f\n",
                thumbnailCount, thumbnails, decoded, thumbnails / decoded);
    // The model was given the store, so it goes first, then the store, and only then the folder
    // with the database file.
    review.reset();
    previews.reset();
    fs::remove_all(folder);
    return 0;
}
