// The grids' cell keys and scores for 100,000 indexes, beside as many bare
// hash-map lookups: a scroll over hosted cells must cost about a lookup each
// (aim: at most twice the bare lookups).

#include "Browse/GridCells.h"

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>

namespace {

constexpr std::int64_t kIndexes = 100'000;

struct Fixture {
    Fixture() {
        std::mt19937_64 random(7);
        ordered.reserve(kIndexes);
        for (std::int64_t i = 0; i < kIndexes; ++i) {
            const std::int64_t id = static_cast<std::int64_t>(random() % 10'000'000) + 1;
            ordered.push_back(pax::ScoredID{id, static_cast<float>(random() % 1000) / 1000.0f});
            // Two of three loaded, as a grid partly hydrated.
            if (i % 3 != 0) {
                pax::Photo photo;
                photo.id = id;
                searchLoaded.emplace(id, photo);
                browseLoaded.emplace(i, photo);
                bare.emplace(id, i);
            }
            if (i % 50 == 0) selected.insert(id);
        }
    }
    std::vector<pax::ScoredID> ordered;
    pax::LoadedPhotos searchLoaded;
    pax::LoadedPhotos browseLoaded;
    std::unordered_map<std::int64_t, std::int64_t> bare;
    pax::SelectedIDs selected;
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void BM_SearchCellKeysAndScores(benchmark::State& state) {
    const auto& f = fixture();
    const pax::GridCellState cells{&f.selected, true, true};
    for (auto _ : state) {
        std::int64_t sum = 0;
        float scores = 0;
        for (std::int64_t i = 0; i < kIndexes; ++i) {
            sum += pax::searchCellKey(f.ordered, f.searchLoaded, cells, i);
            scores += pax::searchCellScore(f.ordered[static_cast<std::size_t>(i)].score, 0.97f);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(scores);
    }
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
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < kIndexes; ++i) {
            const auto found = f.bare.find(f.ordered[static_cast<std::size_t>(i)].id);
            if (found != f.bare.end()) sum += found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIndexes);
}
BENCHMARK(BM_BareUnorderedMapLookups)->Unit(benchmark::kMillisecond);

// The same lookups in the map the search cells read, whose nodes hold whole
// records: what a cell's key cannot do without.
void BM_BareLoadedPhotoLookups(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < kIndexes; ++i)
            sum += f.searchLoaded.contains(f.ordered[static_cast<std::size_t>(i)].id) ? 1 : 0;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIndexes);
    state.counters["recordBytes"] = sizeof(pax::Photo);
}
BENCHMARK(BM_BareLoadedPhotoLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
