/*
 * Checks the text functions behind the results header and the keys behind the remote grid's cells,
 * then the grid model built on those keys. Small helpers make photos and header facts; tables of
 * cases feed them to the free functions, while the model tests listen to signals through
 * QSignalSpy. A key packs a photo's id above its marks, and a changed key is what makes photo and
 * selection updates announce a row. The steps of a model test build on one another, so reordering
 * calls changes the expected rows.
 */
#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemoteResultsHeader.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace pax {
namespace {

// Other fields keep their PhotoDTO defaults. The name follows the id, so photo(2) is IMG_2.JPG.
PhotoDTO photo(std::int64_t id, bool pending = false) {
    PhotoDTO made;
    made.id = id;
    made.fileName = "IMG_" + std::to_string(id) + ".JPG";
    made.isPending = pending;
    return made;
}

// Starts without snapshots, approximation or a depth cap, which is the state in which the
// older-host note shows. Tests switch features on from here.
ResultsHeaderFacts searchFacts(std::int64_t count) {
    ResultsHeaderFacts facts;
    facts.hasSearch = true;
    facts.count = count;
    facts.hostName = QStringLiteral("Studio");
    return facts;
}

TEST(ResultsHeaderTests, TheCountAndItsSuffix) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        ResultsHeaderFacts facts;
        QLocale locale;
        QString text;
    };
    // Takes the facts by value, so wrapping one case can't alter another and the two helpers can
    // be nested.
    auto snapshots = [](ResultsHeaderFacts facts) {
        facts.hostSnapshots = true;
        return facts;
    };
    auto approximate = [](ResultsHeaderFacts facts) {
        facts.approximate = true;
        return facts;
    };
    ResultsHeaderFacts none;
    none.count = 12;  // without a search the count is 0
    // Snapshots give a plain count with its own singular, as in 1 result. The other two wordings
    // keep the plural even for 1. Digit grouping comes from the locale passed in, so 12345 reads
    // 12,345 in English and 12.345 in German.
    const std::vector<Case> cases{
        {snapshots(searchFacts(1)), english, "1 result"},
        {snapshots(searchFacts(0)), english, "0 results"},
        {snapshots(searchFacts(2)), english, "2 results"},
        {snapshots(searchFacts(12345)), english, "12,345 results"},
        {snapshots(searchFacts(12345)), german, "12.345 results"},
        // Approximate wins over the host's features.
        {approximate(snapshots(searchFacts(1))), english, "1 candidate matches"},
        {approximate(searchFacts(4000)), english, "4,000 candidate matches"},
        {searchFacts(1), english, "1 returned matches"},
        {searchFacts(5000), english, "5,000 returned matches"},
        {none, english, "0 returned matches"},
    };
    for (const auto& c : cases) EXPECT_EQ(resultCountText(c.facts, c.locale), c.text) << c.text.toStdString();
}

TEST(ResultsHeaderTests, NotesSliderHelpAndNoResultsDetail) {
    // The older-host note needs a search, no host snapshots and no depth cap at once. These facts
    // meet all three, and the cases below break them in turn.
    ResultsHeaderFacts older = searchFacts(40);
    EXPECT_TRUE(showsOlderHostNote(older));
    EXPECT_EQ(depthNoteText(older), std::nullopt);
    EXPECT_EQ(
        olderHostHelp(older.hostName),
        "Older host searches can be limited to 5,000 ranked matches. Update Paxellon on Studio for complete "
        "paging.");

    // A depth cap shows its digits ungrouped and hides the older-host note.
    ResultsHeaderFacts capped = older;
    capped.depthCap = 5000;
    EXPECT_FALSE(showsOlderHostNote(capped));
    EXPECT_EQ(depthNoteText(capped), QStringLiteral("Showing the top 5000 matches"));

    ResultsHeaderFacts current = older;
    current.hostSnapshots = true;
    EXPECT_FALSE(showsOlderHostNote(current));
    EXPECT_FALSE(showsOlderHostNote(ResultsHeaderFacts{}));

    EXPECT_EQ(relevanceHelp(true, "Studio"),
              "Show more matches or only the best matches. This changes search on this device.");
    EXPECT_EQ(
        relevanceHelp(false, "Studio"),
        "Update Paxellon on Studio to adjust relevance here. The host computer controls the current cutoff.");

    struct Case {
        bool image;
        bool relevance;
        const char* detail;
    };
    // An image subject decides the wording by itself, so its two rows agree whatever the relevance
    // flag says. For a word search, the advice to lower relevance appears only when the host
    // supports it.
    for (const auto& c :
         std::vector<Case>{{true, true, "Try another photo or lower relevance."},
                           {true, false, "Try another photo or lower relevance."},
                           {false, true, "Lower relevance or try different or simpler words."},
                           {false, false, "Try different or simpler words."}}) {
        ResultsHeaderFacts facts = searchFacts(0);
        facts.imageSubject = c.image;
        facts.hostRelevance = c.relevance;
        EXPECT_EQ(noResultsDetail(facts), c.detail);
    }
}

// The key is the id times 16 plus marks: 8 for pending, 4 for selected and 2 while selecting.
// Photo 7, pending and selected in selection mode, gives 112 + 8 + 4 + 2 = 126. An index outside
// the list, on either side, gives 0 even while selecting, so placeholders don't change with the
// mode.
TEST(RemoteGridCellsTests, CellKeysCarryIdAndMarks) {
    // The third id needs more than 32 bits, so a key computed in a narrower type would lose its
    // upper digits.
    const std::vector<PhotoDTO> photos{photo(1), photo(7, true), photo(0x0123456789ABCLL)};
    struct Case {
        std::int64_t index;
        std::set<std::int64_t> selected;
        bool selecting;
        std::uint64_t key;
    };
    const std::vector<Case> cases{
        {0, {}, false, 16},
        {0, {1}, false, 16 + 4},
        {0, {1}, true, 16 + 4 + 2},
        {0, {}, true, 16 + 2},
        {1, {}, false, 7 * 16 + 8},
        {1, {7}, true, 7 * 16 + 8 + 4 + 2},
        {2, {}, false, 0x0123456789ABCULL << 4},
        {3, {}, true, 0},
        {-1, {}, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remoteCellKey(photos, c.index, c.selected, c.selecting), c.key) << "index " << c.index;
}

// Starts from a photo that qualifies. The mark then goes when the scope is a collection, when the
// photo isn't the representative, when it carries a video time, or when it has no stack.
TEST(RemoteGridCellsTests, OnlyRepresentativePhotosOfStacksOutsideCollectionsAreMarked) {
    PhotoDTO stacked = photo(3);
    stacked.stackID = 9;
    stacked.isRepresentative = true;
    PhotoDTO member = stacked;
    member.isRepresentative = false;
    PhotoDTO clip = stacked;
    clip.videoTimeSeconds = 1.5;
    const auto archive = LibraryScope::archive(1, "Trips");
    const auto collection = LibraryScope::collection(4, "Family");
    EXPECT_TRUE(remoteTileIsStacked(stacked, LibraryScope::all()));
    EXPECT_TRUE(remoteTileIsStacked(stacked, archive));
    EXPECT_FALSE(remoteTileIsStacked(stacked, collection));
    EXPECT_FALSE(remoteTileIsStacked(member, archive));
    EXPECT_FALSE(remoteTileIsStacked(clip, archive));
    EXPECT_FALSE(remoteTileIsStacked(photo(3), archive));
}

// The rows told to redraw, as [first, last] pairs.
std::vector<std::pair<int, int>> changes(const QSignalSpy& spy) {
    // Columns are ignored. The pairs keep the order in which the signals were sent, so the
    // expected lists depend on that order too.
    std::vector<std::pair<int, int>> list;
    for (const auto& call : spy)
        list.emplace_back(call[0].toModelIndex().row(), call[1].toModelIndex().row());
    return list;
}

TEST(RemoteGridCellsTests, OnlyCellsWhoseKeyChangedRedraw) {
    RemoteGridModel grid;
    // Two more rows than photos: rows 4 and 5 exist as placeholders with key 0 until photos arrive
    // for them.
    grid.setVisibleCount(6);
    grid.setPhotos({photo(1), photo(2), photo(3), photo(4)});
    EXPECT_EQ(grid.rowCount(), 6);
    EXPECT_TRUE(grid.data(grid.index(3), RemoteGridModel::LoadedRole).toBool());
    EXPECT_FALSE(grid.data(grid.index(4), RemoteGridModel::LoadedRole).toBool());
    EXPECT_EQ(grid.data(grid.index(4), RemoteGridModel::CellKeyRole).toString(), "0");
    EXPECT_EQ(grid.data(grid.index(1), RemoteGridModel::CellKeyRole).toString(), "32");
    EXPECT_EQ(grid.data(grid.index(1), RemoteGridModel::FileNameRole).toString(), "IMG_2.JPG");

    // Attached after the first load, so the signals of the setup don't count. Photo 2 sits in row
    // 1, whose key then goes from 32 to 36.
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    grid.setSelection({2}, false);
    EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_TRUE(grid.data(grid.index(1), RemoteGridModel::IsSelectedRole).toBool());

    // Selection mode changes every loaded tile, not the placeholders.
    changed.clear();
    // The four loaded keys gain 2 each, and neighbouring changed rows are joined into one signal.
    grid.setSelection({2}, true);
    EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{0, 3}}));

    // The next page fills two placeholders; a photo turning pending redraws itself.
    changed.clear();
    // Row 2 gains the pending mark, and rows 4 and 5 go from 0 to 82 and 98. Row 3 keeps its key,
    // which is why two ranges are sent rather than one.
    grid.setPhotos({photo(1), photo(2), photo(3, true), photo(4), photo(5), photo(6)});
    EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{2, 2}, {4, 5}}));

    // Unchanged values tell nothing.
    changed.clear();
    grid.setPhotos(grid.photos());
    grid.setSelection({2}, true);
    EXPECT_TRUE(changed.isEmpty());

    QSignalSpy reset(&grid, &QAbstractItemModel::modelReset);
    grid.setGeneration(1);
    // This generation is already set, so the call must not reset again: a reset makes attached
    // views drop their state.
    grid.setGeneration(1);
    EXPECT_EQ(reset.count(), 1);

    QSignalSpy removed(&grid, &QAbstractItemModel::rowsRemoved);
    // Rows 2 to 5 go in a single removal. Lookups still answer for row 1 and give nothing past the
    // end.
    grid.setVisibleCount(2);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(grid.count(), 2);
    EXPECT_EQ(grid.photoAt(1)->id, 2);
    EXPECT_EQ(grid.photoAt(7), std::nullopt);
}

// A host's count sizes only the rows a view may scroll through: the model
// keeps a key per loaded cell, and a redraw reaches no further than them.
TEST(RemoteGridCellsTests, AHostsCountNeverSizesWhatTheGridHolds) {
    constexpr int largest = int(RemoteGridModel::largestCount);
    struct Case {
        std::int64_t announced;
        int rows;
    };
    // Counts above the limit are capped and negative ones become 0. The clamp has to come before
    // any narrowing to int, since 2 to the power of 40 would turn into 0 there.
    const std::vector<Case> cases{{std::numeric_limits<int>::max(), largest},
                                  {std::int64_t(1) << 40, largest},
                                  {-1, 0},
                                  {-(std::int64_t(1) << 40), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        RemoteGridModel grid;
        grid.setVisibleCount(c.announced);
        std::vector<PhotoDTO> photos;
        for (std::int64_t id = 1; id <= 300; ++id) photos.push_back(photo(id));
        grid.setPhotos(photos);
        ASSERT_EQ(grid.rowCount(), c.rows);
        // One key for each row that has a photo: 300 here, or none when the count leaves no rows,
        // although 300 photos were handed over.
        EXPECT_EQ(grid.heldKeyCount(), std::size_t(std::min(c.rows, 300)));

        QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
        grid.setSelection({2}, true);
        // None of these photos has a stack, yet a new scope announces all 300 loaded rows: it
        // doesn't compare the marks first.
        grid.setScope(LibraryScope::collection(4, "Family"));
        // Without rows there is no far end to look at, and c.rows - 1 would ask for row -1.
        if (c.rows == 0) {
            EXPECT_TRUE(changed.isEmpty());
            continue;
        }
        // Selection mode and the stack marks redraw the loaded tiles only.
        EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{0, 299}, {0, 299}}));

        // The far end is a placeholder, read without loading anything.
        const QModelIndex far = grid.index(c.rows - 1);
        EXPECT_FALSE(grid.data(far, RemoteGridModel::LoadedRole).toBool());
        EXPECT_EQ(grid.data(far, RemoteGridModel::CellKeyRole).toString(), "0");
        EXPECT_FALSE(grid.data(far, RemoteGridModel::FileNameRole).isValid());

        // The next page fills only its own placeholders.
        changed.clear();
        for (std::int64_t id = 301; id <= 500; ++id) photos.push_back(photo(id));
        grid.setPhotos(photos);
        EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{300, 499}}));
        EXPECT_EQ(grid.heldKeyCount(), 500u);
        // Photo 500 sits in row 499. The 2 is there because selection mode is still on.
        EXPECT_EQ(grid.cellKey(499), (std::uint64_t(500) << 4) + 2);

        // The host takes its word back: the rows that stay keep their keys.
        changed.clear();
        grid.setVisibleCount(250);
        EXPECT_EQ(grid.rowCount(), 250);
        EXPECT_EQ(grid.heldKeyCount(), 250u);
        // Photo 2 was the one selected, so the key of row 1 drops from 38 to 34 and no other row
        // is announced. If shrinking had cleared the surviving keys, this call would redraw more
        // than that row.
        grid.setSelection({}, true);
        EXPECT_EQ(changes(changed), (std::vector<std::pair<int, int>>{{1, 1}}));
    }
}

}  // namespace
}  // namespace pax
