// An indexing run over 12-megapixel JPEGs beside vipsthumbnail making previews
// of the same size from the same files, plus the stages of one file, to show
// where the time goes.
//
// The photos are made once and kept under the build folder; set
// PAXELLON_BENCH_PHOTOS to index fewer (or more) than 2,000.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Indexing/ImageDecoding.h"
#include "Indexing/IndexCoordinator.h"
#include "Indexing/PerceptualHasher.h"
#include "Indexing/PreviewGenerator.h"
#include "Previews/PreviewStore.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
namespace fs = std::filesystem;

namespace {

constexpr int width = 4000, height = 3000, variants = 25;

int photoCount() {
    if (const char* text = std::getenv("PAXELLON_BENCH_PHOTOS")) {
        int n = std::atoi(text);
        if (n > 0) return n;
    }
    return 2000;
}

std::vector<std::uint8_t> makeBase(int seed) {
    VipsImage *xyz = nullptr, *x = nullptr, *y = nullptr, *ramp = nullptr, *noise = nullptr, *sum = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    VipsImage* mixed = nullptr;
    vips_linear1(x, &ramp, 0.04 + 0.002 * seed, 10.0 + seed, nullptr);
    vips_add(ramp, y, &mixed, nullptr);
    vips_gaussnoise(&noise, width, height, "sigma", 6.0, "mean", 0.0, "seed", seed, nullptr);
    vips_add(mixed, noise, &sum, nullptr);
    VipsImage* wrapped = nullptr;
    vips_remainder_const1(sum, &wrapped, 256.0, nullptr);
    VipsImage* bands[3] = {wrapped, x, y};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage *cast = nullptr, *srgb = nullptr;
    vips_cast_uchar(rgb, &cast, nullptr);
    vips_copy(cast, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(srgb, &buffer, &length, "Q", 90, nullptr))
        throw std::runtime_error(vips_error_buffer());
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                    static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    for (VipsImage* i : {xyz, x, y, ramp, mixed, noise, sum, wrapped, rgb, cast, srgb}) g_object_unref(i);
    return bytes;
}

// Made once: a few distinct pictures, each file a copy with its own comment
// segment, so sizes (and files) differ.
fs::path photoFolder(int count) {
    fs::path folder = fs::path(PAXELLON_BENCH_CACHE) / std::to_string(count);
    if (fs::exists(folder / ".complete")) return folder;
    initialiseImageLibraries();
    fs::create_directories(folder);
    std::vector<std::vector<std::uint8_t>> bases(variants);
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t)
        makers.emplace_back([&, t] {
            for (int v = t; v < variants; v += 3) bases[static_cast<std::size_t>(v)] = makeBase(v);
        });
    for (auto& m : makers) m.join();
    for (int i = 0; i < count; ++i) {
        const auto& base = bases[static_cast<std::size_t>(i % variants)];
        std::string comment = "paxellon benchmark photo " + std::to_string(i) +
                              std::string(static_cast<std::size_t>(i % 97), '.');
        std::uint16_t segment = static_cast<std::uint16_t>(comment.size() + 2);
        std::ofstream out(folder / ("IMG_" + std::to_string(10000 + i) + ".jpg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(base.data()), 2);
        const char marker[4] = {'\xFF', '\xFE', static_cast<char>(segment >> 8),
                                static_cast<char>(segment & 0xFF)};
        out.write(marker, 4);
        out.write(comment.data(), static_cast<std::streamsize>(comment.size()));
        out.write(reinterpret_cast<const char*>(base.data()) + 2,
                  static_cast<std::streamsize>(base.size() - 2));
    }
    std::ofstream(folder / ".complete") << "done\n";
    return folder;
}

std::vector<fs::path> photosIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// CPU seconds (user + system) of this process or of its waited-for children:
// on a shared machine this compares the work done, whatever share of the
// cores each side got.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

fs::path scratch() {
    std::string pattern = (fs::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
}

void BM_IndexingRun(benchmark::State& state) {
    const int count = photoCount();
    fs::path folder = photoFolder(count);
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    for (auto _ : state) {
        state.PauseTiming();
        fs::path data = scratch();
        auto db = AppDatabase::open(data / "index.sqlite");
        auto previews = PreviewStore::open(data / "previews.sqlite");
        Archive archive;
        archive.name = "Benchmark";
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
        archive.createdAt = archive.updatedAt = pax::now();
        archive = db->insertArchive(archive);
        IndexCoordinator coordinator(db, previews, configuration,
                                     PreviewGenerator::forQuality(PreviewQuality::standard), 4,
                                     [] { return false; });
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        std::thread runner([&] { coordinator.run(archive, false, std::nullopt); });
        IndexProgress last;
        while (auto value = coordinator.progressStream().next()) last = *value;
        runner.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (last.phase.kind != IndexPhase::Kind::completed || last.filesIndexed != count)
            state.SkipWithError("the run did not index every photo");
        state.counters["photos"] = count;
        state.counters["photos_per_second"] = count / seconds;
        state.counters["cpu_ms_per_photo"] = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / count;
        state.counters["workers"] = static_cast<double>(IndexCoordinator::workerCount(folder));
        fs::remove_all(data);
        state.ResumeTiming();
    }
}

// vipsthumbnail over the same files at the stored preview's edge, as one
// process (its own threads) and as one process per indexing worker.
void runVipsthumbnail(const std::vector<fs::path>& files, const fs::path& out, int processes, bool avif) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        // The stored preview: AVIF at 384 pixels, quality 48, fastest effort
        // (the codec layer's speed 8); or a plain JPEG for reference.
        std::string target = avif ? "%s.avif[Q=48,effort=1,strip]" : "%s.jpg[Q=50,strip]";
        std::vector<std::string> args = {"vipsthumbnail", "--size", "384", "-o", (out / target).string()};
        for (std::size_t i = static_cast<std::size_t>(p); i < files.size();
             i += static_cast<std::size_t>(processes))
            args.push_back(files[i].string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = fork();
        if (child == 0) {
            execvp("vipsthumbnail", argv.data());
            _exit(127);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("vipsthumbnail failed");
    }
}

void BM_Vipsthumbnail(benchmark::State& state) {
    const int count = photoCount();
    auto files = photosIn(photoFolder(count));
    const int processes = static_cast<int>(state.range(0));
    const bool avif = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path out = scratch();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        try {
            runVipsthumbnail(files, out, processes, avif);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        state.counters["photos_per_second"] = count / seconds;
        state.counters["cpu_ms_per_photo"] = (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1000 / count;
        state.counters["processes"] = processes;
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

// The stages of one photo.
void BM_StageDecodeAndShrink(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    std::size_t i = 0;
    for (auto _ : state) {
        auto source = DecoderSource::fromFile(files[i++ % files.size()], false);
        benchmark::DoNotOptimize(source->thumbnail(384));
    }
}

void BM_StageMetadata(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    std::size_t i = 0;
    for (auto _ : state) {
        auto source = DecoderSource::fromFile(files[i++ % files.size()], false);
        benchmark::DoNotOptimize(PreviewGenerator::parseMetadata(source->properties()));
    }
}

void BM_StageEncodeAVIF384(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    auto thumb = DecoderSource::fromFile(files[0], false)->thumbnail(384);
    PreviewImage image = thumb->toPreviewImage();
    for (auto _ : state) benchmark::DoNotOptimize(TinyThumbnailEncoder::encodeAVIF(image, 48));
}

void BM_StageEncodeJPEG256AndHash(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    auto thumb = DecoderSource::fromFile(files[0], false)->thumbnail(384);
    PerceptualHasher hasher;
    for (auto _ : state) {
        Thumbnail small = thumb->shrunkTo(256);
        Blob jpeg = small.encodeJPEG(0.5);
        benchmark::DoNotOptimize(hasher.differenceHashOfEncoded(jpeg));
    }
}

void BM_StageWholeFile(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    ProcessingPipeline pipeline;
    pipeline.previewGenerator = PreviewGenerator::forQuality(PreviewQuality::standard);
    std::size_t i = 0;
    Photo photo;
    for (auto _ : state) {
        photo.relativePath = files[i++ % files.size()].filename().string();
        photo.fileExtension = "jpg";
        benchmark::DoNotOptimize(pipeline.process(photo, files[0].parent_path(), pax::now()));
    }
}

}  // namespace

BENCHMARK(BM_IndexingRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Arguments: processes (1, or one per indexing worker), then AVIF (1) or JPEG (0).
BENCHMARK(BM_Vipsthumbnail)
    ->ArgNames({"processes", "avif"})
    ->Args({1, 1})
    ->Args({static_cast<int>(IndexCoordinator::workerCount(PAXELLON_BENCH_CACHE)), 1})
    ->Args({static_cast<int>(IndexCoordinator::workerCount(PAXELLON_BENCH_CACHE)), 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_StageDecodeAndShrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageEncodeAVIF384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageEncodeJPEG256AndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageWholeFile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
