// The grids' cell keys and scores for 100,000 indexes, beside as many bare
// hash-map lookups: a scroll over hosted cells must cost about a lookup each
// (aim: at most twice the bare lookups).

#include "Browse/GridCells.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <unordered_map>

namespace {

constexpr std::int64_t kIndexes = 100'000;

// Which hits have their record loaded: two of three (66,667 records, far more
// than the pane keeps; what the benchmarks measured first), or one in twelve
// (8,333: about the most the pane keeps, 80 pages of 100 before it evicts).
enum class Hydration { twoInThree, oneInTwelve };

struct Fixture {
    explicit Fixture(Hydration hydration) {
        std::mt19937_64 random(7);
        ordered.reserve(kIndexes);
        searchLoadedAt.assign(kIndexes, false);
        std::vector<std::int64_t> selectedIDs;
        for (std::int64_t i = 0; i < kIndexes; ++i) {
            const std::int64_t id = static_cast<std::int64_t>(random() % 10'000'000) + 1;
            ordered.push_back(pax::ScoredID{id, static_cast<float>(random() % 1000) / 1000.0f});
            if (hydration == Hydration::twoInThree ? i % 3 != 0 : i % 12 == 1) {
                pax::Photo photo;
                photo.id = id;
                searchLoaded.emplace(id, photo);
                searchLoadedAt[static_cast<std::size_t>(i)] = true;
                browseLoaded.emplace(i, photo);
                bare.emplace(id, i);
            }
            if (i % 50 == 0) selectedIDs.push_back(id);
        }
        selected = pax::SelectedIDs(std::move(selectedIDs));
    }
    std::vector<pax::ScoredID> ordered;
    pax::LoadedPhotos searchLoaded;
    pax::LoadedIndexes searchLoadedAt;
    pax::LoadedPhotos browseLoaded;
    std::unordered_map<std::int64_t, std::int64_t> bare;
    pax::SelectedIDs selected;
};

const Fixture& fixture(Hydration hydration = Hydration::twoInThree) {
    static const Fixture twoInThree(Hydration::twoInThree);
    static const Fixture oneInTwelve(Hydration::oneInTwelve);
    return hydration == Hydration::twoInThree ? twoInThree : oneInTwelve;
}

// One pass of each kind over the indexes; the sums keep the work from being
// optimised away.
std::int64_t searchCellsPass(const Fixture& f) {
    const pax::GridCellState cells{&f.selected, true, true};
    std::int64_t sum = 0;
    float scores = 0;
    for (std::int64_t i = 0; i < kIndexes; ++i) {
        sum += pax::searchCellKey(f.ordered, f.searchLoadedAt, cells, i);
        scores += pax::searchCellScore(f.ordered[static_cast<std::size_t>(i)].score, 0.97f);
    }
    benchmark::DoNotOptimize(scores);
    return sum;
}

std::int64_t bareLookupsPass(const Fixture& f) {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < kIndexes; ++i) {
        const auto found = f.bare.find(f.ordered[static_cast<std::size_t>(i)].id);
        if (found != f.bare.end()) sum += found->second;
    }
    return sum;
}

std::int64_t bareRecordLookupsPass(const Fixture& f) {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < kIndexes; ++i)
        sum += f.searchLoaded.contains(f.ordered[static_cast<std::size_t>(i)].id) ? 1 : 0;
    return sum;
}

void BM_SearchCellKeysAndScores(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(searchCellsPass(f));
    state.SetItemsProcessed(state.iterations() * kIndexes);
}
BENCHMARK(BM_SearchCellKeysAndScores)->Unit(benchmark::kMillisecond);

void BM_BrowseCellKeys(benchmark::State& state) {
    const auto& f = fixture();
    const pax::GridCellState cells{&f.selected, true, true};
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < kIndexes; ++i) sum += pax::browseCellKey(f.browseLoaded, cells, i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIndexes);
}
BENCHMARK(BM_BrowseCellKeys)->Unit(benchmark::kMillisecond);

// The yardstick: one bare hash-map lookup per index.
void BM_BareUnorderedMapLookups(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(bareLookupsPass(f));
    state.SetItemsProcessed(state.iterations() * kIndexes);
}
BENCHMARK(BM_BareUnorderedMapLookups)->Unit(benchmark::kMillisecond);

// The same lookups in the map of loaded search records, whose nodes hold whole
// records: what a search cell's key would cost if it probed that map.
void BM_BareLoadedPhotoLookups(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(bareRecordLookupsPass(f));
    state.SetItemsProcessed(state.iterations() * kIndexes);
    state.counters["recordBytes"] = sizeof(pax::Photo);
}
BENCHMARK(BM_BareLoadedPhotoLookups)->Unit(benchmark::kMillisecond);

// The search cells and both yardsticks in turn within each iteration, so a
// change in the machine's load falls on all three alike: the ratios are the
// aim's measure (at most 2).
void BM_SearchCellsBesideBareLookups(benchmark::State& state, Hydration hydration) {
    const auto& f = fixture(hydration);
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto pass) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(pass());
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double cells = 0, bare = 0, records = 0;
    for (auto _ : state) {
        const double cellsRound = timed([&] { return searchCellsPass(f); });
        const double bareRound = timed([&] { return bareLookupsPass(f); });
        const double recordsRound = timed([&] { return bareRecordLookupsPass(f); });
        cells += cellsRound;
        bare += bareRound;
        records += recordsRound;
        state.SetIterationTime(cellsRound);
    }
    state.counters["vs_bare"] = bare > 0 ? cells / bare : 0;
    state.counters["vs_record_map"] = records > 0 ? cells / records : 0;
}
BENCHMARK_CAPTURE(BM_SearchCellsBesideBareLookups, twoInThreeLoaded, Hydration::twoInThree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_SearchCellsBesideBareLookups, oneInTwelveLoaded, Hydration::oneInTwelve)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
