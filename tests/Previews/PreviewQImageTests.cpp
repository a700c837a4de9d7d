// Previews reach Qt's painting with their pixels where they were, whatever the
// row padding, and live on after the preview's buffer is gone.

#include "Previews/PreviewQImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace pax {
namespace {

struct Case {
    PreviewPixelFormat format;
    int channels;
    QImage::Format expected;
};

class PreviewQImageFormats : public ::testing::TestWithParam<Case> {};

TEST_P(PreviewQImageFormats, KeepsEveryPixelPastThePaddingAndOutlivesThePreview) {
    const Case c = GetParam();
    // For rgb8 a row is 3 * 3 + 5 = 14 bytes, 9 of pixels and 5 of padding. The padding keeps the
    // 0xEE fill (238), while pixel bytes run from 0 to 10 * 1 + 11 = 21, so a copy that took the
    // rows as tightly packed would put a wrong value where the last loop looks.
    const int width = 3, height = 2, stride = width * c.channels + 5;  // padded rows
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * c.channels; ++x)
            bytes[y * stride + x] = static_cast<std::uint8_t>(10 * y + x);
    // Declared outside the block so that it outlives `preview`; the checks below run after the
    // preview object is destroyed.
    QImage image;
    {
        const PreviewImage preview = PreviewImage::fromBytes(width, height, stride, c.format, bytes);
        image = qImageFromPreview(preview);
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), c.expected);
    ASSERT_EQ(image.size(), QSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * c.channels; ++x)
            EXPECT_EQ(image.constScanLine(y)[x], 10 * y + x) << "row " << y << " byte " << x;
}

INSTANTIATE_TEST_SUITE_P(Formats, PreviewQImageFormats,
                         ::testing::Values(Case{PreviewPixelFormat::gray8, 1, QImage::Format_Grayscale8},
                                           Case{PreviewPixelFormat::rgb8, 3, QImage::Format_RGB888},
                                           Case{PreviewPixelFormat::rgbx8, 4, QImage::Format_RGBX8888},
                                           Case{PreviewPixelFormat::rgba8, 4, QImage::Format_RGBA8888}));

TEST(PreviewQImage, WritingToTheImageLeavesThePreviewsPixelsAlone) {
    const PreviewImage preview = PreviewImage::allocate(4, 2, PreviewPixelFormat::rgbx8);
    for (int y = 0; y < preview.height; ++y)
        for (int x = 0; x < 4 * preview.width; ++x)
            preview.mutableRow(y)[x] = static_cast<std::uint8_t>(x + y);
    QImage image = qImageFromPreview(preview);
    ASSERT_FALSE(image.isNull());
    // fill() writes to the image's pixels. If the image wrote through to the preview's buffer, red
    // (255, 0, 0, 255) would replace the values x + y, which are at most 15 + 1 = 16, and the last
    // loop would show it.
    image.fill(Qt::red);
    EXPECT_EQ(image.pixelColor(3, 1), QColor(Qt::red));
    for (int y = 0; y < preview.height; ++y)
        for (int x = 0; x < 4 * preview.width; ++x)
            EXPECT_EQ(preview.row(y)[x], x + y) << "row " << y << " byte " << x;
}

TEST(PreviewQImage, EmptyAndSixteenBitPreviewsGiveNoImage) {
    // Both inputs are reported as a null image and not as an exception, so a caller has to test
    // isNull() before using the result.
    EXPECT_TRUE(qImageFromPreview(PreviewImage{}).isNull());
    EXPECT_TRUE(qImageFromPreview(PreviewImage::allocate(4, 4, PreviewPixelFormat::rgb16)).isNull());
}

}  // namespace
}  // namespace pax
