// A remote library tab's sidebar with an archive of 10,000 folders expanded,
// among 500 archives, from a host core on loopback: building its rows again
// beside what any sidebar of that library must at least do, building the
// archive tree from the snapshot and copying the folder rows (aim: within 2×).
//
// The detail's grid over the same host: a scope change until the first 200
// cells hold their photos and the grid has the host's count, beside reading
// that first page and the scope's count with the library client on the same
// connection (aim: within 1.2×); the connection carries one request at a
// time, so either way the count follows the page. The cells alone beside the
// page alone, from the same rounds, are printed too. The viewer: a step to a
// photo until a frame with its 2,048-pixel render is on screen in the
// viewer's content view, without the 0.18 s pause before the request, beside
// the same "media.render" request and its QImageReader decode alone (aim:
// within 1.2×). Both take turns with their bare counterpart round by round
// and print the medians and their ratio.
//
// The grid's frames while it is flung down a scope of 100,000 photos, the
// host paging and answering previews, beside the local pane's grid over the
// benchmarks' library made 100,000 photos with stored previews: the time from
// a contentY change to the next frame on screen, p50/p95/p99 of each and the
// ratio of the p95s (aim: within 1.2×), with where the frames' time went when
// missed. Each run says how many of its moves showed cells not yet loaded
// (placeholders, which cost less than tiles) and the remote one how many
// photos and previews its grid held at the end.
//
//   RemoteBrowserBenchmark                       (off screen, software scene graph)
//   xvfb-run -a RemoteBrowserBenchmark [--frames=N]   (Mesa; default 600 per run)

#include "Platform/NetworkPathSource.h"
#include "RemoteBrowser/RemoteDetailModel.h"
#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteBrowser/RemoteTilePreview.h"
#include "RemoteBrowser/RemoteViewerModel.h"
#include "RemoteBrowser/RemoteViewerSequence.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/RenderCache.h"
#include "Sources/ArchiveTree.h"

#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"

#include "../Browse/PaneGridScene.h"
#include "../support/BenchOptions.h"
#include "../support/BenchSession.h"
#include "../support/FrameTimes.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QAbstractItemModel>
#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSGRendererInterface>

#include "../support/EventLoopWait.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteBrowserPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_BrowsePlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_DetailPlugin)

namespace {

using namespace pax;

constexpr std::int64_t kArchives = 500;
constexpr std::int64_t kFolders = 10'000;
// Photos in every browsed scope, and the cells a first page fills.
constexpr std::int64_t kScopePhotos = 5'000;
constexpr std::int64_t kFirstCells = 200;
// The scope the grid's frames are measured over, and its photos.
constexpr std::int64_t kFlingScope = 900;
constexpr std::int64_t kFlingPhotos = 100'000;

std::int64_t photosIn(std::int64_t scope) {
    return scope == kFlingScope ? kFlingPhotos : kScopePhotos;
}

// Photo ids tell the scope they were read for.
std::int64_t photoIDOf(std::int64_t scope, std::int64_t index) {
    return scope * 1'000'000 + index + 1;
}

BrowsePageDTO benchPage(const BrowseQueryDTO& query) {
    BrowsePageDTO page;
    page.libraryRevision = 1;
    const std::int64_t scope = query.scope.value_or(0);
    for (std::int64_t index = query.offset; index < std::min(photosIn(scope), query.offset + query.limit);
         ++index) {
        PhotoDTO photo;
        photo.id = photoIDOf(scope, index);
        photo.archiveID = scope;
        photo.fileName = "IMG_" + std::to_string(photo.id) + ".JPG";
        photo.fileSize = 4'000'000 + index;
        page.photos.push_back(std::move(photo));
    }
    return page;
}

// The photos the viewer steps through, none in a stack.
PhotoDTO benchPhoto(std::int64_t index) {
    PhotoDTO photo;
    photo.id = 5'000'000 + index + 1;
    photo.archiveID = 1;
    photo.fileName = "IMG_" + std::to_string(photo.id) + ".JPG";
    photo.fileSize = 4'000'000 + index;
    return photo;
}

// One 2,048 × 1,536 JPEG with detail in every block, made once: the host's
// answer to every render request.
const Bytes& renderBytes() {
    static const Bytes bytes = [] {
        QImage image(2048, 1536, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, ((x * y) >> 5) & 0xFF);
        }
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return Bytes(encoded.begin(), encoded.end());
    }();
    return bytes;
}

// The previews the host sent, for the grid's frames to show they drew them.
std::atomic<std::int64_t> previewsSent{0};

// Sixteen 384 × 288 JPEG previews, each a gradient of its own colour, made
// once: the host's answer for a photo's preview.
const Bytes& previewBytes(std::int64_t photoID) {
    static const std::vector<Bytes> previews = [] {
        std::vector<Bytes> made;
        for (int k = 0; k < 16; ++k) {
            QImage image(384, 288, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgb((x + 16 * k) % 256, (y * 2 + 40 * k) % 256, (x + y + 90 * k) % 256);
            }
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 80);
            made.emplace_back(encoded.begin(), encoded.end());
        }
        return made;
    }();
    return previews[std::size_t(photoID % 16)];
}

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

// What the host was asked and when it began and ended each answer, kept so a
// round can say where its time went.
struct HostLog {
    struct Entry {
        std::string op;
        std::chrono::steady_clock::time_point begun;
        std::chrono::steady_clock::time_point ended;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    // The scope whose filter choices were answered last: a scope change asks
    // for them after its page and count.
    std::atomic<std::int64_t> filterChoicesScope{-1};

    std::vector<Entry> taken() {
        const std::lock_guard lock(mutex);
        return std::exchange(entries, {});
    }
};

class BenchDelegate final : public bench::OnePeerDelegate {
public:
    BenchDelegate(TrustedPeer peer, std::shared_ptr<HostLog> log)
        : OnePeerDelegate(std::move(peer)), log_(std::move(log)) {}
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override {
        const auto begun = std::chrono::steady_clock::now();
        const std::string op = request.op;
        RemoteReply reply = co_await answer(std::move(request), std::move(peer));
        const std::lock_guard lock(log_->mutex);
        log_->entries.push_back({op, begun, std::chrono::steady_clock::now()});
        co_return reply;
    }

private:
    std::shared_ptr<HostLog> log_;

    QCoro::Task<RemoteReply> answer(RemoteRequest request, TrustedPeer) {
        if (request.op == RemoteOp::librarySnapshot) co_return RemoteReply::json(benchSnapshot());
        if (request.op == RemoteOp::browseFolders) {
            const auto asked = RemoteProtocol::decodeBody<FolderRequestDTO>(request.body);
            if (asked.archiveID == 1 && !asked.normalizedPath()) co_return RemoteReply::json(benchFolders());
            FolderListDTO empty;
            empty.archiveID = asked.archiveID;
            co_return RemoteReply::json(empty);
        }
        if (request.op == RemoteOp::browseCount) {
            BrowseCountDTO counted;
            counted.libraryRevision = 1;
            counted.count =
                photosIn(RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body).scope.value_or(0));
            co_return RemoteReply::json(counted);
        }
        if (request.op == RemoteOp::browseFilterOptions) {
            const auto asked = RemoteProtocol::decodeBody<ScopeRequestDTO>(request.body);
            FilterOptionsDTO options;
            options.extensions = {"jpg"};
            options.cameras = {"Camera"};
            log_->filterChoicesScope = asked.scope.value_or(0);
            co_return RemoteReply::json(options);
        }
        if (request.op == RemoteOp::mediaRender) co_return RemoteReply(200, std::nullopt, renderBytes());
        if (request.op == RemoteOp::mediaPreviewBatch) {
            Bytes body;
            for (const std::int64_t id : RemoteProtocol::decodeBody<IDListDTO>(request.body).ids) {
                PreviewBatchCodec::appendEntry(body, id, &previewBytes(id));
                ++previewsSent;
            }
            co_return RemoteReply(200, std::nullopt, std::move(body));
        }
        if (request.op == RemoteOp::browsePage)
            co_return RemoteReply::json(benchPage(RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body)));
        co_return RemoteReply::failure(404, "not here");
    }
};

// A client session connected to a host core on loopback, its library snapshot in.
struct LoopbackHost {
    bench::BenchHost paired;
    std::shared_ptr<HostLog> log = std::make_shared<HostLog>();
    std::shared_ptr<HostSession> session;
    const char* failure = nullptr;

    LoopbackHost() {
        paired.start(std::make_shared<BenchDelegate>(paired.peer(), log));
        session = bench::benchSession(paired);
        session->connect();
        if (!bench::turnLoopUntil([&] { return session->snapshot().has_value(); }))
            failure = "the host's library never arrived";
    }
    ~LoopbackHost() {
        if (!session) return;
        session->close();
        session.reset();
        paired.stop();
    }
};

// A tab on a connected session with archive 1 expanded and every list loaded.
struct ExpandedTab {
    LoopbackHost host;
    std::unique_ptr<RemoteLibraryViewModel> view;
    const char* failure = nullptr;

    ExpandedTab() {
        if (host.failure) {
            failure = host.failure;
            return;
        }
        view = std::make_unique<RemoteLibraryViewModel>();
        view->setSession(host.session, QStringLiteral("bench"));
        auto& sidebar = *view->sidebar();
        // An archive expands once its folder list has shown it has folders.
        bool loaded = bench::turnLoopUntil([&] {
            const auto& lists = view->tree()->lists();
            return lists.size() >= std::size_t(kArchives * 4 / 5) &&
                   std::all_of(lists.begin(), lists.end(),
                               [](const auto& entry) { return entry.second->hasLoaded(); });
        });
        QCoreApplication::processEvents();
        sidebar.setOpen(sidebar.rowOf(QStringLiteral("a-1")), true);
        loaded = loaded && bench::turnLoopUntil([&] { return sidebar.rowCount() > kFolders; });
        if (!loaded) failure = "the folder lists never loaded";
    }
    ~ExpandedTab() { view.reset(); }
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

// Each round shows a scope the session has no page of yet (its page cache
// keeps the last 40), so every round reads from the host.
std::int64_t nextScope = 1000;

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times `subject` and `bare` in turn each round, taking turns at going first,
// and prints the median of each, the ratio of the medians and the median of
// the rounds' own ratios. Each returns false when its work failed. `settled`,
// untimed, lets what a timed run left going end before the next one starts.
void compareRounds(benchmark::State& state, const char* what, const std::function<bool()>& subject,
                   const std::function<bool()>& bare, const std::function<void()>& warmed = {},
                   const std::function<void()>& settled = {}) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [&settled](const std::function<bool()>& work, double& milliseconds) {
        const auto begin = Clock::now();
        const bool done = work();
        milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (settled) settled();
        return done;
    };
    // One untimed round of each warms the connection and the host's caches.
    if (!subject() || !bare()) {
        state.SkipWithError("the first round failed");
        return;
    }
    if (warmed) warmed();
    std::vector<double> subjectRounds, bareRounds, roundRatios;
    bool subjectFirst = true;
    for (auto _ : state) {
        double subjectMs = 0;
        double bareMs = 0;
        const bool done = subjectFirst ? timed(subject, subjectMs) && timed(bare, bareMs)
                                       : timed(bare, bareMs) && timed(subject, subjectMs);
        if (!done) {
            state.SkipWithError("a round failed");
            return;
        }
        subjectFirst = !subjectFirst;
        subjectRounds.push_back(subjectMs);
        bareRounds.push_back(bareMs);
        if (bareMs > 0) roundRatios.push_back(subjectMs / bareMs);
        state.SetIterationTime((subjectMs + bareMs) / 1000.0);
    }
    const double subjectMedian = medianOf(subjectRounds);
    const double bareMedian = medianOf(bareRounds);
    const double ratio = bareMedian > 0 ? subjectMedian / bareMedian : 0;
    state.counters["subject_median_ms"] = subjectMedian;
    state.counters["bare_median_ms"] = bareMedian;
    state.counters["median_ratio"] = ratio;
    state.counters["round_ratio_median"] = medianOf(roundRatios);
    std::printf(
        "%s: median %.3f ms, bare %.3f ms, ratio %.3f (aim 1.2); rounds' ratios median %.3f over %zu "
        "rounds\n",
        what, subjectMedian, bareMedian, ratio, medianOf(roundRatios), subjectRounds.size());
    std::fflush(stdout);
}

bool firstCellsOf(const RemoteDetailModel& detail, std::int64_t scope) {
    const auto& photos = detail.grid()->photos();
    return detail.grid()->count() == kScopePhotos && std::int64_t(photos.size()) >= kFirstCells &&
           photos.front().id == photoIDOf(scope, 0);
}

double meanOf(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (const double value : values) sum += value;
    return sum / double(values.size());
}

// Where a scope change's time goes: when the grid's first cells held their
// photos and when it had the host's count, each from the change, and what the
// host was asked for it, with when it began and ended each answer.
struct ScopeChangeTimes {
    using Clock = std::chrono::steady_clock;
    std::vector<double> returned, cellsReady, countReady;
    std::map<std::string, std::vector<double>> begun, ended;
    std::map<std::string, int> asked;
    int rounds = 0;

    static double since(Clock::time_point start, Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - start).count();
    }
    // The host's entries of the round that began at `start`.
    void addHost(Clock::time_point start, const std::vector<HostLog::Entry>& entries) {
        for (const auto& entry : entries) {
            ++asked[entry.op];
            begun[entry.op].push_back(since(start, entry.begun));
            ended[entry.op].push_back(since(start, entry.ended));
        }
    }
    void print(const char* what) const {
        std::printf(
            "%s: returned after %.3f ms, cells held their photos after %.3f ms, the count after %.3f ms "
            "(means over %d rounds)\n",
            what, meanOf(returned), meanOf(cellsReady), meanOf(countReady), rounds);
        for (const auto& [op, count] : asked)
            std::printf(
                "  host asked %-22s %.2f times a round, began %.3f ms, ended %.3f ms after the change\n",
                op.c_str(), double(count) / std::max(rounds, 1), meanOf(begun.at(op)), meanOf(ended.at(op)));
        std::fflush(stdout);
    }
};

// A scope change on the detail until its grid's first 200 cells hold their
// photos and it has the scope's count, beside what any client of the host
// must at least do for those: read the page and the count with the library
// client on the same connection, both asked at once.
void BM_DetailScopeToFirst200CellsBesidePageAndCountRead(benchmark::State& state) {
    LoopbackHost host;
    if (host.failure) {
        state.SkipWithError(host.failure);
        return;
    }
    RemoteDetailModel detail;
    detail.attach(host.session, {}, LibraryScope::archive(nextScope, "Archive"));
    // Each change asks for its scope's filter choices once its page and count
    // are in; the next round starts when they were answered.
    std::int64_t detailScope = nextScope;
    int unsettled = 0;
    if (!bench::turnLoopUntil([&] { return firstCellsOf(detail, nextScope); })) {
        state.SkipWithError("the first page never filled the grid");
        return;
    }
    // What the host was asked is read at the start of the next round, so
    // requests still answered after a round ends count to that round.
    using Clock = ScopeChangeTimes::Clock;
    ScopeChangeTimes changes, reads;
    ScopeChangeTimes* lastRound = nullptr;
    Clock::time_point lastStart;
    const auto endLastRound = [&] {
        const auto entries = host.log->taken();
        if (lastRound) lastRound->addHost(lastStart, entries);
        lastRound = nullptr;
    };
    const auto startRound = [&](ScopeChangeTimes& times) {
        endLastRound();
        lastRound = &times;
        ++times.rounds;
        lastStart = Clock::now();
    };
    const auto throughDetail = [&] {
        const std::int64_t scope = ++nextScope;
        detailScope = scope;
        startRound(changes);
        std::optional<double> cells, count;
        detail.setScope(LibraryScope::archive(scope, "Archive " + std::to_string(scope)));
        changes.returned.push_back(ScopeChangeTimes::since(lastStart, Clock::now()));
        const bool done = bench::turnLoopUntil([&] {
            const auto& photos = detail.grid()->photos();
            if (!cells && std::int64_t(photos.size()) >= kFirstCells &&
                photos.front().id == photoIDOf(scope, 0))
                cells = ScopeChangeTimes::since(lastStart, Clock::now());
            if (!count && detail.grid()->count() == kScopePhotos)
                count = ScopeChangeTimes::since(lastStart, Clock::now());
            return firstCellsOf(detail, scope);
        });
        if (cells) changes.cellsReady.push_back(*cells);
        if (count) changes.countReady.push_back(*count);
        return done;
    };
    const auto pageAndCountRead = [&] {
        BrowseQueryDTO query;
        query.scope = ++nextScope;
        query.limit = kFirstCells;
        startRound(reads);
        const RemoteLibraryClient client(host.session->libraryConnection());
        auto pageRead = client.browsePage(query);
        auto countRead = client.browseCount(query);
        reads.returned.push_back(ScopeChangeTimes::since(lastStart, Clock::now()));
        const BrowsePageDTO page = pax::waitFor(std::move(pageRead));
        reads.cellsReady.push_back(ScopeChangeTimes::since(lastStart, Clock::now()));
        const BrowseCountDTO counted = pax::waitFor(std::move(countRead));
        reads.countReady.push_back(ScopeChangeTimes::since(lastStart, Clock::now()));
        benchmark::DoNotOptimize(page);
        return std::int64_t(page.photos.size()) == kFirstCells && counted.count == kScopePhotos;
    };
    // The untimed first rounds are not counted.
    compareRounds(
        state, "scope to its first 200 cells and count beside the page and count read", throughDetail,
        pageAndCountRead,
        [&] {
            endLastRound();
            changes = {};
            reads = {};
        },
        [&] {
            if (!bench::turnLoopUntil([&] { return host.log->filterChoicesScope == detailScope; },
                                      std::chrono::seconds(1)))
                ++unsettled;
        });
    if (unsettled > 0)
        std::printf("%d rounds began before the filter choices of the last change came\n", unsettled);
    const double pageMedian = medianOf(reads.cellsReady);
    const double cellsRatio = pageMedian > 0 ? medianOf(changes.cellsReady) / pageMedian : 0;
    state.counters["cells_beside_page_ratio"] = cellsRatio;
    std::printf("the first 200 cells: median %.3f ms beside the page alone %.3f ms, ratio %.3f\n",
                medianOf(changes.cellsReady), pageMedian, cellsRatio);
    // Whatever the host still answers for the last round.
    bench::turnLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    endLastRound();
    changes.print("a scope change");
    reads.print("the page and count read alone");
}
BENCHMARK(BM_DetailScopeToFirst200CellsBesidePageAndCountRead)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The viewer's clock without its pauses: the step's 0.18 s wait before asking
// for a render passes at once, so what is timed is the step less that pause.
ContinuousTime withoutPauses() {
    ContinuousTime time = ContinuousTime::system();
    time.sleep = [](std::chrono::milliseconds, CancellationToken token) -> QCoro::Task<> {
        if (token.isCancelled()) throw CancelledError();
        co_return;
    };
    return time;
}

// The viewer's content view over the model in a window of its own, and the
// frames that reach the screen: a frame counts once it was synchronised
// after the render it is waited for became the view's picture.
struct ViewerOnScreen {
    QQuickView view;
    QObject* root = nullptr;
    std::atomic<bool> changed{false};
    std::atomic<bool> inFrame{false};
    std::atomic<bool> swapped{false};
    QString drawnBy;

    explicit ViewerOnScreen(RemoteViewerModel& viewer) {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // The model then finds the engine and gives it its render provider.
        QQmlEngine::setContextForObject(&viewer, view.rootContext());
        view.rootContext()->setContextProperty(QStringLiteral("viewer"), &viewer);
        root = bench::setScene(view,
                               QByteArrayLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                                                 "RemoteViewerContent { shownId: viewer.shownPhotoId;"
                                                 " renderSource: viewer.renderSource }"),
                               "qrc:/bench-viewer.qml");
        if (!root) return;
        view.resize(1280, 800);
        QObject::connect(
            &view, &QQuickWindow::beforeSynchronizing, &view,
            [this] {
                if (changed.exchange(false)) inFrame = true;
            },
            Qt::DirectConnection);
        QObject::connect(
            &view, &QQuickWindow::frameSwapped, &view,
            [this] {
                if (inFrame.exchange(false)) swapped = true;
            },
            Qt::DirectConnection);
        view.show();
        drawnBy = QStringLiteral("%1, %2").arg(
            QGuiApplication::platformName(),
            view.rendererInterface()->graphicsApi() == QSGRendererInterface::Software
                ? QStringLiteral("software scene graph")
                : QStringLiteral("hardware scene graph"));
    }
    // What the content view shows: "render", "preview", "spinner"...
    QString picture() const {
        QObject* model = root ? root->property("model").value<QObject*>() : nullptr;
        return model ? model->property("picture").toString() : QString();
    }
    // Called once the render became the picture: the next frame synchronised shows it.
    void renderBecamePicture() {
        swapped = false;
        changed = true;
        view.update();
    }
};

// A step in the viewer to a photo whose 2,048-pixel render is not yet held,
// until a frame with that render is on screen, beside the same
// "media.render" request and its decode with QImageReader alone.
void BM_ViewerStepToRenderBesideRequestAndDecode(benchmark::State& state) {
    LoopbackHost host;
    if (host.failure) {
        state.SkipWithError(host.failure);
        return;
    }
    // The photos the detail had loaded when the viewer opened.
    const std::int64_t photos = state.range(0);
    std::vector<PhotoDTO> list;
    list.reserve(std::size_t(photos));
    for (std::int64_t index = 0; index < photos; ++index) list.push_back(benchPhoto(index));
    RemoteViewerSequence::Source source{
        [&list](std::int64_t row) { return RemoteViewerSequence::rowOf(list, row); },
        [photos] { return photos; }, [](std::int64_t) {}};
    RemoteViewerContext context;
    context.sequence = std::make_shared<RemoteViewerSequence>(source, 0, list.front());
    RemoteViewerModel viewer;
    ViewerOnScreen screen(viewer);
    if (!screen.root) {
        state.SkipWithError("the viewer's content view did not load");
        return;
    }
    RemoteViewerModel::Services services = RemoteViewerModel::Services::over(host.session);
    services.time = withoutPauses();
    // The photo whose render the view has taken as its picture; the view's
    // own bindings ran before this (they were connected first).
    std::int64_t rendered = -1;
    QObject::connect(&viewer, &RemoteViewerModel::renderChanged, &viewer, [&] {
        if (viewer.renderSource().isEmpty() || screen.picture() != QStringLiteral("render")) return;
        rendered = viewer.shownPhotoId();
        screen.renderBecamePicture();
    });
    viewer.start(
        std::move(services), std::move(context), [](const PhotoDTO&) {}, [] {});
    if (!bench::turnLoopUntil([&] { return rendered == list.front().id && screen.swapped; })) {
        state.SkipWithError("the first render never showed");
        return;
    }
    static bool told = false;
    if (!told) {
        std::printf("viewer drawn by %s\n", qPrintable(screen.drawnBy));
        told = true;
    }
    // The bare reads take photos past those the viewer steps to: never held by its cache.
    std::int64_t stepped = 0;
    std::int64_t bareIndex = photos / 2;
    const auto step = [&] {
        if (++stepped >= photos / 2) return false;
        viewer.next();
        return bench::turnLoopUntil(
            [&] { return rendered == list[std::size_t(stepped)].id && screen.swapped; });
    };
    const auto requestAndDecode = [&] {
        const RemoteLibraryClient client(host.session->libraryConnection());
        const std::optional<Bytes> bytes =
            pax::waitFor(client.render(list[std::size_t(bareIndex++)].id, RenderCache::largestPixelSize));
        if (!bytes) return false;
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                                  static_cast<qsizetype>(bytes->size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(RenderCache::decodeAllocationLimitMB);
        QImage image;
        return reader.read(&image) && image.width() == int(RenderCache::largestPixelSize);
    };
    compareRounds(state,
                  "a viewer step to a 2,048-pixel render on screen less the pause beside request and decode",
                  step, requestAndDecode);
}
// 1,000 photos loaded, and 20,000: the viewer's list is the detail's.
BENCHMARK(BM_ViewerStepToRenderBesideRequestAndDecode)
    ->Arg(1'000)
    ->Arg(20'000)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The grid's frames while it is flung, 60 ticks a second of kFlingStep
// pixels, from the top of a 100,000-photo scope: the detail's grid
// (RemoteResultsGrid with its tiles, paging from the host and asking it for
// previews) beside the local pane's grid (its tiles over the stored previews)
// on the benchmarks' library of as many photos, the same window, tile size
// and scroll. A fling moves the grid for kFlingTicks ticks and comes to rest
// for kRestTicks before the next, as a user's flings do: both grids load
// their pages from where the grid settled (90 ms after its last move), so a
// scroll that never rests shows placeholders past the first pages on either
// side. The rests are not measured (no contentY change). A fling of half a
// second (1,440 pixels, about six rows) and a rest of 0.3 s: a hand flinging
// again and again.
int flingFrames = 600;
constexpr int kFrameWidth = 1200;
constexpr int kFrameHeight = 800;
constexpr double kFlingStep = 48;
constexpr int kFlingTicks = 30;
constexpr int kRestTicks = 18;

const QString remoteGridScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.RemoteBrowser\n"
    "Rectangle { color: 'black'\n"
    "  RemoteResultsGrid { objectName: 'collection'; anchors.fill: parent\n"
    "    cells: detail.grid; previews: detail.previews\n"
    "    settings: QtObject { property real browseTileSize: 190; property bool browseFitImages: false }\n"
    "    onCellDisplayed: index => detail.itemDisplayed(index)\n"
    "    onPositionReported: index => detail.gridShowed(index) } }");

// Whether a cell of the grid's viewport is not loaded (a placeholder), read
// from the model's `loadedRole` over the rows the coordinator lays out there.
bool viewportHasPlaceholder(QObject* grid, QObject* coordinator, const QAbstractItemModel& model,
                            int loadedRole) {
    const int columns = std::max(1, coordinator->property("columns").toInt());
    const double pitch = std::max(1.0, coordinator->property("pitch").toDouble());
    const double inset = coordinator->property("inset").toDouble();
    const double top = grid->property("contentY").toDouble() - grid->property("originY").toDouble();
    const double height = grid->property("height").toDouble();
    const int firstRow = int(std::max(0.0, top - inset) / pitch);
    const int lastRow = int(std::max(0.0, top + height - inset) / pitch);
    const int count = model.rowCount();
    for (int index = firstRow * columns; index < std::min(count, (lastRow + 1) * columns); ++index)
        if (!model.data(model.index(index, 0), loadedRole).toBool()) return true;
    return false;
}

struct FlingRun {
    bench::FrameRun frames;
    int moves = 0;
    // Moves after which the viewport showed a cell not yet loaded.
    int movesOverPlaceholders = 0;
    double rowReached = 0;
};

// Flings the window's grid from where it is and returns the frames.
FlingRun flingFramesOf(QQuickWindow& window, QObject* grid, QObject* coordinator) {
    FlingRun run;
    const auto* model = qobject_cast<QAbstractItemModel*>(grid->property("model").value<QObject*>());
    const int loadedRole = model ? model->roleNames().key(QByteArrayLiteral("loaded"), -1) : -1;
    double y = grid->property("contentY").toDouble();
    int ticks = 0;
    run.frames = bench::scrollFrames(window, flingFrames, [&] {
        if (ticks++ % (kFlingTicks + kRestTicks) >= kFlingTicks) return bench::Tick::rested;
        y += kFlingStep;
        grid->setProperty("contentY", y);
        ++run.moves;
        if (model && viewportHasPlaceholder(grid, coordinator, *model, loadedRole))
            ++run.movesOverPlaceholders;
        return bench::Tick::moved;
    });
    run.rowReached =
        grid->property("contentY").toDouble() / std::max(1.0, coordinator->property("pitch").toDouble());
    return run;
}

void printFling(const char* side, const FlingRun& run) {
    std::printf("%s run: scrolled to row %.0f, %d of %d moves showed placeholders", side, run.rowReached,
                run.movesOverPlaceholders, run.moves);
}

QString gridDrawnBy;

bench::FrameRun remoteGridFrames() {
    LoopbackHost host;
    if (host.failure) return {};
    RemoteDetailModel detail;
    detail.attach(host.session, {}, LibraryScope::archive(kFlingScope, "Archive"));
    if (!bench::turnLoopUntil([&] { return detail.grid()->count() == kFlingPhotos; })) {
        std::fprintf(stderr, "the remote scope never loaded\n");
        return {};
    }
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    installRemotePreviewProvider(*view.engine());
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.rootContext()->setContextProperty(QStringLiteral("detail"), &detail);
    QObject* root = bench::setScene(view, remoteGridScene.toUtf8(), "qrc:/remote-grid-frames.qml");
    if (!root) return {};
    view.resize(kFrameWidth, kFrameHeight);
    view.show();
    // First frames, the first page and its previews.
    bench::turnLoopUntil([] { return false; }, std::chrono::milliseconds(1500));
    auto* grid = root->findChild<QObject*>(QStringLiteral("mediaCollectionGrid"));
    auto* collection = root->findChild<QObject*>(QStringLiteral("collection"));
    auto* coordinator = collection ? collection->property("coordinator").value<QObject*>() : nullptr;
    if (!grid || !coordinator) {
        std::fprintf(stderr, "the remote scene has no grid\n");
        return {};
    }
    gridDrawnBy = bench::drawnBy(view);
    const auto previewsBefore = previewsSent.load();
    const auto run = flingFramesOf(view, grid, coordinator);
    // What the grid had to draw: a cell without its photo is a placeholder,
    // a tile without its preview an empty frame. The loader keeps the
    // previews of the tiles near the viewport only.
    std::size_t previewed = 0;
    for (const auto& photo : detail.grid()->photos())
        previewed += detail.previews()->hasImage(photo.id) ? 1 : 0;
    const auto rowsShown = kFrameHeight / std::max(1.0, coordinator->property("pitch").toDouble()) + 1;
    printFling("remote", run);
    std::printf(
        "; the grid held %zu photos, %zu with their previews now; the host sent %lld previews for the "
        "%.0f cells passed\n",
        detail.grid()->photos().size(), previewed,
        static_cast<long long>(previewsSent.load() - previewsBefore),
        (run.rowReached + rowsShown) * coordinator->property("columns").toInt());
    return run.frames;
}

// The pane's query, read once, and previews stored for every row the scroll
// passes (with room).
std::shared_ptr<PreviewStore> localPreviews(const std::filesystem::path& file) {
    static const BrowseQuery paneQuery = bench::GridPane(kFlingPhotos).model->browseQuery();
    const auto rows = static_cast<std::int64_t>(flingFrames * 4 * kFlingStep / 150.0) + 12;
    return bench::storePanePreviews(file, paneQuery, {{0, rows * 8}}, kFlingPhotos);
}

bench::FrameRun localGridFrames(const std::shared_ptr<PreviewStore>& previews) {
    bench::GridPane pane(kFlingPhotos);
    pane.awaitCatalogue();
    bench::PaneGridWindow window(bench::paneTileScene, &pane.grid, previews, kFrameWidth, kFrameHeight);
    if (!window.ready()) return {};
    const auto run = flingFramesOf(window.view, window.grid, window.coordinator);
    printFling("local", run);
    std::printf("\n");
    return run.frames;
}

void appendRun(bench::FrameRun& to, bench::FrameRun from) {
    const auto append = [](std::vector<double>& a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
    };
    append(to.all, from.all);
    append(to.phases.polish, from.phases.polish);
    append(to.phases.sync, from.phases.sync);
    append(to.phases.render, from.phases.render);
    append(to.phases.swap, from.phases.swap);
}

// Each iteration scrolls both grids, taking turns at going first; the frames
// of all iterations are pooled per side.
void BM_RemoteGridFlingFramesBesideLocalGrid(benchmark::State& state) {
    const auto folder = testDataDirectory();
    std::filesystem::create_directories(folder);
    auto previews = localPreviews(folder / "bench-grid-previews.sqlite");
    bench::FrameRun remote, local;
    bool remoteFirst = false;
    for (auto _ : state) {
        const auto before = remote.all.size() + local.all.size();
        if (remoteFirst) appendRun(remote, remoteGridFrames());
        appendRun(local, localGridFrames(previews));
        if (!remoteFirst) appendRun(remote, remoteGridFrames());
        remoteFirst = !remoteFirst;
        if (remote.all.size() + local.all.size() < before + 2 * std::size_t(flingFrames)) {
            state.SkipWithError("a run saw too few frames");
            return;
        }
    }
    previews.reset();
    std::filesystem::remove_all(folder);
    const auto r = bench::percentiles(remote.all);
    const auto l = bench::percentiles(local.all);
    const double ratio = l.p95 > 0 ? r.p95 / l.p95 : 0;
    state.counters["remote_p95_ms"] = r.p95;
    state.counters["local_p95_ms"] = l.p95;
    state.counters["p95_ratio"] = ratio;
    std::printf("grid frames drawn by %s\n", qPrintable(gridDrawnBy));
    std::printf(
        "fling over 100,000 cells: remote p50/p95/p99 %.2f/%.2f/%.2f ms (%zu frames, %lld previews "
        "from the host), local %.2f/%.2f/%.2f ms (%zu frames), p95 ratio remote/local %.2f (aim 1.2)\n",
        r.p50, r.p95, r.p99, r.frames, static_cast<long long>(previewsSent.load()), l.p50, l.p95, l.p99,
        l.frames, ratio);
    if (ratio > 1.2) bench::printPhases("remote | local", remote.phases, local.phases);
    std::fflush(stdout);
}
BENCHMARK(BM_RemoteGridFlingFramesBesideLocalGrid)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The viewer's content view draws in a window off screen, by the
    // software scene graph, unless a display is given.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    }
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"frames", [](const std::string& value) { flingFrames = std::max(10, std::stoi(value)); }}});
    QGuiApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
