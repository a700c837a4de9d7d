// The grid's three reads on the benchmarks' 1,000,000-photo library through
// the pane's model (its logged reads over the library store, answered on the
// main thread) beside the same reads as bare AppDatabase calls with the same
// query. Each iteration makes one read of each kind in turn, so a change in
// the machine's load falls on both alike; each benchmark prints the ratio of
// the two (aim: at most 1.1). The model's reads leave the main thread: the bare
// page reads run on its pool and an empty round trip there are timed too, the
// floor the model's page reads stand on.
//
//   BrowseReadsBenchmark [--rounds=N]   (default 30)

#include "../Database/MillionPhotoLibrary.h"
#include "Browse/DetailLibraryReads.h"
#include "Browse/LibraryDetailModel.h"
#include "Database/BrowseQuery.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/ThreadPools.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "../support/BenchOptions.h"

using namespace pax;

namespace {

constexpr std::int64_t kDeepOffset = 500'000;

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pane over the library store, showing the whole library newest first.
struct Pane {
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    StoreDetailReads reads{store};
    NavigationHistory history;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<LibraryDetailModel> model;

    Pane() {
        settings.setShowDuplicates(true);
        settings.setBurstStacking(false);
        settings.setBrowseMediaType(MediaFilter::all);
        settings.setBrowseSort(PhotoSort::dateAddedNewest);
        db = bench::openMillionPhotoLibrary();
        store.setDb(db);
        pax::waitFor(store.reloadArchives());
        model = std::make_unique<LibraryDetailModel>(reads, settings, history, store);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        while (model->isReloadingScope() || model->isLoadingBrowse())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The pane's other scope reads (the filter choices scan the whole
        // library) may still be under way: they would run beside every timed
        // read, and on the pool the model's reads use. Wait until the pool has
        // been idle for a while.
        auto& pool = threadPool(Pool::blocking);
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        auto idleSince = Clock::now();
        while (Clock::now() < deadline && Clock::now() - idleSince < std::chrono::milliseconds(500)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (pool.activeThreadCount() > 0) idleSince = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    BrowseQuery query(std::int64_t offset, std::int64_t limit) const {
        auto q = model->browseQuery();
        q.offset = offset;
        q.limit = limit;
        return q;
    }
};

Pane& pane() {
    static Pane instance;
    return instance;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `throughModel` and `bare` in turn each iteration and reports both. Both
// share the database's caches (its pages, the seek anchors, the file in
// memory), which the first read of a kind fills for the other: one untimed
// read of each comes first, and the two take turns at going first.
void compare(benchmark::State& state, const char* what, const std::function<bool()>& throughModel,
             const std::function<bool()>& bare, const std::function<void()>& untimed = {},
             const char* subject = "model") {
    if (untimed) untimed();
    if (!throughModel() || !bare()) {
        state.SkipWithError("the model's read and the bare read disagree");
        return;
    }
    std::vector<double> modelRounds;
    std::vector<double> bareRounds;
    for (auto _ : state) {
        if (untimed) untimed();
        bool agreed = true;
        double modelRound = 0;
        double bareRound = 0;
        const auto timeModel = [&] {
            modelRound = millisecondsOf([&] { agreed = throughModel() && agreed; });
        };
        const auto timeBare = [&] { bareRound = millisecondsOf([&] { agreed = bare() && agreed; }); };
        if (modelRounds.size() % 2 == 0) {
            timeModel();
            timeBare();
        } else {
            timeBare();
            timeModel();
        }
        if (!agreed) state.SkipWithError("the model's read and the bare read disagree");
        modelRounds.push_back(modelRound);
        bareRounds.push_back(bareRound);
        state.SetIterationTime((modelRound + bareRound) / 1000.0);
    }
    const double rounds = static_cast<double>(modelRounds.size());
    double modelTotal = 0;
    double bareTotal = 0;
    for (const double round : modelRounds) modelTotal += round;
    for (const double round : bareRounds) bareTotal += round;
    const double ratio = bareTotal > 0 ? modelTotal / bareTotal : 0;
    const double modelMedian = medianOf(modelRounds);
    const double bareMedian = medianOf(bareRounds);
    const double medianRatio = bareMedian > 0 ? modelMedian / bareMedian : 0;
    state.counters["model_ms"] = modelTotal / rounds;
    state.counters["bare_ms"] = bareTotal / rounds;
    state.counters["model_vs_bare"] = ratio;
    state.counters["median_model_vs_bare"] = medianRatio;
    std::printf(
        "%s, %s: %.3f ms, bare %.3f ms, ratio %.3f; medians %.3f ms, %.3f ms, ratio %.3f (aim <= 1.1)\n",
        what, subject, modelTotal / rounds, bareTotal / rounds, ratio, modelMedian, bareMedian, medianRatio);
}

std::vector<Photo> lastModelPage;
std::vector<Photo> lastBarePage;

bool samePages() {
    if (lastModelPage.size() != lastBarePage.size() || lastModelPage.empty()) return false;
    return lastModelPage.front().id == lastBarePage.front().id &&
           lastModelPage.back().id == lastBarePage.back().id;
}

void BM_Page(benchmark::State& state, std::int64_t offset, const char* what) {
    auto& p = pane();
    const auto limit = LibraryDetailModel::browsePageSize;
    compare(
        state, what,
        [&] {
            lastModelPage = pax::waitFor(p.model->fetchBrowsePage(offset, offset + limit));
            return !lastModelPage.empty();
        },
        [&] {
            lastBarePage = p.db->browsePage(p.query(offset, limit));
            return samePages();
        });
}

// The bare read run on the pool the model's reads run on and awaited as the
// model awaits them: the floor for the model's reads, which cannot be read on
// the main thread.
void BM_PageOnPool(benchmark::State& state, std::int64_t offset, const char* what) {
    auto& p = pane();
    const auto limit = LibraryDetailModel::browsePageSize;
    compare(
        state, what,
        [&] {
            auto work = [db = p.db, query = p.query(offset, limit)] { return db->browsePage(query); };
            lastModelPage = pax::waitFor(runOnPool(Pool::blocking, work));
            return !lastModelPage.empty();
        },
        [&] {
            lastBarePage = p.db->browsePage(p.query(offset, limit));
            return samePages();
        },
        {}, "on the pool");
}

// A round trip to that pool with nothing to do.
void BM_PoolRoundTrip(benchmark::State& state) {
    std::vector<double> rounds;
    for (auto _ : state) {
        auto work = [] { return 1; };
        const double round =
            millisecondsOf([&] { benchmark::DoNotOptimize(pax::waitFor(runOnPool(Pool::blocking, work))); });
        rounds.push_back(round);
        state.SetIterationTime(round / 1000.0);
    }
    state.counters["median_ms"] = medianOf(rounds);
    std::printf("empty round trip to the pool: median %.3f ms\n", medianOf(rounds));
}

void BM_Total(benchmark::State& state) {
    auto& p = pane();
    std::int64_t fromModel = -1;
    compare(
        state, "total",
        [&] {
            fromModel = pax::waitFor(p.model->readBrowseTotal());
            return fromModel == bench::kLibraryPhotos;
        },
        [&] { return p.db->browseCount(p.query(0, 0)) == fromModel; },
        // The store keeps totals per library revision: a new one makes the
        // model count again, as after a change to the library.
        [&] { p.store.setLibraryRevision(p.store.libraryRevision() + 1); });
}

void BM_Position(benchmark::State& state) {
    auto& p = pane();
    const auto anchor = p.db->browsePage(p.query(kDeepOffset, 1)).front();
    compare(
        state, "position", [&] { return pax::waitFor(p.model->readBrowsePosition(anchor)) == kDeepOffset; },
        [&] { return p.db->browsePosition(p.query(0, 0), anchor) == kDeepOffset; });
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int rounds = 30;
    int count = pax::bench::takeOptions(
        argc, argv, {{"rounds", [&](const std::string& value) { rounds = std::max(1, std::stoi(value)); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    pane();  // the library built and shown before anything is timed
    const auto add = [&](const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(rounds);
    };
    add("Browse/firstPage", [](benchmark::State& state) { BM_Page(state, 0, "first page"); });
    add("Browse/deepPage", [](benchmark::State& state) { BM_Page(state, kDeepOffset, "page at 500,000"); });
    add("Browse/firstPageOnPool", [](benchmark::State& state) { BM_PageOnPool(state, 0, "first page"); });
    add("Browse/deepPageOnPool",
        [](benchmark::State& state) { BM_PageOnPool(state, kDeepOffset, "page at 500,000"); });
    add("Browse/poolRoundTrip", BM_PoolRoundTrip);
    add("Browse/total", BM_Total);
    add("Browse/position", BM_Position);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(testDataDirectory());
    return 0;
}
