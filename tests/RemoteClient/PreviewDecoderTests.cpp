/*
 * Checks how encoded previews are recognised, measured, scaled and decoded. Most tests walk a
 * table of named cases over small pictures built in memory and print the case name on failure. The
 * checks follow the decoder's own path: brand recognition, then the size the header claims, then
 * scaling to at most 256 pixels on the longer side, then the whole decode with the cost it
 * reports. Later tests feed it oversized claims, truncated and random bytes under a memory limit,
 * and batches in which some items fail.
 */
#include "RemoteClient/PreviewDecoder.h"

#include "PreviewFixtures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <random>

namespace pax {
namespace {

using namespace pax::testing;

// The box size is written as given, not computed from the brands, so a case can state a size that
// disagrees with its bytes. The first brand sits at offset 8 and is followed by four zero bytes;
// the others start at 16. One brand gives 16 bytes and three give 24. Padding only lengthens the
// result, it does not cut it.
Bytes ftyp(std::uint32_t boxSize, std::vector<std::string> brands, std::size_t padTo = 0) {
    Bytes out = {static_cast<std::uint8_t>(boxSize >> 24),
                 static_cast<std::uint8_t>(boxSize >> 16),
                 static_cast<std::uint8_t>(boxSize >> 8),
                 static_cast<std::uint8_t>(boxSize),
                 'f',
                 't',
                 'y',
                 'p'};
    for (std::size_t i = 0; i < brands.size(); ++i) {
        out.insert(out.end(), brands[i].begin(), brands[i].end());
        if (i == 0) out.insert(out.end(), {0, 0, 0, 0});  // minor version
    }
    if (out.size() < padTo) out.resize(padTo, 0);
    return out;
}

TEST(PreviewDecoderTests, RecognisesAVIFOnlyByAnAvifBrandInsideTheBox) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool avif;
    };
    // The brand copied in below occupies bytes 260 to 263 of a box that claims 400, so it lies
    // inside the stated box and only a limit on how far the search reaches can reject it.
    Bytes beyond256 = ftyp(400, {"mif1"}, 400);
    // A case below drops the last of these 16 bytes. The brand at offsets 8 to 11 is still whole
    // there, so the refusal must come from the length alone.
    const Bytes short15 = ftyp(16, {"avif"});
    std::copy_n("avif", 4, beyond256.begin() + 260);
    // In the case past the box size, "avif" fills bytes 20 to 23 while the box claims to end at
    // 20: the bytes are present but do not belong to the box.
    const Case cases[] = {
        {"major brand", ftyp(16, {"avif"}), true},
        {"compatible brand", ftyp(24, {"mif1", "miaf", "avif"}), true},
        {"a real file", previewAVIF(8, 8), true},
        {"sequence brand only", ftyp(24, {"avis", "msf1", "miaf"}), false},
        {"heic", ftyp(24, {"heic", "mif1", "heic"}), false},
        {"brand past the box size", ftyp(20, {"mif1", "miaf", "avif"}), false},
        {"brand past 256 bytes", beyond256, false},
        {"box size 12", ftyp(12, {"avif"}, 16), false},
        {"fewer than 16 bytes", Bytes(short15.begin(), short15.begin() + 15), false},
        {"a JPEG", previewJPEG(8, 8), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviewDecoder::isAVIF(c.bytes), c.avif) << c.name;
}

TEST(PreviewDecoderTests, ScalesToTheLongerSideNeverEnlarging) {
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // 300 x 200 scales to 256 x 170.67, which rounds to 171. 3000 x 1 would give a height of 0.09,
    // so the shorter side is kept at 1 at least; a zero side would make an empty image.
    const Case cases[] = {{200, 100, 200, 100}, {256, 256, 256, 256}, {1000, 500, 256, 128},
                          {3000, 1, 256, 1},    {1, 3000, 1, 256},    {300, 200, 256, 171}};
    for (const Case& c : cases) {
        QImage source(c.width, c.height, QImage::Format_RGBX8888);
        source.fill(Qt::darkCyan);
        const QImage scaled = PreviewDecoder::scaledToFit(source);
        EXPECT_EQ(scaled.size(), QSize(c.expectedWidth, c.expectedHeight)) << c.width << "x" << c.height;
    }
    EXPECT_TRUE(PreviewDecoder::scaledToFit(QImage()).isNull());
}

TEST(PreviewDecoderTests, DecodesJPEGAndAVIFToPreviewSizeWithTheirCost) {
    struct Case {
        const char* name;
        Bytes bytes;
        QSize size;
    };
    // Orientation 6 turns the stored 512 x 384 into 384 x 512, and the longer side is then the
    // height, hence 192 x 256. The size expected is that of the upright picture.
    const Case cases[] = {
        {"jpeg 512x384", previewJPEG(512, 384), {256, 192}},
        {"jpeg turned a quarter", withOrientation(previewJPEG(512, 384), 6), {192, 256}},
        {"small jpeg kept", previewJPEG(100, 60), {100, 60}},
        {"avif 200x100 kept", previewAVIF(200, 100), {200, 100}},
        {"avif 1000x500", previewAVIF(1000, 500), {256, 128}},
    };
    for (const Case& c : cases) {
        const auto decoded = PreviewDecoder::decodePreview(c.bytes);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->image.size(), c.size) << c.name;
        // The cost is the pixel rows, the encoded bytes and a fixed 16,384. For 256 x 192 at 1,024
        // bytes a row that is 196,608 + 16,384 = 212,992, plus the length of the file.
        EXPECT_EQ(decoded->cost, static_cast<std::int64_t>(decoded->image.bytesPerLine()) * c.size.height() +
                                     static_cast<std::int64_t>(c.bytes.size()) + 16'384)
            << c.name;
        EXPECT_TRUE(decoded->image.colorSpace().isValid()) << c.name;
    }
}

// A preview is held as it is drawn, four bytes a pixel whatever its file
// holds, and the budget counts those four: a 256-wide row costs 1,024 bytes.
TEST(PreviewDecoderTests, EveryPreviewIsHeldAndCountedAtFourBytesAPixel) {
    // QBuffer writes into the byte array through its pointer. A format that Qt cannot write makes
    // save return false, which must stop the test here rather than hand an empty file to the
    // decoder.
    const auto encoded = [](QImage image, const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format)) throw std::runtime_error("fixture");
        return Bytes(bytes.begin(), bytes.end());
    };
    // Grayscale8 and RGB888 hold one and three bytes a pixel, so these two sources show that the
    // decoder converts to 32 bits instead of keeping the layout it was given.
    QImage grey(512, 384, QImage::Format_Grayscale8);
    grey.fill(90);
    QImage colour(600, 450, QImage::Format_RGB888);
    colour.fill(QColor(200, 40, 10));
    struct Case {
        const char* name;
        Bytes bytes;
        QSize size;
    };
    const Case cases[] = {
        {"a colour JPEG", previewJPEG(512, 384), {256, 192}},
        {"a grey JPEG", encoded(grey, "JPEG"), {256, 192}},
        {"a colour PNG", encoded(colour, "PNG"), {256, 192}},
        {"an AVIF", previewAVIF(1000, 500), {256, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = PreviewDecoder::decodePreview(c.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->image.size(), c.size);
        EXPECT_EQ(decoded->image.depth(), 32);
        EXPECT_FALSE(decoded->image.hasAlphaChannel());
        // Here the row is width times four rather than bytesPerLine, so padded rows or another
        // pixel depth would show up as a different cost.
        EXPECT_EQ(decoded->cost, std::int64_t(4) * c.size.width() * c.size.height() +
                                     static_cast<std::int64_t>(c.bytes.size()) + 16'384);
    }
    // The pixels are the file's: the grey stays grey, the colour its colour.
    const QColor shade = PreviewDecoder::decodePreview(encoded(grey, "JPEG"))->image.pixelColor(10, 10);
    // JPEG is lossy, so the shade may move a little from 90.
    EXPECT_NEAR(shade.red(), 90, 3);
    // Red and blue must match exactly: a difference would mean the conversion had tinted the grey.
    EXPECT_EQ(shade.red(), shade.blue());
    const QColor red = PreviewDecoder::decodePreview(encoded(colour, "PNG"))->image.pixelColor(10, 10);
    EXPECT_NEAR(red.red(), 200, 2);
    EXPECT_NEAR(red.green(), 40, 2);
}

TEST(PreviewDecoderTests, ReadsTheSizeHeadersClaim) {
    using Kind = PreviewDecoder::HeaderSize::Kind;
    struct Case {
        const char* name;
        Bytes bytes;
        Kind kind;
        std::int64_t width, height;
    };
    const Bytes jpeg = previewJPEG(40, 30);
    // Its first 12 bytes, used below, are the 8-byte signature and the length field of the header
    // chunk, ending just before the chunk's name.
    const Bytes png = bombPNG(1, 1);
    // The expected size is the one stored in the file, so orientation 6 still reports 40 x 30. For
    // the GIFs a large screen with a 1 x 1 frame reports the screen, and a 30,000 x 20 frame on a
    // 10 x 10 screen reports the frame. A malformed or unknown header leaves both sides at 0.
    const Case cases[] = {
        {"jpeg", jpeg, Kind::size, 40, 30},
        {"jpeg with exif first", withOrientation(jpeg, 6), Kind::size, 40, 30},
        {"jpeg cut before its frame header", Bytes(jpeg.begin(), jpeg.begin() + 10), Kind::malformed, 0, 0},
        {"png", bombPNG(70'000, 3), Kind::size, 70'000, 3},
        {"png without its header chunk", Bytes(png.begin(), png.begin() + 12), Kind::malformed, 0, 0},
        {"gif screen", bombGIF(30'000, 30'000, 1, 1), Kind::size, 30'000, 30'000},
        {"gif frame past a small screen", bombGIF(10, 10, 30'000, 20), Kind::size, 30'000, 20},
        {"avif is not read here", previewAVIF(8, 8), Kind::unknown, 0, 0},
    };
    for (const Case& c : cases) {
        const auto header = PreviewDecoder::headerSize(c.bytes);
        EXPECT_EQ(header.kind, c.kind) << c.name;
        EXPECT_EQ(header.width, c.width) << c.name;
        EXPECT_EQ(header.height, c.height) << c.name;
    }
}

// On Linux ru_maxrss is in kilobytes and is the highest value the process has reached. It does not
// fall when memory is freed, so a large allocation that was brief still shows in the difference
// between two readings.
std::int64_t peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PreviewDecoderTests, RefusesBombsTruncatedAndRandomBytesWithoutALargeAllocation) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(54);
    Bytes noise(4096);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    const Bytes jpeg = previewJPEG(512, 384);
    Bytes avifNoise = previewAVIF(64, 64);
    // The first 40 bytes stay as encoded, so the brand at the start survives and the damage is met
    // only further into the file.
    for (std::size_t i = 40; i < avifNoise.size(); ++i) avifNoise[i] = static_cast<std::uint8_t>(random());
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"gif claiming 30000 x 30000", bombGIF(30'000, 30'000, 30'000, 30'000)},
        {"gif whose frame claims 30000 x 30000", bombGIF(16, 16, 30'000, 30'000)},
        {"png claiming 100000 x 100000", bombPNG(100'000, 100'000)},
        {"jpeg claiming 60000 x 60000", bombJPEG(60'000, 60'000)},
        {"jpeg claiming no height", bombJPEG(100, 0)},
        {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
        {"random bytes", noise},
        {"avif with garbled payload", avifNoise},
        {"empty", {}},
        {"three bytes", {0xFF, 0xD8, 0xFF}},
    };
    // Read after the fixtures are built, so that the memory they needed is not counted against the
    // decoder.
    const std::int64_t before = peakResidentKilobytes();
    for (const Case& c : cases) EXPECT_FALSE(PreviewDecoder::decodePreview(c.bytes)) << c.name;
    // A decoded 30000 x 30000 frame alone would take gigabytes.
    EXPECT_LT(peakResidentKilobytes() - before, 200'000);
}

TEST(PreviewDecoderTests, DecodesABatchInOrderLeavingOutWhatFails) {
    // The ids are deliberately unsorted: the expected 7, 9, 5 is the order of the items, which
    // sorting by id would turn into 5, 7, 9.
    std::vector<PreviewDecoder::Item> items = {{7, previewJPEG(300, 200)},
                                               {3, {1, 2, 3, 4, 5}},
                                               {9, previewAVIF(40, 20)},
                                               {1, bombGIF(30'000, 30'000, 1, 1)},
                                               {5, previewJPEG(20, 40)}};
    const auto results = runToEnd(PreviewDecoder::shared().decode(items));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].first, 7);
    EXPECT_EQ(results[1].first, 9);
    EXPECT_EQ(results[2].first, 5);
    EXPECT_EQ(results[0].second.image.size(), QSize(256, 171));
    EXPECT_EQ(results[2].second.image.size(), QSize(20, 40));

    // An empty batch, and one in which nothing decodes, both end normally with no results instead
    // of failing.
    EXPECT_TRUE(runToEnd(PreviewDecoder::shared().decode({})).empty());
    EXPECT_TRUE(runToEnd(PreviewDecoder::shared().decode({{1, Bytes{'n', 'o', 't'}}, {2, {}}})).empty());
}

TEST(PreviewDecoderTests, ThisComputerDecodesTheAVIFProbe) {
    // Debian's libavif comes with its AV1 decoders: the probe sample must decode.
    EXPECT_TRUE(PreviewDecoder::canDecodeAVIF());
}

}  // namespace
}  // namespace pax
