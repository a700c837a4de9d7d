// Agent exports: copying large originals through the export writer beside a
// plain read/write/fsync copy of the same files in the same run (the writer
// aims at 0.9 of the plain rate), and a job of preview exports run as an agent
// runs one (receipts and all), reported per item in fsync calls counted (aim:
// at most 5) and in seconds.
//
// Sizes: --benchmark_filter as usual; PAXELLON_BENCH_ORIGINAL_MB (default 8),
// PAXELLON_BENCH_PREVIEWS (default 50; the size is 1000).

#include "Agents/AgentExport.h"
#include "Agents/AgentExportJobs.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

// Every fsync and fdatasync of the process, the receipts' database included,
// goes through these: the count is what the disk is asked to do.
std::atomic<std::int64_t> syncCalls{0};

// Defined in the executable under libc's own name, this takes the calls that libraries make to
// fsync as well as those in this file. RTLD_NEXT looks up the definition after this one, so the
// call below reaches the real function instead of recursing.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++syncCalls;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    // Both kinds of sync add to one counter, before the real call, so a sync that fails is counted
    // too.
    ++syncCalls;
    return real(fd);
}

namespace {

std::filesystem::path scratch() {
    // mkdtemp replaces the six X's in place, hence a mutable string rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

std::int64_t setting(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    // A variable that is set wins over the fallback even when it holds no number: atoll then
    // yields 0.
    return value ? std::atoll(value) : fallback;
}

void writeRandom(const std::filesystem::path& path, std::size_t size) {
    std::vector<char> bytes(size);
    // The fixed seed gives both copy benchmarks the same bytes for the same size.
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<char>(random());
    // The temporary stream closes at the end of this statement, so the file is written out before
    // a caller starts timing.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

void plainCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL refuses a name that already exists, so each call needs a fresh destination.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // At 256 KiB a turn, an 8 MiB original takes 32 full reads, and a 33rd that returns 0 ends the
    // loop.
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
    // The shift turns MiB into bytes: 8 becomes 8,388,608.
    const auto size = static_cast<std::size_t>(setting("PAXELLON_BENCH_ORIGINAL_MB", 8)) << 20;
    writeRandom(folder / "original.bin", size);
    int n = 0;
    // The copies pile up under new names and go only after the loop, so deleting them is not
    // timed.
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
    // waitFor holds the iteration until the export has finished. Unlike the plain copy, every
    // iteration asks for the same name in the same folder.
    for (auto _ : state)
        pax::waitFor(pax::AgentExport::perform(pax::AgentExport::FileSource{root, "original.bin"},
                                               "original.bin", destination, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    std::filesystem::remove_all(folder);
}

// Seconds one fsync of a fresh small file takes here, to express per-item time in fsyncs.
double fsyncSeconds(const std::filesystem::path& folder) {
    // The clock covers open, write and close as well as the sync, averaged over 20 files.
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
    // A row holds three bytes per pixel, 1,920 for 640 pixels. The mask wraps the ramp: x = 200
    // and y = 100 give 300, stored as 44.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * 3; ++x)
            image.mutableRow(y)[x] = static_cast<std::uint8_t>((x + y) & 0xFF);
    const auto encoded = pax::PreviewJPEG::encode(image, 0.8);
    if (!encoded) {
        state.SkipWithError("no JPEG encoder");
        return;
    }
    const pax::Blob preview(encoded->begin(), encoded->end());
    // Measured in the folder the job exports under, and before the job's own count starts, so
    // these 20 syncs stay out of its figure.
    const double fsync = fsyncSeconds(folder);
    pax::AgentExportJobs jobs(folder / "AgentExportReceipts.sqlite");
    // The item's id is ignored: every item exports the same bytes under the same name. Both
    // closures hold copies, as the work may run after the call that made it returns.
    pax::AgentExportJobs::Export item = [preview, destination](std::int64_t, pax::CancellationToken token) {
        auto perform = [preview, destination, token] {
            return pax::AgentExport::perform(pax::AgentExport::PreviewSource{preview}, "IMG_0001.HEIC",
                                             destination, token);
        };
        return pax::AgentExport::limiter().run(perform);
    };
    pax::AgentExportJobs::PublishManifest manifest = [destination](std::string text,
                                                                   pax::CancellationToken token) {
        auto perform = [text = std::move(text), destination, token] {
            return pax::AgentExport::perform(pax::AgentExport::Manifest{text}, "Paxellon-export.json",
                                             destination, token);
        };
        return pax::AgentExport::limiter().run(perform);
    };
    std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
    std::iota(ids.begin(), ids.end(), 1);
    double total = 0;
    std::int64_t syncs = 0;
    int round = 0;
    std::string outcome;
    for (auto _ : state) {
        const std::string job = "bench-" + std::to_string(round++);
        // Read before the start, so that syncs made while starting the job count towards it.
        const auto syncsBefore = syncCalls.load();
        const auto start = std::chrono::steady_clock::now();
        // The wait covers only the start. The loop after it keeps delivering events on this thread
        // until no job is active, which is when the timing ends.
        pax::waitFor(jobs.start(job, ids, "preview", std::nullopt, item, manifest, {}));
        while (jobs.activeID()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        syncs += syncCalls.load() - syncsBefore;
        // Asked for after both figures are taken, so the status read adds to neither.
        outcome = pax::waitFor(jobs.status(job)).at("state").get<std::string>();
    }
    if (outcome != "completed") state.SkipWithError(("the job ended " + outcome).c_str());
    // The manifest and the receipts are spread over the items too: 200 syncs in one job of 50 come
    // out as 4 per item.
    const double items = static_cast<double>(state.iterations() * count);
    const double perItem = total / items;
    const double syncsPerItem = static_cast<double>(syncs) / items;
    state.counters["seconds_per_item"] = perItem;
    state.counters["fsyncs_per_item"] = syncsPerItem;
    // With 12 ms per item and 4 ms per fsync this reports 3; a zero measurement reports 0 rather
    // than dividing by it.
    state.counters["fsync_times_per_item"] = fsync > 0 ? perItem / fsync : 0;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf(
        "preview export job of %lld items: %.2f fsync calls per item (aim <= 5), %.1f ms per item, "
        "%.2f fsyncs' worth of time; load %.2f %.2f %.2f\n",
        static_cast<long long>(count), syncsPerItem, perItem * 1000, fsync > 0 ? perItem / fsync : 0, load[0],
        load[1], load[2]);
    std::filesystem::remove_all(folder);
}

// Syncing is mostly waiting, which processor time leaves out, so the byte rate is taken from
// wall-clock time.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportOriginal)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is already a whole job of many items.
BENCHMARK(BM_ExportPreviews)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmarks run, as the preview job is driven through its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
