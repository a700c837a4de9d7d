// A decoded image handed to the viewer and the encoders: the pixels the decode
// wrote, shared rather than copied, alive for as long as anyone holds them.

#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"
#include "Previews/PreviewImage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pax
