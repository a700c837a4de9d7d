// The dispatcher's reads beside the bare reads they wrap: a 500-row browse
// page through "browse.page" beside the database's page read of the same
// query (aim: at most twice), and a filtered, sorted reply over 5,000 hits
// beside its two statements run bare through SQLite's C API (aim: at most
// 1.5 times), with the main thread's CPU time per request. Each prints the
// ratio of the mean times. --library-photos sets the library's size.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchQueries.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>
#include "../support/BenchHostServices.h"
#include "../support/BenchLibrary.h"
#include "../support/BenchOptions.h"

namespace {

using namespace pax;

// main sets this from the options before the first call of library(), which reads it once to build
// the photos. The page benchmarks also take their offsets modulo libraryPhotos - 500, so it has to
// stay above 500.
std::int64_t libraryPhotos = 50'000;

// One library for every benchmark of the run; every seventh photo a HEIC.
struct Library : bench::BenchLibrary {
    Library()
        : BenchLibrary("paxellon-bench-remote", libraryPhotos, [](std::int64_t i, Photo& photo) {
              // Name and extension change together so that they agree: i = 14 becomes IMG_14.HEIC,
              // while i = 15 keeps what BenchLibrary gave it.
              if (i % 7 != 0) return;
              photo.fileName = "IMG_" + std::to_string(i) + ".HEIC";
              photo.fileExtension = "HEIC";
          }) {}
    bench::BenchHostServices host;
};

// Built on the first call and kept until the process exits. Each benchmark calls this ahead of its
// loop, so building the library falls outside the timed spans.
Library& library() {
    static Library instance;
    return instance;
}

// Limit, offset and sort mirror the BrowseQuery filled in by BM_BarePage. Change both together, or
// the ratio compares different pages.
BrowseQueryDTO pageQuery(std::int64_t offset) {
    BrowseQueryDTO query;
    query.limit = 500;
    query.offset = offset;
    query.sort = PhotoSortDTO::captureNewest;
    return query;
}

// CPU time of the calling thread (the main thread here), in seconds.
double threadSeconds() {
    timespec now{};
    // This clock counts only work done on the calling thread; time spent blocked, or work done by
    // other threads, does not show.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Mean seconds of each side's pages, so that the ratio is of means, not of one page each.
struct Mean {
    double total = 0;
    double count = 0;
    void add(double seconds) { total += seconds, count += 1; }
    // With no samples this gives 0 rather than dividing by zero, so callers test for a value above
    // 0 before using it as a divisor.
    double value() const { return count > 0 ? total / count : 0; }
};
// These outlive a single call because Google Benchmark may call a function several times while it
// settles the iteration count; the samples of all those calls add up here. BM_DispatcherPage fills
// the first, and BM_BarePage fills the second and reads both.
Mean dispatcherPage;
Mean barePage;
std::size_t lastRows = 0;

void BM_DispatcherPage(benchmark::State& state) {
    auto& lib = library();
    std::int64_t offset = 0;
    double mainThread = 0;
    for (auto _ : state) {
        RemoteRequest request;
        request.op = "browse.page";
        // The body is encoded before the clocks start, so the caller's share of the work is not
        // charged to the dispatcher.
        request.body = RemoteProtocol::encodeBody(pageQuery(offset));
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadSeconds();
        // A new dispatcher is made for each request inside the timed span, so its construction
        // counts towards the ratio.
        RemoteDispatcher dispatcher(*lib.store, lib.host);
        const auto reply = pax::waitFor(dispatcher.handle(std::move(request), "bench"));
        mainThread += threadSeconds() - cpu;
        dispatcherPage.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (reply.status != 200) state.SkipWithError("page refused");
        // Steps through the library and wraps before a page could run past its end. With 50,000
        // photos the modulus is 49,500: offsets go 0, 500, up to 49,000, then back to 0.
        offset = (offset + 500) % (libraryPhotos - 500);
    }
    // The main thread's share of a request: what other requests wait behind.
    state.counters["main_thread_ms"] =
        benchmark::Counter(mainThread * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DispatcherPage)->Name("Page/dispatcher")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePage(benchmark::State& state) {
    auto& lib = library();
    std::int64_t offset = 0;
    for (auto _ : state) {
        BrowseQuery query;
        query.limit = 500;
        query.offset = offset;
        query.sort = PhotoSort::captureNewest;
        const auto start = std::chrono::steady_clock::now();
        const auto rows = lib.store->db()->browsePage(query);
        barePage.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(rows.data());
        lastRows = rows.size();
        offset = (offset + 500) % (libraryPhotos - 500);
    }
    // Needs BM_DispatcherPage to have run first, which its earlier registration provides. Means of
    // 3 ms and 2 ms would give 1.5.
    if (barePage.value() > 0)
        state.counters["dispatcher_vs_bare"] = dispatcherPage.value() / barePage.value();
    state.counters["rows"] = double(lastRows);
}
BENCHMARK(BM_BarePage)->Name("Page/database")->Unit(benchmark::kMillisecond)->UseRealTime();

// Ids run 1, 4, 7 up to 14,998, and scores fall from 0.9 to about 0.85, so the list is already in
// rank order and every score lies above the request's relevance of 0.3.
std::vector<ScoredID> hits() {
    std::vector<ScoredID> ranked;
    for (std::int64_t i = 0; i < 5000; ++i) ranked.push_back({1 + i * 3, 0.9f - float(i) * 1e-5f});
    return ranked;
}

SearchRequestDTO searchRequest() {
    SearchRequestDTO request;
    request.query = "bench";
    request.limit = 5000;
    // BM_BareRanked takes its filters from this request but names its sort itself, so a change
    // here must be made there too.
    request.sort = PhotoSortDTO::largest;
    request.relevance = 0.3;
    request.filters = LibraryFiltersDTO{};
    request.filters->cameras = std::set<std::string>{"A"};
    return request;
}

Mean rankedReply;
Mean bareRanked;

void BM_RankedReply(benchmark::State& state) {
    auto& lib = library();
    const auto ranked = hits();
    double mainThread = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadSeconds();
        // Context and reader are set up anew for each reply and timed with it, as is building the
        // request.
        DispatchContext context(*lib.store, lib.host, {});
        SearchReads search(context);
        const auto reply = pax::waitFor(search.rankedReply(ranked, searchRequest()));
        mainThread += threadSeconds() - cpu;
        rankedReply.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(reply.body.data());
    }
    state.counters["main_thread_ms"] =
        benchmark::Counter(mainThread * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RankedReply)->Name("Ranked/dispatcher")->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs one statement and returns its first column in row order. The ids travel as one JSON array
// in parameter 1, so {1, 4} becomes [1,4] and no ids become []. Preparing the statement and
// building that text are part of the timed cost.
std::vector<std::int64_t> runBare(sqlite3* db, const RemoteSearchQuery& query,
                                  const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) json += (i ? "," : "") + std::to_string(ids[i]);
    json += "]";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, query.text.c_str(), -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, json.c_str(), -1, SQLITE_TRANSIENT);
    for (std::size_t i = 0; i < query.arguments.size(); ++i)
        if (const auto* text = std::get_if<std::string>(&query.arguments[i]))
            sqlite3_bind_text(statement, int(i) + 2, text->c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::int64_t> result;
    while (sqlite3_step(statement) == SQLITE_ROW) result.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return result;
}

void BM_BareRanked(benchmark::State& state) {
    auto& lib = library();
    sqlite3* db = nullptr;
    // A separate read-only connection to the library's index, opened after library() has created
    // it and bypassing the store.
    sqlite3_open_v2((lib.folder / "data" / "index.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::int64_t> ids;
    for (const auto& hit : hits()) ids.push_back(hit.id);
    // Both query texts are made once, outside the loop, leaving their construction out of the bare
    // time.
    const auto filter = rankedFilterQuery(*searchRequest().filters);
    const auto order = rankedOrderQuery(PhotoSortDTO::largest);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto kept = runBare(db, filter, ids);
        // Only the ids that passed the filter are sorted, so the second statement depends on the
        // first one's result.
        const auto ordered = runBare(db, order, kept);
        bareRanked.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(ordered.data());
    }
    sqlite3_close(db);
    if (bareRanked.value() > 0)
        state.counters["dispatcher_vs_bare"] = rankedReply.value() / bareRanked.value();
}
BENCHMARK(BM_BareRanked)->Name("Ranked/sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    // Has to come before the benchmarks run, since the library's size is fixed at its first use.
    // The returned count replaces argc from here on.
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"library-photos", [&](const std::string& value) { libraryPhotos = std::stoll(value); }}});
    // Qt keeps a reference to count, so it must live as long as app does.
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
