/*
 * Decodes and encodes JPEG in memory through libjpeg, and turns the library's fatal errors into an
 * empty result. The public functions hold the vectors and the result, and each calls a private
 * helper that sets the jump point and drives the library. A helper reports failure as false, and
 * the public function then answers with none. Profiles pass between the two layers as plain
 * pointers and lengths.
 */
#include "Previews/PreviewJPEG.h"

#include "Previews/JPEGErrors.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pax::PreviewJPEG {

namespace {

// Decoding kept apart from anything with a destructor, because libjpeg leaves
// through longjmp.
bool decodeInto(std::span<const std::uint8_t> bytes, PreviewImage& image, std::uint8_t** icc,
                unsigned* iccLength) {
    jpeg_decompress_struct info;
    jpegerrors::Manager errors;
    info.err = jpegerrors::install(errors);
    // A fatal error in a later library call lands here with a nonzero value, so this one branch
    // releases the library's memory for all of them. It has to be set before the create call,
    // which can fail as well.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // ICC profiles travel in APP2 markers, which libjpeg drops unless told to keep them before the
    // header is read. 0xFFFF keeps markers of any length.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Tests the size the header claims before jpeg_start_decompress and the pixel buffer take
    // memory for it: 16384 × 1024 is just accepted, 16384 × 1025 is refused.
    if (!isDecodablePreviewSize(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    // libjpeg has no conversion from CMYK to RGB, so a file in that colour space fails through the
    // jump above.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > 65535 ||
        info.output_height > 65535) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Every row is written below, or the image is dropped with the error.
    image = PreviewImage::allocateForWriting(static_cast<int>(info.output_width),
                                             static_cast<int>(info.output_height),
                                             grey ? PreviewPixelFormat::gray8 : PreviewPixelFormat::rgb8);
    // jpeg_read_scanlines advances output_scanline itself, which both picks the next row and ends
    // the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.mutableRow(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    // The profile comes back in a malloc'd block of its own, so it outlives the destroy call below
    // and decode has to free it. A file without a profile still decodes.
    if (!jpeg_read_icc_profile(&info, icc, iccLength)) {
        *icc = nullptr;
        *iccLength = 0;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool encodeFrom(const PreviewImage& image, int quality, const std::vector<std::uint8_t>* icc,
                unsigned char** output, unsigned long* outputLength, std::uint8_t* scratch) {
    jpeg_compress_struct info;
    jpegerrors::Manager errors;
    info.err = jpegerrors::install(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With *output null the library allocates the buffer and grows it as needed; it belongs to the
    // caller afterwards.
    jpeg_mem_dest(&info, output, outputLength);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    const bool grey = image.format == PreviewPixelFormat::gray8;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality then replaces the
    // default quantisation tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Profile markers are only accepted between the start call and the first scanline.
    if (icc) jpeg_write_icc_profile(&info, icc->data(), static_cast<unsigned>(icc->size()));
    const int channels = bytesPerPixel(image.format);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* source = image.row(static_cast<int>(info.next_scanline));
        JSAMPROW row;
        if (grey || image.format == PreviewPixelFormat::rgb8) {
            row = const_cast<JSAMPROW>(source);
        } else {
            // Drops the fourth byte; transparent pixels keep their colour.
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c) scratch[3 * x + c] = source[channels * x + c];
            row = scratch;
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool looksLikeJPEG(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes) {
    if (!looksLikeJPEG(bytes)) return std::nullopt;
    PreviewImage image;
    std::uint8_t* icc = nullptr;
    unsigned iccLength = 0;
    if (!decodeInto(bytes, image, &icc, &iccLength)) return std::nullopt;
    if (icc) {
        image.iccProfile = std::vector<std::uint8_t>(icc, icc + iccLength);
        std::free(icc);
    }
    return image;
}

std::optional<std::vector<std::uint8_t>> encode(const PreviewImage& image, double quality) {
    // std::clamp would let a NaN through, and lround has no meaningful result for one.
    if (image.isNull() || image.format == PreviewPixelFormat::rgb16 || !std::isfinite(quality))
        return std::nullopt;
    // 0.85 becomes 85 and 1.7 is clamped to 100. A quality of 0.004 rounds to 0, which the call
    // below raises to 1.
    const int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    // Room for one row of RGB. It lives here and not in encodeFrom, where a longjmp would skip its
    // destructor.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width) * 3);
    unsigned char* output = nullptr;
    unsigned long outputLength = 0;
    const std::vector<std::uint8_t>* icc =
        image.iccProfile && image.format != PreviewPixelFormat::gray8 ? &*image.iccProfile : nullptr;
    const bool ok = encodeFrom(image, std::max(jpegQuality, 1), icc, &output, &outputLength, scratch.data());
    std::optional<std::vector<std::uint8_t>> result;
    if (ok && output && outputLength > 0) result.emplace(output, output + outputLength);
    std::free(output);
    return result;
}

}  // namespace pax::PreviewJPEG
