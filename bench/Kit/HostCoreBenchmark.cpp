// Requests through RemoteConnection and the host core on loopback beside the
// same bytes over bare RawConnections, and a streamed reply beside the same
// bulk over RawConnection and the single-core ChaCha20-Poly1305 rate.
//
//   HostCoreBenchmark        prints every rate and, at the end, the ratios
//                            (PAXELLON_BENCH_DIAGNOSTICS=1: the kit's lines on stderr):
//     round trips:  BM_HostRoundTrip over BM_RawPingPong        (aim: 0.25 or more)
//     bulk:         BM_HostStreamedReply over the lesser of BM_RawBulk and
//                   BM_ChaChaSeal                               (aim: 0.5 or more)
//     plain bulk:   BM_HostPlainReply over BM_HostStreamedReply: a reply
//                   of many frames built whole, as a preview batch's is,
//                   beside a streamed one, per byte
//     under attack: BM_HostRoundTripUnderReplays: the paired client's reads
//                   while four processes replay a captured first handshake
//                   message on fresh connections, 1,000 a second in all
//                   (`replays` counts those made during the reads), over the
//                   same reads in the turns the parties pause (aim: 0.8 or more);
//                   `addresses:1` all from 127.0.0.1, which the per-host limits
//                   soon turn away at the door, `addresses:16384` spread over
//                   that many loopback addresses, as a relay's fresh channels
//                   or many hosts would be, so that each reaches the handshake;
//                   the parties run on the CPUs the benchmark is not pinned to
//
// Where the time goes, as counters of each benchmark (measured beside it in
// the same run, so a figure below its aim names its cause):
//   round trips (microseconds each): `us` the whole, `tcp_us` the same bytes
//     over bare RawConnections, `framing_us` encoding and decoding both frames,
//     `crypto_us` sealing and opening both, `hop_us` one hop onto another
//     thread and back, `rest_us` what is left and `rest_hops` it in hops;
//     `switches` the process's voluntary context switches per round trip
//     (each a thread that slept waiting for another), `tcp_switches` the bare
//     exchange's.
//   a streamed original (milliseconds each): `ms` the whole, `tcp_ms` its
//     pieces over bare RawConnections, `seal_ms` and `open_ms` encryption on
//     the host and decryption on the client, `framing_ms` encoding and decoding
//     the chunk frames; stages on different threads overlap, so the largest
//     bounds the whole; `switches_per_chunk` the context switches per chunk,
//     `faults_per_chunk` the minor page faults per chunk (a plain reply's
//     body is written whole at both ends, a streamed one's never).
//   the threads (from the scheduler's own account, in each benchmark's unit
//     per round trip, original or reply): `cpu_<pool>` the time each kind of
//     thread was on a CPU (`network`, `host-listener` the core's queue,
//     `engines` the client's, `caller` the benchmark's own), `cpu_waiting`
//     all of them ready to run but waiting for a CPU (the machine's load).
//     Threads run side by side: none of these adds up to the whole.
//   under replays (microseconds per read, in each kind of turn):
//     `attacked_cpu_us`/`calm_cpu_us` the threads on a CPU,
//     `attacked_wait_us`/`calm_wait_us` waiting for one, and `replay_cpu_us`
//     the CPU each replay cost this process beyond the calm turns' per read.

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
#include "ThreadTimes.h"

#include "../support/BenchHost.h"

#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskGroup.h"
#include "Platform/WriteBuffers.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pax;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = RemoteProtocol::chunkSize;
constexpr std::size_t kReplyBody = 64;            // a small read's answer
constexpr std::int64_t kBulk = 64 * 1024 * 1024;  // one streamed original
constexpr int kReplaysPerSecond = 1'000;          // a hostile party's replays
constexpr std::size_t kPlainBulk = 6'000'000;     // a batch of 200 previews, whole

// One original held once and handed out in chunks to every request: copying
// 64 MiB per request (fresh pages faulted in each time) would be timed as the
// kit's, as a file producer's reads would not be.
class SharedOriginal final : public RemoteBodyProducer {
public:
    explicit SharedOriginal(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
    std::int64_t byteCount() const override { return static_cast<std::int64_t>(data_->size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        std::optional<Bytes> piece;
        if (offset_ < data_->size()) {
            const std::size_t end = std::min(data_->size(), offset_ + kPiece);
            piece.emplace(data_->begin() + static_cast<std::ptrdiff_t>(offset_),
                          data_->begin() + static_cast<std::ptrdiff_t>(end));
            offset_ = end;
        }
        co_return piece;
    }
    QCoro::Task<> close() override { co_return; }

private:
    std::shared_ptr<const Bytes> data_;
    std::size_t offset_ = 0;
};

// One trusted device; a count answered with a small body, an original streamed.
class BenchDelegate final : public bench::OnePeerDelegate {
public:
    explicit BenchDelegate(TrustedPeer peer)
        : OnePeerDelegate(std::move(peer)), original_(std::make_shared<const Bytes>(kBulk, 0x3c)) {}
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer) override {
        if (request.op == RemoteOp::mediaOriginal)
            co_return RemoteReply(std::make_shared<SharedOriginal>(original_), std::nullopt);
        // A reply the delegate hands over whole: one copy of held bytes into
        // room made as the host's dispatcher makes a batch's.
        if (request.op == RemoteOp::mediaPreviewBatch) {
            Bytes body;
            reserveForWriting(body, kPlainBulk);
            body.insert(body.end(), original_->begin(), original_->begin() + kPlainBulk);
            co_return RemoteReply(200, std::nullopt, std::move(body));
        }
        co_return RemoteReply(200, std::nullopt, Bytes(kReplyBody, 0x11));
    }

private:
    std::shared_ptr<const Bytes> original_;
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
                                      std::make_shared<bench::NoAdvertiser>());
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

// The process's voluntary context switches so far: each is a thread that
// slept until another woke it, the price of a hop between threads.
double voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// The process's minor page faults so far: each a first touch of a fresh
// page, which in a virtual machine can cost more than copying the page.
double minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Microseconds per call of `work`, over `count` calls.
template <class Work>
double microsecondsEach(int count, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) work();
    return microsecondsSince(start) / count;
}

// The threads' times since `before` as counters, per `per` runs in `unit`s
// of a second: `cpu_<kind>` each kind of thread on a CPU, `cpu_waiting` all
// of them ready but waiting for one.
void countThreadTimes(benchmark::State& state, const kitbench::ThreadTimes& before, double per, double unit) {
    const kitbench::ThreadTimes::Spent spent = kitbench::ThreadTimes::now().since(before);
    for (const auto& [kind, seconds] : spent.onCpu) state.counters["cpu_" + kind] = seconds / per * unit;
    state.counters["cpu_waiting"] = spent.waiting / per * unit;
}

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

struct RoundTripCosts {
    double tcp = 0, tcpSwitches = 0, framing = 0, crypto = 0, hop = 0;
};
RoundTripCosts roundTripCosts();

void BM_HostRoundTrip(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::browseCount);
    const double switchesBefore = voluntarySwitches();
    const kitbench::ThreadTimes threadsBefore = kitbench::ThreadTimes::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(pax::waitFor(session.connection->request(op, std::nullopt, {}, 10s)));
    const auto rounds = static_cast<double>(state.iterations());
    countThreadTimes(state, threadsBefore, rounds, 1e6);
    const double whole = microsecondsSince(start) / rounds;
    const double switches = (voluntarySwitches() - switchesBefore) / rounds;
    const RoundTripCosts costs = roundTripCosts();
    const double rest = whole - costs.tcp - costs.framing - costs.crypto;
    state.counters["us"] = whole;
    state.counters["tcp_us"] = costs.tcp;
    state.counters["framing_us"] = costs.framing;
    state.counters["crypto_us"] = costs.crypto;
    state.counters["hop_us"] = costs.hop;
    state.counters["rest_us"] = rest;
    state.counters["rest_hops"] = costs.hop > 0 ? rest / costs.hop : 0;
    state.counters["switches"] = switches;
    state.counters["tcp_switches"] = costs.tcpSwitches;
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

// Parties replaying a captured first message on fresh connections at a
// steady rate, each lane in a process of its own as an attacker on the network would be: run
// in this process they would share the measured client's threads and time
// the benchmark instead of the host. Children make only system calls.
// `addresses` 1: every replay comes from 127.0.0.1; more: the lanes spread
// their connections over that many loopback addresses, as parties at many
// hosts, so that the per-host limits do not turn them away at the door.
class ReplayParties {
public:
    ReplayParties(std::uint16_t port, const Bytes& framed, int lanes, int perSecond, int addresses)
        : interval_(std::chrono::nanoseconds(1s) * lanes / perSecond) {
        shared_ = static_cast<Shared*>(
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (shared_ == MAP_FAILED) throw std::runtime_error("mmap failed");
        new (shared_) Shared();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int perLane = std::max(1, addresses / lanes);
        // An attacker on the network uses none of the host's CPUs: with the
        // benchmark pinned to some, the parties run on the others.
        cpu_set_t measured, others;
        CPU_ZERO(&others);
        if (::sched_getaffinity(0, sizeof measured, &measured) == 0)
            for (int cpu = 0; cpu < std::min<int>(CPU_SETSIZE, ::get_nprocs()); ++cpu)
                if (!CPU_ISSET(cpu, &measured)) CPU_SET(cpu, &others);
        for (int lane = 0; lane < lanes; ++lane) {
            const pid_t child = ::fork();
            if (child == 0) {
                if (CPU_COUNT(&others) > 0) ::sched_setaffinity(0, sizeof others, &others);
                replay(address, framed.data(), framed.size(), addresses > 1 ? lane : -1, perLane);
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~ReplayParties() {
        shared_->running.store(false);
        pause(false);
        // A lane may wait on a connection the host holds for its whole
        // handshake time (the first replay passes the handshake).
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
        ::munmap(shared_, sizeof(Shared));
    }
    std::int64_t replays() const { return shared_->replays.load(); }
    // Paused parties sleep until resumed: polling for the turn would take
    // the CPU from the reads that are meant to run calm.
    void pause(bool paused) {
        shared_->paused.store(paused ? 1 : 0);
        if (!paused)
            ::syscall(SYS_futex, reinterpret_cast<int*>(&shared_->paused), FUTEX_WAKE, INT32_MAX, nullptr,
                      nullptr, 0);
    }

private:
    struct Shared {
        std::atomic<bool> running{true};
        std::atomic<int> paused{0};
        std::atomic<std::int64_t> replays{0};
    };
    static_assert(sizeof(std::atomic<int>) == sizeof(int));

    // `lane` -1: from 127.0.0.1; else from 127.(16 + lane).x.y, `perLane` in turn.
    [[noreturn]] void replay(const sockaddr_in& address, const std::uint8_t* bytes, std::size_t size, int lane,
                             int perLane) {
        char sink[4096];
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        int turn = 0;
        while (shared_->running.load()) {
            if (shared_->paused.load() != 0) {
                ::syscall(SYS_futex, reinterpret_cast<int*>(&shared_->paused), FUTEX_WAIT, 1, nullptr, nullptr,
                          0);
                // Resumed, the pace starts afresh rather than catching up.
                ::clock_gettime(CLOCK_MONOTONIC, &next);
                continue;
            }
            // Paced: each lane makes its share of the parties' rate.
            next.tv_nsec += interval_.count();
            while (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            if (socket < 0) _exit(1);
            if (lane >= 0) {
                const int host = 1 + turn++ % perLane;
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl((127u << 24) | (std::uint32_t(16 + lane) << 16) |
                                             (std::uint32_t(host >> 8) << 8) | std::uint32_t(host & 0xff));
                if (::bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) _exit(1);
            }
            if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(socket, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
                // The host ends it: refused at admission or after the handshake.
                while (::recv(socket, sink, sizeof sink, 0) > 0) {
                }
            }
            ::close(socket);
            shared_->replays.fetch_add(1);
        }
        _exit(0);
    }

    std::chrono::nanoseconds interval_;
    Shared* shared_ = nullptr;
    std::vector<pid_t> children_;
};

// The paired client's reads with the parties replaying and with them paused,
// taking turns every few hundred reads so that both meet the same machine.
// Where the attacked reads' time went: this process's threads on a CPU and
// waiting for one, per read in each kind of turn, and the host's CPU per
// replay (what the attacked turns took beyond the calm ones' rate).
void BM_HostRoundTripUnderReplays(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::browseCount);
    ReplayParties parties(session.port, capturedFirstMessage(session), 4, kReplaysPerSecond,
                          static_cast<int>(state.range(0)));
    // The reads start once the parties are under way.
    while (parties.replays() < 100) std::this_thread::sleep_for(1ms);
    constexpr std::int64_t turn = 400;
    double attackedSeconds = 0, calmSeconds = 0;
    std::int64_t attackedReads = 0, calmReads = 0, replays = 0, reads = 0;
    bool attacked = true;
    std::int64_t replaysBefore = parties.replays();
    const double switchesBefore = voluntarySwitches();
    double attackedCpu = 0, calmCpu = 0, attackedWaiting = 0, calmWaiting = 0;
    kitbench::ThreadTimes turnStart = kitbench::ThreadTimes::now();
    auto endTurn = [&] {
        const kitbench::ThreadTimes::Spent spent = kitbench::ThreadTimes::now().since(turnStart);
        double cpu = 0;
        for (const auto& [kind, seconds] : spent.onCpu) cpu += seconds;
        (attacked ? attackedCpu : calmCpu) += cpu;
        (attacked ? attackedWaiting : calmWaiting) += spent.waiting;
        if (attacked) replays += parties.replays() - replaysBefore;
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pax::waitFor(session.connection->request(op, std::nullopt, {}, 10s)));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (attacked ? attackedSeconds : calmSeconds) += seconds;
        ++(attacked ? attackedReads : calmReads);
        if (++reads % turn == 0) {
            state.PauseTiming();
            endTurn();
            attacked = !attacked;
            parties.pause(!attacked);
            // Connections under way end before the calm turn; the parties pick up before the next.
            std::this_thread::sleep_for(20ms);
            replaysBefore = parties.replays();
            turnStart = kitbench::ThreadTimes::now();
            state.ResumeTiming();
        }
    }
    endTurn();
    state.counters["switches"] =
        (voluntarySwitches() - switchesBefore) / static_cast<double>(state.iterations());
    state.counters["attacked_per_second"] = attackedSeconds > 0 ? attackedReads / attackedSeconds : 0;
    state.counters["calm_per_second"] = calmSeconds > 0 ? calmReads / calmSeconds : 0;
    // Replays made while the client read, to show it read under attack.
    state.counters["replays"] = double(replays);
    const double perAttacked = std::max<std::int64_t>(attackedReads, 1),
                 perCalm = std::max<std::int64_t>(calmReads, 1);
    state.counters["attacked_cpu_us"] = attackedCpu / perAttacked * 1e6;
    state.counters["calm_cpu_us"] = calmCpu / perCalm * 1e6;
    state.counters["attacked_wait_us"] = attackedWaiting / perAttacked * 1e6;
    state.counters["calm_wait_us"] = calmWaiting / perCalm * 1e6;
    state.counters["replay_cpu_us"] =
        replays > 0 ? (attackedCpu - calmCpu / perCalm * perAttacked) / double(replays) * 1e6 : 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostRoundTripUnderReplays)->ArgName("addresses")->Arg(1)->UseRealTime()->MinTime(2.0);
// Spread, the attack lasts long enough for its hosts' failures to pile up in
// the host's window, as a sustained one's would.
BENCHMARK(BM_HostRoundTripUnderReplays)->ArgName("addresses")->Arg(16384)->UseRealTime()->MinTime(20.0);

// The request's and the reply's bytes over bare RawConnections, the host end
// answering each request as it arrives as the core's loop does; `round()`
// runs once per round trip.
template <class Rounds>
void rawPingPong(Rounds&& rounds) {
    Loopback loopback;
    const Bytes request(wireSize(requestFrame()), 0x22);
    const Bytes reply(wireSize(replyFrame()), 0x11);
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
    rounds([&] {
        auto round = [&]() -> QCoro::Task<> {
            co_await loopback.client->send(request);
            benchmark::DoNotOptimize(co_await loopback.client->receive(reply.size()));
        };
        pax::waitFor(round());
    });
    running = false;
    pax::waitFor(loopback.client->cancel());
    pax::waitFor(std::move(serving));
    pax::waitFor(loopback.host->cancel());
}

void BM_RawPingPong(benchmark::State& state) {
    rawPingPong([&](auto&& round) {
        for (auto _ : state) round();
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

struct BulkCosts {
    double tcp = 0, seal = 0, open = 0, framing = 0;
};
BulkCosts bulkCosts();

void BM_HostStreamedReply(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::mediaOriginal);
    const double switchesBefore = voluntarySwitches();
    const kitbench::ThreadTimes threadsBefore = kitbench::ThreadTimes::now();
    const double faultsBefore = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto sink = std::make_shared<CountingSink>();
        pax::waitFor(session.connection->streamRequest(op, std::nullopt, {}, sink, 60s));
        if (sink->count != kBulk) state.SkipWithError("the original arrived short");
    }
    const auto runs = static_cast<double>(state.iterations());
    countThreadTimes(state, threadsBefore, runs, 1e3);
    const double chunks =
        runs * static_cast<double>((kBulk + std::int64_t(kPiece) - 1) / std::int64_t(kPiece));
    state.counters["ms"] = microsecondsSince(start) / runs / 1000;
    state.counters["switches_per_chunk"] = (voluntarySwitches() - switchesBefore) / chunks;
    state.counters["faults_per_chunk"] = (minorFaults() - faultsBefore) / chunks;
    const BulkCosts costs = bulkCosts();
    state.counters["tcp_ms"] = costs.tcp;
    state.counters["seal_ms"] = costs.seal;
    state.counters["open_ms"] = costs.open;
    state.counters["framing_ms"] = costs.framing;
    state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_HostStreamedReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply of many frames through RemoteConnection::request; `ms` the whole,
// `switches_per_chunk` the context switches per chunk frame.
void BM_HostPlainReply(benchmark::State& state) {
    HostSession session;
    const std::string op(RemoteOp::mediaPreviewBatch);
    const double switchesBefore = voluntarySwitches();
    const kitbench::ThreadTimes threadsBefore = kitbench::ThreadTimes::now();
    const double faultsBefore = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const RemoteResponse reply = pax::waitFor(session.connection->request(op, std::nullopt, {}, 60s));
        if (reply.body.size() != kPlainBulk) state.SkipWithError("the reply arrived short");
    }
    const auto runs = static_cast<double>(state.iterations());
    countThreadTimes(state, threadsBefore, runs, 1e3);
    const double chunks = runs * static_cast<double>((kPlainBulk + kPiece - 1) / kPiece);
    state.counters["ms"] = microsecondsSince(start) / runs / 1000;
    state.counters["switches_per_chunk"] = (voluntarySwitches() - switchesBefore) / chunks;
    state.counters["faults_per_chunk"] = (minorFaults() - faultsBefore) / chunks;
    state.SetBytesProcessed(state.iterations() * std::int64_t(kPlainBulk));
}
BENCHMARK(BM_HostPlainReply)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kPieces = static_cast<int>((kBulk + std::int64_t(kPiece) - 1) / std::int64_t(kPiece));

// One streamed original's pieces over bare RawConnections: the bytes of one
// channel frame per piece (length, frame lengths and header, tag).
void rawBulk(Loopback& loopback) {
    const Bytes piece(kPiece + 2 + 64 + crypto::tagSize, 0x3c);
    auto round = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            for (int i = 0; i < kPieces; ++i) co_await loopback.client->send(piece);
        });
        group.start([&]() -> QCoro::Task<> {
            for (int i = 0; i < kPieces; ++i)
                benchmark::DoNotOptimize(co_await loopback.host->receive(piece.size()));
        });
        co_await group.wait();
    };
    pax::waitFor(round());
}

void BM_RawBulk(benchmark::State& state) {
    Loopback loopback;
    for (auto _ : state) rawBulk(loopback);
    state.SetBytesProcessed(state.iterations() * kBulk);
}
BENCHMARK(BM_RawBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChaChaSeal(benchmark::State& state) {
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    const Bytes piece(kPiece + 64, 0x3c);
    for (auto _ : state)
        for (int i = 0; i < kPieces; ++i) benchmark::DoNotOptimize(crypto::chachaSeal(key, nonce, {}, piece));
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

RoundTripCosts roundTripCosts() {
    RoundTripCosts costs;
    constexpr int rounds = 2'000;
    rawPingPong([&](auto&& round) {
        round();  // the first exchange wakes both ends
        const double switchesBefore = voluntarySwitches();
        costs.tcp = microsecondsEach(rounds, round);
        costs.tcpSwitches = (voluntarySwitches() - switchesBefore) / rounds;
    });
    const Frame request = requestFrame(), reply = replyFrame();
    costs.framing = microsecondsEach(rounds, [&] {
        for (const Frame* frame : {&request, &reply})
            benchmark::DoNotOptimize(FrameCodec::decode(FrameCodec::encode(*frame)));
    });
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    const Bytes requestBytes = FrameCodec::encode(request), replyBytes = FrameCodec::encode(reply);
    costs.crypto = microsecondsEach(rounds, [&] {
        for (const Bytes* plain : {&requestBytes, &replyBytes})
            benchmark::DoNotOptimize(
                crypto::chachaOpen(key, nonce, {}, crypto::chachaSeal(key, nonce, {}, *plain)));
    });
    SerialExecutor executor;
    costs.hop = microsecondsEach(rounds, [&] {
        auto hop = [&]() -> QCoro::Task<> { co_await executor.schedule(); };
        pax::waitFor(hop());
    });
    return costs;
}

BulkCosts bulkCosts() {
    BulkCosts costs;
    {
        Loopback loopback;
        costs.tcp = microsecondsEach(1, [&] { rawBulk(loopback); }) / 1000;
    }
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    Frame chunk;
    chunk.header.kind = FrameKind::chunk;
    chunk.header.id = 1;
    chunk.body = Bytes(kPiece, 0x3c);
    const Bytes plain = FrameCodec::encode(chunk);
    const Bytes sealed = crypto::chachaSeal(key, nonce, {}, plain);
    costs.seal = microsecondsEach(
                     kPieces, [&] { benchmark::DoNotOptimize(crypto::chachaSeal(key, nonce, {}, plain)); }) *
                 kPieces / 1000;
    costs.open = microsecondsEach(
                     kPieces, [&] { benchmark::DoNotOptimize(crypto::chachaOpen(key, nonce, {}, sealed)); }) *
                 kPieces / 1000;
    costs.framing =
        microsecondsEach(kPieces,
                         [&] { benchmark::DoNotOptimize(FrameCodec::decode(FrameCodec::encode(chunk))); }) *
        kPieces / 1000;
    return costs;
}

// The console report, then the two ratios from the rates it saw.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            std::map<std::string, double>& counters = runs_[name];
            for (const auto& [counter, value] : run.counters) counters[counter] = value.value;
        }
    }
    void printRatios() const {
        const double host = rate("BM_HostRoundTrip"), raw = rate("BM_RawPingPong");
        const double streamed = rate("BM_HostStreamedReply"), bulk = rate("BM_RawBulk"),
                     aead = rate("BM_ChaChaSeal");
        for (const auto& [name, counters] : runs_) {
            if (name.rfind("BM_HostRoundTripUnderReplays/", 0) != 0) continue;
            const double attacked = counter(name, "attacked_per_second"),
                         calm = counter(name, "calm_per_second");
            if (calm <= 0 || attacked <= 0) continue;
            std::printf("under replays (%s): %.0f/s, %.0f/s in the turns without: %.2f (aim 0.8)\n",
                        name.substr(name.find('/') + 1).c_str(), attacked, calm, attacked / calm);
            // Microseconds of one read: its whole, this process's threads on
            // a CPU and ready but waiting for one (threads run side by side,
            // so neither adds up to the whole), and each replay's cost.
            std::printf(
                "  a read's %.0f us attacked, %.0f us calm: threads on a CPU %.0f / %.0f, waiting for a CPU "
                "%.0f / %.0f; each of %.0f replays %.0f us of the host's CPU\n",
                1e6 / attacked, 1e6 / calm, counter(name, "attacked_cpu_us"), counter(name, "calm_cpu_us"),
                counter(name, "attacked_wait_us"), counter(name, "calm_wait_us"), counter(name, "replays"),
                counter(name, "replay_cpu_us"));
        }
        if (host > 0 && raw > 0)
            std::printf("round trips: %.0f/s through the host core, %.0f/s bare: %.2f (aim 0.25)\n", host,
                        raw, host / raw);
        const double sealing = rate("BM_FramingAndSealing"), hop = rate("BM_ExecutorHop");
        if (host > 0 && raw > 0 && sealing > 0 && hop > 0) {
            // Microseconds of one round trip, by stage: one after another, so
            // they add up; the rest is the core's own bookkeeping and the hops
            // it takes beyond one.
            const double whole = 1e6 / host, tcp = 1e6 / raw, framing = 1e6 / sealing, oneHop = 1e6 / hop;
            std::printf(
                "a round trip's %.1f us: bare TCP %.1f, framing and encryption %.1f, one thread hop %.1f, "
                "the rest %.1f (%.1f hops' worth)\n",
                whole, tcp, framing, oneHop, whole - tcp - framing - oneHop,
                (whole - tcp - framing) / oneHop);
            std::printf("  its threads (us): %s\n", threads("BM_HostRoundTrip", 1).c_str());
        }
        if (streamed > 0 && bulk > 0 && aead > 0) {
            const double lesser = std::min(bulk, aead);
            std::printf(
                "bulk: %.0f MB/s streamed, %.0f MB/s bare TCP, %.0f MB/s ChaCha20-Poly1305: %.2f of the "
                "lesser (aim 0.5)\n",
                streamed / 1e6, bulk / 1e6, aead / 1e6, streamed / lesser);
            // Seconds per gigabyte, by stage. The host seals the next piece
            // while the last is sent and the client opens one while the last
            // is stored, so the stages overlap: the slowest bounds the whole,
            // and what lies beyond it is waiting between them.
            const double whole = 1e9 / streamed, tcp = 1e9 / bulk, sealingTime = 1e9 / aead;
            const double slowest = std::max(tcp, sealingTime);
            std::printf(
                "a streamed gigabyte's %.2f s: bare TCP %.2f, encryption %.2f (overlapping); beyond the "
                "slower of them (%s) %.2f\n",
                whole, tcp, sealingTime, tcp >= sealingTime ? "TCP" : "encryption", whole - slowest);
            // Per original in milliseconds, as seconds per gigabyte.
            std::printf("  its threads (s): %s\n",
                        threads("BM_HostStreamedReply", 1e-3 * 1e9 / double(kBulk)).c_str());
        }
        const double plain = rate("BM_HostPlainReply");
        if (plain > 0 && streamed > 0) {
            std::printf("plain bulk: %.0f MB/s in one reply, %.0f MB/s streamed: %.2f\n", plain / 1e6,
                        streamed / 1e6, plain / streamed);
            std::printf("  a reply of %zu bytes in %.1f ms; its threads (ms): %s\n", kPlainBulk,
                        double(kPlainBulk) / plain * 1e3, threads("BM_HostPlainReply", 1).c_str());
        }
    }

private:
    double counter(const std::string& name, const std::string& which) const {
        const auto run = runs_.find(name);
        if (run == runs_.end()) return 0;
        const auto found = run->second.find(which);
        return found == run->second.end() ? 0 : found->second;
    }
    double rate(const std::string& name) const {
        const double items = counter(name, "items_per_second");
        return items > 0 ? items : counter(name, "bytes_per_second");
    }
    // "on a CPU: caller 12.0, network 30.1, pools 40.2 (side by side: the
    // busiest bounds the whole); ready but waiting for a CPU 20.5", each
    // counter scaled by `scale`.
    std::string threads(const std::string& name, double scale) const {
        const auto run = runs_.find(name);
        if (run == runs_.end()) return "not measured";
        std::string line;
        char buffer[96];
        for (const auto& [which, value] : run->second) {
            if (which.rfind("cpu_", 0) != 0 || which == "cpu_waiting") continue;
            std::snprintf(buffer, sizeof buffer, "%s%s %.2f", line.empty() ? "on a CPU: " : ", ",
                          which.substr(4).c_str(), value * scale);
            line += buffer;
        }
        std::snprintf(buffer, sizeof buffer, " (side by side); ready but waiting for a CPU %.2f",
                      counter(name, "cpu_waiting") * scale);
        return line + buffer;
    }

    std::map<std::string, std::map<std::string, double>> runs_;  // counters by function and arguments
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
