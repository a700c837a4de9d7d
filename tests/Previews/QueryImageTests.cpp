// The find-by-photo query JPEG: the host's header check and the device's
// encoding ladder.

#include "Platform/Cancellation.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/QueryImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace pax;
using pax::testing::runToEnd;

namespace {

// Noise compresses badly, so the ladder has to step down for it.
std::vector<std::uint8_t> jpegOf(int width, int height, bool noisy, double quality = 0.9) {
    // The cast comes first so that the product is computed as size_t and not as int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    // A fixed seed gives the same noise on every run. Without noise, i % 3 picks the channel,
    // which makes a flat colour of 200, 40, 40 that compresses very well.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] =
            noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 40);
    const auto image = PreviewImage::fromBytes(width, height, width * 3, PreviewPixelFormat::rgb8, pixels);
    // value() throws when encoding gave nothing, so a broken fixture fails the test at once.
    return PreviewJPEG::encode(image, quality).value();
}

// The bytes with one segment put right after the start marker.
std::vector<std::uint8_t> withSegment(std::vector<std::uint8_t> jpeg, std::uint8_t marker,
                                      const std::vector<std::uint8_t>& payload) {
    // A JPEG segment's length counts its own two bytes but not the marker, and is stored high byte
    // first: a payload of 8 bytes gives 10, written as 0, 10. The field has 16 bits, so a payload
    // can have at most 65,533 bytes.
    const auto length = payload.size() + 2;
    std::vector<std::uint8_t> segment{0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    // The start marker takes the first two bytes and has to stay in front, hence the offset of 2.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// An EXIF block whose only entry is the orientation.
std::vector<std::uint8_t> exifOrientation(std::uint16_t orientation) {
    // The orientation is split high byte first to match the big-endian order that "MM" declares,
    // so 6 is written as 0, 6.
    return {'E',
            'x',
            'i',
            'f',
            0,
            0,
            'M',
            'M',
            0,
            0x2A,
            0,
            0,
            0,
            8,
            0,
            1,
            0x01,
            0x12,
            0,
            3,
            0,
            0,
            0,
            1,
            static_cast<std::uint8_t>(orientation >> 8),
            static_cast<std::uint8_t>(orientation & 0xFF),
            0,
            0,
            0,
            0,
            0,
            0};
}

// A grey picture of square blotches of noise: `spread` sets how badly it
// compresses, and the blotches keep that at every size the ladder tries.
std::vector<std::uint8_t> blotchyJPEG(int width, int height, double spread) {
    constexpr int blotch = 8;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(128.0, spread);
    // Rounded up so that a partly filled blotch at the edge has a level too: a width of 20 needs 3
    // columns, and plain division would give 2 and let the lookup below run into the next row.
    const int columns = (width + blotch - 1) / blotch;
    const int rows = (height + blotch - 1) / blotch;
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(columns) * rows);
    // A normal distribution has no bounds, and converting a double outside 0 to 255 to a byte is
    // undefined, so the clamp must come before the cast.
    for (auto& level : levels) level = static_cast<std::uint8_t>(std::clamp(noise(random), 0.0, 255.0));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // All pixels of an 8 × 8 square share one level: x = 17, y = 9 falls in row 1, column
            // 2, and reads levels[columns + 2].
            const auto level = levels[static_cast<std::size_t>(y / blotch) * columns + x / blotch];
            const auto at = (static_cast<std::size_t>(y) * width + x) * 3;
            pixels[at] = pixels[at + 1] = pixels[at + 2] = level;
        }
    const auto image = PreviewImage::fromBytes(width, height, width * 3, PreviewPixelFormat::rgb8, pixels);
    return PreviewJPEG::encode(image, 0.9).value();
}

std::filesystem::path written(const std::filesystem::path& folder, const std::string& name,
                              const std::vector<std::uint8_t>& bytes) {
    const auto file = folder / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

}  // namespace

TEST(QueryImageTests, TheHostAcceptsOneSmallJPEGWithinTheBoundsOnly) {
    const auto small = jpegOf(64, 48, false);
    // Zeros after the end of the image bring the data to an exact size, which lets the limit be
    // tested to the byte. The size asked for must not be below that of small, or resize would cut
    // the image instead.
    auto padded = [&](std::size_t size) {
        auto bytes = small;
        bytes.resize(size, 0);
        return bytes;
    };
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"small", small, true},
        {"32768 bytes", padded(32'768), true},
        {"32769 bytes", padded(32'769), false},
        {"empty", {}, false},
        {"1024 square", jpegOf(1024, 1024, false, 0.1), true},
        {"1025 wide", jpegOf(1025, 8, false, 0.1), false},
        {"1025 high", jpegOf(8, 1025, false, 0.1), false},
        {"png", png, false},
        {"cut short", std::vector<std::uint8_t>(small.begin(), small.begin() + 20), false},
        {"two images", withSegment(small, 0xE2, {'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A}), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Guards the fixture: a 1024 square that encoded to more than 32,768 bytes would be
        // refused for its size and say nothing about the limit on its sides.
        ASSERT_TRUE(std::string(test.name) != "1024 square" || test.bytes.size() <= 32'768);
        EXPECT_EQ(isAcceptableQueryJPEG(test.bytes), test.accepted);
    }
}

TEST(QueryImageTests, TheDeviceMakesTheLargestJPEGThatFitsUprightAndNeverEnlarged) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-query-image-");
    // Rotated a quarter turn by its EXIF orientation: 2,000 × 1,000 stored, upright taller than wide.
    const auto rotated =
        written(folder, "rotated.jpg", withSegment(jpegOf(2000, 1000, true), 0xE1, exifOrientation(6)));
    const auto bytes = runToEnd(encodeQueryImage(rotated));
    EXPECT_LE(bytes.size(), 32'768u);
    EXPECT_TRUE(isAcceptableQueryJPEG(bytes));
    const auto decoded = PreviewJPEG::decode(bytes);
    ASSERT_TRUE(decoded.has_value());
    // The stored picture is wider than tall, so a width below the height shows that the
    // orientation was carried through to the result. The height is then the longer side, the one
    // held to 1024.
    EXPECT_LT(decoded->width, decoded->height);
    EXPECT_LE(decoded->height, 1024);

    // A small, plain picture fits at its own size.
    const auto small = written(folder, "small.jpg", jpegOf(300, 200, false));
    // Both sides are well below 1024, so getting exactly 300 × 200 back rules out enlarging as
    // well as needless shrinking.
    const auto kept = PreviewJPEG::decode(runToEnd(encodeQueryImage(small)));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->width, 300);
    EXPECT_EQ(kept->height, 200);

    // The name ends in .jpg but the content is plain text, so the error has to come from reading
    // the bytes and not from the extension.
    const auto text = written(folder, "notes.jpg", {'h', 'e', 'l', 'l', 'o'});
    try {
        runToEnd(encodeQueryImage(text));
        // Reached only if nothing was thrown. An exception of another type passes the catch below
        // and fails the test as well.
        ADD_FAILURE() << "a text file became a query image";
    } catch (const QueryImageError& error) {
        EXPECT_EQ(error.kind(), QueryImageError::Kind::unreadable);
        EXPECT_EQ(error.userMessage(), "Choose a photo that Paxellon can read.");
    }

    CancellationSource source;
    source.cancel();
    // The same file was encoded without trouble above, so the cancelled token is what makes this
    // call throw.
    EXPECT_THROW(runToEnd(encodeQueryImage(small, source.token())), CancelledError);
    std::filesystem::remove_all(folder);
}

// Too busy for 1,024 pixels at any quality, and for 768 at the first: the
// ladder's answer is 768 at a lower quality, not the next smaller size.
TEST(QueryImageTests, EveryQualityOfASizeIsTriedBeforeASmallerSize) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-query-image-");
    // The spread of 15, the seed and the blotch size together decide where on the ladder this
    // picture lands; changing one of them can change the size expected below.
    const auto photo = written(folder, "busy.jpg", blotchyJPEG(3000, 2000, 15));
    const auto bytes = runToEnd(encodeQueryImage(photo));
    EXPECT_LE(bytes.size(), 32'768u);
    const auto decoded = PreviewJPEG::decode(bytes);
    ASSERT_TRUE(decoded.has_value());
    // The longer side comes down to 768 and the 3:2 shape is kept: 768 × 2000 / 3000 = 512. A
    // ladder that lowered the size before trying the other qualities would end with a smaller
    // picture.
    EXPECT_EQ(decoded->width, 768);
    EXPECT_EQ(decoded->height, 512);
    std::filesystem::remove_all(folder);
}
