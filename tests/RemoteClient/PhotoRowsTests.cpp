// The packed browse rows: every field read back as written, across blocks,
// through copies between lists with their own string tables, and equality
// that sees each field.

#include "RemoteClient/PhotoRows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

namespace pax {
namespace {

// Seconds count from RemoteDate's own epoch. The fractions used here, such as 0.125 and 0.25, are
// exact in binary, so dates can be compared for equality.
RemoteDate at(double seconds) {
    return RemoteDate(std::chrono::duration<double>(seconds));
}

// Everything but the ID stays at its default, which makes this the row with the least to store.
PhotoDTO bare(std::int64_t id) {
    PhotoDTO photo;
    photo.id = id;
    return photo;
}

// Fills the fields with values that a packed form could easily lose: both ends of the 64-bit
// range, a path of more than 300 bytes, non-ASCII text, a negative date, and values that are
// present but empty or zero, such as lensModel and videoTimeSeconds.
PhotoDTO full(std::int64_t id) {
    PhotoDTO photo;
    photo.id = id;
    photo.archiveID = std::numeric_limits<std::int64_t>::min();
    photo.relativePath = "Trips/2019 Été/" + std::string(300, 'x') + ".jpg";
    photo.fileName = "IMG_" + std::to_string(id) + ".JPG";
    photo.fileExtension = "jpg";
    photo.folderPath = "Trips/2019 Été";
    photo.fileSize = std::numeric_limits<std::int64_t>::max();
    photo.fileModifiedAt = at(-86400.25);
    photo.capturedAt = at(1.5e9 + 0.125);
    photo.isRepresentative = true;
    photo.stackID = 77;
    photo.cameraMake = "Make";
    photo.cameraModel = "Model 5";
    photo.lensModel = "";
    photo.iso = 6400;
    photo.aperture = 1.8;
    photo.focalLength = 35;
    photo.shutterSeconds = 1.0 / 8000;
    photo.pixelWidth = 8192;
    photo.pixelHeight = 5464;
    photo.orientation = 6;
    photo.videoTimeSeconds = 0.0;
    photo.durationSeconds = 12.75;
    photo.isPending = true;
    return photo;
}

// Rows that differ in what they carry, so that neighbours never share everything.
std::vector<PhotoDTO> variedPhotos(std::size_t count) {
    std::vector<PhotoDTO> photos;
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = std::int64_t(i) + 1;
        // Rows take turns by i % 3: full, partly filled, bare. Row 1 has folder 1, Model 1 and
        // width 1; row 4 has folder 4, no model and width 4; row 2 is bare. The small moduli make
        // strings recur, so rows share entries in the string table.
        PhotoDTO photo = i % 3 == 0 ? full(id) : bare(id);
        if (i % 3 == 1) {
            photo.fileName = "n" + std::to_string(i);
            photo.folderPath = "folder " + std::to_string(i % 7);
            photo.cameraModel = i % 2 ? std::optional<std::string>("Model " + std::to_string(i % 4)) : std::nullopt;
            photo.pixelWidth = std::int64_t(i);
        }
        // This runs on a cycle of five, so it gives some bare rows a date (row 5) and replaces the
        // date of some full ones (row 0).
        if (i % 5 == 0) photo.capturedAt = at(double(i));
        photos.push_back(std::move(photo));
    }
    return photos;
}

TEST(PhotoRowsTests, EveryFieldReadsBackAsWritten) {
    PhotoDTO empties = bare(3);
    empties.cameraMake = "";  // present but empty is not absent
    empties.fileModifiedAt = at(0);
    PhotoDTO someExtras = bare(4);
    someExtras.durationSeconds = 3;
    // A stack ID of zero must come back as zero, not as absent.
    someExtras.stackID = 0;
    const std::vector<PhotoDTO> photos = {full(1), bare(2), empties, someExtras, full(-5)};
    const PhotoRows rows(photos);
    ASSERT_EQ(rows.size(), photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(rows[i], photos[i]) << "row " << i;
        EXPECT_EQ(rows.id(i), photos[i].id);
    }
    EXPECT_FALSE(rows[1].cameraMake);
    EXPECT_EQ(rows[2].cameraMake, std::optional<std::string>(""));
    EXPECT_EQ(rows.rowAt(4), photos[4]);
    // rowAt takes any index and gives nothing outside 0 to 4, unlike operator[], which the tests
    // use with valid indexes.
    EXPECT_FALSE(rows.rowAt(-1));
    EXPECT_FALSE(rows.rowAt(5));
}

TEST(PhotoRowsTests, RowsAcrossBlocksStayWhereTheyWereAndReadBackWhole) {
    const std::vector<PhotoDTO> photos = variedPhotos(3 * PhotoRows::blockRows + 7);
    PhotoRows rows;
    // Each address is noted as its row is added and compared once all rows are in. Growing the
    // list must add blocks without moving earlier rows, so pointers to them stay valid.
    std::vector<const void*> addresses;
    for (const PhotoDTO& photo : photos) {
        rows.push_back(photo);
        addresses.push_back(rows.rowAddress(rows.size() - 1));
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
        ASSERT_EQ(rows[i], photos[i]) << "row " << i;
        ASSERT_EQ(rows.rowAddress(i), addresses[i]) << "row " << i;
    }
    EXPECT_TRUE(rows.toVector() == photos);
    EXPECT_TRUE(rows == photos);
    std::size_t read = 0;
    for (const PhotoDTO& photo : rows) EXPECT_EQ(photo.id, photos[read++].id);
    EXPECT_EQ(read, photos.size());
}

// A list read onto the end of another, from a row on: what the other held
// stays, and each row read is whole, across blocks.
TEST(PhotoRowsTests, RowsReadOntoTheEndOfAListKeepWhatItHeld) {
    const std::vector<PhotoDTO> photos = variedPhotos(PhotoRows::blockRows + 9);
    const PhotoRows rows(photos);
    const std::vector<PhotoDTO> held = {full(-1), bare(-2)};
    // The starting rows include the last row of the first block, where reading must go straight on
    // into the next, and the last row of all. Starting at or past the end must append nothing.
    for (const std::size_t from : {std::size_t(0), std::size_t(5), PhotoRows::blockRows - 1, photos.size() - 1,
                                   photos.size(), photos.size() + 3}) {
        SCOPED_TRACE("from " + std::to_string(from));
        std::vector<PhotoDTO> list = held;
        rows.appendTo(list, from);
        std::vector<PhotoDTO> expected = held;
        // The guard keeps the expected list from forming an iterator past the end for the last two
        // starting rows.
        if (from < photos.size()) expected.insert(expected.end(), photos.begin() + std::ptrdiff_t(from), photos.end());
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], expected[i]) << "entry " << i;
    }
    // A list growing a page at a time is not moved on every page.
    std::vector<PhotoDTO> grown;
    const PhotoRows page(variedPhotos(200));
    // A changed data pointer means the vector was reallocated; the first page counts as one move.
    // With capacity doubling from 200, the sizes 400, 800, 1,600, 3,200 and 6,400 follow, six
    // moves for 4,000 rows. Reserving just enough for each page could move the list up to 20
    // times.
    std::size_t moves = 0;
    const PhotoDTO* before = nullptr;
    for (int pages = 0; pages < 20; ++pages) {
        page.appendTo(grown);
        if (grown.data() != before) ++moves;
        before = grown.data();
    }
    EXPECT_EQ(grown.size(), 20u * 200u);
    EXPECT_LE(moves, 6u);
}

TEST(PhotoRowsTests, RowsCopiedBetweenListsKeepTheirStringsWhateverTheTables) {
    const std::vector<PhotoDTO> photos = variedPhotos(2 * PhotoRows::blockRows + 1);
    const PhotoRows source(photos);
    // A table filled in another order: the same strings get other entries.
    PhotoRows target;
    PhotoDTO first = bare(0);
    first.folderPath = "folder 6";
    first.fileExtension = "png";
    first.cameraModel = "Model 3";
    target.push_back(first);
    // Copies from last to first, so the target meets the strings in another order than the source
    // did. Copying a row must translate its string entries; taking over the source's numbers would
    // give other strings.
    for (std::size_t i = photos.size(); i-- > 0;) target.append(source, i);
    ASSERT_EQ(target.size(), photos.size() + 1);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Row 0 of the target is the extra one, so the last photo lands at 1 and photo 0 at
        // photos.size().
        const std::size_t copied = photos.size() - i;
        ASSERT_EQ(target[copied], photos[i]) << "row " << i;
        // Rows must compare by what their strings say, since the same string has different entries
        // in the two tables. Both directions are tried.
        EXPECT_TRUE(target.sameRow(copied, source, i));
        EXPECT_TRUE(source.sameRow(i, target, copied));
    }
    // From itself, past the block it reads from.
    for (std::size_t i = 0; i < PhotoRows::blockRows; ++i) target.append(target, i);
    for (std::size_t i = 0; i < PhotoRows::blockRows; ++i)
        ASSERT_EQ(target[photos.size() + 1 + i], target[i]) << "row " << i;
}

TEST(PhotoRowsTests, CopiesAreIndependentAndAMovedFromListIsEmpty) {
    const std::vector<PhotoDTO> photos = variedPhotos(PhotoRows::blockRows + 3);
    PhotoRows rows(photos);
    PhotoRows copy = rows;
    // The original is cleared and filled again, and the copy must keep its rows and strings.
    rows.clear();
    rows.push_back(bare(99));
    EXPECT_TRUE(copy == photos);
    PhotoRows assigned;
    // The assigned list already holds a row, which the assignment has to replace, not add to.
    assigned.push_back(bare(1));
    assigned = copy;
    // Adding to the source after the assignment must not reach the list assigned from it.
    copy.push_back(full(1000));
    EXPECT_TRUE(assigned == photos);
    PhotoRows moved = std::move(assigned);
    EXPECT_TRUE(moved == photos);
    EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is reusable
    // Using the emptied list again must not touch the rows that moved out of it.
    assigned.push_back(full(5));
    EXPECT_EQ(assigned[0], full(5));
    EXPECT_TRUE(moved == photos);
}

TEST(PhotoRowsTests, EqualitySeesEveryKindOfField) {
    struct Case {
        const char* name;
        std::function<void(PhotoDTO&)> change;
    };
    // Each change starts from full(1) and is kept small where it can be: the name differs only in
    // letter case and the capture date by an eighth of a second. Resetting an empty lens or a zero
    // video time checks that absent differs from empty and from zero.
    const std::vector<Case> cases = {
        {"id", [](PhotoDTO& p) { p.id = 2; }},
        {"archive", [](PhotoDTO& p) { p.archiveID = 9; }},
        {"path", [](PhotoDTO& p) { p.relativePath += "x"; }},
        {"name", [](PhotoDTO& p) { p.fileName = "IMG_1.jpg"; }},
        {"extension", [](PhotoDTO& p) { p.fileExtension = "JPG"; }},
        {"folder", [](PhotoDTO& p) { p.folderPath = "Trips"; }},
        {"size", [](PhotoDTO& p) { p.fileSize = 0; }},
        {"modified absent", [](PhotoDTO& p) { p.fileModifiedAt.reset(); }},
        {"captured later", [](PhotoDTO& p) { p.capturedAt = at(1.5e9 + 0.25); }},
        {"representative", [](PhotoDTO& p) { p.isRepresentative = false; }},
        {"pending", [](PhotoDTO& p) { p.isPending = false; }},
        {"make absent", [](PhotoDTO& p) { p.cameraMake.reset(); }},
        {"lens empty vs absent", [](PhotoDTO& p) { p.lensModel.reset(); }},
        {"model", [](PhotoDTO& p) { p.cameraModel = "Model 6"; }},
        {"stack", [](PhotoDTO& p) { p.stackID = 78; }},
        {"iso absent", [](PhotoDTO& p) { p.iso.reset(); }},
        {"orientation", [](PhotoDTO& p) { p.orientation = 1; }},
        {"aperture", [](PhotoDTO& p) { p.aperture = 2.0; }},
        {"video time absent", [](PhotoDTO& p) { p.videoTimeSeconds.reset(); }},
        {"duration", [](PhotoDTO& p) { p.durationSeconds = 12.5; }},
        {"no extras at all", [](PhotoDTO& p) {
             // Removes all the optional numbers together but leaves the optional strings and
             // dates, so a row without any such extras is compared with one that has them all.
             p.stackID.reset();
             p.iso.reset();
             p.aperture.reset();
             p.focalLength.reset();
             p.shutterSeconds.reset();
             p.pixelWidth.reset();
             p.pixelHeight.reset();
             p.orientation.reset();
             p.videoTimeSeconds.reset();
             p.durationSeconds.reset();
         }},
    };
    const PhotoRows original(std::vector<PhotoDTO>{full(1)});
    // Two lists built separately, each with its own string table, must be equal. Without this, the
    // inequalities below would prove little.
    EXPECT_TRUE(original == PhotoRows(std::vector<PhotoDTO>{full(1)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoDTO changed = full(1);
        c.change(changed);
        const PhotoRows other({changed});
        EXPECT_FALSE(original.sameRow(0, other, 0));
        EXPECT_FALSE(other.sameRow(0, original, 0));
        EXPECT_FALSE(original == other);
        EXPECT_FALSE(original == std::vector<PhotoDTO>{changed});
        // The changed row must also read back as changed, so the lists differ because of the new
        // value and not because it was stored wrongly.
        EXPECT_EQ(other[0], changed);
    }
    // A different length is never equal, whatever the rows held.
    EXPECT_FALSE(original == PhotoRows(std::vector<PhotoDTO>{full(1), full(1)}));
    EXPECT_FALSE(original == PhotoRows());
}

}  // namespace
}  // namespace pax
