// Reading remote messages against nlohmann's plain parse and a memcpy of the
// same bytes, a browse page read and written through a document and directly,
// and a file through a producer and a sink against cp.
//
//   KitBenchmark                                   modest sizes (16 MiB file)
//   KitBenchmark --benchmark_filter=File/256       the 256 MiB file
//   BM_BrowsePage/500 and BM_ScoredHits/5000 are the sizes the protocol allows.

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/Coroutines.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace pax;

// Builds the page through the document encoder, so the benchmarks that take this text work on the
// same bytes for a given count. Nothing here is random: the fields depend only on the index, so
// two runs measure the same input.
std::string browsePageText(int records) {
    BrowsePageDTO page;
    page.libraryRevision = 42;
    for (int i = 0; i < records; ++i) {
        PhotoDTO p;
        p.id = 100000 + i;
        p.archiveID = 3;
        p.fileName = "IMG_" + std::to_string(1000 + i) + ".HEIC";
        // The folder number cycles through nine values, so record 8 lands in "Day 8" and record 9
        // is back in "Day 0". The path is built from fileName, which therefore has to be set
        // first.
        p.relativePath = "2024/Summer trip/Day " + std::to_string(i % 9) + "/" + p.fileName;
        p.folderPath = "2024/Summer trip/Day " + std::to_string(i % 9);
        p.fileExtension = "heic";
        p.fileSize = 2'500'000 + i;
        p.fileModifiedAt = remoteDate(1700000000.0 + i);
        // The half second keeps a fractional capture time in every record, beside the whole
        // seconds of fileModifiedAt.
        p.capturedAt = remoteDate(1690000000.5 + i);
        p.isRepresentative = true;
        p.cameraMake = "Maker";
        p.cameraModel = "Model 15 Pro";
        p.lensModel = "Back camera 6.86mm f/1.78";
        p.iso = 80;
        p.aperture = 1.78;
        p.focalLength = 6.86;
        p.shutterSeconds = 0.004;
        p.pixelWidth = 4032;
        p.pixelHeight = 3024;
        p.orientation = 6;
        page.photos.push_back(p);
    }
    // Copied into a string of its own, because the encoded page is a temporary that is gone once
    // this statement ends.
    return std::string(asStringView(RemoteProtocol::encodeBody(page)));
}

void BM_BrowsePage(benchmark::State& state) {
    const std::string text = browsePageText(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RemoteProtocol::decodeBody<BrowsePageDTO>(std::string_view(text)));
    // Set once after the loop as the total over all iterations; the library divides it by the
    // measured time to get the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrowsePage)->Arg(500);

// As the device reads a page: without a document.
void BM_BrowsePageDirect(benchmark::State& state) {
    const std::string text = browsePageText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(decodeBrowsePageBody(std::string_view(text)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrowsePageDirect)->Arg(500);

// Writing the same page through a document and directly, as the host does.
void BM_BrowsePageWrite(benchmark::State& state, bool direct) {
    const std::string text = browsePageText(static_cast<int>(state.range(0)));
    // The page is decoded once outside the timed loop, so only the encoding is measured.
    const auto page = RemoteProtocol::decodeBody<BrowsePageDTO>(std::string_view(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(direct ? encodeBrowsePageBody(page) : RemoteProtocol::encodeBody(page));
    // Both variants are credited with the length of the document encoder's text, so their rates
    // differ only through time, whatever length the direct writer produces.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_BrowsePageWrite, document, false)->Arg(500);
BENCHMARK_CAPTURE(BM_BrowsePageWrite, direct, true)->Arg(500);

// Builds nlohmann's generic tree and stops there, with no step into the page types. The gap to
// BM_BrowsePage shows what goes beyond a bare parse.
void BM_BrowsePagePlainParse(benchmark::State& state) {
    const std::string text = browsePageText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrowsePagePlainParse)->Arg(500);

void BM_BrowsePageMemcpy(benchmark::State& state) {
    const std::string text = browsePageText(static_cast<int>(state.range(0)));
    // Allocated and filled before the loop, so neither the allocation nor the first touch of its
    // memory is timed.
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        // A barrier for the compiler, there because nothing ever reads the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrowsePageMemcpy)->Arg(500);

// Ids run from 1 to count and scores fall evenly from 1. With 5000 hits, index 0 scores 1.0, index
// 2500 scores 0.5 and the last one about 0.0002, never 0. A count of 0 skips the loop and so the
// division.
Bytes hitsBody(int count) {
    std::vector<ScoredIDDTO> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({i + 1, 1.0f - static_cast<float>(i) / static_cast<float>(count)});
    return ScoredIDDTO::encodeList(hits);
}

void BM_ScoredHits(benchmark::State& state) {
    const Bytes body = hitsBody(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ScoredIDDTO::decodeList(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScoredHits)->Arg(5000);

// The same hits as a JSON array of pairs, through nlohmann's plain parse.
void BM_ScoredHitsPlainParse(benchmark::State& state) {
    // Made an array explicitly, since a default json value is null and would be dumped as "null"
    // if there were no hits.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& hit : ScoredIDDTO::decodeList(hitsBody(static_cast<int>(state.range(0)))))
        array.push_back({hit.id, hit.score});
    const std::string text = array.dump();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    // Counts the JSON text, not the encoded body that BM_ScoredHits counts. Compare the two by
    // time per iteration, since their byte rates rest on different sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScoredHitsPlainParse)->Arg(5000);

void BM_ScoredHitsMemcpy(benchmark::State& state) {
    const Bytes body = hitsBody(static_cast<int>(state.range(0)));
    Bytes copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScoredHitsMemcpy)->Arg(5000);

// Owns a temporary folder for the length of one benchmark call. The copies are written into the
// same folder, so the destructor removes them along with the source.
struct ScratchFile {
    std::filesystem::path folder;
    std::filesystem::path source;
    explicit ScratchFile(std::int64_t mebibytes) {
        // A mutable string, because mkdtemp replaces the six X characters in place with the name
        // it chose.
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-kitbench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        source = folder / "source.bin";
        // The stream closes when the constructor returns, so the source is completely written out
        // to the system before any timed loop opens it.
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        // The cast keeps the low eight bits: index 36 gives 252 and index 37 gives 259, stored as
        // 3. As 7 is odd, all 256 byte values occur before the pattern repeats.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (std::int64_t i = 0; i < mebibytes; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ~ScratchFile() { std::filesystem::remove_all(folder); }
};

// Pieces are pulled one at a time, each write finishing before the next is asked for, until the
// producer returns an empty result. Opening, closing and finishing happen inside the loop and are
// part of the time.
void BM_FileThroughProducerAndSink(benchmark::State& state) {
    ScratchFile file(state.range(0));
    for (auto _ : state) {
        FileBodyProducer producer(file.source, 0, std::nullopt);
        FileBodySink sink(file.folder / "copy.bin", 0);
        while (auto piece = pax::waitFor(producer.nextChunk())) pax::waitFor(sink.write(std::move(*piece)));
        pax::waitFor(producer.close());
        pax::waitFor(sink.finish());
    }
    // For the 16 MiB case this is 16,777,216 bytes per iteration. The product starts from 64-bit
    // values, so it does not overflow int.
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
// Wall-clock time is used because this thread may block in waitFor, and CPU time would leave that
// waiting out.
BENCHMARK(BM_FileThroughProducerAndSink)
    ->Name("File/ProducerSink")
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FileThroughCp(benchmark::State& state) {
    ScratchFile file(state.range(0));
    // The sync runs only if cp succeeded and flushes the file system holding the copy, so the time
    // includes getting the data out of the cache. The quotes keep a path with spaces in one piece.
    const std::string command = "cp '" + file.source.string() + "' '" + (file.folder / "copy.bin").string() +
                                "' && sync -f '" + (file.folder / "copy.bin").string() + "'";
    // Starting the shell and both programs is part of each iteration. The status is that of the
    // last command run, so a failing sync is also reported as "cp failed".
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_FileThroughCp)->Name("File/cp")->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The 256 MiB cases run only when asked for by name. Looked for before
    // Initialize, which takes the flags it knows out of argv.
    bool filtered = false;
    for (int i = 1; i < argc; ++i) filtered |= std::string(argv[i]).starts_with("--benchmark_filter");
    // Holds argc by reference and must outlive the benchmarks, so it is created here in main
    // before they run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!filtered) benchmark::SetBenchmarkFilter("^(BM_|File/.*/16$)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
