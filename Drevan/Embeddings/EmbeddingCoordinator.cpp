/*
 * Runs one pass over the library: embeds the photos that lack an embedding, then tags those that
 * lack tags. Each embedding round reads a batch from the catalogue, loads and decodes previews
 * with several workers, calls the embedder, saves the vectors and publishes progress. Blocking
 * work goes to the processing pool, while counters, lists and progress change in the coroutine
 * between awaits. Photos that fail are left out for the rest of the run. Cancelling takes effect
 * at the loops' checks, and the progress stream is finished after the last state is published.
 */
#include "Embeddings/EmbeddingCoordinator.h"

#include "Database/Sqlite.h"
#include "Embeddings/ImageTagger.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Platform/HalfFloat.h"
#include "Platform/Logging.h"
#include "Platform/TaskGroup.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewImage.h"
#include "Previews/StoredPreviewPolicy.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>

namespace pax {

namespace {

// The last attempt is followed by no wait, so a step that keeps failing waits at most 300 + 600 +
// 1,200 = 2,100 ms in all.
constexpr int kAttempts = 4;

std::string describe(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the type inside an exception_ptr. Handlers are tried in
        // order, so the one that knows the user's sentence comes first.
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.userMessage().empty() ? std::string(failure.what()) : failure.userMessage();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

// What the log says of a failure: the user's sentence and, from the library
// database, its own words (code, message, statement).
std::string detailOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

// The library refused the values of the rows a save writes, not the save:
// the other rows may well be saved.
bool refusedTheValues(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& failure) {
        return failure.refusedTheValues();
    } catch (...) {
        // Other failures count as trouble with the save itself, which makes the callers stop
        // tagging instead of going on record by record.
        return false;
    }
}

// A vector with NaN or an infinity in it (an encoder that overflowed in half
// precision gives one) scores NaN against everything, and the library stores
// no NaN score: it is no embedding at all.
bool isFiniteVector(std::span<const float> values) {
    // An empty range passes this test, so a caller has to check for an empty vector separately.
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// One preview's result, carried back from a pool thread. The job fills just this value and leaves
// the shared lists and metrics to the coroutine that awaits it.
struct PreviewLoad {
    std::int64_t id = 0;
    std::optional<PreviewImage> image;
    double readSeconds = 0;
    double decodeSeconds = 0;
};

}  // namespace

EmbeddingCoordinator::EmbeddingCoordinator(std::shared_ptr<EmbeddingCatalog> catalog,
                                           std::shared_ptr<PhotoEmbedder> embedder, bool collectAuditMetrics,
                                           Clock clock)
    : executor_(&threadPool(Pool::engines)),
      catalog_(std::move(catalog)),
      embedder_(std::move(embedder)),
      collectAuditMetrics_(collectAuditMetrics),
      clock_(std::move(clock)) {}

EmbeddingCoordinator::~EmbeddingCoordinator() = default;

double EmbeddingCoordinator::secondsSince(ContinuousClock::time_point start) const {
    return std::chrono::duration<double>(clock_.now() - start).count();
}

QCoro::Task<> EmbeddingCoordinator::run() {
    auto body = [this]() -> QCoro::Task<> { co_await runSteps(); };
    return executor_.run(body);
}

// The flag ends the loops at their next check, and cancelling the waits cuts a pause between
// attempts short. The retry loop swallows that cancellation and goes on to its next attempt, so a
// step under way is still finished or fails by itself.
void EmbeddingCoordinator::requestCancel() noexcept {
    isCancelled_ = true;
    waits_.cancel();
}

// Returns once the request is made, without waiting for the run to end; a caller that needs the
// end has to await the run or the stream.
QCoro::Task<> EmbeddingCoordinator::cancel() {
    requestCancel();
    co_return;
}

void EmbeddingCoordinator::publish() {
    stream_.yield(progress_);
}

// The failed state is published before the stream is finished, so that a listener gets the
// message. Callers return right afterwards, since a later publish would come after the stream's
// end.
void EmbeddingCoordinator::fail(std::string message) {
    progress_.phase = EmbeddingProgress::Phase::failed;
    progress_.message = std::move(message);
    publish();
    stream_.finish();
}

// Counts saved photos over the whole time since embedding began, loading and saving included: 120
// photos in 60 seconds give 2 per second. Within the first millisecond the old rate stays, which
// avoids dividing by almost nothing.
void EmbeddingCoordinator::updateRate() {
    if (!startInstant_) return;
    const double elapsed = secondsSince(*startInstant_);
    if (elapsed > 0.001) progress_.perSecond = static_cast<double>(processedThisRun_) / elapsed;
}

// Holds the full list or none. If a batch would take the total past the cap, the list is emptied
// and later calls add nothing, so a partial list is not mistaken for a complete one. A total
// exactly at the cap is still kept.
void EmbeddingCoordinator::recordEmbeddedIDs(const std::vector<std::int64_t>& ids) {
    if (embeddedOverflow_) return;
    if (static_cast<std::int64_t>(embeddedIDs_.size() + ids.size()) <= embeddedCap) {
        embeddedIDs_.insert(embeddedIDs_.end(), ids.begin(), ids.end());
    } else {
        embeddedOverflow_ = true;
        embeddedIDs_.clear();
        embeddedIDs_.shrink_to_fit();
    }
}

// Tries `step` on the processing pool up to four times, waiting 300, 600 and
// 1,200 ms between attempts; rethrows the last failure.
#define PAX_WITH_RETRY(result, step)                                                          \
    for (int attempt = 0;; ++attempt) {                                                       \
        std::exception_ptr failure;                                                           \
        try {                                                                                 \
            result = co_await runOnPool(Pool::processing, step);                              \
        } catch (...) {                                                                       \
            failure = std::current_exception();                                               \
        }                                                                                     \
        if (!failure) break;                                                                  \
        if (attempt == kAttempts - 1) std::rethrow_exception(failure);                        \
        try {                                                                                 \
            co_await clock_.sleep(std::chrono::milliseconds(300 << attempt), waits_.token()); \
        } catch (const CancelledError&) {                                                     \
        }                                                                                     \
    }

QCoro::Task<> EmbeddingCoordinator::runSteps() {
    const auto runStart = clock_.now();
    std::int64_t count = 0;
    try {
        // The step takes a plain pointer; the catalog_ member keeps the object alive while the
        // coroutine waits.
        auto step = [catalog = catalog_.get()] { return catalog->countPhotosNeedingEmbedding(); };
        PAX_WITH_RETRY(count, step)
    } catch (...) {
        fail("Couldn't read the library (" + describe(std::current_exception()) +
             "). Try again in a moment.");
        co_return;
    }
    if (collectAuditMetrics_) auditMetrics_.catalogReadSeconds += secondsSince(runStart);
    progress_ = EmbeddingProgress{EmbeddingProgress::Phase::idle, {}, count, 0, 0};

    if (count > 0) {
        progress_.phase = EmbeddingProgress::Phase::embedding;
        startInstant_ = clock_.now();
        publish();
        // A failed photo still lacks an embedding, so the queue would offer it again in every
        // batch and the loop would not end. The list lives for this run alone, so the next run
        // tries these photos again.
        std::vector<std::int64_t> excluded;
        int fruitless = 0;
        while (!isCancelled_) {
            const auto readStart = clock_.now();
            std::vector<Photo> batch;
            try {
                auto step = [catalog = catalog_.get(), &excluded] {
                    return catalog->photosNeedingEmbedding(excluded, batchSize);
                };
                PAX_WITH_RETRY(batch, step)
            } catch (...) {
                fail("Couldn't read the next batch (" + describe(std::current_exception()) +
                     "). Progress so far is saved — try again in a moment.");
                co_return;
            }
            if (collectAuditMetrics_) auditMetrics_.catalogReadSeconds += secondsSince(readStart);
            // Nothing is left in the queue apart from the photos this run has excluded.
            if (batch.empty()) break;

            auto outcome = co_await embedBatch(std::move(batch));
            if (!outcome.results.empty()) {
                const auto saveStart = clock_.now();
                try {
                    int saved = 0;
                    auto step = [catalog = catalog_.get(), &outcome] {
                        catalog->saveEmbeddings(outcome.results);
                        // The retry macro assigns the step's result, so a step without one returns
                        // a dummy value. A retry repeats the whole save with the same vectors.
                        return 1;
                    };
                    PAX_WITH_RETRY(saved, step)
                    (void)saved;
                } catch (...) {
                    fail("Couldn't save embeddings (" + describe(std::current_exception()) +
                         "). Progress so far is saved — try again in a moment.");
                    co_return;
                }
                if (collectAuditMetrics_) {
                    auditMetrics_.applySeconds += secondsSince(saveStart);
                    auditMetrics_.embedded += static_cast<std::int64_t>(outcome.results.size());
                }
                // Ids are recorded after the save has succeeded, so the list does not name a photo
                // whose vector was lost.
                std::vector<std::int64_t> ids;
                ids.reserve(outcome.results.size());
                for (const auto& [id, bytes] : outcome.results) ids.push_back(id);
                recordEmbeddedIDs(ids);
            }
            excluded.insert(excluded.end(), outcome.failed.begin(), outcome.failed.end());

            // Only a batch that reached the embedder and got nothing back counts as
            // fruitless; records without a usable preview never reach it.
            if (!outcome.results.empty()) {
                fruitless = 0;
            } else if (outcome.reachedEmbedder) {
                // The fifth such batch in a row ends the run. A batch without usable previews
                // neither adds to the count nor resets it.
                if (++fruitless == 5) {
                    fail(
                        "Embedding kept failing — the processor may be overloaded while indexing runs. "
                        "Progress so far is saved; try again when indexing settles.");
                    co_return;
                }
            }
            // Failed photos are not counted, so the embedded number can end below the total. The
            // run's own counter is separate because tagging sets the published one back to zero.
            processedThisRun_ += static_cast<std::int64_t>(outcome.results.size());
            progress_.embedded += static_cast<std::int64_t>(outcome.results.size());
            updateRate();
            publish();
            // Such a batch would leave the queue and the exclusions as they were, and the next
            // read would return the same photos forever.
            if (outcome.results.empty() && outcome.failed.empty()) break;
        }
    }
    if (collectAuditMetrics_ && count > 0) auditMetrics_.embeddingWallSeconds = secondsSince(runStart);
    // Runs even when no photo needed embedding, so that embeddings saved by an earlier run still
    // get their tags.
    if (!isCancelled_) co_await tagPending();
    // A cancelled run and one whose tagging stopped early also end as completed; the reason for
    // stopped tagging is kept in taggingFailure_.
    progress_.phase = EmbeddingProgress::Phase::completed;
    publish();
    stream_.finish();
}

// Puts each photo of the batch in one of two lists: results with the bytes to store, or failed. An
// unreadable preview or a failed inference costs the photo and does not throw, so the caller can
// save the rest.
QCoro::Task<EmbeddingCoordinator::BatchOutcome> EmbeddingCoordinator::embedBatch(std::vector<Photo> batch) {
    BatchOutcome outcome;
    std::vector<std::pair<std::int64_t, PreviewImage>> decoded;
    const auto loadStart = clock_.now();
    {
        TaskGroup group;
        // The workers share this cursor and the two lists without a lock, which relies on their
        // resuming one at a time. No await stands between the test and the increment, so a photo
        // is taken by exactly one worker, and a worker that finishes early takes the next one.
        std::size_t next = 0;
        const bool audit = collectAuditMetrics_;
        const auto worker = [&]() -> QCoro::Task<> {
            while (next < batch.size()) {
                const std::int64_t id = batch[next++].id.value_or(0);
                auto load = [catalog = catalog_.get(), id, audit, clock = &clock_] {
                    PreviewLoad result{id, std::nullopt, 0, 0};
                    const auto start = audit ? clock->now() : ContinuousClock::time_point{};
                    std::optional<std::vector<std::uint8_t>> bytes;
                    try {
                        bytes = catalog->previewData(id);
                    } catch (const std::exception& error) {
                        qCInfo(lcEmbeddings, "preview of %lld unreadable: %s", static_cast<long long>(id),
                               error.what());
                    }
                    const auto decodeStart = audit ? clock->now() : ContinuousClock::time_point{};
                    if (audit)
                        result.readSeconds = std::chrono::duration<double>(decodeStart - start).count();
                    // A record without a preview is an ordinary case and is not logged; it ends up
                    // among the failed through the missing image.
                    if (!bytes || bytes->empty()) return result;
                    result.image = StoredPreviewPolicy::decodeImage(*bytes);
                    if (!result.image)
                        qCInfo(lcEmbeddings, "preview of %lld does not decode", static_cast<long long>(id));
                    if (audit)
                        result.decodeSeconds =
                            std::chrono::duration<double>(clock->now() - decodeStart).count();
                    return result;
                };
                auto loaded = co_await runOnPool(Pool::processing, load);
                // The timings are added here and not in the pool job, where several threads would
                // write the metrics at once. They are sums over the workers and can exceed the
                // elapsed time.
                if (audit) {
                    auditMetrics_.previewReadWorkerSeconds += loaded.readSeconds;
                    auditMetrics_.decodeWorkerSeconds += loaded.decodeSeconds;
                }
                if (loaded.image) {
                    decoded.emplace_back(loaded.id, std::move(*loaded.image));
                    if (audit) ++auditMetrics_.decoded;
                } else {
                    outcome.failed.push_back(loaded.id);
                }
            }
        };
        // A batch smaller than the worker count starts one worker for each photo.
        for (std::int64_t i = 0; i < std::min<std::int64_t>(workers, static_cast<std::int64_t>(batch.size()));
             ++i)
            group.start(worker);
        // The workers hold references to locals of this function, so they must all have ended
        // before the lists are read.
        co_await group.wait();
    }
    if (collectAuditMetrics_) {
        ++auditMetrics_.batches;
        auditMetrics_.loadDecodeWallSeconds += secondsSince(loadStart);
    }
    // reachedEmbedder stays false here, which keeps a batch of missing previews out of the
    // caller's count of embedding failures.
    if (decoded.empty()) co_return outcome;

    outcome.reachedEmbedder = true;
    const auto inferenceStart = clock_.now();
    // Returns one vector for each image in the order of decoded, with an empty one marking a
    // failure; the loop after the call pairs them by index.
    auto infer = [embedder = embedder_, &decoded] {
        std::vector<PreviewImage> images;
        images.reserve(decoded.size());
        for (const auto& [id, image] : decoded) images.push_back(image);
        std::vector<std::vector<float>> vectors;
        try {
            vectors = embedder->embedImages(images);
            // An answer of the wrong length cannot be matched to the images, so it is dropped and
            // the images are tried singly.
            if (vectors.size() == images.size()) return vectors;
        } catch (const std::exception& error) {
            // A model shut down as the process ends answers nothing any more.
            const auto* embedderError = dynamic_cast<const EmbedderError*>(&error);
            if (embedderError && embedderError->kind() == EmbedderError::Kind::stopped) {
                vectors.assign(images.size(), {});
                return vectors;
            }
            qCInfo(lcEmbeddings, "batch embedding failed, one by one: %s", error.what());
        }
        vectors.assign(images.size(), {});
        try {
            // The first image tests whether the embedder works at all. If it fails too, a batch of
            // 8 has cost two calls, the batch and this one, instead of nine.
            vectors[0] = embedder->embedImage(images[0]);
        } catch (const std::exception&) {
            return vectors;  // the first alone failed too: no image has a vector
        }
        for (std::size_t i = 1; i < images.size(); ++i) {
            try {
                // A failure leaves this image's vector empty and the others untouched.
                vectors[i] = embedder->embedImage(images[i]);
            } catch (const std::exception&) {
            }
        }
        return vectors;
    };
    const auto vectors = co_await runOnPool(Pool::processing, infer);
    if (collectAuditMetrics_) auditMetrics_.inferenceSeconds += secondsSince(inferenceStart);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::int64_t id = decoded[i].first;
        // An empty vector counts as finite, so it passes this test and is caught by the next
        // branch without a misleading log line.
        if (!isFiniteVector(vectors[i])) {
            qCInfo(lcEmbeddings, "the vector of %lld is not finite", static_cast<long long>(id));
            outcome.failed.push_back(id);
        } else if (vectors[i].empty()) {
            outcome.failed.push_back(id);
        } else {
            outcome.results.emplace_back(id, storedHalfs(vectors[i]));
        }
    }
    co_return outcome;
}

// The records left untagged stay in the queue for the next pass; the reason
// is kept for whoever shows the run's end, and the log gets the database's
// own words (code, message, statement) besides the user's sentence.
void EmbeddingCoordinator::stopTagging(const char* step, const std::exception_ptr& error) {
    qCWarning(lcEmbeddings, "%s failed: %s", step, detailOf(error).c_str());
    taggingFailure_ = describe(error);
}

// Tags in rounds until the queue is empty. A failure here does not fail the run: it is noted and
// tagging ends, because the embeddings are already saved. Reads of this queue are tried once,
// while saving and discarding are retried.
QCoro::Task<> EmbeddingCoordinator::tagPending() {
    std::int64_t count = 0;
    try {
        auto step = [catalog = catalog_.get()] { return catalog->countPhotosNeedingTags(); };
        count = co_await runOnPool(Pool::processing, step);
    } catch (...) {
        stopTagging("counting the photos to tag", std::current_exception());
        co_return;
    }
    if (count <= 0) co_return;
    // The tagger is made when first needed and kept for later calls. If none can be made, the
    // photos stay in the queue and no failure is noted.
    if (!tagger_) {
        auto build = [embedder = embedder_] { return ImageTagger::init(*embedder, tagVocabulary()); };
        tagger_ = co_await runOnPool(Pool::processing, build);
        if (!tagger_) co_return;
    }
    // The progress fields are reused: from here the total is the number of photos to tag, and
    // embedded counts those tagged.
    progress_.phase = EmbeddingProgress::Phase::tagging;
    progress_.total = count;
    progress_.embedded = 0;
    publish();
    if (isCancelled_) co_return;
    // Records whose own tags the library refused: left out until the next pass.
    std::vector<std::int64_t> refused;
    // The loop relies on each round shrinking the queue: a saved record and one whose embedding is
    // discarded drop out of it, and a refused one is excluded by id.
    for (;;) {
        std::vector<AppDatabase::PhotoNeedingTags> candidates;
        try {
            auto step = [catalog = catalog_.get(), &refused] { return catalog->photosNeedingTags(refused); };
            candidates = co_await runOnPool(Pool::processing, step);
        } catch (...) {
            stopTagging("reading the photos to tag", std::current_exception());
            co_return;
        }
        if (candidates.empty()) co_return;
        std::vector<AppDatabase::TagEntry> entries;
        entries.reserve(candidates.size());
        std::vector<std::int64_t> unusable;
        // Scored as one of the embedder's calls: the end of the process waits
        // for the batch before the matrix library tears itself down.
        try {
            embedder_->runAsCall([&] {
                for (const auto& candidate : candidates) {
                    // The check comes before scoring, since one NaN would make every score NaN.
                    if (!storedHalfsAreFinite(candidate.embedding)) {
                        unusable.push_back(candidate.id);
                        continue;
                    }
                    const auto vector = widenStoredHalfs(candidate.embedding);
                    AppDatabase::TagEntry entry{candidate.id, candidate.archiveId, {}};
                    // A vector of another length cannot be scored against the labels. Its entry is
                    // still saved, with no tags, so that the record does not come back in the next
                    // round.
                    if (static_cast<std::int64_t>(vector.size()) == tagger_->dim() &&
                        !tagger_->labels().empty())
                        entry.tags = tagger_->tags(vector);
                    entries.push_back(std::move(entry));
                }
            });
        } catch (const EmbedderError& error) {
            if (error.kind() != EmbedderError::Kind::stopped) throw;
            co_return;  // the process is ending; the rest waits for the next start
        }
        if (!unusable.empty()) {
            // An older run stored these: no embeddings at all. They go, and the
            // next run embeds their records again, as it does a failed one.
            try {
                int discarded = 0;
                auto step = [catalog = catalog_.get(), &unusable] {
                    catalog->discardEmbeddings(unusable);
                    return 1;
                };
                PAX_WITH_RETRY(discarded, step)
                (void)discarded;
            } catch (...) {
                stopTagging("discarding embeddings that are not finite", std::current_exception());
                co_return;
            }
            qCInfo(lcEmbeddings,
                   "%zu stored embeddings were not finite; their records wait to be embedded again",
                   unusable.size());
        }
        std::int64_t saved = 0;
        bool goOn = true;
        if (!entries.empty()) goOn = co_await saveTags(entries, refused, saved);
        // Added before the decision to stop, so records saved from a batch that then broke off
        // still count.
        progress_.embedded += saved;
        publish();
        if (!goOn || isCancelled_) co_return;
    }
}

// Saves the whole batch at once, and record by record if the database refuses some value in it.
// Returns whether tagging may go on. The saved count is left untouched when the batch fails for
// another reason, so the caller has to pass in zero.
QCoro::Task<bool> EmbeddingCoordinator::saveTags(const std::vector<AppDatabase::TagEntry>& entries,
                                                 std::vector<std::int64_t>& refused, std::int64_t& saved) {
    // A coroutine cannot await inside a catch handler, so the failure is kept and dealt with after
    // it.
    std::exception_ptr failure;
    try {
        int done = 0;
        auto step = [catalog = catalog_.get(), &entries] {
            catalog->replaceTags(entries, now());
            return 1;
        };
        PAX_WITH_RETRY(done, step)
        (void)done;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        saved = static_cast<std::int64_t>(entries.size());
        co_return true;
    }
    if (!refusedTheValues(failure)) {
        stopTagging("saving tags", failure);
        co_return false;
    }
    // What some record holds broke the batch: record by record, so that only
    // the records refused wait for the next pass.
    qCWarning(lcEmbeddings, "saving tags failed, record by record now: %s", detailOf(failure).c_str());
    auto oneByOne = [catalog = catalog_.get(), &entries] {
        std::vector<std::pair<std::int64_t, std::exception_ptr>> failures;
        // One time for all records, as the batch save would have given them.
        const Date at = now();
        for (const auto& entry : entries) {
            try {
                // Each record is a write of its own, so a refused one does not take the others
                // with it. These writes are tried once.
                catalog->replaceTags({entry}, at);
            } catch (...) {
                failures.emplace_back(entry.photoId, std::current_exception());
            }
        }
        return failures;
    };
    const auto failures = co_await runOnPool(Pool::processing, oneByOne);
    // Set before the loop, which may return early: with 100 entries and 3 failures, 97 are saved
    // whatever the failures turn out to be.
    saved = static_cast<std::int64_t>(entries.size() - failures.size());
    for (const auto& [id, error] : failures) {
        // A failure not caused by the record's values ends tagging. Failures listed after it are
        // not marked as refused, and their records stay in the queue for the next pass.
        if (!refusedTheValues(error)) {
            stopTagging("saving tags", error);
            co_return false;
        }
        qCWarning(lcEmbeddings, "saving the tags of record %lld failed: %s", static_cast<long long>(id),
                  detailOf(error).c_str());
        // The caller passes this list to its next read, which keeps the record from being offered
        // again in this pass.
        refused.push_back(id);
        ++recordsLeftUntagged_;
    }
    co_return true;
}

#undef PAX_WITH_RETRY

}  // namespace pax
