#include "Sources/PhotosIndexer.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Sources/PlausibleDate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>

namespace pax {

PhotosIndexerServices::~PhotosIndexerServices() = default;

AppDatabasePhotosCatalogue::AppDatabasePhotosCatalogue(std::shared_ptr<AppDatabase> database)
    : database_(std::move(database)) {}

std::unordered_set<std::string> AppDatabasePhotosCatalogue::knownRelativePaths(std::int64_t archiveId) {
    return database_->dbWriter().read([&](Connection& connection) {
        return AppDatabase::knownRelativePaths(connection, archiveId, std::nullopt);
    });
}

std::vector<std::int64_t> AppDatabasePhotosCatalogue::insertPhotos(std::vector<Photo> photos) {
    return database_->insertPhotos(std::move(photos));
}

std::tuple<std::int64_t, std::vector<std::int64_t>, std::vector<std::int64_t>>
AppDatabasePhotosCatalogue::replaceVideoRows(Photo video, std::vector<Photo> frames, Date now) {
    auto result = database_->dbWriter().write([&](Connection& connection) {
        return AppDatabase::photoIDsForPath(connection, std::move(video), std::move(frames), now);
    });
    return {result.posterId, std::move(result.frameIds), std::move(result.removedIds)};
}

void AppDatabasePhotosCatalogue::markComplete(const std::vector<std::int64_t>& photoIds) {
    if (photoIds.empty()) return;
    database_->dbWriter().write(
        [&](Connection& connection) { AppDatabase::setProcessingState(connection, photoIds); });
}

void AppDatabasePhotosCatalogue::markFailed(const std::vector<std::int64_t>& photoIds,
                                            const std::string& message) {
    if (photoIds.empty()) return;
    database_->dbWriter().write(
        [&](Connection& connection) { AppDatabase::markPhotosFailed(connection, photoIds, message); });
}

Date PhotosIndexer::fileModifiedDate(const PhotosAsset& asset, Date now) {
    if (auto modified = plausibleCaptureDate(asset.modificationDate, now)) return *modified;
    if (auto created = plausibleCaptureDate(asset.creationDate, now)) return *created;
    return now;
}

std::optional<std::string> PhotosIndexer::mergeLocation(const std::optional<std::string>& json,
                                                        const PhotosAsset& asset) {
    QJsonObject object;
    if (json) {
        const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(*json));
        if (document.isObject()) object = document.object();
    }
    if (!object.contains("latitude") && asset.latitude) object["latitude"] = *asset.latitude;
    if (!object.contains("longitude") && asset.longitude) object["longitude"] = *asset.longitude;
    if (object.isEmpty()) return json;
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

Photo PhotosIndexer::baseRecord(const PhotosAsset& asset, std::int64_t archiveId, Date now) {
    Photo photo;
    photo.archiveId = archiveId;
    photo.relativePath = asset.localIdentifier;
    photo.fileName = asset.fileName;
    photo.fileExtension = asset.fileExtension;
    const auto slash = asset.localIdentifier.rfind('/');
    photo.folderPath = slash == std::string::npos ? std::string() : asset.localIdentifier.substr(0, slash);
    photo.fileSize = 0;
    photo.fileModifiedAt = fileModifiedDate(asset, now);
    photo.isRepresentative = true;
    photo.stackOrder = 0;
    photo.createdAt = now;
    photo.updatedAt = now;
    return photo;
}

Photo PhotosIndexer::failedRecord(const PhotosAsset& asset, std::int64_t archiveId, Date now) {
    Photo photo = baseRecord(asset, archiveId, now);
    photo.capturedAt = plausibleCaptureDate(asset.creationDate, now);
    photo.processingState = ProcessingState::failed;
    photo.errorMessage = unreadableOriginalMessage;
    return photo;
}

std::optional<std::pair<Photo, Blob>> PhotosIndexer::processPhoto(const PhotosAsset& asset,
                                                                  std::int64_t archiveId) const {
    const Date started = now();
    Photo photo = baseRecord(asset, archiveId, started);
    photo.pixelWidth = asset.pixelWidth;
    photo.pixelHeight = asset.pixelHeight;
    photo.capturedAt = plausibleCaptureDate(asset.creationDate, started);
    photo.processingState = ProcessingState::complete;

    if (auto data = service->imageData(asset.localIdentifier, false)) {
        if (auto result = services->generateFromImageData(*data)) {
            photo.fileSize = static_cast<std::int64_t>(data->size());
            if (result->capturedAt) photo.capturedAt = result->capturedAt;
            photo.cameraMake = result->cameraMake;
            photo.cameraModel = result->cameraModel;
            photo.lensModel = result->lensModel;
            photo.iso = result->iso;
            photo.aperture = result->aperture;
            photo.focalLength = result->focalLength;
            photo.shutterSeconds = result->shutterSeconds;
            photo.orientation = result->orientation;
            if (result->pixelWidth) photo.pixelWidth = result->pixelWidth;
            if (result->pixelHeight) photo.pixelHeight = result->pixelHeight;
            photo.metadataJSON = mergeLocation(result->metadataJSON, asset);
            photo.perceptualHash = services->differenceHash(
                result->fingerprintPreview ? *result->fingerprintPreview : result->previewBytes);
            return std::pair{std::move(photo), std::move(result->previewBytes)};
        }
    }

    const auto rendered =
        service->image(asset.localIdentifier, previewGenerator.maxPixelSize, allowNetworkThumbnails);
    if (!rendered) return std::nullopt;
    auto encoded =
        services->encodeThumbnail(*rendered, true, std::min(previewGenerator.jpegQuality + 0.05, 0.8));
    if (!encoded) encoded = services->encodeThumbnail(*rendered, false, previewGenerator.jpegQuality);
    if (!encoded) return std::nullopt;
    photo.metadataJSON = mergeLocation(std::nullopt, asset);
    photo.perceptualHash = services->differenceHash(*encoded);
    return std::pair{std::move(photo), std::move(*encoded)};
}

bool PhotosIndexer::processVideo(const PhotosAsset& asset, std::int64_t archiveId) const {
    if (!indexVideo) return true;
    const Date started = now();
    std::optional<PhotosVideoRows> rows;
    if (auto box = service->rawAVAsset(asset.localIdentifier)) {
        Photo video = baseRecord(asset, archiveId, started);
        video.processingState = ProcessingState::pending;
        try {
            rows = services->extractVideo(*box, std::move(video), asset.creationDate, started);
        } catch (...) {
            rows.reset();
        }
    }
    if (!rows) {
        services->insertPhotos({failedRecord(asset, archiveId, started)});
        return true;
    }
    rows->video.metadataJSON = mergeLocation(rows->video.metadataJSON, asset);
    rows->video.perceptualHash = services->differenceHash(rows->posterJpeg);
    // Complete only once the poster and frames are stored.
    const ProcessingState finished = rows->video.processingState;
    rows->video.processingState = ProcessingState::pending;
    std::vector<Photo> frames;
    frames.reserve(rows->frames.size());
    for (auto& frame : rows->frames) {
        frames.push_back(frame.first);
        if (frames.back().processingState == ProcessingState::complete)
            frames.back().processingState = ProcessingState::pending;
    }
    std::int64_t videoId = 0;
    std::vector<std::int64_t> frameIds, removed;
    std::tie(videoId, frameIds, removed) =
        services->replaceVideoRows(rows->video, std::move(frames), started);
    try {
        services->deletePreviews(removed);
    } catch (...) {
        // Orphaned previews only cost space; the rows are gone.
    }
    std::vector<StoredPreview> previews{{videoId, archiveId, rows->posterJpeg}};
    std::vector<std::int64_t> ids{videoId};
    for (std::size_t i = 0; i < frameIds.size() && i < rows->frames.size(); ++i) {
        previews.push_back({frameIds[i], archiveId, rows->frames[i].second});
        ids.push_back(frameIds[i]);
    }
    try {
        services->savePreviews(previews);
    } catch (...) {
        services->markFailed(ids, previewNotSavedMessage);
        return false;
    }
    if (finished == ProcessingState::complete) services->markComplete(ids);
    return true;
}

bool PhotosIndexer::writePhotoBatch(std::vector<std::pair<Photo, Blob>> results,
                                    std::int64_t archiveId) const {
    if (results.empty()) return true;
    std::vector<Photo> records;
    records.reserve(results.size());
    for (const auto& result : results) {
        records.push_back(result.first);
        // Complete only once its preview is stored.
        records.back().processingState = ProcessingState::pending;
    }
    const std::vector<std::int64_t> ids = services->insertPhotos(std::move(records));
    std::vector<StoredPreview> previews;
    for (std::size_t i = 0; i < ids.size() && i < results.size(); ++i)
        previews.push_back({ids[i], archiveId, std::move(results[i].second)});
    try {
        services->savePreviews(previews);
    } catch (...) {
        services->markFailed(ids, previewNotSavedMessage);
        return false;
    }
    services->markComplete(ids);
    return true;
}

void PhotosIndexer::run(std::int64_t archiveId, const PauseGate& pause, const CancellationToken& cancellation,
                        std::function<void(Progress)> progress) const {
    auto post = [&](Progress value) {
        if (!progress) return;
        if (QCoreApplication* application = QCoreApplication::instance();
            application && QThread::currentThread() != application->thread())
            QMetaObject::invokeMethod(
                application, [progress, value] { progress(value); }, Qt::QueuedConnection);
        else
            progress(value);
    };
    auto gate = [&] {
        if (!pause.waitWhilePaused(cancellation)) throw CancelledError();
    };
    auto failed = [](const char* what) {
        try {
            throw;
        } catch (const CancelledError&) {
            throw;
        } catch (const Error& error) {
            throw PhotosIndexError(std::string(what) + " " + error.userMessage());
        } catch (const std::exception& error) {
            throw PhotosIndexError(std::string(what) + " " + error.what());
        }
    };

    // Without what the catalogue holds, every insert would collide with a row
    // already there: the pass cannot go on.
    std::unordered_set<std::string> known;
    try {
        known = services->knownRelativePaths(archiveId);
    } catch (...) {
        failed("Couldn't read the catalogue of this library.");
    }
    auto keepNew = [&](std::vector<PhotosAsset> assets) {
        std::erase_if(assets,
                      [&](const PhotosAsset& asset) { return known.count(asset.localIdentifier) > 0; });
        return assets;
    };
    const auto photos = keepNew(service->fetchAssets(PhotosLibraryService::mediaTypeImage, "heic", "Photo"));
    const auto videos =
        indexVideo ? keepNew(service->fetchAssets(PhotosLibraryService::mediaTypeVideo, "mov", "Video"))
                   : std::vector<PhotosAsset>{};
    const int total = int(photos.size() + videos.size());
    post({0, total});
    if (total < 1) return;

    bool previewsLost = false;
    int done = 0;
    const std::size_t photoStep = std::size_t(std::max(batchSize, 1));
    for (std::size_t start = 0; start < photos.size(); start += photoStep) {
        gate();
        const std::vector<PhotosAsset> batch(
            photos.begin() + std::ptrdiff_t(start),
            photos.begin() + std::ptrdiff_t(std::min(photos.size(), start + photoStep)));
        const auto produced =
            QtConcurrent::blockingMapped<std::vector<std::optional<std::pair<Photo, Blob>>>>(
                &threadPool(Pool::processing), batch,
                [this, archiveId](const PhotosAsset& asset) -> std::optional<std::pair<Photo, Blob>> {
                    // A neighbour that throws fails this asset, not the pass.
                    try {
                        return processPhoto(asset, archiveId);
                    } catch (...) {
                        return std::nullopt;
                    }
                });
        std::vector<std::pair<Photo, Blob>> results;
        std::unordered_set<std::string> succeeded;
        for (const auto& result : produced)
            if (result) {
                succeeded.insert(result->first.relativePath);
                results.push_back(*result);
            }
        std::vector<Photo> failedRows;
        const Date stamp = now();
        for (const auto& asset : batch)
            if (!succeeded.count(asset.localIdentifier))
                failedRows.push_back(failedRecord(asset, archiveId, stamp));
        try {
            if (!writePhotoBatch(std::move(results), archiveId)) previewsLost = true;
            if (!failedRows.empty()) services->insertPhotos(std::move(failedRows));
        } catch (...) {
            failed("Couldn't save what was found in this library.");
        }
        done += int(batch.size());
        post({done, total});
    }
    const std::size_t videoStep = std::size_t(std::max(videoBatchSize, 1));
    for (std::size_t start = 0; start < videos.size(); start += videoStep) {
        gate();
        const std::vector<PhotosAsset> batch(
            videos.begin() + std::ptrdiff_t(start),
            videos.begin() + std::ptrdiff_t(std::min(videos.size(), start + videoStep)));
        std::atomic<bool> lost{false};
        QtConcurrent::blockingMap(&threadPool(Pool::video), batch,
                                  [this, archiveId, &lost](const PhotosAsset& asset) {
                                      try {
                                          if (!processVideo(asset, archiveId)) lost = true;
                                      } catch (...) {
                                          // Nothing recorded: the next pass finds it new again.
                                      }
                                  });
        if (lost) previewsLost = true;
        done += int(batch.size());
        post({done, total});
    }
    if (previewsLost)
        throw PhotosIndexError(
            "Some previews couldn't be saved. Check the free space of the data folder, then use Retry Failed "
            "Items.");
}

QCoro::Task<> PhotosIndexer::runAsync(std::int64_t archiveId, std::shared_ptr<const PauseGate> pause,
                                      CancellationToken cancellation,
                                      std::function<void(Progress)> progress) const {
    // Named, not built inside co_await (see Coroutines.h).
    auto work = [self = *this, archiveId, pause, cancellation, progress] {
        self.run(archiveId, *pause, cancellation, progress);
    };
    co_await runOnPool(Pool::blocking, work);
}

}  // namespace pax
