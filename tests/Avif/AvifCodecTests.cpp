/*
 * Tests the qx_avif C functions for what they accept, what they refuse and what survives a round
 * trip. The encode() and decode() helpers call them, copy the results into vectors, free the C
 * buffers and check that a refusal leaves the outputs empty, so tests built on them get that check
 * as well. Calls with null or mismatched pointers bypass the helpers. The AvifTools tests compare
 * against avifenc and avifdec: one has avifdec read files made here, the other feeds files made by
 * avifenc to decode().
 */
#include "Avif/AvifTestSupport.h"
#include "qx_avif.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace pax::testing {
namespace {

struct Encoded {
    int ok = 0;
    std::vector<std::uint8_t> bytes;
};

// `lengthDelta` changes the length reported to the encoder, not the buffer: with -1 a 10x10 bitmap
// keeps its bytes but is announced one byte short. Without `icc`, a null pointer and a zero length
// are passed together.
Encoded encode(const Bitmap& bitmap, int quality, const std::vector<std::uint8_t>* icc = nullptr,
               std::ptrdiff_t lengthDelta = 0) {
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    Encoded result;
    result.ok = qx_avif_encode(bitmap.pixels.data(), bitmap.pixels.size() + lengthDelta, bitmap.width,
                               bitmap.height, bitmap.rowBytes, icc ? icc->data() : nullptr,
                               icc ? icc->size() : 0, quality, &out, &length);
    // Copied before the buffer is released below; the free call is also made after a refusal, when
    // the pointer is expected to be null.
    if (out) result.bytes.assign(out, out + length);
    if (!result.ok) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    qx_avif_free(out);
    return result;
}

struct Decoded {
    int ok = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    // Empty when the decoder returned no profile pointer, which keeps "no profile" apart from a
    // profile of zero bytes.
    std::optional<std::vector<std::uint8_t>> icc;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t* pixels = nullptr;
    std::uint8_t* icc = nullptr;
    std::size_t iccLength = 0;
    Decoded result;
    result.ok =
        qx_avif_decode(bytes.data(), bytes.size(), &pixels, &result.width, &result.height, &icc, &iccLength);
    // The decoder hands back four bytes a pixel with no row padding, so 48x40 gives 7680 bytes.
    if (pixels) result.pixels.assign(pixels, pixels + 4 * std::size_t(result.width) * result.height);
    if (icc) result.icc.emplace(icc, icc + iccLength);
    if (!result.ok) {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(icc, nullptr);
        EXPECT_EQ(result.width, 0u);
        EXPECT_EQ(result.height, 0u);
        EXPECT_EQ(iccLength, 0u);
    }
    qx_avif_free(pixels);
    qx_avif_free(icc);
    return result;
}

TEST(AvifCodec, EncodeRefusalsTable) {
    const auto profile = displayP3Profile();
    // One byte more than 1 MiB (1'048'576).
    const std::vector<std::uint8_t> oversizeProfile(1'048'577, 0);
    struct Case {
        const char* name;
        int width, height;
        std::size_t rowBytes;
        std::ptrdiff_t lengthDelta;
        int quality;
        const std::vector<std::uint8_t>* icc;
        int alphaPixel;  // index of a pixel given alpha 254, or -1
        bool succeeds;
    };
    // Several rows sit right at a limit: 1024 a side passes and 1025 fails in either direction,
    // quality 0 and 100 pass while -1 and 101 fail, and a row length of 39 is one less than the 4
    // x 10 bytes that ten pixels need.
    const std::vector<Case> cases = {
        {"1x1 opaque", 1, 1, 0, 0, 50, nullptr, -1, true},
        {"1024x1024", 1024, 1024, 0, 0, 50, nullptr, -1, true},
        {"padded rows", 20, 10, 100, 0, 50, nullptr, -1, true},
        {"1025 wide", 1025, 1, 0, 0, 50, nullptr, -1, false},
        {"1025 high", 1, 1025, 0, 0, 50, nullptr, -1, false},
        {"row length 16385", 10, 2, 16385, 0, 50, nullptr, -1, false},
        {"row length below 4 x width", 10, 2, 39, 0, 50, nullptr, -1, false},
        {"one byte short", 10, 10, 0, -1, 50, nullptr, -1, false},
        {"alpha 254", 8, 8, 0, 0, 50, nullptr, 27, false},
        {"quality 101", 8, 8, 0, 0, 101, nullptr, -1, false},
        {"quality -1", 8, 8, 0, 0, -1, nullptr, -1, false},
        {"quality 0", 8, 8, 0, 0, 0, nullptr, -1, true},
        {"quality 100", 8, 8, 0, 0, 100, nullptr, -1, true},
        {"profile 1048577 bytes", 8, 8, 0, 0, 50, &oversizeProfile, -1, false},
        {"Display P3 profile", 8, 8, 0, 0, 50, &profile, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = makeBitmap(c.width, c.height, c.rowBytes);
        // Pixel 27 has its alpha at byte 4 x 27 + 3 = 111, which is column 3 of row 3 in an 8x8
        // bitmap with packed rows. The index takes no account of padding, so a row using it should
        // keep its rows packed.
        if (c.alphaPixel >= 0) bitmap.pixels[4 * c.alphaPixel + 3] = 254;
        const auto result = encode(bitmap, c.quality, c.icc, c.lengthDelta);
        EXPECT_EQ(result.ok, c.succeeds ? 1 : 0);
        EXPECT_EQ(result.bytes.empty(), !c.succeeds);
    }

    // Padding bytes past the width are not pixels: their alpha does not matter.
    auto padded = makeBitmap(3, 2, 16);
    // Three pixels fill 12 of the 16 bytes in a row, so byte 15 is where a fourth pixel would have
    // its alpha.
    padded.pixels[12 + 3] = 0;
    EXPECT_EQ(encode(padded, 50).ok, 1);

    // Called directly, because encode() cannot produce these arguments: no place for the output, a
    // null profile with length 5, and null pixels. The last call gives a width of 0.
    auto bitmap = makeBitmap(4, 4);
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(qx_avif_encode(bitmap.pixels.data(), bitmap.pixels.size(), 4, 4, 16, nullptr, 0, 50, nullptr,
                             &length),
              0);
    EXPECT_EQ(
        qx_avif_encode(bitmap.pixels.data(), bitmap.pixels.size(), 4, 4, 16, nullptr, 5, 50, &out, &length),
        0);
    EXPECT_EQ(qx_avif_encode(nullptr, 64, 4, 4, 16, nullptr, 0, 50, &out, &length), 0);
    EXPECT_EQ(
        qx_avif_encode(bitmap.pixels.data(), bitmap.pixels.size(), 0, 4, 16, nullptr, 0, 50, &out, &length),
        0);
    // None of the refused calls may have stored a buffer, so there is nothing to free here.
    EXPECT_EQ(out, nullptr);
}

TEST(AvifCodec, DecodeLengthLimitsAndNullOutputs) {
    const auto good = encode(makeBitmap(16, 16), 50).bytes;
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(decode(std::vector<std::uint8_t>(good.begin(), good.begin() + 15)).ok, 0);
    auto oversize = good;
    // One byte more than 4 MiB. The valid file stays whole at the front and zeros make up the
    // rest.
    oversize.resize(4'194'305, 0);
    EXPECT_EQ(decode(oversize).ok, 0);
    EXPECT_EQ(decode(std::vector<std::uint8_t>(100, 0x42)).ok, 0);
    auto truncated = good;
    truncated.resize(good.size() / 2);
    EXPECT_EQ(decode(truncated).ok, 0);

    // decode() passes every output pointer, so the missing profile pointer needs a direct call.
    // The file itself is valid, which leaves the null as the reason for the refusal.
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t iccLength = 0;
    EXPECT_EQ(qx_avif_decode(good.data(), good.size(), &pixels, &width, &height, nullptr, &iccLength), 0);
    EXPECT_EQ(pixels, nullptr);
}

// The PSNR floor depends on the quality, from 18 dB at 0 to 40 dB at 100. The 33x17 case covers
// odd sides, which do not divide evenly where colour is stored at half size.
TEST(AvifCodec, RoundTripKeepsSizeOpacityAndQuality) {
    struct Case {
        int width, height, quality;
        double psnrFloor;
    };
    for (const auto& c : std::vector<Case>{
             {256, 192, 60, 34.0}, {512, 384, 50, 32.0}, {33, 17, 100, 40.0}, {64, 64, 0, 18.0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" +
                     std::to_string(c.quality));
        const auto bitmap = makeBitmap(c.width, c.height);
        const auto encoded = encode(bitmap, c.quality);
        ASSERT_EQ(encoded.ok, 1);
        const auto decoded = decode(encoded.bytes);
        ASSERT_EQ(decoded.ok, 1);
        EXPECT_EQ(decoded.width, std::uint32_t(c.width));
        EXPECT_EQ(decoded.height, std::uint32_t(c.height));
        // Has to hold before the loop and psnr() read the pixels, as both rely on this size.
        ASSERT_EQ(decoded.pixels.size(), 4u * c.width * c.height);
        for (std::size_t i = 3; i < decoded.pixels.size(); i += 4) ASSERT_EQ(decoded.pixels[i], 255);
        EXPECT_FALSE(decoded.icc);
        // Each image comes with its own row length, since the source bitmap may have padding and
        // the decoded pixels have none.
        EXPECT_GE(psnr(bitmap.pixels.data(), bitmap.rowBytes, decoded.pixels.data(), 4u * c.width, c.width,
                       c.height),
                  c.psnrFloor);
    }
    // A higher quality spends more bytes.
    const auto bitmap = makeBitmap(256, 256);
    EXPECT_LT(encode(bitmap, 20).bytes.size(), encode(bitmap, 80).bytes.size());
}

TEST(AvifCodec, ProfileTravelsBothWays) {
    const auto profile = displayP3Profile();
    const auto encoded = encode(makeBitmap(32, 32), 60, &profile);
    ASSERT_EQ(encoded.ok, 1);
    const auto decoded = decode(encoded.bytes);
    ASSERT_EQ(decoded.ok, 1);
    ASSERT_TRUE(decoded.icc);
    // The profile must come back byte for byte, not just as an equivalent one.
    EXPECT_EQ(*decoded.icc, profile);
}

// Gives each test a fresh scratch folder, removed afterwards, and looks up both tools. A tool that
// is not found leaves its optional empty, so a test must assert the one it needs before
// dereferencing it.
class AvifTools : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeScratchFolder("paxellon-avif-");
        avifenc = findTool("avifenc");
        avifdec = findTool("avifdec");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::optional<QString> avifenc;
    std::optional<QString> avifdec;
};

TEST_F(AvifTools, AvifdecReadsOurFilesWithTheirColourSettings) {
    ASSERT_TRUE(avifdec) << "avifdec is not installed: run scripts/install-deps";
    const auto plain = folder / "plain.avif";
    writeFile(plain, encode(makeBitmap(48, 40), 50).bytes);
    const auto profile = displayP3Profile();
    const auto withProfile = folder / "p3.avif";
    writeFile(withProfile, encode(makeBitmap(48, 40), 50, &profile).bytes);

    struct Case {
        std::filesystem::path file;
        QStringList expected;
    };
    // The strings must match avifdec's --info output exactly, column spacing included. Embedding a
    // profile changes the primaries and transfer from 1 and 13 to 2, the CICP code for
    // unspecified, so the profile describes the colours; the matrix stays 6.
    const std::vector<Case> cases = {
        {plain,
         {"Resolution     : 48x40", "Bit Depth      : 8", "Format         : YUV420",
          "Alpha          : Absent", "Range          : Full", "Color Primaries: 1", "Transfer Char. : 13",
          "Matrix Coeffs. : 6", "ICC Profile    : Absent", "Transformations: None"}},
        {withProfile,
         {"Color Primaries: 2", "Transfer Char. : 2", "Matrix Coeffs. : 6",
          QString("ICC Profile    : Present (%1 bytes)").arg(profile.size())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto info = runTool(*avifdec, {"--info", QString::fromStdString(c.file.string())});
        ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
        for (const auto& line : c.expected)
            EXPECT_TRUE(info.output.contains(line)) << line.toStdString() << "\n"
                                                    << info.output.toStdString();
        // --info reports properties only, so a full conversion to PNG shows that the picture data
        // can be decoded too.
        const auto png = folder / (c.file.stem().string() + ".png");
        EXPECT_EQ(
            runTool(*avifdec, {QString::fromStdString(c.file.string()), QString::fromStdString(png.string())})
                .exitCode,
            0);
        EXPECT_GT(std::filesystem::file_size(png), 0u);
    }
}

TEST_F(AvifTools, DecoderRefusesWhatTheLayerDoesNotAccept) {
    ASSERT_TRUE(avifenc) << "avifenc is not installed: run scripts/install-deps";
    const auto rgb = folder / "rgb.png";
    writePNG(rgb, makeBitmap(64, 48), false);
    const auto second = folder / "second.png";
    writePNG(second, makeBitmap(64, 48), false);
    const auto transparent = folder / "alpha.png";
    writePNG(transparent, makeBitmap(64, 48, 0, 128), true);
    const auto wide = folder / "wide.png";
    writePNG(wide, makeBitmap(1025, 10), false);
    const auto profile = displayP3Profile();
    const auto p3 = folder / "p3.icc";
    writeFile(p3, profile);

    struct Case {
        const char* name;
        QStringList arguments;  // inputs and options; the output is appended
        bool accepted;
    };
    const auto s = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    // All rows are files avifenc can write, so a refusal comes from the decoder's own rules.
    // Limited range is accepted although our encoder writes full range. The two --cicp rows each
    // change one value of the 1/13/6 our encoder writes without a profile: 9/13/6 the primaries,
    // 1/8/6 the transfer.
    const std::vector<Case> cases = {
        {"plain 8-bit sRGB", {"-s", "8", s(rgb)}, true},
        {"Display P3 profile", {"-s", "8", "--icc", s(p3), s(rgb)}, true},
        {"limited range", {"-s", "8", "-r", "limited", s(rgb)}, true},
        {"10-bit", {"-s", "8", "-d", "10", s(rgb)}, false},
        {"12-bit", {"-s", "8", "-d", "12", s(rgb)}, false},
        {"rotation", {"-s", "8", "--irot", "1", s(rgb)}, false},
        {"crop", {"-s", "8", "--crop", "0,0,32,24", s(rgb)}, false},
        {"alpha", {"-s", "8", s(transparent)}, false},
        {"sequence", {"-s", "8", s(rgb), s(second)}, false},
        {"1025 wide", {"-s", "8", s(wide)}, false},
        {"BT.2020 primaries without profile", {"-s", "8", "--cicp", "9/13/6", s(rgb)}, false},
        {"other transfer without profile", {"-s", "8", "--cicp", "1/8/6", s(rgb)}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered names, case0.avif to case11.avif, give each row its own file.
        const auto output = folder / ("case" + std::to_string(index++) + ".avif");
        auto arguments = c.arguments;
        arguments << s(output);
        const auto made = runTool(*avifenc, arguments);
        // Without this check, a failed avifenc run could pass for a refusal in the rows that
        // expect one.
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        const auto decoded = decode(readFile(output));
        EXPECT_EQ(decoded.ok, c.accepted ? 1 : 0);
        if (c.accepted) {
            // The accepted rows are all made from the 64x48 rgb.png; one with another source would
            // need its own size here.
            EXPECT_EQ(decoded.width, 64u);
            EXPECT_EQ(decoded.height, 48u);
        }
        // Matches the row by its name in the table, so the two strings have to stay the same for
        // the profile to be compared.
        if (std::string(c.name) == "Display P3 profile") {
            ASSERT_TRUE(decoded.icc);
            EXPECT_EQ(*decoded.icc, profile);
        }
    }
}

}  // namespace
}  // namespace pax::testing
