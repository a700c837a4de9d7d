#pragma once

// What a Photos scan pass needs beyond the catalogue, on the library's own
// engines: the preview generator of the chosen quality, the thumbnail encoder,
// the perceptual hash, the video frame extractor and the preview store.

#include "Indexing/PreviewGenerator.h"
#include "Sources/PhotosIndexer.h"
#include "Video/VideoFrames.h"

#include <memory>
#include <optional>

namespace pax {

class PreviewStore;

class LibraryPhotosIndexerServices final : public AppDatabasePhotosCatalogue {
public:
    // No extractor: videos are not indexed.
    LibraryPhotosIndexerServices(std::shared_ptr<AppDatabase> database,
                                 std::shared_ptr<PreviewStore> previews, PreviewGenerator generator,
                                 std::optional<VideoFrameExtractor> extractor);

    std::optional<PhotosPreviewResult> generateFromImageData(const Blob& data) override;
    std::optional<Blob> encodeThumbnail(const QImage& image, bool heic, double quality) override;
    std::optional<std::int64_t> differenceHash(const Blob& encodedImage) override;
    std::optional<PhotosVideoRows> extractVideo(const PhotosVideoAsset& asset, Photo videoRecord,
                                                std::optional<Date> fallbackCaptureDate, Date now) override;
    void savePreviews(const std::vector<StoredPreview>& previews) override;
    void deletePreviews(const std::vector<std::int64_t>& photoIds) override;

    const PreviewGenerator& generator() const { return generator_; }
    const std::optional<VideoFrameExtractor>& extractor() const { return extractor_; }

private:
    std::shared_ptr<PreviewStore> previews_;
    PreviewGenerator generator_;
    std::optional<VideoFrameExtractor> extractor_;
};

}  // namespace pax
