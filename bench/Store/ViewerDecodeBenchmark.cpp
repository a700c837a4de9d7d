// The viewer's decode of camera-sized originals straight to 4096 and 1024
// pixels, beside a direct vips_thumbnail call and the `vipsthumbnail` program
// (writing vips's own uncompressed format) on the same files in the same run,
// and a hit of the decoded-original cache. Prints images per second and the
// ratios to both (aim: at least 0.9).
//
//   ViewerDecodeBenchmark [--photos=N] [--megapixels=M]   (defaults 4 and 12)

#include "Previews/ImageLibrary.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include "../support/BenchOptions.h"

namespace fs = std::filesystem;
using namespace pax;

namespace {

int photos = 4;
int megapixels = 12;
fs::path folder;
Blob bookmark;

void makeJPEG(const fs::path& file, int seed) {
    const int width = static_cast<int>(std::sqrt(megapixels * 1e6 * 4 / 3));
    const int height = width * 3 / 4;
    VipsImage *xyz = nullptr, *x = nullptr, *noise = nullptr, *sum = nullptr, *cast = nullptr, *rgb = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_gaussnoise(&noise, width, height, "sigma", 8.0, "mean", 100.0 + seed, "seed", seed, nullptr);
    vips_add(x, noise, &sum, nullptr);
    vips_cast_uchar(sum, &cast, nullptr);
    VipsImage* bands[3] = {cast, cast, cast};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    if (vips_jpegsave(rgb, file.c_str(), "Q", 90, nullptr)) throw std::runtime_error(vips_error_buffer());
    for (VipsImage* image : {xyz, x, noise, sum, cast, rgb}) g_object_unref(image);
}

std::string name(int index) {
    return "photo-" + std::to_string(index) + ".jpg";
}

void viewerDecode(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    int index = 0;
    for (auto _ : state) {
        sharedOriginalPreviewCache().removeAll();
        auto image = LibraryStore::decodeOriginal({}, bookmark, name(index++ % photos), 1, edge, false);
        if (!image) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}

void directThumbnail(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    int index = 0;
    for (auto _ : state) {
        VipsImage* thumb = nullptr;
        const auto file = folder / name(index++ % photos);
        if (vips_thumbnail(file.c_str(), &thumb, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr))
            state.SkipWithError("vips_thumbnail failed");
        void* memory = thumb ? vips_image_write_to_memory(thumb, nullptr) : nullptr;
        benchmark::DoNotOptimize(memory);
        g_free(memory);
        if (thumb) g_object_unref(thumb);
    }
    state.SetItemsProcessed(state.iterations());
}

void cacheHit(benchmark::State& state) {
    sharedOriginalPreviewCache().removeAll();
    LibraryStore::decodeOriginal({}, bookmark, name(0), 1, 1024, false);
    for (auto _ : state) {
        auto image = LibraryStore::decodeOriginal({}, bookmark, name(0), 1, 1024, false);
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(viewerDecode)
    ->Name("Viewer/decode")
    ->Arg(4096)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(directThumbnail)
    ->Name("Viewer/vips_thumbnail")
    ->Arg(4096)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(cacheHit)->Name("Viewer/cacheHit")->Unit(benchmark::kMicrosecond)->UseRealTime();

// Images per second of one road over every file, a few rounds.
template <class F>
double rate(F&& decode) {
    const int rounds = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round)
        for (int index = 0; index < photos; ++index) decode(index);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rounds * photos / seconds;
}

// One run of the outside program over one file; false when it failed.
bool vipsthumbnailProgram(const fs::path& file, int edge, const fs::path& out) {
    std::string size = std::to_string(edge);
    std::string input = file.string();
    std::string output = (out / "%s.v").string();
    std::string sizeFlag = "-s";
    std::string outputFlag = "-o";
    std::string program = "vipsthumbnail";
    char* arguments[] = {program.data(),    input.data(),  sizeFlag.data(), size.data(),
                         outputFlag.data(), output.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, arguments, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"photos", [&](const std::string& value) { photos = std::max(1, std::stoi(value)); }},
         {"megapixels", [&](const std::string& value) { megapixels = std::max(1, std::stoi(value)); }}});
    QCoreApplication app(count, argv);
    initialiseImageLibraries();
    char pattern[] = "/tmp/paxellon-viewer-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    folder = pattern;
    for (int index = 0; index < photos; ++index) makeJPEG(folder / name(index), index);
    bookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());

    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const int edge : {4096, 1024}) {
        const double viewer = rate([&](int index) {
            sharedOriginalPreviewCache().removeAll();
            LibraryStore::decodeOriginal({}, bookmark, name(index), 1, edge, false);
        });
        const double direct = rate([&](int index) {
            VipsImage* thumb = nullptr;
            const auto file = folder / name(index);
            vips_thumbnail(file.c_str(), &thumb, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr);
            void* memory = thumb ? vips_image_write_to_memory(thumb, nullptr) : nullptr;
            g_free(memory);
            if (thumb) g_object_unref(thumb);
        });
        const fs::path out = folder / "program";
        fs::create_directories(out);
        bool programRan = true;
        const double program = rate([&](int index) {
            programRan = vipsthumbnailProgram(folder / name(index), edge, out) && programRan;
        });
        if (!programRan) {
            std::fprintf(stderr, "the vipsthumbnail program did not run\n");
            return 1;
        }
        std::printf(
            "%d px: viewer %.1f images/s, vips_thumbnail %.1f images/s (ratio %.2f), vipsthumbnail program "
            "%.1f "
            "images/s (ratio %.2f)\n",
            edge, viewer, direct, viewer / direct, program, viewer / program);
    }
    fs::remove_all(folder);
    return 0;
}
