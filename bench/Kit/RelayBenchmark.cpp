// Bytes over one relayed channel through the fake relay service (node on the
// `ws` package, on 127.0.0.1) beside the same bytes over a raw TCP connection
// on loopback, and beside two plain `ws` clients through the same relay (the
// relay's own rate, with no multiplexer of ours in the way).
//
//   RelayBenchmark                                   64 pieces of 61,440 bytes per round
//   RelayBenchmark --benchmark_filter=/1024          1,024 pieces per round
//
// At the end it prints relayed / loopback TCP (aim: 0.25 or more) and relayed
// / the relay's own rate. Where the time goes: the relay is a single node
// process that parses and re-frames every message, so the relayed channel
// pays its WebSocket framing and masking twice (client to relay, relay to
// host), one copy of each frame body on each side, and a round of credit
// every 131,074 bytes; the loopback connection pays none of these.
//
// Where a relayed round's time goes, printed at the end beside its figure
// (each stage measured in the same run, so a figure below its aim names its
// cause): the same bytes over loopback TCP, the relay's own forwarding of them
// between two node clients, our framing of them at both ends (the channel
// frame, the WebSocket frame and its masking on the sender, reading the
// relay's frames and the channel frame on the receiver), and the thread
// switches per piece (each a thread that slept until another woke it).

#include "LoopbackPair.h"

#include "../support/BenchRelay.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayFrame.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RelayWebSocketWire.h"

#include "Platform/Coroutines.h"
#include "Platform/TaskGroup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace pax;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = RemoteProtocol::chunkSize;

// Bytes per second of each kind of run, by pieces per round.
std::map<std::string, std::map<std::int64_t, double>> rates;
// Voluntary context switches per piece through the relayed channel, by pieces per round.
std::map<std::int64_t, double> relaySwitches;

// The process's voluntary context switches so far.
double voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// Seconds our two ends spend framing one piece: the sender's channel frame and
// masked WebSocket frame, the receiver's reading of the relay's unmasked frame
// and of the channel frame inside it.
double framingSecondsPerPiece() {
    const Bytes piece(kPiece, 0x5a);
    const Bytes id(RelayFrame::idSize, 0x07);
    const Bytes channelFrame = RelayFrame(RelayFrame::Kind::data, id, piece).encoded();
    Bytes fromRelay(4 + channelFrame.size());
    fromRelay[0] = 0x82;
    fromRelay[1] = 126;
    fromRelay[2] = static_cast<std::uint8_t>(channelFrame.size() >> 8);
    fromRelay[3] = static_cast<std::uint8_t>(channelFrame.size());
    std::copy(channelFrame.begin(), channelFrame.end(), fromRelay.begin() + 4);
    constexpr int rounds = 2'000;
    websocket::MessageReader reader(RelayFrame::maximumMessage);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Bytes encoded = RelayFrame(RelayFrame::Kind::data, id, piece).encoded();
        benchmark::DoNotOptimize(websocket::encodeFrame(websocket::Opcode::binary, encoded, 0x1234567u));
        auto messages = reader.feed(fromRelay.data(), fromRelay.size());
        benchmark::DoNotOptimize(RelayFrame::decode(messages.at(0).payload).takeBody());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

using bench::RelayParties;
using kitbench::Listener;

std::string seedText(const SecretBytes& seed) {
    return RelayAdmission::base64URL(seed.copy());
}

// Moves `pieces` pieces from `sender` to `receiver`, and gives the seconds it took.
double transfer(ByteStream& sender, ByteStream& receiver, std::int64_t pieces) {
    const Bytes piece(kPiece, 0x5a);
    auto round = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            for (std::int64_t i = 0; i < pieces; ++i) co_await sender.send(piece);
        });
        group.start([&]() -> QCoro::Task<> {
            for (std::int64_t i = 0; i < pieces; ++i)
                benchmark::DoNotOptimize(co_await receiver.receive(kPiece));
        });
        co_await group.wait();
    };
    const auto start = std::chrono::steady_clock::now();
    pax::waitFor(round());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void record(benchmark::State& state, const std::string& kind, double seconds) {
    const double bytes = static_cast<double>(state.range(0)) * static_cast<double>(kPiece);
    rates[kind][state.range(0)] = bytes / seconds;
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kPiece));
}

void BM_RelayedChannel(benchmark::State& state) {
    bench::BenchRelay relay;
    const RelayParties parties;
    RelayDialer dialer;
    auto host = pax::waitFor(dialer.dial(RelayRoute{relay.origin, parties.hostID(), std::nullopt},
                                         RelayMux::Role::host,
                                         {parties.lease(relay.origin), parties.host.signingPrivateKey()}));
    auto client = pax::waitFor(
        dialer.dial(RelayRoute{relay.origin, parties.hostID(), parties.admission(relay.origin)},
                    RelayMux::Role::client, {parties.credential(), parties.client.signingPrivateKey()}));
    auto sender = pax::waitFor(client->openChannel());
    auto receiver = pax::waitFor(host->nextChannel());
    double seconds = 0;
    const double switchesBefore = voluntarySwitches();
    for (auto _ : state) seconds += transfer(*sender, *receiver, state.range(0));
    relaySwitches[state.range(0)] =
        (voluntarySwitches() - switchesBefore) / static_cast<double>(state.iterations() * state.range(0));
    state.counters["switches_per_piece"] = relaySwitches[state.range(0)];
    record(state, "relay", seconds / static_cast<double>(state.iterations()));
    client->shutdown();
    host->shutdown();
}
BENCHMARK(BM_RelayedChannel)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopbackTcp(benchmark::State& state) {
    Listener listener;
    auto sender = std::make_shared<RawConnection>("127.0.0.1", listener.serverPort());
    QCoro::Task<> starting = sender->start(10s);
    auto receiver = std::make_shared<RawConnection>(listener.take());
    pax::waitFor(std::move(starting));
    pax::waitFor(receiver->start(10s));
    double seconds = 0;
    for (auto _ : state) seconds += transfer(*sender, *receiver, state.range(0));
    record(state, "tcp", seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LoopbackTcp)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two `ws` clients of node's own through the relay: what the relay forwards at most.
void BM_RelayOwnRate(benchmark::State& state) {
    bench::BenchRelay relay;
    const RelayParties parties;
    const std::string settings =
        "{\"origin\":\"" + relay.origin + "\",\"hostID\":\"" + parties.hostID() + "\",\"lease\":\"" +
        parties.lease(relay.origin) + "\",\"admission\":\"" + parties.admission(relay.origin) +
        "\",\"credential\":\"" + parties.credential() + "\",\"hostSeed\":\"" +
        seedText(parties.host.signingPrivateKey()) + "\",\"clientSeed\":\"" +
        seedText(parties.client.signingPrivateKey()) +
        "\",\"bytes\":" + std::to_string(state.range(0) * static_cast<std::int64_t>(kPiece)) + "}";
    double seconds = 0;
    for (auto _ : state) {
        QProcess clients;
        clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clients.start(PAXELLON_NODE,
                      {PAXELLON_FAKE_RELAY_DIR "/ws-clients.mjs", QString::fromStdString(settings)});
        if (!clients.waitForFinished(600'000) || clients.exitCode() != 0) {
            state.SkipWithError("the ws clients failed");
            return;
        }
        const double milliseconds = std::stod(clients.readAllStandardOutput().toStdString());
        state.SetIterationTime(milliseconds / 1000);
        seconds += milliseconds / 1000;
    }
    record(state, "ws", seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RelayOwnRate)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double framing = framingSecondsPerPiece();
    for (const auto& [pieces, relayed] : rates["relay"]) {
        // Milliseconds of one round by stage. The relay forwards while our
        // ends frame, so the stages overlap: the largest bounds the whole.
        const double bytes = static_cast<double>(pieces) * static_cast<double>(kPiece);
        const double whole = bytes / relayed * 1e3;
        std::printf("a relayed round of %lld pieces: %.1f ms; framing at our two ends %.1f ms",
                    static_cast<long long>(pieces), whole, framing * static_cast<double>(pieces) * 1e3);
        if (rates["tcp"].contains(pieces))
            std::printf(", the bytes over loopback TCP %.1f ms", bytes / rates["tcp"][pieces] * 1e3);
        if (rates["ws"].contains(pieces))
            std::printf(", the relay's own forwarding %.1f ms", bytes / rates["ws"][pieces] * 1e3);
        std::printf("; %.1f thread switches per piece\n", relaySwitches[pieces]);
        if (rates["tcp"].contains(pieces))
            std::printf("%lld pieces: relayed / loopback TCP = %.3f\n", static_cast<long long>(pieces),
                        relayed / rates["tcp"][pieces]);
        if (rates["ws"].contains(pieces))
            std::printf("%lld pieces: relayed / the relay's own rate = %.3f\n",
                        static_cast<long long>(pieces), relayed / rates["ws"][pieces]);
    }
    return 0;
}
