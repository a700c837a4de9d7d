// Vector store search and rebuild beside FAISS on the same vectors, and the
// embedding run beside decoding its previews alone.
//
// Defaults are small so the program stays quick; the full sizes are chosen by
// argument, e.g.
//   EmbeddingsBenchmark --rows=1000000 --previews=5000
// Each benchmark reports our rate, FAISS's (or the decode-only rate), their
// ratio and, for searches, recall@50 against exact search.

#include "Embeddings/EmbeddingCoordinator.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Embeddings/IVFIndex.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/Coroutines.h"
#include "Platform/HalfFloat.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/StoredPreviewPolicy.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFFlat.h>
#include <omp.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

namespace {

using namespace pax;

// Width of every vector here. The flat arrays handed to FAISS rely on it: row r fills the floats
// from r * 512 up to, not including, (r + 1) * 512.
constexpr std::int64_t kDim = 512;
constexpr std::int64_t kTopK = 50;
// Read while the corpus is built on its first use, so main must set it before any benchmark runs.
// A later change would leave the built rows and this count disagreeing.
std::int64_t rowCount = 100000;
std::int64_t previewCount = 200;

double seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// Clustered unit vectors, as image embeddings are: each row near one of a few thousand centres.
struct Corpus {
    std::filesystem::path folder;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
    // Row i of this array has id i + 1 in the store, because FAISS numbers vectors by position
    // from 0.
    std::vector<float> widened;  // for FAISS
    std::vector<std::vector<float>> queries;
    SearchProjection projection;

    Corpus() {
        char pattern[] = "/tmp/paxellon-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        // The fixed seed repeats the same rows and queries on each run of one build with the same
        // row count, so runs can be compared.
        std::mt19937 random(1);
        std::normal_distribution<float> normal;
        // One centre for each 500 rows, but at least 16: 100,000 rows give 200 centres, and 5,000
        // rows would give 10 and are raised to 16.
        const std::int64_t centres = std::max<std::int64_t>(16, rowCount / 500);
        std::vector<float> centre(static_cast<std::size_t>(centres * kDim));
        for (auto& v : centre) v = normal(random);
        std::uniform_int_distribution<std::int64_t> pick(0, centres - 1);
        std::vector<float> values(kDim);
        widened.reserve(static_cast<std::size_t>(rowCount * kDim));
        std::vector<std::int64_t> ids;
        for (std::int64_t i = 0; i < rowCount; ++i) {
            const auto c = pick(random);
            double sum = 0;
            for (std::int64_t k = 0; k < kDim; ++k) {
                // Centre components have deviation 1 and the noise 0.6, so two rows of one centre
                // have a cosine near 1 / (1 + 0.36), about 0.74. Neighbours are close without
                // being copies.
                values[k] = centre[c * kDim + k] + 0.6f * normal(random);
                sum += values[k] * values[k];
            }
            // At unit length the inner product equals the cosine, which is what the FAISS
            // inner-product indexes below rank by.
            for (auto& v : values) v = static_cast<float>(v / std::sqrt(sum));
            auto bytes = storedHalfs(values);
            // FAISS gets the values after their trip through half precision, not the originals.
            // Both sides then search equal vectors, and rounding cannot pass for a difference in
            // recall.
            const auto back = widenStoredHalfs(bytes);
            widened.insert(widened.end(), back.begin(), back.end());
            rows.emplace_back(i + 1, std::move(bytes));
            ids.push_back(i + 1);
        }
        for (int q = 0; q < 20; ++q) {
            const auto row = static_cast<std::size_t>(pick(random) % rowCount);
            std::vector<float> query(widened.begin() + static_cast<std::ptrdiff_t>(row * kDim),
                                     widened.begin() + static_cast<std::ptrdiff_t>((row + 1) * kDim));
            // Across 512 components this noise has a length of about 0.05 * sqrt(512), or 1.13,
            // more than the unit row it is added to. The query therefore still leans towards its
            // row but is no copy of it, and it has to be normalised again below.
            for (auto& v : query) v += 0.05f * normal(random);
            double sum = 0;
            for (const float v : query) sum += v * v;
            for (auto& v : query) v = static_cast<float>(v / std::sqrt(sum));
            queries.push_back(std::move(query));
        }
        projection = SearchProjection::make(ids, ids, std::nullopt);
    }
    ~Corpus() { std::filesystem::remove_all(folder); }

    // Hands out the rows one by one in id order, then nullopt. Each call to source() starts again
    // at the first row. The function reads this corpus's rows, so the corpus must outlive it.
    EmbeddingIndex::RowSource source() const {
        // The position is shared, so copies of the returned function continue one pass instead of
        // each starting over.
        auto at = std::make_shared<std::size_t>(0);
        return [this, at]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
            if (*at == rows.size()) return std::nullopt;
            return rows[(*at)++];
        };
    }
    // Exact top-50 ids of each query.
    std::vector<std::set<std::int64_t>> truth() {
        // The flat index compares a query with every row, so its answer is exact and serves as the
        // measure for both sides' recall.
        faiss::IndexFlatIP exact(kDim);
        exact.add(rowCount, widened.data());
        std::vector<std::set<std::int64_t>> result;
        for (const auto& query : queries) {
            std::vector<float> distances(kTopK);
            std::vector<faiss::Index::idx_t> labels(kTopK);
            exact.search(1, query.data(), kTopK, distances.data(), labels.data());
            std::set<std::int64_t> ids;
            // Turns a FAISS position into a store id: label 0 is the row with id 1.
            for (const auto label : labels) ids.insert(label + 1);
            result.push_back(std::move(ids));
        }
        return result;
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// The share of the true ids that were found: 45 of 50 gives 0.9. The truth must not be empty,
// since its size is the divisor, and an id repeated in found would count twice.
double recall(const std::vector<std::int64_t>& found, const std::set<std::int64_t>& truth) {
    std::size_t hits = 0;
    for (const auto id : found) hits += truth.count(id);
    return static_cast<double>(hits) / static_cast<double>(truth.size());
}

std::shared_ptr<EmbeddingIndex> openStore(std::int64_t threshold) {
    auto& data = corpus();
    // The threshold also picks the folder, so the two kinds of store never overwrite each other: 0
    // leads to "ivf" and rowCount to "flat".
    const auto folder = data.folder / (threshold < rowCount ? "ivf" : "flat");
    std::filesystem::create_directories(folder);
    EmbeddingIndex writer(folder, kDim, true);
    // The store is built on the first call for its folder and reused while its vectors file
    // exists. Rows changed within one run would not reach a store already written.
    if (!std::filesystem::exists(writer.vectorsURL())) writer.rebuild(data.source(), threshold);
    auto store = std::make_shared<EmbeddingIndex>(folder, kDim, true);
    store->open();
    return store;
}

void searchBenchmark(benchmark::State& state, bool indexed) {
    // Holds FAISS's OpenMP work to one thread, so its rate is not multiplied by the number of
    // cores.
    omp_set_num_threads(1);
    auto& data = corpus();
    const auto store = openStore(indexed ? 0 : rowCount);
    const auto truth = data.truth();
    std::size_t q = 0;
    double ourRecall = 0;
    std::int64_t ourQueries = 0;
    // This loop gathers our recall and gives the framework its time. The rates in the counters
    // come from the separate rounds further down.
    for (auto _ : state) {
        const auto& query = data.queries[q % data.queries.size()];
        const auto hits = store->search(query, kTopK, data.projection, std::nullopt, false,
                                        EmbeddingIndex::Report::storedIDs);
        std::vector<std::int64_t> ids;
        for (const auto& hit : hits) ids.push_back(hit.first);
        ourRecall += recall(ids, truth[q % data.queries.size()]);
        ++ourQueries;
        ++q;
    }

    // FAISS on the widened vectors, one thread: flat, or IVF with our cluster and probe counts.
    std::unique_ptr<faiss::Index> reference;
    // The IVF index keeps a pointer to this quantizer without owning it. Declared inside the
    // branch, it would be gone before the searches below use it.
    faiss::IndexFlatIP quantizer(kDim);
    if (indexed) {
        const auto clusters =
            store->ivf() ? store->ivf()->clusterCount : IVFIndex::automaticClusterCount(rowCount);
        auto ivf =
            std::make_unique<faiss::IndexIVFFlat>(&quantizer, kDim, clusters, faiss::METRIC_INNER_PRODUCT);
        ivf->cp.niter = 8;
        // FAISS trains on at most clusters times this many rows, so the division keeps the sample
        // near 50,000: 200 clusters take 250 rows each. The lower bound of 1 matters once there
        // are more than 50,000 clusters.
        ivf->cp.max_points_per_centroid = static_cast<int>(std::max<std::int64_t>(1, 50000 / clusters));
        ivf->train(rowCount, data.widened.data());
        ivf->add(rowCount, data.widened.data());
        ivf->nprobe = static_cast<std::size_t>(IVFIndex::standardProbeCount(clusters));
        reference = std::move(ivf);
    } else {
        auto flat = std::make_unique<faiss::IndexFlatIP>(kDim);
        flat->add(rowCount, data.widened.data());
        reference = std::move(flat);
    }
    const int rounds = 20;
    double theirRecall = 0;
    const auto theirStart = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::vector<float> distances(kTopK);
        std::vector<faiss::Index::idx_t> labels(kTopK);
        reference->search(1, data.queries[i % data.queries.size()].data(), kTopK, distances.data(),
                          labels.data());
        std::vector<std::int64_t> ids;
        for (const auto label : labels) ids.push_back(label + 1);
        theirRecall += recall(ids, truth[i % data.queries.size()]);
    }
    const double theirRate = rounds / seconds(std::chrono::steady_clock::now() - theirStart);
    // Our own rate, timed the same way.
    const auto ourStart = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        benchmark::DoNotOptimize(store->search(data.queries[i % data.queries.size()], kTopK, data.projection,
                                               std::nullopt, false, EmbeddingIndex::Report::storedIDs));
    const double ourMeasured = rounds / seconds(std::chrono::steady_clock::now() - ourStart);
    state.counters["rows"] = static_cast<double>(rowCount);
    state.counters["queriesPerSecond"] = ourMeasured;
    state.counters["faissQueriesPerSecond"] = theirRate;
    // Rates are compared here, so a value above 1 means our search is the faster one.
    state.counters["ratio"] = ourMeasured / theirRate;
    state.counters["recallAt50"] = ourRecall / std::max<std::int64_t>(1, ourQueries);
    state.counters["faissRecallAt50"] = theirRecall / rounds;
    state.counters["accelerated"] = halfKernelsAccelerated() ? 1 : 0;
}

void BM_FullScanSearch(benchmark::State& state) {
    searchBenchmark(state, false);
}
// Twenty iterations match the corpus's 20 queries, so the reported recall covers each query
// exactly once.
BENCHMARK(BM_FullScanSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IVFSearch(benchmark::State& state) {
    searchBenchmark(state, true);
}
BENCHMARK(BM_IVFSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// Rebuild with its index beside FAISS's train (8 rounds, 50,000 rows) and add.
void BM_RebuildWithIndex(benchmark::State& state) {
    omp_set_num_threads(1);
    auto& data = corpus();
    // A folder apart from those of the search benchmarks, so this rebuild leaves their stores
    // alone.
    const auto folder = data.folder / "rebuild";
    std::filesystem::create_directories(folder);
    // Holds the last iteration's time only, which is enough because the benchmark is registered
    // for one iteration.
    double ours = 0;
    for (auto _ : state) {
        EmbeddingIndex store(folder, kDim, true);
        const auto start = std::chrono::steady_clock::now();
        store.rebuild(data.source(), 0);
        ours = seconds(std::chrono::steady_clock::now() - start);
    }
    const auto clusters = IVFIndex::automaticClusterCount(rowCount);
    faiss::IndexFlatIP quantizer(kDim);
    faiss::IndexIVFFlat ivf(&quantizer, kDim, clusters, faiss::METRIC_INNER_PRODUCT);
    ivf.cp.niter = 8;
    ivf.cp.max_points_per_centroid = static_cast<int>(std::max<std::int64_t>(1, 50000 / clusters));
    const auto start = std::chrono::steady_clock::now();
    ivf.train(rowCount, data.widened.data());
    ivf.add(rowCount, data.widened.data());
    const double theirs = seconds(std::chrono::steady_clock::now() - start);
    state.counters["rows"] = static_cast<double>(rowCount);
    state.counters["seconds"] = ours;
    state.counters["faissSeconds"] = theirs;
    // Durations are compared here, so the division is turned round from the search benchmarks: 12
    // s for FAISS against 10 s for ours gives 1.2, and above 1 still means ours is faster.
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_RebuildWithIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

// The run over stored AVIF previews with the tiny model, beside decoding them alone on 4 threads.
class MemoryCatalog : public EmbeddingCatalog {
public:
    // Held by each method that touches the two containers below, so calls may come from several
    // threads.
    std::mutex lock;
    std::map<std::int64_t, std::vector<std::uint8_t>> previews;
    std::set<std::int64_t> done;

    std::int64_t countPhotosNeedingEmbedding() override {
        std::lock_guard guard(lock);
        // Correct as long as done holds only ids that are in previews: 200 previews with 64 done
        // leave 136.
        return static_cast<std::int64_t>(previews.size() - done.size());
    }
    std::vector<Photo> photosNeedingEmbedding(const std::vector<std::int64_t>& excluded,
                                              std::int64_t limit) override {
        std::lock_guard guard(lock);
        const std::set<std::int64_t> skip(excluded.begin(), excluded.end());
        std::vector<Photo> batch;
        for (const auto& [id, bytes] : previews) {
            if (done.count(id) || skip.count(id)) continue;
            // Tested after the skips, so finished and excluded photos do not use up the limit. A
            // limit of 0 gives an empty batch.
            if (static_cast<std::int64_t>(batch.size()) == limit) break;
            Photo photo;
            photo.id = id;
            batch.push_back(photo);
        }
        return batch;
    }
    void saveEmbeddings(
        const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& rows) override {
        std::lock_guard guard(lock);
        // Only the ids are kept and the vectors dropped. Saving marks a photo as finished; without
        // it the same photos would be offered again.
        for (const auto& row : rows) done.insert(row.first);
    }
    void discardEmbeddings(const std::vector<std::int64_t>&) override {}
    // Reports no tag work, so what is offered to the run is embedding alone.
    std::int64_t countPhotosNeedingTags() override { return 0; }
    std::vector<AppDatabase::PhotoNeedingTags> photosNeedingTags(const std::vector<std::int64_t>&) override {
        return {};
    }
    void replaceTags(const std::vector<AppDatabase::TagEntry>&, Date) override {}
    std::optional<std::vector<std::uint8_t>> previewData(std::int64_t id) override {
        std::lock_guard guard(lock);
        // An unknown id throws std::out_of_range instead of giving nullopt. The bytes are copied
        // out while the lock is held.
        return previews.at(id);
    }
};

void BM_EmbeddingRun(benchmark::State& state) {
    const auto embedder = MobileCLIPEmbedder::create(PAXELLON_BENCH_MODELS);
    if (!embedder) {
        state.SkipWithError("no tiny model");
        return;
    }
    std::vector<std::vector<std::uint8_t>> encoded;
    std::mt19937 random(3);
    for (int i = 0; i < 16; ++i) {  // a few distinct previews, reused
        const int width = 384, height = 288;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
        for (auto& v : rgba) v = static_cast<std::uint8_t>(random() & 0xff);
        // Every fourth byte is alpha; setting it to 255 makes the random pixels opaque.
        for (std::size_t p = 3; p < rgba.size(); p += 4) rgba[p] = 255;
        encoded.push_back(
            *PreviewAVIF::encode(rgba, width, height, static_cast<std::size_t>(width) * 4, std::nullopt, 48));
    }
    double runSeconds = 0;
    for (auto _ : state) {
        // A fresh catalog for each iteration, because a used one has every saved photo marked done
        // and would leave nothing to embed.
        auto catalog = std::make_shared<MemoryCatalog>();
        for (std::int64_t id = 1; id <= previewCount; ++id)
            catalog->previews[id] = encoded[id % encoded.size()];
        EmbeddingCoordinator coordinator(catalog, embedder, false);
        // The clock starts once the catalog is filled and the coordinator made, so only the run
        // itself is counted.
        const auto start = std::chrono::steady_clock::now();
        pax::waitFor(coordinator.run());
        runSeconds = seconds(std::chrono::steady_clock::now() - start);
    }
    // Decoding alone: four workers on the processing pool share the previews.
    std::atomic<std::int64_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<QFuture<void>> workers;
    for (int w = 0; w < 4; ++w)
        workers.push_back(QtConcurrent::run(&threadPool(Pool::processing), [&] {
            // The atomic increment gives each index to exactly one worker. Each worker stops at
            // its first index past the end, so for 200 previews the counter finishes at 204.
            for (std::int64_t i; (i = next++) < previewCount;)
                benchmark::DoNotOptimize(
                    StoredPreviewPolicy::decodeImage(encoded[static_cast<std::size_t>(i) % encoded.size()]));
        }));
    // The workers hold references to next and encoded, so they must finish before this function
    // returns. The wait also closes the timed span.
    for (auto& worker : workers) worker.waitForFinished();
    const double decodeSeconds = seconds(std::chrono::steady_clock::now() - start);
    state.counters["previews"] = static_cast<double>(previewCount);
    state.counters["perSecond"] = static_cast<double>(previewCount) / runSeconds;
    state.counters["decodeOnlyPerSecond"] = static_cast<double>(previewCount) / decodeSeconds;
    // The run's speed as a share of plain decoding: 2 s of decoding against a 2.5 s run gives 0.8.
    state.counters["ratio"] = decodeSeconds / runSeconds;
}
BENCHMARK(BM_EmbeddingRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Takes out the program's own two options and leaves the rest, program name included, to the
// benchmark library. This has to come before the benchmarks run, since they size their data from
// these values.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::vector<char*> remaining;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--rows=", 0) == 0)
            rowCount = std::stoll(argument.substr(7));
        else if (argument.rfind("--previews=", 0) == 0)
            previewCount = std::stoll(argument.substr(11));
        else
            remaining.push_back(argv[i]);
    }
    int count = static_cast<int>(remaining.size());
    benchmark::Initialize(&count, remaining.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
