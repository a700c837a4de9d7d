// Agent exports: copying large originals through the export writer beside a
// plain read/write/fsync copy of the same files in the same run (the writer
// aims at 0.9 of the plain rate), and a batch of preview exports, reported per
// item and as fsyncs' worth of time (aim: at most 5).
//
// Sizes: --benchmark_filter as usual; PAXELLON_BENCH_ORIGINAL_MB (default 8),
// PAXELLON_BENCH_PREVIEWS (default 50; the size is 1000).

#include "Agents/AgentExport.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

std::filesystem::path scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

std::int64_t setting(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoll(value) : fallback;
}

void writeRandom(const std::filesystem::path& path, std::size_t size) {
    std::vector<char> bytes(size);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

void plainCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::vector<char> buffer(262144);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) break;
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
}

void BM_PlainCopy(benchmark::State& state) {
    const auto folder = scratch();
    const auto size = static_cast<std::size_t>(setting("PAXELLON_BENCH_ORIGINAL_MB", 8)) << 20;
    writeRandom(folder / "original.bin", size);
    int n = 0;
    for (auto _ : state) plainCopy(folder / "original.bin", folder / ("copy-" + std::to_string(n++)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    std::filesystem::remove_all(folder);
}

void BM_ExportOriginal(benchmark::State& state) {
    const auto folder = scratch();
    std::filesystem::create_directories(folder / "archive");
    std::filesystem::create_directories(folder / "exports");
    const auto size = static_cast<std::size_t>(setting("PAXELLON_BENCH_ORIGINAL_MB", 8)) << 20;
    writeRandom(folder / "archive" / "original.bin", size);
    const auto root = pax::SecurityScopedBookmarkStore::makeBookmark((folder / "archive").string());
    const auto destination = pax::SecurityScopedBookmarkStore::makeBookmark((folder / "exports").string());
    for (auto _ : state)
        pax::waitFor(pax::AgentExport::perform(pax::AgentExport::FileSource{root, "original.bin"},
                                               "original.bin", destination, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    std::filesystem::remove_all(folder);
}

// Seconds one fsync of a fresh small file takes here, to express per-item time in fsyncs.
double fsyncSeconds(const std::filesystem::path& folder) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        const int fd =
            ::open((folder / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        [[maybe_unused]] auto ignored = ::write(fd, "x", 1);
        ::fsync(fd);
        ::close(fd);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
}

void BM_ExportPreviews(benchmark::State& state) {
    const auto folder = scratch();
    std::filesystem::create_directories(folder / "exports");
    const auto destination = pax::SecurityScopedBookmarkStore::makeBookmark((folder / "exports").string());
    const auto count = setting("PAXELLON_BENCH_PREVIEWS", 50);
    // A stored preview: a 640 × 480 JPEG of a gradient.
    auto image = pax::PreviewImage::allocate(640, 480, pax::PreviewPixelFormat::rgb8);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * 3; ++x)
            image.mutableRow(y)[x] = static_cast<std::uint8_t>((x + y) & 0xFF);
    const auto encoded = pax::PreviewJPEG::encode(image, 0.8);
    if (!encoded) {
        state.SkipWithError("no JPEG encoder");
        return;
    }
    const pax::Blob preview(encoded->begin(), encoded->end());
    const double fsync = fsyncSeconds(folder);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < count; ++i) {
            pax::waitFor(pax::AgentExport::perform(pax::AgentExport::PreviewSource{preview}, "IMG_0001.HEIC",
                                                   destination, {}));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perItem = total / static_cast<double>(state.iterations() * count);
    state.counters["seconds_per_item"] = perItem;
    state.counters["fsyncs_per_item"] = fsync > 0 ? perItem / fsync : 0;
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportOriginal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportPreviews)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
