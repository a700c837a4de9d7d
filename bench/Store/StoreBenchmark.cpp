// Export of originals through the file publisher beside cp of the same files
// to the same disk followed by one sync, and the time from opening the library
// to its window. Sizes are modest by default; pass --export-files=2000 and
// --library-photos=1000000 for the full runs.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/TestHost.h"
#include "Platform/ThreadPools.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/ExportFiles.h"
#include "Store/LibraryStore.h"
#include "Store/OrderedCopies.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"

namespace {

namespace fs = std::filesystem;

std::int64_t exportFiles = 300;
std::int64_t libraryPhotos = 20'000;

fs::path scratchFolder(const std::string& prefix) {
    std::string pattern = (fs::path(QDir::tempPath().toStdString()) / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// Mixed sizes as a camera library holds them: small stills, larger stills and
// RAW files, a short clip now and then.
std::vector<fs::path> makeOriginals(const fs::path& folder, std::int64_t count, std::int64_t& totalBytes) {
    static constexpr std::int64_t sizes[] = {300'000,   2'500'000, 120'000,   800'000, 60'000,
                                             1'500'000, 200'000,   4'000'000, 450'000, 90'000};
    std::vector<fs::path> files;
    std::mt19937_64 random(7);
    std::string block(1 << 20, '\0');
    for (auto& byte : block) byte = char(random());
    totalBytes = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto size = sizes[i % 10];
        const auto file = folder / ("IMG_" + std::to_string(i) + ".bin");
        std::ofstream out(file, std::ios::binary);
        for (std::int64_t left = size; left > 0;) {
            // A different start in the block for each file: no two files alike.
            const auto offset = std::size_t(random() % (block.size() / 2));
            const auto chunk = std::min<std::int64_t>(left, std::int64_t(block.size() - offset));
            out.write(block.data() + offset, chunk);
            left -= chunk;
        }
        files.push_back(file);
        totalBytes += size;
    }
    return files;
}

struct ExportFixture {
    ExportFixture() : root(scratchFolder("paxellon-bench-export-")) {
        fs::create_directories(root / "source");
        files = makeOriginals(root / "source", exportFiles, totalBytes);
        // Both sides read from the page cache, as an export right after a look does.
        QProcess::execute(QStringLiteral("sync"), {});
    }
    ~ExportFixture() { fs::remove_all(root); }
    fs::path root;
    std::vector<fs::path> files;
    std::int64_t totalBytes = 0;
};

ExportFixture& exportFixture() {
    static ExportFixture fixture;
    return fixture;
}

// Summed over every run of each, so one run slowed by the machine weighs little.
double exportSeconds = 0;
double cpSeconds = 0;

// As an export run does: one publisher for the folder (it sweeps dead
// partials once), each original opened beneath the archive's folder, copied
// under a hidden partial and flushed, several at a time, and named in order;
// the folder flushed once at the end.
QCoro::Task<std::int64_t> exportAll(std::shared_ptr<pax::FilePublisher> publisher, std::string source,
                                    const std::vector<fs::path>& files) {
    std::int64_t named = 0;
    const auto onNamed = [&named](bool done) { named += done ? 1 : 0; };
    pax::OrderedCopies copies(publisher, pax::threadPool(pax::Pool::blocking), pax::OrderedCopies::usualDepth,
                              onNamed);
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        pax::OrderedCopies::Fill fill = [source, name](pax::FilePublisher& into) {
            return pax::exportfiles::prepareOriginal(into, source, name, name);
        };
        co_await copies.add(std::move(fill));
    }
    co_await copies.finish();
    co_return named;
}

void BM_ExportOriginals(benchmark::State& state) {
    auto& fixture = exportFixture();
    const std::string source = (fixture.root / "source").string();
    for (auto _ : state) {
        const auto destination = fixture.root / "export";
        fs::create_directories(destination);
        const auto start = std::chrono::steady_clock::now();
        auto publisher = std::make_shared<pax::FilePublisher>(destination);
        publisher->deferFolderSync();
        const std::int64_t named = pax::waitFor(exportAll(publisher, source, fixture.files));
        if (named != std::int64_t(fixture.files.size())) state.SkipWithError("a copy failed");
        publisher->syncFolder();
        exportSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        publisher.reset();
        fs::remove_all(destination);
        QProcess::execute(QStringLiteral("sync"), {});
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fixture.totalBytes);
    state.counters["files"] = double(fixture.files.size());
}
BENCHMARK(BM_ExportOriginals)
    ->Name("Export/originals")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// cp of the same files into a folder on the same disk, then one sync: the
// same bytes on the disk as the export's, without a flush per file.
void BM_CpSameFiles(benchmark::State& state) {
    auto& fixture = exportFixture();
    for (auto _ : state) {
        const auto destination = fixture.root / "cp";
        fs::create_directories(destination);
        QStringList arguments;
        for (const auto& file : fixture.files) arguments << QString::fromStdString(file.string());
        arguments << QString::fromStdString(destination.string());
        const auto start = std::chrono::steady_clock::now();
        if (QProcess::execute(QStringLiteral("cp"), arguments) != 0) state.SkipWithError("cp failed");
        if (QProcess::execute(QStringLiteral("sync"), {}) != 0) state.SkipWithError("sync failed");
        cpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        fs::remove_all(destination);
        QProcess::execute(QStringLiteral("sync"), {});
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fixture.totalBytes);
    // Throughput of the export over that of cp and sync, over the same number
    // of runs of both (aim: 0.8 or more).
    if (exportSeconds > 0) state.counters["export_vs_cp"] = cpSeconds / exportSeconds;
}
BENCHMARK(BM_CpSameFiles)->Name("Export/cp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenToLibrary(benchmark::State& state) {
    const auto folder = scratchFolder("paxellon-bench-open-");
    pax::overrideTestDataDirectoryForTesting(folder / "data");
    {
        const auto database = pax::AppDatabase::open();
        pax::Archive archive;
        archive.name = "Bench";
        archive.createdAt = pax::now();
        archive.updatedAt = archive.createdAt;
        const auto id = *database->insertArchive(archive).id;
        std::vector<pax::Photo> batch;
        for (std::int64_t i = 0; i < libraryPhotos; ++i) {
            pax::Photo photo;
            photo.archiveId = id;
            photo.relativePath = "f" + std::to_string(i / 1000) + "/IMG_" + std::to_string(i) + ".JPG";
            photo.fileName = "IMG_" + std::to_string(i) + ".JPG";
            photo.fileExtension = "JPG";
            photo.folderPath = "f" + std::to_string(i / 1000);
            photo.processingState = pax::ProcessingState::complete;
            photo.createdAt = archive.createdAt;
            photo.updatedAt = archive.createdAt;
            batch.push_back(std::move(photo));
            if (batch.size() == 5000) database->insertPhotos(std::exchange(batch, {}));
        }
        if (!batch.empty()) database->insertPhotos(batch);
    }
    // The one-time regrouping of a first opening is not part of what is measured.
    pax::UserDefaults::standard().setInteger("stackAlgorithmVersion", 5);
    pax::UserDefaults::standard().setInteger("tagAlgorithmVersion", 2);
    for (auto _ : state) {
        pax::AppSettings settings(pax::UserDefaults::standard());
        pax::LibraryStore store(settings, {}, pax::LibraryStore::Options{true});
        bool shown = false;
        QObject::connect(&store, &pax::LibraryStore::phaseChanged,
                         [&] { shown = store.phase().kind == pax::LibraryPhase::Kind::library; });
        auto opening = store.open();
        while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        pax::waitFor(std::move(opening));
        state.ResumeTiming();
    }
    state.counters["photos"] = double(libraryPhotos);
    pax::overrideTestDataDirectoryForTesting({});
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenToLibrary)
    ->Name("Open/toLibrary")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"export-files", [&](const std::string& value) { exportFiles = std::stoll(value); }},
         {"library-photos", [&](const std::string& value) { libraryPhotos = std::stoll(value); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
