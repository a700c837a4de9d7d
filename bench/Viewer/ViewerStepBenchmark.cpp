// A step to the next 24 MP JPEG in the viewer over a real library, from the
// step until the full image is on screen (the viewer's 0.18 s pause left
// out), beside the store's highResImage of the same files alone in the same
// run. Each original is decoded afresh (the decoded-original cache is emptied
// first). Prints both and their ratio (aim: at most 1.1).
//
//   ViewerStepBenchmark [--photos=N] [--megapixels=M]   (defaults 4 and 24)

#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "Previews/ImageLibrary.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerNavigation.h"
#include "Viewer/LibraryViewerServices.h"
#include "Viewer/PhotoViewerModel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include "../support/BenchOptions.h"

namespace fs = std::filesystem;
using namespace pax;

namespace {

// At least 2, as main enforces: neighbouring positions then always show different photos. With one
// file, untilFullImage could find the wanted id on screen already after a step.
int photoCount = 4;
int megapixels = 24;
// Positions enough for every step of a run; position p shows file p mod photoCount.
constexpr std::int64_t listLength = 1'000'000;

void makeJPEG(const fs::path& file, int seed) {
    // Solves for a 3:2 image: 24 megapixels give the root of 36,000,000, so 6000 by 4000.
    const int width = static_cast<int>(std::sqrt(megapixels * 1e6 * 3 / 2));
    const int height = width * 2 / 3;
    VipsImage *xyz = nullptr, *x = nullptr, *noise = nullptr, *sum = nullptr, *cast = nullptr, *rgb = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_gaussnoise(&noise, width, height, "sigma", 8.0, "mean", 100.0 + seed, "seed", seed, nullptr);
    vips_add(x, noise, &sum, nullptr);
    vips_cast_uchar(sum, &cast, nullptr);
    VipsImage* bands[3] = {cast, cast, cast};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    // The calls above mostly set up a pipeline; libvips computes the pixels as the save pulls them
    // through, so the images are released only after it.
    if (vips_jpegsave(rgb, file.c_str(), "Q", 90, nullptr)) throw std::runtime_error(vips_error_buffer());
    for (VipsImage* image : {xyz, x, noise, sum, cast, rgb}) g_object_unref(image);
}

struct Library {
    fs::path folder;
    AppSettings settings{UserDefaults::standard()};
    std::unique_ptr<LibraryStore> store;
    std::vector<Photo> photos;

    Library() {
        char pattern[] = "/tmp/paxellon-viewer-step-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("no scratch folder");
        folder = pattern;
        overrideTestDataDirectoryForTesting(folder / "data");
        fs::create_directories(folder / "originals");
        store = std::make_unique<LibraryStore>(settings, store::Services{}, LibraryStore::Options{true});
        pax::waitFor(store->open());
        if (!store->db()) throw std::runtime_error("the library did not open");
        Archive archive;
        archive.name = "Bench";
        archive.kind = ArchiveKind::fileSystem;
        archive.lastResolvedPath = (folder / "originals").string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark((folder / "originals").string());
        archive.createdAt = archive.updatedAt = now();
        archive = store->db()->insertArchive(archive);
        std::vector<Photo> rows;
        for (int index = 0; index < photoCount; ++index) {
            const std::string name = "photo-" + std::to_string(index) + ".jpg";
            makeJPEG(folder / "originals" / name, index);
            Photo photo;
            photo.archiveId = *archive.id;
            photo.relativePath = photo.fileName = name;
            photo.fileExtension = "jpg";
            // The rows go in after the store has opened, so its search at opening for complete
            // photos without a preview does not meet them; none is made here.
            photo.processingState = ProcessingState::complete;
            photo.createdAt = photo.updatedAt = now();
            rows.push_back(photo);
        }
        const auto ids = store->db()->insertPhotos(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].id = ids[i];
            photos.push_back(rows[i]);
        }
        // The archive was inserted straight into the database, so the store has to read its
        // archives again to know it.
        pax::waitFor(store->reloadArchives());
    }
    ~Library() {
        store.reset();
        overrideTestDataDirectoryForTesting({});
        fs::remove_all(folder);
    }
    // Wraps round the files: with 4 photos, position 5 gives photo 1. Positions must not be
    // negative.
    const Photo& at(std::int64_t position) const {
        return photos[static_cast<std::size_t>(position % photoCount)];
    }
};

// Benchmark functions receive only their State, so they reach the library here. It points at
// main's local object and owns nothing.
Library* library = nullptr;

QCoro::Task<> noPause(std::chrono::milliseconds, CancellationToken) {
    co_return;
}

std::unique_ptr<PhotoViewerModel> openViewer() {
    // Serves the half-open range from start up to, but not including, end. The lambda captures
    // nothing and goes through the global pointer, which matters for a coroutine: captures live in
    // the lambda object and not in the coroutine's frame.
    auto fetch = [](std::int64_t start, std::int64_t end) -> QCoro::Task<std::vector<std::optional<Photo>>> {
        std::vector<std::optional<Photo>> block;
        for (auto position = start; position < end; ++position) block.emplace_back(library->at(position));
        co_return block;
    };
    ViewerOpening opening;
    opening.navigation = ViewerNavigation::make(listLength, 0, library->at(0), {}, fetch);
    return std::make_unique<PhotoViewerModel>(std::make_shared<LibraryViewerServices>(*library->store),
                                              std::move(opening), ViewerPlayerFactories{}, noPause);
}

// Just after a step the previous photo may still be shown in full, so the id must match too. A
// failed load also ends the wait, so a caller that needs the image asks fullLoadFailed afterwards.
// Waiting for events lets the load's completion be delivered without spinning.
void untilFullImage(const PhotoViewerModel& viewer) {
    const auto wanted = viewer.navigation()->current().id;
    while (!(viewer.hasFullImage() && viewer.displayedPhoto().id == wanted) && !viewer.fullLoadFailed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void stepToNext(benchmark::State& state) {
    auto viewer = openViewer();
    // The first photo is loaded before timing starts, so each iteration is a step from a finished
    // image.
    untilFullImage(*viewer);
    for (auto _ : state) {
        // Emptying the cache is kept out of the timing; without it, files met again after
        // photoCount steps could come from memory.
        state.PauseTiming();
        sharedOriginalPreviewCache().removeAll();
        state.ResumeTiming();
        if (!pax::waitFor(viewer->step(1))) state.SkipWithError("the step did not move");
        untilFullImage(*viewer);
        if (viewer->fullLoadFailed()) state.SkipWithError("no full image");
    }
    state.SetItemsProcessed(state.iterations());
}

void highResImageAlone(benchmark::State& state) {
    std::int64_t position = 1;
    for (auto _ : state) {
        state.PauseTiming();
        sharedOriginalPreviewCache().removeAll();
        state.ResumeTiming();
        auto image = pax::waitFor(library->store->highResImage(library->at(position++), 4096, false));
        if (!image) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time, since the main thread sleeps in the event loop while waiting and its CPU time would
// leave that out.
BENCHMARK(stepToNext)->Name("Viewer/stepToNext24MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(highResImageAlone)->Name("Viewer/highResImage24MP")->Unit(benchmark::kMillisecond)->UseRealTime();

// Mean seconds of one step (or one decode) over a few rounds of every file.
template <class F>
double meanSeconds(F&& once) {
    const int rounds = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds * photoCount; ++round) {
        // This falls inside the timed stretch, but alike for both sides of the ratio. 3 rounds of
        // 4 files make 12 calls, and whole rounds touch each file equally often wherever the
        // positions start.
        sharedOriginalPreviewCache().removeAll();
        once();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           (rounds * photoCount);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    // Read before the library is made, whose constructor uses both values. Text that is not a
    // number makes stoi throw.
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"photos", [&](const std::string& value) { photoCount = std::max(2, std::stoi(value)); }},
         {"megapixels", [&](const std::string& value) { megapixels = std::max(1, std::stoi(value)); }}});
    QCoreApplication app(count, argv);
    // Needed before the library below, which writes its JPEGs with libvips.
    initialiseImageLibraries();
    Library made;
    library = &made;

    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto viewer = openViewer();
    untilFullImage(*viewer);
    const double step = meanSeconds([&] {
        pax::waitFor(viewer->step(1));
        untilFullImage(*viewer);
    });
    std::int64_t position = 0;
    const double alone = meanSeconds(
        [&] { pax::waitFor(library->store->highResImage(library->at(position++), 4096, false)); });
    std::printf("%d MP: step to full image %.1f ms, highResImage alone %.1f ms, ratio %.2f\n", megapixels,
                step * 1e3, alone * 1e3, step / alone);
    // The viewer uses the store and, through its fetch, the global pointer, so it goes before the
    // pointer is cleared and the library is destroyed.
    viewer.reset();
    library = nullptr;
    return 0;
}
