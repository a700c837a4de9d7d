// Removing one archive from the library, and the settings' Clear Everything.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Search/SearchService.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

namespace pax {

// Removes one archive, or all of them together with the settings, and brings the store's view back
// in line. removeArchive takes isMutatingArchives_ and hands over to deleteArchiveData;
// clearEverything takes the same flag and runs its own loop, so neither starts while the other
// runs. Both stop a run that is in the way, delete records, then previews, then drop search
// caches, reload and raise the revision. beginPreviewUpgradeMutation opens that stretch and
// endPreviewUpgradeMutation closes it. After an await the QPointer is tested before members are
// used again.
void LibraryStore::dismissIndexingRun() {
    if (liveRefreshTask_) {
        liveRefreshTask_->cancel();
        setLiveRefreshTask(std::nullopt);
    }
    setIndexing(nullptr);
    setIsIndexingExpanded(false);
}

// Taken by value, because the coroutine suspends and a reload could replace the entry the caller
// passed. Failure is not returned; deleteArchiveData reports it as a notice.
QCoro::Task<> LibraryStore::removeArchive(Archive archive) {
    assertMainThread();
    if (isMutatingArchives_) co_return;
    QPointer<LibraryStore> self(this);
    setIsMutatingArchives(true);
    setBusyMessage(QStringLiteral("Removing ") + QString::fromStdString(archive.name) + QStringLiteral("…"));
    co_await deleteArchiveData(archive);
    if (!self) co_return;
    setIsMutatingArchives(false);
    setBusyMessage(std::nullopt);
}

QCoro::Task<> LibraryStore::deleteArchiveData(Archive archive) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const auto database = db_;
    // Leaves before beginPreviewUpgradeMutation, so there is no open mutation to close.
    if (!database || !archive.id) co_return;
    const std::int64_t id = *archive.id;
    co_await beginPreviewUpgradeMutation();
    if (!self) co_return;
    // A run on another archive carries on; only this archive's run is stopped and dismissed.
    if (indexing_ && indexing_->archiveID() == archive.id) {
        setSuppressCancelRecord(true);
        co_await stopRunForChange(indexing_);
        if (!self) co_return;
        dismissIndexingRun();
    }
    // The archive stays in archives_ until the reload, so an id left queued could still be picked
    // by processScanNewQueue during the delete.
    IDList queue = scanNewQueue_;
    std::erase(queue, id);
    setScanNewQueue(queue);
    if (archive.kind == ArchiveKind::photosLibrary && photosControl_) photosControl_->cancel();
    bool deleted = true;
    try {
        co_await database->deleteArchiveAsync(id);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "removing an archive's records failed:" << error.what();
        deleted = false;
    }
    if (!self) co_return;
    // Previews go only with their records: an archive left in the sidebar
    // keeps its tiles.
    if (!deleted)
        setNoticeMessage(QStringLiteral("Couldn't remove ") + QString::fromStdString(archive.name) +
                         QStringLiteral(". Its photos are still in the library; try again."));
    // Null after a failed delete, which skips the block. A preview error is swallowed, as the
    // records are already gone by then.
    if (const auto previews = deleted ? previewStore_ : nullptr) {
        try {
            co_await previews->deleteArchiveAsync(id);
            co_await previews->deleteCheckpointsAsync();
        } catch (const std::exception&) {
        }
        if (!self) co_return;
    }
    if (const auto search = searchService_) {
        co_await search->invalidateCaches();
        if (!self) co_return;
    }
    setEmbeddingIndex(nullptr);
    co_await reclaimDiskSpace(removalReclaimThreshold);
    if (!self) co_return;
    co_await reloadArchives();
    if (!self) co_return;
    setLibraryRevision(libraryRevision_ + 1);
    // The store goes in as a parameter, which is copied into the coroutine frame; a capture would
    // die with the temporary lambda at the end of the statement. The task is not awaited, so the
    // removal does not wait for it.
    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->discardSearchIndexAfterArchiveChange();
    }(self);
    endPreviewUpgradeMutation();
}

QCoro::Task<> LibraryStore::clearEverything() {
    assertMainThread();
    // One archive change at a time: not beside a removal or a new location.
    if (isMutatingArchives_) co_return;
    QPointer<LibraryStore> self(this);
    setIsMutatingArchives(true);
    co_await beginPreviewUpgradeMutation();
    if (!self) co_return;
    if (agentAccess_) {
        agentAccess_->stop();
        agentAccess_->setLibrary(this);
        agentAccess_->setAllowCollections(false);
    }
    settings_.defaults().setBool("agents.enabled", false);
    if (indexing_) {
        co_await stopRunForChange(indexing_);
        if (!self) co_return;
    }
    if (photosControl_) photosControl_->cancel();
    dismissIndexingRun();
    if (embeddingTask_) {
        embeddingTask_->cancel();
        setEmbeddingTask(std::nullopt);
    }
    // Queued, so the cancel runs later from the event loop, and Qt drops it if the store is
    // destroyed first.
    if (const auto coordinator = transcriptionCoordinator_)
        QMetaObject::invokeMethod(
            this, [coordinator] { store::cancelTranscriptionPass(coordinator); }, Qt::QueuedConnection);
    updateWorkPower();
    if (remoteHost_) {
        co_await remoteHost_->resetRemoteStorage();
        if (!self) co_return;
    }
    const auto database = db_;
    const auto previews = previewStore_;
    bool everyArchiveDeleted = true;
    // Walks a copy, since archives_ may change while a delete is awaited. With three archives of
    // which the second fails, the previews of the first and third go, those of the second stay,
    // deleteAllAsync is skipped and the notice is shown.
    for (const auto& archive : ArchiveList(archives_)) {
        if (!archive.id) continue;
        const std::int64_t id = *archive.id;
        bool deleted = true;
        if (database) {
            try {
                co_await database->deleteArchiveAsync(id);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "clearing an archive's records failed:" << error.what();
                deleted = false;
                everyArchiveDeleted = false;
            }
        }
        // Without a database, deleted stays true, so the previews are still removed.
        if (previews && deleted) {
            try {
                co_await previews->deleteArchiveAsync(id);
            } catch (const std::exception&) {
            }
        }
        if (!self) co_return;
    }
    if (!everyArchiveDeleted)
        setNoticeMessage(QStringLiteral(
            "Some archives couldn't be cleared; their photos are still in the library. Try again."));
    if (previews && everyArchiveDeleted) {
        try {
            co_await previews->deleteAllAsync();
        } catch (const std::exception&) {
        }
        if (!self) co_return;
    }
    if (const auto search = searchService_) {
        co_await search->invalidateCaches();
        if (!self) co_return;
    }
    // Comes before setIndexVideo(true) below, which the reset could otherwise overwrite.
    settings_.resetToDefaults();
    setSelectedArchiveID(std::nullopt);
    setFolderCountsByArchive({});
    setEmbeddingProgress(EmbeddingProgress{});
    co_await reclaimDiskSpace(1);
    if (!self) co_return;
    co_await reloadArchives();
    if (!self) co_return;
    co_await reloadCollections();
    if (!self) co_return;
    co_await refreshPendingWorkCounts();
    if (!self) co_return;
    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->discardSearchIndexAfterArchiveChange();
    }(self);
    settings_.setIndexVideo(true);
    setTranscribeVideo(true);
    settings_.defaults().remove("hasSeenTour");
    Q_EMIT AppNotifications::instance().showDrevanTour();
    setLibraryRevision(libraryRevision_ + 1);
    endPreviewUpgradeMutation();
    setIsMutatingArchives(false);
}

}  // namespace pax
