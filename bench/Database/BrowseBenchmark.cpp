// Browse reads, stack grouping and the search-index rebuild on a library of
// 1,000,000 photos in 20 archives, through the library's real pools.
//
//   BrowseBenchmark [--benchmark_filter=...]
//
// The library is built once into <build>/bench/Database/browse-benchmark/ (beside
// the program) and
// reused by later runs (delete the folder to rebuild it). Grouping runs reset the
// stacks of the two archives they regroup before each timed iteration.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/SearchIndexRevision.h"
#include "Database/SearchTypes.h"
#include "Database/Sqlite.h"
#include "Database/StackGrouping.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

using namespace pax;

namespace {

constexpr std::int64_t kPhotos = 1'000'000;
constexpr std::int64_t kArchives = 20;
constexpr std::int64_t kPerArchive = kPhotos / kArchives;
constexpr int kDimension = 512;
constexpr int kScenes = 1000;

// Beside the benchmark program, i.e. inside the build folder.
std::filesystem::path libraryFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "browse-benchmark";
}
std::filesystem::path libraryFile() {
    return libraryFolder() / "index.sqlite";
}

Date baseDate() {
    return Date(std::chrono::milliseconds(1'500'000'000'000LL));
}

// One unit vector per scene; shots of one burst share their scene.
std::vector<std::vector<std::uint8_t>> sceneEmbeddings() {
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<std::vector<std::uint8_t>> scenes;
    for (int s = 0; s < kScenes; ++s) {
        std::vector<float> v(kDimension);
        float norm = 0;
        for (auto& x : v) {
            x = normal(random);
            norm += x * x;
        }
        norm = std::sqrt(norm);
        std::vector<std::uint8_t> bytes(2 * kDimension);
        for (int i = 0; i < kDimension; ++i) {
            const _Float16 h = static_cast<_Float16>(v[static_cast<std::size_t>(i)] / norm);
            std::memcpy(&bytes[static_cast<std::size_t>(2 * i)], &h, 2);
        }
        scenes.push_back(std::move(bytes));
    }
    return scenes;
}

void buildLibrary() {
    std::filesystem::remove_all(libraryFolder());
    std::filesystem::create_directories(libraryFolder());
    std::cerr << "building the 1,000,000-photo library in " << libraryFolder() << " (once)\n";
    const auto started = std::chrono::steady_clock::now();
    auto db = AppDatabase::open(libraryFile());
    const auto scenes = sceneEmbeddings();
    std::mt19937_64 random(11);
    for (std::int64_t a = 0; a < kArchives; ++a) {
        db->dbWriter().write([&](Connection& c) {
            c.execute("INSERT INTO archive (name, createdAt, updatedAt) VALUES (?, ?, ?)",
                      "Archive " + std::to_string(a), baseDate(), baseDate());
            const auto archiveId = c.lastInsertRowId();
            std::int64_t seconds = 0;
            int scene = 0;
            int shotsLeft = 0;
            std::int64_t previousHash = 0;
            std::int64_t previousSize = 0;
            for (std::int64_t k = 0; k < kPerArchive; ++k) {
                const std::int64_t i = a * kPerArchive + k;
                // Bursts of 1 to 4 shots two seconds apart, scenes a minute apart.
                if (shotsLeft == 0) {
                    shotsLeft = 1 + static_cast<int>(random() % 4);
                    scene = static_cast<int>(random() % kScenes);
                    seconds += 60;
                } else {
                    seconds += 2;
                }
                --shotsLeft;
                Photo p;
                p.archiveId = archiveId;
                p.relativePath = "d" + std::to_string(k / 1000) + "/" + std::to_string(i) + ".jpg";
                p.folderPath = "d" + std::to_string(k / 1000);
                p.fileName = "IMG_" + std::to_string(i % 100000) + ".jpg";
                p.fileExtension = "jpg";
                p.fileSize = 1'000'000 + static_cast<std::int64_t>(random() % 5'000'000);
                if (random() % 100 != 0)
                    p.fileModifiedAt =
                        baseDate() + std::chrono::seconds(static_cast<std::int64_t>(random() % 300'000'000));
                if (random() % 20 != 0) p.capturedAt = baseDate() + std::chrono::seconds(seconds);
                // About 2% exact duplicates of the previous shot.
                if (k > 0 && random() % 50 == 0) {
                    p.perceptualHash = previousHash;
                    p.fileSize = previousSize;
                } else {
                    p.perceptualHash = static_cast<std::int64_t>(random());
                }
                previousHash = *p.perceptualHash;
                previousSize = p.fileSize;
                p.embedding = scenes[static_cast<std::size_t>(scene)];
                p.cameraModel = "Camera " + std::to_string(a % 3);
                p.processingState = ProcessingState::complete;
                p.createdAt = baseDate();
                p.updatedAt = baseDate();
                p.insert(c);
            }
        });
        std::cerr << "  archive " << (a + 1) << "/" << kArchives << "\n";
    }
    db->dbWriter().writeWithoutTransaction(
        [](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    std::cerr << "built in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                     .count()
              << " s\n";
}

std::shared_ptr<AppDatabase> openLibrary() {
    static bool checked = false;
    if (!checked) {
        checked = true;
        bool complete = false;
        if (std::filesystem::exists(libraryFile())) {
            auto db = AppDatabase::open(libraryFile());
            complete = db->dbWriter().read([](Connection& c) {
                return c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo").value_or(0) == kPhotos;
            });
        }
        if (!complete) buildLibrary();
    }
    return AppDatabase::open(libraryFile());
}

std::shared_ptr<AppDatabase>& library() {
    static std::shared_ptr<AppDatabase> db = openLibrary();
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
