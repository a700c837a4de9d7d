// An indexing run over 12-megapixel JPEGs beside six vipsthumbnail processes
// making the same AVIF previews from the same files (the peer; aim: the run at
// least 1.3 times its rate), taking turns round by round so that both meet the
// same load, with the process CPU of each stage of one file beside them to
// show where the time goes.
//
// The photos are made once and kept under the build folder; set
// PAXELLON_BENCH_PHOTOS to index fewer (or more) than 2,000 (the figure
// quoted is 400) and PAXELLON_BENCH_ROUNDS for more than 3 rounds. On a busy
// machine pin it to a few cores, e.g. taskset -c 2-7.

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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
namespace fs = std::filesystem;

namespace {

constexpr int width = 4000, height = 3000, variants = 25;

int setting(const char* name, int fallback) {
    if (const char* text = std::getenv(name)) {
        int n = std::atoi(text);
        if (n > 0) return n;
    }
    return fallback;
}

int photoCount() {
    return setting("PAXELLON_BENCH_PHOTOS", 2000);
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

struct Round {
    double photosPerSecond = 0;
    double cpuMsPerPhoto = 0;
};

// One indexing run of the folder into a fresh library.
Round runIndexing(const fs::path& folder, int count, bool& ok) {
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    fs::path data = scratch();
    Round round;
    {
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
        auto start = std::chrono::steady_clock::now();
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        std::thread runner([&] { coordinator.run(archive, false, std::nullopt); });
        IndexProgress last;
        while (auto value = coordinator.progressStream().next()) last = *value;
        runner.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (last.phase.kind != IndexPhase::Kind::completed || last.filesIndexed != count) ok = false;
        round.photosPerSecond = count / seconds;
        round.cpuMsPerPhoto = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / count;
    }
    fs::remove_all(data);
    return round;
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

Round runPeer(const std::vector<fs::path>& files, int processes, bool avif) {
    fs::path out = scratch();
    auto start = std::chrono::steady_clock::now();
    double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    runVipsthumbnail(files, out, processes, avif);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Round round;
    round.photosPerSecond = static_cast<double>(files.size()) / seconds;
    round.cpuMsPerPhoto =
        (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1000 / static_cast<double>(files.size());
    fs::remove_all(out);
    return round;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The process CPU of each stage of one file, milliseconds; filled by the
// stage benchmark, which runs first.
struct Stages {
    double decode = 0, avif = 0, jpegAndHash = 0, metadata = 0, whole = 0;
} stages;

void BM_StagesOfOneFile(benchmark::State& state) {
    auto files = photosIn(photoFolder(photoCount()));
    std::vector<std::vector<std::uint8_t>> contents;
    for (std::size_t i = 0; i < std::min<std::size_t>(8, files.size()); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The least of three tries: other work on a shared machine only ever adds.
    const int rounds = 12;
    const auto perFile = [&](const std::function<void(int)>& work) {
        double least = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double before = cpuSeconds(RUSAGE_SELF);
            for (int i = 0; i < rounds; ++i) work(i);
            const double spent = (cpuSeconds(RUSAGE_SELF) - before) * 1000 / rounds;
            if (attempt == 0 || spent < least) least = spent;
        }
        return least;
    };
    for (auto _ : state) {
        stages.decode = perFile([&](int i) {
            auto source = DecoderSource::fromBytes(contents[std::size_t(i) % contents.size()], false);
            benchmark::DoNotOptimize(source->thumbnail(384, ImageThreads::one));
        });
        auto thumb = DecoderSource::fromBytes(contents[0], false)->thumbnail(384, ImageThreads::one);
        const PreviewImage image = thumb->toPreviewImage();
        stages.avif =
            perFile([&](int) { benchmark::DoNotOptimize(TinyThumbnailEncoder::encodeAVIF(image, 48)); });
        PerceptualHasher hasher;
        stages.jpegAndHash = perFile([&](int) {
            Thumbnail small = thumb->shrunkTo(256);
            Blob jpeg = small.encodeJPEG(0.5);
            benchmark::DoNotOptimize(hasher.differenceHashOfEncoded(jpeg));
        });
        stages.metadata = perFile([&](int i) {
            auto source = DecoderSource::fromBytes(contents[std::size_t(i) % contents.size()], false);
            benchmark::DoNotOptimize(PreviewGenerator::parseMetadata(source->properties()));
        });
        ProcessingPipeline pipeline;
        pipeline.previewGenerator = PreviewGenerator::forQuality(PreviewQuality::standard);
        pipeline.sequentialRead = true;
        stages.whole = perFile([&](int i) {
            Photo photo;
            photo.relativePath = files[std::size_t(i) % files.size()].filename().string();
            photo.fileExtension = "jpg";
            benchmark::DoNotOptimize(pipeline.process(photo, files[0].parent_path(), pax::now()));
        });
    }
    state.counters["decode_cpu_ms"] = stages.decode;
    state.counters["avif_cpu_ms"] = stages.avif;
    state.counters["jpeg_hash_cpu_ms"] = stages.jpegAndHash;
    state.counters["metadata_cpu_ms"] = stages.metadata;
    state.counters["whole_file_cpu_ms"] = stages.whole;
    std::printf(
        "stages of one file, process CPU: decode and shrink %.1f ms, AVIF encode %.1f ms, 256-pixel JPEG and "
        "hash %.1f ms, metadata %.1f ms; the whole file %.1f ms\n",
        stages.decode, stages.avif, stages.jpegAndHash, stages.metadata, stages.whole);
}

void BM_IndexingAgainstVipsthumbnail(benchmark::State& state) {
    const int count = photoCount();
    const fs::path folder = photoFolder(count);
    const auto files = photosIn(folder);
    const int processes = static_cast<int>(IndexCoordinator::workerCount(folder));
    std::vector<double> ours, peer, oursCpu, peerCpu;
    bool ok = true;
    for (auto _ : state) {
        Round run, other;
        try {
            if (ours.size() % 2 == 0) {
                run = runIndexing(folder, count, ok);
                other = runPeer(files, processes, true);
            } else {
                other = runPeer(files, processes, true);
                run = runIndexing(folder, count, ok);
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        ours.push_back(run.photosPerSecond);
        oursCpu.push_back(run.cpuMsPerPhoto);
        peer.push_back(other.photosPerSecond);
        peerCpu.push_back(other.cpuMsPerPhoto);
        state.SetIterationTime(count / run.photosPerSecond);
    }
    if (!ok) state.SkipWithError("the run did not index every photo");
    const double rate = medianOf(ours), peerRate = medianOf(peer);
    const double cpu = medianOf(oursCpu), otherCpu = medianOf(peerCpu);
    const double ratio = peerRate > 0 ? rate / peerRate : 0;
    state.counters["photos_per_second"] = rate;
    state.counters["vipsthumbnail_photos_per_second"] = peerRate;
    state.counters["ratio"] = ratio;
    state.counters["cpu_ms_per_photo"] = cpu;
    state.counters["vipsthumbnail_cpu_ms_per_photo"] = otherCpu;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf(
        "indexing %d photos: %.1f photos/s (%.0f ms CPU each); %d vipsthumbnail processes making the AVIF "
        "previews: %.1f photos/s (%.0f ms CPU each); ratio %.2f (aim >= 1.3); load %.2f %.2f %.2f\n",
        count, rate, cpu, processes, peerRate, otherCpu, ratio, load[0], load[1], load[2]);
    if (ratio < 1.3 && stages.whole > 0)
        std::printf(
            "  where the time goes, CPU per photo: the run %.0f ms, one file alone %.0f ms, of which "
            "decoding "
            "and shrinking %.0f ms and the AVIF encode %.0f ms (the peer's own two steps, which cost it %.0f "
            "ms), the 256-pixel JPEG and its hash %.0f ms; cores kept busy: the run %.2f, the peer %.2f\n",
            cpu, stages.whole, stages.decode, stages.avif, otherCpu, stages.jpegAndHash, rate * cpu / 1000,
            peerRate * otherCpu / 1000);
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

}  // namespace

BENCHMARK(BM_StagesOfOneFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexingAgainstVipsthumbnail)
    ->Iterations(setting("PAXELLON_BENCH_ROUNDS", 3))
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
// For reference: one vipsthumbnail process making AVIF, and six making JPEG only.
BENCHMARK(BM_Vipsthumbnail)
    ->ArgNames({"processes", "avif"})
    ->Args({1, 1})
    ->Args({static_cast<int>(IndexCoordinator::workerCount(PAXELLON_BENCH_CACHE)), 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
