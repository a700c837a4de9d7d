// The sidebar's rows rebuilt after a selection change, beside a walk of the
// store's sidebar nodes alone, over 500 archives holding 100,000 folders.

#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/SidebarModel.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int archiveCount = 500;
constexpr int foldersPerArchive = 200;  // 20 years × 10 folders

// Members are built in order, so settings exists before the store made from it and is destroyed
// after it.
struct Library {
    pax::AppSettings settings{pax::UserDefaults::standard()};
    std::unique_ptr<pax::LibraryStore> store = std::make_unique<pax::LibraryStore>(settings);
    Library() {
        pax::ArchiveList archives;
        pax::FolderCounts counts;
        for (int id = 1; id <= archiveCount; ++id) {
            pax::Archive archive;
            archive.id = id;
            archive.name = "Archive " + std::to_string(id);
            archive.lastResolvedPath = "/media/drive" + std::to_string(id);
            archive.totalPhotos = 1000;
            archives.push_back(archive);
            auto& folders = counts[id];
            // Each year adds its own entry and nine day folders, such as "2010" and "2010/day0" to
            // "2010/day8", so 20 years give 200 entries.
            for (int year = 0; year < 20; ++year) {
                const std::string top = std::to_string(2000 + year);
                folders[top] = 100;
                for (int day = 0; day < 9; ++day) folders[top + "/day" + std::to_string(day)] = 10;
            }
        }
        store->setArchives(archives);
        store->setFolderCountsByArchive(counts);
        // Asked for once here, so whatever the first call costs stays out of the timed loops.
        store->sidebarNodes();
    }
};

// Counts nodes depth first, adding one more for a title of odd length, so the result depends on
// every title: a lone node titled "2010" gives 1, an empty list 0.
std::size_t walk(const std::vector<pax::SidebarNode>& nodes) {
    std::size_t seen = 0;
    for (const auto& node : nodes)
        seen += 1 + walk(node.children) + static_cast<std::size_t>(node.title.size() & 1);
    return seen;
}

void sidebarNodesWalk(benchmark::State& state) {
    Library library;
    for (auto _ : state) benchmark::DoNotOptimize(walk(library.store->sidebarNodes()));
}
BENCHMARK(sidebarNodesWalk)->Unit(benchmark::kMillisecond);

void sidebarRefreshAfterSelection(benchmark::State& state) {
    Library library;
    pax::LibraryWindowModel window;
    // The window gets a bare pointer, so library is declared first and outlives it.
    window.setStore(library.store.get());
    pax::SidebarModel sidebar;
    sidebar.setWindow(&window);
    // A revealed folder: its archive and year are open, the rest closed.
    window.selectFolder(250, QStringLiteral("2010/day3"));
    // The first fill of the rows happens before timing starts.
    sidebar.refresh();
    int turn = 0;
    for (auto _ : state) {
        // The remainder runs through day0 to day8, the folders the library holds, and then starts
        // again, so each pass selects a different folder from the one before.
        window.select(pax::LibraryWindowModel::FolderRow, 250, QStringLiteral("2010/day%1").arg(turn++ % 9));
        sidebar.refresh();
        benchmark::DoNotOptimize(sidebar.rowCount());
    }
}
BENCHMARK(sidebarRefreshAfterSelection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before the application object and any Library exist, so code they run already sees it;
    // the last argument replaces a value already set.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
