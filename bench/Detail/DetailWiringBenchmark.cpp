// A format taken out of the pane's selected extensions on the benchmarks'
// 1,000,000-photo library, until the new first page is loaded: once through
// the pane's change handlers (the filter key changes, the handlers reload),
// once by calling the pane's reload directly with the same filters and anchor.
// Prints the ratio of the two (aim: at most 1.1, the wiring adds nothing
// measurable).
//
//   DetailWiringBenchmark [--rounds=N]   (default 20)

#include "../Browse/LibraryPane.h"
#include "../Database/MillionPhotoLibrary.h"
#include "Browse/BrowsePager.h"
#include "Detail/DetailPaneActions.h"
#include "Detail/LibraryDetailController.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"

using namespace pax;

namespace {

// The format taken out: one photo in ten.
const QString kTakenOut = QStringLiteral("heic");

std::shared_ptr<AppDatabase> sharedLibrary() {
    static const auto db = bench::openMillionPhotoLibrary();
    return db;
}

using bench::turnUntil;

// The pane over the library, once its format choices are read.
struct Pane : bench::LibraryPane {
    Pane() : LibraryPane(sharedLibrary()) {
        turnUntil([&] { return model->availableExtensions().size() == 4; });
    }
    std::set<QString> allFormats() const {
        const auto& all = model->availableExtensions();
        return {all.begin(), all.end()};
    }
    std::set<QString> allButOne() const {
        auto formats = allFormats();
        formats.erase(kTakenOut);
        return formats;
    }
    bool settledAfter(std::int64_t generation) const {
        return model->browseGeneration() > generation && !model->isReloadingBrowse() &&
               !model->isLoadingBrowse() && model->browseLoadedPages().contains(0);
    }
};

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One round of each per iteration, the two panes taking turns, so that a
// change in the machine's load falls on both alike.
void BM_FormatOut(benchmark::State& state) {
    Pane wired;
    ModelPaneActions actions(*wired.model);
    LibraryDetailController controller(*wired.model, actions);
    Pane direct;
    double wiredTotal = 0;
    double directTotal = 0;
    std::int64_t shown = 0;
    for (auto _ : state) {
        auto generation = wired.model->browseGeneration();
        if (wired.model->selectedExtensions() != wired.allFormats()) {
            wired.model->setSelectedExtensions(wired.allFormats());
            turnUntil([&] { return wired.settledAfter(generation); });
            generation = wired.model->browseGeneration();
        }
        auto start = Clock::now();
        wired.model->setSelectedExtensions(wired.allButOne());
        turnUntil([&] { return wired.settledAfter(generation); });
        const double wiredRound = millisecondsSince(start);

        direct.model->setSelectedExtensions(direct.allFormats());
        pax::waitFor(
            direct.model->reloadBrowse(direct.model->browsePositionPhoto(), std::nullopt, std::nullopt));
        start = Clock::now();
        direct.model->setSelectedExtensions(direct.allButOne());
        pax::waitFor(
            direct.model->reloadBrowse(direct.model->browsePositionPhoto(), std::nullopt, std::nullopt));
        const double directRound = millisecondsSince(start);

        if (wired.model->browseTotal() != direct.model->browseTotal() ||
            wired.model->browseTotal() >= bench::kLibraryPhotos)
            state.SkipWithError("the two panes disagree, or the format was not taken out");
        shown = wired.model->browseTotal();
        wiredTotal += wiredRound;
        directTotal += directRound;
        state.SetIterationTime((wiredRound + directRound) / 1000.0);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["handlers_ms"] = wiredTotal / rounds;
    state.counters["direct_ms"] = directTotal / rounds;
    state.counters["handlers_vs_direct"] = directTotal > 0 ? wiredTotal / directTotal : 0;
    state.counters["total"] = static_cast<double>(shown);
    std::printf(
        "format out to first page: handlers %.2f ms, direct reload %.2f ms, ratio %.3f (aim <= 1.1)\n",
        wiredTotal / rounds, directTotal / rounds, directTotal > 0 ? wiredTotal / directTotal : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int rounds = 20;
    int count = pax::bench::takeOptions(
        argc, argv, {{"rounds", [&](const std::string& value) { rounds = std::max(1, std::stoi(value)); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    sharedLibrary();  // built before anything is timed
    benchmark::RegisterBenchmark("Detail/formatOutToFirstPage", BM_FormatOut)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(rounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(testDataDirectory());
    return 0;
}
