/*
 * Builds small TIFF files in memory and checks which embedded preview RAWPreviewLocator::locate
 * picks from them, as an offset and a length. The helper below makes the entries of one directory,
 * while TiffBytes lays down the header, the directories and the links between them. The last test
 * leaves TIFF aside and checks how PreviewGenerator::isCompleteJPEG looks for markers in a byte
 * range.
 */
#include "IndexingTestSupport.h"

#include "Indexing/PreviewGenerator.h"
#include "Indexing/RAWPreviewLocator.h"

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;
using Entry = TiffBytes::Entry;
using Location = RAWPreviewLocator::Location;

namespace {

// A zero width or height leaves that entry out, which gives a preview of unstated size. Tags go in
// ascending order, as TIFF requires: 256 and 257 hold width and height, 513 and 514 the JPEG's
// offset and length.
std::vector<Entry> preview(std::uint32_t offset, std::uint32_t length, std::uint32_t width = 0,
                           std::uint32_t height = 0) {
    std::vector<Entry> entries;
    if (width) entries.push_back({256, 4, 1, width});
    if (height) entries.push_back({257, 4, 1, height});
    entries.push_back({513, 4, 1, offset});
    entries.push_back({514, 4, 1, length});
    return entries;
}

}  // namespace

TEST(RAWPreviewLocator, RejectsWhatIsNotATiff) {
    TiffBytes tiny(true, 15);
    tiny.header(8);
    tiny.bytes.resize(15);
    EXPECT_FALSE(RAWPreviewLocator::locate(tiny.bytes));
    TiffBytes wrongMagic(true, 64);
    wrongMagic.header(8);
    wrongMagic.u16(2, 43);
    // Under the right magic, 42, this directory would yield a preview, so the refusal has to come
    // from the 43.
    wrongMagic.directory(8, preview(100, 20000));
    EXPECT_FALSE(RAWPreviewLocator::locate(wrongMagic.bytes));
    TiffBytes orf(true, 64);  // another container magic
    orf.header(8);
    orf.u16(2, 0x4F52);
    EXPECT_FALSE(RAWPreviewLocator::locate(orf.bytes));
}

TEST(RAWPreviewLocator, BothByteOrdersGiveTheSameAnswer) {
    for (bool little : {true, false}) {
        TiffBytes t(little);
        t.header(8);
        // Type 3 values are 16 bits wide and left-justified in a four-byte field, so reading them
        // as 32 bits would go wrong in big-endian files. Both previews are large, hence the
        // shorter one is expected.
        t.directory(8, {{256, 3, 1, 6000}, {257, 3, 1, 4000}, {513, 3, 1, 5000}, {514, 4, 1, 1'800'000}},
                    100);
        t.directory(100, preview(3'000'000, 310'000, 1620, 1080));
        EXPECT_EQ(RAWPreviewLocator::locate(t.bytes), (Location{3'000'000, 310'000})) << little;
    }
}

TEST(RAWPreviewLocator, LengthBoundsAreInclusive) {
    struct Case {
        std::uint32_t length;
        bool found;
    } cases[] = {{16'383, false}, {16'384, true}, {67'108'864, true}, {67'108'865, false}};
    for (const auto& c : cases) {
        TiffBytes t(true);
        t.header(8);
        t.directory(8, preview(200, c.length));
        EXPECT_EQ(RAWPreviewLocator::locate(t.bytes).has_value(), c.found) << c.length;
    }
    // A good length does not save an offset of 8, the place where the first directory itself sits.
    TiffBytes atEight(true);
    atEight.header(8);
    atEight.directory(8, preview(8, 20000));
    EXPECT_FALSE(RAWPreviewLocator::locate(atEight.bytes));
}

TEST(RAWPreviewLocator, SmallPreviewsPickTheLargestAndUnsizedCount) {
    TiffBytes t(true);
    t.header(8);
    t.directory(8, preview(10'000, 20'000, 160, 120), 100);
    t.directory(100, preview(40'000, 90'000, 640, 480), 200);
    t.directory(200, preview(200'000, 50'000));
    EXPECT_EQ(RAWPreviewLocator::locate(t.bytes), (Location{40'000, 90'000}));
}

TEST(RAWPreviewLocator, StripsCountOnlyAsSingleStripsAndComeAfterTheJPEG) {
    TiffBytes t(true);
    t.header(8);
    t.directory(8, {{256, 4, 1, 2000},
                    {273, 4, 1, 50'000},
                    {279, 4, 1, 40'000},
                    {513, 4, 1, 500'000},
                    {514, 4, 1, 60'000}});
    // Both candidates are large: the smaller length wins.
    EXPECT_EQ(RAWPreviewLocator::locate(t.bytes), (Location{50'000, 40'000}));
    TiffBytes strips(true);
    strips.header(8);
    // With a count of 2 the value field points to a list of strip offsets, so 50'000 is not where
    // a picture starts.
    strips.directory(8, {{256, 4, 1, 2000}, {273, 4, 2, 50'000}, {279, 4, 1, 40'000}});
    EXPECT_FALSE(RAWPreviewLocator::locate(strips.bytes));
}

TEST(RAWPreviewLocator, CyclesAndLongChainsEnd) {
    TiffBytes self(true);
    self.header(8);
    self.directory(8, preview(1000, 20000), 8);
    EXPECT_EQ(RAWPreviewLocator::locate(self.bytes), (Location{1000, 20000}));

    // 40 chained directories, each announcing a bigger preview: only the first 32 count.
    TiffBytes chain(true);
    chain.header(8);
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Two entries take 2 + 2 * 12 + 4 = 30 bytes, so steps of 64 keep directories apart. The
        // 32nd has i = 31 and length 20'031; following all 40 would give 20'039.
        std::uint32_t at = 8 + i * 64;
        chain.directory(at, preview(100'000, 20'000 + i), i + 1 < 40 ? at + 64 : 0);
    }
    EXPECT_EQ(RAWPreviewLocator::locate(chain.bytes), (Location{100'000, 20'031}));
}

TEST(RAWPreviewLocator, BadEntryCountsDropTheDirectoryAndItsLink) {
    for (std::uint32_t count : {0u, 513u}) {
        TiffBytes t(true, 512);
        t.header(8);
        t.rawCount(8, count);
        // The link sits after the entries, at byte 10 for count 0 and 6166 for 513. It leads to a
        // good preview, so following it would fail the test.
        t.u32(8 + 2 + 12 * count, 300);
        t.directory(300, preview(1000, 20000));
        EXPECT_FALSE(RAWPreviewLocator::locate(t.bytes)) << count;
    }
}

TEST(RAWPreviewLocator, SubDirectoriesAreFollowedAsFarAsReadable) {
    TiffBytes t(true);
    t.header(8);
    t.directory(8, {{330, 4, 3, 400}});
    t.directory(200, preview(10'000, 30'000));
    t.directory(300, preview(50'000, 40'000));
    t.u32(400, 200);
    t.u32(404, 300);
    // Offsets 200 and 300 stay readable. The winning preview at 50'000 lies past the end too:
    // locate reports it without having its bytes.
    t.bytes.resize(408);  // the third offset lies beyond the bytes given
    EXPECT_EQ(RAWPreviewLocator::locate(t.bytes), (Location{50'000, 40'000}));

    TiffBytes shortValue(true);
    shortValue.header(8);
    shortValue.directory(8, {{513, 3, 1, 9000}, {514, 4, 1, 20000}});
    EXPECT_EQ(RAWPreviewLocator::locate(shortValue.bytes), (Location{9000, 20000}));
}

TEST(RAWPreviewLocator, CompleteJPEGNeedsBothMarkers) {
    Bytes data(100, 0);
    data[10] = 0xFF;
    data[11] = 0xD8;
    data[60] = 0xFF;
    data[61] = 0xD9;
    EXPECT_TRUE(PreviewGenerator::isCompleteJPEG(data, 10, 52));
    // Length 80 ends at byte 89, so the last 16 bytes start at 74, beyond the end marker at 60.
    EXPECT_FALSE(PreviewGenerator::isCompleteJPEG(data, 10, 80));  // marker not within the last 16 bytes
    EXPECT_FALSE(PreviewGenerator::isCompleteJPEG(data, 10, 20));  // fewer than 21 bytes
    EXPECT_FALSE(PreviewGenerator::isCompleteJPEG(data, 11, 51));  // no start marker
}
