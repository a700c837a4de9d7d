#pragma once

// The indexing area's own layer over libvips and LibRaw: image sources made
// from a file or from bytes, their property dictionaries, upright sRGB
// thumbnails made with shrink-on-load, and encoding of those thumbnails. Only
// .cpp files of this area include it; it keeps the vips types opaque.

#include "Indexing/ImageProperties.h"
#include "Indexing/PreviewTypes.h"
#include "Previews/ImageLibrary.h"
#include "Previews/PreviewImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pax {

// Images larger than this many pixels are refused before any decoding: a
// header can claim any size, and no preview is worth gigabytes of memory.
inline constexpr std::int64_t maximumDecodedPixels = 1'000'000'000;

// An upright, 8-bit, opaque sRGB (or grey) bitmap held in memory.
class Thumbnail {
public:
    Thumbnail();
    ~Thumbnail();
    Thumbnail(Thumbnail&& other) noexcept;
    Thumbnail& operator=(Thumbnail&& other) noexcept;
    Thumbnail(const Thumbnail&) = delete;
    Thumbnail& operator=(const Thumbnail&) = delete;

    int width() const;
    int height() const;
    int longEdge() const { return width() > height() ? width() : height(); }
    bool isValid() const { return image_ != nullptr; }

    // A smaller copy whose long edge is at most `edge` (never larger than this one).
    Thumbnail shrunkTo(int edge) const;
    // Throws nothing; an empty result means the encoder failed.
    Blob encodeJPEG(double quality) const;
    // The shared in-memory image type of the previews.
    PreviewImage toPreviewImage() const;
    // 8-bit interleaved pixels with `bands` channels (1 grey or 3 RGB).
    std::vector<std::uint8_t> pixels(int& bands) const;

    void* vipsImage() const { return image_; }
    static Thumbnail adopt(void* vipsImage);
    // `vipsImage` shows part of the memory image `rows`, whose longer rows the
    // preview shares as they are. Takes both references.
    static Thumbnail adopt(void* vipsImage, void* rows);

private:
    void* image_ = nullptr;
    void* rows_ = nullptr;  // the memory image holding the pixels, when image_ is a part of it
};

// How many of libvips's worker threads compute one image. A caller that
// already keeps one image per core in flight (the indexing workers) has each
// computed by one: more would mostly wait their turn at the sequential
// decoder, and waking them costs more processor time than they save. The
// images made from a thumbnail computed by one thread are computed by one too.
enum class ImageThreads { many, one };

// What the decoder makes of a file or of bytes. Made once per attempt.
class DecoderSource {
public:
    // Nothing when the bytes or file are not an image any decoder knows.
    // `raw` routes camera RAW files through their embedded preview and LibRaw.
    static std::unique_ptr<DecoderSource> fromFile(const std::filesystem::path& file, bool raw);
    // The bytes must outlive the source.
    static std::unique_ptr<DecoderSource> fromBytes(std::span<const std::uint8_t> bytes, bool raw);
    ~DecoderSource();

    // Properties of image 0; the top-level pixel size is the decoder's.
    const ImageProperties& properties();
    // Declared long edge of image 0 (0 when unknown).
    std::int64_t declaredLongEdge();
    // An upright thumbnail whose long edge is at most `edge`; truncated data is a
    // failure. Nothing when the decoder cannot make one.
    std::optional<Thumbnail> thumbnail(int edge, ImageThreads threads = ImageThreads::many);

private:
    DecoderSource() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes encoded bytes (JPEG, AVIF, ...) fully into memory; nothing on failure.
std::optional<Thumbnail> decodeImageBytes(std::span<const std::uint8_t> bytes);

}  // namespace pax
