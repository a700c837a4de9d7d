// The viewer's decode of camera-sized originals straight to 4096 and 1024
// pixels, beside a direct vips_thumbnail call and the `vipsthumbnail` program
// (the same size, never enlarged, written in vips's own uncompressed format)
// on the same files in the same run, and a hit of the decoded-original cache.
// Upright files and files turned by their EXIF orientation (as portrait
// camera photos are). Prints images per second, the ratios to both peers (aim:
// at least 0.9), and where the viewer's time goes: the decode itself against
// the rest of its road, CPU in user and kernel, and the page faults per image
// as a multiple of the image's own size (each full-size copy of the image
// costs about one).
//
//   ViewerDecodeBenchmark [--photos=N] [--megapixels=M]   (defaults 4 and 12)

#include "Indexing/ImageDecoding.h"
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
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../support/BenchOptions.h"

namespace fs = std::filesystem;
using namespace pax;

namespace {

int photos = 4;
int megapixels = 12;
fs::path folder;
Blob bookmark;

void makeJPEG(const fs::path& file, int seed, int orientation) {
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
    if (orientation != 1) vips_image_set_int(rgb, VIPS_META_ORIENTATION, orientation);
    if (vips_jpegsave(rgb, file.c_str(), "Q", 90, nullptr)) throw std::runtime_error(vips_error_buffer());
    for (VipsImage* image : {xyz, x, noise, sum, cast, rgb}) g_object_unref(image);
}

// Camera photos held sideways are stored on their side with orientation 6.
constexpr int turnedOrientation = 6;

std::string name(int index, bool turned = false) {
    return (turned ? "turned-" : "photo-") + std::to_string(index) + ".jpg";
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

void viewerDecodeTurned(benchmark::State& state) {
    const int edge = static_cast<int>(state.range(0));
    int index = 0;
    for (auto _ : state) {
        sharedOriginalPreviewCache().removeAll();
        auto image = LibraryStore::decodeOriginal({}, bookmark, name(index++ % photos, true), 1, edge, false);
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
BENCHMARK(viewerDecodeTurned)
    ->Name("Viewer/decodeTurned")
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(directThumbnail)
    ->Name("Viewer/vips_thumbnail")
    ->Arg(4096)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(cacheHit)->Name("Viewer/cacheHit")->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one road cost over every file, a few rounds: wall time, CPU and
// minor page faults, of this process or of the children it waited for.
struct Cost {
    double seconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    double faults = 0;
    int images = 0;

    double perSecond() const { return images / seconds; }
    double milliseconds() const { return seconds * 1e3 / images; }
};

double cpuSeconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// One way of decoding a file by its index; its cost is this process's
// (RUSAGE_SELF) or that of the children it waited for (RUSAGE_CHILDREN).
struct Road {
    int who = RUSAGE_SELF;
    std::function<void(int index)> run;
};

// Every road over every file, a few rounds, the roads taken in turn on each
// file so that a change in the machine's load falls on all of them alike.
std::vector<Cost> measure(const std::vector<Road>& roads) {
    const int rounds = 3;
    std::vector<Cost> costs(roads.size());
    for (int round = 0; round < rounds; ++round)
        for (int index = 0; index < photos; ++index)
            for (std::size_t road = 0; road < roads.size(); ++road) {
                rusage before{}, after{};
                ::getrusage(roads[road].who, &before);
                const auto start = std::chrono::steady_clock::now();
                roads[road].run(index);
                Cost& cost = costs[road];
                cost.seconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ::getrusage(roads[road].who, &after);
                cost.images += 1;
                cost.userSeconds += cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime);
                cost.systemSeconds += cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime);
                cost.faults += static_cast<double>(after.ru_minflt - before.ru_minflt);
            }
    return costs;
}

// "CPU 80 user + 9 kernel ms, 9,400 faults = 1.0× the image" for one image.
std::string spending(const Cost& cost, double imageBytes) {
    const double faults = cost.faults / cost.images;
    char text[160];
    std::snprintf(text, sizeof text, "CPU %.0f user + %.0f kernel ms, %.0f faults = %.1fx the image",
                  cost.userSeconds * 1e3 / cost.images, cost.systemSeconds * 1e3 / cost.images, faults,
                  faults * static_cast<double>(::sysconf(_SC_PAGESIZE)) / imageBytes);
    return text;
}

// One run of the outside program over one file, never enlarging it (as the
// viewer does not); false when it failed.
bool vipsthumbnailProgram(const fs::path& file, int edge, const fs::path& out) {
    std::string size = std::to_string(edge) + "x" + std::to_string(edge) + ">";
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
    for (int index = 0; index < photos; ++index) {
        makeJPEG(folder / name(index), index, 1);
        makeJPEG(folder / name(index, true), index, turnedOrientation);
    }
    bookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());

    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("load %.2f %.2f %.2f; per image:\n", load[0], load[1], load[2]);
    const struct {
        int edge;
        bool turned;
    } cases[] = {{4096, false}, {4096, true}, {1024, false}};
    for (const auto& c : cases) {
        const int edge = c.edge;
        const bool turned = c.turned;
        sharedOriginalPreviewCache().removeAll();
        const auto sample = LibraryStore::decodeOriginal({}, bookmark, name(0, turned), 1, edge, false);
        if (!sample) {
            std::fprintf(stderr, "the viewer decoded nothing\n");
            return 1;
        }
        const double imageBytes = static_cast<double>(sample->stride) * sample->height;
        const fs::path out = folder / "program";
        fs::create_directories(out);
        bool programRan = true;
        const auto costs = measure({
            {RUSAGE_SELF,
             [&](int index) {
                 // Its image is let go within its own time, as every other
                 // road's is: held on, the next road would map its image with
                 // less memory just freed, which on its own moved tens of
                 // milliseconds from one road to the other.
                 sharedOriginalPreviewCache().removeAll();
                 LibraryStore::decodeOriginal({}, bookmark, name(index, turned), 1, edge, false);
                 sharedOriginalPreviewCache().removeAll();
             }},
            {RUSAGE_SELF,
             [&](int index) {
                 auto source = DecoderSource::fromFile(folder / name(index, turned), false);
                 auto thumbnail = source ? source->thumbnail(edge) : std::nullopt;
                 auto image = thumbnail ? thumbnail->toPreviewImage() : PreviewImage{};
                 benchmark::DoNotOptimize(image);
             }},
            {RUSAGE_SELF,
             [&](int index) {
                 VipsImage* thumb = nullptr;
                 const auto file = folder / name(index, turned);
                 vips_thumbnail(file.c_str(), &thumb, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr);
                 void* memory = thumb ? vips_image_write_to_memory(thumb, nullptr) : nullptr;
                 g_free(memory);
                 if (thumb) g_object_unref(thumb);
             }},
            {RUSAGE_CHILDREN,
             [&](int index) {
                 programRan = vipsthumbnailProgram(folder / name(index, turned), edge, out) && programRan;
             }},
        });
        const Cost& viewer = costs[0];
        const Cost& decode = costs[1];
        const Cost& direct = costs[2];
        const Cost& program = costs[3];
        if (!programRan) {
            std::fprintf(stderr, "the vipsthumbnail program did not run\n");
            return 1;
        }
        const double ratio = viewer.perSecond() / program.perSecond();
        std::printf(
            "%d px%s (%dx%d): viewer %.1f images/s, vipsthumbnail program %.1f images/s: ratio %.2f "
            "(aim >= 0.9)%s; vips_thumbnail in this process %.1f images/s (ratio %.2f)\n",
            edge, turned ? " turned" : "", sample->width, sample->height, viewer.perSecond(),
            program.perSecond(), ratio, ratio < 0.9 ? ", MISSED" : "", direct.perSecond(),
            viewer.perSecond() / direct.perSecond());
        std::printf("  viewer %.1f ms: decode %.1f ms, the rest of its road %.1f ms; %s\n",
                    viewer.milliseconds(), decode.milliseconds(),
                    viewer.milliseconds() - decode.milliseconds(), spending(viewer, imageBytes).c_str());
        std::printf("  its decode %.1f ms: %s\n", decode.milliseconds(), spending(decode, imageBytes).c_str());
        std::printf("  vipsthumbnail program %.1f ms: %s\n", program.milliseconds(),
                    spending(program, imageBytes).c_str());
        std::printf("  vips_thumbnail %.1f ms: %s\n", direct.milliseconds(),
                    spending(direct, imageBytes).c_str());
    }
    fs::remove_all(folder);
    return 0;
}
