// Writing and reading Photo records through the library's real pools.
//
//   DatabaseBenchmark [--benchmark_filter=...]
// Each run uses a fresh library file in a private scratch folder.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/Sqlite.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <stdlib.h>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace pax;

namespace {

// Times writing 100,000 photo rows and paging them back out of a temporary database. Both
// benchmarks fill a ScratchLibrary through insertRows, which builds each record with makePhoto and
// stores it under the library's one archive. The write benchmark makes a new library in each
// iteration with the clock paused, while the read benchmark fills one library first and scans it
// repeatedly.
constexpr int batchSize = 1000;

// Owns one temporary folder, the database in it and a single archive row, whose id the inserted
// photos carry.
class ScratchLibrary {
public:
    ScratchLibrary() {
        std::string pattern =
            (std::filesystem::path(QDir::tempPath().toStdString()) / "paxellon-bench-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and holds
        // the real folder name only after this call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        database_ = AppDatabase::open(folder_ / "index.sqlite");
        database_->dbWriter().write([&](Connection& db) {
            db.execute(
                "INSERT INTO archive (name, createdAt, updatedAt) VALUES ('Bench', '2024-01-01 "
                "00:00:00.000', "
                "'2024-01-01 00:00:00.000')");
            archiveId_ = db.lastInsertRowId();
        });
    }
    ~ScratchLibrary() {
        // The database handle is dropped before its folder is deleted. The error_code overload
        // keeps a failed removal from throwing out of the destructor.
        database_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    AppDatabase& database() { return *database_; }
    std::int64_t archiveId() const { return archiveId_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<AppDatabase> database_;
    std::int64_t archiveId_ = 0;
};

// A complete still with the fields an indexing run fills, and a 512-dimension embedding.
Photo makePhoto(std::int64_t archiveId, int index) {
    Photo p;
    p.archiveId = archiveId;
    // Integer division puts 500 photos in a folder: index 1234 becomes folder2/IMG_1234.JPG.
    const std::string folder = "folder" + std::to_string(index / 500);
    p.fileName = "IMG_" + std::to_string(index) + ".JPG";
    p.relativePath = folder + "/" + p.fileName;
    p.fileExtension = "JPG";
    p.folderPath = folder;
    p.fileSize = 3'000'000 + index;
    p.fileModifiedAt = Date{std::chrono::milliseconds{1'600'000'000'000LL + index * 1000LL}};
    p.capturedAt = p.fileModifiedAt;
    p.perceptualHash = index * 2654435761LL;
    // The cast keeps the low byte, so the value repeats every 256 photos: indexes 0 and 256 get
    // equal hashes.
    p.contentHash = Blob(32, static_cast<std::uint8_t>(index));
    // Two bytes for each of the 512 dimensions; index 40 fills them with 280 mod 256 = 24.
    p.embedding = Blob(1024, static_cast<std::uint8_t>(index * 7));
    p.cameraMake = "Maker";
    p.cameraModel = "Model " + std::to_string(index % 5);
    p.lensModel = "Lens";
    p.iso = 100 + index % 3200;
    p.aperture = 2.8;
    p.focalLength = 35;
    p.shutterSeconds = 1.0 / 250;
    p.pixelWidth = 6000;
    p.pixelHeight = 4000;
    p.orientation = 1;
    p.metadataJSON = R"({"make":"Maker"})";
    p.processingState = ProcessingState::complete;
    p.createdAt = *p.fileModifiedAt;
    p.updatedAt = *p.fileModifiedAt;
    return p;
}

// Writes one transaction per batch: 2,500 rows go in as 1,000, 1,000 and 500. Zero rows write
// nothing.
void insertRows(ScratchLibrary& library, int rows) {
    for (int start = 0; start < rows; start += batchSize) {
        library.database().dbWriter().write([&](Connection& db) {
            for (int i = start; i < std::min(rows, start + batchSize); ++i) {
                Photo photo = makePhoto(library.archiveId(), i);
                photo.insert(db);
            }
        });
    }
}

void BM_InsertPhotos(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::int64_t inserted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = std::make_unique<ScratchLibrary>();
        state.ResumeTiming();
        insertRows(*library, rows);
        inserted += rows;
        state.PauseTiming();
        // Destroyed while the clock is paused, so closing the database and deleting the folder
        // stay out of the insert rate.
        library.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(inserted), benchmark::Counter::kIsRate);
}

void BM_ReadPhotos(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    ScratchLibrary library;
    insertRows(library, rows);
    std::int64_t read = 0;
    for (auto _ : state) {
        // In slices, as the catalogue's readers page through the table.
        std::int64_t after = 0;
        for (;;) {
            // Each query resumes after the last id seen, so no row is read twice. With 100,000
            // rows, ten full pages are followed by an empty one that ends the loop.
            auto page = library.database().dbWriter().read([&](Connection& db) {
                return db.fetchRecords<Photo>("SELECT * FROM photo WHERE id > ? ORDER BY id LIMIT 10000",
                                              after);
            });
            if (page.empty()) break;
            after = *page.back().id;
            read += static_cast<std::int64_t>(page.size());
            benchmark::DoNotOptimize(page.data());
        }
    }
    // Three iterations over 100,000 rows must total 300,000; a different total marks the run as
    // failed.
    if (read != static_cast<std::int64_t>(rows) * state.iterations())
        state.SkipWithError("rows missing on read");
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_InsertPhotos)->Arg(100'000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPhotos)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
