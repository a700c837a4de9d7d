// Starting the embedding and transcription passes and mirroring their progress.

#include "Embeddings/EmbeddingCatalog.h"
#include "Embeddings/EmbeddingCoordinator.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Sources/ArchiveTree.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/StoreTasks.h"
#include "Video/TranscriptionCoordinator.h"

namespace pax {

bool LibraryStore::writesCrashSentinels() const {
    return !isRunningTests() || writesCrashSentinelsUnderTestHost_;
}

void LibraryStore::startEmbedding() {
    assertMainThread();
    if (embeddingTask_) return;
    if (!db_ || !previewStore_ || !embedder_) {
        // Without the model's files the search header already says where to
        // put them; a restart would not help.
        if (db_ && previewStore_ && !MobileCLIPEmbedder::modelFilesInstalled()) return;
        setNoticeMessage(QStringLiteral(
            "Search preparation isn't available yet. If the app has finished starting, restart "
            "Paxellon and try again."));
        return;
    }
    EmbeddingProgress progress;
    progress.phase = EmbeddingProgress::Phase::embedding;
    progress.total = photosNeedingEmbedding_;
    setEmbeddingProgress(progress);
    auto coordinator =
        std::make_shared<EmbeddingCoordinator>(libraryCatalog(db_, previewStore_), embedder_, false);
    setEmbeddingCoordinator(coordinator);
    // The handle is in place before the pass can reach its end, which clears it.
    const TaskHandle task(tasks_.token());
    setEmbeddingTask(task);
    store::runHandled(tasks_, task,
                      [this, coordinator](TaskHandle task) { return runEmbeddingJob(coordinator, task); });
    updateWorkPower();
}

void LibraryStore::showEmbeddingPassForTesting(OptionalTask task, EmbeddingProgress progress) {
    assertMainThread();
    setEmbeddingTask(task);
    setEmbeddingProgress(progress);
}

void LibraryStore::startEmbeddingAlongsideRun() {
    assertMainThread();
    setEmbeddingOverlapActive(true);
    startEmbedding();
}

void LibraryStore::stopEmbeddingAlongsideRun() {
    assertMainThread();
    setEmbeddingOverlapActive(false);
    if (const auto coordinator = embeddingCoordinator_) store::cancelEmbeddingPass(coordinator);
}

// The pass ends at its next wait without its end's handling: the change that
// stops it clears what the pass would have cleared.
void LibraryStore::stopEmbeddingPass() {
    assertMainThread();
    if (!embeddingTask_) return;
    embeddingTask_->cancel();
    setEmbeddingTask(std::nullopt);
}

void LibraryStore::resetEmbeddingProgress() {
    assertMainThread();
    setEmbeddingProgress(EmbeddingProgress{});
}

ScopedTask<> LibraryStore::runEmbeddingJob(EmbeddingCoordinatorRef coordinator, TaskHandle task) {
    assertMainThread();
    if (!coordinator) co_return;
    // Cancelling the job's handle (or the store's going) stops the pass at its next check.
    const auto stop = task.token().onCancel([coordinator] { coordinator->requestCancel(); });
    auto running = store::heldToEnd(*this, coordinator, coordinator->run());
    while (true) {
        const auto value = co_await coordinator->progressStream().nextAsync();
        if (!value) break;
        EmbeddingProgress shown = *value;
        if (shown.phase == EmbeddingProgress::Phase::completed)
            shown.phase = EmbeddingProgress::Phase::finalizing;
        setEmbeddingProgress(shown);
    }
    co_await std::move(running);
    // The pass still publishes what it embedded. Tagging that stopped, or left
    // photos untagged, says so in the activity centre, where the pass was
    // followed; those photos wait for the next pass, which the next start begins.
    const QString retried = QStringLiteral("Paxellon tries again the next time it starts.");
    if (const auto& failure = coordinator->taggingFailure()) {
        recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Tagging stopped"),
                       QString::fromStdString(*failure) + u' ' + retried);
    } else if (const std::int64_t left = coordinator->recordsLeftUntagged(); left > 0) {
        recordActivity(ActivityRecord::Kind::failed,
                       QStringLiteral("Couldn't tag ") + formattedCount(left) +
                           (left == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos")),
                       retried);
    }
    IDList embedded = coordinator->embeddedIDs();
    const bool overflow = coordinator->embeddedOverflow();
    if (embeddingTask_ && !(*embeddingTask_ == task)) {
        // A newer pass took over after this one was cancelled: its end
        // publishes what this one embedded.
        IDList deferred = deferredEmbedIDs_;
        deferred.insert(deferred.end(), embedded.begin(), embedded.end());
        setDeferredEmbedIDs(deferred);
        if (overflow) setDeferredEmbedOverflow(true);
        co_return;
    }
    co_await finishEmbeddingPass(std::move(embedded), overflow);
}

void LibraryStore::startTranscription() {
    assertMainThread();
    if (!db_) return;
    if (!settings_.transcribeVideo()) return;
    if (transcriptionSuspendedThisSession_) return;
    if (transcriptionTask_ || isEmbeddingRunning()) return;
    if (indexing_) return;
    if (videosNeedingTranscription_ <= 0) return;
    std::shared_ptr<Transcriber> transcriber =
        services_.makeTranscriber ? services_.makeTranscriber() : std::make_shared<PocketsphinxTranscriber>();
    // Without a recognition model nothing could be transcribed.
    if (!transcriber || !transcriber->isAvailable()) {
        qCInfo(lcStore) << "no speech recognition model is installed; videos are not transcribed";
        return;
    }
    if (writesCrashSentinels()) CrashSentinels().setTranscriptionActive(true);
    TranscriptionProgress progress;
    progress.phase = TranscriptionProgress::Phase::transcribing;
    progress.total = videosNeedingTranscription_;
    setTranscriptionProgress(progress);
    auto coordinator = std::make_shared<TranscriptionCoordinator>(db_, std::move(transcriber));
    setTranscriptionCoordinator(coordinator);
    const TaskHandle task(tasks_.token());
    setTranscriptionTask(task);
    store::runHandled(tasks_, task, [this, coordinator](TaskHandle task) {
        return runTranscriptionJob(coordinator, task);
    });
    updateWorkPower();
}

}  // namespace pax
