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

namespace pax {

namespace {

bool runIsActive(const IndexingRef& indexing) {
    return indexing && !indexing->progress().phase.isTerminal();
}

}  // namespace

void LibraryStore::updateWorkPower() {
    assertMainThread();
    if (runIsActive(indexing_)) {
        workPower().setWorking(true);
        return;
    }
    workPower().setWorking(photosIndexProgress_.has_value() || embeddingTask_.has_value() ||
                           transcriptionTask_.has_value());
}

QCoro::Task<> LibraryStore::finishEmbeddingPass(IDList embeddedIDs, bool overflow) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const auto finishing = [this] {
        setEmbeddingProgress(EmbeddingProgress{});
        if (embeddingTask_) setEmbeddingTask(std::nullopt);
        setEmbeddingCoordinator(nullptr);
        setEmbeddingOverlapActive(false);
    };
    if (embeddingProgress_.phase == EmbeddingProgress::Phase::failed) {
        setNoticeMessage(QStringLiteral("Preparing search stopped: ") +
                         QString::fromStdString(embeddingProgress_.message));
        finishing();
        updateWorkPower();
        co_await refreshPendingWorkCounts();
        co_return;
    }
    if (runIsActive(indexing_)) {
        IDList deferred = deferredEmbedIDs_;
        deferred.insert(deferred.end(), embeddedIDs.begin(), embeddedIDs.end());
        setDeferredEmbedIDs(deferred);
        if (overflow) setDeferredEmbedOverflow(true);
        co_await refreshPendingWorkCounts();
    } else {
        co_await publishDeferredEmbeddings(std::move(embeddedIDs), overflow);
    }
    if (!self) co_return;
    finishing();
    startTranscription();
    updateWorkPower();
}

QCoro::Task<> LibraryStore::publishDeferredEmbeddings(IDList passIDs, bool passOverflow) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    IDList ids = deferredEmbedIDs_;
    ids.insert(ids.end(), passIDs.begin(), passIDs.end());
    const bool overflow = passOverflow || deferredEmbedOverflow_;
    setDeferredEmbedIDs({});
    setDeferredEmbedOverflow(false);

    co_await regroupStacksAfterEmbedding(ids, overflow);
    if (!self) co_return;
    co_await refreshPendingWorkCounts();
    if (!self) co_return;
    auto publish = [self, ids, overflow]() -> QCoro::Task<> {
        if (self) co_await self->publishEmbeddings(ids, overflow);
    };
    co_await enqueueEmbeddingIndexMutation(publish);
    if (!self) co_return;
    if (const auto database = db_) {
        try {
            co_await database->optimizeAsync();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "optimising the library database failed:" << error.what();
        }
    }
}

QCoro::Task<> LibraryStore::regroupStacksAfterEmbedding(IDList photoIDs, bool overflow) {
    assertMainThread();
    if (overflow) {
        co_await regroupStacks(true, std::nullopt, std::nullopt);
        co_return;
    }
    QPointer<LibraryStore> self(this);
    const auto database = db_;
    IDSet dirty;
    if (database) {
        try {
            dirty = co_await database->dirtyStackArchiveIDsAsync();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "reading the archives to regroup failed:" << error.what();
            dirty.clear();
        }
        if (!self) co_return;
    }
    if (!photoIDs.empty()) {
        std::optional<IDSet> archives;
        if (database) {
            try {
                archives = co_await database->archiveIDsOfPhotosAsync(photoIDs);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "reading the archives of new embeddings failed:" << error.what();
            }
            if (!self) co_return;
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

QCoro::Task<> LibraryStore::refreshVideosNeedingTranscription() {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    QPointer<LibraryStore> self(this);
    std::int64_t count = 0;
    try {
        count = co_await database->countVideosNeedingTranscriptAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting videos without a transcript failed:" << error.what();
        count = 0;
    }
    if (!self) co_return;
    setVideosNeedingTranscription(count);
}

void LibraryStore::setTranscribeVideo(bool on) {
    assertMainThread();
    if (on && transcriptionSuspendedThisSession_) setTranscriptionSuspendedThisSession(false);
    settings_.setTranscribeVideo(on);
    settings_.save();
    if (on) {
        [](QPointer<LibraryStore> store) -> QCoro::Task<> {
            if (!store) co_return;
            co_await store->refreshVideosNeedingTranscription();
            if (store) store->startTranscription();
        }(QPointer<LibraryStore>(this));
        return;
    }
    // The pass stops by itself at its next check and then ends as usual.
    if (auto coordinator = transcriptionCoordinator_) coordinator->cancel();
}

QCoro::Task<> LibraryStore::runTranscriptionJob(TranscriptionCoordinatorRef coordinator) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    if (!coordinator) co_return;
    const bool writesSentinel = writesCrashSentinels();
    auto running = coordinator->run();
    while (true) {
        const auto value = co_await coordinator->progressStream().nextAsync();
        if (!value) break;
        if (self) setTranscriptionProgress(*value);
    }
    co_await std::move(running);
    if (!self) {
        if (writesSentinel) CrashSentinels().setTranscriptionActive(false);
        co_return;
    }
    co_await finishTranscriptionPass();
}

QCoro::Task<> LibraryStore::finishTranscriptionPass() {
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
