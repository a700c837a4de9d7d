// The idle preview upgrade over a library whose previews are all AVIF already,
// beside one plain scan of the same table's 256-byte headers. The pass should
// cost little more than the scan (scan time / pass time of at least 0.5).
//   PreviewUpgradeBenchmark [--previews=N] [benchmark flags]
// N defaults to 2,000; the figure worth quoting is --previews=100000.

#include "Database/DatabasePool.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Previews/TinyThumbnailEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

void UpgradePassOverAVIF(benchmark::State& state) {
    auto store = library().store;
    PreviewUpgradeHooks hooks;
    hooks.mayContinue = []() -> QCoro::Task<bool> { co_return true; };
    hooks.sourceAvailable = [](PreviewUpgradeCandidate) -> QCoro::Task<bool> { co_return true; };
    hooks.makeOutput = [](PreviewUpgradeCandidate,
                          CancellationToken) -> QCoro::Task<std::optional<PreviewUpgradeOutput>> {
        co_return std::nullopt;
    };
    hooks.publishStatus = [](PreviewUpgradeStatus) -> QCoro::Task<> { co_return; };
    hooks.previewReplaced = [](std::int64_t) -> QCoro::Task<> { co_return; };
    for (auto _ : state) {
        state.PauseTiming();
        store->deleteCheckpoints();
        auto coordinator = PreviewUpgradeCoordinator::create(store, 32, std::chrono::seconds(0));
        state.ResumeTiming();
        const auto status = pax::waitFor(coordinator->run("bench", false, hooks));
        if (status.visited != previewCount) state.SkipWithError("not every preview was visited");
    }
    state.SetItemsProcessed(state.iterations() * previewCount);
}
BENCHMARK(UpgradePassOverAVIF)->UseRealTime()->Unit(benchmark::kMillisecond);

void HeaderScan(benchmark::State& state) {
    auto store = library().store;
    for (auto _ : state) {
        const auto rows = store->dbWriter().read([](Connection& c) {
            std::int64_t count = 0;
            Statement s = c.prepare("SELECT photoId, archiveId, substr(jpeg, 1, 256) AS header FROM preview");
            while (s.step()) {
                benchmark::DoNotOptimize(s.get<Blob>(2));
                ++count;
            }
            return count;
        });
        if (rows != previewCount) state.SkipWithError("short scan");
    }
    state.SetItemsProcessed(state.iterations() * previewCount);
}
BENCHMARK(HeaderScan)->UseRealTime()->Unit(benchmark::kMillisecond);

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
