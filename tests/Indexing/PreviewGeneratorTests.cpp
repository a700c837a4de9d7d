/*
 * Runs PreviewGenerator on real, synthetic and broken files and checks the previews, metadata and
 * error codes that come back. Many tests repeat a file with the sequential flag off and on, since
 * both ways of reading must agree. Inputs come from fixtures or are written to a scratch folder
 * that the fixture class creates and removes for each test. Orientation and colour are judged by
 * decoding the preview and averaging its pixels, often under the legacy policy, which stores JPEG.
 */
#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"
#include "Indexing/PreviewGenerator.h"

#include "support/Fifo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vips/vips.h>
#include <zlib.h>

using namespace pax;
using namespace pax::testing;

namespace {

// An AVIF file starts with a box: four bytes of size, the type "ftyp", then the major brand. Files
// that name avif just as a compatible brand do not pass.
bool isAVIF(const Blob& bytes) {
    return bytes.size() > 12 && std::string(bytes.begin() + 4, bytes.begin() + 8) == "ftyp" &&
           std::string(bytes.begin() + 8, bytes.begin() + 12) == "avif";
}
bool isJPEG(const Blob& bytes) {
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// Exceptions of other types pass through and fail the test. The code returned at the end is a
// filler: ADD_FAILURE has already failed the test, even for a caller that expects cannotEncode.
PreviewErrorCode failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PreviewError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no PreviewError";
    return PreviewErrorCode::cannotEncode;
}

// A PNG whose header claims the given size, followed by one tiny IDAT chunk.
Bytes claimedPNG(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A PNG chunk is length, type, data and CRC, with numbers in big-endian order. The length
    // counts the data alone, while the CRC covers type and data. Correct checksums keep a reader
    // from rejecting the file for damage before it looks at the claimed size.
    auto chunk = [&](const char* type, const Bytes& data) {
        std::uint32_t n = static_cast<std::uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8) png.push_back((n >> s) & 0xFF);
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        std::uint32_t crc =
            static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size())));
        for (int s = 24; s >= 0; s -= 8) png.push_back((crc >> s) & 0xFF);
    };
    Bytes header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back((v >> s) & 0xFF);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

// GoogleTest makes a new object for each test, so each one starts with its own folder. The folder
// exists before the test body runs.
class PreviewGeneratorTest : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-preview-");
    void TearDown() override { std::filesystem::remove_all(folder); }
};

}  // namespace

TEST_F(PreviewGeneratorTest, CameraJPEGGivesAVIFPreviewJPEGFingerprintAndMetadata) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    auto file = fixturePath("Indexing/camera/Canon_40D.jpg");
    // The same expectations hold for both values of sequential, metadata included.
    for (bool sequential : {false, true}) {
        PreviewResult r = generator.generate(file, sequential, std::filesystem::file_size(file), false);
        EXPECT_TRUE(isAVIF(r.previewJPEG)) << sequential;
        // A fatal check, because the next line dereferences the value.
        ASSERT_TRUE(r.fingerprintPreview);
        EXPECT_TRUE(isJPEG(*r.fingerprintPreview));
        EXPECT_EQ(r.cameraMake, "Canon");
        EXPECT_EQ(r.cameraModel, "Canon EOS 40D");
        EXPECT_EQ(r.iso, 100);
        EXPECT_DOUBLE_EQ(*r.aperture, 7.1);
        // 0.00625 s is an exposure of 1/160.
        EXPECT_DOUBLE_EQ(*r.shutterSeconds, 0.00625);
        EXPECT_EQ(r.pixelWidth, 100);
        EXPECT_EQ(r.pixelHeight, 68);
        EXPECT_TRUE(r.capturedAt);
    }
    // Under the legacy policy the stored preview is itself a JPEG, and no separate fingerprint
    // picture comes with it.
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    PreviewResult legacy = generator.generateFromURL(file, false);
    EXPECT_TRUE(isJPEG(legacy.previewJPEG));
    EXPECT_FALSE(legacy.fingerprintPreview);
}

TEST_F(PreviewGeneratorTest, PreviewsAreUprightAndAtTheirEdges) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    // Orientation 3 is a half turn, which brings the dark side to the right. Orientation 6 is a
    // quarter turn, which makes the wide picture tall.
    struct Case {
        int orientation;
        bool tall;
        bool darkOnLeft;
    } cases[] = {{1, false, true}, {3, false, false}, {6, true, false}};
    for (const auto& c : cases) {
        auto file = folder / ("o" + std::to_string(c.orientation) + ".jpg");
        writeBytes(file, makeJPEGWithOrientation(1200, 600, c.orientation));
        PreviewResult r = generator.generateFromURL(file, false);
        int width = 0, height = 0;
        auto thirds = columnThirdsMean(r.previewJPEG, width, height);
        // The longer edge becomes 256, so 1200 x 600 shrinks to 256 x 128, or 128 x 256 after a
        // quarter turn.
        EXPECT_EQ(std::max(width, height), 256) << c.orientation;
        EXPECT_EQ(height > width, c.tall) << c.orientation;
        // In the turned picture brightness runs from top to bottom, so the column means would say
        // nothing about direction.
        if (!c.tall) {
            EXPECT_EQ(thirds[0] < thirds[2], c.darkOnLeft) << c.orientation;
        }
        // The preview is already upright, yet the result still reports the tag as found in the
        // file.
        EXPECT_EQ(r.orientation, c.orientation);
    }
}

// The picture's scan pushed past the read steps' edges by comment segments
// after its start: a read that stops one byte short leaves it cut, one that
// runs over or mislays a byte spoils it. Every length comes out as the decoder
// makes it from the whole file.
TEST_F(PreviewGeneratorTest, SequentialReadsHandTheDecoderEveryByteAroundTheStepEdges) {
    const auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    const Bytes jpeg = readBytes(fixturePath("Indexing/camera/DSCN0010.jpg"));
    constexpr std::int64_t mebibyte = 1 << 20;
    // Lengths on, just below and just above multiples of 4 MiB, and one well between them.
    for (const std::int64_t length : {4 * mebibyte, 4 * mebibyte + 1, 8 * mebibyte - 1, 8 * mebibyte,
                                      8 * mebibyte + 1, 9 * mebibyte + 7}) {
        // The two-byte start marker has to stay in front; the comment segments go between it and
        // the rest of the JPEG.
        Bytes file(jpeg.begin(), jpeg.begin() + 2);
        std::int64_t padding = length - static_cast<std::int64_t>(jpeg.size());
        while (padding > 0) {
            // A segment is its marker, its length and up to 65,533 bytes; none shorter than 4.
            std::int64_t segment = std::min<std::int64_t>(padding, 65'537);
            // A rest of 1 to 3 bytes could not form a segment. With 65,539 bytes to fill, a full
            // segment would leave 2; taking 65,533 leaves 6, which is enough.
            if (padding - segment > 0 && padding - segment < 4) segment -= 4;
            // The length field counts itself and the data but not the marker. The largest segment,
            // 65,537 bytes, gives 65,535, the most that 16 bits can hold.
            const auto field = static_cast<std::uint16_t>(segment - 2);
            file.insert(file.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(field >> 8),
                                     static_cast<std::uint8_t>(field & 0xFF)});
            file.insert(file.end(), static_cast<std::size_t>(segment - 4), 'x');
            padding -= segment;
        }
        file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
        ASSERT_EQ(static_cast<std::int64_t>(file.size()), length);
        const auto path = folder / ("padded-" + std::to_string(length) + ".jpg");
        writeBytes(path, file);
        // The read through generateFromURL serves as the reference. Comparing encoded bytes works
        // because equal pixels and settings must give equal output.
        const PreviewResult whole = generator.generateFromURL(path, false);
        const PreviewResult read = generator.generate(path, true, length, false);
        EXPECT_TRUE(isAVIF(read.previewJPEG)) << length;
        EXPECT_EQ(read.previewJPEG, whole.previewJPEG) << length;
        EXPECT_EQ(read.fingerprintPreview, whole.fingerprintPreview) << length;
        std::filesystem::remove(path);
    }
}

TEST_F(PreviewGeneratorTest, BadFilesFailWithTheirReasons) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    Bytes jpeg = makeJPEG(800, 600, 90);
    // Two thirds of the file keep the header whole and cut the scan. It can therefore be opened,
    // and the failure comes later, when the thumbnail is made.
    Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
    writeBytes(folder / "truncated.jpg", truncated);
    writeBytes(folder / "empty.jpg", {});
    writeBytes(folder / "lying.jpg", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    // The header claims 10,000,000,000 pixels while the file is tiny. It must fail as a thumbnail
    // error and not try to produce them all.
    writeBytes(folder / "huge.png", claimedPNG(100'000, 100'000));
    struct Case {
        const char* name;
        PreviewErrorCode code;
    } cases[] = {{"truncated.jpg", PreviewErrorCode::cannotCreateThumbnail},
                 {"empty.jpg", PreviewErrorCode::cannotOpen},
                 {"lying.jpg", PreviewErrorCode::cannotOpen},
                 {"huge.png", PreviewErrorCode::cannotCreateThumbnail},
                 {"vanished.jpg", PreviewErrorCode::cannotOpen}};
    for (const auto& c : cases) {
        for (bool sequential : {false, true}) {
            auto file = folder / c.name;
            std::error_code ignored;
            // The overload with an error code does not throw for vanished.jpg, which was never
            // written. It returns the largest unsigned value, and the test still reaches generate.
            auto size = std::filesystem::file_size(file, ignored);
            EXPECT_EQ(failureOf([&] { generator.generate(file, sequential, size, false); }), c.code)
                << c.name << " sequential " << sequential;
        }
    }
}

// Special files under a photo's name fail as unopenable without waiting:
// each reader would otherwise wait for a FIFO's writer for ever.
TEST_F(PreviewGeneratorTest, SpecialFilesFailAtOnce) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    Fifo jpeg(folder / "f.jpg");
    Fifo raw(folder / "f.cr2");
    // /dev/zero is no FIFO; its pair borrows the first one just for returnsAlone. The device
    // yields zeros without end, so reading until the end of the file would never finish.
    const std::vector<std::pair<const Fifo*, std::filesystem::path>> files = {
        {&jpeg, jpeg.path()}, {&raw, raw.path()}, {&jpeg, "/dev/zero"}};
    for (const auto& [fifo, file] : files) {
        for (bool sequential : {false, true}) {
            EXPECT_TRUE(fifo->returnsAlone([&] {
                // No size is passed, as a special file has no meaningful one.
                EXPECT_EQ(failureOf([&] { generator.generate(file, sequential, std::nullopt, false); }),
                          PreviewErrorCode::cannotOpen)
                    << file << " sequential " << sequential;
            })) << file
                << " sequential " << sequential;
        }
    }
}

TEST_F(PreviewGeneratorTest, RawFilesUseTheirEmbeddedPreview) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    Bytes embedded = makeJPEG(1600, 1067, 95);
    // Noise, on by default in makeJPEG, compresses badly and helps the picture pass this size. The
    // test stops here if it is too small to serve as the embedded preview.
    ASSERT_GT(embedded.size(), 16'384u);
    auto file = folder / "DSC_0001.NEF";
    // The tags claim 6000 x 4000 while the embedded JPEG measures 1600 x 1067. The sizes checked
    // below can therefore come only from the RAW's own tags.
    writeBytes(file, makeRawLikeTiff(embedded, 6000, 4000, "NIKON CORPORATION", "NIKON D850",
                                     "2021:07:04 18:30:05", 3));
    for (bool sequential : {false, true}) {
        PreviewResult r = generator.generate(file, sequential, std::filesystem::file_size(file), true);
        EXPECT_TRUE(isAVIF(r.previewJPEG));
        EXPECT_EQ(r.cameraMake, "NIKON CORPORATION");
        EXPECT_EQ(r.cameraModel, "NIKON D850");
        EXPECT_EQ(r.pixelWidth, 6000);
        EXPECT_EQ(r.pixelHeight, 4000);
        EXPECT_DOUBLE_EQ(*r.shutterSeconds, 1.0 / 250);
        EXPECT_EQ(r.iso, 400);
        // Orientation 3 of the RAW turns the embedded picture: dark now on the right.
        int width = 0, height = 0;
        // The embedded JPEG carries no orientation of its own, so a turned result shows that the
        // RAW's tag was applied.
        auto thirds = columnThirdsMean(*r.fingerprintPreview, width, height);
        EXPECT_GT(thirds[0], thirds[2]);
    }
}

TEST_F(PreviewGeneratorTest, NonCameraImagesAreHeldBackOnlyWhenAsked) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::low);
    auto file = folder / "scan.png";
    writeImage(file, 300, 200);
    // Holding an image back leaves the preview empty but is no error: the pixel size is still
    // reported.
    PreviewResult skipped = generator.generateFromURL(file, true);
    EXPECT_TRUE(skipped.previewJPEG.empty());
    EXPECT_EQ(skipped.pixelWidth, 300);
    PreviewResult kept = generator.generateFromURL(file, false);
    EXPECT_FALSE(kept.previewJPEG.empty());

    auto upgraded = generator.upgradedPreviewData(file, true, std::nullopt);
    EXPECT_TRUE(isAVIF(upgraded));
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    // The file is absent too, yet the expected code is cannotEncode and not cannotOpen. The legacy
    // policy must be refused before the file is touched.
    EXPECT_EQ(failureOf([&] { generator.upgradedPreviewData(folder / "absent.png", true, std::nullopt); }),
              PreviewErrorCode::cannotEncode);
}

TEST_F(PreviewGeneratorTest, InvalidExifSamplesDecodeWithoutCrashing) {
    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    for (const char* name : {"image01137.jpg", "image01551.jpg", "image02206.jpg"}) {
        auto file = fixturePath(std::string("Indexing/invalid/") + name);
        PreviewResult r = generator.generate(file, true, std::filesystem::file_size(file), false);
        // Damaged metadata must not cost the picture its preview. What was read from the tags is
        // left unchecked.
        EXPECT_FALSE(r.previewJPEG.empty()) << name;
    }
}

TEST_F(PreviewGeneratorTest, ColoursOfProfiledImagesArriveInSRGB) {
    initialiseImageLibraries();
    // Pure sRGB red, stored as Display P3 with its profile embedded.
    VipsImage* red = nullptr;
    VipsImage* black = nullptr;
    vips_black(&black, 64, 64, "bands", 3, nullptr);
    double colour[3] = {255, 0, 0};
    // Black is 0 in all bands, so 0 * 1 + {255, 0, 0} paints the image red. The temporary vector
    // lives until the call has returned.
    vips_linear(black, &red, std::vector<double>{1, 1, 1}.data(), colour, 3, nullptr);
    VipsImage *cast = nullptr, *srgb = nullptr, *p3 = nullptr;
    // The linear step yields floating point; the JPEG needs 8 bits per band.
    vips_cast_uchar(red, &cast, nullptr);
    vips_copy(cast, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    // With embedded off, the named input profile is used. The conversion changes the numbers to
    // about 234, 51, 35 in Display P3 and attaches that profile, which the JPEG then carries.
    ASSERT_EQ(vips_icc_transform(srgb, &p3, "p3", "input_profile", "srgb", "embedded", FALSE, nullptr), 0)
        << vips_error_buffer();
    auto file = folder / "p3.jpg";
    ASSERT_EQ(vips_image_write_to_file(p3, file.c_str(), "Q", 95, nullptr), 0);
    // libvips computes pixels on demand, so the images are released only after the file has been
    // written.
    for (VipsImage* i : {black, red, cast, srgb, p3}) g_object_unref(i);

    auto generator = PreviewGenerator::forQuality(PreviewQuality::standard);
    generator.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    PreviewResult r = generator.generateFromURL(file, false);
    VipsImage* preview = vips_image_new_from_buffer(r.previewJPEG.data(), r.previewJPEG.size(), "", nullptr);
    ASSERT_TRUE(preview);
    double mean[3];
    for (int band = 0; band < 3; ++band) {
        VipsImage* one = nullptr;
        vips_extract_band(preview, &one, band, nullptr);
        // The picture is a single colour, so the mean of a band stands for its pixels.
        vips_avg(one, &mean[band], nullptr);
        g_object_unref(one);
    }
    g_object_unref(preview);
    // The limits tell a converted preview from an unconverted one. If the profile were ignored,
    // the means would stay near 234, 51 and 35 and miss all three. The slack allows for losses in
    // JPEG and rounding.
    EXPECT_GT(mean[0], 240);
    EXPECT_LT(mean[1], 20);
    EXPECT_LT(mean[2], 20);
}
