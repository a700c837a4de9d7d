// The idle preview upgrade over a library whose previews are all AVIF already,
// beside one plain scan of the same table's 256-byte headers. The pass should
// cost little more than the scan (scan time / pass time of at least 0.5).
//   PreviewUpgradeBenchmark [--previews=N] [benchmark flags]
// N defaults to 2,000; the figure worth quoting is --previews=100000.
//
// The two take turns, round by round, and each starts as the pass does in the
// application: right after a write to the preview database, which makes the
// database's readers map the file afresh (a scan by another program would map
// it afresh too). The medians, their ratio and the machine's load are printed,
// and, when the ratio misses its aim, how long the pass's own reads of the
// candidates take alone.

#include "Database/DatabasePool.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Previews/TinyThumbnailEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pax;

std::int64_t previewCount = 2'000;

class Library {
public:
    Library() {
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        store = PreviewStore::open(folder / "previews.sqlite");
        auto image = PreviewImage::allocate(256, 192, PreviewPixelFormat::rgbx8);
        for (int y = 0; y < image.height; ++y) std::memset(image.mutableRow(y), y, std::size_t(image.stride));
        const auto bytes = TinyThumbnailEncoder::encodeAVIF(image, 50);
        std::vector<PreviewRecord> rows;
        for (std::int64_t id = 1; id <= previewCount; ++id) {
            rows.push_back({id, 1, bytes});
            if (rows.size() == 5'000) store->savePreviews(std::exchange(rows, {}));
        }
        store->savePreviews(rows);
    }
    ~Library() {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::shared_ptr<PreviewStore> store;
};

Library& library() {
    static Library instance;
    return instance;
}

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A write, as the pass's own checkpoint saves are: the readers map the
// database afresh at their next read.
void writeSomething(const PreviewStore& store) {
    store.saveCheckpoint(PreviewUpgradeCheckpoint{}, "bench-write", {});
    store.deleteCheckpoints();
}

bool runPass(const std::shared_ptr<PreviewStore>& store) {
    PreviewUpgradeHooks hooks;
    hooks.mayContinue = []() -> QCoro::Task<bool> { co_return true; };
    hooks.sourceAvailable = [](PreviewUpgradeCandidate) -> QCoro::Task<bool> { co_return true; };
    hooks.makeOutput = [](PreviewUpgradeCandidate,
                          CancellationToken) -> QCoro::Task<std::optional<PreviewUpgradeOutput>> {
        co_return std::nullopt;
    };
    hooks.publishStatus = [](PreviewUpgradeStatus) -> QCoro::Task<> { co_return; };
    hooks.previewReplaced = [](std::int64_t) -> QCoro::Task<> { co_return; };
    auto coordinator = PreviewUpgradeCoordinator::create(store, 32, std::chrono::seconds(0));
    const auto status = pax::waitFor(coordinator->run("bench", false, hooks));
    return status.visited == previewCount;
}

bool scanHeaders(const PreviewStore& store) {
    const auto rows = store.dbWriter().read([](Connection& c) {
        std::int64_t count = 0;
        Statement s = c.prepare("SELECT photoId, archiveId, substr(jpeg, 1, 256) AS header FROM preview");
        while (s.step()) {
            benchmark::DoNotOptimize(s.get<Blob>(2));
            ++count;
        }
        return count;
    });
    return rows == previewCount;
}

// The pass's reads of its candidates alone, a thousand and more at a time.
void readCandidates(const PreviewStore& store) {
    std::int64_t cursor = 0;
    for (;;) {
        const auto batch = store.upgradeCandidates(cursor, previewCount, 1024);
        if (batch.empty()) break;
        cursor = batch.back().photoId;
    }
}

void UpgradePassAgainstHeaderScan(benchmark::State& state) {
    auto store = library().store;
    std::vector<double> passes, scans, reads;
    bool agreed = runPass(store) && scanHeaders(*store);
    for (auto _ : state) {
        double pass = 0, scan = 0;
        const auto timePass = [&] {
            writeSomething(*store);
            pass = millisecondsOf([&] { agreed = runPass(store) && agreed; });
        };
        const auto timeScan = [&] {
            writeSomething(*store);
            scan = millisecondsOf([&] { agreed = scanHeaders(*store) && agreed; });
        };
        if (passes.size() % 2 == 0) {
            timePass();
            timeScan();
        } else {
            timeScan();
            timePass();
        }
        writeSomething(*store);
        reads.push_back(millisecondsOf([&] { readCandidates(*store); }));
        passes.push_back(pass);
        scans.push_back(scan);
        state.SetIterationTime(pass / 1000.0);
    }
    if (!agreed) state.SkipWithError("not every preview was visited");
    const double pass = medianOf(passes), scan = medianOf(scans), read = medianOf(reads);
    const double ratio = pass > 0 ? scan / pass : 0;
    state.counters["pass_ms"] = pass;
    state.counters["scan_ms"] = scan;
    state.counters["scan_per_pass"] = ratio;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf(
        "upgrade pass over %lld AVIF previews %.1f ms, header scan %.1f ms: scan/pass %.2f (aim >= 0.5); "
        "load %.2f %.2f %.2f\n",
        static_cast<long long>(previewCount), pass, scan, ratio, load[0], load[1], load[2]);
    if (ratio < 0.5)
        std::printf(
            "  where the time goes: the pass's reads of its candidates %.1f ms; the questions, statuses "
            "and checkpoints around them %.1f ms\n",
            read, pass - read);
}
BENCHMARK(UpgradePassAgainstHeaderScan)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--previews=", 11) == 0) {
            previewCount = std::max<std::int64_t>(1, std::atoll(argv[i] + 11));
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * std::size_t(argc - i));
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
