// The folder walk over a generated tree of 200,000 files in 5,000 folders:
// a full walk, then incremental walks with 1% of the folders changed, each
// against a catalogue that knows every file (as a rescan does), and `find`
// over the same tree for comparison. The tree is made once under the build
// folder and reused by later runs.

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
#include <unistd.h>
#include <cstdio>
#include <filesystem>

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

    // One walk to its end; returns the files it yielded.
    std::int64_t walk(bool incremental, bool withCatalogue = true) {
        auto workspace = withCatalogue ? std::make_shared<ScanWorkspace>(catalogue, archiveId) : nullptr;
        auto observations = std::make_shared<FolderObservations>();
        ScanStream stream(4096);
        ScanRequest request;
        request.root = treeRoot;
        request.workspace = workspace;
        request.observations = observations;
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

void BM_FullWalk(benchmark::State& state) {
    auto& bench = fixture();
    std::int64_t files = 0;
    for (auto _ : state) files += bench.walk(false);
    state.counters["files/s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
    state.counters["files"] = double(files) / double(state.iterations());
}

// The enumeration alone: no catalogue lookups and no missing-file sweep.
void BM_FullWalkWithoutCatalogue(benchmark::State& state) {
    auto& bench = fixture();
    std::int64_t files = 0;
    for (auto _ : state) files += bench.walk(false, false);
    state.counters["files/s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}

void BM_IncrementalWalkOnePercentChanged(benchmark::State& state) {
    auto& bench = fixture();
    if (bench.states.empty()) bench.walk(false);
    std::int64_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.changeOnePercent();
        state.ResumeTiming();
        files += bench.walk(true);
    }
    // Rate over the archive's files, the figure comparable with a full walk.
    const double archiveFiles = double(kTopFolders) * kSubfolders * kFilesPerFolder;
    state.counters["files/s"] =
        benchmark::Counter(archiveFiles * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["yielded"] = double(files) / double(state.iterations());
}

void BM_FindSameTree(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start("find", {QString::fromStdString(treeRoot.string()), "-type", "f", "-name", "*.jpg"});
        find.waitForFinished(-1);
    }
    const double archiveFiles = double(kTopFolders) * kSubfolders * kFilesPerFolder;
    state.counters["files/s"] =
        benchmark::Counter(archiveFiles * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullWalkWithoutCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IncrementalWalkOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
