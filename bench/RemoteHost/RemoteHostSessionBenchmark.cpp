// A paired device's requests through a session with the host, on the direct
// route (TCP on 127.0.0.1) and through the fake relay service, each beside
// its peers in the same run:
// - a 500-row browse page (asked, answered and decoded) beside the host's own
//   read of it and a ping over the same session;
//     page / (local read + ping)                        (aim: at most 2)
//   also on the direct route to a host whose delegate is the application's
//   own, its host model ("application");
// - a batch of 200 stored previews of about 30 KB beside the preview store's
//   read of those ids and libsodium's AEAD sealing the same bytes;
//     (1 / (1 / local + 1 / AEAD)) / batch, as rates     (aim: at least 0.5)
// - a 256 MiB original streamed whole over the direct session beside a plain
//   HTTP GET of the same file on 127.0.0.1 (the file sent with sendfile, read
//   into one buffer) and libsodium's ChaCha20-Poly1305 sealing as many bytes
//   on one core;
//     original / min(HTTP GET, AEAD), as rates          (aim: at least 0.5)
// The host is a host core whose delegate is the host's request dispatcher
// over a LibraryStore; the device speaks through RemoteConnection as the
// client does.
//
// When a page or a batch misses its aim, where its time went: the
// dispatcher's answer in process, the same reply's bytes carried over the
// session from memory (the delegate hands over a held copy: the session's
// own share), for a page the device's decoding of it, and the rest; for a
// batch with the context switches per batch; for the original, the host's
// reading of the file, the sealing and opening of its bytes, and the rest.
//
//   RemoteHostSessionBenchmark [--library-photos=N]   (default 50,000)

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Platform/TaskGroup.h"
#include "Platform/WriteBuffers.h"
#include "Previews/PreviewStore.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/LibraryStore.h"

#include "../Kit/ThreadTimes.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../support/BenchHost.h"
#include "../support/BenchHostServices.h"
#include "../support/BenchLibrary.h"
#include "../support/BenchLibraryHost.h"
#include "../support/BenchOptions.h"
#include "../support/BenchRelay.h"

namespace {

using namespace pax;
using namespace std::chrono_literals;

std::int64_t libraryPhotos = 50'000;
constexpr std::int64_t pageRows = 500;
constexpr std::size_t batchSize = 200;
constexpr std::size_t previewBytes = 30'000;
// Photos whose previews are of a real preview's size; batches cycle through them.
constexpr std::size_t fullPreviews = 2'000;

std::int64_t nextOffset(std::int64_t offset) {
    return (offset + pageRows) % (libraryPhotos - pageRows);
}

// A page as the host reads it from its own database.
BrowseQuery localQuery(std::int64_t offset) {
    BrowseQuery query;
    query.limit = pageRows;
    query.offset = offset;
    query.sort = PhotoSort::captureNewest;
    return query;
}

struct Library : bench::BenchLibrary {
    Library() : BenchLibrary("paxellon-bench-session", libraryPhotos) {
        // JPEG-marked bytes that do not compress, as a stored preview's.
        std::vector<PreviewRecord> records;
        std::uint32_t state = 2463534242u;
        for (const Photo& photo : store->db()->browsePage(firstPhotos())) {
            Blob bytes(previewBytes);
            for (auto& byte : bytes) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = static_cast<std::uint8_t>(state);
            }
            bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
            previewIDs.push_back(*photo.id);
            records.push_back(PreviewRecord{*photo.id, archiveID, std::move(bytes)});
        }
        store->previewStore()->savePreviews(records);
        // Every page of the cycle read once, so that each leg reads from a
        // warm cache, as the host's own read, measured last, always did.
        std::int64_t offset = 0;
        do {
            store->db()->browsePage(localQuery(offset));
            offset = nextOffset(offset);
        } while (offset != 0);
    }
    static BrowseQuery firstPhotos() {
        BrowseQuery query;
        query.limit = fullPreviews;
        query.sort = PhotoSort::nameAZ;
        return query;
    }
    std::vector<std::int64_t> batch(std::size_t round) const {
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < batchSize; ++i)
            ids.push_back(previewIDs[(round * batchSize + i) % previewIDs.size()]);
        return ids;
    }
    bench::BenchHostServices services;
    std::vector<std::int64_t> previewIDs;
};

Library& library() {
    static Library instance;
    return instance;
}

// Marks a request the delegate answers with a held copy of a reply: a page's
// when its value is "page", else a batch's.
constexpr const char* heldReplyMeta = "bench-held-reply";

BrowseQueryDTO pageQuery(std::int64_t offset) {
    BrowseQueryDTO query;
    query.limit = pageRows;
    query.offset = offset;
    query.sort = PhotoSortDTO::captureNewest;
    return query;
}

RemoteRequest pageRequest(std::int64_t offset) {
    RemoteRequest request;
    request.op = std::string(RemoteOp::browsePage);
    request.body = RemoteProtocol::encodeBody(pageQuery(offset));
    return request;
}

// The first page's reply as the dispatcher gives it, held for the session's own share.
const Bytes& heldPageReply() {
    static const Bytes held = [] {
        RemoteDispatcher dispatcher(*library().store, library().services);
        return pax::waitFor(dispatcher.handle(pageRequest(0), "bench")).body;
    }();
    return held;
}

// One batch's reply as the dispatcher gives it, held for the session's own share.
const Bytes& heldBatchReply() {
    static const Bytes held = [] {
        IDListDTO list;
        list.ids = library().batch(0);
        RemoteRequest request;
        request.op = std::string(RemoteOp::mediaPreviewBatch);
        request.body = RemoteProtocol::encodeBody(list);
        RemoteDispatcher dispatcher(*library().store, library().services);
        return pax::waitFor(dispatcher.handle(std::move(request), "bench")).joinedBody();
    }();
    return held;
}

// A held copy of a reply, for a request marked as held: the page's or the
// batch's, copied into room made as the dispatcher makes a batch's.
std::optional<RemoteReply> heldReply(const RemoteRequest& request) {
    const auto held = request.meta.find(heldReplyMeta);
    if (held == request.meta.end()) return std::nullopt;
    const Bytes& reply = held->second == "page" ? heldPageReply() : heldBatchReply();
    Bytes body;
    reserveForWriting(body, reply.size());
    body.insert(body.end(), reply.begin(), reply.end());
    return RemoteReply(200, std::nullopt, std::move(body));
}

// The process's voluntary context switches so far: each a thread that slept
// until another woke it.
double voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// Page faults without a disk read, all threads together.
double minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

ClientHello benchHello() {
    ClientHello hello;
    hello.name = "Bench Computer";
    hello.deviceClass = "computer";
    hello.features = RemoteProtocol::features();
    return hello;
}

// The host core serving the library, and one device's session with it by
// `route`; on "application" the core's delegate is the application's own,
// its host model's, with the device paired and sharing on.
struct Session {
    std::unique_ptr<RemoteHostModel> model;
    bench::BenchHost host;
    std::unique_ptr<bench::BenchRelay> relay;
    std::shared_ptr<RelayMux> hostLink, clientLink;
    TaskGroup accepting;
    std::shared_ptr<RemoteConnection> connection;

    explicit Session(const std::string& route) {
        library();
        if (route == "application")
            model = bench::startApplicationHost(host, *library().store, *library().settings);
        else
            host.start(std::make_shared<bench::DispatchingDelegate>(host.peer(), *library().store,
                                                                    library().services, heldReply));
        if (route == "direct" || route == "application") {
            connection =
                pax::waitFor(RemoteConnection::connect(host.trustedHost(), host.device, benchHello(), 10s));
            return;
        }
        relay = std::make_unique<bench::BenchRelay>();
        const bench::RelayParties parties{host.host, host.device};
        const RelayDialer dialer;
        hostLink = pax::waitFor(
            dialer.dial(RelayRoute{relay->origin, parties.hostID(), std::nullopt}, RelayMux::Role::host,
                        {parties.lease(relay->origin), parties.host.signingPrivateKey()}));
        // The host takes each relayed channel as the running host's relay link does.
        accepting.start([link = hostLink, core = host.core]() -> QCoro::Task<> {
            for (;;) {
                std::shared_ptr<RelayStream> stream;
                try {
                    stream = co_await link->nextChannel();
                } catch (...) {
                }
                if (!stream) co_return;
                if (!co_await core->acceptRelayStream(stream, "relay")) co_await stream->cancel();
            }
        });
        clientLink = pax::waitFor(
            dialer.dial(RelayRoute{relay->origin, parties.hostID(), parties.admission(relay->origin)},
                        RelayMux::Role::client, {parties.credential(), parties.client.signingPrivateKey()}));
        std::shared_ptr<ByteStream> channel = pax::waitFor(clientLink->openChannel());
        connection = pax::waitFor(RemoteConnection::openSession(std::move(channel), host.trustedHost(),
                                                                host.device, benchHello(), 10s));
    }
    ~Session() {
        pax::waitFor(connection->close());
        host.stop();
        if (clientLink) clientLink->shutdown();
        if (hostLink) hostLink->shutdown();
        pax::waitFor(accepting.wait());
    }
};

// Mean seconds of each leg, by name ("page/direct", "ping/relay", "local").
std::map<std::string, double> seconds;
// Voluntary context switches per run of a leg, by the same names.
std::map<std::string, double> switches;

void BM_SessionPage(benchmark::State& state, std::string route) {
    Session session(route);
    std::int64_t offset = 0;
    double total = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply =
            pax::waitFor(session.connection->request(std::string(RemoteOp::browsePage), std::nullopt,
                                                     RemoteProtocol::encodeBody(pageQuery(offset)), 30s));
        // A page is of use to the device once decoded.
        rows = decodeBrowsePageBody(reply.body).photos.size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        offset = nextOffset(offset);
    }
    if (rows != std::size_t(pageRows)) state.SkipWithError("the page came back short");
    state.counters["rows"] = double(rows);
    seconds["page/" + route] = total / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_SessionPage, direct, std::string("direct"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPage, relay, std::string("relay"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPage, application, std::string("application"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SessionPing(benchmark::State& state, std::string route) {
    Session session(route);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pax::waitFor(
            session.connection->request(std::string(RemoteOp::sessionPing), std::nullopt, {}, 30s)));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds["ping/" + route] = total / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_SessionPing, direct, std::string("direct"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPing, relay, std::string("relay"))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPing, application, std::string("application"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A page's reply carried over the session from the delegate's memory: the
// page's time without the dispatcher and the device's decoding.
void BM_SessionHeldPage(benchmark::State& state, std::string route) {
    const std::size_t expected = heldPageReply().size();
    Session session(route);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = pax::waitFor(session.connection->request(
            std::string(RemoteOp::browsePage), RemoteConnection::Meta{{heldReplyMeta, "page"}}, {}, 30s));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply.body.size() != expected) state.SkipWithError("the held page came back short");
    }
    seconds["held page/" + route] = total / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_SessionHeldPage, direct, std::string("direct"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionHeldPage, relay, std::string("relay"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The host's dispatcher answering the same pages in process: its read, the
// rows made records and written.
void BM_DispatcherPage(benchmark::State& state) {
    auto& lib = library();
    std::int64_t offset = 0;
    double total = 0;
    for (auto _ : state) {
        auto request = pageRequest(offset);
        const auto start = std::chrono::steady_clock::now();
        RemoteDispatcher dispatcher(*lib.store, lib.services);
        const auto reply = pax::waitFor(dispatcher.handle(std::move(request), "bench"));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply.isFailure()) state.SkipWithError("the dispatcher refused the page");
        offset = nextOffset(offset);
    }
    seconds["dispatcher page"] = total / double(state.iterations());
}
BENCHMARK(BM_DispatcherPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device's decoding of a page's reply, as the library client decodes it.
void BM_PageDecode(benchmark::State& state) {
    const Bytes& reply = heldPageReply();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto page = decodeBrowsePageBody(reply);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (page.photos.size() != std::size_t(pageRows)) state.SkipWithError("the page came back short");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
    seconds["page decode"] = total / double(state.iterations());
}
BENCHMARK(BM_PageDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's own read of the same pages, through its database.
void BM_LocalPage(benchmark::State& state) {
    auto& lib = library();
    std::int64_t offset = 0;
    double total = 0;
    for (auto _ : state) {
        const BrowseQuery query = localQuery(offset);
        const auto start = std::chrono::steady_clock::now();
        const auto rows = lib.store->db()->browsePage(query);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rows.data());
        offset = nextOffset(offset);
    }
    seconds["local"] = total / double(state.iterations());
}
BENCHMARK(BM_LocalPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionPreviewBatch(benchmark::State& state, std::string route) {
    Session session(route);
    std::size_t round = 0, bytes = 0;
    double total = 0;
    const double switchesBefore = voluntarySwitches();
    for (auto _ : state) {
        IDListDTO list;
        list.ids = library().batch(round++);
        const auto start = std::chrono::steady_clock::now();
        const auto reply = pax::waitFor(session.connection->request(
            std::string(RemoteOp::mediaPreviewBatch), std::nullopt, RemoteProtocol::encodeBody(list), 30s));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes = reply.body.size();
    }
    if (bytes < batchSize * previewBytes) state.SkipWithError("the batch came back short");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    seconds["batch/" + route] = total / double(state.iterations());
    switches["batch/" + route] = (voluntarySwitches() - switchesBefore) / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_SessionPreviewBatch, direct, std::string("direct"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionPreviewBatch, relay, std::string("relay"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A batch's reply carried over the session from the delegate's memory: the
// batch's time without the dispatcher.
void BM_SessionHeldReply(benchmark::State& state, std::string route) {
    const std::size_t expected = heldBatchReply().size();
    Session session(route);
    double total = 0;
    const double switchesBefore = voluntarySwitches();
    const kitbench::ThreadTimes threadsBefore = kitbench::ThreadTimes::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = pax::waitFor(session.connection->request(
            std::string(RemoteOp::mediaPreviewBatch), RemoteConnection::Meta{{heldReplyMeta, "1"}}, {}, 30s));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply.body.size() != expected) state.SkipWithError("the held reply came back short");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(expected));
    seconds["held/" + route] = total / double(state.iterations());
    switches["held/" + route] = (voluntarySwitches() - switchesBefore) / double(state.iterations());
    // Each kind of thread's time on a CPU per reply, in milliseconds, and all
    // of them ready to run but waiting for one.
    const auto spent = kitbench::ThreadTimes::now().since(threadsBefore);
    for (const auto& [kind, onCpu] : spent.onCpu)
        state.counters["cpu_" + kind] = onCpu / double(state.iterations()) * 1e3;
    state.counters["cpu_waiting"] = spent.waiting / double(state.iterations()) * 1e3;
}
BENCHMARK_CAPTURE(BM_SessionHeldReply, direct, std::string("direct"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionHeldReply, relay, std::string("relay"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The host's dispatcher answering the same batches in process: the batch's
// time without the session.
void BM_DispatcherPreviewBatch(benchmark::State& state) {
    auto& lib = library();
    std::size_t round = 0;
    double total = 0;
    for (auto _ : state) {
        IDListDTO list;
        list.ids = lib.batch(round++);
        RemoteRequest request;
        request.op = std::string(RemoteOp::mediaPreviewBatch);
        request.body = RemoteProtocol::encodeBody(list);
        const auto start = std::chrono::steady_clock::now();
        RemoteDispatcher dispatcher(*lib.store, lib.services);
        const auto reply = pax::waitFor(dispatcher.handle(std::move(request), "bench"));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply.bodySize() < batchSize * previewBytes) state.SkipWithError("the batch came back short");
    }
    seconds["dispatcher batch"] = total / double(state.iterations());
}
BENCHMARK(BM_DispatcherPreviewBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's read of the same batches from its preview store.
void BM_LocalPreviews(benchmark::State& state) {
    auto& lib = library();
    std::size_t round = 0;
    double total = 0;
    for (auto _ : state) {
        auto ids = lib.batch(round++);
        const auto start = std::chrono::steady_clock::now();
        const auto previews = pax::waitFor(lib.store->previewStore()->previewsByPhotoIDAsync(std::move(ids)));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (previews.size() != batchSize) state.SkipWithError("previews missing");
    }
    seconds["previews"] = total / double(state.iterations());
}
BENCHMARK(BM_LocalPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

// libsodium's ChaCha20-Poly1305 on one core sealing `plain`, read from
// memory, in pieces of the wire's chunk size; the seconds it took.
double sealInChunks(const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> sealed(RemoteProtocol::chunkSize + crypto_aead_chacha20poly1305_ietf_ABYTES);
    const unsigned char key[crypto_aead_chacha20poly1305_ietf_KEYBYTES] = {1};
    unsigned char nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < plain.size(); at += RemoteProtocol::chunkSize) {
        const std::size_t piece = std::min<std::size_t>(RemoteProtocol::chunkSize, plain.size() - at);
        unsigned long long length = 0;
        sodium_increment(nonce, sizeof nonce);
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &length, plain.data() + at, piece, nullptr, 0,
                                                  nullptr, nonce, key);
        benchmark::DoNotOptimize(sealed.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A batch's bytes sealed as the session would.
void BM_AeadBatch(benchmark::State& state) {
    const std::vector<unsigned char> plain(batchSize * previewBytes, 0x5a);
    double total = 0;
    for (auto _ : state) total += sealInChunks(plain);
    seconds["aead"] = total / double(state.iterations());
}
BENCHMARK(BM_AeadBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::int64_t originalBytes = std::int64_t(256) << 20;

// A 256 MiB original in a folder that becomes the bench archive's root,
// catalogued as one more photo of it; made once, its id.
std::int64_t originalPhoto() {
    static const std::int64_t id = [] {
        auto& lib = library();
        const auto root = lib.folder / "originals";
        std::filesystem::create_directories(root);
        {
            std::ofstream out(root / "original.mov", std::ios::binary);
            std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
            std::uint64_t state = 88172645463325252ull;
            for (std::int64_t written = 0; written < originalBytes; written += 1 << 20) {
                for (auto& word : block) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    word = state;
                }
                out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
            }
        }
        auto archive = *lib.store->db()->archiveWithID(lib.archiveID);
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeUnscopedBookmarkForTesting(root.string());
        lib.store->db()->saveArchive(archive);
        Photo photo;
        photo.archiveId = lib.archiveID;
        photo.fileName = "original.mov";
        photo.fileExtension = "mov";
        photo.relativePath = photo.fileName;
        photo.fileSize = originalBytes;
        photo.processingState = ProcessingState::complete;
        photo.fileModifiedAt = archive.createdAt;
        photo.createdAt = archive.createdAt;
        photo.updatedAt = archive.createdAt;
        const auto ids = lib.store->db()->insertPhotos({photo});
        pax::waitFor(lib.store->reloadArchives());
        return ids.at(0);
    }();
    return id;
}

std::filesystem::path originalFile() {
    return library().folder / "originals" / "original.mov";
}

// Counts what arrives, as a device that keeps nothing would.
class CountingSink final : public RemoteBodySink {
public:
    QCoro::Task<> write(Bytes piece) override {
        received += std::int64_t(piece.size());
        co_return;
    }
    QCoro::Task<> finish() override {
        finished = true;
        co_return;
    }
    QCoro::Task<> cancel() override { co_return; }
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> finished{false};
};

void BM_SessionOriginal(benchmark::State& state) {
    const std::int64_t id = originalPhoto();
    Session session("direct");
    double total = 0;
    const double switchesBefore = voluntarySwitches();
    const kitbench::ThreadTimes threadsBefore = kitbench::ThreadTimes::now();
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        auto sink = std::make_shared<CountingSink>();
        const auto start = std::chrono::steady_clock::now();
        pax::waitFor(session.connection->streamRequest(
            std::string(RemoteOp::mediaOriginal), RemoteConnection::Meta{{"photoID", std::to_string(id)}}, {},
            sink, 60s));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!sink->finished || sink->received != originalBytes)
            state.SkipWithError("the original came short");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * originalBytes);
    seconds["original"] = total / double(state.iterations());
    switches["original"] = (voluntarySwitches() - switchesBefore) / double(state.iterations());
    // Each kind of thread's time on a CPU per original, in milliseconds, and
    // all of them ready to run but waiting for one.
    const auto spent = kitbench::ThreadTimes::now().since(threadsBefore);
    for (const auto& [kind, onCpu] : spent.onCpu)
        state.counters["cpu_" + kind] = onCpu / double(state.iterations()) * 1e3;
    state.counters["cpu_waiting"] = spent.waiting / double(state.iterations()) * 1e3;
    state.counters["page_faults"] = (minorFaults() - faultsBefore) / double(state.iterations());
}
BENCHMARK(BM_SessionOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Serves one HTTP/1.1 GET of `file` on `listener` and closes the connection.
void serveOneGet(int listener, const std::filesystem::path& file) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, std::size_t(got));
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(originalBytes) + "\r\nConnection: close\r\n\r\n";
    if (fd >= 0 && ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size())) {
        off_t offset = 0;
        while (offset < originalBytes)
            if (::sendfile(connection, fd, &offset, std::size_t(originalBytes - offset)) <= 0) break;
    }
    if (fd >= 0) ::close(fd);
    ::close(connection);
}

// The body bytes of one GET of the original from a plain server on 127.0.0.1.
std::int64_t httpGet(std::uint16_t port, std::vector<char>& buffer) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::int64_t body = -1;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /original.mov HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        std::string head;
        for (;;) {
            const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            if (body >= 0) {
                body += got;
                continue;
            }
            head.append(buffer.data(), std::size_t(got));
            if (const auto end = head.find("\r\n\r\n"); end != std::string::npos)
                body = std::int64_t(head.size() - end - 4);
        }
    }
    ::close(socket);
    return body;
}

void BM_HttpGetOriginal(benchmark::State& state) {
    originalPhoto();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback listener");
        ::close(listener);
        return;
    }
    const std::uint16_t port = ntohs(address.sin_port);
    std::vector<char> buffer(256 * 1024);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::thread server(serveOneGet, listener, originalFile());
        const std::int64_t body = httpGet(port, buffer);
        server.join();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (body != originalBytes) state.SkipWithError("the GET came back short");
    }
    ::close(listener);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * originalBytes);
    seconds["http get"] = total / double(state.iterations());
}
BENCHMARK(BM_HttpGetOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The original's bytes sealed on one core.
void BM_AeadOriginal(benchmark::State& state) {
    const std::vector<unsigned char> plain(std::size_t(originalBytes), 0x5a);
    double total = 0;
    for (auto _ : state) total += sealInChunks(plain);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * originalBytes);
    seconds["aead original"] = total / double(state.iterations());
}
BENCHMARK(BM_AeadOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The host's own reading of the original, in the pieces it streams it in.
void BM_ReadOriginal(benchmark::State& state) {
    originalPhoto();
    double total = 0;
    for (auto _ : state) {
        auto producer = std::make_shared<FileBodyProducer>(originalFile(), 0, std::nullopt, 61'440);
        const auto start = std::chrono::steady_clock::now();
        std::int64_t read = 0;
        while (const auto piece = pax::waitFor(producer->nextChunk())) read += std::int64_t(piece->size());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pax::waitFor(producer->close());
        if (read != originalBytes) state.SkipWithError("the original read short");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * originalBytes);
    seconds["read original"] = total / double(state.iterations());
}
BENCHMARK(BM_ReadOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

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
    for (const std::string route : {"direct", "relay", "application"}) {
        if (!seconds.contains("page/" + route) || !seconds.contains("ping/" + route) ||
            !seconds.contains("local"))
            continue;
        const double page = seconds["page/" + route], ping = seconds["ping/" + route];
        const double ratio = page / (seconds["local"] + ping);
        std::printf(
            "%s: a %lld-row page %.2f ms, the host's own read %.2f ms, a ping %.3f ms; "
            "page / (local read + ping) = %.2f (aim: at most 2)\n",
            route.c_str(), static_cast<long long>(pageRows), page * 1e3, seconds["local"] * 1e3, ping * 1e3,
            ratio);
        if (ratio <= 2 || !seconds.contains("held page/" + route) || !seconds.contains("dispatcher page") ||
            !seconds.contains("page decode"))
            continue;
        // One after another: the host answers, the session carries the
        // answer, the device decodes it.
        const double dispatcher = seconds["dispatcher page"], held = seconds["held page/" + route];
        const double decode = seconds["page decode"];
        std::printf(
            "%s: where the page's %.2f ms went: the dispatcher's answer %.2f ms (of which the host's read "
            "%.2f ms), its %zu bytes carried over the session from memory %.2f ms, the device's decoding "
            "%.2f "
            "ms; the rest %.2f ms\n",
            route.c_str(), page * 1e3, dispatcher * 1e3, seconds["local"] * 1e3, heldPageReply().size(),
            held * 1e3, decode * 1e3, (page - dispatcher - held - decode) * 1e3);
    }
    if (seconds.contains("previews") && seconds.contains("aead"))
        for (const std::string route : {"direct", "relay"}) {
            if (!seconds.contains("batch/" + route)) continue;
            // As rates of the same bytes: the peers' combined rate over the batch's.
            const double batch = seconds["batch/" + route];
            const double ratio = batch > 0 ? (seconds["previews"] + seconds["aead"]) / batch : 0.0;
            std::printf(
                "%s: a batch of %zu previews %.2f ms (the dispatcher's answer alone %.2f ms), the store's "
                "read %.2f ms, AEAD %.2f ms; (1 / (1 / local + 1 / AEAD)) / batch = %.2f (aim: at least "
                "0.5)\n",
                route.c_str(), batchSize, batch * 1e3, seconds["dispatcher batch"] * 1e3,
                seconds["previews"] * 1e3, seconds["aead"] * 1e3, ratio);
            if (ratio >= 0.5 || !seconds.contains("held/" + route) || !seconds.contains("dispatcher batch"))
                continue;
            // The dispatcher answers before the first frame leaves, so the
            // batch is about its answer and the session's carrying of it.
            const double dispatcher = seconds["dispatcher batch"], held = seconds["held/" + route];
            const std::size_t bytes = heldBatchReply().size();
            std::printf(
                "%s: where the batch's %.2f ms went: the dispatcher's answer %.2f ms, its %zu bytes carried "
                "over the session from memory %.2f ms (%.0f MB/s, %.0f context switches; sealing and opening "
                "them alone %.2f ms); together %.0f%% of the batch, which took %.0f context switches\n",
                route.c_str(), batch * 1e3, dispatcher * 1e3, bytes, held * 1e3, double(bytes) / held / 1e6,
                switches["held/" + route], 2 * seconds["aead"] * 1e3, 100 * (dispatcher + held) / batch,
                switches["batch/" + route]);
        }
    if (seconds.contains("original") && seconds.contains("http get") && seconds.contains("aead original")) {
        const double mb = double(originalBytes) / 1e6;
        const double session = mb / seconds["original"], http = mb / seconds["http get"];
        const double aead = mb / seconds["aead original"];
        const double ratio = session / std::min(http, aead);
        std::printf(
            "direct: a %lld MiB original %.0f MB/s, a plain loopback HTTP GET of it %.0f MB/s, "
            "ChaCha20-Poly1305 on one core %.0f MB/s; original / min(GET, AEAD) = %.2f (aim: at least 0.5)\n",
            static_cast<long long>(originalBytes >> 20), session, http, aead, ratio);
        if (ratio < 0.5 && seconds.contains("read original")) {
            // The host reads and seals while the device receives and opens,
            // side by side: each step alone beside the whole.
            const double original = seconds["original"], read = seconds["read original"];
            const double aeadTime = seconds["aead original"];
            std::printf(
                "direct: where the original's %.0f ms went: the host's reading of the file alone %.0f ms "
                "(%.0f%%), sealing its bytes alone %.0f ms (%.0f%%) and opening them as long again, on "
                "separate threads; %.0f context switches\n",
                original * 1e3, read * 1e3, 100 * read / original, aeadTime * 1e3, 100 * aeadTime / original,
                switches["original"]);
        }
    }
    return 0;
}
