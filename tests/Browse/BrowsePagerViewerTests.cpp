// Opening the photo viewer from the grids: what the navigation starts with,
// the blocks it loads, the callbacks and where the grid goes afterwards.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/ViewerNavigation.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;

// Fixture that wires a BrowsePager to the fakes and records what its viewer hooks are called with.
// A null entry in presented means the viewer was told to close.
class ViewerOpening : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings sit on the standard defaults, so the sort is set here and the tests do not
        // depend on what was stored before.
        settings.setBrowseSort(PhotoSort::captureNewest);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        BrowsePager::ViewerHooks hooks;
        hooks.present = [this](std::shared_ptr<const ViewerContext> context) {
            presented.push_back(std::move(context));
        };
        hooks.selectFolder = [this](std::int64_t archive, std::string folder) {
            selected.emplace_back(archive, std::move(folder));
        };
        model->setViewerHooks(std::move(hooks));
    }
    // Held reads are let go before the model is reset, so none is left waiting on a signal that
    // will not come.
    void TearDown() override {
        reads.releaseAll();
        model.reset();
    }
    // Fills the library and opens the unscoped list, returning once the total matches. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void show(std::int64_t rows) {
        reads.setRows(rows);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        // The same scope again: its list is read anew.
        if (model->browseTotal() != rows)
            runToEnd(model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
        ASSERT_EQ(model->browseTotal(), rows);
    }
    // Takes a zero-based position, so row(3) has id 4. The index is not checked against the row
    // count.
    Photo row(std::int64_t index) const { return reads.rows[static_cast<std::size_t>(index)]; }
    // Reads the newest presented context, so the last entry must exist and must not be the null
    // that marks a close.
    std::vector<std::int64_t> cachedPositions() const {
        std::vector<std::int64_t> positions;
        for (const auto& [position, photo] : presented.back()->navigation->cached())
            positions.push_back(position);
        return positions;
    }
    // The upper bound is left out: range(0, 49) is 0 to 48. It is empty when lower is not below
    // upper.
    static std::vector<std::int64_t> range(std::int64_t lower, std::int64_t upper) {
        std::vector<std::int64_t> values;
        for (auto value = lower; value < upper; ++value) values.push_back(value);
        return values;
    }

    // The fakes and settings are declared ahead of the model built on them, so members are
    // destroyed with the model first.
    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::vector<std::shared_ptr<const ViewerContext>> presented;
    std::vector<std::pair<std::int64_t, std::string>> selected;
};

TEST_F(ViewerOpening, TheBrowseViewerStartsWithTheLoadedPhotosAroundTheClick) {
    struct Case {
        std::int64_t rows, position, index;
        std::vector<std::int64_t> cached;
    };
    // The cache reaches 48 positions to either side of the click, cut at the ends of the list:
    // position 0 gives 0 to 48, and position 100 of 120 gives 52 to 119.
    const Case cases[] = {
        {120, 0, 0, range(0, 49)},
        {120, 100, 100, range(52, 120)},
        {120, 500, 119, {119}},  // past the end: the last photo, nothing around the position
    };
    for (const auto& c : cases) {
        presented.clear();
        show(c.rows);
        // Only the photo lookup is clamped. In the third case the model gets row 119 together with
        // position 500 and has to bring the index back to 119 itself.
        model->openBrowseViewer(row(std::min(c.position, c.rows - 1)), c.position);
        ASSERT_EQ(presented.size(), 1u);
        const auto& navigation = *presented.back()->navigation;
        EXPECT_EQ(navigation.count(), c.rows);
        EXPECT_EQ(navigation.index(), c.index) << c.position;
        EXPECT_EQ(cachedPositions(), c.cached) << c.position;
        EXPECT_FALSE(presented.back()->startsFullscreen);
        EXPECT_FALSE(presented.back()->transcriptSearchQuery);
    }
    // Nothing to show: no viewer.
    presented.clear();
    show(0);
    model->openBrowseViewer(Photo{}, 0);
    EXPECT_TRUE(presented.empty());
}

TEST_F(ViewerOpening, TheBrowseViewerLoadsFurtherPhotosFromTheLiveList) {
    show(1000);
    ASSERT_FALSE(model->browseLoaded().contains(600));
    model->openBrowseViewer(row(600), 600);
    // Position 600 has not been loaded by the grid, so the clicked photo is all the navigation can
    // start with; the step to 601 needs a read.
    ASSERT_EQ(cachedPositions(), std::vector<std::int64_t>{600});
    auto navigation = presented.back()->navigation;
    EXPECT_TRUE(runToEnd(navigation->move(1)));
    ASSERT_TRUE(navigation->current().id);
    EXPECT_EQ(*navigation->current().id, *row(601).id);
}

TEST_F(ViewerOpening, TheSearchViewerStepsThroughTheHitsItOpenedOn) {
    show(10);
    std::vector<ScoredID> hits;
    // Position p holds id 101 + p, so id 106 is the hit at position 5. None of these ids is among
    // the ten rows; the fake makes up a photo for whatever id is asked.
    for (std::int64_t id = 101; id <= 130; ++id) hits.push_back({id, 1.0f});
    model->setSearchResults(hits);
    // A page is claimed first, and the claim is then handed to the load.
    auto claim = model->claimSearchPage(0);
    ASSERT_TRUE(claim);
    runToEnd(model->loadSearchPage(0, *claim));
    Photo clicked;
    clicked.id = 106;
    model->openViewer(clicked, 5);
    ASSERT_EQ(presented.size(), 1u);
    auto navigation = presented.back()->navigation;
    EXPECT_EQ(navigation->count(), 30);
    EXPECT_EQ(navigation->index(), 5);
    EXPECT_EQ(cachedPositions(), range(0, 30));

    // A new search replaces the grid's hits, not the viewer's.
    model->setSearchResults({{7, 1.0f}});
    EXPECT_EQ(navigation->count(), 30);
    reads.missing = {127, 129};
    // Positions 24 to 29 are ids 125 to 130. The two missing photos keep empty slots, so the block
    // still has six entries and later hits do not shift.
    const auto block = runToEnd(model->fetchSearchViewerBlock(24, 30, hits));
    ASSERT_EQ(block.size(), 6u);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::int64_t id = 125 + static_cast<std::int64_t>(i);
        if (id == 127 || id == 129) {
            EXPECT_FALSE(block[i]) << id;
        } else {
            ASSERT_TRUE(block[i]) << id;
            EXPECT_EQ(block[i]->id, id);
        }
    }
    // Out of range: nothing to show.
    model->openViewer(clicked, 1);
    // The grid now holds the single hit 7 at position 0, so position 1 opens nothing. The block
    // from 30 starts just past the last of the 30 hits.
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_TRUE(runToEnd(model->fetchSearchViewerBlock(30, 40, hits)).empty());
}

TEST_F(ViewerOpening, TheViewersCallbacksCloseItAndActOnTheWindow) {
    show(120);
    model->openBrowseViewer(row(3), 3);
    // This shared pointer keeps the context alive, so its callbacks can still be called after the
    // viewer has closed.
    const auto context = presented.back();

    // A tag closes the viewer and searches for it.
    context->onSelectTag(QStringLiteral("harbour"));
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented.back(), nullptr);
    EXPECT_TRUE(eventually([&] { return model->search()->submittedQuery() == QStringLiteral("harbour"); }));

    // The file's folder: the viewer closes, the sidebar goes to the folder and the photo is looked for there.
    Photo photo = row(3);
    // Only the archive and path change; the id stays that of row 3. The folder expected below is
    // the path without its file name.
    photo.archiveId = 4;
    photo.relativePath = "Trips/2019/IMG_4.JPG";
    context->onOpenFileLocation(photo);
    EXPECT_EQ(presented.back(), nullptr);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front(), (std::pair<std::int64_t, std::string>{4, "Trips/2019"}));
    EXPECT_EQ(model->browseScrollTargetID(), photo.id);

    context->onFindSimilar(photo);
    EXPECT_EQ(presented.back(), nullptr);
}

TEST_F(ViewerOpening, ClosingTheSearchViewerPointsTheGridAtTheLastHit) {
    show(10);
    model->setSearchResults({{1, 1.0f}, {2, 0.9f}, {3, 0.8f}});
    Photo clicked;
    clicked.id = 1;
    model->openViewer(clicked, 0);
    // The photo passed is the first hit but the index is 2: the index decides where the search
    // grid goes.
    presented.back()->onDismiss(clicked, 2);
    EXPECT_EQ(model->searchScrollTargetIndex(), 2);
    EXPECT_EQ(model->searchPositionIndex(), 2);
}

TEST_F(ViewerOpening, ClosingTheBrowseViewerLoadsThePhotosPageAndRevealsIt) {
    show(1000);
    ASSERT_FALSE(model->browseLoadedPages().contains(3));
    model->openBrowseViewer(row(10), 10);
    reads.hold = true;
    // The index passed is still 10, so the result of 800 has to come from looking the photo up.
    // Pages hold 250 rows here, which puts position 800 on page 3, starting at 750.
    presented.back()->onDismiss(row(800), 10);
    EXPECT_EQ(model->browseScrollTargetID(), row(800).id);
    // The page to read follows from the position, so the reads are released in that order.
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("position")); }));
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("page 750")); }));
    // Clearing hold lets later reads through but does not wake those already waiting, hence
    // releaseAll as well.
    reads.hold = false;
    reads.releaseAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->browseLoadedPages().contains(3));
    EXPECT_EQ(model->browseScrollTargetIndex(), 800);
    EXPECT_EQ(model->browsePositionIndex(), 800);
}

TEST_F(ViewerOpening, AReloadWhileThePhotosPageLoadsKeepsTheGridWhereItIs) {
    show(1000);
    model->openBrowseViewer(row(10), 10);
    reads.hold = true;
    presented.back()->onDismiss(row(800), 10);
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("position")); }));
    ASSERT_TRUE(eventually([&] {
        return !reads.waiting().empty() && reads.waiting().back()->what == QStringLiteral("page 750");
    }));
    // With hold still set, the reload's own reads would wait too and runToEnd could not finish.
    // The old read of page 750 stays held until the reload is done, so its answer comes too late
    // to move the grid.
    reads.hold = false;
    runToEnd(model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
    reads.releaseAll();
    QCoreApplication::processEvents();
    EXPECT_NE(model->browseScrollTargetIndex(), std::optional<std::int64_t>(800));
    EXPECT_NE(model->browsePositionIndex(), std::optional<std::int64_t>(800));
}

TEST_F(ViewerOpening, TheSubmittedQueryGoesAlongInTranscriptMode) {
    show(10);
    // The mode is set before the query is submitted. The fake store finds nothing, yet the query
    // still reaches a viewer opened from the browse grid.
    model->search()->setTranscriptMode(true);
    model->search()->setQuery(QStringLiteral("harbour"));
    model->search()->submit();
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    model->openBrowseViewer(row(0), 0);
    ASSERT_FALSE(presented.empty());
    EXPECT_EQ(presented.back()->transcriptSearchQuery, QStringLiteral("harbour"));
}

}  // namespace
}  // namespace pax
