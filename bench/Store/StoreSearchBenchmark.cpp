// The store's vector-index search beside the index's own search on the same
// vectors, and a cached search route beside the bare read of the revision row
// it is checked against. Prints both ratios. 1,000,000 vectors (about 1 GB of
// index in the temporary folder) by default; pass --vectors=N for fewer.

#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/Coroutines.h"
#include "Platform/HalfFloat.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"

namespace {

namespace fs = std::filesystem;

// Read when the fixture is first built, so main has to store the --vectors value before the first
// benchmark runs.
std::int64_t vectorCount = 1'000'000;

// mkdtemp replaces the six X's inside the buffer it is given, so the returned pattern is the path
// of the folder it made. A failure ends the process, since nothing can be measured without the
// folder.
fs::path scratchFolder(const std::string& prefix) {
    std::string pattern = (fs::path(QDir::tempPath().toStdString()) / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The fixed length of 512 has to match the dimension both EmbeddingIndex objects are built with.
std::vector<float> randomUnitVector(std::mt19937_64& random) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(512);
    double norm = 0;
    for (auto& value : vector) {
        value = normal(random);
        norm += double(value) * value;
    }
    // norm holds the squared length up to here, so the root is taken now: components 3 and 4 give
    // 25, a length of 5, and become 0.6 and 0.8.
    for (auto& value : vector) value = float(value / std::sqrt(norm));
    return vector;
}

// A library store over a database in a private data folder, and an index of
// random unit vectors whose ids are their own tiles.
struct SearchFixture {
    SearchFixture() : folder(scratchFolder("paxellon-bench-search-")) {
        // Has to precede store->open(), so that the store's database lands in the scratch folder;
        // the bare read later opens it there.
        pax::overrideTestDataDirectoryForTesting(folder / "data");
        {
            // The writer lives in its own block, so it is destroyed before a second object opens
            // the same folder for searching.
            pax::EmbeddingIndex writer(folder / "index", 512, true);
            std::mt19937_64 random(11);
            std::int64_t next = 0;
            fs::create_directories(folder / "index");
            writer.rebuild(
                [&]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
                    // The count is raised before it is used as the id, so ids start at 1: with
                    // three vectors the calls give 1, 2, 3 and then nullopt, which ends the input.
                    if (next == vectorCount) return std::nullopt;
                    ++next;
                    return std::make_pair(next, pax::storedHalfs(randomUnitVector(random)));
                },
                vectorCount + 1);
        }
        index = std::make_shared<pax::EmbeddingIndex>(folder / "index", 512, true);
        index->open();
        // The same ids 1 to vectorCount that the writer stored; passed twice below, as both ids
        // and tiles.
        std::vector<std::int64_t> ids(static_cast<std::size_t>(vectorCount));
        for (std::int64_t i = 0; i < vectorCount; ++i) ids[std::size_t(i)] = i + 1;
        // A seed other than the writer's 11, which would make the query an exact copy of the first
        // stored vector.
        std::mt19937_64 random(12);
        query = randomUnitVector(random);
        settings = std::make_unique<pax::AppSettings>(pax::UserDefaults::standard());
        store = std::make_unique<pax::LibraryStore>(*settings, pax::store::Services{},
                                                    pax::LibraryStore::Options{true});
        pax::waitFor(store->open());
        // The store gets the very object BM_IndexSearch calls, so both benchmarks search one
        // index.
        store->useEmbeddingIndexForTesting(index);
        // Read only after open() has finished, because the revision comes from the store's own
        // database.
        const auto token = store->db()->searchProjectionRevision();
        projection =
            std::make_shared<const pax::SearchProjection>(pax::SearchProjection::make(ids, ids, token));
    }
    ~SearchFixture() {
        // The store goes first, while its data folder still exists and the override still points
        // there.
        store.reset();
        pax::overrideTestDataDirectoryForTesting({});
        fs::remove_all(folder);
    }
    fs::path folder;
    std::shared_ptr<pax::EmbeddingIndex> index;
    std::vector<float> query;
    std::unique_ptr<pax::AppSettings> settings;
    std::unique_ptr<pax::LibraryStore> store;
    std::shared_ptr<const pax::SearchProjection> projection;
};

// Built on the first call and then shared, so the costly index is written once per process,
// outside the timed loops.
SearchFixture& fixture() {
    static SearchFixture made;
    return made;
}

// Seconds per iteration, filled in by RatioReporter. Zero means the benchmark gave no time, for
// instance because a filter left it out, and main then prints no ratio for it.
double indexSeconds = 0;
double storeSeconds = 0;
double bareRevisionSeconds = 0;
double cachedRouteSeconds = 0;

void BM_IndexSearch(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto hits = f.index->search(f.query, 50'000, *f.projection, std::nullopt, false,
                                    pax::EmbeddingIndex::Report::keys);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["vectors"] = double(vectorCount);
}
BENCHMARK(BM_IndexSearch)->Name("VectorIndex/indexAlone")->Unit(benchmark::kMillisecond)->UseRealTime();

// Query, index and projection are those of BM_IndexSearch, so the extra time is what the store
// adds, including the wait for its coroutine.
void BM_StoreSearch(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto hits = pax::waitFor(f.store->searchVectorIndex(f.query, std::nullopt, f.projection, false,
                                                            std::nullopt, std::nullopt, std::nullopt));
        if (!hits) state.SkipWithError("the store's search did not answer");
        benchmark::DoNotOptimize(hits);
    }
    state.counters["vectors"] = double(vectorCount);
}
BENCHMARK(BM_StoreSearch)->Name("VectorIndex/store")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRevisionRead(benchmark::State& state) {
    // Called before the file is opened, since building the fixture is what creates the database.
    auto& f = fixture();
    sqlite3* connection = nullptr;
    const auto file = f.folder / "data" / "index.sqlite";
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT * FROM catalog_read_revision", -1, &statement, nullptr) !=
        SQLITE_OK)
        std::abort();
    for (auto _ : state) {
        // Rewinds the statement prepared once above, so parsing the SQL stays out of the timing.
        // Stepping past the last row ends the read, and each iteration begins a new one.
        sqlite3_reset(statement);
        while (sqlite3_step(statement) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    }
    // Finalized before closing, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
}
BENCHMARK(BM_BareRevisionRead)->Name("Route/bareRevisionRead")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CachedRoute(benchmark::State& state) {
    auto& f = fixture();
    // The first resolution loads and caches the whole-library route.
    pax::waitFor(f.store->resolveSearchRoute(std::nullopt, std::nullopt, std::nullopt));
    for (auto _ : state) {
        // The arguments match those of the warming call above, so that the same route is asked for
        // again.
        auto route = pax::waitFor(f.store->resolveSearchRoute(std::nullopt, std::nullopt, std::nullopt));
        benchmark::DoNotOptimize(route);
    }
}
BENCHMARK(BM_CachedRoute)->Name("Route/cacheHit")->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // The adjusted time is per iteration but in the benchmark's own unit, so it is brought
            // to seconds before times are compared: 2.5 in milliseconds becomes 0.0025.
            double seconds = run.GetAdjustedRealTime();
            if (run.time_unit == benchmark::kNanosecond) seconds *= 1e-9;
            if (run.time_unit == benchmark::kMicrosecond) seconds *= 1e-6;
            if (run.time_unit == benchmark::kMillisecond) seconds *= 1e-3;
            // The bare name given through Name(), without the suffix that UseRealTime adds to the
            // printed one.
            const auto& name = run.run_name.function_name;
            if (name == "VectorIndex/indexAlone") indexSeconds = seconds;
            if (name == "VectorIndex/store") storeSeconds = seconds;
            if (name == "Route/bareRevisionRead") bareRevisionSeconds = seconds;
            if (name == "Route/cacheHit") cachedRouteSeconds = seconds;
        }
        // Keeps the usual console table, which this override would otherwise suppress.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    // Takes this program's own option out first; the count it returns is what Qt and the benchmark
    // library then parse.
    int count = pax::bench::takeOptions(
        argc, argv, {{"vectors", [&](const std::string& value) { vectorCount = std::stoll(value); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both times are needed, which also avoids dividing by zero. 11 ms in the store against 10 ms
    // in the index prints 1.100.
    if (indexSeconds > 0 && storeSeconds > 0)
        std::printf("store search / index search: %.3f (aim <= 1.1)\n", storeSeconds / indexSeconds);
    if (bareRevisionSeconds > 0 && cachedRouteSeconds > 0)
        std::printf("cached route / bare revision read: %.3f (aim <= 2)\n",
                    cachedRouteSeconds / bareRevisionSeconds);
    benchmark::Shutdown();
    return 0;
}
