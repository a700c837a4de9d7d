// Executor round trips: how many operations per second a SerialExecutor
// carries, from a plain thread (QFuture) and from a coroutine on the main
// thread (run() there and back). Run: build/bench/Platform/PlatformBenchmark

#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// One submit, one wait: the latency of a round trip.
void SubmitRoundTrip(benchmark::State& state) {
    pax::SerialExecutor executor;
    for (auto _ : state) benchmark::DoNotOptimize(executor.submit([] { return 1; }).result());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SubmitRoundTrip)->UseRealTime();

// Many submissions in flight: the queue's throughput.
void SubmitBatch(benchmark::State& state) {
    pax::SerialExecutor executor;
    const auto batch = state.range(0);
    std::vector<QFuture<int>> futures;
    futures.reserve(size_t(batch));
    for (auto _ : state) {
        futures.clear();
        for (int64_t i = 0; i < batch; ++i) futures.push_back(executor.submit([i] { return int(i); }));
        futures.back().waitForFinished();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(SubmitBatch)->Arg(1000)->UseRealTime();

// A coroutine on the main thread awaiting run() in a loop: main → executor → main.
void CoroutineRunRoundTrip(benchmark::State& state) {
    pax::SerialExecutor executor;
    const auto trips = state.range(0);
    for (auto _ : state) {
        auto loop = [&]() -> QCoro::Task<int> {
            int sum = 0;
            for (int64_t i = 0; i < trips; ++i) sum += co_await executor.run([] { return 1; });
            co_return sum;
        };
        benchmark::DoNotOptimize(pax::waitFor(loop()));
    }
    state.SetItemsProcessed(state.iterations() * trips);
}
BENCHMARK(CoroutineRunRoundTrip)->Arg(1000)->UseRealTime();

// A coroutine that stays on pool queues: executor → executor hops, no main thread.
void ExecutorToExecutorHops(benchmark::State& state) {
    pax::SerialExecutor first, second;
    const auto hops = state.range(0);
    for (auto _ : state) {
        auto loop = [&]() -> QCoro::Task<> {
            for (int64_t i = 0; i < hops; ++i) {
                co_await first.schedule();
                co_await second.schedule();
            }
            co_await pax::resumeOnMainThread();
        };
        pax::waitFor(loop());
    }
    state.SetItemsProcessed(state.iterations() * hops * 2);
}
BENCHMARK(ExecutorToExecutorHops)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
