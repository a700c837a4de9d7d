// A connected client session against a host core on loopback. A 200-photo
// browse page (the browse model's page of the bench archive) through the
// session to a host serving a real library (--library-photos, default 50,000),
// by the host's dispatcher and by the application's own delegate, beside the
// host's LibraryStore reading the same page and a ping through the same
// session (aim: page <= store + 2 pings), each leg on its own and the three
// taken in turn round by round, with where the page's time went: the
// dispatcher's answer, its bytes through the session from the host's memory,
// the device's decoding and the rest. A ping taken in turn meets threads that
// slept through the store's read, and takes longer than one of many in a row. Against a host holding its
// answers in memory: a 200-id preview batch through the session beside
// copying the same previews out of memory (aim: half that rate or more); and
// an original (1 GiB, PAXELLON_BENCH_ORIGINAL_BYTES to change it) through the
// session's download manager beside the library client's own request into a
// file sink on the same kind of connection (aim: 0.9 of its rate or more),
// with cp of the same file for scale. Previews through the session's loader:
// 200 real 256 × 192 JPEG previews from request to decoded image, with an
// empty disk cache (cold) and with the disk cache holding them (warm), beside
// the grid's ThumbnailCache reading the same previews from a PreviewStore
// (aim: 0.5 of its rate cold, 0.8 warm). After the run the ratios are
// printed, and for an aim of the loader missed where its time went: when the
// first and last image came and each step alone (disk read, host batch,
// decoding).
//
//   RemoteClientBenchmark [--library-photos=N]

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewDecoder.h"
#include "RemoteClient/PreviewLoader.h"

#include "Previews/MemoryPressureSource.h"
#include "Previews/PreviewDiskCache.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"

#include "Platform/NetworkPathSource.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Coroutines.h"

#include "Browse/LibraryScope.h"
#include "Database/BrowseQuery.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include "../support/BenchBrowseQuery.h"
#include "../support/BenchLibrary.h"
#include "../support/BenchLibraryHost.h"
#include "../support/BenchOptions.h"
#include "../support/BenchSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include "../support/EventLoopWait.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

using namespace pax;
using namespace std::chrono_literals;

constexpr std::int64_t kPhotos = 200;
constexpr std::size_t kPreviewBytes = 12'000;
constexpr std::int64_t kOriginalID = 99;
// Real JPEG previews, as a host sends them, under ids of their own.
constexpr std::int64_t kFirstJPEG = 10'001;

Bytes benchJPEG(std::int64_t id) {
    PreviewImage image = PreviewImage::allocate(256, 192, PreviewPixelFormat::rgb8);
    for (int y = 0; y < 192; ++y) {
        std::uint8_t* row = image.mutableRow(y);
        for (int x = 0; x < 256; ++x) {
            row[3 * x] = std::uint8_t(x + id);
            row[3 * x + 1] = std::uint8_t(y * 2);
            row[3 * x + 2] = std::uint8_t((x * y) >> 6);
        }
    }
    return PreviewJPEG::encode(image, 0.8).value();
}

std::vector<std::int64_t> jpegIDs() {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = kFirstJPEG; id < kFirstJPEG + kPhotos; ++id) ids.push_back(id);
    return ids;
}

std::filesystem::path scratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

std::int64_t originalBytes() {
    if (const char* text = std::getenv("PAXELLON_BENCH_ORIGINAL_BYTES")) return std::atoll(text);
    return std::int64_t(1) << 30;
}

bool originalMade = false;

// One original on disk for the whole run, written once.
const std::filesystem::path& originalFile() {
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
        const std::filesystem::path folder = ::mkdtemp(pattern.data());
        const std::filesystem::path path = folder / "original.mov";
        std::ofstream out(path, std::ios::binary);
        std::vector<char> piece(std::size_t(1) << 20);
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = char(i * 31);
        for (std::int64_t left = originalBytes(); left > 0; left -= std::int64_t(piece.size()))
            out.write(piece.data(),
                      std::streamsize(std::min<std::int64_t>(left, std::int64_t(piece.size()))));
        out.close();
        // Flushed now, so that no benchmark pays for writing it back.
        const std::string flush = "sync '" + path.string() + "'";
        if (std::system(flush.c_str()) != 0) std::abort();
        originalMade = true;
        return path;
    }();
    return file;
}

class BenchDelegate final : public bench::OnePeerDelegate {
public:
    explicit BenchDelegate(TrustedPeer peer) : OnePeerDelegate(std::move(peer)) {
        for (std::int64_t id = 1; id <= kPhotos; ++id) previews_[id] = Bytes(kPreviewBytes, std::uint8_t(id));
        for (const std::int64_t id : jpegIDs()) previews_[id] = benchJPEG(id);
    }
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer) override {
        if (request.op == RemoteOp::mediaOriginal) {
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            auto producer = std::make_shared<FileBodyProducer>(originalFile(), offset, std::nullopt);
            const std::string total = std::to_string(originalBytes());
            co_return RemoteReply(producer, RemoteReply::Meta{{"totalLength", total}});
        }
        if (request.op == RemoteOp::mediaPreviewBatch) {
            const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            Bytes body;
            for (const std::int64_t id : list.ids) {
                const auto found = previews_.find(id);
                const Bytes entry = PreviewBatchCodec::appendEntry(
                    id, found == previews_.end() ? std::nullopt : std::optional<Bytes>(found->second));
                body.insert(body.end(), entry.begin(), entry.end());
            }
            co_return RemoteReply(200, std::nullopt, std::move(body));
        }
        co_return RemoteReply::failure(404, "not here");
    }

    const std::map<std::int64_t, Bytes>& previews() const { return previews_; }
    std::map<std::int64_t, Bytes> plainPreviews() const {
        std::map<std::int64_t, Bytes> plain;
        for (std::int64_t id = 1; id <= kPhotos; ++id) plain[id] = previews_.at(id);
        return plain;
    }

private:
    std::map<std::int64_t, Bytes> previews_;
};

struct ConnectedSession {
    bench::BenchHost paired;
    std::shared_ptr<BenchDelegate> delegate;
    std::shared_ptr<HostSession> session;

    ConnectedSession() {
        delegate = std::make_shared<BenchDelegate>(paired.peer());
        paired.start(delegate);
        session = bench::benchSession(paired);
        session->connect();
        bench::turnLoopUntil([&] { return session->mediaConnection() != nullptr; });
    }
    ~ConnectedSession() {
        session->close();
        session.reset();
        paired.stop();
    }
};

// --- A browse page through the session to a host serving a real library

std::int64_t libraryPhotos = 50'000;
constexpr std::int64_t pagePhotos = BrowseModel::pageSize;

// The pages the legs cycle through: the whole library, as the host's own
// benchmark pages it.
std::int64_t cyclePages() {
    return std::max<std::int64_t>(1, libraryPhotos / pagePhotos);
}

struct PagedLibrary : bench::BenchLibrary {
    PagedLibrary() : BenchLibrary("paxellon-bench-client", libraryPhotos) {}
    bench::BenchHostServices services;
};

PagedLibrary& pagedLibrary() {
    static PagedLibrary instance;
    return instance;
}

// Page n of the bench archive as the browse model asks for it: its scope,
// the saved sort, the model's page size. The archive is the scope so that the
// host's read and the store's are the same query.
BrowseQueryDTO clientPageQuery(std::int64_t page) {
    static const BrowseQueryDTO first = [] {
        bench::BenchHost unstarted;
        const auto session = bench::benchSession(unstarted);
        const BrowseModel model(session, LibraryScope::archive(pagedLibrary().archiveID, "Bench"));
        BrowseQueryDTO query = model.pageQuery(0);
        session->close();
        return query;
    }();
    BrowseQueryDTO query = first;
    query.offset = page % cyclePages() * pagePhotos;
    return query;
}

// The same page as the host's store reads it for the dispatcher.
BrowseQuery storePageQuery(std::int64_t page) {
    BrowseQuery query = bench::storeQuery(clientPageQuery(page));
    const AppSettings& settings = *pagedLibrary().settings;
    query.includeDuplicates = settings.showDuplicates() || !settings.burstStacking();
    return query;
}

// Marks a request the dispatching host answers with the held copy of page 0's reply.
constexpr const char* heldPageMeta = "bench-held-page";

const Bytes& heldPageReply() {
    static const Bytes held = [] {
        RemoteRequest request;
        request.op = std::string(RemoteOp::browsePage);
        request.body = RemoteProtocol::encodeBody(clientPageQuery(0));
        RemoteDispatcher dispatcher(*pagedLibrary().store, pagedLibrary().services);
        return pax::waitFor(dispatcher.handle(std::move(request), "bench")).body;
    }();
    return held;
}

std::optional<RemoteReply> heldPage(const RemoteRequest& request) {
    if (!request.meta.contains(heldPageMeta)) return std::nullopt;
    return RemoteReply(200, std::nullopt, heldPageReply());
}

// A connected session to a host on the paged library: by the host's
// dispatcher ("dispatcher") or by the application's delegate ("application").
struct LibrarySession {
    std::unique_ptr<RemoteHostModel> model;
    bench::BenchHost host;
    std::shared_ptr<HostSession> session;

    explicit LibrarySession(const std::string& route) {
        auto& library = pagedLibrary();
        // Every page of the cycle read once, so that each leg reads from a warm cache.
        for (std::int64_t page = 0; page < cyclePages(); ++page)
            library.store->db()->browsePage(storePageQuery(page));
        if (route == "application")
            model = bench::startApplicationHost(host, *library.store, *library.settings);
        else
            host.start(std::make_shared<bench::DispatchingDelegate>(host.peer(), *library.store,
                                                                    library.services, heldPage));
        session = bench::benchSession(host);
        session->connect();
        bench::turnLoopUntil([&] { return session->state().is(ConnectionState::Case::connected); });
    }
    ~LibrarySession() {
        session->close();
        session.reset();
        host.stop();
    }
    void require(RemoteHostSession::Request request) {
        pax::waitFor(session->requireConnection(RemoteHostSession::Connection::library, std::move(request)));
    }
};

// One session per route for the run, so that the page and the ping go through the same one.
std::map<std::string, std::unique_ptr<LibrarySession>> librarySessions;

LibrarySession& librarySession(const std::string& route) {
    auto& held = librarySessions[route];
    if (!held) held = std::make_unique<LibrarySession>(route);
    return *held;
}

// Each leg's seconds per round, by name ("page/dispatcher", "ping/application", "store").
struct LegTimes {
    std::vector<double> seconds;
    double mean() const {
        double sum = 0;
        for (const double one : seconds) sum += one;
        return seconds.empty() ? 0 : sum / double(seconds.size());
    }
    // Beside the mean: on a loaded machine a few rounds that waited for a core can move it.
    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};
std::map<std::string, LegTimes> pageSeconds;
// The page, the store's read and a ping taken in turn, by route.
struct InTurn {
    LegTimes page, store, ping;
};
std::map<std::string, InTurn> inTurn;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Page n as the browse model reads it, asked through the session's library
// connection and decoded; its photos.
std::size_t sessionPage(LibrarySession& connected, std::int64_t n) {
    std::size_t photos = 0;
    connected.require(
        [&photos, query = clientPageQuery(n)](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
            const RemoteLibraryClient client(std::move(c));
            photos = (co_await client.browsePage(query)).photos.size();
        });
    return photos;
}

void sessionPing(LibrarySession& connected) {
    connected.require([](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(c));
        co_await client.ping();
    });
}

// Page n as the host's LibraryStore reads it; its photos.
std::size_t storePage(std::int64_t n) {
    return pax::waitFor(pagedLibrary().store->browsePage(storePageQuery(n))).size();
}

template <class Step>
double timed(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return secondsSince(start);
}

void BM_SessionPage(benchmark::State& state, std::string route) {
    LibrarySession& connected = librarySession(route);
    std::int64_t page = 0;
    std::size_t photos = 0;
    LegTimes times;
    for (auto _ : state) times.seconds.push_back(timed([&] { photos = sessionPage(connected, page++); }));
    if (photos != std::size_t(pagePhotos)) state.SkipWithError("the page came back short");
    pageSeconds["page/" + route] = std::move(times);
    state.SetItemsProcessed(state.iterations() * pagePhotos);
}
BENCHMARK_CAPTURE(BM_SessionPage, dispatcher, std::string("dispatcher"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPage, application, std::string("application"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SessionPing(benchmark::State& state, std::string route) {
    LibrarySession& connected = librarySession(route);
    LegTimes times;
    for (auto _ : state) times.seconds.push_back(timed([&] { sessionPing(connected); }));
    pageSeconds["ping/" + route] = std::move(times);
}
BENCHMARK_CAPTURE(BM_SessionPing, dispatcher, std::string("dispatcher"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPing, application, std::string("application"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The host's LibraryStore reading the same pages.
void BM_StorePage(benchmark::State& state) {
    librarySession("dispatcher");  // the cycle's pages read once, as before the session's legs
    std::int64_t page = 0;
    std::size_t photos = 0;
    LegTimes times;
    for (auto _ : state) times.seconds.push_back(timed([&] { photos = storePage(page++); }));
    if (photos != std::size_t(pagePhotos)) state.SkipWithError("the page came back short");
    pageSeconds["store"] = std::move(times);
    state.SetItemsProcessed(state.iterations() * pagePhotos);
}
BENCHMARK(BM_StorePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three in turn, round by round, so that they meet the same load. The
// rounds alternate page, store, ping with store, ping, page: the ping always
// comes after the store's read, when the host has long finished with the
// page before, and neither read always follows the other.
void BM_PageInTurn(benchmark::State& state, std::string route) {
    LibrarySession& connected = librarySession(route);
    std::int64_t page = 0;
    std::size_t photos = 0, stored = 0;
    LegTimes pages, stores, pings;
    for (auto _ : state) {
        const std::int64_t n = page++;
        const auto throughSession = [&] {
            pages.seconds.push_back(timed([&] { photos = sessionPage(connected, n); }));
        };
        const auto fromStore = [&] { stores.seconds.push_back(timed([&] { stored = storePage(n); })); };
        const auto ping = [&] { pings.seconds.push_back(timed([&] { sessionPing(connected); })); };
        if (n % 2 == 0) {
            throughSession();
            fromStore();
            ping();
        } else {
            fromStore();
            ping();
            throughSession();
        }
    }
    if (photos != std::size_t(pagePhotos) || stored != std::size_t(pagePhotos))
        state.SkipWithError("the page came back short");
    inTurn[route] = {std::move(pages), std::move(stores), std::move(pings)};
}
BENCHMARK_CAPTURE(BM_PageInTurn, dispatcher, std::string("dispatcher"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PageInTurn, application, std::string("application"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where a page's time goes: the host's dispatcher answering it in process
// (the store's read, the rows made records and written) ...
void BM_DispatcherPage(benchmark::State& state) {
    auto& library = pagedLibrary();
    librarySession("dispatcher");
    std::int64_t page = 0;
    LegTimes times;
    for (auto _ : state) {
        RemoteRequest request;
        request.op = std::string(RemoteOp::browsePage);
        request.body = RemoteProtocol::encodeBody(clientPageQuery(page++));
        const auto start = std::chrono::steady_clock::now();
        RemoteDispatcher dispatcher(*library.store, library.services);
        const auto reply = pax::waitFor(dispatcher.handle(std::move(request), "bench"));
        times.seconds.push_back(secondsSince(start));
        if (reply.isFailure()) state.SkipWithError("the dispatcher refused the page");
    }
    pageSeconds["dispatcher"] = std::move(times);
}
BENCHMARK(BM_DispatcherPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... its reply carried through the session from the host's memory ...
void BM_SessionHeldPage(benchmark::State& state) {
    LibrarySession& connected = librarySession("dispatcher");
    const std::size_t expected = heldPageReply().size();
    std::size_t received = 0;
    LegTimes times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        connected.require([&received](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
            RemoteConnection::Meta held;
            held[heldPageMeta] = "1";
            const auto reply = co_await c->request(std::string(RemoteOp::browsePage), std::move(held), {},
                                                   RemoteLibraryClient::requestTimeout);
            received = reply.body.size();
        });
        times.seconds.push_back(secondsSince(start));
    }
    if (received != expected) state.SkipWithError("the held page came back short");
    pageSeconds["held page"] = std::move(times);
}
BENCHMARK(BM_SessionHeldPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the device's decoding of it.
void BM_PageDecode(benchmark::State& state) {
    const Bytes& reply = heldPageReply();
    LegTimes times;
    std::size_t photos = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        photos = decodeBrowsePageBody(reply).photos.size();
        times.seconds.push_back(secondsSince(start));
    }
    if (photos != std::size_t(pagePhotos)) state.SkipWithError("the page came back short");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
    pageSeconds["decode"] = std::move(times);
}
BENCHMARK(BM_PageDecode)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The page against the store and two pings from the same run, by the legs'
// means and by their medians; where it went.
void printPageAims() {
    for (const auto& [route, legs] : inTurn) {
        const double page = legs.page.median(), store = legs.store.median(), ping = legs.ping.median();
        const double ratio = page / (store + 2 * ping);
        std::printf(
            "%s, taken in turn (medians of %zu rounds): a %lld-photo page %.3f ms, the store's read %.3f ms, "
            "a ping %.3f ms; page / (store + 2 pings) = %.2f (aim: at most 1)%s\n",
            route.c_str(), legs.page.seconds.size(), static_cast<long long>(pagePhotos), page * 1e3,
            store * 1e3, ping * 1e3, ratio, ratio <= 1 ? "" : ", MISSED");
        // What the session adds to the read, round by round: steadier than either alone.
        LegTimes over;
        for (std::size_t i = 0; i < legs.page.seconds.size() && i < legs.store.seconds.size(); ++i)
            over.seconds.push_back(legs.page.seconds[i] - legs.store.seconds[i]);
        std::printf("  the page over the store's read in the same round: median %.3f ms (2 pings %.3f ms)\n",
                    over.median() * 1e3, 2 * ping * 1e3);
    }
    if (!pageSeconds.contains("store")) return;
    using Statistic = double (LegTimes::*)() const;
    for (const auto& [statistic, name] : {std::pair<Statistic, const char*>{&LegTimes::mean, "means"},
                                          std::pair<Statistic, const char*>{&LegTimes::median, "medians"}}) {
        const auto of = [&, statistic = statistic](const std::string& leg) {
            return (pageSeconds[leg].*statistic)();
        };
        const double store = of("store");
        for (const std::string route : {"dispatcher", "application"}) {
            if (!pageSeconds.contains("page/" + route) || !pageSeconds.contains("ping/" + route)) continue;
            const double page = of("page/" + route), ping = of("ping/" + route);
            const double ratio = page / (store + 2 * ping);
            std::printf(
                "%s, %s: a %lld-photo page %.3f ms, the store's read %.3f ms, a ping %.3f ms; "
                "page / (store + 2 pings) = %.2f (aim: at most 1)%s\n",
                route.c_str(), name, static_cast<long long>(pagePhotos), page * 1e3, store * 1e3, ping * 1e3,
                ratio, ratio <= 1 ? "" : ", MISSED");
            if (!pageSeconds.contains("dispatcher") || !pageSeconds.contains("held page") ||
                !pageSeconds.contains("decode"))
                continue;
            // One after another: the host answers, the session carries the answer, the device decodes it.
            const double dispatcher = of("dispatcher"), held = of("held page"), decode = of("decode");
            std::printf(
                "  where it went: the dispatcher's answer %.3f ms (the store's read %.3f, records and "
                "JSON %.3f), its %zu bytes through the session from the host's memory %.3f ms "
                "(a ping %.3f), the device's decoding %.3f ms; the rest %.3f ms\n",
                dispatcher * 1e3, store * 1e3, (dispatcher - store) * 1e3, heldPageReply().size(), held * 1e3,
                ping * 1e3, decode * 1e3, (page - dispatcher - held - decode) * 1e3);
        }
    }
}

std::vector<std::int64_t> batchIDs() {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= kPhotos; ++id) ids.push_back(id);
    return ids;
}

void BM_SessionPreviewBatch(benchmark::State& state) {
    ConnectedSession connected;
    const std::vector<std::int64_t> ids = batchIDs();
    std::size_t received = 0;
    for (auto _ : state) received = pax::waitFor(connected.session->jpegPreviewBatch(ids, {})).size();
    if (received != std::size_t(kPhotos)) state.SkipWithError("previews missing");
    state.SetItemsProcessed(state.iterations() * kPhotos);
    state.SetBytesProcessed(state.iterations() * kPhotos * std::int64_t(kPreviewBytes));
}
BENCHMARK(BM_SessionPreviewBatch)->UseRealTime();

void BM_PreviewsFromMemory(benchmark::State& state) {
    const BenchDelegate delegate(TrustedPeer{});
    const auto plain = delegate.plainPreviews();
    for (auto _ : state) {
        std::map<std::int64_t, Bytes> copy;
        for (const auto& [id, bytes] : plain) copy[id] = bytes;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    state.SetBytesProcessed(state.iterations() * kPhotos * std::int64_t(kPreviewBytes));
}
BENCHMARK(BM_PreviewsFromMemory);

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Where a loader round's time goes, printed when an aim is missed: when the
// first and the last image came (averaged over the timed rounds), and each
// step alone on the same previews.
struct LoaderProfile {
    double firstImage = 0;
    double lastImage = 0;
    int rounds = 0;
    double diskRead = 0;   // the disk cache's read of the 200
    double hostBatch = 0;  // the session's one request for the 200
    double decodeOneThread = 0;
    double decodeAsLoader = 0;  // chunks of 8 through the decoder, as the loader hands them
};
LoaderProfile coldProfile;
LoaderProfile warmProfile;

// One tab's loader over its own disk cache asks for the 200 previews; timed
// from the requests until every one is in memory (cold, the 40 ms in which the
// loader gathers requests for the host included; warm, the disk answers first). The writeback into the disk
// cache ends outside the timing, before the next round reads the disk.
bool loadPreviews(benchmark::State* state, const std::shared_ptr<PreviewDiskCache>& disk,
                  const std::shared_ptr<HostSession>& session, MemoryPressureSource& pressure,
                  LoaderProfile* profile = nullptr) {
    PreviewLoader loader(disk, session->host().id, PreviewLoader::sessionMemoryBudget, &pressure);
    loader.setSource(session);
    const std::vector<std::int64_t> ids = jpegIDs();
    const auto start = std::chrono::steady_clock::now();
    double first = -1;
    double last = 0;
    QObject::connect(&loader, &PreviewLoader::imagesChanged, [&] {
        last = millisecondsSince(start);
        if (first < 0) first = last;
    });
    for (const std::int64_t id : ids) loader.request(id);
    bench::turnLoopUntil([&] {
        return loader.images().size() + qsizetype(loader.missing().size() + loader.failed().size()) >=
               qsizetype(ids.size());
    });
    if (state) state->PauseTiming();
    if (profile) {
        profile->firstImage += first;
        profile->lastImage += last;
        ++profile->rounds;
    }
    const bool complete = loader.images().size() == qsizetype(ids.size());
    bench::turnLoopUntil([&] { return !loader.isWriting(); });
    if (state) state->ResumeTiming();
    return complete;
}

// Each step of a round alone, outside the timing.
void profileSteps(LoaderProfile& profile, const std::shared_ptr<PreviewDiskCache>& disk,
                  const std::shared_ptr<HostSession>& session) {
    const std::vector<std::int64_t> ids = jpegIDs();
    auto start = std::chrono::steady_clock::now();
    const auto cached = disk->cachedPreviews(session->host().id, ids);
    profile.diskRead = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    const auto received = pax::waitFor(session->jpegPreviewBatch(ids, {}));
    profile.hostBatch = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    for (const auto& [id, bytes] : received) benchmark::DoNotOptimize(PreviewDecoder::decodePreview(bytes));
    profile.decodeOneThread = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    // As the loader hands them over: chunks of 8 on the decoder's one queue, in turn.
    std::vector<PreviewDecoder::Item> chunk;
    for (auto it = received.begin(); it != received.end();) {
        chunk.emplace_back(it->first, it->second);
        if (++it == received.end() || chunk.size() == PreviewDecoder::batchLimit) {
            benchmark::DoNotOptimize(pax::waitFor(PreviewDecoder::shared().decode(std::move(chunk))));
            chunk.clear();
        }
    }
    profile.decodeAsLoader = millisecondsSince(start);
}

std::shared_ptr<PreviewDiskCache> freshDiskCache(const std::filesystem::path& folder) {
    PreviewCacheLocation location{folder};
    location.prepareDirectory();
    return std::make_shared<PreviewDiskCache>(location, 2'000'000'000);
}

void BM_LoaderPreviewsCold(benchmark::State& state) {
    ConnectedSession connected;
    MemoryPressureSource pressure;
    const std::filesystem::path root = scratchFolder();
    coldProfile = {};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto disk = freshDiskCache(root / std::to_string(++round));
        state.ResumeTiming();
        if (!loadPreviews(&state, disk, connected.session, pressure, &coldProfile)) {
            state.SkipWithError("previews missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    profileSteps(coldProfile, freshDiskCache(root / "empty"), connected.session);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoaderPreviewsCold)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoaderPreviewsWarm(benchmark::State& state) {
    ConnectedSession connected;
    MemoryPressureSource pressure;
    const std::filesystem::path root = scratchFolder();
    const auto disk = freshDiskCache(root);
    if (!loadPreviews(nullptr, disk, connected.session, pressure)) state.SkipWithError("previews missing");
    warmProfile = {};
    for (auto _ : state)
        if (!loadPreviews(&state, disk, connected.session, pressure, &warmProfile)) {
            state.SkipWithError("previews missing");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    profileSteps(warmProfile, disk, connected.session);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoaderPreviewsWarm)->UseRealTime()->Unit(benchmark::kMillisecond);

// The local grid's way: the same previews from the preview database through
// the thumbnail cache, 200 tiles waiting on the tiles' pool, a fresh cache each round.
void BM_ThumbnailCacheFromPreviewStore(benchmark::State& state) {
    const std::filesystem::path root = scratchFolder();
    const auto store = PreviewStore::open(root / "previews.sqlite");
    std::vector<PreviewRecord> records;
    for (const std::int64_t id : jpegIDs()) records.push_back({id, 1, benchJPEG(id)});
    store->savePreviews(records);
    MemoryPressureSource pressure;
    for (auto _ : state) {
        state.PauseTiming();
        const auto cache = ThumbnailCache::create(2'000, 268'435'456, pressure);
        std::mutex mutex;
        std::condition_variable allDone;
        int loaded = 0;
        int finished = 0;
        state.ResumeTiming();
        for (const std::int64_t id : jpegIDs())
            threadPool(Pool::previewWaits).start([&, id] {
                const bool got = cache->image(id, store) != nullptr;
                std::lock_guard lock(mutex);
                loaded += got ? 1 : 0;
                if (++finished == int(kPhotos)) allDone.notify_all();
            });
        {
            std::unique_lock lock(mutex);
            allDone.wait(lock, [&] { return finished == int(kPhotos); });
        }
        if (loaded != int(kPhotos)) {
            state.SkipWithError("previews missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ThumbnailCacheFromPreviewStore)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DownloadManagerOriginal(benchmark::State& state) {
    originalFile();
    ConnectedSession connected;
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    DownloadManager::Setup setup;
    setup.hostID = connected.session->host().id;
    setup.location.root = root;
    setup.fetch = connected.session->downloadHooks().fetch;
    auto manager = std::make_shared<DownloadManager>(std::move(setup));
    PhotoDTO photo;
    photo.id = kOriginalID;
    photo.fileName = "original.mov";
    photo.fileSize = originalBytes();
    for (auto _ : state) {
        manager->ensureRoom(photo);
        bench::turnLoopUntil([&] {
            return !manager->job(kOriginalID)->stage.isActive() ||
                   manager->job(kOriginalID)->stage.is(DownloadManager::Stage::Case::readyToSave);
        });
        if (!manager->beginSaving(kOriginalID)) {
            state.SkipWithError(manager->job(kOriginalID)->stage.message.c_str());
            break;
        }
        manager->finishSaving(kOriginalID, true);
    }
    state.SetBytesProcessed(state.iterations() * originalBytes());
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_DownloadManagerOriginal)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClientOriginalIntoFileSink(benchmark::State& state) {
    originalFile();
    ConnectedSession connected;
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    const auto connection = pax::waitFor(connected.session->transferConnection());
    for (auto _ : state) {
        auto sink = std::make_shared<FileBodySink>(root / "original.mov", 0);
        const RemoteLibraryClient client(connection);
        pax::waitFor(
            client.original(kOriginalID, 0, std::nullopt, sink, RemoteLibraryClient::requestTimeout));
        std::filesystem::remove(root / "original.mov");
    }
    state.SetBytesProcessed(state.iterations() * originalBytes());
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ClientOriginalIntoFileSink)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyWithCp(benchmark::State& state) {
    const std::filesystem::path source = originalFile();
    const std::filesystem::path target = source.parent_path() / "copy.mov";
    const std::string command =
        "cp '" + source.string() + "' '" + target.string() + "' && sync '" + target.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        std::filesystem::remove(target);
    }
    state.SetBytesProcessed(state.iterations() * originalBytes());
}
BENCHMARK(BM_CopyWithCp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the previews-per-second of each run beside printing it.
class RateReporter final : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, their mean stands for the runs.
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            const bool counts = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            if (counts && !run.error_occurred && rate != run.counters.end())
                rates[run.run_name.function_name] = rate->second.value;
        }
    }
    std::map<std::string, double> rates;
};

// The loader against the grid's thumbnail cache from the same run; where an
// aim is missed, where the loader's time went.
void checkLoaderAims(const std::map<std::string, double>& rates) {
    const auto grid = rates.find("BM_ThumbnailCacheFromPreviewStore");
    if (grid == rates.end() || grid->second <= 0) return;
    struct Aim {
        const char* name;
        double aim;
        const LoaderProfile& profile;
        bool fromHost;
    };
    for (const Aim& aim : {Aim{"BM_LoaderPreviewsCold", 0.5, coldProfile, true},
                           Aim{"BM_LoaderPreviewsWarm", 0.8, warmProfile, false}}) {
        const auto found = rates.find(aim.name);
        if (found == rates.end()) continue;
        const double ratio = found->second / grid->second;
        std::printf("%s: %.2f of the thumbnail cache's rate (aim %.1f)%s\n", aim.name, ratio, aim.aim,
                    ratio >= aim.aim ? "" : ", MISSED");
        const LoaderProfile& p = aim.profile;
        if (ratio >= aim.aim || p.rounds == 0) continue;
        std::printf(
            "  a round (mean of %d): first image after %.1f ms, the last after %.1f ms "
            "(%.1f ms for the grid's 200)\n",
            p.rounds, p.firstImage / p.rounds, p.lastImage / p.rounds, 1e3 * kPhotos / grid->second);
        // Requests for the host are gathered this long before a flush asks it.
        if (aim.fromHost)
            std::printf("  of which the window gathering requests before a flush: %lld ms\n",
                        static_cast<long long>(PreviewLoader::flushDelay.count()));
        std::printf(
            "  each step alone: disk cache read %.1f ms%s, decoding %.1f ms on one thread and "
            "%.1f ms in chunks of %zu on the decoder's queue\n",
            p.diskRead, aim.fromHost ? " (all misses)" : "", p.decodeOneThread, p.decodeAsLoader,
            PreviewDecoder::batchLimit);
        if (aim.fromHost)
            std::printf("  the host's batch of 200 through the session: %.1f ms\n", p.hostBatch);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The paged library's data and settings stay in its scratch folder.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    argc = pax::bench::takeOptions(
        argc, argv,
        {{"library-photos", [](const std::string& value) { libraryPhotos = std::stoll(value); }}});
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    librarySessions.clear();
    printPageAims();
    checkLoaderAims(reporter.rates);
    benchmark::Shutdown();
    if (originalMade) std::filesystem::remove_all(originalFile().parent_path());
    return 0;
}
