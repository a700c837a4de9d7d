#include "Embeddings/EmbeddingCoordinator.h"

#include "Database/Sqlite.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Platform/HalfFloat.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QtGlobal>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace pax {
namespace {

using Phase = EmbeddingProgress::Phase;

// A JPEG preview whose width names the record, so the fake embedder can tell them apart.
std::vector<std::uint8_t> previewOfWidth(int width) {
    auto image = PreviewImage::allocate(width, 8, PreviewPixelFormat::rgb8);
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int i = 0; i < image.stride * 8; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    return *PreviewJPEG::encode(image, 0.9);
}

class FakeCatalog : public EmbeddingCatalog {
public:
    struct Record {
        std::optional<std::vector<std::uint8_t>> preview;
        std::optional<std::vector<std::uint8_t>> embedding;
        bool tagged = false;
        std::vector<std::pair<std::string, float>> tags;
    };
    std::mutex lock;
    std::map<std::int64_t, Record> records;
    std::map<std::string, int> failuresLeft;  // by operation
    // A save of tags that holds one of these photos fails whole, as a
    // transaction does, with this error.
    std::set<std::int64_t> refusedTags;
    int refusalCode = SQLITE_CONSTRAINT_NOTNULL;
    std::vector<std::vector<std::int64_t>> batchesRead;
    int saves = 0;

    void failNext(const std::string& operation, int times) { failuresLeft[operation] = times; }

    std::int64_t countPhotosNeedingEmbedding() override {
        std::lock_guard guard(lock);
        maybeFail("count");
        std::int64_t n = 0;
        for (const auto& [id, record] : records) n += !record.embedding;
        return n;
    }
    std::vector<Photo> photosNeedingEmbedding(const std::vector<std::int64_t>& excluded,
                                              std::int64_t limit) override {
        std::lock_guard guard(lock);
        maybeFail("read");
        const std::set<std::int64_t> skip(excluded.begin(), excluded.end());
        std::vector<Photo> batch;
        std::vector<std::int64_t> ids;
        for (const auto& [id, record] : records) {
            if (record.embedding || skip.count(id)) continue;
            if (static_cast<std::int64_t>(batch.size()) == limit) break;
            Photo photo;
            photo.id = id;
            batch.push_back(photo);
            ids.push_back(id);
        }
        batchesRead.push_back(ids);
        return batch;
    }
    void saveEmbeddings(
        const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& embeddings) override {
        std::lock_guard guard(lock);
        maybeFail("save");
        ++saves;
        for (const auto& [id, bytes] : embeddings) records[id].embedding = bytes;
    }
    void discardEmbeddings(const std::vector<std::int64_t>& ids) override {
        std::lock_guard guard(lock);
        maybeFail("discard");
        for (const auto id : ids) records[id].embedding.reset();
    }
    std::int64_t countPhotosNeedingTags() override {
        std::lock_guard guard(lock);
        maybeFail("tagCount");
        std::int64_t n = 0;
        for (const auto& [id, record] : records) n += record.embedding && !record.tagged;
        return n;
    }
    std::vector<AppDatabase::PhotoNeedingTags> photosNeedingTags(
        const std::vector<std::int64_t>& excluded) override {
        std::lock_guard guard(lock);
        maybeFail("tagRead");
        const std::set<std::int64_t> skip(excluded.begin(), excluded.end());
        std::vector<AppDatabase::PhotoNeedingTags> result;
        for (const auto& [id, record] : records)
            if (record.embedding && !record.tagged && !skip.count(id) && result.size() < 256)
                result.push_back({id, 1, *record.embedding});
        return result;
    }
    void replaceTags(const std::vector<AppDatabase::TagEntry>& entries, Date) override {
        std::lock_guard guard(lock);
        maybeFail("tagSave");
        for (const auto& entry : entries)
            if (refusedTags.count(entry.photoId))
                throw DatabaseError(refusalCode, sqlite3_errstr(refusalCode),
                                    "INSERT OR REPLACE INTO phototag (photoId, archiveId, tag, score) VALUES "
                                    "(?, ?, ?, ?)");
        for (const auto& entry : entries) {
            records[entry.photoId].tagged = true;
            records[entry.photoId].tags = entry.tags;
        }
    }
    std::optional<std::vector<std::uint8_t>> previewData(std::int64_t id) override {
        std::lock_guard guard(lock);
        maybeFail("preview");
        return records[id].preview;
    }

private:
    void maybeFail(const std::string& operation) {
        auto it = failuresLeft.find(operation);
        if (it != failuresLeft.end() && it->second > 0) {
            --it->second;
            throw Error("The disk is busy.", operation);
        }
    }
};

// Vectors from the image width; fails as told.
class FakeEmbedder : public PhotoEmbedder {
public:
    std::atomic<int> failBatches{0};     // whole batch calls that throw
    std::atomic<int> failEverything{0};  // batch calls whose images all fail alone too
    std::set<int> badWidths;             // images that fail alone
    std::map<int, float> nonFinite;      // images whose vector holds this value, by width
    std::function<void()> duringBatch;
    std::atomic<int> batchCalls{0};
    std::atomic<int> singleCalls{0};  // embedImage called from outside a batch
    std::atomic<bool> inBatch{false};
    std::atomic<bool> stopped{false};  // as a model shut down at the end of the process

    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& images) override {
        ++batchCalls;
        inBatch = true;
        struct Leave {
            std::atomic<bool>& flag;
            ~Leave() { flag = false; }
        } leave{inBatch};
        if (duringBatch) duringBatch();
        if (stopped) throw EmbedderError(EmbedderError::Kind::stopped);
        if (failEverything > 0 || failBatches > 0) {
            if (failBatches > 0) --failBatches;
            throw std::runtime_error("batch failed");
        }
        std::vector<std::vector<float>> vectors;
        for (const auto& image : images) vectors.push_back(embedImage(image));
        return vectors;
    }
    std::vector<float> embedImage(const PreviewImage& image) override {
        if (!inBatch) ++singleCalls;
        if (stopped) throw EmbedderError(EmbedderError::Kind::stopped);
        if (failEverything > 0 || badWidths.count(image.width)) throw std::runtime_error("image failed");
        std::vector<float> vector(512, 0.0f);
        vector[static_cast<std::size_t>(image.width) % 512] = 1.0f;
        if (const auto it = nonFinite.find(image.width); it != nonFinite.end()) vector[0] = it->second;
        return vector;
    }
    std::vector<float> embedText(std::string_view text) override {
        std::vector<float> vector(512, 0.0f);
        vector[text.size() % 512] = 1.0f;
        return vector;
    }
    void runAsCall(const std::function<void()>& work) override {
        if (stopped) throw EmbedderError(EmbedderError::Kind::stopped);
        work();
    }
};

struct Run {
    std::vector<EmbeddingProgress> values;
    EmbeddingProgress last() const { return values.back(); }
    bool saw(Phase phase) const {
        return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.phase == phase; });
    }
};

struct Harness {
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::vector<std::chrono::milliseconds> waits;
    std::mutex waitLock;
    ContinuousClock::time_point frozen = ContinuousClock::now();
    bool clockMoves = true;

    EmbeddingCoordinator::Clock clock() {
        return {[this] { return clockMoves ? ContinuousClock::now() : frozen; },
                [this](std::chrono::milliseconds span, CancellationToken) -> QCoro::Task<> {
                    std::lock_guard guard(waitLock);
                    waits.push_back(span);
                    co_return;
                }};
    }
    std::unique_ptr<EmbeddingCoordinator> make(bool audit = false) {
        return std::make_unique<EmbeddingCoordinator>(catalog, embedder, audit, clock());
    }
    void add(std::int64_t from, std::int64_t to, bool withPreview = true) {
        for (auto id = from; id <= to; ++id)
            catalog->records[id].preview =
                withPreview ? std::optional(previewOfWidth(static_cast<int>(8 + id % 400))) : std::nullopt;
    }
    // Runs to the end, reading the stream on another thread as the owner would.
    Run run(EmbeddingCoordinator& coordinator) {
        Run outcome;
        auto reader = QtConcurrent::run(&threadPool(Pool::blocking), [&] {
            while (auto value = coordinator.progressStream().next()) outcome.values.push_back(*value);
        });
        testing::runToEnd(coordinator.run());
        reader.waitForFinished();
        EXPECT_TRUE(coordinator.progressStream().isFinished());
        return outcome;
    }
    std::int64_t embeddedCount() {
        std::int64_t n = 0;
        for (const auto& [id, record] : catalog->records) n += record.embedding.has_value();
        return n;
    }
    // Records embedded by an earlier run, each vector pointing its own way.
    void addEmbedded(std::int64_t from, std::int64_t to) {
        for (auto id = from; id <= to; ++id) {
            std::vector<float> vector(512, 0.0f);
            vector[static_cast<std::size_t>(id) % 512] = 1.0f;
            catalog->records[id].embedding = storedHalfs(vector);
        }
    }
    std::set<std::int64_t> taggedIDs() {
        std::set<std::int64_t> ids;
        for (const auto& [id, record] : catalog->records)
            if (record.tagged) ids.insert(id);
        return ids;
    }
};

const float nonFiniteValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};

// The warnings of the embeddings category while it lives.
class WarningCapture {
public:
    WarningCapture() {
        std::lock_guard guard(lock());
        lines().clear();
        previous_ = qInstallMessageHandler(&WarningCapture::capture);
    }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    std::vector<std::string> warnings() const {
        std::lock_guard guard(lock());
        return lines();
    }

private:
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtWarningMsg || qstrcmp(context.category, "paxellon.embeddings") != 0) return;
        std::lock_guard guard(lock());
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

TEST(EmbeddingCoordinator, EmbedsEverythingThenTagsAndRecordsTheIds) {
    Harness h;
    h.add(1, 150);
    auto coordinator = h.make(true);
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed);
    EXPECT_EQ(h.embeddedCount(), 150);
    for (const auto& [id, record] : h.catalog->records) {
        ASSERT_EQ(record.embedding->size(), 1024u);
        const auto values = widenStoredHalfs(*record.embedding);
        EXPECT_EQ(values[static_cast<std::size_t>(8 + id % 400) % 512], 1.0f);
        EXPECT_TRUE(record.tagged);
        EXPECT_GE(record.tags.size(), 1u);
        EXPECT_LE(record.tags.size(), 8u);
    }
    EXPECT_EQ(coordinator->embeddedIDs().size(), 150u);
    EXPECT_FALSE(coordinator->embeddedOverflow());
    EXPECT_EQ(run.last().total, 150);  // the tagging phase's count
    EXPECT_EQ(run.last().embedded, 150);
    EXPECT_EQ(h.catalog->batchesRead.size(), 4u);  // 64, 64, 22, then the empty read
    const auto audit = coordinator->auditMetrics();
    EXPECT_EQ(audit.batches, 3);
    EXPECT_EQ(audit.decoded, 150);
    EXPECT_EQ(audit.embedded, 150);

    // A second run has nothing to embed.
    auto again = h.make();
    const auto second = h.run(*again);
    EXPECT_FALSE(second.saw(Phase::embedding));
    EXPECT_EQ(second.last().phase, Phase::completed);
    EXPECT_EQ(second.last().total, 0);
    EXPECT_TRUE(again->embeddedIDs().empty());
}

TEST(EmbeddingCoordinator, RecordsWithoutPreviewsAreExcludedAndNeverEndTheRun) {
    Harness h;
    h.add(1, 6 * 64, false);  // six batches of records whose previews were cleared
    h.add(1000, 1009);
    h.catalog->records[1005].preview = std::vector<std::uint8_t>{1, 2, 3, 4};  // garbage: fails alone
    auto coordinator = h.make();
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed) << run.last().message;
    EXPECT_EQ(h.embeddedCount(), 9);
    EXPECT_FALSE(h.catalog->records[1005].embedding);
    EXPECT_EQ(h.embedder->batchCalls, 1);  // the previewless batches never reached the embedder
    // Each read skips the records already found without a preview.
    ASSERT_GE(h.catalog->batchesRead.size(), 2u);
    EXPECT_EQ(h.catalog->batchesRead[1].front(), 65);
}

TEST(EmbeddingCoordinator, FruitlessBatches) {
    {
        Harness h;
        h.add(1, 5 * 64 + 10);
        h.embedder->failEverything = 1;
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::failed);
        EXPECT_EQ(run.last().message,
                  "Embedding kept failing — the processor may be overloaded while indexing runs. "
                  "Progress so far "
                  "is saved; try again when indexing settles.");
        EXPECT_EQ(h.embedder->batchCalls, 5);
    }
    {
        // Four fruitless batches, then one with a vector: the run goes on.
        Harness h;
        h.add(1, 4 * 64);
        h.add(1000, 1000);
        for (std::int64_t id = 1; id <= 4 * 64; ++id)
            h.embedder->badWidths.insert(static_cast<int>(8 + id % 400));
        h.embedder->badWidths.erase(8 + 1000 % 400);
        h.embedder->failBatches = 100;
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed);
        EXPECT_TRUE(h.catalog->records[1000].embedding);
    }
}

TEST(EmbeddingCoordinator, RetriesWaitThenGiveUpWithTheStepsMessage) {
    {
        Harness h;
        h.add(1, 3);
        h.catalog->failNext("read", 3);
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed);
        EXPECT_EQ(h.waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300),
                                                                   std::chrono::milliseconds(600),
                                                                   std::chrono::milliseconds(1200)}));
        EXPECT_EQ(h.embeddedCount(), 3);
    }
    struct Case {
        const char* operation;
        const char* message;
    };
    const Case cases[] = {
        {"count", "Couldn't read the library (The disk is busy.). Try again in a moment."},
        {"read",
         "Couldn't read the next batch (The disk is busy.). Progress so far is saved — try again in a "
         "moment."},
        {"save",
         "Couldn't save embeddings (The disk is busy.). Progress so far is saved — try again in a moment."},
    };
    for (const auto& c : cases) {
        Harness h;
        h.add(1, 3);
        h.catalog->failNext(c.operation, 4);
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::failed) << c.operation;
        EXPECT_EQ(run.last().message, c.message);
        EXPECT_EQ(h.waits.size(), 3u);
        EXPECT_EQ(h.embeddedCount(), 0);
        EXPECT_TRUE(coordinator->embeddedIDs().empty());
    }
}

// A tagging pass that stops on a failure says why: the run completes (its
// embeddings are saved and published) and its end carries the reason, so
// the tags it could not save are not dropped in silence.
TEST(EmbeddingCoordinator, TaggingFailuresEndThePassButTheRunCompletesAndSaysWhy) {
    for (const char* operation : {"tagCount", "tagRead", "tagSave"}) {
        Harness h;
        h.add(1, 5);
        h.catalog->failNext(operation, 4);
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed) << operation;
        EXPECT_EQ(h.embeddedCount(), 5);
        EXPECT_EQ(coordinator->embeddedIDs().size(), 5u) << operation;
        for (const auto& [id, record] : h.catalog->records) EXPECT_FALSE(record.tagged) << operation;
        EXPECT_EQ(coordinator->taggingFailure(), std::optional<std::string>("The disk is busy."))
            << operation;
    }
    {
        // A save that fails fewer times than it is tried is no failure.
        Harness h;
        h.add(1, 5);
        h.catalog->failNext("tagSave", 3);
        auto coordinator = h.make();
        h.run(*coordinator);
        for (const auto& [id, record] : h.catalog->records) EXPECT_TRUE(record.tagged);
        EXPECT_FALSE(coordinator->taggingFailure());
    }
    // A stored embedding of another length is saved with no tags, and not read again.
    Harness h;
    h.catalog->records[7].embedding = std::vector<std::uint8_t>(1023, 0);
    auto coordinator = h.make();
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed);
    EXPECT_TRUE(h.catalog->records[7].tagged);
    EXPECT_TRUE(h.catalog->records[7].tags.empty());
    EXPECT_EQ(run.last().embedded, 1);
}

// An encoder that overflows in half precision gives a vector holding NaN or an
// infinity: the photo could not be embedded. Nothing is stored for it, the run
// leaves it out from then on as any photo that failed (the next run tries it
// again), and nothing scores it; the others of its batch are embedded and tagged.
TEST(EmbeddingCoordinator, ANonFiniteVectorFromTheEncoderIsNeitherStoredNorScored) {
    for (const float value : nonFiniteValues) {
        SCOPED_TRACE(value);
        Harness h;
        h.add(1, 10);
        h.embedder->nonFinite[8 + 3] = value;  // record 3's preview width
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed) << run.last().message;
        EXPECT_FALSE(h.catalog->records[3].embedding);
        EXPECT_FALSE(h.catalog->records[3].tagged);
        EXPECT_EQ(h.embeddedCount(), 9);
        const auto& ids = coordinator->embeddedIDs();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 0);
        EXPECT_EQ(ids.size(), 9u);
        EXPECT_EQ(h.taggedIDs(), (std::set<std::int64_t>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
        // Read once, then left out of the run's later reads.
        int reads = 0;
        for (const auto& batch : h.catalog->batchesRead) reads += std::count(batch.begin(), batch.end(), 3);
        EXPECT_EQ(reads, 1);
    }
}

// An embedding an older run stored with NaN or an infinity in it is no
// embedding: the tagging pass scores none of it and takes it away, so the next
// run embeds the photo again; the photos beside it are tagged.
TEST(EmbeddingCoordinator, AStoredNonFiniteEmbeddingIsNotScoredButTakenAwayForTheNextRun) {
    for (const float value : nonFiniteValues) {
        SCOPED_TRACE(value);
        Harness h;
        h.addEmbedded(1, 5);
        std::vector<float> broken(512, 0.0f);
        broken[1] = 1.0f;
        broken[200] = value;
        h.catalog->records[1].embedding = storedHalfs(broken);
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed);
        EXPECT_FALSE(h.catalog->records[1].tagged);
        EXPECT_TRUE(h.catalog->records[1].tags.empty());
        EXPECT_FALSE(h.catalog->records[1].embedding) << "it waits for an embedding again";
        EXPECT_EQ(h.taggedIDs(), (std::set<std::int64_t>{2, 3, 4, 5}));
        EXPECT_EQ(run.last().embedded, 4);
        EXPECT_FALSE(coordinator->taggingFailure());
    }
}

// Tags the library refuses for what one photo's save holds cost that photo
// alone: the rest of its batch and the later batches are saved, the photo is
// left out for the rest of the pass (the next pass tries it again) and the log
// names the library's error. A failure of the library itself still ends the
// pass, which says why. Fault caught: one refused photo heading every batch
// stopped every pass before anything was tagged.
TEST(EmbeddingCoordinator, TagsTheLibraryRefusesForOnePhotoCostOnlyThatPhoto) {
    struct Case {
        const char* name;
        int code;
        bool onlyThatPhoto;
    };
    const Case cases[] = {
        {"a constraint the photo's tags break", SQLITE_CONSTRAINT_NOTNULL, true},
        {"a full disk", SQLITE_FULL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addEmbedded(1, 600);
        h.catalog->refusedTags = {1};  // the first photo heads every batch
        h.catalog->refusalCode = c.code;
        WarningCapture log;
        auto coordinator = h.make();
        const auto run = h.run(*coordinator);
        EXPECT_EQ(run.last().phase, Phase::completed);
        const auto tagged = h.taggedIDs();
        EXPECT_FALSE(tagged.count(1));
        if (c.onlyThatPhoto) {
            EXPECT_EQ(tagged.size(), 599u);
            EXPECT_FALSE(coordinator->taggingFailure());
            EXPECT_EQ(coordinator->recordsLeftUntagged(), 1);
            EXPECT_EQ(run.last().embedded, 599);
        } else {
            EXPECT_TRUE(tagged.empty());
            // The pass says why in words the user can act on.
            ASSERT_TRUE(coordinator->taggingFailure());
            EXPECT_NE(coordinator->taggingFailure()->find("is full"), std::string::npos)
                << *coordinator->taggingFailure();
            EXPECT_EQ(coordinator->recordsLeftUntagged(), 0);
        }
        const std::string code = "SQLite error " + std::to_string(c.code) + ": " + sqlite3_errstr(c.code);
        const auto warnings = log.warnings();
        EXPECT_TRUE(
            std::any_of(warnings.begin(), warnings.end(),
                        [&](const std::string& line) { return line.find(code) != std::string::npos; }))
            << "no warning names " << code;
    }
}

// The end of the process stops tagging where it is: nothing is scored once
// the embedder has shut down (the matrix library goes with the process), and
// the untagged photos are no failure to report.
TEST(EmbeddingCoordinator, TaggingStopsQuietlyOnceTheEmbedderHasShutDown) {
    Harness h;
    h.catalog->records[7].embedding = std::vector<std::uint8_t>(1024, 0);
    h.embedder->stopped = true;
    auto coordinator = h.make();
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed);
    EXPECT_FALSE(h.catalog->records[7].tagged);
    EXPECT_FALSE(coordinator->taggingFailure());
}

TEST(EmbeddingCoordinator, CancelDuringABatchSavesItAndSkipsTagging) {
    Harness h;
    h.add(1, 200);
    auto coordinator = h.make();
    h.embedder->duringBatch = [&] {
        if (h.embedder->batchCalls == 1) coordinator->requestCancel();
    };
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed);
    EXPECT_EQ(run.last().embedded, 64);
    EXPECT_EQ(h.embeddedCount(), 64);
    EXPECT_FALSE(run.saw(Phase::tagging));
    for (const auto& [id, record] : h.catalog->records) EXPECT_FALSE(record.tagged);
}

// A model shut down because the process ends refuses the batch: nothing is
// tried again image by image.
TEST(EmbeddingCoordinator, ABatchAStoppedModelRefusesIsNotTriedImageByImage) {
    Harness h;
    h.add(1, 10);
    h.embedder->stopped = true;
    auto coordinator = h.make();
    h.run(*coordinator);
    EXPECT_GE(h.embedder->batchCalls, 1);
    EXPECT_EQ(h.embedder->singleCalls, 0);
    EXPECT_EQ(h.embeddedCount(), 0);
}

// The application's end in a process of its own: the tiny model embeds a large
// catalogue; after the delay the model is shut down as the application does
// once its event loop has ended, and the process ends while libtorch tears
// itself down with the run's steps still queued on the pools.
const testing::SubprocessEntry quitDuringARun("QuitDuringAnEmbeddingRun", [] {
    auto embedder = MobileCLIPEmbedder::create(std::filesystem::path(PAXELLON_TEST_MODELS) / "good");
    if (!embedder) return 3;
    auto catalog = std::make_shared<FakeCatalog>();
    std::vector<std::vector<std::uint8_t>> previews;
    for (int width = 8; width < 408; ++width) previews.push_back(previewOfWidth(width));
    for (std::int64_t id = 1; id <= 4000; ++id) catalog->records[id].preview = previews[id % 400];
    auto coordinator = std::make_shared<EmbeddingCoordinator>(catalog, embedder, false);
    [](std::shared_ptr<EmbeddingCoordinator> run) -> QCoro::Task<> { co_await run->run(); }(coordinator);
    const int delay = std::atoi(std::getenv("PAXELLON_QUIT_AFTER_MS"));
    QTimer::singleShot(delay, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    embedder->shutDown();
    return 0;
});

TEST(EmbeddingCoordinator, QuittingAtAnyMomentOfARunEndsTheProcessCleanly) {
    // Thirty quits, ten processes at a time: a start of the test binary alone
    // takes seconds on a loaded machine.
    constexpr int runs = 30, together = 10;
    for (int first = 0; first < runs; first += together) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (int run = first; run < first + together; ++run) {
            auto child = std::make_unique<QProcess>();
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(testing::subprocessVariable),
                               QStringLiteral("QuitDuringAnEmbeddingRun"));
            // Spread over the batches and the run's later steps.
            environment.insert(QStringLiteral("PAXELLON_QUIT_AFTER_MS"), QString::number(run * 37 % 1500));
            child->setProcessEnvironment(environment);
            child->start(QCoreApplication::applicationFilePath(), {});
            children.push_back(std::move(child));
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            QProcess& child = *children[i];
            const int run = first + static_cast<int>(i);
            ASSERT_TRUE(child.waitForFinished(120'000)) << run;
            const std::string errors = child.readAllStandardError().toStdString();
            ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << run << ": " << errors;
            ASSERT_EQ(child.exitCode(), 0) << run << ": " << errors;
            EXPECT_EQ(errors.find("one by one"), std::string::npos) << run << ": " << errors;
        }
    }
}

TEST(EmbeddingCoordinator, EmbeddedIdsStopAtTheCap) {
    Harness h;
    auto coordinator = h.make();
    std::vector<std::int64_t> many(EmbeddingCoordinator::embeddedCap - 10);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i);
    coordinator->recordEmbeddedIDs(many);
    coordinator->recordEmbeddedIDs(std::vector<std::int64_t>(10, 7));
    EXPECT_EQ(coordinator->embeddedIDs().size(), 100000u);
    EXPECT_FALSE(coordinator->embeddedOverflow());
    coordinator->recordEmbeddedIDs({1});
    EXPECT_TRUE(coordinator->embeddedOverflow());
    EXPECT_TRUE(coordinator->embeddedIDs().empty());
    coordinator->recordEmbeddedIDs({2});
    EXPECT_TRUE(coordinator->embeddedIDs().empty());
}

TEST(EmbeddingCoordinator, RateStaysZeroWithinTheFirstMillisecond) {
    Harness h;
    h.add(1, 3);
    h.clockMoves = false;
    auto coordinator = h.make();
    const auto run = h.run(*coordinator);
    EXPECT_EQ(run.last().phase, Phase::completed);
    EXPECT_EQ(run.last().perSecond, 0.0);
}

}  // namespace
}  // namespace pax
