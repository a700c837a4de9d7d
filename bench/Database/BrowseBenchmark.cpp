// Browse reads, stack grouping and the search-index rebuild on the benchmarks'
// library of 1,000,000 photos in 20 archives, through the library's real pools.
//
//   BrowseBenchmark [--benchmark_filter=...]
//
// The library is built once (see MillionPhotoLibrary.h) and reused by later
// runs. Grouping runs reset the stacks of the two archives they regroup before
// each timed iteration.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/SearchIndexRevision.h"
#include "Database/SearchTypes.h"
#include "Database/Sqlite.h"
#include "Database/StackGrouping.h"
#include "MillionPhotoLibrary.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

using namespace pax;

namespace {

constexpr int kDimension = bench::kEmbeddingDimension;

std::filesystem::path libraryFolder() {
    return bench::millionPhotoLibraryFolder();
}
std::filesystem::path libraryFile() {
    bench::ensureMillionPhotoLibrary();
    return bench::millionPhotoLibraryFile();
}

Date baseDate() {
    return bench::libraryBaseDate();
}

std::shared_ptr<AppDatabase>& library() {
    static std::shared_ptr<AppDatabase> db = bench::openMillionPhotoLibrary();
    return db;
}

BrowseQuery query(PhotoSort sort, std::int64_t offset) {
    BrowseQuery q;
    q.sort = sort;
    q.limit = 100;
    q.offset = offset;
    return q;
}

void BM_FirstPage(benchmark::State& state) {
    auto db = library();
    for (auto _ : state) benchmark::DoNotOptimize(db->browsePage(query(PhotoSort::dateAddedNewest, 0)));
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// Warm: the block anchor of the page is cached (sequential browsing, or a
// second visit). Cold: a fresh opening, so the anchor row is read with OFFSET.
void BM_DeepPage(benchmark::State& state) {
    const auto sort = static_cast<PhotoSort>(state.range(0));
    const bool cold = state.range(1) != 0;
    auto db = library();
    std::shared_ptr<AppDatabase> fresh;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            fresh = AppDatabase::open(libraryFile());
            state.ResumeTiming();
            benchmark::DoNotOptimize(fresh->browsePage(query(sort, 500'000)));
        } else {
            benchmark::DoNotOptimize(db->browsePage(query(sort, 500'000)));
        }
    }
    state.SetLabel(std::string(rawValue(sort)) + (cold ? " cold" : " warm"));
}
BENCHMARK(BM_DeepPage)
    ->Args({static_cast<int>(PhotoSort::dateAddedNewest), 0})
    ->Args({static_cast<int>(PhotoSort::nameAZ), 0})
    ->Args({static_cast<int>(PhotoSort::dateAddedNewest), 1})
    ->Args({static_cast<int>(PhotoSort::nameAZ), 1})
    ->Unit(benchmark::kMillisecond);

// With the total known, a page in the second half is read from the end.
void BM_DeepPageAfterCount(benchmark::State& state) {
    auto db = AppDatabase::open(libraryFile());
    db->browseCount(query(PhotoSort::captureNewest, 0));
    for (auto _ : state) benchmark::DoNotOptimize(db->browsePage(query(PhotoSort::captureNewest, 750'000)));
}
BENCHMARK(BM_DeepPageAfterCount)->Unit(benchmark::kMillisecond);

void BM_TotalCount(benchmark::State& state) {
    auto db = library();
    for (auto _ : state) benchmark::DoNotOptimize(db->browseCount(query(PhotoSort::dateAddedNewest, 0)));
}
BENCHMARK(BM_TotalCount)->Unit(benchmark::kMillisecond);

void BM_Position(benchmark::State& state) {
    auto db = library();
    const auto anchor = db->browsePage(query(PhotoSort::dateAddedNewest, 500'000)).front();
    for (auto _ : state) {
        const auto position = db->browsePosition(query(PhotoSort::dateAddedNewest, 0), anchor);
        if (position != 500'000) state.SkipWithError("wrong position");
    }
}
BENCHMARK(BM_Position)->Unit(benchmark::kMillisecond);

// Small writes from another thread while a long operation runs: the longest
// time one of them waited shows whether other writers starve behind it.
class WriterProbe {
public:
    explicit WriterProbe(AppDatabase& db)
        : thread_([this, &db] {
              while (!stop_) {
                  const auto started = std::chrono::steady_clock::now();
                  db.dbWriter().write([](Connection& c) {
                      c.execute("INSERT OR REPLACE INTO setting (key, value) VALUES ('benchmarkProbe', 'x')");
                  });
                  const auto waited =
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                          .count();
                  double seen = longest_.load();
                  while (waited > seen && !longest_.compare_exchange_weak(seen, waited)) {
                  }
                  ++writes_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~WriterProbe() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longestMilliseconds() const { return longest_; }
    int writes() const { return writes_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

void resetStacks(AppDatabase& db, std::int64_t archiveId) {
    db.dbWriter().write([&](Connection& c) {
        c.execute(
            "UPDATE photo SET stackId = NULL, isRepresentative = 1, folderRepresentative = 1, burstGroupId = "
            "NULL "
            "WHERE archiveId = ?",
            archiveId);
        c.execute("DELETE FROM stack WHERE archiveId = ?", archiveId);
        c.execute("DELETE FROM setting WHERE key LIKE 'stack%'");
    });
}

// The first grouping run after a launch: every archive is regrouped in full,
// each in one write transaction. Two archives of 50,000 photos = 100,000 photos.
void BM_GroupStacksFirstRun(benchmark::State& state) {
    double longestTransaction = 0;
    double longestProbe = 0;
    std::int64_t duplicates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = AppDatabase::open(libraryFile());
        resetStacks(*db, 1);
        resetStacks(*db, 2);
        WriterProbe probe(*db);
        state.ResumeTiming();
        for (std::int64_t archive = 1; archive <= 2; ++archive) {
            const auto started = std::chrono::steady_clock::now();
            const auto report = db->groupStacks(archive, true, std::nullopt, true, baseDate(), 0.93f, 4.0);
            longestTransaction =
                std::max(longestTransaction,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                             .count());
            duplicates += report.duplicates;
        }
        state.PauseTiming();
        probe.finish();
        longestProbe = std::max(longestProbe, probe.longestMilliseconds());
        state.ResumeTiming();
    }
    state.counters["writerHeldMsPerArchive"] = longestTransaction;
    state.counters["longestOtherWriteMs"] = longestProbe;
    state.counters["duplicates"] = static_cast<double>(duplicates) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GroupStacksFirstRun)->Unit(benchmark::kMillisecond)->Iterations(2);

// The first run after a relaunch when the stacks are already current: the
// fingerprint lapsed with the old opening, so the whole archive is regrouped,
// but unchanged stacks cost no write.
void BM_GroupStacksAfterRelaunch(benchmark::State& state) {
    AppDatabase::open(libraryFile())->groupStacks(3, true, std::nullopt, true, baseDate(), 0.93f, 4.0);
    double longestProbe = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = AppDatabase::open(libraryFile());
        WriterProbe probe(*db);
        state.ResumeTiming();
        const auto report = db->groupStacks(3, true, std::nullopt, true, baseDate(), 0.93f, 4.0);
        if (report.incremental) state.SkipWithError("expected a whole-archive run");
        state.PauseTiming();
        probe.finish();
        longestProbe = std::max(longestProbe, probe.longestMilliseconds());
        state.ResumeTiming();
    }
    state.counters["longestOtherWriteMs"] = longestProbe;
}
BENCHMARK(BM_GroupStacksAfterRelaunch)->Unit(benchmark::kMillisecond)->Iterations(2);

// A later run after a few new photos: incremental around them.
void BM_GroupStacksIncremental(benchmark::State& state) {
    auto db = AppDatabase::open(libraryFile());
    db->groupStacks(1, true, std::nullopt, true, baseDate(), 0.93f, 4.0);
    const auto some = db->dbWriter().read([](Connection& c) {
        return c.fetchColumn<std::int64_t>(
            "SELECT id FROM photo WHERE archiveId = 1 ORDER BY id LIMIT 10 OFFSET 20000");
    });
    for (auto _ : state) {
        const auto report = db->groupStacks(1, true, some, true, baseDate(), 0.93f, 4.0);
        if (!report.incremental) state.SkipWithError("expected an incremental run");
    }
}
BENCHMARK(BM_GroupStacksIncremental)->Unit(benchmark::kMillisecond);

// Writes the rows it is given to one flat file, as a vector store's rebuild
// would, so the benchmark keeps measuring the read snapshot with real writes.
struct FileStore : SearchVectorStore {
    explicit FileStore(std::filesystem::path path) : path(std::move(path)) {}
    std::int64_t dimension() const override { return kDimension; }
    void rebuild(const RowSource& source, std::int64_t) override {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        while (auto row = source()) {
            out.write(reinterpret_cast<const char*>(&row->first), sizeof row->first);
            out.write(reinterpret_cast<const char*>(row->second.data()),
                      static_cast<std::streamsize>(row->second.size()));
        }
    }
    std::filesystem::path path;
};

// A rebuild of both vector stores reads every embedding in one read snapshot.
void BM_RebuildSearchIndexes(benchmark::State& state) {
    auto db = library();
    const auto folder = libraryFolder() / "stores";
    std::filesystem::create_directories(folder);
    FileStore evidence(folder / "evidence.vectors");
    FileStore legacy(folder / "legacy.vectors");
    double longestProbe = 0;
    for (auto _ : state) {
        WriterProbe probe(*db);
        db->rebuildSearchIndexes(evidence, legacy);
        state.PauseTiming();
        probe.finish();
        longestProbe = std::max(longestProbe, probe.longestMilliseconds());
        state.counters["otherWritesDuringRebuild"] = probe.writes();
        state.ResumeTiming();
    }
    state.counters["longestOtherWriteMs"] = longestProbe;
    std::filesystem::remove_all(folder);  // two files of about 1 GB each
}
BENCHMARK(BM_RebuildSearchIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
