// The pane's selection over a real library: a browse Shift range across the
// whole list beside a bare SQLite read of the same ids in the same order, with
// the peak memory each run adds; and the records of a 10,000-photo selection
// beside the store's record read of those ids alone. The library holds 700,000
// photos by default; pass --library-photos=N for another size.

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/StackGrouping.h"
#include "Detail/DetailSelectionController.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "../support/BenchOptions.h"

namespace {

namespace fs = std::filesystem;

std::int64_t libraryPhotos = 700'000;
constexpr std::size_t selectedRecords = 10'000;

fs::path scratchFolder(const std::string& prefix) {
    std::string pattern = (fs::path(QDir::tempPath().toStdString()) / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The process's resident peak in KiB; writing "5" to clear_refs starts it afresh.
std::int64_t residentPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}
std::int64_t residentNowKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}
void restartResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <class Condition>
void spinUntil(Condition condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The whole library browsed by name, as the pane shows it.
struct Library {
    Library() : folder(scratchFolder("paxellon-bench-selection-")) {
        pax::overrideTestDataDirectoryForTesting(folder / "data");
        {
            const auto database = pax::AppDatabase::open();
            pax::Archive archive;
            archive.name = "Bench";
            archive.createdAt = pax::now();
            archive.updatedAt = archive.createdAt;
            // Indexed just now: opening queues no scan of it.
            archive.lastIndexedAt = archive.createdAt;
            const auto id = *database->insertArchive(archive).id;
            std::vector<pax::Photo> batch;
            for (std::int64_t i = 0; i < libraryPhotos; ++i) {
                char name[32];
                // Names out of id order, so the name order is not the insertion order.
                std::snprintf(name, sizeof name, "IMG_%07lld.JPG",
                              static_cast<long long>((i * 7919) % libraryPhotos));
                pax::Photo photo;
                photo.archiveId = id;
                photo.fileName = name;
                photo.folderPath = "f" + std::to_string(i / 1000);
                photo.relativePath = photo.folderPath + "/" + photo.fileName;
                photo.fileExtension = "JPG";
                photo.processingState = pax::ProcessingState::complete;
                photo.createdAt = archive.createdAt;
                photo.updatedAt = archive.createdAt;
                batch.push_back(std::move(photo));
                if (batch.size() == 5000) database->insertPhotos(std::exchange(batch, {}));
            }
            if (!batch.empty()) database->insertPhotos(batch);
            // Grouped as an earlier run left it, so opening finds nothing to regroup.
            database->groupStacks(id, true, std::nullopt, true, pax::now(), 0.93f, 4.0);
        }
        // The one-time regrouping of a first opening is not part of what is measured.
        pax::UserDefaults::standard().setInteger("stackAlgorithmVersion", 5);
        pax::UserDefaults::standard().setInteger("tagAlgorithmVersion", 2);
        settings = std::make_unique<pax::AppSettings>(pax::UserDefaults::standard());
        settings->setShowDuplicates(true);
        settings->setBrowseMediaType(pax::MediaFilter::all);
        settings->setBrowseSort(pax::PhotoSort::nameAZ);
        store = std::make_unique<pax::LibraryStore>(*settings, pax::store::Services{},
                                                    pax::LibraryStore::Options{true});
        pax::waitFor(store->open());
        // What opening starts in the background (statistics, counts) ends before anything is measured.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        reads = std::make_unique<pax::StoreDetailReads>(*store);
        pane = std::make_unique<pax::BrowsePager>(*reads, *settings, history, *store);
        selection = std::make_unique<pax::DetailSelectionController>(*pane, *reads);
        pane->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        spinUntil([&] { return !pane->isReloadingScope() && !pane->isLoadingBrowse(); });
        if (pane->browseTotal() != libraryPhotos) std::abort();
    }
    ~Library() {
        selection.reset();
        pane.reset();
        reads.reset();
        store.reset();
        pax::overrideTestDataDirectoryForTesting({});
        fs::remove_all(folder);
    }

    fs::path folder;
    std::unique_ptr<pax::AppSettings> settings;
    std::unique_ptr<pax::LibraryStore> store;
    std::unique_ptr<pax::StoreDetailReads> reads;
    pax::NavigationHistory history;
    std::unique_ptr<pax::BrowsePager> pane;
    std::unique_ptr<pax::DetailSelectionController> selection;
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_BrowseShiftRange(benchmark::State& state) {
    auto& l = library();
    std::int64_t peakAdded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        l.pane->setSelection({}, 0, true);
        const auto before = residentNowKiB();
        restartResidentPeak();
        state.ResumeTiming();
        pax::waitFor(l.selection->selectBrowseRange(0, libraryPhotos));
        state.PauseTiming();
        peakAdded = std::max(peakAdded, residentPeakKiB() - before);
        if (std::int64_t(l.pane->selectedIDs().size()) != libraryPhotos)
            state.SkipWithError("range incomplete");
        state.ResumeTiming();
    }
    state.counters["rows"] = double(libraryPhotos);
    state.counters["peak_added_MiB"] = double(peakAdded) / 1024.0;
}
BENCHMARK(BM_BrowseShiftRange)->Name("ShiftRange/pane")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same ids in the same order through the SQLite C API alone.
void BM_BareSQLiteIDs(benchmark::State& state) {
    auto& l = library();
    const auto file = (pax::applicationDataDirectory() / "index.sqlite").string();
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the library");
        return;
    }
    const auto plan = pax::AppDatabase::browseSortPlan(pax::PhotoSort::nameAZ, false, false);
    const std::string sql = "SELECT id FROM photo WHERE processingState = 4 ORDER BY " + plan.order;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    std::int64_t peakAdded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto before = residentNowKiB();
        restartResidentPeak();
        state.ResumeTiming();
        std::vector<std::int64_t> ids;
        ids.reserve(std::size_t(libraryPhotos));
        while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(ids.data());
        state.PauseTiming();
        peakAdded = std::max(peakAdded, residentPeakKiB() - before);
        if (std::int64_t(ids.size()) != libraryPhotos) state.SkipWithError("read incomplete");
        state.ResumeTiming();
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    (void)l;
    state.counters["rows"] = double(libraryPhotos);
    state.counters["peak_added_MiB"] = double(peakAdded) / 1024.0;
}
BENCHMARK(BM_BareSQLiteIDs)->Name("ShiftRange/bareSQLite")->Unit(benchmark::kMillisecond)->UseRealTime();

// Ids spread evenly over the whole library: nearly all of them outside the
// loaded pages, so nearly every record is read.
std::vector<std::int64_t> scatteredIDs() {
    const std::int64_t stride = std::max<std::int64_t>(1, libraryPhotos / std::int64_t(selectedRecords));
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < selectedRecords; ++i) ids.push_back(1 + std::int64_t(i) * stride);
    return ids;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The pane's records of the selection and the store's read of the same ids
// alone, in turn each iteration so that the machine's load falls on both
// alike. Both fill the same caches (the database's pages, its statements):
// one untimed run of each comes first, and the two take turns at going first.
void BM_SelectedPhotos(benchmark::State& state) {
    auto& l = library();
    const auto ids = scatteredIDs();
    l.pane->setSelection(std::set<std::int64_t>(ids.begin(), ids.end()), 0, true);
    const auto throughPane = [&] {
        const auto records = pax::waitFor(l.selection->selectedPhotos());
        benchmark::DoNotOptimize(records.data());
        return records.size() == selectedRecords;
    };
    const auto storeAlone = [&] {
        const auto records = pax::waitFor(l.store->photos(ids));
        benchmark::DoNotOptimize(records.data());
        return records.size() == selectedRecords;
    };
    if (!throughPane() || !storeAlone()) state.SkipWithError("records missing");
    std::vector<double> paneRounds;
    std::vector<double> storeRounds;
    const auto timed = [](const auto& work, std::vector<double>& rounds) {
        QElapsedTimer timer;
        timer.start();
        const bool complete = work();
        rounds.push_back(double(timer.nsecsElapsed()) / 1e6);
        return complete;
    };
    for (auto _ : state) {
        bool complete = true;
        if (paneRounds.size() % 2 == 0) {
            complete = timed(throughPane, paneRounds) && complete;
            complete = timed(storeAlone, storeRounds) && complete;
        } else {
            complete = timed(storeAlone, storeRounds) && complete;
            complete = timed(throughPane, paneRounds) && complete;
        }
        if (!complete) state.SkipWithError("records missing");
        state.SetIterationTime((paneRounds.back() + storeRounds.back()) / 1000.0);
    }
    l.pane->setSelection({}, std::nullopt, false);
    const double pane = medianOf(paneRounds);
    const double store = medianOf(storeRounds);
    state.counters["records"] = double(selectedRecords);
    state.counters["pane_median_ms"] = pane;
    state.counters["store_median_ms"] = store;
    state.counters["pane_vs_store"] = store > 0 ? pane / store : 0;
    std::printf(
        "selectedPhotos of %zu ids: pane median %.1f ms, store's photos alone %.1f ms, ratio %.3f "
        "(aim <= 1.1)\n",
        selectedRecords, pane, store, store > 0 ? pane / store : 0);
}
BENCHMARK(BM_SelectedPhotos)
    ->Name("SelectedPhotos/paneBesideStorePhotos")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"library-photos", [&](const std::string& value) { libraryPhotos = std::stoll(value); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
