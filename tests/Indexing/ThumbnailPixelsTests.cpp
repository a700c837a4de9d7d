// A decoded image handed to the viewer and the encoders: the pixels the decode
// wrote, shared rather than copied, alive for as long as anyone holds them,
// turned upright and colour-managed while they are written.

#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewQImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pax {
namespace {

TEST(ThumbnailPixels, ThePreviewSharesTheDecodedBufferAndOutlivesTheThumbnail) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto jpeg = testing::makeJPEG(644, 483, 90, true);
    auto decoder = DecoderSource::fromBytes(jpeg, false);
    ASSERT_TRUE(decoder);
    auto thumbnail = decoder->thumbnail(4096);
    ASSERT_TRUE(thumbnail && thumbnail->isValid());
    const PreviewImage first = thumbnail->toPreviewImage();
    const PreviewImage second = thumbnail->toPreviewImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixels.get(), second.pixels.get());
    EXPECT_EQ(first.width, 644);
    EXPECT_EQ(first.height, 483);
    EXPECT_EQ(first.stride, 644 * 3);
    EXPECT_EQ(first.format, PreviewPixelFormat::rgb8);

    int bands = 0;
    const std::vector<std::uint8_t> copy = thumbnail->pixels(bands);
    ASSERT_EQ(bands, 3);
    thumbnail.reset();
    decoder.reset();
    const auto bytes = first.bytes();
    ASSERT_EQ(bytes.size(), copy.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.begin()));
}

// Indexing's second, smaller rendition and its JPEG are made from the
// thumbnail: they are computed by as many threads as the thumbnail was, whether
// its rows are padded (an odd width) or not.
TEST(ThumbnailPixels, ImagesMadeFromAOneThreadThumbnailAreComputedByOneThread) {
    ASSERT_TRUE(initialiseImageLibraries());
    for (const int width : {644, 643}) {
        const auto jpeg = testing::makeJPEG(width, 483, 90, true);
        for (const auto threads : {ImageThreads::many, ImageThreads::one}) {
            const int expected = threads == ImageThreads::one ? 1 : vips_concurrency_get();
            const std::string label = std::to_string(width) + (threads == ImageThreads::one ? " one" : " many");
            auto thumbnail = DecoderSource::fromBytes(jpeg, false)->thumbnail(400, threads);
            ASSERT_TRUE(thumbnail && thumbnail->isValid()) << label;
            const Thumbnail smaller = thumbnail->shrunkTo(256);
            ASSERT_EQ(smaller.longEdge(), 256) << label;
            for (const Thumbnail* image : std::initializer_list<const Thumbnail*>{&*thumbnail, &smaller})
                EXPECT_EQ(vips_image_get_concurrency(static_cast<VipsImage*>(image->vipsImage()),
                                                     vips_concurrency_get()),
                          expected)
                    << label;
        }
    }
}

// Width, height, bands and interleaved 8-bit pixels of a vips image; takes the reference.
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<std::uint8_t> bytes;
};

Pixels pixelsOf(VipsImage* image) {
    Pixels result;
    if (!image) return result;
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    if (memory) {
        result = {image->Xsize, image->Ysize, image->Bands,
                  std::vector<std::uint8_t>(static_cast<std::uint8_t*>(memory),
                                            static_cast<std::uint8_t*>(memory) + size)};
        g_free(memory);
    }
    g_object_unref(image);
    return result;
}

Pixels pixelsOf(const Thumbnail& thumbnail) {
    Pixels result{thumbnail.width(), thumbnail.height(), 0, {}};
    result.bytes = thumbnail.pixels(result.bands);
    return result;
}

// A picture whose every turn and mirror differs: red runs along x, green
// along y (a grey picture mixes both), saved with the given orientation.
testing::Bytes lopsidedJPEG(int width, int height, int bands, int orientation) {
    VipsImage *xyz = nullptr, *x = nullptr, *y = nullptr, *red = nullptr, *green = nullptr, *mixed = nullptr;
    vips_xyz(&xyz, width, height, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    vips_linear1(x, &red, 255.0 / width, 0.0, nullptr);
    vips_linear1(y, &green, 255.0 / height, 0.0, nullptr);
    VipsImage* joined = nullptr;
    if (bands == 1) {
        vips_add(red, green, &mixed, nullptr);
        vips_linear1(mixed, &joined, 0.5, 0.0, nullptr);
    } else {
        VipsImage* parts[3] = {red, green, red};
        vips_bandjoin(parts, &joined, 3, nullptr);
    }
    VipsImage* cast = nullptr;
    vips_cast_uchar(joined, &cast, nullptr);
    vips_image_set_int(cast, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    size_t length = 0;
    const int failed = vips_jpegsave_buffer(cast, &buffer, &length, "Q", 95, nullptr);
    for (VipsImage* image : {xyz, x, y, red, green, mixed, joined, cast})
        if (image) g_object_unref(image);
    if (failed) throw std::runtime_error(vips_error_buffer());
    testing::Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

TEST(ThumbnailPixels, EveryOrientationArrivesAsVipsTurnsIt) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto folder = testing::makeScratchFolder("thumbnail-turns");
    for (const int bands : {3, 1}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string label =
                std::to_string(bands) + " bands, orientation " + std::to_string(orientation);
            const auto jpeg = lopsidedJPEG(48, 20, bands, orientation);
            const auto file = folder / (std::to_string(bands) + "-" + std::to_string(orientation) + ".jpg");
            testing::writeBytes(file, jpeg);
            auto decoder = DecoderSource::fromFile(file, false);
            ASSERT_TRUE(decoder) << label;
            auto thumbnail = decoder->thumbnail(4096);
            ASSERT_TRUE(thumbnail && thumbnail->isValid()) << label;

            VipsImage* loaded = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
            ASSERT_TRUE(loaded) << label;
            VipsImage* turned = nullptr;
            ASSERT_EQ(vips_autorot(loaded, &turned, nullptr), 0) << label;
            g_object_unref(loaded);
            const Pixels expected = pixelsOf(turned);
            const Pixels decoded = pixelsOf(*thumbnail);
            EXPECT_EQ(decoded.width, expected.width) << label;
            EXPECT_EQ(decoded.height, expected.height) << label;
            EXPECT_EQ(decoded.bands, bands) << label;
            EXPECT_TRUE(decoded.bytes == expected.bytes) << label;
        }
    }
    std::filesystem::remove_all(folder);
}

// Rows of any width reach Qt as the decode wrote them: padded to whole 32-bit
// words (which Qt needs to draw rows in place), never copied to get there,
// and the pixels the same as the thumbnail's own.
TEST(ThumbnailPixels, RowsOfAnyWidthAreSharedWithQtAsWritten) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto folder = testing::makeScratchFolder("thumbnail-rows");
    struct Case {
        int width, height, bands, orientation;
    } cases[] = {{643, 20, 3, 1}, {642, 20, 3, 1}, {641, 20, 1, 1}, {40, 643, 3, 6}, {644, 21, 1, 8}};
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                  std::to_string(c.bands) + " bands, orientation " +
                                  std::to_string(c.orientation);
        const auto file = folder / "rows.jpg";
        testing::writeBytes(file, lopsidedJPEG(c.width, c.height, c.bands, c.orientation));
        auto decoder = DecoderSource::fromFile(file, false);
        ASSERT_TRUE(decoder) << label;
        auto thumbnail = decoder->thumbnail(4096);
        ASSERT_TRUE(thumbnail && thumbnail->isValid()) << label;
        const Pixels decoded = pixelsOf(*thumbnail);
        const PreviewImage preview = thumbnail->toPreviewImage();
        thumbnail.reset();
        decoder.reset();
        ASSERT_FALSE(preview.isNull()) << label;
        EXPECT_EQ(preview.width, decoded.width) << label;
        EXPECT_EQ(preview.height, decoded.height) << label;
        EXPECT_EQ(preview.stride % 4, 0) << label;
        const QImage shown = qImageFromPreview(preview);
        EXPECT_EQ(shown.constBits(), preview.pixels.get()) << label;
        const auto line = static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.bands);
        bool same = true;
        for (int y = 0; y < preview.height; ++y)
            same = same && std::memcmp(preview.row(y), decoded.bytes.data() + y * line, line) == 0;
        EXPECT_TRUE(same) << label;
    }
    std::filesystem::remove_all(folder);
}

// A camera photo held sideways (orientation 6) with its own colour profile, at
// full size: turned upright and brought to sRGB exactly as vips's own
// thumbnail does both.
TEST(ThumbnailPixels, ATurnedProfiledCameraPhotoArrivesUprightInSRGB) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto file = testing::fixturePath("Indexing/camera/landscape_6.jpg");
    auto decoder = DecoderSource::fromFile(file, false);
    ASSERT_TRUE(decoder);
    auto thumbnail = decoder->thumbnail(4096);
    ASSERT_TRUE(thumbnail && thumbnail->isValid());

    VipsImage* reference = nullptr;
    ASSERT_EQ(vips_thumbnail(file.c_str(), &reference, 4096, "height", 4096, "size", VIPS_SIZE_DOWN,
                             "export_profile", "srgb", nullptr),
              0)
        << vips_error_buffer();
    const Pixels expected = pixelsOf(reference);
    const Pixels decoded = pixelsOf(*thumbnail);
    EXPECT_EQ(decoded.width, 600);
    EXPECT_EQ(decoded.height, 450);
    EXPECT_EQ(decoded.width, expected.width);
    EXPECT_EQ(decoded.height, expected.height);
    EXPECT_EQ(decoded.bands, 3);
    EXPECT_TRUE(decoded.bytes == expected.bytes);
}

// Real camera photos, upright or stored turned or mirrored (most with their own
// colour profile), at full size and shrunk on load: the rows the viewer is
// handed hold exactly what vips's own thumbnail makes of the file, turned by
// vips and brought to sRGB where the file carries a profile, whether libvips
// computes them with many threads (the viewer) or one (indexing: photos
// indexed before and after must hash alike).
TEST(ThumbnailPixels, CameraPhotosReachTheViewerAsVipsOwnThumbnailMakesThem) {
    ASSERT_TRUE(initialiseImageLibraries());
    struct Case {
        std::string file;
        int uprightWidth, uprightHeight;
    } cases[] = {
        {"camera/Canon_40D.jpg", 100, 68},
        {"camera/DSCN0010.jpg", 640, 480},
        {"camera/Nikon_D300_lens_data.jpeg", 200, 133},
        {"camera/Panasonic_DMC-FZ30.jpg", 100, 75},
        {"orientation/landscape_2.jpg", 600, 450},
        {"orientation/landscape_3.jpg", 600, 450},
        {"orientation/landscape_5.jpg", 600, 450},
        {"orientation/landscape_8.jpg", 600, 450},
        {"orientation/portrait_7.jpg", 450, 600},
    };
    for (const auto& c : cases) {
        const auto file = testing::fixturePath("Indexing/" + c.file);
        VipsImage* header = vips_image_new_from_file(file.c_str(), nullptr);
        ASSERT_TRUE(header) << c.file;
        const bool profiled = vips_image_get_typeof(header, VIPS_META_ICC_NAME) != 0;
        g_object_unref(header);
        for (const auto& [edge, threads] : {std::pair{4096, ImageThreads::many}, {160, ImageThreads::many},
                                            {4096, ImageThreads::one}, {160, ImageThreads::one}}) {
            const std::string label = c.file + " at " + std::to_string(edge) +
                                      (threads == ImageThreads::one ? " on one thread" : "");
            auto decoder = DecoderSource::fromFile(file, false);
            ASSERT_TRUE(decoder) << label;
            auto thumbnail = decoder->thumbnail(edge, threads);
            ASSERT_TRUE(thumbnail && thumbnail->isValid()) << label;
            const PreviewImage preview = thumbnail->toPreviewImage();
            thumbnail.reset();
            decoder.reset();

            VipsImage* reference = nullptr;
            ASSERT_EQ(vips_thumbnail(file.c_str(), &reference, edge, "height", edge, "size", VIPS_SIZE_DOWN,
                                     "export_profile", profiled ? "srgb" : nullptr, nullptr),
                      0)
                << label << vips_error_buffer();
            const Pixels expected = pixelsOf(reference);
            ASSERT_FALSE(preview.isNull()) << label;
            ASSERT_EQ(expected.bands, 3) << label;
            const double scale = std::min(1.0, static_cast<double>(edge) /
                                                   std::max(c.uprightWidth, c.uprightHeight));
            EXPECT_NEAR(preview.width, c.uprightWidth * scale, 1.0) << label;
            EXPECT_NEAR(preview.height, c.uprightHeight * scale, 1.0) << label;
            ASSERT_EQ(preview.width, expected.width) << label;
            ASSERT_EQ(preview.height, expected.height) << label;
            EXPECT_EQ(preview.format, PreviewPixelFormat::rgb8) << label;
            const auto line = static_cast<std::size_t>(expected.width) * 3;
            int differing = 0;
            for (int y = 0; y < preview.height; ++y)
                differing += std::memcmp(preview.row(y), expected.bytes.data() + y * line, line) != 0;
            EXPECT_EQ(differing, 0) << label << ": rows that differ";
        }
    }
}

}  // namespace
}  // namespace pax
