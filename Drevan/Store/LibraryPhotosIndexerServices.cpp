/*
 * Gives the Photos indexer its working tools by forwarding to the preview generator, thumbnail
 * encoder, hasher, video extractor and preview store, with catalogue access inherited from the
 * base class. Images that cannot be decoded or encoded come back as an empty optional, so one bad
 * item need not end an indexing run. Saving previews is stricter and throws when there is no
 * store.
 */
#include "Store/LibraryPhotosIndexerServices.h"

#include "Indexing/PerceptualHasher.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Previews/TinyThumbnailEncoder.h"

#include <QImage>

namespace pax {

LibraryPhotosIndexerServices::LibraryPhotosIndexerServices(std::shared_ptr<AppDatabase> database,
                                                           std::shared_ptr<PreviewStore> previews,
                                                           PreviewGenerator generator,
                                                           std::optional<VideoFrameExtractor> extractor)
    : AppDatabasePhotosCatalogue(std::move(database)),
      previews_(std::move(previews)),
      generator_(std::move(generator)),
      extractor_(std::move(extractor)) {}

std::optional<PhotosPreviewResult> LibraryPhotosIndexerServices::generateFromImageData(const Blob& data) {
    try {
        PreviewResult made = generator_.generateFromImageData(data);
        if (made.previewJPEG.empty()) return std::nullopt;
        PhotosPreviewResult result;
        // Copies the whole metadata base part in one step, so fields added to CaptureMetadata come
        // along without a change here.
        static_cast<CaptureMetadata&>(result) = static_cast<const CaptureMetadata&>(made);
        result.previewBytes = std::move(made.previewJPEG);
        result.fingerprintPreview = std::move(made.fingerprintPreview);
        return result;
    } catch (const std::exception& error) {
        qCInfo(lcStore) << "a Photos original gave no preview:" << error.what();
        return std::nullopt;
    }
}

std::optional<Blob> LibraryPhotosIndexerServices::encodeThumbnail(const QImage& image, bool heic,
                                                                  double quality) {
    if (image.isNull()) return std::nullopt;
    // Three bytes a pixel, but Qt pads rows to a multiple of four: a width of 5 gives 15 bytes of
    // pixels in a 16 byte row. That is why the row length is passed and not worked out from the
    // width.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const auto* bits = rgb.constBits();
    const auto size = static_cast<std::size_t>(rgb.sizeInBytes());
    const PreviewImage preview = PreviewImage::fromBytes(rgb.width(), rgb.height(), int(rgb.bytesPerLine()),
                                                         PreviewPixelFormat::rgb8, {bits, size});
    try {
        return TinyThumbnailEncoder::encode(preview, heic ? PreviewFileType::heic : PreviewFileType::jpeg,
                                            quality);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A hash with all 64 bits set comes out as -1, so negative values are ordinary hashes; an empty
// optional is what marks failure.
std::optional<std::int64_t> LibraryPhotosIndexerServices::differenceHash(const Blob& encodedImage) {
    const auto hash = PerceptualHasher().differenceHashOfEncoded(encodedImage);
    if (!hash) return std::nullopt;
    // Stored as the same 64 bits, signed.
    return static_cast<std::int64_t>(*hash);
}

std::optional<PhotosVideoRows> LibraryPhotosIndexerServices::extractVideo(
    const PhotosVideoAsset& asset, Photo videoRecord, std::optional<Date> fallbackCaptureDate, Date now) {
    return photosVideoRows(extractor_, asset, videoRecord, fallbackCaptureDate, now);
}

void LibraryPhotosIndexerServices::savePreviews(const std::vector<StoredPreview>& previews) {
    // Thrown instead of ignored, because otherwise the caller would take the previews as stored.
    if (!previews_) throw PhotosIndexError("The preview store isn't open.");
    std::vector<PreviewRecord> records;
    records.reserve(previews.size());
    for (const auto& preview : previews)
        records.push_back({preview.photoId, preview.archiveId, preview.bytes});
    previews_->savePreviews(records);
}

void LibraryPhotosIndexerServices::deletePreviews(const std::vector<std::int64_t>& photoIds) {
    // Unlike saving, a missing store is no error here: there is nothing to delete from.
    if (previews_ && !photoIds.empty()) previews_->deletePreviews(photoIds);
}

}  // namespace pax
