/*
 * Turns a picked photo into a JPEG within the query byte limit, and judges received bytes against
 * the same limits. encodeQueryImage moves the work to the image-decode pool, where encodeOnPool
 * walks the size and quality ladders and returns the first encoding that fits.
 * isAcceptableQueryJPEG stands apart and parses with libjpeg directly.
 */
#include "Previews/QueryImage.h"

#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Previews/ImageLibrary.h"
#include "Previews/JPEGErrors.h"

#include <vips/vips.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <jpeglib.h>

namespace pax {

namespace {

// A multi-picture file (several images in one JPEG) carries an APP2 segment
// named "MPF".
bool isMultiPicture(const jpeg_decompress_struct& info) {
    // marker_list holds only markers that libjpeg was asked to save, so without jpeg_save_markers
    // for APP2 before the header is read this finds nothing. The length test keeps memcmp inside
    // short segments.
    for (auto marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 2 && marker->data_length >= 4 &&
            std::memcmp(marker->data, "MPF\0", 4) == 0)
            return true;
    return false;
}

struct VipsRef {
    VipsImage* image = nullptr;
    ~VipsRef() {
        if (image) g_object_unref(image);
    }
};

// Both ladders run from best to smallest and the first fit is returned, so their order decides the
// outcome. A photo that never fits can cost 6 x 4 = 24 encodes.
constexpr int ladderSides[] = {1024, 768, 512, 384, 256, 224};
constexpr int ladderQualities[] = {75, 50, 30, 15};

// libvips appends messages to a shared buffer, so the text is copied out before clearing, and
// clearing keeps it out of the next failure's message.
std::string takeVipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}

std::vector<std::uint8_t> encodeOnPool(const std::filesystem::path& file,
                                       const CancellationToken& cancellation) {
    if (!initialiseImageLibraries()) throw QueryImageError(QueryImageError::Kind::unreadable);
    bool anyThumbnail = false;
    std::string thumbnailFailure;
    for (const int side : ladderSides) {
        cancellation.throwIfCancelled();
        VipsRef lazy;
        // Orientation is applied by default; "down" never enlarges.
        if (vips_thumbnail(file.c_str(), &lazy.image, side, "height", side, "size", VIPS_SIZE_DOWN,
                           nullptr) != 0) {
            // A failed size does not end the search; only the last failure's text is kept, for the
            // case where no size yields a thumbnail.
            thumbnailFailure = takeVipsError();
            continue;
        }
        // The thumbnail reads its file in one pass only; each quality below
        // encodes it again, so the pixels are made once, in memory.
        VipsRef thumbnail{vips_image_copy_memory(lazy.image)};
        if (!thumbnail.image) {
            thumbnailFailure = takeVipsError();
            continue;
        }
        anyThumbnail = true;
        for (const int quality : ladderQualities) {
            cancellation.throwIfCancelled();
            void* buffer = nullptr;
            std::size_t length = 0;
            // strip leaves metadata such as EXIF out of the output, so it takes none of the byte
            // budget.
            if (vips_jpegsave_buffer(thumbnail.image, &buffer, &length, "Q", quality, "strip", TRUE,
                                     nullptr) != 0) {
                const auto failure = takeVipsError();
                qCWarning(lcPreviews) << "find-by-photo encoding failed at" << side << "px, quality"
                                      << quality << ":" << failure.c_str();
                throw QueryImageError(QueryImageError::Kind::tooLarge, failure);
            }
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            std::vector<std::uint8_t> result;
            // An oversized encoding leaves result empty, which sends the loop on to the next
            // quality: 32,768 bytes are accepted, 32,769 are not.
            if (length <= QueryImage::maximumBytes) result.assign(bytes, bytes + length);
            g_free(buffer);
            if (!result.empty()) return result;
        }
    }
    if (anyThumbnail) throw QueryImageError(QueryImageError::Kind::tooLarge);
    throw QueryImageError(QueryImageError::Kind::unreadable, thumbnailFailure);
}

}  // namespace

QueryImageError::QueryImageError(Kind kind, std::string detail)
    : Error(kind == Kind::unreadable
                ? "Choose a photo that Paxellon can read."
                : "This photo couldn't be prepared for Find by Photo. Try another image.",
            std::move(detail)),
      kind_(kind) {}

bool isAcceptableQueryJPEG(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > QueryImage::maximumBytes) return false;
    jpeg_decompress_struct info;
    jpegerrors::Manager errors;
    info.err = jpegerrors::install(errors);
    // A libjpeg error jumps back here with a non-zero value and counts as a refusal. The jump runs
    // no destructors, so objects that need one must not be created in the parsing below.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    const bool header = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    const bool acceptable = header && !isMultiPicture(info) && info.image_width >= 1 &&
                            info.image_width <= QueryImage::maximumSide && info.image_height >= 1 &&
                            info.image_height <= QueryImage::maximumSide;
    jpeg_destroy_decompress(&info);
    return acceptable;
}

QCoro::Task<std::vector<std::uint8_t>> encodeQueryImage(std::filesystem::path file,
                                                        CancellationToken cancellation) {
    cancellation.throwIfCancelled();
    // The lambda owns copies of the path and token because it runs on another thread; encodeOnPool
    // only borrows them.
    auto encode = [file = std::move(file), cancellation] { return encodeOnPool(file, cancellation); };
    auto bytes = co_await runOnPool(Pool::imageDecode, encode);
    // A caller that stopped meanwhile gets no bytes.
    cancellation.throwIfCancelled();
    co_return bytes;
}

}  // namespace pax
