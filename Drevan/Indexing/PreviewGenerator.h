#pragma once

// Turns one still image into what the catalogue keeps of it: the small stored
// preview, an optional rendition used only for the perceptual hash, and the
// image's metadata. A plain value carrying its configuration; every operation is
// synchronous and may run on many threads at once. Decoding is libvips with
// shrink-on-load (orientation applied, colour converted to sRGB, truncated data
// treated as a failure); metadata comes from exiv2.

#include "Database/CaptureMetadata.h"
#include "Indexing/ImageProperties.h"
#include "Indexing/PreviewTypes.h"
#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Platform/Error.h"
#include "Previews/StoredPreviewPolicy.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

class DecoderSource;

struct PreviewResult : CaptureMetadata {
    // The stored preview: AVIF, HEIC or JPEG bytes. Empty for a skipped non-camera image.
    Blob previewJPEG;
    // The JPEG rendition at maxPixelSize, present only when it differs from previewJPEG.
    std::optional<Blob> fingerprintPreview;
};

enum class PreviewErrorCode { cannotOpen, cannotCreateThumbnail, cannotEncode, cannotReplayVideoFrame };

// The generator's own errors carry no sentence of their own: what a failed row
// stores is the case name ("cannotOpen", ...).
class PreviewError : public Error {
public:
    explicit PreviewError(PreviewErrorCode code, std::string detail = {});
    PreviewErrorCode code() const noexcept { return code_; }
    static const char* caseName(PreviewErrorCode code);

private:
    PreviewErrorCode code_;
};

// The calling task was cancelled at one of the generator's checkpoints.
class OperationCancelled : public Error {
public:
    OperationCancelled();
};

class PreviewGenerator {
public:
    std::int64_t maxPixelSize = 256;
    double jpegQuality = 0.5;
    StoredPreviewPolicy storedPreviewPolicy = StoredPreviewPolicy::avif(384, 48);
    bool displayOnly = false;

    // The configuration of an indexing run or a library scan at a preview quality.
    static PreviewGenerator forQuality(PreviewQuality quality);
    // The configuration for an outside image used as a visual-search query.
    static PreviewGenerator forSearchQuery();

    using ParsedMetadata = CaptureMetadata;

    // ---- metadata rules (pure; never fail) --------------------------------
    static ParsedMetadata parseMetadata(const ImageProperties& properties, Date reference = pax::now());
    static std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> pixelDimensions(
        const ImageProperties& properties);
    // EXIF "yyyy:MM:dd HH:mm:ss" read as local time, then the plausibility window.
    static std::optional<Date> exifCaptureDate(std::string_view text, Date reference = pax::now());
    // The date when it lies in [1826-01-12, reference + 3650 days], else nothing.
    static std::optional<Date> plausibleCaptureDate(std::optional<Date> date, Date reference);
    static std::optional<std::string> makeMetadataJSON(const ImageProperties& properties);

    // ---- previews -----------------------------------------------------------
    // bytes: the image (possibly only the first part of a file); path: where the
    // bytes live when the whole file is to be decoded by the decoder itself.
    PreviewResult generateFromImageData(std::span<const std::uint8_t> bytes,
                                        const CancellationToken& cancelled = {}) const;
    PreviewResult generateFromURL(const std::filesystem::path& file, bool ignoreNonCameraImages,
                                  const CancellationToken& cancelled = {}) const;
    // Sequential-read entry point for a file on disk (reads RAW files only as far
    // as their embedded preview when that suffices).
    PreviewResult generate(const std::filesystem::path& file, bool sequentialRead,
                           std::optional<std::int64_t> fileSize, bool ignoreNonCameraImages,
                           const CancellationToken& cancelled = {}) const;

    // The AVIF stored preview of a still for the idle preview upgrade.
    Blob upgradedPreviewData(const std::filesystem::path& file, bool sequentialRead,
                             std::optional<std::int64_t> fileSize,
                             const CancellationToken& cancelled = {}) const;
    // The AVIF stored preview of one video frame at `seconds` for the preview upgrade.
    Blob upgradedVideoFrameData(const std::filesystem::path& file, double seconds,
                                const CancellationToken& cancelled = {}) const;

    static bool isCompleteJPEG(std::span<const std::uint8_t> bytes, std::int64_t offset, std::int64_t length);
    PreviewResult correctDNGDimensions(PreviewResult result, const std::filesystem::path& file) const;

    // Usable AVIF edge of the policy (1...1024), or nothing.
    std::optional<std::int64_t> usableAvifEdge() const;

    PreviewResult generateFromImageSource(DecoderSource& source, bool isPartial, bool requireCameraMetadata,
                                          const CancellationToken& cancelled = {}) const;

private:
    PreviewResult generateSequentially(const std::filesystem::path& file, bool isRaw,
                                       bool ignoreNonCameraImages, const CancellationToken& cancelled) const;
};

}  // namespace pax
