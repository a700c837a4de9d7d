// The click rules of both grids as one table, the Shift ranges of the browse
// grid (read from the library in chunks), and the records of a selection.

#include "BrowseTestSupport.h"
#include "DetailTestSupport.h"

#include "Detail/DetailSelectionController.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;
using Grid = DetailSelectionController::Grid;
using Outcome = DetailSelectionController::Outcome;
using IDs = std::set<std::int64_t>;

// Runs the selection controller and a real pane over a fake library of 1000 rows, with 120 search
// hits set beside it. Browse ids are 1 to 1000 and hit ids 5000 to 5119, so an id in a result
// shows which grid it came from.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        reads.setRows(1000);  // ids are positions + 1
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        selection = std::make_unique<DetailSelectionController>(*model, reads);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        std::vector<ScoredID> hits;
        // The hit at position p has id 5000 + p, so position 4 of the search grid is id 5004.
        for (std::int64_t i = 0; i < 120; ++i) hits.push_back({5000 + i, 1.0f});
        model->setSearchResults(hits);
    }
    void TearDown() override {
        // Reads that a test left held are let go before their users are destroyed. The controller
        // then goes before the pane it refers to.
        reads.releaseAll();
        selection.reset();
        model.reset();
    }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::unique_ptr<DetailSelectionController> selection;
};

// Both ends are included: range(3, 5) is 3, 4 and 5. The ranges given to selectBrowseRange are
// different, as they leave out their end.
IDs range(std::int64_t first, std::int64_t last) {
    IDs ids;
    for (auto id = first; id <= last; ++id) ids.insert(id);
    return ids;
}

TEST_F(SelectionTest, ClickRules) {
    // Index and anchor are zero-based positions while the sets hold ids, so the browse record with
    // id 8 is clicked at index 7. There is one armed field for before and after, because a click
    // is expected to leave the arming as it was, even when it removes the last selected id.
    struct Case {
        const char* name;
        Grid grid;
        bool armed;
        IDs selected;
        std::optional<std::int64_t> anchor;
        bool shift, control;
        std::optional<std::int64_t> id;  // the clicked record's id; none: an unloaded or id-less record
        std::int64_t index;
        Outcome outcome;
        IDs selectedAfter;
        std::optional<std::int64_t> anchorAfter;
    };
    const Case cases[] = {
        {"plain click with selection off opens",
         Grid::browse,
         false,
         {},
         {},
         false,
         false,
         8,
         7,
         Outcome::openedViewer,
         {},
         {}},
        {"plain click while armed selects",
         Grid::browse,
         true,
         {},
         {},
         false,
         false,
         8,
         7,
         Outcome::toggled,
         {8},
         7},
        {"plain click while selecting toggles",
         Grid::browse,
         false,
         {3},
         2,
         false,
         false,
         8,
         7,
         Outcome::toggled,
         {3, 8},
         7},
        {"ctrl-click starts a selection",
         Grid::browse,
         false,
         {},
         {},
         false,
         true,
         8,
         7,
         Outcome::toggled,
         {8},
         7},
        {"ctrl-click on a selected record keeps the anchor",
         Grid::browse,
         false,
         {3, 8},
         2,
         false,
         true,
         8,
         7,
         Outcome::toggled,
         {3},
         2},
        {"removing the last id keeps selection mode",
         Grid::browse,
         true,
         {8},
         7,
         false,
         false,
         8,
         7,
         Outcome::toggled,
         {},
         7},
        {"no id opens whatever is held",
         Grid::browse,
         true,
         {3},
         2,
         true,
         true,
         {},
         7,
         Outcome::openedViewer,
         {3},
         2},
        {"no id opens in the search grid",
         Grid::search,
         false,
         {},
         {},
         false,
         true,
         {},
         4,
         Outcome::openedViewer,
         {},
         {}},
        {"shift without an anchor toggles",
         Grid::browse,
         true,
         {},
         {},
         true,
         false,
         8,
         7,
         Outcome::toggled,
         {8},
         7},
        {"shift with an empty selection opens",
         Grid::browse,
         false,
         {},
         3,
         true,
         false,
         8,
         7,
         Outcome::openedViewer,
         {},
         3},
        {"search range downwards, both ends",
         Grid::search,
         false,
         {5010},
         10,
         true,
         false,
         5004,
         4,
         Outcome::extendedRange,
         range(5004, 5010),
         10},
        {"search range from a browse anchor past the hits",
         Grid::search,
         false,
         {1},
         300,
         true,
         false,
         5100,
         100,
         Outcome::extendedRange,
         [] {
             // The anchor at 300 lies past the last hit, at position 119, so the range from 100 is
             // cut off there and gives ids 5100 to 5119. Id 1, picked in the browse grid, stays
             // selected because a range adds to what is there.
             auto ids = range(5100, 5119);
             ids.insert(1);
             return ids;
         }(),
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets ids, anchor and arming together, so no row of the table depends on what the row
        // before it left behind.
        model->setSelection(c.selected, c.anchor, c.armed);
        QSignalSpy viewer(selection.get(), &DetailSelectionController::viewerRequested);
        Photo photo;
        photo.id = c.id;
        const auto outcome = selection->handleClick(c.grid, photo, c.index, {c.shift, c.control});
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(model->selectedIDs(), c.selectedAfter);
        EXPECT_EQ(model->selectionAnchor(), c.anchorAfter);
        EXPECT_EQ(model->selectionArmed(), c.armed);
        // Opening the viewer and changing the selection exclude each other: the signal is expected
        // once for openedViewer and not at all for the other outcomes. It carries whether the
        // click was in the search grid, then the clicked index.
        ASSERT_EQ(viewer.count(), c.outcome == Outcome::openedViewer ? 1 : 0);
        if (!viewer.isEmpty()) {
            EXPECT_EQ(viewer.front().at(0).toBool(), c.grid == Grid::search);
            EXPECT_EQ(viewer.front().at(1).toLongLong(), c.index);
        }
    }
}

TEST_F(SelectionTest, BrowseShiftRangeReadsRowsThatAreNotLoaded) {
    ASSERT_EQ(model->browseLoadedPages(), (BrowsePager::PageSet{0}));
    model->setSelection({3}, 2, false);
    // Drops the page reads made by SetUp, so the log holds just what the click causes.
    reads.log.clear();
    QSignalSpy finished(selection.get(), &DetailSelectionController::rangeFinished);
    // The click returns extendedRange at once, before the rows need to have arrived; rangeFinished
    // tells when the ids are in the selection.
    const auto outcome = selection->handleClick(Grid::browse, reads.rows[700], 700, {true, false});
    EXPECT_EQ(outcome, Outcome::extendedRange);
    // QSignalSpy::wait sees only signals that come after it is called, so a range that finished
    // during the click has to be looked for first.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    EXPECT_EQ(model->selectedIDs(), range(3, 701)) << "rows 2 through 700";
    EXPECT_EQ(model->selectionAnchor(), 2);
    // The read leaves out its end: anchor 2 to row 700, both included, is asked for as 2..701 and
    // gives ids 3 to 701.
    EXPECT_TRUE(reads.log.contains(QStringLiteral("range 2..701"))) << reads.log.join(',').toStdString();
}

// The grid's keyboard: an arrow makes the cell it lands on the anchor (which
// F opens), Shift+arrows add the cells from the anchor (or, without one, the
// cell left) to the one reached, and Return opens the viewer on the cell even
// while photos are selected, where a click would toggle it.
TEST_F(SelectionTest, TheKeyboardMovesTheAnchorShiftSelectsAsItGoesAndReturnOpens) {
    // SetUp gave the pane search hits, but it must still be browsing, since the positions below
    // are those of the browse grid.
    ASSERT_FALSE(model->isSearching());
    QSignalSpy finished(selection.get(), &DetailSelectionController::rangeFinished);
    QSignalSpy opened(selection.get(), &DetailSelectionController::viewerRequested);
    // The arguments are the cell reached, then the cell left. A move without Shift puts the anchor
    // on the cell reached and selects nothing.
    selection->keyMove(4, 3, Qt::NoModifier);
    EXPECT_EQ(model->selectionAnchor(), 4);
    EXPECT_TRUE(model->selectedIDs().empty());

    // The steps build on each other, with the anchor staying at 4. Reaching 5 gives ids 5 and 6,
    // and reaching 9 gives 5 to 10. Going back to 2 adds positions 2 to 4, ids 3 to 5, and takes
    // nothing away, so the result is 3 to 10.
    struct Case {
        qint64 to;
        qint64 from;
        IDs selected;
    };
    // Ids are positions + 1.
    for (const Case& c : {Case{5, 4, range(5, 6)}, Case{9, 5, range(5, 10)}, Case{2, 9, range(3, 10)}}) {
        finished.clear();
        selection->keyMove(c.to, c.from, Qt::ShiftModifier);
        ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000)) << c.to;
        EXPECT_EQ(model->selectedIDs(), c.selected) << c.to;
        EXPECT_EQ(model->selectionAnchor(), 4) << c.to;
    }
    // Position 7 holds id 8, which is selected at this point, so a plain click there would have
    // removed it.
    selection->open(7);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toBool(), false);
    EXPECT_EQ(opened.first().at(1).toLongLong(), 7);
    EXPECT_EQ(model->selectedIDs(), range(3, 10)) << "Return changed the selection";

    model->setSelection({}, std::nullopt, false);
    finished.clear();
    // With no anchor, the cell left becomes one: 11 to 12 gives ids 12 and 13, and the anchor
    // stays at 11 for later steps.
    selection->keyMove(12, 11, Qt::ShiftModifier);
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    EXPECT_EQ(model->selectedIDs(), range(12, 13));
    EXPECT_EQ(model->selectionAnchor(), 11);
}

TEST_F(SelectionTest, BrowseRangeAddsToTheSelectionAsItIsWhenTheRowsArrive) {
    model->setSelection({900}, 5, false);
    // Holding the reads opens a gap between asking for the rows and getting them. The test waits
    // until a read is really parked, so that the change of selection falls inside that gap.
    reads.hold = true;
    auto task = selection->selectBrowseRange(0, 3);
    ASSERT_TRUE(eventually([&] { return !reads.waiting().empty(); }));
    model->setSelection({950}, 5, true);
    reads.hold = false;
    reads.releaseAll();
    runToEnd(std::move(task));
    // Positions 0 to 2 give ids 1 to 3, which join the 950 set during the wait. The 900 selected
    // when the range began must not come back.
    EXPECT_EQ(model->selectedIDs(), (IDs{1, 2, 3, 950}));
    EXPECT_TRUE(model->selectionArmed());
}

// Leaving a scope stops the range that was being read for it, as its rows no longer belong to what
// is shown. Showing the same scope again is no such change: the range goes on and 900 stays
// selected.
TEST_F(SelectionTest, ARangeWhoseScopeIsLeftIsStoppedAndAddsNothing) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> scope;  // shown while the range is read
        bool stopped;
        IDs selectedAfter;
    };
    const Case cases[] = {
        {"another scope", 7, true, {}},
        {"the same scope shown again", std::nullopt, false, {1, 2, 3, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before may have ended in scope 7, so each one returns to the whole library
        // first. The selection is set after the wait because a change of scope clears it.
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        model->setSelection({900}, 5, true);
        reads.log.clear();
        reads.hold = true;
        auto task = selection->selectBrowseRange(0, 3);
        ASSERT_TRUE(eventually([&] { return !reads.waiting().empty(); }));
        model->showScope(c.scope, std::nullopt, std::nullopt, std::nullopt);
        reads.hold = false;
        reads.releaseAll();
        runToEnd(std::move(task));
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope(); }));
        // The log tells a read that was broken off from one that ran to its end and had its rows
        // thrown away, which the selection alone could not show.
        EXPECT_EQ(reads.log.contains(QStringLiteral("range interrupted")), c.stopped)
            << reads.log.join(',').toStdString();
        EXPECT_EQ(model->selectedIDs(), c.selectedAfter);
    }
}

TEST_F(SelectionTest, SelectedPhotosWhileBrowsingFetchesWhatIsNotLoaded) {
    reads.missing = {998};
    // Ids 1 and 2 are in the loaded page. The other four go to the library in one request, logged
    // as "photos 4", and 998 is not found there, so five photos come back.
    model->setSelection({999, 2, 998, 1, 997, 995}, 0, false);
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "the library answers in reverse" : "the library answers in order");
        // Whichever way round the library answers, the photos must come out by ascending id, so
        // the order of its answer may not leak through.
        reads.photosReversed = reversed;
        reads.log.clear();
        const auto photos = runToEnd(selection->selectedPhotos());
        std::vector<std::int64_t> ids;
        for (const auto& photo : photos) ids.push_back(*photo.id);
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 995, 997, 999}))
            << "ascending ids; a record nowhere is skipped";
        EXPECT_EQ(photos[0].fileName, "IMG_1.JPG") << "a loaded row is taken as loaded";
        EXPECT_EQ(photos[2].fileName, "P995") << "the rest comes from the library";
        EXPECT_EQ(photos[4].fileName, "P999");
        EXPECT_TRUE(reads.log.contains(QStringLiteral("photos 4")));
    }
}

// The label follows whether selecting is active, by arming or by selected ids, while the help text
// follows the arming alone. Ending the mode clears the ids, the anchor and the arming together.
TEST_F(SelectionTest, ToggleSelectionModeArmsAndEnds) {
    EXPECT_EQ(selection->selectLabel(), QStringLiteral("Select"));
    selection->toggleSelectionMode();
    EXPECT_TRUE(model->selectionArmed());
    EXPECT_EQ(selection->selectLabel(), QStringLiteral("Done"));
    EXPECT_EQ(selection->selectHelp(), QStringLiteral("Exit selection mode (Esc)"));
    selection->toggleSelectionMode();
    EXPECT_FALSE(selection->active());

    // Ctrl-click without arming: "Done", with the Select help text; Done ends it.
    model->setSelection({4}, 3, false);
    EXPECT_EQ(selection->selectLabel(), QStringLiteral("Done"));
    EXPECT_EQ(selection->selectHelp(),
              QStringLiteral("Select photos for batch actions (or Ctrl+click any photo)"));
    selection->toggleSelectionMode();
    EXPECT_TRUE(model->selectedIDs().empty());
    EXPECT_FALSE(model->selectionAnchor().has_value());
    EXPECT_FALSE(model->selectionArmed());
}

TEST_F(SelectionTest, ANewScopeClearsTheSelection) {
    model->setSelection({4}, 3, true);
    model->showScope(7, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !model->isReloadingScope(); }));
    EXPECT_FALSE(model->selectionActive());
    EXPECT_FALSE(model->selectionAnchor().has_value());
}

// A range of many pages in a real library, longer than SQLite's limit of
// bound values: exactly the ids sqlite3 lists for those positions in name
// order. (The library is built row by row as indexing builds it, so its size
// is what a busy machine can build in a few seconds.)
TEST(SelectionLibraryTest, LargeBrowseRangeSelectsTheRowsOfThosePositions) {
    testing::DetailPane p;
    const auto archive = *p.database().insertArchive(testing::makeArchive("Big")).id;
    constexpr int photoCount = 40'000;
    std::vector<Photo> rows;
    rows.reserve(photoCount);
    for (int i = 0; i < photoCount; ++i) {
        char name[32];
        // 7919 shares no factor with 40'000, so the remainders are all different and each name
        // occurs once. Zero padding makes text order equal number order. Row 1 is n007919.jpg and
        // row 6 is n007514.jpg, so name order is not insertion order, and a range taken by id
        // instead of by position would pick the wrong photos.
        std::snprintf(name, sizeof name, "n%06d.jpg", (i * 7919) % photoCount);
        rows.push_back(testing::makePhoto(archive, name));
    }
    p.database().insertPhotos(std::move(rows));
    runToEnd(p.store().reloadArchives());
    // The sort is set before the pane is shown, so that its positions are those of the name order
    // used by the query below.
    p.settings().setBrowseSort(PhotoSort::nameAZ);
    p.show();
    ASSERT_EQ(p.pane->browseTotal(), photoCount);

    p.pane->setSelection({}, 2'000, true);
    // The end is left out, so positions 2'000 to 37'999 make 36'000 rows, the same as LIMIT 36000
    // OFFSET 2000.
    runToEnd(p.selection->selectBrowseRange(2'000, 38'000));
    const auto expected = p.sql("SELECT id FROM photo ORDER BY fileName LIMIT 36000 OFFSET 2000");
    std::set<std::int64_t> wanted;
    for (const auto& line : expected) wanted.insert(std::stoll(line));
    // Makes sure that sqlite3 gave the full list before it is used as the measure.
    ASSERT_EQ(wanted.size(), 36'000u);
    EXPECT_TRUE(p.pane->selectedIDs() == wanted);
}

}  // namespace
}  // namespace pax
