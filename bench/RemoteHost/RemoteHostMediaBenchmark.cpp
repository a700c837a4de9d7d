// The host's preview wire encoder beside the conversion it wraps: a batch of
// AVIF previews made decodable for a device without AVIF, beside
// makePreviewJPEG of the same previews one after another (aim: the batch at
// least 0.8 of the bare conversions' rate). Passing JPEG previews through is
// measured too: it should cost next to nothing. --previews sets the batch size.
// The ratio is printed at the end, and when it misses its aim, where the
// batch's time went: the conversions as makePreviewJPEG alone takes them, the
// same batch's walk when nothing needs converting, and the rest.

#include "Platform/Coroutines.h"
#include "Previews/StoredPreviewJPEG.h"
#include "RemoteHost/RemotePreviewWireEncoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"

namespace {

namespace fs = std::filesystem;
using namespace pax;

int batchSize = 200;

// Mean seconds of one batch of each benchmark, by name.
std::map<std::string, double> seconds;

template <class F>
void timeBatches(benchmark::State& state, const std::string& name, F batch) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        batch();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
    seconds[name] = total / double(state.iterations());
}

std::vector<std::uint8_t> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        throw std::runtime_error("could not run " + program.toStdString());
}

// One stored-size preview of each kind, made once by the system's encoders.
struct Previews {
    std::vector<std::uint8_t> avif;
    std::vector<std::uint8_t> jpeg;

    static const Previews& shared() {
        static const Previews previews = [] {
            const fs::path folder = fs::path(QDir::tempPath().toStdString()) / "paxellon-bench-previews";
            fs::create_directories(folder);
            const auto ppm = folder / "picture.ppm";
            {
                std::ofstream out(ppm, std::ios::binary);
                out << "P6\n512 384\n255\n";
                for (int y = 0; y < 384; ++y)
                    for (int x = 0; x < 512; ++x) {
                        const char pixel[3] = {static_cast<char>(x / 2), static_cast<char>(y / 2),
                                               static_cast<char>((x ^ y) & 0xFF)};
                        out.write(pixel, 3);
                    }
            }
            const auto jpeg = folder / "picture.jpg";
            const auto avif = folder / "picture.avif";
            run("cjpeg", {"-quality", "82", "-outfile", QString::fromStdString(jpeg.string()),
                          QString::fromStdString(ppm.string())});
            run("avifenc",
                {"-s", "8", QString::fromStdString(jpeg.string()), QString::fromStdString(avif.string())});
            Previews made{readAll(avif), readAll(jpeg)};
            fs::remove_all(folder);
            return made;
        }();
        return previews;
    }
};

PreviewTable batchOf(const std::vector<std::uint8_t>& bytes) {
    PreviewTable table;
    for (int id = 0; id < batchSize; ++id) table.emplace(id, bytes);
    return table;
}

void BM_WireAVIFBatch(benchmark::State& state) {
    const auto batch = batchOf(Previews::shared().avif);
    timeBatches(state, "wire avif", [&] {
        auto converted = pax::waitFor(RemotePreviewWireEncoder::compatible(batch, false));
        if (converted.size() != std::size_t(batchSize)) state.SkipWithError("previews missing");
        benchmark::DoNotOptimize(converted);
    });
}
BENCHMARK(BM_WireAVIFBatch)->Name("AVIFBatch/wire-encoder")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareConversions(benchmark::State& state) {
    const auto& avif = Previews::shared().avif;
    timeBatches(state, "bare", [&] {
        for (int id = 0; id < batchSize; ++id) {
            auto jpeg = makePreviewJPEG(avif);
            benchmark::DoNotOptimize(jpeg);
        }
    });
}
BENCHMARK(BM_BareConversions)
    ->Name("AVIFBatch/makePreviewJPEG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WireJPEGBatch(benchmark::State& state) {
    const auto batch = batchOf(Previews::shared().jpeg);
    timeBatches(state, "wire jpeg", [&] {
        auto passed = pax::waitFor(RemotePreviewWireEncoder::compatible(batch, false));
        benchmark::DoNotOptimize(passed);
    });
}
BENCHMARK(BM_WireJPEGBatch)->Name("JPEGBatch/wire-encoder")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv, {{"previews", [&](const std::string& value) { batchSize = std::stoi(value); }}});
    QCoreApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (seconds.contains("wire avif") && seconds.contains("bare")) {
        const double wire = seconds["wire avif"], bare = seconds["bare"];
        // As rates of the same previews: the encoder's over the bare conversions'.
        const double ratio = bare / wire;
        std::printf(
            "a batch of %d AVIF previews for a device without AVIF %.1f ms, makePreviewJPEG of them one "
            "after "
            "another %.1f ms; batch / makePreviewJPEG = %.2f (aim: at least 0.8)\n",
            batchSize, wire * 1e3, bare * 1e3, ratio);
        if (ratio < 0.8 && seconds.contains("wire jpeg")) {
            const double walk = seconds["wire jpeg"];
            std::printf(
                "where the batch's %.1f ms went: the conversions as makePreviewJPEG alone takes them %.1f "
                "ms, "
                "the walk of a batch that needs none (queue, sniffing, copies) %.1f ms, the rest %.1f ms\n",
                wire * 1e3, bare * 1e3, walk * 1e3, (wire - bare - walk) * 1e3);
        }
    }
    return 0;
}
