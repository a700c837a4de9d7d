// The ends of embedding and transcription passes, the transcription switch and
// the power state that background work asks for.

#include "Database/AppDatabase.h"
#include "Indexing/WorkPowerManager.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/StoreTasks.h"

namespace pax {

namespace {

// A run object that is still set but has reached a terminal phase does not count as active.
bool runIsActive(const IndexingRef& indexing) {
    return indexing && !indexing->progress().phase.isTerminal();
}

}  // namespace

// Works the answer out afresh from the current state instead of counting starts and ends, so
// callers must set or clear their task before calling it.
void LibraryStore::updateWorkPower() {
    assertMainThread();
    if (runIsActive(indexing_)) {
        workPower().setWorking(true);
        return;
    }
    workPower().setWorking(photosIndexProgress_.has_value() || embeddingTask_.has_value() ||
                           transcriptionTask_.has_value());
}

// Ends a pass in one of three ways: a failure shows a notice, a pass that ends during an active
// indexing run puts its IDs aside, and otherwise they are published now.
ScopedTask<> LibraryStore::finishEmbeddingPass(IDList embeddedIDs, bool overflow) {
    assertMainThread();
    // On success this runs only after the waits below. Until then embeddingTask_ stays set, which
    // makes startEmbedding refuse a second pass.
    const auto finishing = [this] {
        setEmbeddingProgress(EmbeddingProgress{});
        if (embeddingTask_) setEmbeddingTask(std::nullopt);
        setEmbeddingCoordinator(nullptr);
        setEmbeddingOverlapActive(false);
    };
    if (embeddingProgress_.phase == EmbeddingProgress::Phase::failed) {
        // Built before finishing(), which resets the progress that holds the message.
        setNoticeMessage(QStringLiteral("Preparing search stopped: ") +
                         QString::fromStdString(embeddingProgress_.message));
        finishing();
        updateWorkPower();
        co_await refreshPendingWorkCounts();
        co_return;
    }
    if (runIsActive(indexing_)) {
        // IDs pile up across passes: {1, 2} put aside earlier and {3} from this pass become {1, 2,
        // 3}. The overflow mark is only ever set here; publishDeferredEmbeddings clears it.
        IDList deferred = deferredEmbedIDs_;
        deferred.insert(deferred.end(), embeddedIDs.begin(), embeddedIDs.end());
        setDeferredEmbedIDs(deferred);
        if (overflow) setDeferredEmbedOverflow(true);
        co_await refreshPendingWorkCounts();
    } else {
        co_await publishDeferredEmbeddings(std::move(embeddedIDs), overflow);
    }
    // The embedding task must be cleared before transcription is tried, as startTranscription
    // declines while embedding runs. The power state comes last so that it sees the outcome of
    // both.
    finishing();
    startTranscription();
    updateWorkPower();
}

ScopedTask<> LibraryStore::publishDeferredEmbeddings(IDList passIDs, bool passOverflow) {
    assertMainThread();
    IDList ids = deferredEmbedIDs_;
    ids.insert(ids.end(), passIDs.begin(), passIDs.end());
    const bool overflow = passOverflow || deferredEmbedOverflow_;
    // Emptied before the first wait, so IDs put aside during the work below stay for the next
    // publication instead of being wiped.
    setDeferredEmbedIDs({});
    setDeferredEmbedOverflow(false);

    co_await regroupStacksAfterEmbedding(ids, overflow);
    co_await refreshPendingWorkCounts();
    // Runs in the chain, a child of the store's scope.
    auto publish = [this, ids, overflow]() -> QCoro::Task<> { return publishEmbeddings(ids, overflow); };
    co_await enqueueEmbeddingIndexMutation(publish);
    if (const auto database = db_) {
        try {
            co_await database->optimizeAsync();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "optimising the library database failed:" << error.what();
        }
    }
}

// Picks the smallest regrouping that covers the new embeddings. On overflow the ID list is not
// relied on and all archives are regrouped. Otherwise, photos from archive 2 with archive 5 dirty
// lead to a regrouping of 2 and 5.
ScopedTask<> LibraryStore::regroupStacksAfterEmbedding(IDList photoIDs, bool overflow) {
    assertMainThread();
    if (overflow) {
        co_await regroupStacks(true, std::nullopt, std::nullopt);
        co_return;
    }
    const auto database = db_;
    IDSet dirty;
    if (database) {
        try {
            dirty = co_await database->dirtyStackArchiveIDsAsync();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "reading the archives to regroup failed:" << error.what();
            dirty.clear();
        }
    }
    if (!photoIDs.empty()) {
        // No value means the archives could not be read, which falls back to regrouping
        // everything; an empty set would regroup nothing.
        std::optional<IDSet> archives;
        if (database) {
            try {
                archives = co_await database->archiveIDsOfPhotosAsync(photoIDs);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "reading the archives of new embeddings failed:" << error.what();
            }
        }
        if (!archives) {
            co_await regroupStacks(true, std::nullopt, std::nullopt);
            co_return;
        }
        archives->insert(dirty.begin(), dirty.end());
        co_await regroupStacks(true, *archives, photoIDs);
        co_return;
    }
    if (dirty.empty()) co_return;
    co_await regroupStacks(true, dirty, std::nullopt);
}

ScopedTask<> LibraryStore::refreshVideosNeedingTranscription() {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    std::int64_t count = 0;
    try {
        count = co_await database->countVideosNeedingTranscriptAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting videos without a transcript failed:" << error.what();
        // An unknown count becomes 0, and startTranscription does not start a pass on 0.
        count = 0;
    }
    setVideosNeedingTranscription(count);
}

void LibraryStore::setTranscribeVideo(bool on) {
    assertMainThread();
    if (on && transcriptionSuspendedThisSession_) setTranscriptionSuspendedThisSession(false);
    // Stored before the start below, because startTranscription reads this setting.
    settings_.setTranscribeVideo(on);
    settings_.save();
    if (on) {
        tasks_.start([this]() -> ScopedTask<> {
            // The count has to be fresh first: with an old 0, startTranscription would return
            // without doing anything.
            co_await refreshVideosNeedingTranscription();
            startTranscription();
        });
        return;
    }
    // The pass stops by itself at its next check and then ends as usual.
    if (auto coordinator = transcriptionCoordinator_) coordinator->cancel();
}

// Mirrors the coordinator's progress until the stream ends, waits for the run itself, then hands
// over to finishTranscriptionPass.
ScopedTask<> LibraryStore::runTranscriptionJob(TranscriptionCoordinatorRef coordinator, TaskHandle task) {
    assertMainThread();
    if (!coordinator) co_return;
    // A pass that ends with the store takes its mark down as it goes.
    struct SentinelOnEnd {
        bool writes;
        // Stays false if the coroutine is destroyed early, and the destructor then takes the mark
        // down. Once true, finishTranscriptionPass does it.
        bool ended = false;
        ~SentinelOnEnd() {
            if (writes && !ended) CrashSentinels().setTranscriptionActive(false);
        }
    } sentinel{writesCrashSentinels()};
    // Cancelling the job's handle (or the store's going) stops the pass at its next check.
    const auto stop = task.token().onCancel([coordinator] { coordinator->cancel(); });
    auto running = store::heldToEnd(*this, coordinator, coordinator->run());
    while (true) {
        const auto value = co_await coordinator->progressStream().nextAsync();
        if (!value) break;
        setTranscriptionProgress(*value);
    }
    // The end of the progress stream is not the end of the run, so the run is awaited before
    // anything is cleared.
    co_await std::move(running);
    sentinel.ended = true;
    co_await finishTranscriptionPass();
}

// The failure text is read before the progress is reset, and the task cleared before the power
// state is worked out. Videos left over are only counted again; no new pass starts from here.
ScopedTask<> LibraryStore::finishTranscriptionPass() {
    assertMainThread();
    if (transcriptionProgress_.phase == TranscriptionProgress::Phase::failed)
        setNoticeMessage(QStringLiteral("Transcription stopped: ") +
                         QString::fromStdString(transcriptionProgress_.failureMessage));
    setTranscriptionProgress(TranscriptionProgress{});
    if (transcriptionTask_) setTranscriptionTask(std::nullopt);
    setTranscriptionCoordinator(nullptr);
    updateWorkPower();
    // The mark must be gone before anything else can crash.
    if (writesCrashSentinels()) CrashSentinels().setTranscriptionActive(false);
    co_await refreshVideosNeedingTranscription();
}

}  // namespace pax
