// Requests through RemoteConnection and the host core on loopback beside the
// same bytes over bare RawConnections, and a streamed reply beside the same
// bulk over RawConnection and the single-core ChaCha20-Poly1305 rate.
//
//   HostCoreBenchmark        prints every rate and, at the end, the ratios
//                            (PAXELLON_BENCH_DIAGNOSTICS=1: the kit's lines on stderr):
//     round trips:  BM_HostRoundTrip over BM_RawPingPong        (aim: 0.25 or more)
//     bulk:         BM_HostStreamedReply over the lesser of BM_RawBulk and
//                   BM_ChaChaSeal                               (aim: 0.5 or more)
//     under attack: BM_HostRoundTripUnderReplays over BM_HostRoundTrip: the
//                   paired client's reads while a party replays a captured
//                   first handshake message over and over  (aim: 0.8 or more)
//   and where the time goes: a round trip's microseconds split into the bare
//   TCP hop, framing with encryption (BM_FramingAndSealing) and thread hops
//   (BM_ExecutorHop); a streamed gigabyte's seconds into TCP, encryption and
//   the rest (the pacing of one chunk after another).

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"

#include "LoopbackPair.h"

#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskGroup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace pax;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = RemoteProtocol::chunkSize;
constexpr std::size_t kReplyBody = 64;            // a small read's answer
constexpr std::int64_t kBulk = 64 * 1024 * 1024;  // one streamed original

class NoAdvertiser final : public RemoteHostAdvertiser {
public:
    void publish(Service) override {}
    void withdraw() override {}
};

// One trusted device; a count answered with a small body, an original streamed.
class BenchDelegate final : public RemoteHostDelegate {
public:
    explicit BenchDelegate(TrustedPeer peer) : peer_(std::move(peer)), original_(kBulk, 0x3c) {}
    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes key) override {
        std::optional<TrustedPeer> found;
        if (key == peer_.identity.agreementKey) found = peer_;  // a copy: co_return would move the member
        co_return found;
    }
    QCoro::Task<HostAuthorizationDecision> refusalReason() override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer) override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override {
        HostHello hello;
        hello.name = "Bench Host";
        hello.features = RemoteProtocol::features();
        hello.peerID = peer.id;
        co_return hello;
    }
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer) override {
        if (request.op == RemoteOp::mediaOriginal)
            co_return RemoteReply(std::make_shared<DataBodyProducer>(original_, std::int64_t(kPiece)),
                                  std::nullopt);
        co_return RemoteReply(200, std::nullopt, Bytes(kReplyBody, 0x11));
    }
    QCoro::Task<bool> approvePairing(PairingCandidate) override { co_return false; }
    QCoro::Task<> didPair(TrustedPeer) override { co_return; }
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo>) override { co_return; }
    QCoro::Task<> recordActivity(std::string, TrustedPeer) override { co_return; }

private:
    TrustedPeer peer_;
    Bytes original_;
};

// Throws the bytes away, counting them.
class CountingSink final : public RemoteBodySink {
public:
    std::int64_t count = 0;
    QCoro::Task<> write(Bytes piece) override {
        count += static_cast<std::int64_t>(piece.size());
        co_return;
    }
    QCoro::Task<> finish() override { co_return; }
    QCoro::Task<> cancel() override { co_return; }
};

struct HostSession {
    std::shared_ptr<RemoteHostCore> core;
    std::shared_ptr<RemoteConnection> connection;
    RemoteIdentity host;
    RemoteIdentity device;
    std::uint16_t port = 0;

    HostSession() {
        TrustedPeer peer;
        peer.id = device.fingerprint();
        peer.name = "Bench Laptop";
        peer.deviceClass = "laptop";
        peer.identity = device.publicIdentity();
        peer.rights = TrustedPeer::defaultRights();
        core = RemoteHostCore::create(std::make_shared<BenchDelegate>(peer), host, {},
                                      std::make_shared<NoAdvertiser>());
        port = pax::waitFor(core->start(0, std::nullopt, false, true));
        TrustedHost trusted;
        trusted.id = host.fingerprint();
        trusted.name = "Bench Host";
        trusted.identity = host.publicIdentity();
        trusted.endpoints = {"127.0.0.1"};
        trusted.port = port;
        trusted.peerID = peer.id;
        ClientHello hello;
        hello.name = "Bench Laptop";
        hello.deviceClass = "laptop";
        hello.features = RemoteProtocol::features();
        connection = pax::waitFor(RemoteConnection::connect(trusted, device, hello, 10s));
    }
    ~HostSession() {
        pax::waitFor(connection->close());
        pax::waitFor(core->stop());
    }
};

struct Loopback {
    std::shared_ptr<RawConnection> client, host;
    Loopback() {
        kitbench::Listener listener;
        const kitbench::Loopback pair = kitbench::connect(listener);
        client = pair.client;
        host = pair.host;
    }
};

// The sizes on the wire of one request and its reply through the kit: the
// length, the frame's two lengths, its JSON header and body, and the tag.
std::size_t wireSize(const Frame& frame) {
    return 2 + FrameCodec::encode(frame).size() + crypto::tagSize;
}

Frame requestFrame() {
    Frame frame;
    frame.header.kind = FrameKind::request;
    frame.header.id = 1;
    frame.header.op = std::string(RemoteOp::browseCount);
    return frame;
}

Frame replyFrame() {
    Frame frame;
    frame.header.kind = FrameKind::response;
    frame.header.id = 1;
    frame.header.status = 200;
    frame.body = Bytes(kReplyBody, 0x11);
    return frame;
}

void BM_HostRoundTrip(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::browseCount);
    for (auto _ : state)
        benchmark::DoNotOptimize(pax::waitFor(session.connection->request(op, std::nullopt, {}, 10s)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostRoundTrip)->UseRealTime();

// The device's first session handshake message, as a party on the path
// would have captured it.
Bytes capturedFirstMessage(const HostSession& session) {
    NoiseHandshake handshake(NoisePattern::ik, true, session.device.agreementPrivateKey(), std::nullopt,
                             session.host.publicIdentity().agreementKey, std::nullopt,
                             RemoteProtocol::sessionPrologue());
    Bytes message{static_cast<std::uint8_t>(HandshakeMode::session)};
    const Bytes noise = handshake.writeMessage(session.device.identityProof());
    message.insert(message.end(), noise.begin(), noise.end());
    return TransportFramer::frame(message);
}

// Replays on fresh connections until told to stop; the count it made.
QCoro::Task<> replayUntilStopped(std::uint16_t port, Bytes framed, const std::atomic<bool>& running,
                                 std::int64_t& replays) {
    while (running) {
        auto stream = std::make_shared<RawConnection>("127.0.0.1", port);
        try {
            co_await stream->start(5s);
            co_await stream->send(framed);
            // The host ends it: refused at admission or after the handshake.
            (void)co_await stream->receive(1 << 20);
        } catch (...) {
        }
        co_await stream->cancel();
        ++replays;
    }
}

void BM_HostRoundTripUnderReplays(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::browseCount);
    const Bytes framed = capturedFirstMessage(session);
    std::atomic<bool> running = true;
    constexpr int lanes = 4;
    std::int64_t replays[lanes] = {};
    std::vector<QCoro::Task<>> attackers;
    for (int lane = 0; lane < lanes; ++lane)
        attackers.push_back(replayUntilStopped(session.port, framed, running, replays[lane]));
    for (auto _ : state)
        benchmark::DoNotOptimize(pax::waitFor(session.connection->request(op, std::nullopt, {}, 10s)));
    running = false;
    for (auto& attacker : attackers) pax::waitFor(std::move(attacker));
    std::int64_t total = 0;
    for (const auto count : replays) total += count;
    state.counters["replays"] = double(total);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostRoundTripUnderReplays)->UseRealTime()->MinTime(2.0);

void BM_RawPingPong(benchmark::State& state) {
    Loopback loopback;
    const Bytes request(wireSize(requestFrame()), 0x22);
    const Bytes reply(wireSize(replyFrame()), 0x11);
    // The host answers each request as it arrives, as the core's loop does.
    bool running = true;
    auto serve = [&]() -> QCoro::Task<> {
        while (running) {
            Bytes got;
            try {
                got = co_await loopback.host->receive(request.size());
            } catch (...) {
                co_return;
            }
            benchmark::DoNotOptimize(got);
            co_await loopback.host->send(reply);
        }
    };
    QCoro::Task<> serving = serve();
    for (auto _ : state) {
        auto round = [&]() -> QCoro::Task<> {
            co_await loopback.client->send(request);
            benchmark::DoNotOptimize(co_await loopback.client->receive(reply.size()));
        };
        pax::waitFor(round());
    }
    running = false;
    pax::waitFor(loopback.client->cancel());
    pax::waitFor(std::move(serving));
    pax::waitFor(loopback.host->cancel());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_HostStreamedReply(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::mediaOriginal);
    for (auto _ : state) {
        auto sink = std::make_shared<CountingSink>();
        pax::waitFor(session.connection->streamRequest(op, std::nullopt, {}, sink, 60s));
        if (sink->count != kBulk) state.SkipWithError("the original arrived short");
    }
    state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_HostStreamedReply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBulk(benchmark::State& state) {
    Loopback loopback;
    // The bytes of one channel frame per piece: length, frame lengths and header, tag.
    const Bytes piece(kPiece + 2 + 64 + crypto::tagSize, 0x3c);
    const int pieces = static_cast<int>((kBulk + std::int64_t(kPiece) - 1) / std::int64_t(kPiece));
    for (auto _ : state) {
        auto round = [&]() -> QCoro::Task<> {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < pieces; ++i) co_await loopback.client->send(piece);
            });
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < pieces; ++i)
                    benchmark::DoNotOptimize(co_await loopback.host->receive(piece.size()));
            });
            co_await group.wait();
        };
        pax::waitFor(round());
    }
    state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_RawBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChaChaSeal(benchmark::State& state) {
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    const Bytes piece(kPiece + 64, 0x3c);
    const int pieces = static_cast<int>((kBulk + std::int64_t(kPiece) - 1) / std::int64_t(kPiece));
    for (auto _ : state)
        for (int i = 0; i < pieces; ++i) benchmark::DoNotOptimize(crypto::chachaSeal(key, nonce, {}, piece));
    state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_ChaChaSeal)->Unit(benchmark::kMillisecond);

// Where a round trip's time goes beside the TCP hop: the request and its
// reply framed, sealed, opened and read back, as both ends do.
void BM_FramingAndSealing(benchmark::State& state) {
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    const Frame request = requestFrame(), reply = replyFrame();
    for (auto _ : state)
        for (const Frame* frame : {&request, &reply}) {
            const Bytes sealed = crypto::chachaSeal(key, nonce, {}, FrameCodec::encode(*frame));
            benchmark::DoNotOptimize(FrameCodec::decode(crypto::chachaOpen(key, nonce, {}, sealed)));
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramingAndSealing);

// One hop onto a serial executor's thread and back to the waiting one, as the
// core takes between a request's steps.
void BM_ExecutorHop(benchmark::State& state) {
    SerialExecutor executor;
    for (auto _ : state) {
        auto hop = [&]() -> QCoro::Task<> { co_await executor.schedule(); };
        pax::waitFor(hop());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecutorHop)->UseRealTime();

// The console report, then the two ratios from the rates it saw.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            if (items != run.counters.end()) rates_[name] = items->second.value;
            if (bytes != run.counters.end()) rates_[name] = bytes->second.value;
        }
    }
    void printRatios() const {
        auto rate = [&](const char* prefix) -> double {
            for (const auto& [name, value] : rates_)
                if (name.rfind(prefix, 0) == 0) return value;
            return 0;
        };
        const double host = rate("BM_HostRoundTrip"), raw = rate("BM_RawPingPong");
        const double streamed = rate("BM_HostStreamedReply"), bulk = rate("BM_RawBulk"),
                     aead = rate("BM_ChaChaSeal");
        const double attacked = rate("BM_HostRoundTripUnderReplays");
        if (host > 0 && attacked > 0)
            std::printf("under replays: %.0f/s, %.0f/s without: %.2f (aim 0.8)\n", attacked, host,
                        attacked / host);
        if (host > 0 && raw > 0)
            std::printf("round trips: %.0f/s through the host core, %.0f/s bare: %.2f (aim 0.25)\n", host,
                        raw, host / raw);
        const double sealing = rate("BM_FramingAndSealing"), hop = rate("BM_ExecutorHop");
        if (host > 0 && raw > 0 && sealing > 0 && hop > 0) {
            // Microseconds of one round trip, by stage; the rest is the core's
            // own bookkeeping and the hops it takes beyond one.
            const double whole = 1e6 / host, tcp = 1e6 / raw, framing = 1e6 / sealing, oneHop = 1e6 / hop;
            std::printf(
                "a round trip's %.1f us: bare TCP %.1f, framing and encryption %.1f, one thread hop %.1f, "
                "the rest %.1f (%.1f hops' worth)\n",
                whole, tcp, framing, oneHop, whole - tcp - framing - oneHop,
                (whole - tcp - framing) / oneHop);
        }
        if (streamed > 0 && bulk > 0 && aead > 0) {
            const double lesser = std::min(bulk, aead);
            std::printf(
                "bulk: %.0f MB/s streamed, %.0f MB/s bare TCP, %.0f MB/s ChaCha20-Poly1305: %.2f of the "
                "lesser (aim 0.5)\n",
                streamed / 1e6, bulk / 1e6, aead / 1e6, streamed / lesser);
            // Seconds per gigabyte, by stage: sealing and the TCP hop run one
            // after the other on a single stream, so their sum bounds it.
            const double whole = 1e9 / streamed, tcp = 1e9 / bulk, sealingTime = 1e9 / aead;
            std::printf("a streamed gigabyte's %.2f s: bare TCP %.2f, encryption %.2f, the rest %.2f\n",
                        whole, tcp, sealingTime, whole - tcp - sealingTime);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (std::getenv("PAXELLON_BENCH_DIAGNOSTICS"))
        RemoteDiagnostics::setSink(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
