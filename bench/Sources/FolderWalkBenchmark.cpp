// The folder walk over a generated tree of 200,000 files in 5,000 folders:
// a full walk, then incremental walks with 1% of the folders changed, each
// against a catalogue that knows every file (as a rescan does), beside
// `find TREE -type f -printf '%s %T@\n'` over the same warm tree, which learns
// of each file what the walk must (its size and time). The tree is made once
// under the build folder and reused by later runs.
//
// The walk and find take turns, round by round, so that both meet the same
// load; each round also times the walk without a catalogue (its listing and
// the hand-over to the reader alone), which tells where the time goes when the
// full walk misses its aim (at most 1.3× find; the incremental walk at most
// 0.1× the full one). The walk's thread runs at utility priority (nice 5);
// find is started at the same niceness so that a loaded machine does not
// favour it. On a busy machine pin both to a few cores, e.g.
//   taskset -c 4-7 build/bench/Sources/SourcesBenchmark

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Sources/ArchiveScanner.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScanStream.h"
#include "Sources/ScanWorkspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace pax;

namespace {

constexpr int kTopFolders = 50;
constexpr int kSubfolders = 100;                                  // 5,000 folders
constexpr int kFilesPerFolder = 40;                               // 200,000 files
constexpr int kChangedFolders = kTopFolders * kSubfolders / 100;  // 1%

const fs::path treeRoot = fs::path(PAXELLON_BENCH_TREE_DIR) / "archive";

std::string folderName(int top, int sub) {
    char name[32];
    std::snprintf(name, sizeof name, "t%02d/s%03d", top, sub);
    return name;
}

void generateTree() {
    const fs::path marker = fs::path(PAXELLON_BENCH_TREE_DIR) / ".complete";
    if (fs::exists(marker)) return;
    fs::remove_all(PAXELLON_BENCH_TREE_DIR);
    std::fprintf(stderr, "generating %d files under %s …\n", kTopFolders * kSubfolders * kFilesPerFolder,
                 treeRoot.c_str());
    for (int top = 0; top < kTopFolders; ++top)
        for (int sub = 0; sub < kSubfolders; ++sub) {
            const fs::path folder = treeRoot / folderName(top, sub);
            fs::create_directories(folder);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const std::string name = (folder / ("IMG_" + std::to_string(file) + ".jpg")).string();
                const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (descriptor >= 0) ::close(descriptor);
            }
        }
    fs::create_directories(marker.parent_path());
    {
        FILE* done = std::fopen(marker.c_str(), "w");
        if (done) std::fclose(done);
    }
}

struct Fixture {
    std::shared_ptr<AppDatabase> catalogue;
    std::int64_t archiveId = 0;
    ArchiveScanner scanner;
    std::unordered_map<std::string, double> states;

    Fixture() {
        generateTree();
        restoreNames();
        const fs::path databaseFile = fs::path(PAXELLON_BENCH_TREE_DIR) / "catalogue" / "index.sqlite";
        fs::remove_all(databaseFile.parent_path());
        fs::create_directories(databaseFile.parent_path());
        catalogue = AppDatabase::open(databaseFile);
        archiveId = catalogue->dbWriter().write([&](Connection& connection) {
            connection.execute("INSERT INTO archive (name, createdAt, updatedAt) VALUES ('Bench', ?, ?)",
                               now(), now());
            const auto id = connection.lastInsertRowId();
            for (int top = 0; top < kTopFolders; ++top)
                for (int sub = 0; sub < kSubfolders; ++sub)
                    for (int file = 0; file < kFilesPerFolder; ++file) {
                        const std::string folder = folderName(top, sub);
                        const std::string name = "IMG_" + std::to_string(file) + ".jpg";
                        connection.execute(
                            "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, "
                            "folderPath, processingState, createdAt, updatedAt) VALUES (?, ?, ?, 'jpg', 0, "
                            "?, 4, ?, ?)",
                            id, folder + "/" + name, name, folder, now(), now());
                    }
            return id;
        });
        scanner.configuration.allowedExtensions = {"jpg"};
        scanner.configuration.ignoredDirectoryNames.insert(MediaFileTypes::skippedFolderNames().begin(),
                                                           MediaFileTypes::skippedFolderNames().end());
    }

    // One walk to its end; returns the files it yielded. Without the
    // catalogue, `known` stands in for it, so that no file is read twice.
    std::int64_t walk(bool incremental, bool withCatalogue = true,
                      std::unordered_set<std::string> known = {}) {
        auto workspace = withCatalogue ? std::make_shared<ScanWorkspace>(catalogue, archiveId) : nullptr;
        auto observations = std::make_shared<FolderObservations>();
        ScanStream stream(4096);
        ScanRequest request;
        request.root = treeRoot;
        request.workspace = workspace;
        request.observations = observations;
        request.known = std::move(known);
        if (incremental) request.knownFolders = states;
        scanner.scan(stream, std::move(request));
        std::int64_t files = 0;
        try {
            while (auto element = stream.next())
                if (element->isIndexable) ++files;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "walk failed: %s\n", error.what());
        }
        std::lock_guard lock(observations->lock);
        for (const auto& [path, time] : observations->observed) states[path] = time;
        return files;
    }

    // Undoes what the incremental walks of an earlier run renamed, so that the
    // tree holds exactly what the catalogue knows.
    void restoreNames() {
        for (int i = 0; i < kChangedFolders; ++i) {
            const fs::path folder = treeRoot / folderName(i % kTopFolders, (i * 7) % kSubfolders);
            std::error_code ignored;
            if (fs::exists(folder / "IMG_0b.jpg"))
                fs::rename(folder / "IMG_0b.jpg", folder / "IMG_0.jpg", ignored);
        }
    }

    // Renames one file in 1% of the folders, which changes their times.
    void changeOnePercent() {
        for (int i = 0; i < kChangedFolders; ++i) {
            const fs::path folder = treeRoot / folderName(i % kTopFolders, (i * 7) % kSubfolders);
            const fs::path a = folder / "IMG_0.jpg", b = folder / "IMG_0b.jpg";
            // Whichever name the file has now (an earlier run may have left either).
            std::error_code ignored;
            if (fs::exists(a))
                fs::rename(a, b, ignored);
            else
                fs::rename(b, a, ignored);
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string loadText() {
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// find over the tree as the peer, at the walk's niceness.
void runFind() {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, 5); });
    find.start("find", {QString::fromStdString(treeRoot.string()), "-type", "f", "-printf", "%s %T@\n"});
    find.waitForFinished(-1);
}

std::unordered_set<std::string> everyPath() {
    std::unordered_set<std::string> paths;
    for (int top = 0; top < kTopFolders; ++top)
        for (int sub = 0; sub < kSubfolders; ++sub)
            for (int file = 0; file < kFilesPerFolder; ++file)
                paths.insert(folderName(top, sub) + "/IMG_" + std::to_string(file) + ".jpg");
    return paths;
}

double fullWalkMedian = 0;

void BM_FullWalkAgainstFind(benchmark::State& state) {
    auto& bench = fixture();
    const auto known = everyPath();
    // Warm: the tree's inodes and the catalogue's pages.
    runFind();
    bench.walk(false);
    std::vector<double> walks, finds, listings;
    std::int64_t files = 0;
    for (auto _ : state) {
        std::int64_t yielded = 0;
        double walkRound = 0, findRound = 0;
        // Turns at going first, so neither always meets the caches the other warmed.
        if (walks.size() % 2 == 0) {
            walkRound = millisecondsOf([&] { yielded = bench.walk(false); });
            findRound = millisecondsOf(runFind);
        } else {
            findRound = millisecondsOf(runFind);
            walkRound = millisecondsOf([&] { yielded = bench.walk(false); });
        }
        auto copy = known;
        listings.push_back(millisecondsOf([&] { bench.walk(false, false, std::move(copy)); }));
        walks.push_back(walkRound);
        finds.push_back(findRound);
        files += yielded;
        state.SetIterationTime(walkRound / 1000.0);
    }
    const double walk = medianOf(walks), find = medianOf(finds), listing = medianOf(listings);
    fullWalkMedian = walk;
    const double ratio = find > 0 ? walk / find : 0;
    state.counters["files"] = double(files) / double(state.iterations());
    state.counters["walk_ms"] = walk;
    state.counters["find_ms"] = find;
    state.counters["ratio"] = ratio;
    std::printf("full walk %.0f ms, find -printf %.0f ms: ratio %.2f (aim <= 1.3); %s\n", walk, find, ratio,
                loadText().c_str());
    if (ratio > 1.3)
        std::printf(
            "  where the time goes: listing and hand-over without the catalogue %.0f ms (%.2fx find); "
            "catalogue lookups, seen marks and the sweep add %.0f ms\n",
            listing, find > 0 ? listing / find : 0, walk - listing);
}

void BM_IncrementalWalkOnePercentChanged(benchmark::State& state) {
    auto& bench = fixture();
    if (bench.states.empty()) bench.walk(false);
    std::vector<double> rounds, unchangedRounds;
    std::int64_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.changeOnePercent();
        state.ResumeTiming();
        rounds.push_back(millisecondsOf([&] { files += bench.walk(true); }));
        state.PauseTiming();
        // Again with nothing changed: the stat of every folder and the
        // catalogue's folder list, without a listing.
        unchangedRounds.push_back(millisecondsOf([&] { bench.walk(true); }));
        state.ResumeTiming();
    }
    const double incremental = medianOf(rounds), unchanged = medianOf(unchangedRounds);
    state.counters["yielded"] = double(files) / double(state.iterations());
    if (fullWalkMedian > 0) {
        const double ratio = incremental / fullWalkMedian;
        state.counters["of_full"] = ratio;
        std::printf("incremental walk (1%% changed) %.0f ms, %.3f of the full walk (aim <= 0.1); %s\n",
                    incremental, ratio, loadText().c_str());
        if (ratio > 0.1)
            std::printf(
                "  where the time goes: with nothing changed (a stat of each of the %d folders and the "
                "catalogue's folder list) %.0f ms; listing the changed folders, their lookups and the sweep "
                "%.0f ms\n",
                kTopFolders * kSubfolders, unchanged, incremental - unchanged);
    }
}

BENCHMARK(BM_FullWalkAgainstFind)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_IncrementalWalkOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
