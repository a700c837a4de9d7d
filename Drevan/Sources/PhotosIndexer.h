#pragma once

// One indexing pass over the photo library archive: lists the library's
// photos (and videos when video indexing is on), leaves out those the
// catalogue already holds, and turns the rest batch by batch into catalogue
// rows and stored previews. Pause and cancel take effect between batches.
// Per-asset failures become failed rows. A row turns complete only once its
// previews are stored; rows whose previews could not be stored are failed, and
// so is the pass, as is a pass that cannot read what the catalogue holds or
// write its rows.
//
// Preview generation, thumbnail encoding, the perceptual hash, video frame
// extraction and the preview store belong to areas built on this one; they
// reach the pass through PhotosIndexerServices.

#include "Database/Blob.h"
#include "Database/CaptureMetadata.h"
#include "Database/Photo.h"
#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Platform/Error.h"
#include "Platform/PauseGate.h"
#include "Sources/PhotosLibraryService.h"

#include <QImage>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace pax {

class AppDatabase;

// What the preview generator gives for an image (only the fields the pass uses).
struct PhotosPreviewResult : CaptureMetadata {
    Blob previewBytes;
    std::optional<Blob> fingerprintPreview;
};

// A video's rows as the frame extractor builds them: the completed video
// record, the poster frame's JPEG, and each other frame's record with its JPEG.
struct PhotosVideoRows {
    Photo video;
    Blob posterJpeg;
    std::vector<std::pair<Photo, Blob>> frames;
};

struct StoredPreview {
    std::int64_t photoId = 0;
    std::int64_t archiveId = 0;
    Blob bytes;
};

class PhotosIndexerServices {
public:
    virtual ~PhotosIndexerServices();
    // Preview generator over an image's bytes; nothing when it fails.
    virtual std::optional<PhotosPreviewResult> generateFromImageData(const Blob& data) = 0;
    // Small-image encoder (HEIC when `heic`, else JPEG); nothing when it cannot encode.
    virtual std::optional<Blob> encodeThumbnail(const QImage& image, bool heic, double quality) = 0;
    // Difference hash of the first image decoded from the bytes.
    virtual std::optional<std::int64_t> differenceHash(const Blob& encodedImage) = 0;
    // Frame extraction of a video and its rows; nothing when it fails or there is no extractor.
    virtual std::optional<PhotosVideoRows> extractVideo(const PhotosVideoAsset& asset, Photo videoRecord,
                                                        std::optional<Date> fallbackCaptureDate,
                                                        Date now) = 0;
    virtual void savePreviews(const std::vector<StoredPreview>& previews) = 0;
    // Rows inserted pending turn complete once their previews are stored; rows
    // whose previews could not be stored fail with the message (a retry picks
    // them up). Throw on a database error.
    virtual void markComplete(const std::vector<std::int64_t>& photoIds) = 0;
    virtual void markFailed(const std::vector<std::int64_t>& photoIds, const std::string& message) = 0;
    virtual void deletePreviews(const std::vector<std::int64_t>& photoIds) = 0;

    // The catalogue; throw on a database error.
    virtual std::unordered_set<std::string> knownRelativePaths(std::int64_t archiveId) = 0;
    virtual std::vector<std::int64_t> insertPhotos(std::vector<Photo> photos) = 0;
    // (video id, frame ids in order, ids removed first)
    virtual std::tuple<std::int64_t, std::vector<std::int64_t>, std::vector<std::int64_t>> replaceVideoRows(
        Photo video, std::vector<Photo> frames, Date now) = 0;
};

// The catalogue half of the services on the library database; the rest is
// left to a subclass.
class AppDatabasePhotosCatalogue : public PhotosIndexerServices {
public:
    explicit AppDatabasePhotosCatalogue(std::shared_ptr<AppDatabase> database);
    std::unordered_set<std::string> knownRelativePaths(std::int64_t archiveId) override;
    std::vector<std::int64_t> insertPhotos(std::vector<Photo> photos) override;
    std::tuple<std::int64_t, std::vector<std::int64_t>, std::vector<std::int64_t>> replaceVideoRows(
        Photo video, std::vector<Photo> frames, Date now) override;
    void markComplete(const std::vector<std::int64_t>& photoIds) override;
    void markFailed(const std::vector<std::int64_t>& photoIds, const std::string& message) override;

protected:
    std::shared_ptr<AppDatabase> database_;
};

// A pass that could not do its work; the message says what to do.
class PhotosIndexError : public Error {
public:
    using Error::Error;
};

class PhotosIndexer {
public:
    struct Progress {
        int done = 0;
        int total = 0;
        bool operator==(const Progress&) const = default;
    };
    struct PreviewSettings {
        int maxPixelSize = 256;
        double jpegQuality = 0.5;
    };

    std::shared_ptr<PhotosLibraryService> service;
    std::shared_ptr<PhotosIndexerServices> services;
    PreviewSettings previewGenerator;
    // Absent: videos are neither listed nor indexed.
    bool indexVideo = false;
    bool allowNetworkThumbnails = false;
    int batchSize = 64;
    int videoBatchSize = 3;

    static constexpr const char* unreadableOriginalMessage =
        "The original in the photo library couldn't be read. Reconnect its drive, then use Retry Failed "
        "Items.";

    static constexpr const char* previewNotSavedMessage = "The preview for this item couldn't be saved.";

    // One pass, blocking; progress values reach `progress` on the main thread
    // when an application runs, otherwise on the pass's own thread. Waits at
    // `pause` between batches. Throws CancelledError once `cancellation` is
    // cancelled, PhotosIndexError when the pass failed.
    void run(std::int64_t archiveId, const PauseGate& pause, const CancellationToken& cancellation,
             std::function<void(Progress)> progress) const;
    // The same on the processing pool, for a coroutine on the main thread.
    QCoro::Task<> runAsync(std::int64_t archiveId, std::shared_ptr<const PauseGate> pause,
                           CancellationToken cancellation, std::function<void(Progress)> progress) const;

    std::optional<std::pair<Photo, Blob>> processPhoto(const PhotosAsset& asset,
                                                       std::int64_t archiveId) const;
    // False when the video's previews could not be stored.
    bool processVideo(const PhotosAsset& asset, std::int64_t archiveId) const;
    static Photo failedRecord(const PhotosAsset& asset, std::int64_t archiveId, Date now);
    static Date fileModifiedDate(const PhotosAsset& asset, Date now);
    static std::optional<std::string> mergeLocation(const std::optional<std::string>& json,
                                                    const PhotosAsset& asset);

private:
    static Photo baseRecord(const PhotosAsset& asset, std::int64_t archiveId, Date now);
    // False when the previews of some rows could not be stored.
    bool writePhotoBatch(std::vector<std::pair<Photo, Blob>> results, std::int64_t archiveId) const;
};

}  // namespace pax
