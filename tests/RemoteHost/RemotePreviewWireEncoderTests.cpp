/*
 * Tests the step that makes a table of stored previews fit for a device: it recognises each image
 * by its leading bytes, passes it on or converts AVIF to JPEG, and holds the batch to a size
 * limit. The suite makes its sample images once with command line tools and shares them through a
 * scratch folder. Most checks go through encode, which runs the asynchronous call to its end, or
 * through refusal, which turns the expected exception into a value. Hand-built headers stand in
 * where only the recognition of a type matters.
 */
#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include "Platform/Cancellation.h"
#include "Previews/StoredPreviewJPEG.h"
#include "RemoteHost/RemotePreviewWireEncoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

using namespace pax;
using namespace pax::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Real previews of each kind, made once by the system's encoders from one picture.
class WireEncoderTest : public ::testing::Test {
protected:
    // Runs once before the first test. The order matters, since each file is made from an earlier
    // one: the PPM gives the JPEG, and the JPEG gives the AVIF and the HEIC. The tools must be
    // installed on the machine that runs the suite.
    static void SetUpTestSuite() {
        folder = new std::filesystem::path(makeScratchFolder("paxellon-wire-"));
        const auto picture = *folder / "picture.ppm";
        writePPM(picture, 800, 600);
        runTool("cjpeg",
                {"-quality", "80", "-outfile", (*folder / "picture.jpg").string(), picture.string()});
        runTool("avifenc",
                {"-s", "10", (*folder / "picture.jpg").string(), (*folder / "picture.avif").string()});
        runTool("heif-enc",
                {"-q", "50", "-o", (*folder / "picture.heic").string(), (*folder / "picture.jpg").string()});
        // Two more AVIFs of other shapes, so that converted previews tell their sources apart.
        for (const auto& [name, width, height] :
             {std::tuple{"tall", 300, 700}, std::tuple{"small", 200, 150}}) {
            const auto ppm = *folder / (std::string(name) + ".ppm");
            writePPM(ppm, width, height);
            const auto jpeg = *folder / (std::string(name) + ".jpg");
            runTool("cjpeg", {"-quality", "80", "-outfile", jpeg.string(), ppm.string()});
            runTool("avifenc",
                    {"-s", "10", jpeg.string(), (*folder / (std::string(name) + ".avif")).string()});
        }
    }
    static void TearDownTestSuite() {
        // The files go first, because the path that names them is freed on the next line.
        std::filesystem::remove_all(*folder);
        delete folder;
    }
    static Bytes image(const std::string& name) { return readAll(*folder / name); }
    // "JPEG 512 384" as identify reads the bytes.
    static std::string identified(const Bytes& bytes) {
        // Each call overwrites the same scratch file, so the result has to be read before the next
        // call, as it is here.
        const auto file = *folder / "identify.bin";
        writeAll(file, bytes);
        return runTool("identify", {"-format", "%m %w %h", file.string()});
    }
    static PreviewTable encode(PreviewTable previews, bool acceptsAVIF, CancellationToken token = {}) {
        return runToEnd(RemotePreviewWireEncoder::compatible(std::move(previews), acceptsAVIF, token));
    }
    // Catches PreviewDeliveryError alone. A PreviewConversionError or CancelledError passes
    // through and fails the calling test, so a wrong kind of failure is not taken for a refusal.
    static PreviewDeliveryError::Kind refusal(PreviewTable previews, bool acceptsAVIF) {
        try {
            encode(std::move(previews), acceptsAVIF);
        } catch (const PreviewDeliveryError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the batch was not refused";
        // Reached after the failure is recorded. The value just completes the function and says
        // nothing about the batch.
        return PreviewDeliveryError::Kind::tooLarge;
    }
    // Bytes the sniffer reads as a JPEG, of any size, never decoded on the way.
    static Bytes jpegLike(std::size_t size) {
        // The size must be at least 3, since the marker bytes are written without a check.
        Bytes bytes(size, 0);
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
        return bytes;
    }

    static inline std::filesystem::path* folder = nullptr;
};

// Builds an ISO media "ftyp" box: four size bytes, the type, the major brand, four bytes of minor
// version, then the compatible brands. Each brand must be four characters long, or the ones after
// it shift.
Bytes brandBox(const std::string& major, const std::vector<std::string>& compatible) {
    std::string box(4, '\0');
    box += "ftyp" + major + std::string(4, '\0');
    for (const auto& brand : compatible) box += brand;
    // The size is a big-endian number and only its lowest byte is set, so the box must stay under
    // 256 bytes; a major brand and two compatible ones give 24. It is taken before the filler is
    // added, so the filler lies outside the box and is not part of the brand list.
    box[3] = static_cast<char>(box.size());
    box += std::string(64, '\x11');
    return Bytes(box.begin(), box.end());
}

}  // namespace

TEST_F(WireEncoderTest, TheHeaderNamesTheImageType) {
    struct Case {
        Bytes bytes;
        std::optional<std::string_view> type;
    };
    // A major brand of "heix" decides by itself, while the general "mif1" is settled by the
    // compatible brands: heic, avif, or plain heif when neither is listed. "avis" yields no type
    // even with avif among its compatible brands. The last two rows are too short to hold a box
    // header and must give no type either.
    const std::vector<Case> cases{
        {image("picture.jpg"), "public.jpeg"},
        {image("picture.avif"), "public.avif"},
        {image("picture.heic"), "public.heic"},
        {brandBox("heix", {"mif1"}), "public.heic"},
        {brandBox("mif1", {"mif1", "heic"}), "public.heic"},
        {brandBox("mif1", {"mif1", "avif"}), "public.avif"},
        {brandBox("mif1", {"mif1", "miaf"}), "public.heif"},
        {brandBox("avis", {"avif", "msf1"}), std::nullopt},  // an image sequence
        {brandBox("isom", {"mp41"}), std::nullopt},
        {Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {Bytes{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
        {Bytes{'n', 'o', 't'}, std::nullopt},
        {Bytes{}, std::nullopt},
    };
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(RemotePreviewWireEncoder::imageTypeIdentifier(cases[index].bytes), cases[index].type)
            << index;
}

TEST_F(WireEncoderTest, OnlyAVIFForADeviceWithoutItIsReencoded) {
    const PreviewTable previews{
        {3, image("picture.jpg")}, {1, image("picture.heic")}, {2, image("picture.avif")}};
    // With AVIF accepted, the whole table comes back byte for byte.
    EXPECT_EQ(encode(previews, true), previews);
    const auto converted = encode(previews, false);
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted.at(3), previews.at(3));
    EXPECT_EQ(converted.at(1), previews.at(1));
    // The 800 by 600 picture is scaled by 0.64 to 512 by 384, which keeps its shape.
    EXPECT_EQ(identified(converted.at(2)), "JPEG 512 384");
    EXPECT_EQ(converted.at(2), makePreviewJPEG(previews.at(2)));
    EXPECT_TRUE(encode({}, false).empty());
}

TEST_F(WireEncoderTest, AnythingButThoseImagesFailsTheWholeBatch) {
    const auto png = *folder / "picture.png";
    runTool("ffmpeg", {"-loglevel", "error", "-y", "-i", (*folder / "picture.jpg").string(), png.string()});
    // Accepting AVIF must not widen what else is let through, so each case is refused under both
    // settings. In the first, the good JPEG under id 1 does not save the batch.
    for (const bool avif : {true, false}) {
        EXPECT_EQ(refusal({{1, image("picture.jpg")}, {2, readAll(png)}}, avif),
                  PreviewDeliveryError::Kind::unsupportedOrInvalidImage);
        EXPECT_EQ(refusal({{1, Bytes{'x', 'y', 'z'}}}, avif),
                  PreviewDeliveryError::Kind::unsupportedOrInvalidImage);
        EXPECT_EQ(refusal({{1, brandBox("avis", {"avif"})}}, avif),
                  PreviewDeliveryError::Kind::unsupportedOrInvalidImage);
    }
}

TEST_F(WireEncoderTest, AnAVIFThatCannotBeConvertedFailsWithTheConversionsText) {
    auto corrupt = image("picture.avif");
    // Half the file still begins with the AVIF header, so it is recognised as AVIF and fails only
    // when it is decoded.
    corrupt.resize(corrupt.size() / 2);
    Bytes huge = image("picture.avif");
    // Zeros are appended and the picture's own bytes stay as they were, so it is still recognised
    // by its header.
    huge.resize(2'500'001, 0);
    for (const auto& bytes : {corrupt, huge}) {
        try {
            // Called without refusal, because this failure is a PreviewConversionError, which
            // refusal does not catch.
            encode({{1, bytes}}, false);
            ADD_FAILURE() << "converted";
        } catch (const PreviewConversionError& error) {
            EXPECT_EQ(error.userMessage(), "Cached preview could not be decoded");
        }
        EXPECT_EQ(encode({{1, bytes}}, true).at(1), bytes);  // a device that decodes AVIF gets it as it is
    }
}

TEST_F(WireEncoderTest, EachConvertedPreviewStaysUnderItsOwnID) {
    const std::vector<Bytes> sources{image("picture.avif"), image("tall.avif"), image("small.avif")};
    PreviewTable previews;
    // 7 and 24 share no factor, so id * 7 % 24 reaches every key from 0 to 23 once and no emplace
    // is dropped. Keys go in out of order: id 5 becomes key 11 with source 2, the small picture.
    for (std::int64_t id = 0; id < 24; ++id) previews.emplace(id * 7 % 24, sources[std::size_t(id) % 3]);
    previews.emplace(100, image("picture.jpg"));
    const auto converted = encode(previews, false);
    ASSERT_EQ(converted.size(), previews.size());
    EXPECT_EQ(converted.at(100), previews.at(100));
    // Sources whose conversions differ, so that a preview under another id shows.
    EXPECT_NE(identified(makePreviewJPEG(sources[0])), identified(makePreviewJPEG(sources[1])));
    EXPECT_NE(identified(makePreviewJPEG(sources[1])), identified(makePreviewJPEG(sources[2])));
    EXPECT_NE(identified(makePreviewJPEG(sources[0])), identified(makePreviewJPEG(sources[2])));
    for (const auto& [id, bytes] : previews) {
        if (id == 100) continue;
        SCOPED_TRACE(id);
        // The expected bytes are converted afresh from the source under the same id, so a result
        // filed under a neighbour's id fails here.
        EXPECT_EQ(converted.at(id), makePreviewJPEG(bytes));
    }
}

// Whatever finishes first, the batch fails as a walk in ascending id would:
// with the first entry that fails.
TEST_F(WireEncoderTest, TheFirstFailingEntryInIDOrderDecidesTheFailure) {
    auto corrupt = image("picture.avif");
    corrupt.resize(corrupt.size() / 2);
    const Bytes notAnImage{'x', 'y', 'z'};
    // Folds two exception types into one value, so a case can name its expected failure whichever
    // type carries it.
    enum class Outcome { unsupported, undecodable, tooLarge };
    const struct {
        const char* name;
        std::map<std::int64_t, Bytes> bad;
        Outcome outcome;
    } cases[] = {
        {"no image, then a corrupt AVIF", {{20, notAnImage}, {21, corrupt}}, Outcome::unsupported},
        {"a corrupt AVIF, then no image", {{20, corrupt}, {21, notAnImage}}, Outcome::undecodable},
        {"a corrupt AVIF last, no image far later", {{23, corrupt}, {90, notAnImage}}, Outcome::undecodable},
        {"too large, then a corrupt AVIF",
         {{20, jpegLike(RemotePreviewWireEncoder::byteLimit + 1)}, {21, corrupt}},
         Outcome::tooLarge},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PreviewTable previews;
        for (std::int64_t id = 0; id < 24; ++id) previews.emplace(id, image("small.avif"));
        // Ids 20 to 23 replace good previews, while 90 adds an entry after them all.
        for (const auto& [id, bytes] : test.bad) previews[id] = bytes;
        // Stays empty if nothing is thrown, which then differs from every expected outcome.
        std::optional<Outcome> outcome;
        try {
            encode(std::move(previews), false);
        } catch (const PreviewDeliveryError& error) {
            outcome = error.kind() == PreviewDeliveryError::Kind::tooLarge ? Outcome::tooLarge
                                                                           : Outcome::unsupported;
        } catch (const PreviewConversionError& error) {
            EXPECT_EQ(error.userMessage(), "Cached preview could not be decoded");
            outcome = Outcome::undecodable;
        }
        EXPECT_EQ(outcome, std::optional(test.outcome));
    }
}

TEST_F(WireEncoderTest, ABatchIsHeldToSixteenMebibytes) {
    constexpr std::size_t limit = RemotePreviewWireEncoder::byteLimit;
    // The limit itself is allowed and one byte more is refused. It applies to the sum of the
    // images, so 100 bytes beside limit - 100 pass and 101 do not.
    EXPECT_EQ(encode({{1, jpegLike(limit)}}, false).at(1).size(), limit);
    EXPECT_EQ(refusal({{1, jpegLike(limit + 1)}}, false), PreviewDeliveryError::Kind::tooLarge);
    const auto exact = encode({{1, jpegLike(limit - 100)}, {2, jpegLike(100)}}, true);
    EXPECT_EQ(exact.at(1).size() + exact.at(2).size(), limit);
    EXPECT_EQ(refusal({{1, jpegLike(limit - 100)}, {2, jpegLike(101)}}, true),
              PreviewDeliveryError::Kind::tooLarge);
}

TEST_F(WireEncoderTest, ACancelledCallerGetsNoBatch) {
    // Cancelled before the call: even a JPEG that needs no conversion must not be returned.
    CancellationSource before;
    before.cancel();
    EXPECT_THROW(encode({{1, image("picture.jpg")}}, true, before.token()), CancelledError);

    // Cancelled while the batch waits behind another one on the queue.
    PreviewTable slow;
    for (std::int64_t id = 0; id < 6; ++id) slow.emplace(id, image("picture.avif"));
    CancellationSource during;
    // Started first, so that its six conversions keep the queue busy while the second batch waits.
    auto first = RemotePreviewWireEncoder::compatible(slow, false);
    auto second = RemotePreviewWireEncoder::compatible({{7, image("picture.jpg")}}, true, during.token());
    // Cancels before either task is run to its end. The first batch has a token of its own and
    // must still deliver all six previews.
    during.cancel();
    EXPECT_EQ(runToEnd(std::move(first)).size(), 6u);
    EXPECT_THROW(runToEnd(std::move(second)), CancelledError);
}
