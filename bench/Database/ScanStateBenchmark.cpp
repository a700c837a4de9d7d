// The indexing run's road through the catalogue, and transcript search.
//
//   ScanStateBenchmark [--benchmark_filter=...]
//
// RecordAndCommit: a walk of N files recorded in batches through resetForRescan,
// then the pending work read back with pendingPhotos and committed with
// saveProcessedPhotos (with one file in 100 a video whose stack is rebuilt,
// and with stills only).
// Reports files per second over the whole road.
// TranscriptSearch: one FTS5 query of two prefix terms over N transcripts.
// Each run uses a fresh library file in a private scratch folder.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/ScannedFile.h"
#include "Database/SearchTypes.h"
#include "Database/Sqlite.h"
#include "Database/TranscriptWord.h"
#include "Database/VideoStack.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pax;

namespace {

// Measures how fast files move from a directory walk into finished photo rows, and how fast a
// full-text query runs over many transcripts. RecordAndCommit makes up files with walkedFile,
// records them in batches, then repeatedly fetches pending rows, fills them in with processed and
// saves them until none are left. TranscriptSearch first stores video rows with random sentences
// as transcripts, then times only the query. Both work in a ScratchLibrary, which is removed when
// it goes out of scope.
constexpr std::int64_t walkBatch = 1000;
// Rows fetched and saved per pass: 100,000 files take 200 full passes, then one empty fetch that
// ends the loop.
constexpr std::int64_t processBatch = 500;

class ScratchLibrary {
public:
    ScratchLibrary() {
        std::string pattern =
            (std::filesystem::path(QDir::tempPath().toStdString()) / "paxellon-bench-XXXXXX").string();
        // The template string is rewritten in place with the folder's real name, so folder_ can be
        // set only after the call succeeds.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        database_ = AppDatabase::open(folder_ / "index.sqlite");
        // The write call hands back the lambda's result, which is how the new archive's id gets
        // out of the transaction.
        archiveId_ = database_->dbWriter().write([](Connection& db) {
            db.execute(
                "INSERT INTO archive (name, createdAt, updatedAt) VALUES ('Bench', '2024-01-01 "
                "00:00:00.000', "
                "'2024-01-01 00:00:00.000')");
            return db.lastInsertRowId();
        });
    }
    ~ScratchLibrary() {
        // Releases the database before its files are removed; a removal error is ignored because a
        // destructor must not throw.
        database_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    AppDatabase& db() { return *database_; }
    std::int64_t archiveId() const { return archiveId_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<AppDatabase> database_;
    std::int64_t archiveId_ = 0;
};

// Derives a file from its number alone, so the same number gives the same file in each run. A
// videoEvery of 0 means stills only, and testing it first keeps the remainder from dividing by
// zero.
ScannedFile walkedFile(std::int64_t i, std::int64_t videoEvery) {
    ScannedFile file;
    const bool video = videoEvery > 0 && i % videoEvery == 0;
    file.fileName = "IMG_" + std::to_string(i) + (video ? ".mov" : ".jpg");
    // Number 1000 lands in year6/day270. The number is also in the file name, so paths stay unique
    // although folders repeat.
    file.relativePath =
        "year" + std::to_string(i % 7) + "/day" + std::to_string(i % 365) + "/" + file.fileName;
    file.fileExtension = video ? "mov" : "jpg";
    file.fileSize = 1000000 + i;
    file.modifiedAt = Date{std::chrono::milliseconds{1600000000000 + i * 1000}};
    file.isIndexable = true;
    return file;
}

// Stands in for real image processing by filling the result fields in place, without reading a
// file.
void processed(Photo& photo, std::int64_t i) {
    photo.processingState = ProcessingState::complete;
    photo.capturedAt = photo.fileModifiedAt;
    photo.cameraModel = "Camera " + std::to_string(i % 5);
    photo.pixelWidth = 6000;
    photo.pixelHeight = 4000;
    // The number is 64 bits wide, so the product is too and does not wrap at 32 bits for these
    // counts.
    photo.perceptualHash = static_cast<std::int64_t>(i * 2654435761u);
    photo.updatedAt = now();
}

// Takes the file count and the video interval as arguments. Walk and commit have clocks of their
// own besides the benchmark's timer, so each phase can be reported separately.
void RecordAndCommit(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::int64_t videoEvery = state.range(1);
    double walkSeconds = 0;
    double commitSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ScratchLibrary library;
        AppDatabase& db = library.db();
        const auto archive = library.archiveId();
        state.ResumeTiming();
        const auto walkStart = std::chrono::steady_clock::now();

        for (std::int64_t start = 0; start < count; start += walkBatch) {
            std::vector<ScannedFile> batch;
            for (std::int64_t i = start; i < std::min(count, start + walkBatch); ++i)
                batch.push_back(walkedFile(i, videoEvery));
            // One transaction per batch; the batch is built beforehand, so the transaction covers
            // only the database work.
            db.dbWriter().write(
                [&](Connection& c) { AppDatabase::resetForRescan(c, batch, archive, now()); });
        }
        walkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
        const auto commitStart = std::chrono::steady_clock::now();
        std::int64_t committed = 0;
        while (true) {
            // No offset is passed, so the loop advances only because saving takes rows out of the
            // pending set. If saved rows stayed pending, it would never end.
            auto pending = db.pendingPhotos(archive, processBatch);
            if (pending.empty()) break;
            std::vector<Photo> stills;
            std::vector<VideoStackRequest> videos;
            for (auto& photo : pending) {
                processed(photo, *photo.id);
                if (photo.fileExtension == "mov") {
                    // Set before the request and the frames copy the photo, so the request's own
                    // copy already carries second 0.
                    photo.videoTimeSeconds = 0;
                    VideoStackRequest request{photo, {}};
                    for (int f = 1; f <= 2; ++f) {
                        Photo frame = photo;
                        // The frame is a full copy of the video's record, so its id must be
                        // cleared or it would carry the id of the video's row.
                        frame.id.reset();
                        // The suffix gives each frame a path of its own, such as
                        // year2/day100/IMG_100.mov#t1, while sourceRelativePath keeps the path of
                        // the video itself.
                        frame.relativePath += "#t" + std::to_string(f);
                        frame.sourceRelativePath = photo.relativePath;
                        frame.videoTimeSeconds = f;
                        frame.isRepresentative = false;
                        request.siblings.push_back(std::move(frame));
                    }
                    videos.push_back(std::move(request));
                } else {
                    stills.push_back(std::move(photo));
                }
            }
            db.saveProcessedPhotos(stills, videos, now());
            // Counts the fetched rows and not the extra video frames, so the total can be compared
            // with count. Moving photos out of pending leaves its size unchanged.
            committed += static_cast<std::int64_t>(pending.size());
        }
        commitSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count();
        if (committed != count) state.SkipWithError("not every recorded file was committed");
    }
    // The seconds add up over all iterations, so the file count is multiplied by the iterations as
    // well.
    state.counters["walk files/s"] = static_cast<double>(count) * state.iterations() / walkSeconds;
    state.counters["commit files/s"] = static_cast<double>(count) * state.iterations() / commitSeconds;
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(count) * state.iterations(), benchmark::Counter::kIsRate);
}
// The first run has 1,000 videos among 100,000 files, each bringing two extra frames; the second
// has none.
BENCHMARK(RecordAndCommit)
    ->Args({100000, 100})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

std::string sentence(std::mt19937& random, int words) {
    // Built once, on the first call, from each ordered triple of the 12 syllables: 12 x 12 x 12
    // words.
    static const std::vector<std::string> vocabulary = [] {
        std::vector<std::string> v;
        const char* syllables[] = {"ka", "lo",  "mi",  "ren", "sa",  "tor",
                                   "ve", "qui", "bel", "don", "har", "sun"};
        for (const char* a : syllables)
            for (const char* b : syllables)
                for (const char* c : syllables) v.push_back(std::string(a) + b + c);
        return v;  // 1,728 words
    }();
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::string text;
    for (int i = 0; i < words; ++i) text += (i ? " " : "") + vocabulary[pick(random)];
    return text;
}

void TranscriptSearch(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    ScratchLibrary library;
    AppDatabase& db = library.db();
    const auto archive = library.archiveId();
    // The fixed seed repeats the same transcripts whenever the benchmark function is run again, so
    // timings and hits stay comparable.
    std::mt19937 random(7);
    for (std::int64_t start = 0; start < count; start += walkBatch) {
        std::vector<std::int64_t> ids;
        db.dbWriter().write([&](Connection& c) {
            for (std::int64_t i = start; i < std::min(count, start + walkBatch); ++i) {
                c.execute(
                    "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, "
                    "processingState, videoTimeSeconds, createdAt, updatedAt) VALUES (?, ?, ?, 'mov', 1, 4, "
                    "0, "
                    "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')",
                    archive, "clips/" + std::to_string(i) + ".mov", std::to_string(i) + ".mov");
                // The ids are kept in insertion order because the transcripts are saved in a
                // separate step and must name their video's row.
                ids.push_back(c.lastInsertRowId());
            }
        });
        std::vector<VideoTranscriptEntry> entries;
        for (const auto id : ids) {
            const std::string text = sentence(random, 40);
            entries.push_back({id, text, "en", std::nullopt});
        }
        db.saveTranscripts(entries);
    }
    // Each term is the start of 12 vocabulary words, harsunka to harsunsun for the first. The
    // query text is built outside the loop, so only the search is timed.
    const std::string match = AppDatabase::fullTextPrefixQuery("harsun kalo");
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto found = db.dbWriter().read([&](Connection& c) {
            return AppDatabase::searchTranscripts(c, {}, match, std::nullopt, std::nullopt, std::nullopt,
                                                  500);
        });
        // Holds the latest iteration's result count, which the limit of 500 passed above can cap.
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
// No iteration count is fixed, so the benchmark library chooses one and may call the function,
// with its whole setup, more than once.
BENCHMARK(TranscriptSearch)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
