// The grid's list model over the pane: its row count is the list's length,
// rows are read from the loaded pages, a reset only for a new generation or
// count, and stored pages refresh only the visible rows whose cell changed.

#include "Browse/BrowsePager.h"
#include "Browse/MediaGridModel.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <set>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::BrowseLogCapture;
using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;

class GridModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        reads.setRows(1000);
        settings.setBrowseSort(PhotoSort::captureNewest);
        detail = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        grid = std::make_unique<MediaGridModel>(*detail, MediaGridModel::Kind::browse);
        detail->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !detail->isLoadingBrowse(); }));
    }
    void TearDown() override {
        reads.releaseAll();
        grid.reset();
        detail.reset();
    }
    QVariant value(int row, int role) const { return grid->data(grid->index(row), role); }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> detail;
    std::unique_ptr<MediaGridModel> grid;
};

TEST_F(GridModelTest, RowsAreTheListReadFromLoadedPages) {
    EXPECT_EQ(grid->rowCount(), 1000);
    EXPECT_TRUE(value(0, MediaGridModel::LoadedRole).toBool());
    EXPECT_EQ(value(0, MediaGridModel::FileNameRole).toString(), QStringLiteral("IMG_1.JPG"));
    EXPECT_FALSE(value(600, MediaGridModel::LoadedRole).toBool());
    EXPECT_EQ(value(600, MediaGridModel::CellKeyRole).toLongLong(), 0);
    EXPECT_FALSE(value(600, MediaGridModel::FileNameRole).isValid());
}

TEST_F(GridModelTest, AStoredPageRefreshesOnlyVisibleRowsThatChanged) {
    BrowseLogCapture log;
    QSignalSpy resets(grid.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(grid.get(), &QAbstractItemModel::dataChanged);
    grid->setVisibleRange(495, 520);
    ASSERT_TRUE(eventually(
        [&] { return detail->browseLoadedPages().contains(1) && detail->browseLoadedPages().contains(2); }));
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(changes.size(), 2);  // rows 495 ..< 500 of page 1, then 500 ..< 520 of page 2
    int first = 1000, last = -1;
    for (const auto& change : changes) {
        first = std::min(first, change.at(0).toModelIndex().row());
        last = std::max(last, change.at(1).toModelIndex().row());
    }
    EXPECT_EQ(first, 495);
    EXPECT_EQ(last, 519);
    auto refreshes = log.linesStartingWith(QStringLiteral("grid visible refresh"));
    refreshes.sort();
    EXPECT_EQ(
        refreshes,
        (QStringList{QStringLiteral("grid visible refresh visible=25 refreshed=20 first=495 last=519"),
                     QStringLiteral("grid visible refresh visible=25 refreshed=5 first=495 last=519")}));
    EXPECT_EQ(value(510, MediaGridModel::FileNameRole).toString(), QStringLiteral("IMG_511.JPG"));

    // A reload is a new generation: one reset, no row-by-row changes.
    changes.clear();
    runToEnd(detail->reloadBrowse(std::nullopt, std::nullopt, 510));
    EXPECT_EQ(resets.size(), 1);
    EXPECT_TRUE(changes.isEmpty());
}

// The view reports its rows only once it settles. While it still moves, a page
// may arrive for the rows it reported last, and rows further on that it drew
// as placeholders before then hold records by the time it reports them: they
// are refreshed, or their cells stay placeholders.
TEST_F(GridModelTest, RowsDrawnBeforeTheirPageArrivedRefreshWhenTheViewReportsThem) {
    reads.hold = true;
    grid->setVisibleRange(240, 260);
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("page 250")); }));
    // Drawn on the way, before the page came.
    for (int row = 300; row < 320; ++row) ASSERT_FALSE(value(row, MediaGridModel::LoadedRole).toBool()) << row;
    ASSERT_TRUE(eventually([&] { return detail->browseLoadedPages().contains(1); }));
    ASSERT_TRUE(value(300, MediaGridModel::LoadedRole).toBool());

    QSignalSpy changes(grid.get(), &QAbstractItemModel::dataChanged);
    grid->setVisibleRange(300, 320);
    std::set<int> changed;
    for (const auto& change : changes)
        for (int row = change.at(0).toModelIndex().row(); row <= change.at(1).toModelIndex().row(); ++row)
            changed.insert(row);
    for (int row = 300; row < 320; ++row) EXPECT_TRUE(changed.contains(row)) << "row " << row << " not refreshed";

    // Reported again unmoved, nothing changed: nothing refreshes.
    changes.clear();
    grid->setVisibleRange(300, 320);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(GridModelTest, ASelectionChangeRefreshesTheVisibleRowsItMoves) {
    grid->setVisibleRange(0, 20);
    ASSERT_TRUE(eventually([&] { return value(19, MediaGridModel::LoadedRole).toBool(); }));
    const auto selected = [&](MediaGridModel& model, int row) {
        return model.data(model.index(row), MediaGridModel::IsSelectedRole).toBool();
    };
    detail->setSelection({3, 5}, std::nullopt, false);  // rows 2 and 4
    EXPECT_TRUE(selected(*grid, 2));
    EXPECT_TRUE(selected(*grid, 4));
    EXPECT_FALSE(selected(*grid, 6));
    const auto keyOfRow4 = value(4, MediaGridModel::CellKeyRole).toLongLong();
    const auto keyOfRow6 = value(6, MediaGridModel::CellKeyRole).toLongLong();

    QSignalSpy changes(grid.get(), &QAbstractItemModel::dataChanged);
    detail->setSelection({3, 7}, std::nullopt, false);  // row 4 leaves, row 6 joins
    std::set<int> changed;
    for (const auto& change : changes)
        for (int row = change.at(0).toModelIndex().row(); row <= change.at(1).toModelIndex().row(); ++row)
            changed.insert(row);
    EXPECT_EQ(changed, (std::set<int>{4, 6}));
    EXPECT_TRUE(selected(*grid, 2));
    EXPECT_FALSE(selected(*grid, 4));
    EXPECT_TRUE(selected(*grid, 6));
    EXPECT_NE(value(4, MediaGridModel::CellKeyRole).toLongLong(), keyOfRow4);
    EXPECT_NE(value(6, MediaGridModel::CellKeyRole).toLongLong(), keyOfRow6);

    // A grid made while something is selected shows it from the start.
    MediaGridModel later(*detail, MediaGridModel::Kind::browse);
    EXPECT_TRUE(selected(later, 6));
    EXPECT_FALSE(selected(later, 4));
    EXPECT_EQ(later.cellKey(6), grid->cellKey(6));
}

TEST_F(GridModelTest, SearchGridsCountTheirHits) {
    MediaGridModel search(*detail, MediaGridModel::Kind::search);
    EXPECT_EQ(search.rowCount(), 0);
    EXPECT_EQ(search.emptyText(), QStringLiteral("0 results"));
    // Scores show against the best hit's.
    detail->setSearchResults({{9, 0.5f}, {7, 0.4375f}});
    EXPECT_EQ(search.rowCount(), 2);
    EXPECT_EQ(search.emptyText(), QStringLiteral("2 results"));
    search.setVisibleRange(0, 2);
    ASSERT_TRUE(
        eventually([&] { return search.data(search.index(1), MediaGridModel::LoadedRole).toBool(); }));
    EXPECT_EQ(search.data(search.index(0), MediaGridModel::RelevanceTextRole).toString(),
              QStringLiteral("100%"));
    EXPECT_EQ(search.data(search.index(1), MediaGridModel::RelevanceTextRole).toString(),
              QStringLiteral("88%"));
    EXPECT_EQ(search.data(search.index(1), MediaGridModel::AccessibleTextRole).toString(),
              QStringLiteral("P7, 88 percent match"));
    EXPECT_EQ(resultCountText(12345), QStringLiteral("12,345 results"));
}

}  // namespace
}  // namespace pax
