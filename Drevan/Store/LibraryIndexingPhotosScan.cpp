// Connecting and indexing the Photos library as an archive of its own, and
// pausing its pass.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Sources/ArchiveTree.h"
#include "Sources/PhotosIndexer.h"
#include "Store/AppSettings.h"
#include "Store/LibraryIndexing.h"
#include "Store/LibraryPhotosIndexerServices.h"

namespace pax {

namespace {

// Takes the photo library through one indexing pass: scanPhotosLibrary asks for access, adds an
// archive record if the list has none, awaits a PhotosIndexer built from the settings, then
// recounts and starts the work that follows. The state is shared through links_:
// isConnectingPhotos admits one scan at a time, and photosControl is the handle by which the pause
// and resume methods reach the running pass. The methods belong to the main thread.
constexpr const char* photosArchiveName = "Shotwell Photo Library";

}  // namespace

// Copies the first archive of this kind out of the list, so the result stays usable when a later
// reload changes that list. With no such archive the result is empty, which the scan takes as the
// sign to add one.
std::optional<Archive> LibraryIndexing::photosLibraryArchive() const {
    assertMainThread();
    for (const auto& archive : *context_.archives)
        if (archive.kind == ArchiveKind::photosLibrary) return archive;
    return std::nullopt;
}

// Builds a fresh indexer from the settings as they are at this moment, so a setting changed during
// a pass takes effect with the next one.
PhotosIndexer LibraryIndexing::photosIndexer() const {
    assertMainThread();
    const PreviewGenerator generator = PreviewGenerator::forQuality(context_.settings->previewQuality());
    // Stays empty when video indexing is off; indexVideo below is read from it, so the flag and
    // the extractor cannot disagree.
    std::optional<VideoFrameExtractor> extractor;
    if (context_.settings->indexVideo()) {
        VideoFrameExtractor made;
        // Video frames take their size and JPEG quality from the generator used for stills, so
        // both follow the one preview quality setting.
        made.maxPixelSize = generator.maxPixelSize;
        made.jpegQuality = generator.jpegQuality;
        made.framesPerMinute = 4.0;
        made.frameCap = context_.settings->videoFrameCap();
        made.perClipTimeout = 20.0;
        made.mediaToolBatchSize = 8;
        extractor = made;
    }
    PhotosIndexer indexer;
    indexer.service = std::make_shared<PhotosLibraryService>(*links_.photosLibraryFile);
    indexer.services =
        std::make_shared<LibraryPhotosIndexerServices>(db(), previewStore(), generator, extractor);
    indexer.previewGenerator = {static_cast<int>(generator.maxPixelSize), generator.jpegQuality};
    indexer.indexVideo = extractor.has_value();
    indexer.allowNetworkThumbnails = context_.settings->photosNetworkFetch();
    indexer.batchSize = 64;
    indexer.videoBatchSize = 3;
    return indexer;
}

ScopedTask<> LibraryIndexing::scanPhotosLibrary() {
    assertMainThread();
    if (*links_.scanPhotosLibraryHook) {
        co_await (*links_.scanPhotosLibraryHook)();
        co_return;
    }
    // The flag is tested and set with no suspension in between, so a second call made while the
    // first is waiting returns here. From here on each way out has to clear it again, or no later
    // scan could start.
    if (!db() || !previewStore() || *links_.isConnectingPhotos) co_return;
    links_.isConnectingPhotos.set(true);
    const auto database = db();

    const PhotosAuthorization answer = PhotosLibraryService(*links_.photosLibraryFile).requestAuthorization();
    links_.photosAuthorization.set(answer);
    if (!allowsPhotosScan(answer)) {
        links_.isConnectingPhotos.set(false);
        co_return;
    }

    // The record is added once; later scans find it and reuse its id. A failed insert is only
    // logged, because the lookup after the reload decides whether the scan can go on.
    if (!photosLibraryArchive()) {
        Archive record;
        record.name = photosArchiveName;
        record.kind = ArchiveKind::photosLibrary;
        record.previewStorage = PreviewStorageLocation::internalSSD;
        record.createdAt = now();
        record.updatedAt = record.createdAt;
        try {
            co_await database->insertArchiveAsync(record);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "adding the Photos library archive failed:" << error.what();
        }
        co_await links_.reloadArchives();
    }
    // Looked up again because the id is needed and the local record was never given one; it comes
    // with the reloaded list.
    const auto archive = photosLibraryArchive();
    if (!archive || !archive->id) {
        links_.isConnectingPhotos.set(false);
        co_return;
    }
    const std::int64_t archiveID = *archive->id;

    const PhotosIndexer indexer = photosIndexer();
    links_.photosIndexProgress.set(PhotosIndexProgress{0, 0});
    links_.updateWorkPower();
    links_.photosRefreshBucket.set(0);
    links_.isPhotosPaused.set(false);
    // Shared between links_, the cancel callback and this coroutine, so the control outlives
    // whichever of them lets go first.
    const auto control = std::make_shared<PhotosIndexControl>();
    links_.photosControl.set(control);

    try {
        // The pass reports on the main thread; a report that comes once this
        // concern is cancelled or gone is dropped.
        auto report = [scope = tasks_.token(), this](PhotosIndexer::Progress progress) {
            if (!scope.isCancelled()) reportPhotosIndexProgress(progress.done, progress.total);
        };
        // The pass stops with this concern.
        const auto stop = tasks_.token().onCancel([control] { control->cancel(); });
        co_await indexer.runAsync(archiveID, control->gate(), control->token(), report);
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
        // The pass keeps what it wrote; its failed rows show in the archive.
        qCWarning(lcStore) << "the Photos library pass stopped:" << error.what();
    }

    // Reached after a finished, a cancelled and a failed pass alike. Dropping the control here
    // means a late pause or resume finds nothing to act on.
    links_.photosIndexProgress.set(std::nullopt);
    links_.photosControl.set(nullptr);
    links_.isPhotosPaused.set(false);
    links_.updateWorkPower();

    try {
        co_await database->updateArchiveTotalsAsync(archiveID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting the Photos library archive failed:" << error.what();
    }
    co_await links_.reloadArchives();

    // The totals come from the list reloaded after the recount. If the archive has left the list
    // meanwhile, no activity is recorded.
    if (const auto scanned = photosLibraryArchive())
        context_.recordActivity(ActivityRecord::Kind::success,
                                QStringLiteral("Scanned Shotwell Photo Library"),
                                formattedCount(scanned->totalPhotos) + QStringLiteral(" photos \u00B7 ") +
                                    formattedCount(scanned->totalVideos) + QStringLiteral(" videos indexed"));

    co_await links_.refreshPendingWorkCounts();
    links_.startEmbedding();
    links_.notePreviewUpgradeTailChange();
    context_.moveLibraryRevision();
    // Cleared last, so a new scan cannot begin while the counts and the follow-up work of this one
    // are still being settled.
    links_.isConnectingPhotos.set(false);
}

// Without a running pass only the flag changes, and the next scan resets it before it publishes
// its control.
void LibraryIndexing::pausePhotosScan() {
    assertMainThread();
    if (*links_.photosControl) (*links_.photosControl)->pause();
    links_.isPhotosPaused.set(true);
}

void LibraryIndexing::resumePhotosScan() {
    assertMainThread();
    if (*links_.photosControl) (*links_.photosControl)->resume();
    links_.isPhotosPaused.set(false);
}

}  // namespace pax
