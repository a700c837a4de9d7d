// Connecting and indexing the Photos library as an archive of its own.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Sources/ArchiveTree.h"
#include "Sources/PhotosIndexer.h"
#include "Store/AppSettings.h"
#include "Store/LibraryPhotosIndexerServices.h"
#include "Store/LibraryStore.h"

namespace pax {

namespace {

// Connects the photo library as one archive record of its own and indexes it in a single
// cancellable pass. scanPhotosLibrary asks for access, finds or inserts the record, builds an
// indexer from the current settings, runs it, then recounts, reloads and starts the follow-up
// work. isConnectingPhotos_ admits one pass at a time, and photosControl_ lets other code cancel
// it. The store can be destroyed while the coroutine is suspended, so a QPointer is tested after
// an await.
constexpr const char* photosArchiveName = "Shotwell Photo Library";

}  // namespace

// Matches on kind, not name, and returns a copy, which stays valid when archives_ is reloaded. A
// freshly inserted record is found only after reloadArchives.
std::optional<Archive> LibraryStore::photosLibraryArchive() const {
    assertMainThread();
    for (const auto& archive : archives_)
        if (archive.kind == ArchiveKind::photosLibrary) return archive;
    return std::nullopt;
}

PhotosIndexer LibraryStore::photosIndexer() const {
    assertMainThread();
    const PreviewGenerator generator = PreviewGenerator::forQuality(settings_.previewQuality());
    // Stays empty while video indexing is off; indexVideo is later set from has_value(), so flag
    // and extractor cannot disagree.
    std::optional<VideoFrameExtractor> extractor;
    if (settings_.indexVideo()) {
        VideoFrameExtractor made;
        made.maxPixelSize = generator.maxPixelSize;
        made.jpegQuality = generator.jpegQuality;
        made.framesPerMinute = 4.0;
        made.frameCap = settings_.videoFrameCap();
        made.perClipTimeout = 20.0;
        made.mediaToolBatchSize = 8;
        extractor = made;
    }
    PhotosIndexer indexer;
    indexer.service = std::make_shared<PhotosLibraryService>(photosLibraryFile_);
    indexer.services =
        std::make_shared<LibraryPhotosIndexerServices>(db_, previewStore_, generator, extractor);
    indexer.previewGenerator = {static_cast<int>(generator.maxPixelSize), generator.jpegQuality};
    indexer.indexVideo = extractor.has_value();
    indexer.allowNetworkThumbnails = settings_.photosNetworkFetch();
    indexer.batchSize = 64;
    indexer.videoBatchSize = 3;
    return indexer;
}

QCoro::Task<> LibraryStore::scanPhotosLibrary() {
    assertMainThread();
    // The hook stands in for the whole pass: it runs before the guards, and neither the database
    // nor the connecting flag is touched here.
    if (scanPhotosLibraryHook) {
        co_await scanPhotosLibraryHook();
        co_return;
    }
    if (!db_ || !previewStore_ || isConnectingPhotos_) co_return;
    // Raised before the first co_await, so a second call on the main thread finds it set and
    // returns. Later exits with the store alive must lower it again, or no further scan could
    // start.
    setIsConnectingPhotos(true);
    QPointer<LibraryStore> self(this);
    const auto database = db_;

    const PhotosAuthorization answer = PhotosLibraryService(photosLibraryFile_).requestAuthorization();
    setPhotosAuthorization(answer);
    if (!allowsPhotosScan(answer)) {
        setIsConnectingPhotos(false);
        co_return;
    }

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
            // A failed insert does not end the scan yet: if the reload below finds no record, the
            // check on archive lowers the flag and leaves.
            qCWarning(lcStore) << "adding the Photos library archive failed:" << error.what();
        }
        if (!self) co_return;
        co_await reloadArchives();
        if (!self) co_return;
    }
    const auto archive = photosLibraryArchive();
    if (!archive || !archive->id) {
        setIsConnectingPhotos(false);
        co_return;
    }
    const std::int64_t archiveID = *archive->id;

    const PhotosIndexer indexer = photosIndexer();
    setPhotosIndexProgress(PhotosIndexProgress{0, 0});
    updateWorkPower();
    setPhotosRefreshBucket(0);
    setIsPhotosPaused(false);
    const auto control = std::make_shared<PhotosIndexControl>();
    setPhotosControl(control);

    try {
        auto report = [self](PhotosIndexer::Progress progress) {
            if (self) self->reportPhotosIndexProgress(progress.done, progress.total);
        };
        co_await indexer.runAsync(archiveID, control->gate(), control->token(), report);
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
        // The pass keeps what it wrote; its failed rows show in the archive.
        qCWarning(lcStore) << "the Photos library pass stopped:" << error.what();
    }
    if (!self) co_return;

    // Reached after success, cancellation and failure alike, since the handlers fall through; rows
    // written by a stopped pass are still counted below.
    setPhotosIndexProgress(std::nullopt);
    setPhotosControl(nullptr);
    setIsPhotosPaused(false);
    updateWorkPower();

    try {
        // Totals are written before the reload, which is how the activity text gets the new
        // counts.
        co_await database->updateArchiveTotalsAsync(archiveID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting the Photos library archive failed:" << error.what();
    }
    if (!self) co_return;
    co_await reloadArchives();
    if (!self) co_return;

    if (const auto scanned = photosLibraryArchive())
        recordActivity(ActivityRecord::Kind::success, QStringLiteral("Scanned Shotwell Photo Library"),
                       formattedCount(scanned->totalPhotos) + QStringLiteral(" photos \u00B7 ") +
                           formattedCount(scanned->totalVideos) + QStringLiteral(" videos indexed"));

    co_await refreshPendingWorkCounts();
    if (!self) co_return;
    startEmbedding();
    // An upgrade task already present is told its tail changed instead of a second one being
    // scheduled.
    if (previewUpgradeTask_)
        setPreviewUpgradeTailChanged(true);
    else
        schedulePreviewUpgrade(false);
    setLibraryRevision(libraryRevision_ + 1);
    setIsConnectingPhotos(false);
}

}  // namespace pax
