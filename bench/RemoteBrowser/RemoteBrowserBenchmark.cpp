// A remote library tab's sidebar with an archive of 10,000 folders expanded,
// among 500 archives, from a host core on loopback: building its rows again
// beside what any sidebar of that library must at least do, building the
// archive tree from the snapshot and copying the folder rows (aim: within 2×).
//
//   RemoteBrowserBenchmark

#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteClient/HostSession.h"
#include "Shell/NetworkMonitor.h"
#include "Sources/ArchiveTree.h"

#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"

#include "Platform/Coroutines.h"

#include "../support/BenchSession.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace pax;

constexpr std::int64_t kArchives = 500;
constexpr std::int64_t kFolders = 10'000;

LibrarySnapshotDTO benchSnapshot() {
    LibrarySnapshotDTO snapshot;
    snapshot.hostName = "Bench Host";
    for (std::int64_t id = 1; id <= kArchives; ++id) {
        ArchiveDTO archive;
        archive.id = id;
        archive.name = "Archive " + std::to_string(id);
        // Every fifth archive sits under the one before it.
        if (id % 5 == 0) archive.parentID = id - 1;
        archive.totalPhotos = 1000 + id;
        archive.sortOrder = id;
        snapshot.archives.push_back(archive);
    }
    return snapshot;
}

FolderListDTO benchFolders() {
    FolderListDTO list;
    list.archiveID = 1;
    for (std::int64_t index = 0; index < kFolders; ++index) {
        FolderDTO folder;
        folder.path = "Folder " + std::to_string(100000 + index);
        folder.name = folder.path;
        folder.itemCount = index % 300;
        folder.hasSubfolders = index % 7 == 0;
        list.folders.push_back(folder);
    }
    return list;
}

class BenchDelegate final : public bench::OnePeerDelegate {
public:
    using OnePeerDelegate::OnePeerDelegate;
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer) override {
        if (request.op == RemoteOp::librarySnapshot) co_return RemoteReply::json(benchSnapshot());
        if (request.op == RemoteOp::browseFolders) {
            const auto asked = RemoteProtocol::decodeBody<FolderRequestDTO>(request.body);
            if (asked.archiveID == 1 && !asked.normalizedPath()) co_return RemoteReply::json(benchFolders());
            FolderListDTO empty;
            empty.archiveID = asked.archiveID;
            co_return RemoteReply::json(empty);
        }
        co_return RemoteReply::failure(404, "not here");
    }
};

// False when `done` still does not hold after a minute.
bool turnLoopUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// A tab on a connected session with archive 1 expanded and every list loaded.
struct ExpandedTab {
    bench::BenchHost paired;
    std::shared_ptr<HostSession> session;
    std::unique_ptr<RemoteLibraryViewModel> view;
    const char* failure = nullptr;

    ExpandedTab() {
        paired.start(std::make_shared<BenchDelegate>(paired.peer()));
        session = bench::benchSession(paired);
        session->connect();
        if (!turnLoopUntil([&] { return session->snapshot().has_value(); })) {
            failure = "the host's library never arrived";
            return;
        }
        view = std::make_unique<RemoteLibraryViewModel>();
        view->setSession(session, QStringLiteral("bench"));
        auto& sidebar = *view->sidebar();
        // An archive expands once its folder list has shown it has folders.
        bool loaded = turnLoopUntil([&] {
            const auto& lists = view->tree()->lists();
            return lists.size() >= std::size_t(kArchives * 4 / 5) &&
                   std::all_of(lists.begin(), lists.end(),
                               [](const auto& entry) { return entry.second->hasLoaded(); });
        });
        QCoreApplication::processEvents();
        sidebar.setOpen(sidebar.rowOf(QStringLiteral("a-1")), true);
        loaded = loaded && turnLoopUntil([&] { return sidebar.rowCount() > kFolders; });
        if (!loaded) failure = "the folder lists never loaded";
    }
    ~ExpandedTab() {
        view.reset();
        if (!session) return;
        session->close();
        session.reset();
        paired.stop();
    }
};

void BM_SidebarRowsWithExpandedArchive(benchmark::State& state) {
    ExpandedTab tab;
    if (tab.failure) {
        state.SkipWithError(tab.failure);
        return;
    }
    auto& sidebar = *tab.view->sidebar();
    for (auto _ : state) sidebar.refresh();
    state.counters["rows"] = double(sidebar.rowCount());
    state.SetItemsProcessed(state.iterations() * sidebar.rowCount());
}
BENCHMARK(BM_SidebarRowsWithExpandedArchive)->Unit(benchmark::kMillisecond);

struct PlainRow {
    QString title;
    QString count;
    std::int64_t archiveID = 0;
    QString path;
};

void BM_ArchiveTreeAndFolderRowCopy(benchmark::State& state) {
    const auto snapshot = benchSnapshot();
    const auto folders = benchFolders();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto roots = ArchiveNode::buildTree(snapshot);
        std::vector<PlainRow> copied;
        copied.reserve(roots.size() + folders.folders.size());
        for (const auto& root : roots)
            copied.push_back({QString::fromStdString(root.archive.name),
                              formattedCount(root.archive.totalPhotos),
                              root.archive.id,
                              {}});
        for (const auto& folder : folders.folders)
            copied.push_back({QString::fromStdString(folder.name), formattedCount(folder.itemCount), 1,
                              QString::fromStdString(folder.path)});
        rows = copied.size();
        benchmark::DoNotOptimize(copied.data());
    }
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows));
}
BENCHMARK(BM_ArchiveTreeAndFolderRowCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
