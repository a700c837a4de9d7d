/*
 * Checks how stored preview images are recognised, encoded and decoded. Hand-built byte arrays
 * exercise the AVIF sniffing, while generated bitmaps go through the encoders and come back
 * through the decoders, where size, pixel format, colour profile and picture error are compared.
 * Many checks are tables of cases, with SCOPED_TRACE naming the row that failed. The helpers build
 * the inputs and the tests share no state, so their order does not matter. The last test also
 * needs the avifenc tool and a scratch folder on disk.
 */
#include "Avif/AvifTestSupport.h"
#include "Previews/PlatformImageCodec.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

// The HEVC encoder behind HEIC keeps a few buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name, hence the C linkage, and drops leaks whose
    // stack passes through the named library. In a build without the sanitizer nothing calls it.
    return "leak:libx265.so\n";
}

namespace pax {
namespace {

using testing::displayP3Profile;
using testing::makeBitmap;

// Lays out an ISO media file type box: big-endian size, "ftyp", major brand, four zero bytes for
// the minor version, then the compatible brands from byte 16. The declared size and the real
// length are separate arguments so that a case can make them disagree. The copies are not
// bounds-checked: totalBytes must be at least 12, and at least 16 + 4 * brands.size() when brands
// are given.
std::vector<std::uint8_t> ftypBox(std::uint32_t declaredSize, const char* major,
                                  std::vector<const char*> brands, std::size_t totalBytes) {
    std::vector<std::uint8_t> bytes(totalBytes, 0);
    bytes[0] = static_cast<std::uint8_t>(declaredSize >> 24);
    bytes[1] = static_cast<std::uint8_t>(declaredSize >> 16);
    bytes[2] = static_cast<std::uint8_t>(declaredSize >> 8);
    bytes[3] = static_cast<std::uint8_t>(declaredSize);
    std::memcpy(bytes.data() + 4, "ftyp", 4);
    std::memcpy(bytes.data() + 8, major, 4);
    // With {"miaf", "avif"} the second brand lands at 16 + 4 * 1 = 20 and fills bytes 20 to 23. A
    // null entry leaves its four bytes zero.
    for (std::size_t i = 0; i < brands.size(); ++i)
        if (brands[i]) std::memcpy(bytes.data() + 16 + 4 * i, brands[i], 4);
    return bytes;
}

// The major brand is mif1, so the result hangs only on where the single avif brand sits. offset +
// 4 must not exceed given.
std::vector<std::uint8_t> brandAt(std::size_t offset, std::uint32_t size, std::size_t given) {
    auto bytes = ftypBox(size, "mif1", {}, given);
    std::memcpy(bytes.data() + offset, "avif", 4);
    return bytes;
}

TEST(StoredPreviewFormats, AVIFSniffingTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool avif;
    };
    // The brand at 252 ends exactly at byte 256, so the cut leaves it whole. The box still
    // declares 300 bytes, which is why this input is expected to fail although its brand is
    // readable.
    auto first256 = brandAt(252, 300, 300);
    first256.resize(256);
    // The pairs fix the limits. The box declaring 20 has the same avif at byte 20 as the row above
    // it, but there it lies outside the box and must not count. A brand at 252 ends within the
    // first 256 bytes and counts; one at 256 starts beyond them and does not.
    const std::vector<Case> cases = {
        {"15 bytes",
         [] {
             auto b = ftypBox(16, "avif", {}, 16);
             b.pop_back();
             return b;
         }(),
         false},
        {"16-byte box, major avif", ftypBox(16, "avif", {}, 16), true},
        {"size 24, mif1 + miaf, avif", ftypBox(24, "mif1", {"miaf", "avif"}, 24), true},
        {"same box declaring 20", ftypBox(20, "mif1", {"miaf", "avif"}, 24), false},
        {"declared size beyond the bytes", ftypBox(40, "avif", {}, 32), false},
        {"declared size below 16", ftypBox(12, "avif", {}, 32), false},
        {"size 300, avif at 256", brandAt(256, 300, 300), false},
        {"size 300, avif at 252", brandAt(252, 300, 300), true},
        {"first 256 bytes of a 300-byte box", first256, false},
        {"avis only", ftypBox(20, "avis", {"avis"}, 20), false},
        {"heic", ftypBox(24, "heic", {"mif1", "heic"}, 24), false},
        {"no ftyp",
         [] {
             auto b = ftypBox(16, "avif", {}, 16);
             std::memcpy(b.data() + 4, "ftyq", 4);
             return b;
         }(),
         false},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StoredPreviewPolicy::isAVIF(c.bytes), c.avif);
    }
    // Our own encoder's files pass, also from the 256-byte header alone.
    const auto bitmap = makeBitmap(64, 64);
    // The 256 is the row stride, 64 pixels of 4 bytes each.
    const auto encoded = PreviewAVIF::encode(bitmap.pixels, 64, 64, 256, std::nullopt, 50);
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(StoredPreviewPolicy::isAVIF(*encoded));
    // first() may not ask for more than the span holds, so the length is capped at the file's own
    // size.
    EXPECT_TRUE(
        StoredPreviewPolicy::isAVIF(std::span(*encoded).first(std::min<std::size_t>(256, encoded->size()))));
}

TEST(StoredPreviewFormats, PolicyValuesAndParameters) {
    EXPECT_EQ(StoredPreviewPolicy::avif(384, 48), StoredPreviewPolicy::avif(384, 48));
    EXPECT_NE(StoredPreviewPolicy::avif(384, 48), StoredPreviewPolicy::avif(384, 60));
    EXPECT_NE(StoredPreviewPolicy::avif(384, 48), StoredPreviewPolicy::legacy());
    EXPECT_EQ(StoredPreviewPolicy::legacy(), StoredPreviewPolicy::legacy());
    // The exact text is pinned, with edge and quality spelled out in it, so other settings give
    // another key. The legacy policy has no key, yet still answers with an AVIF quality.
    EXPECT_EQ(StoredPreviewPolicy::avif(384, 48).checkpointKey(), "display-avif-384-q48-v1");
    EXPECT_NE(StoredPreviewPolicy::avif(384, 48).checkpointKey(),
              StoredPreviewPolicy::avif(384, 60).checkpointKey());
    EXPECT_FALSE(StoredPreviewPolicy::legacy().checkpointKey());
    EXPECT_EQ(StoredPreviewPolicy::legacy().avifQuality(), 50);
    EXPECT_EQ(StoredPreviewPolicy::avif(256, 61).avifQuality(), 61);
    // An edge out of range still gives a policy object, but one that produces no AVIF. 1024 is the
    // last edge accepted.
    EXPECT_FALSE(StoredPreviewPolicy::avif(0, 50).producesAVIF());
    EXPECT_FALSE(StoredPreviewPolicy::avif(1025, 50).producesAVIF());
    EXPECT_TRUE(StoredPreviewPolicy::avif(1024, 50).producesAVIF());

    struct Case {
        PreviewQuality quality;
        const char* raw;
        int edge, avifQuality, generatorEdge;
        double jpegQuality;
    };
    // Each row gives the stored edge and AVIF quality, then the generator's own edge and JPEG
    // quality. The generator's edge is the smaller one in every row, 192 against 256 for low.
    for (const auto& c : std::vector<Case>{{PreviewQuality::low, "low", 256, 50, 192, 0.45},
                                           {PreviewQuality::standard, "standard", 384, 48, 256, 0.5},
                                           {PreviewQuality::high, "high", 512, 60, 384, 0.6}}) {
        SCOPED_TRACE(c.raw);
        const auto parameters = previewParameters(c.quality);
        EXPECT_EQ(parameters.policy, StoredPreviewPolicy::avif(c.edge, c.avifQuality));
        EXPECT_EQ(parameters.generatorMaxPixelSize, c.generatorEdge);
        EXPECT_DOUBLE_EQ(parameters.generatorJpegQuality, c.jpegQuality);
        EXPECT_EQ(rawValue(c.quality), c.raw);
        EXPECT_EQ(previewQualityFromRawValue(c.raw), c.quality);
    }
    // Unknown or empty text falls back to low instead of failing, so reading a setting always
    // yields a usable quality here.
    EXPECT_EQ(previewQualityFromRawValue("ultra"), PreviewQuality::low);
    EXPECT_EQ(previewQualityFromRawValue(""), PreviewQuality::low);
}

// Passes the bitmap's own row stride along and sets no colour profile; tests that need one assign
// iccProfile afterwards.
PreviewImage imageOf(const testing::Bitmap& bitmap) {
    return PreviewImage::fromBytes(bitmap.width, bitmap.height, static_cast<int>(bitmap.rowBytes),
                                   PreviewPixelFormat::rgba8, bitmap.pixels);
}

TEST(StoredPreviewFormats, PreviewAVIFProfileChecks) {
    const auto bitmap = makeBitmap(16, 16);
    struct Case {
        const char* name;
        // No profile and an empty profile are different inputs: nullopt encodes, an empty vector
        // is refused.
        std::optional<std::vector<std::uint8_t>> profile;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"no profile", std::nullopt, true},
        {"Display P3", displayP3Profile(), true},
        {"empty profile", std::vector<std::uint8_t>{}, false},
        {"grey profile", testing::grayProfile(), false},
        {"not a profile", std::vector<std::uint8_t>(600, 7), false},
        {"1048577 bytes", std::vector<std::uint8_t>(1'048'577, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto encoded = PreviewAVIF::encode(bitmap.pixels, 16, 16, 64, c.profile, 50);
        ASSERT_EQ(encoded.has_value(), c.succeeds);
        // Rows that were meant to be refused are done here, since there is nothing to decode.
        if (!encoded) continue;
        const auto decoded = PreviewAVIF::decode(*encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format, PreviewPixelFormat::rgbx8);
        EXPECT_EQ(decoded->stride, 64);
        // Both sides are optionals, so an image encoded without a profile must come back without
        // one, and Display P3 must come back byte for byte.
        EXPECT_EQ(decoded->iccProfile, c.profile);
    }
    // 4,194,305 bytes is one more than 4 MiB.
    EXPECT_FALSE(PreviewAVIF::decode(std::vector<std::uint8_t>(4'194'305, 0)));
}

TEST(StoredPreviewFormats, EncodeAVIFTable) {
    auto transparent = makeBitmap(32, 32);
    // Pixel 100 of a 32-pixel-wide bitmap is column 4 of row 3, and + 3 picks its alpha byte.
    transparent.pixels[4 * 100 + 3] = 0;
    PreviewImage deep = PreviewImage::allocate(8, 8, PreviewPixelFormat::rgb16);
    PreviewImage grey = PreviewImage::allocate(40, 30, PreviewPixelFormat::gray8);
    // A ramp from left to right: the last column holds 6 * 39 = 234, so no value wraps in a byte,
    // and column 20 holds the 120 that is looked for at the end of the test.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) grey.mutableRow(y)[x] = static_cast<std::uint8_t>(6 * x);
    grey.iccProfile = testing::grayProfile();
    auto p3 = imageOf(makeBitmap(64, 48));
    p3.iccProfile = displayP3Profile();
    auto tagged = imageOf(makeBitmap(64, 48));
    tagged.iccProfile = testing::srgbProfile();
    const auto rgbBitmap = makeBitmap(50, 20);
    PreviewImage rgb = PreviewImage::allocate(50, 20, PreviewPixelFormat::rgb8);
    // Drops the alpha: source rows are 50 * 4 = 200 bytes, and the first three of every four bytes
    // go into a 3-byte pixel.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            std::memcpy(rgb.mutableRow(y) + 3 * x, rgbBitmap.pixels.data() + y * 200 + 4 * x, 3);

    struct Case {
        const char* name;
        PreviewImage image;
        bool succeeds;
        std::optional<std::vector<std::uint8_t>> storedProfile;
    };
    // Only the Display P3 row expects a profile back; the sRGB and grey images arrive with one but
    // are stored without it.
    const std::vector<Case> cases = {
        {"1025 x 10", imageOf(makeBitmap(1025, 10)), false, std::nullopt},
        {"16-bit", deep, false, std::nullopt},
        {"one transparent pixel", imageOf(transparent), false, std::nullopt},
        {"1024 x 1024 opaque sRGB", imageOf(makeBitmap(1024, 1024)), true, std::nullopt},
        {"Display P3 keeps its profile", p3, true, displayP3Profile()},
        {"sRGB profile is not carried", tagged, true, std::nullopt},
        {"grey drawn as sRGB", grey, true, std::nullopt},
        {"RGB without alpha", rgb, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.succeeds) {
            // Refusal is an exception here, whereas PreviewAVIF::encode reports it with an empty
            // optional.
            EXPECT_THROW(TinyThumbnailEncoder::encodeAVIF(c.image, 50), TinyThumbnailEncoder::EncodeError);
            continue;
        }
        const auto bytes = TinyThumbnailEncoder::encodeAVIF(c.image, 60);
        const auto decoded = PreviewAVIF::decode(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.image.width);
        EXPECT_EQ(decoded->height, c.image.height);
        EXPECT_EQ(decoded->iccProfile, c.storedProfile);
    }
    // Grey stays grey: the three channels agree within coding error.
    const auto decodedGrey = PreviewAVIF::decode(TinyThumbnailEncoder::encodeAVIF(grey, 90));
    ASSERT_TRUE(decodedGrey);
    // Row 15, column 20, four bytes a pixel: the ramp put 6 * 20 = 120 there.
    const auto* pixel = decodedGrey->row(15) + 4 * 20;
    EXPECT_NEAR(pixel[0], 120, 6);
    EXPECT_NEAR(pixel[1], 120, 6);
    EXPECT_NEAR(pixel[2], 120, 6);
}

TEST(StoredPreviewFormats, DecodeImageOfEveryStoredForm) {
    const auto bitmap = makeBitmap(96, 64);
    const auto image = imageOf(bitmap);

    const auto avif = TinyThumbnailEncoder::encodeAVIF(image, 60);
    const auto fromAVIF = StoredPreviewPolicy::decodeImage(avif);
    ASSERT_TRUE(fromAVIF);
    EXPECT_EQ(fromAVIF->format, PreviewPixelFormat::rgbx8);
    // The temporary from toRGBA() lives until the whole expression ends, so its pixel pointer is
    // valid during the psnr call and must not be kept longer.
    EXPECT_GE(
        testing::psnr(bitmap.pixels.data(), bitmap.rowBytes, fromAVIF->toRGBA().pixels.get(), 4 * 96, 96, 64),
        32.0);

    auto withProfile = image;
    withProfile.iccProfile = displayP3Profile();
    const auto jpeg = TinyThumbnailEncoder::encode(withProfile, PreviewFileType::jpeg, 0.85);
    // A JPEG must not pass as AVIF, yet the same decodeImage call has to read it back, profile
    // included.
    EXPECT_FALSE(StoredPreviewPolicy::isAVIF(jpeg));
    const auto fromJPEG = StoredPreviewPolicy::decodeImage(jpeg);
    ASSERT_TRUE(fromJPEG);
    EXPECT_EQ(fromJPEG->width, 96);
    EXPECT_EQ(fromJPEG->height, 64);
    EXPECT_EQ(fromJPEG->iccProfile, displayP3Profile());
    EXPECT_GE(
        testing::psnr(bitmap.pixels.data(), bitmap.rowBytes, fromJPEG->toRGBA().pixels.get(), 4 * 96, 96, 64),
        30.0);
    EXPECT_LT(TinyThumbnailEncoder::encode(image, PreviewFileType::jpeg, 0.2).size(), jpeg.size());

    // HEIC where this system can write it; otherwise the encoder says so.
    try {
        const auto heic = TinyThumbnailEncoder::encode(image, PreviewFileType::heic, 0.5);
        EXPECT_FALSE(StoredPreviewPolicy::isAVIF(heic));
        // Failed googletest assertions do not throw by default, so the catch below does not hide
        // them: a HEIC that was written but cannot be read back still fails the test.
        const auto fromHEIC = StoredPreviewPolicy::decodeImage(heic);
        ASSERT_TRUE(fromHEIC);
        EXPECT_EQ(fromHEIC->width, 96);
    } catch (const TinyThumbnailEncoder::EncodeError&) {
    }

    EXPECT_FALSE(StoredPreviewPolicy::decodeImage(std::vector<std::uint8_t>(300, 0x17)));
    EXPECT_FALSE(StoredPreviewPolicy::decodeImage({}));
    auto brokenJPEG = jpeg;
    // The first 40 bytes keep the JPEG signature but hold no picture data. Like garbage and empty
    // input, this must give an empty result rather than an exception.
    brokenJPEG.resize(40);
    EXPECT_FALSE(StoredPreviewPolicy::decodeImage(brokenJPEG));
}

// A small JPEG whose frame header claims another size: the decoders must judge
// the claim before they take memory for it.
std::vector<std::uint8_t> jpegClaiming(int width, int height) {
    auto bytes = TinyThumbnailEncoder::encode(imageOf(makeBitmap(16, 16)), PreviewFileType::jpeg, 0.5);
    // FF C0 marks a baseline frame header. After the marker come two bytes of length and one of
    // precision, then height at + 5 and width at + 7, both big-endian: 5000 is written as 13 88.
    // The loop bound keeps the last write, at i + 8, inside the file, and both sides must fit in
    // 16 bits.
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return bytes;
        }
    }
    // ASSERT cannot be used in a function that returns a value, so this records the failure and
    // hands back the unpatched file.
    ADD_FAILURE() << "no baseline frame header";
    return bytes;
}

TEST(StoredPreviewFormats, DecodersRefuseImagesFarLargerThanAPreview) {
    struct Case {
        int width;
        int height;
        bool decodes;
    };
    // The first row is the control: its data codes only 16 x 16 pixels too, so the refusals below
    // come from the size claimed and not from the mismatch. 20000 x 16 is 320,000 pixels, fewer
    // than the 786,432 of the accepted row, so its length alone must get it refused.
    const std::vector<Case> cases = {
        {1024, 768, true},
        {5000, 5000, false},  // 25 megapixels
        {20000, 16, false},   // one side too long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto bytes = jpegClaiming(c.width, c.height);
        // The same bytes go in by three ways, because the limit has to hold in each of them.
        const auto viaJPEG = PreviewJPEG::decode(bytes);
        const auto viaGeneral = PlatformImageCodec::decode(bytes);
        const auto stored = StoredPreviewPolicy::decodeImage(bytes);
        EXPECT_EQ(viaJPEG.has_value(), c.decodes);
        EXPECT_EQ(viaGeneral.has_value(), c.decodes);
        ASSERT_EQ(stored.has_value(), c.decodes);
        if (stored) {
            EXPECT_EQ(stored->width, c.width);
        }
    }
}

TEST(StoredPreviewFormats, RefusedAVIFFallsBackToTheGeneralDecoder) {
    const auto avifenc = testing::findTool("avifenc");
    ASSERT_TRUE(avifenc) << "avifenc is not installed: run scripts/install-deps";
    const auto folder = testing::makeScratchFolder("paxellon-previews-");
    const auto png = folder / "alpha.png";
    testing::writePNG(png, makeBitmap(40, 30, 0, 128), true);
    const auto output = folder / "alpha.avif";
    ASSERT_EQ(testing::runTool(*avifenc, {"-s", "8", QString::fromStdString(png.string()),
                                          QString::fromStdString(output.string())})
                  .exitCode,
              0);
    const auto bytes = testing::readFile(output);
    // The file is AVIF by its brands but PreviewAVIF refuses it, so decodeImage can only succeed
    // by going on to the general decoder. The rgba8 result confirms that, since PreviewAVIF gives
    // rgbx8.
    EXPECT_TRUE(StoredPreviewPolicy::isAVIF(bytes));
    EXPECT_FALSE(PreviewAVIF::decode(bytes));
    const auto decoded = StoredPreviewPolicy::decodeImage(bytes);
    // The bytes are already in memory, and a failed ASSERT leaves the test at once, so the folder
    // is removed before the next one.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(decoded) << "the general decoder read no AVIF";
    EXPECT_EQ(decoded->width, 40);
    EXPECT_EQ(decoded->format, PreviewPixelFormat::rgba8);
}

}  // namespace
}  // namespace pax
