// Removing one archive from the library, and the settings' Clear Everything.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Search/SearchService.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryArchives.h"

namespace pax {

// Wraps deleteArchiveData in the flag that clearEverything also tests, so a second archive change
// that starts meanwhile returns at once and does nothing. The flag and the busy message are
// cleared on the way out even when the records couldn't be deleted, because that failure is
// reported inside and not thrown.
ScopedTask<> LibraryArchives::removeArchive(Archive archive) {
    assertMainThread();
    if (links_.isMutatingArchives.get()) co_return;
    links_.isMutatingArchives.set(true);
    context_.busyMessage.set(QStringLiteral("Removing ") + QString::fromStdString(archive.name) +
                             QStringLiteral("…"));
    co_await deleteArchiveData(archive);
    links_.isMutatingArchives.set(false);
    context_.busyMessage.set(std::nullopt);
}

// Stops the work that could touch the archive, deletes its records, then its previews, and last
// refreshes what was built from them. It doesn't test isMutatingArchives itself; the caller sets
// that flag.
ScopedTask<> LibraryArchives::deleteArchiveData(Archive archive) {
    assertMainThread();
    const auto database = db();
    // This return comes before the preview upgrade mutation begins, so there is nothing to end.
    // Any return added below has to call endPreviewUpgradeMutation first.
    if (!database || !archive.id) co_return;
    const std::int64_t id = *archive.id;
    co_await links_.beginPreviewUpgradeMutation();
    // Only a run on this very archive is stopped; a run on another one carries on. The stop is
    // awaited so that it comes before the records are deleted.
    if (links_.indexing.get() && links_.indexing.get()->archiveID() == archive.id) {
        co_await links_.stopRunForChange(links_.indexing.get());
        links_.dismissIndexingRun();
    }
    links_.forgetQueuedArchive(id);
    if (archive.kind == ArchiveKind::photosLibrary && links_.photosControl.get())
        links_.photosControl.get()->cancel();
    bool deleted = true;
    try {
        co_await database->deleteArchiveAsync(id);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "removing an archive's records failed:" << error.what();
        deleted = false;
    }
    // Previews go only with their records: an archive left in the sidebar
    // keeps its tiles.
    if (!deleted)
        context_.noticeMessage.set(QStringLiteral("Couldn't remove ") + QString::fromStdString(archive.name) +
                                   QStringLiteral(". Its photos are still in the library; try again."));
    // A failed delete makes this pointer null, which skips the whole preview step.
    if (const auto previews = deleted ? context_.previewStore.get() : nullptr) {
        try {
            // An error here is dropped: the records are already gone, and the archive still has to
            // leave the list below.
            co_await previews->deleteArchiveAsync(id);
            co_await previews->deleteCheckpointsAsync();
        } catch (const std::exception&) {
        }
    }
    if (const auto search = links_.searchService.get()) {
        co_await search->invalidateCaches();
    }
    links_.forgetEmbeddingIndex();
    co_await links_.reclaimDiskSpace(LibraryStore::removalReclaimThreshold);
    // Runs after a failed delete too, so the list shows what the database really holds.
    co_await reloadArchives();
    context_.moveLibraryRevision();
    // Started as a separate task and not awaited, so the removal can finish before the search
    // index is discarded.
    tasks_.start([this] { return discardSearchIndexAfterArchiveChange(); });
    links_.endPreviewUpgradeMutation();
}

// Stops the background work first, then deletes archive by archive, and resets settings and counts
// last. An archive whose records can't be deleted stays with its previews while the others still
// go.
ScopedTask<> LibraryArchives::clearEverything() {
    assertMainThread();
    // One archive change at a time: not beside a removal or a new location.
    if (links_.isMutatingArchives.get()) co_return;
    links_.isMutatingArchives.set(true);
    co_await links_.beginPreviewUpgradeMutation();
    links_.stopAgentAccess();
    context_.settings->defaults().setBool("agents.enabled", false);
    // Unlike a single removal, this stops the run whichever archive it is on.
    if (links_.indexing.get()) {
        co_await links_.stopRunForChange(links_.indexing.get());
    }
    if (links_.photosControl.get()) links_.photosControl.get()->cancel();
    links_.dismissIndexingRun();
    links_.stopEmbeddingPass();
    // The queued call runs later from the owner's event loop, not at this point. The coordinator
    // is captured by value, so the call doesn't depend on this coroutine's locals.
    if (const auto coordinator = links_.transcriptionCoordinator.get())
        QMetaObject::invokeMethod(
            context_.owner, [coordinator] { store::cancelTranscriptionPass(coordinator); },
            Qt::QueuedConnection);
    links_.updateWorkPower();
    if (auto* host = links_.remoteHost()) {
        co_await host->resetRemoteStorage();
    }
    const auto database = db();
    const auto previews = context_.previewStore.get();
    bool everyArchiveDeleted = true;
    // The loop walks a copy, because the store's list may be set anew while a delete is awaited.
    for (const auto& archive : ArchiveList(links_.archives.get())) {
        if (!archive.id) continue;
        const std::int64_t id = *archive.id;
        // Two flags are kept: this one decides about one archive's previews, everyArchiveDeleted
        // about the sweep after the loop.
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
        if (previews && deleted) {
            try {
                co_await previews->deleteArchiveAsync(id);
            } catch (const std::exception&) {
            }
        }
    }
    if (!everyArchiveDeleted)
        context_.noticeMessage.set(QStringLiteral(
            "Some archives couldn't be cleared; their photos are still in the library. Try again."));
    // The full sweep would also take the tiles of an archive that stayed, so a single failed
    // delete rules it out.
    if (previews && everyArchiveDeleted) {
        try {
            co_await previews->deleteAllAsync();
        } catch (const std::exception&) {
        }
    }
    if (const auto search = links_.searchService.get()) {
        co_await search->invalidateCaches();
    }
    // The reset has to come before the settings written further down, or it could undo them.
    context_.settings->resetToDefaults();
    links_.selectedArchiveID.set(std::nullopt);
    links_.clearFolderCounts();
    links_.resetEmbeddingProgress();
    co_await links_.reclaimDiskSpace(1);
    // The archive list is reloaded before the collections and the pending counts, so these are
    // refreshed with the new list in place.
    co_await reloadArchives();
    co_await links_.reloadCollections();
    co_await links_.refreshPendingWorkCounts();
    tasks_.start([this] { return discardSearchIndexAfterArchiveChange(); });
    context_.settings->setIndexVideo(true);
    links_.setTranscribeVideo(true);
    // The mark for a tour already seen is removed, and the tour is asked for at once.
    context_.settings->defaults().remove("hasSeenTour");
    Q_EMIT AppNotifications::instance().showDrevanTour();
    context_.moveLibraryRevision();
    // The two states are released in the reverse order of their start, so other archive changes
    // stay shut out until the preview upgrade mutation has ended.
    links_.endPreviewUpgradeMutation();
    links_.isMutatingArchives.set(false);
}

}  // namespace pax
