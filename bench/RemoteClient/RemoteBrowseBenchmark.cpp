// The remote browse model's figures, each printed as a ratio:
// - the first page of a folder on screen from a host on loopback (a host core
//   whose delegate reads its LibraryStore's database), from the model's reload
//   until its 200 photos are shown, beside the host's own
//   LibraryStore::browsePage for the same query in the same run (aim: at most 3×);
// - one more page applied with 100,000 photos shown beside 200 shown (aim: at
//   most 1.5×), pages given at once by a page loader and the scope's count
//   answered by the host, as the browser reloads and scrolls. Each page is
//   timed on its own over 512 pages, so that the mean carries its share of the
//   list's growth; the median and the slowest page are printed beside it.
//
//   RemoteBrowseBenchmark [--library-folders=N]   (1,000 photos a folder; default 30)

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostSession.h"

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Store/LibraryStore.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include "Platform/Coroutines.h"
#include "Platform/Date.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include "../support/EventLoopWait.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include "../support/BenchBrowseQuery.h"
#include "../support/BenchLibrary.h"
#include "../support/BenchOptions.h"
#include "../support/BenchSession.h"

namespace {

using namespace pax;

std::int64_t libraryFolders = 30;

PhotoDTO photoDTO(const Photo& photo) {
    PhotoDTO made;
    made.id = photo.id.value_or(0);
    made.archiveID = photo.archiveId;
    made.relativePath = photo.relativePath;
    made.fileName = photo.fileName;
    made.fileExtension = photo.fileExtension;
    made.folderPath = photo.folderPath;
    made.fileSize = photo.fileSize;
    if (photo.fileModifiedAt) made.fileModifiedAt = remoteDate(secondsSince1970(*photo.fileModifiedAt));
    if (photo.capturedAt) made.capturedAt = remoteDate(secondsSince1970(*photo.capturedAt));
    made.cameraModel = photo.cameraModel;
    return made;
}

// One library for the whole run: `libraryFolders` folders of 1,000 photos.
struct Library : bench::BenchLibrary {
    Library()
        : BenchLibrary("paxellon-bench-browse", libraryFolders * photosPerFolder), database(store->db()) {}
    // The host core's delegate reads off the main thread: through the database itself.
    std::shared_ptr<AppDatabase> database;
};

Library& library() {
    static Library instance;
    return instance;
}

// A host that answers browse pages from the library's database, as the host's
// dispatcher reads them; everything else is refused.
class StoreDelegate final : public bench::OnePeerDelegate {
public:
    // With `scopeCount`, every scope counts that many photos (the page loader's
    // endless scope); without, counts are read from the library.
    StoreDelegate(TrustedPeer peer, std::optional<std::int64_t> scopeCount)
        : OnePeerDelegate(std::move(peer)), scopeCount_(scopeCount) {}
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer) override {
        if (request.op == RemoteOp::browseCount) {
            const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
            BrowseCountDTO counted;
            counted.libraryRevision = 1;
            counted.count =
                scopeCount_ ? *scopeCount_ : library().database->browseCount(bench::storeQuery(query));
            co_return RemoteReply::json(counted);
        }
        if (request.op != RemoteOp::browsePage) co_return RemoteReply::failure(404, "not here");
        const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
        BrowsePageDTO page;
        page.libraryRevision = 1;
        for (const Photo& photo : library().database->browsePage(bench::storeQuery(query)))
            page.photos.push_back(photoDTO(photo));
        co_return RemoteReply::json(page);
    }

private:
    std::optional<std::int64_t> scopeCount_;
};

struct ConnectedSession {
    bench::BenchHost host;
    std::shared_ptr<HostSession> session;

    explicit ConnectedSession(std::optional<std::int64_t> scopeCount = std::nullopt) {
        host.start(std::make_shared<StoreDelegate>(host.peer(), scopeCount));
        session = bench::benchSession(host);
        session->connect();
        bench::turnLoopUntil([&] { return session->state().is(ConnectionState::Case::connected); });
    }
    ~ConnectedSession() {
        session->close();
        session.reset();
        host.stop();
    }
};

LibraryScope folderScope(std::int64_t index) {
    return LibraryScope::folder(library().archiveID, "Bench", "f" + std::to_string(index % libraryFolders));
}

double firstPageSeconds = 0;
double storePageSeconds = 0;

// Each round browses another folder, so that no page comes from the session's memory.
void BM_FirstPageOnScreen(benchmark::State& state) {
    library();
    ConnectedSession connected;
    std::int64_t round = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BrowseModel model(connected.session, folderScope(round++));
        model.reloadPreservingIfUnchanged();
        bench::turnLoopUntil([&] { return model.photos().size() == 200 || model.lastError(); });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (model.lastError()) state.SkipWithError(model.lastError()->c_str());
    }
    firstPageSeconds = total / double(state.iterations());
}

void BM_StoreBrowsePage(benchmark::State& state) {
    ConnectedSession connected;
    std::int64_t round = 0;
    double total = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        // The same query the model sends for the folder's first page.
        const BrowseModel model(connected.session, folderScope(round++));
        const BrowseQuery query = bench::storeQuery(model.pageQuery(0));
        const auto start = std::chrono::steady_clock::now();
        rows = pax::waitFor(library().store->browsePage(query)).size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    storePageSeconds = total / double(state.iterations());
    state.counters["rows"] = double(rows);
    if (storePageSeconds > 0) state.counters["first_page_vs_store"] = firstPageSeconds / storePageSeconds;
}

// A page loader that answers at once: photos with ids following the offset.
BrowseModel::PageLoader immediatePages() {
    return [](BrowseQueryDTO query) -> QCoro::Task<BrowsePageDTO> {
        BrowsePageDTO page;
        page.libraryRevision = 1;
        for (std::int64_t id = query.offset + 1; id <= query.offset + query.limit; ++id) {
            PhotoDTO photo;
            photo.id = id;
            photo.archiveID = 1;
            photo.fileName = "IMG_" + std::to_string(id) + ".JPG";
            page.photos.push_back(std::move(photo));
        }
        co_return page;
    };
}

void loadNextPage(BrowseModel& model) {
    const std::int64_t next = model.lastContiguousPage().value_or(-1) + 1;
    model.loadPage(next);
    bench::turnLoopUntil(
        [&] { return std::int64_t(model.photos().size()) == (next + 1) * 200 || model.lastError(); });
}

// As the browser opens a scope: the first page and the scope's count.
void openScope(BrowseModel& model) {
    model.reloadPreservingIfUnchanged();
    bench::turnLoopUntil([&] { return (model.photos().size() == 200 && model.total()) || model.lastError(); });
}

constexpr std::int64_t endlessScope = 1'000'000;

// A scope no earlier model opened, so that no page comes from the session's memory.
LibraryScope endlessFolder() {
    static std::int64_t opened = 0;
    return LibraryScope::folder(library().archiveID, "Bench", "endless-" + std::to_string(opened++));
}

// The calling thread's CPU time, its context switches, given up (waiting)
// and taken from it (preempted), and its page faults.
struct ThreadUse {
    double cpuSeconds = 0;
    long waits = 0;
    long preemptions = 0;
    long faults = 0;

    static ThreadUse now() {
        ThreadUse use;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        use.cpuSeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        use.waits = usage.ru_nvcsw;
        use.preemptions = usage.ru_nivcsw;
        use.faults = usage.ru_minflt + usage.ru_majflt;
        return use;
    }
    ThreadUse operator-(const ThreadUse& before) const {
        return {cpuSeconds - before.cpuSeconds, waits - before.waits, preemptions - before.preemptions,
                faults - before.faults};
    }
};

struct PageTimes {
    std::vector<double> seconds;
    std::vector<ThreadUse> uses;
    // Times one page: its wall time and what the main thread spent on it.
    template <class Work>
    double time(Work&& work) {
        const ThreadUse before = ThreadUse::now();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(wall);
        uses.push_back(ThreadUse::now() - before);
        return wall;
    }
    // Where the slowest pages went: on the CPU, or off it waiting or preempted.
    void printSlowest(const char* what, std::size_t shown = 3) const {
        std::vector<std::size_t> order(seconds.size());
        for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seconds[a] > seconds[b]; });
        double cpu = 0;
        for (const ThreadUse& use : uses) cpu += use.cpuSeconds;
        std::printf("%s: mean %.1f us (main thread's CPU %.1f us), median %.1f us\n", what, mean() * 1e6,
                    uses.empty() ? 0 : cpu / double(uses.size()) * 1e6, median() * 1e6);
        for (std::size_t rank = 0; rank < std::min(shown, order.size()); ++rank) {
            const std::size_t index = order[rank];
            std::printf("  page %zu: %.1f us, main thread's CPU %.1f us, %ld waits, %ld preemptions, %ld page faults\n",
                        index, seconds[index] * 1e6, uses[index].cpuSeconds * 1e6, uses[index].waits,
                        uses[index].preemptions, uses[index].faults);
        }
        std::fflush(stdout);
    }
    double mean() const {
        double sum = 0;
        for (const double s : seconds) sum += s;
        return seconds.empty() ? 0 : sum / double(seconds.size());
    }
    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

PageTimes manyShown;

// Timed one page at a time from 100,000 photos shown, so that a growth of
// the list falling inside the run is counted once, as it is on screen.
void BM_PageAppliedWithManyShown(benchmark::State& state) {
    ConnectedSession connected(endlessScope);
    BrowseModel model(connected.session, endlessFolder(), immediatePages());
    openScope(model);
    while (model.photos().size() < 100'000 && !model.lastError()) loadNextPage(model);
    manyShown = {};
    for (auto _ : state) state.SetIterationTime(manyShown.time([&] { loadNextPage(model); }));
    manyShown.printSlowest("one more page with 100,000+ shown");
    if (model.lastError()) state.SkipWithError(model.lastError()->c_str());
    state.counters["shown_at_end"] = double(model.photos().size());
    state.counters["median_us"] = manyShown.median() * 1e6;
    state.counters["slowest_us"] = manyShown.worst() * 1e6;
}

void BM_PageAppliedWithOnePageShown(benchmark::State& state) {
    ConnectedSession connected(endlessScope);
    PageTimes onePage;
    for (auto _ : state) {
        state.PauseTiming();
        BrowseModel model(connected.session, endlessFolder(), immediatePages());
        openScope(model);
        state.ResumeTiming();
        state.SetIterationTime(onePage.time([&] { loadNextPage(model); }));
        if (model.lastError()) state.SkipWithError(model.lastError()->c_str());
    }
    state.counters["median_us"] = onePage.median() * 1e6;
    state.counters["slowest_us"] = onePage.worst() * 1e6;
    onePage.printSlowest("one more page with 200 shown");
    if (onePage.mean() > 0) state.counters["many_vs_one_page"] = manyShown.mean() / onePage.mean();
    if (onePage.median() > 0)
        state.counters["many_vs_one_page_median"] = manyShown.median() / onePage.median();
}

}  // namespace

// Registered in this order: each ratio is printed by the second of its pair.
BENCHMARK(BM_FirstPageOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_StoreBrowsePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_PageAppliedWithManyShown)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(512);
BENCHMARK(BM_PageAppliedWithOnePageShown)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

int main(int argc, char** argv) {
    // The library's data and settings stay in its scratch folder.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    QCoreApplication app(argc, argv);
    argc = pax::bench::takeOptions(argc, argv, {{"library-folders", [](const std::string& value) {
                                                     libraryFolders =
                                                         std::max<std::int64_t>(1, std::atoll(value.c_str()));
                                                 }}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
