// The secure channel's throughput on loopback beside its two costs, plain TCP
// and the AEAD on the same pieces, and IK handshakes beside the libsodium calls
// they make.
//
//   SecureChannelBenchmark                      64 frames of 61,440 bytes per round
//   SecureChannelBenchmark --benchmark_filter=/1024   1,024 frames per round
//
// The channel's rate over 1 / (1 / tcp + 1 / aead) (bytes per second of
// BM_ChannelLoopback, BM_PlainTcpLoopback and BM_AeadPieces) is how close the
// channel comes to its two costs added up (aim: 0.7 or more); BM_IKHandshake
// over BM_IKPrimitives the same for handshakes (aim: 0.8 or more).

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include "LoopbackPair.h"

#include "Platform/Coroutines.h"
#include "Platform/TaskGroup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace pax;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = RemoteProtocol::chunkSize;

using kitbench::connect;
using kitbench::Listener;
using kitbench::Loopback;

std::pair<NoiseTransport, NoiseTransport> transports() {
    const SecretBytes hostKey = crypto::randomSecret(32);
    NoiseHandshake client(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                          crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
    NoiseHandshake host(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt, Bytes{});
    host.readMessage(client.writeMessage({}));
    client.readMessage(host.writeMessage({}));
    return {client.split(), host.split()};
}

void BM_ChannelLoopback(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Listener listener;
    const Loopback loopback = connect(listener);
    SecureChannel sender(loopback.client), receiver(loopback.host);
    auto [a, b] = transports();
    sender.setTransport(std::move(a));
    receiver.setTransport(std::move(b));
    Frame frame;
    frame.header.kind = FrameKind::chunk;
    frame.header.id = 1;
    frame.body = Bytes(kPiece, 0x5a);
    for (auto _ : state) {
        auto round = [&]() -> QCoro::Task<> {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < frames; ++i) co_await sender.send(frame);
            });
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(co_await receiver.receive());
            });
            co_await group.wait();
        };
        pax::waitFor(round());
    }
    state.SetBytesProcessed(state.iterations() * frames * static_cast<std::int64_t>(kPiece));
}
BENCHMARK(BM_ChannelLoopback)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTcpLoopback(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Listener listener;
    const Loopback loopback = connect(listener);
    // The same bytes on the wire as a channel frame: length, frame prefix and header, tag.
    const Bytes piece(kPiece + 2 + 64 + crypto::tagSize, 0x5a);
    for (auto _ : state) {
        auto round = [&]() -> QCoro::Task<> {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < frames; ++i) co_await loopback.client->send(piece);
            });
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < frames; ++i) {
                    const Bytes header = co_await loopback.host->receive(2);
                    benchmark::DoNotOptimize(co_await loopback.host->receive(piece.size() - 2));
                    benchmark::DoNotOptimize(header);
                }
            });
            co_await group.wait();
        };
        pax::waitFor(round());
    }
    state.SetBytesProcessed(state.iterations() * frames * static_cast<std::int64_t>(kPiece));
}
BENCHMARK(BM_PlainTcpLoopback)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AeadPieces(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const SecretBytes key = crypto::randomSecret(32);
    const Bytes nonce(12, 0);
    const Bytes piece(kPiece + 64, 0x5a);
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            const Bytes sealed = crypto::chachaSeal(key, nonce, {}, piece);
            benchmark::DoNotOptimize(crypto::chachaOpen(key, nonce, {}, sealed));
        }
    }
    state.SetBytesProcessed(state.iterations() * frames * static_cast<std::int64_t>(kPiece));
}
BENCHMARK(BM_AeadPieces)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// Both sides of an IK handshake with identity proofs, as the session handshake runs it.
void BM_IKHandshake(benchmark::State& state) {
    const RemoteIdentity host, client;
    for (auto _ : state) {
        NoiseHandshake initiator(NoisePattern::ik, true, client.agreementPrivateKey(), std::nullopt,
                                 host.agreementPublicKey(), std::nullopt, RemoteProtocol::sessionPrologue());
        NoiseHandshake responder(NoisePattern::ik, false, host.agreementPrivateKey(), std::nullopt,
                                 std::nullopt, std::nullopt, RemoteProtocol::sessionPrologue());
        const Bytes proof = responder.readMessage(initiator.writeMessage(client.identityProof()));
        RemoteIdentity::verifyIdentityProof(proof, client.agreementPublicKey(), client.signingPublicKey());
        const Bytes reply = initiator.readMessage(responder.writeMessage(host.identityProof()));
        RemoteIdentity::verifyIdentityProof(reply, host.agreementPublicKey(), host.signingPublicKey());
        benchmark::DoNotOptimize(initiator.split());
        benchmark::DoNotOptimize(responder.split());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IKHandshake);

// The public-key work of one handshake alone: four X25519 public keys (static
// and ephemeral of each side), eight X25519 agreements (four per side), two
// signatures, two point checks and two verifications.
void BM_IKPrimitives(benchmark::State& state) {
    const RemoteIdentity host, client;
    const Bytes message = Bytes(42, 1);
    for (auto _ : state) {
        const SecretBytes e1 = crypto::randomSecret(32), e2 = crypto::randomSecret(32);
        const Bytes p1 = crypto::x25519PublicKey(e1), p2 = crypto::x25519PublicKey(e2);
        benchmark::DoNotOptimize(crypto::x25519PublicKey(host.agreementPrivateKey()));
        benchmark::DoNotOptimize(crypto::x25519PublicKey(client.agreementPrivateKey()));
        benchmark::DoNotOptimize(crypto::isUsableEd25519PublicKey(host.signingPublicKey()));
        benchmark::DoNotOptimize(crypto::isUsableEd25519PublicKey(client.signingPublicKey()));
        for (int i = 0; i < 4; ++i) {
            benchmark::DoNotOptimize(crypto::x25519(e1, p2));
            benchmark::DoNotOptimize(crypto::x25519(e2, p1));
        }
        const Bytes s1 = crypto::ed25519Sign(client.signingPrivateKey(), message);
        const Bytes s2 = crypto::ed25519Sign(host.signingPrivateKey(), message);
        benchmark::DoNotOptimize(crypto::ed25519Verify(client.signingPublicKey(), message, s1));
        benchmark::DoNotOptimize(crypto::ed25519Verify(host.signingPublicKey(), message, s2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IKPrimitives);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
