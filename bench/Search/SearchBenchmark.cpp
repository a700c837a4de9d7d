// Scoring one query against a half-float matrix, beside FAISS's exact
// inner-product index over a float copy of the same values and a plain
// sequential read of our matrix (the memory-bandwidth bound); and the search
// service's vector search of a library scope, first load and cached. The
// scoring line gives the ratios with the bound itself and, when ours misses its
// aim, where the rest goes: the kernel that widens and multiplies, the widening
// alone, and picking and sorting the hits.
//
//   SearchBenchmark [--rows=1000000] [--scope-rows=250000] [--benchmark_filter=...]

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Platform/Coroutines.h"
#include "Platform/HalfFloat.h"
#include "Search/SearchService.h"

#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <omp.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

using namespace pax;

namespace {

// Defaults that main may replace before any benchmark runs. At 1,000,000 rows of 512 two-byte
// values the matrix takes about 1 GB and the FAISS float copy about 2 GB more.
std::int64_t rowCount = 1000000;
std::int64_t scopeRowCount = 20000;
constexpr std::size_t width = 512;

// Draws normally distributed values and divides by their length, so that an inner product of two
// such vectors is their cosine. norm holds the sum of squares: for 3 and 4 it is 25, and the
// values become 0.6 and 0.8.
std::vector<float> randomUnit(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(width);
    double norm = 0;
    for (auto& value : vector) {
        value = normal(random);
        norm += double(value) * value;
    }
    for (auto& value : vector) value = static_cast<float>(value / std::sqrt(norm));
    return vector;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times five kinds of work one after another in each pass, so a change in the machine's load
// touches them all alike. The library's own time covers the whole pass; the counters and printed
// lines hold the separate figures.
void BM_ScoreAgainstFaissAndBandwidth(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(rowCount);
    // A fixed seed gives the same matrix and query on every run.
    std::mt19937 random(1);
    SearchMatrixSnapshot snapshot;
    snapshot.ids.resize(rows);
    snapshot.matrix.resize(rows * width);
    for (std::size_t r = 0; r < rows; ++r) {
        snapshot.ids[r] = static_cast<std::int64_t>(r + 1);
        const auto row = randomUnit(random);
        // Rows lie end to end without padding, so row r starts at r * width.
        narrowFloats(row.data(), snapshot.matrix.data() + r * width, width);
    }
    const auto query = randomUnit(random);

    // Holds FAISS's OpenMP loops to one thread, for the search as well as the add.
    omp_set_num_threads(1);
    faiss::IndexFlatIP flat(static_cast<faiss::Index::idx_t>(width));
    {
        // Widened from the halves rather than kept from the original floats, so FAISS scores the
        // same rounded values. The index keeps its own copy, and the block frees this one before
        // timing starts.
        std::vector<float> widened(rows * width);
        widenHalfs(snapshot.matrix.data(), widened.data(), widened.size());
        flat.add(static_cast<faiss::Index::idx_t>(rows), widened.data());
    }
    constexpr faiss::Index::idx_t k = 100;
    // search writes k entries per query into both buffers, so they must hold at least k.
    std::vector<float> distances(k);
    std::vector<faiss::Index::idx_t> labels(k);

    double ours = 0, faissTime = 0, bound = 0, kernel = 0, widening = 0;
    std::int64_t passes = 0;
    std::vector<float> scores(rows);
    constexpr std::size_t blockRows = 64;
    // 64 rows of 512 floats take 128 KiB, little enough to be reused from cache.
    std::vector<float> block(blockRows * width);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SearchService::score(snapshot, query, std::nullopt, {}));
        ours += secondsSince(start);

        start = std::chrono::steady_clock::now();
        flat.search(1, query.data(), k, distances.data(), labels.data());
        benchmark::DoNotOptimize(distances.data());
        faissTime += secondsSince(start);

        start = std::chrono::steady_clock::now();
        const auto* words = reinterpret_cast<const std::uint64_t*>(snapshot.matrix.data());
        // Four halves fill one 64-bit word, and 512 is a multiple of 4, so no value is left over
        // at the end.
        const std::size_t wordCount = snapshot.matrix.size() / 4;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < wordCount; ++i) sum += words[i];
        // Using the sum keeps the compiler from dropping the read loop. The sum may wrap, which
        // does no harm to an unsigned value.
        benchmark::DoNotOptimize(sum);
        bound += secondsSince(start);

        // Where ours goes: the kernel alone over every row ...
        start = std::chrono::steady_clock::now();
        scoreHalfRows(snapshot.matrix.data(), rows, width, query.data(), scores.data());
        benchmark::DoNotOptimize(scores.data());
        kernel += secondsSince(start);
        // ... and the widening alone, block by block into a buffer that stays in cache.
        start = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r < rows; r += blockRows) {
            // The last block may be shorter: 100 rows go as 64 and then 36.
            const std::size_t count = std::min(blockRows, rows - r);
            widenHalfs(snapshot.matrix.data() + r * width, block.data(), count * width);
            benchmark::DoNotOptimize(block.data());
        }
        widening += secondsSince(start);
        ++passes;
    }
    const double bytes = static_cast<double>(snapshot.matrix.size() * 2);
    state.counters["ourMs"] = 1000 * ours / static_cast<double>(passes);
    state.counters["faissMs"] = 1000 * faissTime / static_cast<double>(passes);
    // Bytes read over all passes divided by the seconds they took: five passes over 1.024 GB in
    // 0.5 s give 10.24 GB/s.
    state.counters["readGBps"] = bytes * static_cast<double>(passes) / bound / 1e9;
    // Above 1 means that ours is faster. The printed ratio is the other way up, ours over FAISS,
    // where below 1 is better.
    state.counters["faissOverOurs"] = faissTime / ours;
    state.counters["oursOverBound"] = ours / bound;
    const double n = static_cast<double>(passes);
    // Starts at zero, so a failed getloadavg prints zeros. A high load warns that the times may be
    // disturbed.
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf(
        "scoring %zu rows (accelerated %d): ours %.1f ms, FAISS IndexFlatIP %.1f ms, ratio %.2f of its time "
        "(aim <= 1); the memory-read bound %.1f ms (%.1f GB/s), ours %.2f times it (aim <= 1.5); load %.2f "
        "%.2f %.2f\n",
        rows, halfKernelsAccelerated() ? 1 : 0, 1000 * ours / n, 1000 * faissTime / n, ours / faissTime,
        1000 * bound / n, bytes * n / bound / 1e9, ours / bound, load[0], load[1], load[2]);
    // The picking time is not measured but is ours minus the kernel, for example 120 - 100 = 20
    // ms. The two come from separate runs, so noise can push a small difference below zero.
    if (ours / bound > 1.5 || ours > faissTime)
        std::printf(
            "  where the time goes: the kernel %.1f ms (%.2f times the bound; the widening alone %.1f ms), "
            "picking and sorting the hits %.1f ms\n",
            1000 * kernel / n, kernel / bound, 1000 * widening / n, 1000 * (ours - kernel) / n);
}
BENCHMARK(BM_ScoreAgainstFaissAndBandwidth)->Unit(benchmark::kMillisecond)->Iterations(5);

// A database on disk in its own temporary folder, with one archive and the requested number of
// photos, removed again with the object.
class ScratchLibrary {
public:
    explicit ScratchLibrary(std::int64_t rows) {
        std::string pattern =
            (std::filesystem::path(QDir::tempPath().toStdString()) / "paxellon-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        database_ = AppDatabase::open(folder_ / "index.sqlite");
        database_->dbWriter().write([&](Connection& db) {
            db.execute(
                "INSERT INTO archive (name, createdAt, updatedAt) VALUES ('Bench', '2024-01-01 "
                "00:00:00.000', "
                "'2024-01-01 00:00:00.000')");
            // Read before the photos go in, since their insert changes the last row id.
            archiveId_ = db.lastInsertRowId();
            // The recursive query counts from 1 to the first bound value, giving one photo per
            // number. 1024 random bytes make 512 halves, the width of the query. They are not unit
            // vectors, so the scores mean nothing and only the time counts.
            db.execute(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, "
                "processingState, "
                "embedding, createdAt, updatedAt) SELECT ?, 'r/' || i || '.jpg', i || '.jpg', 'jpg', 1, 4, "
                "randomblob(1024), '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
                rows, archiveId_);
        });
    }
    ~ScratchLibrary() {
        // Lets go of the database before its files are deleted. A service sharing it must be gone
        // by then, which holds below because the service is declared after the library.
        database_.reset();
        std::filesystem::remove_all(folder_);
    }
    const std::shared_ptr<AppDatabase>& database() const { return database_; }
    std::int64_t archiveId() const { return archiveId_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<AppDatabase> database_;
    std::int64_t archiveId_ = 0;
};

void BM_SearchVectorScope(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    ScratchLibrary library(scopeRowCount);
    std::mt19937 random(2);
    const auto query = randomUnit(random);
    SearchService::Scope scope;
    scope.archive = library.archiveId();
    auto service = std::make_unique<SearchService>(library.database(), nullptr, nullptr);
    // For the cached case one untimed search loads the scope, so the loop measures only later
    // searches by the same service.
    if (cached) pax::waitFor(service->searchVector(query, scope, std::nullopt));
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            // A new service has nothing loaded yet, so each iteration times a first load, with
            // construction kept out by the pause. The database stays open throughout, so this is
            // not a cold start from disk.
            service = std::make_unique<SearchService>(library.database(), nullptr, nullptr);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(pax::waitFor(service->searchVector(query, scope, std::nullopt)));
    }
    state.counters["rows"] = static_cast<double>(scopeRowCount);
}
BENCHMARK(BM_SearchVectorScope)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Collects what is left for the benchmark library, beginning with the program name, after
    // taking out the two options handled here.
    std::vector<char*> remaining;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // rfind from position 0 tests for a prefix. For --rows=5000 the text after the first 7
        // characters is 5000; a value that is not a number makes stoll throw and ends the program.
        if (argument.rfind("--rows=", 0) == 0)
            rowCount = std::stoll(argument.substr(7));
        else if (argument.rfind("--scope-rows=", 0) == 0)
            scopeRowCount = std::stoll(argument.substr(13));
        else
            remaining.push_back(argv[i]);
    }
    int count = static_cast<int>(remaining.size());
    benchmark::Initialize(&count, remaining.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
