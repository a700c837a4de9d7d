#include "Sources/PhotosIndexer.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Sources/PlausibleDate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <thread>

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

bool PhotosIndexControl::paused() const {
    std::lock_guard guard(lock_);
    return paused_;
}
void PhotosIndexControl::setPaused(bool paused) {
    std::lock_guard guard(lock_);
    paused_ = paused;
}
bool PhotosIndexControl::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}
void PhotosIndexControl::setCancelled(bool cancelled) {
    std::lock_guard guard(lock_);
    cancelled_ = cancelled_ || cancelled;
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
    photo.errorMessage = iCloudMessage;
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

void PhotosIndexer::processVideo(const PhotosAsset& asset, std::int64_t archiveId) const {
    if (!indexVideo) return;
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
        try {
            services->insertPhotos({failedRecord(asset, archiveId, started)});
        } catch (...) {
        }
        return;
    }
    rows->video.metadataJSON = mergeLocation(rows->video.metadataJSON, asset);
    rows->video.perceptualHash = services->differenceHash(rows->posterJpeg);
    std::vector<Photo> frames;
    frames.reserve(rows->frames.size());
    for (const auto& frame : rows->frames) frames.push_back(frame.first);
    std::int64_t videoId = 0;
    std::vector<std::int64_t> frameIds, removed;
    try {
        std::tie(videoId, frameIds, removed) =
            services->replaceVideoRows(rows->video, std::move(frames), started);
    } catch (...) {
        return;  // nothing recorded: the next pass finds it new again
    }
    try {
        services->deletePreviews(removed);
    } catch (...) {
    }
    std::vector<StoredPreview> previews{{videoId, archiveId, rows->posterJpeg}};
    for (std::size_t i = 0; i < frameIds.size() && i < rows->frames.size(); ++i)
        previews.push_back({frameIds[i], archiveId, rows->frames[i].second});
    try {
        services->savePreviews(previews);
    } catch (...) {
    }
}

void PhotosIndexer::writePhotoBatch(std::vector<std::pair<Photo, Blob>> results,
                                    std::int64_t archiveId) const {
    if (results.empty()) return;
    std::vector<Photo> records;
    records.reserve(results.size());
    for (const auto& result : results) records.push_back(result.first);
    std::vector<std::int64_t> ids;
    try {
        ids = services->insertPhotos(std::move(records));
    } catch (...) {
        return;
    }
    std::vector<StoredPreview> previews;
    for (std::size_t i = 0; i < ids.size() && i < results.size(); ++i)
        previews.push_back({ids[i], archiveId, std::move(results[i].second)});
    try {
        services->savePreviews(previews);
    } catch (...) {
    }
}

void PhotosIndexer::run(std::int64_t archiveId, PhotosIndexControl& control,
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
        while (control.paused()) {
            if (control.cancelled()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return !control.cancelled();
    };

    std::unordered_set<std::string> known;
    try {
        known = services->knownRelativePaths(archiveId);
    } catch (...) {
        known.clear();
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

    int done = 0;
    const std::size_t photoStep = std::size_t(std::max(batchSize, 1));
    for (std::size_t start = 0; start < photos.size(); start += photoStep) {
        if (!gate()) return;
        const std::vector<PhotosAsset> batch(
            photos.begin() + std::ptrdiff_t(start),
            photos.begin() + std::ptrdiff_t(std::min(photos.size(), start + photoStep)));
        const auto produced =
            QtConcurrent::blockingMapped<std::vector<std::optional<std::pair<Photo, Blob>>>>(
                batch, [this, archiveId](const PhotosAsset& asset) -> std::optional<std::pair<Photo, Blob>> {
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
        writePhotoBatch(std::move(results), archiveId);
        std::vector<Photo> failed;
        const Date stamp = now();
        for (const auto& asset : batch)
            if (!succeeded.count(asset.localIdentifier))
                failed.push_back(failedRecord(asset, archiveId, stamp));
        if (!failed.empty()) {
            try {
                services->insertPhotos(std::move(failed));
            } catch (...) {
            }
        }
        done += int(batch.size());
        post({done, total});
    }
    const std::size_t videoStep = std::size_t(std::max(videoBatchSize, 1));
    for (std::size_t start = 0; start < videos.size(); start += videoStep) {
        if (!gate()) return;
        const std::vector<PhotosAsset> batch(
            videos.begin() + std::ptrdiff_t(start),
            videos.begin() + std::ptrdiff_t(std::min(videos.size(), start + videoStep)));
        QtConcurrent::blockingMap(batch, [this, archiveId](const PhotosAsset& asset) {
            try {
                processVideo(asset, archiveId);
            } catch (...) {
                // Nothing recorded: the next pass finds it new again.
            }
        });
        done += int(batch.size());
        post({done, total});
    }
}

}  // namespace pax
