// The grid's three reads on the benchmarks' 1,000,000-photo library through
// the browse pager (its logged reads over the library store, answered on the
// main thread) beside the same reads as bare AppDatabase calls with the same
// query. Each round makes one read of each kind in turn, so a change in the
// machine's load falls on both alike; each benchmark prints both medians and
// their ratio (aim: at most 1.1). The model's reads leave the main thread: the
// bare page reads run on its pool and an empty round trip there are timed too,
// the floor the model's page reads stand on, and the model beside that floor.
// A reload (total and first page) in the videos scope and in a folder of 1,000
// photos, newest first and by name, is timed the same way.
//
//   BrowseReadsBenchmark [--page-rounds=N] [--rounds=M] [--cpu=C]
//   (rounds of each page read, default 300; of the total and the position,
//   default 30; --cpu runs every thread on CPU C)
//
// A read on a pool thread that follows one on the main thread runs on another
// core and finds its data in the other core's caches, which alone makes the
// same read markedly slower on a loaded machine. With --cpu the threads share a
// core, and what is left between the model and the bare call is the hop and
// the model's own work.

#include "../Database/MillionPhotoLibrary.h"
#include "Browse/BrowsePager.h"
#include "Database/BrowseQuery.h"
#include "LibraryPane.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/ThreadPools.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <sched.h>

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

// The pane over the library, once the pane's other scope reads are over: the
// filter choices scan the whole library, and would run beside every timed read
// on the pool the model's reads use.
struct Pane : bench::LibraryPane {
    Pane() : LibraryPane(bench::openMillionPhotoLibrary()) {
        auto& pool = threadPool(Pool::blocking);
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        auto idleSince = Clock::now();
        while (Clock::now() < deadline && Clock::now() - idleSince < std::chrono::milliseconds(500)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (pool.activeThreadCount() > 0) idleSince = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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

// Times `subject` and `bare` in turn each round and reports the median of
// each, the ratio of the medians and the median of the rounds' own ratios.
// Both share the database's caches (its pages, the seek anchors, the file in
// memory), which the first read of a kind fills for the other: one untimed
// read of each comes first, and the two take turns at going first, so that
// neither always finds the caches just warmed by the other. `beforeEach` runs
// untimed before every round.
void compare(benchmark::State& state, const char* what, const char* subject,
             const std::function<bool()>& throughSubject, const std::function<bool()>& bare,
             const std::function<void()>& beforeEach = {}) {
    if (beforeEach) beforeEach();
    if (!throughSubject() || !bare()) {
        state.SkipWithError("the two reads disagree");
        return;
    }
    std::vector<double> subjectRounds;
    std::vector<double> bareRounds;
    std::vector<double> roundRatios;
    for (auto _ : state) {
        if (beforeEach) beforeEach();
        bool agreed = true;
        double subjectRound = 0;
        double bareRound = 0;
        const auto timeSubject = [&] {
            subjectRound = millisecondsOf([&] { agreed = throughSubject() && agreed; });
        };
        const auto timeBare = [&] { bareRound = millisecondsOf([&] { agreed = bare() && agreed; }); };
        if (subjectRounds.size() % 2 == 0) {
            timeSubject();
            timeBare();
        } else {
            timeBare();
            timeSubject();
        }
        if (!agreed) state.SkipWithError("the two reads disagree");
        subjectRounds.push_back(subjectRound);
        bareRounds.push_back(bareRound);
        if (bareRound > 0) roundRatios.push_back(subjectRound / bareRound);
        state.SetIterationTime((subjectRound + bareRound) / 1000.0);
    }
    const double subjectMedian = medianOf(subjectRounds);
    const double bareMedian = medianOf(bareRounds);
    const double ratio = bareMedian > 0 ? subjectMedian / bareMedian : 0;
    const double roundRatio = medianOf(roundRatios);
    state.counters["subject_median_ms"] = subjectMedian;
    state.counters["bare_median_ms"] = bareMedian;
    state.counters["median_ratio"] = ratio;
    state.counters["round_ratio_median"] = roundRatio;
    std::printf(
        "%s, %s: median %.3f ms, bare %.3f ms, ratio %.3f; rounds' ratios median %.3f over %zu rounds "
        "(aim <= 1.1)\n",
        what, subject, subjectMedian, bareMedian, ratio, roundRatio, subjectRounds.size());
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
    const auto limit = BrowsePager::browsePageSize;
    compare(
        state, what, "model",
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
// the main thread. Also prints how long the read itself took on the pool's
// thread, which tells the hops from the read.
void BM_PageOnPool(benchmark::State& state, std::int64_t offset, const char* what) {
    auto& p = pane();
    const auto limit = BrowsePager::browsePageSize;
    std::vector<double> onThread;
    compare(
        state, what, "bare on the pool",
        [&] {
            auto work = [db = p.db, query = p.query(offset, limit), &onThread] {
                std::vector<Photo> rows;
                onThread.push_back(millisecondsOf([&] { rows = db->browsePage(query); }));
                return rows;
            };
            lastModelPage = pax::waitFor(runOnPool(Pool::blocking, work));
            return !lastModelPage.empty();
        },
        [&] {
            lastBarePage = p.db->browsePage(p.query(offset, limit));
            return samePages();
        });
    if (!onThread.empty()) onThread.erase(onThread.begin());  // the untimed read
    state.counters["on_pool_thread_median_ms"] = medianOf(onThread);
    std::printf("%s, the read alone on the pool's thread: median %.3f ms\n", what, medianOf(onThread));
}

// The model's page read beside the bare read on the pool: what the model adds
// over the floor of a read that leaves the main thread.
void BM_PageOverPool(benchmark::State& state, std::int64_t offset, const char* what) {
    auto& p = pane();
    const auto limit = BrowsePager::browsePageSize;
    compare(
        state, what, "model beside the bare read on the pool",
        [&] {
            lastModelPage = pax::waitFor(p.model->fetchBrowsePage(offset, offset + limit));
            return !lastModelPage.empty();
        },
        [&] {
            auto work = [db = p.db, query = p.query(offset, limit)] { return db->browsePage(query); };
            lastBarePage = pax::waitFor(runOnPool(Pool::blocking, work));
            return samePages();
        });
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

// The model's total counts the complete photos and those still being
// processed; the bare side makes the same two counts.
void BM_Total(benchmark::State& state) {
    auto& p = pane();
    std::int64_t fromModel = -1;
    compare(
        state, "total", "model",
        [&] {
            fromModel = pax::waitFor(p.model->readBrowseTotal());
            return fromModel == bench::kLibraryPhotos;
        },
        [&] {
            const auto query = p.query(0, 0);
            return p.db->browseCount(query) + p.db->pendingCount(AppDatabase::pendingScopeOf(query)) ==
                   fromModel;
        },
        // The store keeps totals per library revision: a new one makes the
        // model count again, as after a change to the library.
        [&] { p.store.setLibraryRevision(p.store.libraryRevision() + 1); });
}

// A reload of a scope's list as the model makes it (its total and first page
// read together; the store keeps totals per library revision, so a new one
// makes it count again) beside the same bare reads one after the other.
void BM_ScopeReload(benchmark::State& state, bench::PaneScope scope, const char* what) {
    const auto db = pane().db;
    if (scope.folderPath)
        scope.archiveId = db->dbWriter().read(
            [](Connection& c) { return c.fetchOne<std::int64_t>("SELECT min(id) FROM archive"); });
    bench::LibraryPane p(db, scope);
    const auto limit = BrowsePager::browsePageSize;
    std::int64_t total = -1;
    compare(
        state, what, "model",
        [&] {
            pax::waitFor(p.model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
            total = p.model->browseTotal();
            return total > 0 && p.model->browseLoadedPages().contains(0);
        },
        [&] {
            const auto query = p.query(0, limit);
            const auto page = p.db->browsePage(query);
            return p.db->browseCount(query) + p.db->pendingCount(AppDatabase::pendingScopeOf(query)) ==
                       total &&
                   !page.empty();
        },
        [&] { p.store.setLibraryRevision(p.store.libraryRevision() + 1); });
}

void BM_Position(benchmark::State& state) {
    auto& p = pane();
    const auto anchor = p.db->browsePage(p.query(kDeepOffset, 1)).front();
    compare(
        state, "position", "model",
        [&] { return pax::waitFor(p.model->readBrowsePosition(anchor)) == kDeepOffset; },
        [&] { return p.db->browsePosition(p.query(0, 0), anchor) == kDeepOffset; });
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int rounds = 30;
    int pageRounds = 300;
    int cpu = -1;
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"rounds", [&](const std::string& value) { rounds = std::max(1, std::stoi(value)); }},
         {"page-rounds", [&](const std::string& value) { pageRounds = std::max(1, std::stoi(value)); }},
         {"cpu", [&](const std::string& value) { cpu = std::stoi(value); }}});
    // Before the pools start their threads, which inherit it.
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror("sched_setaffinity");
            return 1;
        }
        std::printf("every thread on CPU %d\n", cpu);
    }
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    pane();  // the library built and shown before anything is timed
    const auto add = [&](int iterations, const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(iterations);
    };
    add(pageRounds, "Browse/firstPage", [](benchmark::State& state) { BM_Page(state, 0, "first page"); });
    add(pageRounds, "Browse/deepPage",
        [](benchmark::State& state) { BM_Page(state, kDeepOffset, "page at 500,000"); });
    add(pageRounds, "Browse/firstPageOnPool",
        [](benchmark::State& state) { BM_PageOnPool(state, 0, "first page"); });
    add(pageRounds, "Browse/deepPageOnPool",
        [](benchmark::State& state) { BM_PageOnPool(state, kDeepOffset, "page at 500,000"); });
    add(pageRounds, "Browse/firstPageOverPool",
        [](benchmark::State& state) { BM_PageOverPool(state, 0, "first page"); });
    add(pageRounds, "Browse/deepPageOverPool",
        [](benchmark::State& state) { BM_PageOverPool(state, kDeepOffset, "page at 500,000"); });
    add(pageRounds, "Browse/poolRoundTrip", BM_PoolRoundTrip);
    add(rounds, "Browse/total", BM_Total);
    add(rounds, "Browse/position", BM_Position);
    for (const auto& [name, scope] :
         {std::pair<const char*, bench::PaneScope>{"reload videos, newest first",
                                                   {{}, {}, MediaFilter::videos}},
          {"reload videos, by name", {{}, {}, MediaFilter::videos, PhotoSort::nameAZ}},
          {"reload a folder, newest first", {{}, std::string("d7")}},
          {"reload a folder, by name", {{}, std::string("d7"), MediaFilter::all, PhotoSort::nameAZ}}}) {
        add(rounds, (std::string("Browse/") + name).c_str(),
            [name, scope](benchmark::State& state) { BM_ScopeReload(state, scope, name); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(testDataDirectory());
    return 0;
}
