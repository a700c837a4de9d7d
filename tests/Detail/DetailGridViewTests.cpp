// The pane's grids in its view. Over a real library and the real store: a
// tile for each loaded row in the list's order, clicks through the selection
// rules with the click's own modifiers, the viewer opened through the store,
// hover through the pane's rule, and a window whose store comes later. Over a
// ranking held in memory: the search grid's cells.

#include "Browse/BrowsePager.h"
#include "Browse/GridPreviewProviders.h"
#include "Browse/MediaGridModel.h"
#include "BrowseTestSupport.h"
#include "Database/DataFolder.h"
#include "Detail/LibraryDetailPane.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "Store/ViewerNavigation.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;
using testing::ViewHarness;

constexpr int kPhotos = 40;

// Fills the library the store opens: kPhotos stills named f00.jpg … f39.jpg,
// inserted in reverse so that id order and name order differ.
void fillLibrary(LibraryStore& store) {
    auto& database = *store.db();
    const auto archive = *database.insertArchive(makeArchive("A")).id;
    std::vector<Photo> rows;
    for (int i = kPhotos - 1; i >= 0; --i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.jpg", i);
        rows.push_back(makePhoto(archive, name));
    }
    database.insertPhotos(rows);
    runToEnd(store.reloadArchives());
    store.settings().setBrowseSort(PhotoSort::nameAZ);
    store.settings().setBrowseMediaType(MediaFilter::all);
    store.settings().setShowDuplicates(true);
}

class GridOverLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        fillLibrary(store());
        window.setStore(&store());
        pane.setWindow(&window);
        ASSERT_NE(pane.model(), nullptr);
        ASSERT_TRUE(eventually([&] {
            return !model().isReloadingScope() && !model().isLoadingBrowse() &&
                   model().browseTotal() == kPhotos;
        }));
        installGridPreviewProviders(view.engine(), store());
        view.setContextObject(QStringLiteral("testPane"), &pane);
        view.load(QStringLiteral("import QtQuick\nimport Paxellon.Detail\n"
                                 "LibraryDetailView { width: 900; height: 700; pane: testPane }"),
                  900, 700);
        ASSERT_TRUE(eventually([&] { return view.find(QStringLiteral("gridTile.0")) != nullptr; }));
        ViewHarness::settle();
    }

    LibraryStore& store() { return *harness.store; }
    BrowsePager& model() { return *pane.model(); }
    // The ids in the list's order, as sqlite3 reads them from the library file.
    std::vector<std::int64_t> idsInNameOrder() const {
        std::vector<std::int64_t> ids;
        for (const auto& line : sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                             "SELECT id FROM photo ORDER BY fileName, id"))
            ids.push_back(std::stoll(line));
        return ids;
    }
    QString tile(int index) const { return QStringLiteral("gridTile.%1").arg(index); }
    void click(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(view.window(), Qt::LeftButton, modifiers, view.scenePoint(tile(index)));
        ViewHarness::settle();
    }
    void hover(int index) {
        QTest::mouseMove(view.window(), view.scenePoint(tile(index)));
        ViewHarness::settle();
    }
    bool shows(const QString& name) const { return view.find(name) && view.visible(name); }

    StoreHarness harness;
    LibraryWindowModel window;
    LibraryDetailPane pane;
    ViewHarness view;
};

TEST_F(GridOverLibraryTest, TheBrowseGridShowsTheListInItsOrder) {
    ASSERT_TRUE(shows(QStringLiteral("browseGrid")));
    EXPECT_EQ(view.property(QStringLiteral("browseGrid"), "count").toInt(), kPhotos);
    const auto ids = idsInNameOrder();
    ASSERT_EQ(ids.size(), std::size_t(kPhotos));
    for (const int index : {0, 1, 7}) {
        ASSERT_TRUE(shows(tile(index))) << index;
        EXPECT_EQ(view.property(tile(index), "fileName").toString(),
                  QStringLiteral("f%1.jpg").arg(index, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(qint64(view.property(tile(index), "photoID").toDouble()), ids[std::size_t(index)]);
        EXPECT_FALSE(view.visible(QStringLiteral("gridPlaceholder.%1").arg(index)));
    }
}

TEST_F(GridOverLibraryTest, APlainClickOpensTheViewerOnThatPhotoThroughTheStore) {
    ASSERT_EQ(store().presentedViewer(), nullptr);
    click(3);
    const auto presented = store().presentedViewer();
    ASSERT_NE(presented, nullptr);
    ASSERT_NE(presented->navigation, nullptr);
    EXPECT_EQ(presented->navigation->current().id, idsInNameOrder()[3]);
    EXPECT_EQ(presented->navigation->count(), kPhotos);
    EXPECT_TRUE(model().selectedIDs().empty());
}

TEST_F(GridOverLibraryTest, ModifiedClicksSelectAndTheTilesShowIt) {
    const auto ids = idsInNameOrder();
    EXPECT_FALSE(view.visible(QStringLiteral("selectionMark")));
    click(2, Qt::ControlModifier);
    EXPECT_EQ(model().selectedIDs(), (std::set<std::int64_t>{ids[2]}));
    EXPECT_EQ(store().presentedViewer(), nullptr);
    const auto* ring2 = view.item(tile(2))->findChild<QQuickItem*>(QStringLiteral("selectionRing"));
    const auto* ring4 = view.item(tile(4))->findChild<QQuickItem*>(QStringLiteral("selectionRing"));
    const auto* mark4 = view.item(tile(4))->findChild<QQuickItem*>(QStringLiteral("selectionMark"));
    ASSERT_TRUE(ring2 && ring4 && mark4);
    EXPECT_TRUE(ring2->isVisible());
    EXPECT_FALSE(ring4->isVisible());
    EXPECT_TRUE(mark4->isVisible()) << "with a selection every loaded tile shows its mark";

    // Shift extends from the anchor, read from the library in the list's order.
    click(6, Qt::ShiftModifier);
    ASSERT_TRUE(eventually([&] { return model().selectedIDs().size() == 5; }));
    EXPECT_EQ(model().selectedIDs(), (std::set<std::int64_t>(ids.begin() + 2, ids.begin() + 7)));
    EXPECT_TRUE(ring4->isVisible());

    // With a selection a plain click toggles instead of opening.
    click(4);
    EXPECT_FALSE(model().selectedIDs().contains(ids[4]));
    EXPECT_FALSE(ring4->isVisible());
    EXPECT_EQ(store().presentedViewer(), nullptr);
}

TEST_F(GridOverLibraryTest, HoverFollowsThePointerAcrossCells) {
    hover(5);
    EXPECT_EQ(model().hoveredGridIndex(), std::optional<std::int64_t>(5));
    EXPECT_TRUE(view.item(tile(5))->property("isHovering").toBool());
    hover(6);
    EXPECT_EQ(model().hoveredGridIndex(), std::optional<std::int64_t>(6));
    EXPECT_FALSE(view.item(tile(5))->property("isHovering").toBool());
}

TEST_F(GridOverLibraryTest, TheTileSizeSettingResizesTheCells) {
    const double before = view.item(tile(0))->width();
    store().settings().setBrowseTileSize(300);
    ViewHarness::settle();
    EXPECT_GT(view.item(tile(0))->width(), before);
    EXPECT_GE(view.item(tile(0))->width(), 300);
}

// A new order keeps the user's place: a grid left at its top stays at its top
// (the photo that happened to sit at its centre is no place of the user's, and
// the reversed order puts it near the end), while a grid scrolled down keeps
// its centre photo in view. Fault caught: the grid at its top followed its
// centre photo and opened near its end.
TEST_F(GridOverLibraryTest, ANewOrderKeepsAGridAtItsTopThereAndAScrolledGridOnItsCentrePhoto) {
    auto* grid = view.item(QStringLiteral("mediaCollectionGrid"));
    auto* coordinator = view.item(QStringLiteral("browseGrid"))->property("coordinator").value<QObject*>();
    ASSERT_NE(coordinator, nullptr);
    // The geometry's y at the top of the viewport (0: the grid's top).
    const auto top = [&] {
        return grid->property("contentY").toDouble() - grid->property("originY").toDouble() +
               grid->property("topMargin").toDouble();
    };
    const auto settled = [&] {
        return eventually([&] {
            ViewHarness::settle();
            return !model().isReloadingBrowse() && !model().isLoadingBrowse() &&
                   !model().browseScrollTargetIndex() && !coordinator->property("reportPending").toBool();
        });
    };
    const auto reorder = [&](PhotoSort sort) {
        const auto generation = model().browseGeneration();
        store().settings().setBrowseSort(sort);
        ASSERT_TRUE(eventually([&] { return model().browseGeneration() != generation; }));
        ASSERT_TRUE(settled());
    };
    ASSERT_TRUE(settled());
    ASSERT_EQ(top(), 0);
    const double pitch = coordinator->property("pitch").toDouble();
    const int columns = coordinator->property("columns").toInt();
    ASSERT_GT(columns, 0);
    // More rows than the view holds, or there is nowhere else to stand.
    ASSERT_GT(coordinator->property("contentHeight").toDouble(), grid->height() + 2 * pitch);

    reorder(PhotoSort::nameZA);
    EXPECT_EQ(top(), 0) << "the grid left its top";
    EXPECT_EQ(model().browsePositionIndex(), std::optional<std::int64_t>(0));
    EXPECT_EQ(view.property(tile(0), "fileName").toString(), QStringLiteral("f39.jpg"));

    // Scrolled down, the grid keeps the photo at its centre in view.
    grid->setProperty("contentY", grid->property("contentY").toDouble() + 3 * pitch);
    ASSERT_TRUE(eventually([&] { return model().browsePositionIndex() != std::optional<std::int64_t>(0); }));
    ASSERT_TRUE(settled());
    ASSERT_GT(top(), 0);
    const auto centre = *model().browsePositionIndex();
    const auto name = view.property(tile(static_cast<int>(centre)), "fileName").toString();
    reorder(PhotoSort::nameAZ);
    const auto moved = kPhotos - 1 - centre;
    EXPECT_EQ(view.property(tile(static_cast<int>(moved)), "fileName").toString(), name);
    const double rowTop = static_cast<double>(moved / columns) * pitch;
    EXPECT_GE(rowTop + pitch, top()) << "the photo's row lies above the part shown";
    EXPECT_LE(rowTop, top() + grid->height()) << "the photo's row lies below the part shown";
}

TEST(DetailPaneWindowTest, APaneLoadedBeforeTheWindowHasAStoreSetsItselfUpWhenTheStoreArrives) {
    StoreHarness harness;
    runToEnd(harness.store->open());
    ASSERT_NE(harness.store->db(), nullptr);
    fillLibrary(*harness.store);
    LibraryWindowModel window;
    LibraryDetailPane pane;
    pane.setWindow(&window);
    EXPECT_EQ(pane.model(), nullptr);
    window.setStore(harness.store.get());
    ASSERT_NE(pane.model(), nullptr);
    EXPECT_NE(pane.selection(), nullptr);
    ASSERT_TRUE(eventually(
        [&] { return !pane.model()->isLoadingBrowse() && pane.model()->browseTotal() == kPhotos; }));
    EXPECT_EQ(pane.content(), QStringLiteral("browseGrid"));
}

// The window's QML model is made before the pane in the window's view, so it
// goes first when the view closes: the pane lets go of its model then, which
// reads the window's history up to its destruction.
TEST(DetailPaneWindowTest, AWindowThatGoesFirstTakesThePanesModelWithIt) {
    StoreHarness harness;
    runToEnd(harness.store->open());
    ASSERT_NE(harness.store->db(), nullptr);
    fillLibrary(*harness.store);
    auto window = std::make_unique<LibraryWindowModel>();
    window->setStore(harness.store.get());
    LibraryDetailPane pane;
    pane.setWindow(window.get());
    ASSERT_NE(pane.model(), nullptr);
    ASSERT_TRUE(eventually([&] { return !pane.model()->isLoadingBrowse(); }));
    QSignalSpy models(&pane, &LibraryDetailPane::modelChanged);
    window.reset();
    EXPECT_EQ(pane.model(), nullptr);
    EXPECT_EQ(pane.selection(), nullptr);
    EXPECT_EQ(pane.toolbar(), nullptr);
    EXPECT_EQ(models.size(), 1);
}

// The search grid over hits ranked in memory: relative scores, selection
// marks and placeholders for hits whose records are not loaded.
class SearchGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        reads.setRows(200);
        settings.setBrowseMediaType(MediaFilter::all);
        // No relevance cut: every ranked hit is shown.
        settings.setSearchRelevance(0);
        model = std::make_unique<BrowsePager>(reads, settings, history, searches);
        pane.attach(*model);
        pane.setHasPreviewStore(true);
        pane.setHasEmbedder(true);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
    }
    void TearDown() override {
        reads.releaseAll();
        view.reset();
        settings.setSearchRelevance(AppSettings::searchRelevanceDefault);
    }
    void load() {
        view = std::make_unique<ViewHarness>();
        view->setContextObject(QStringLiteral("testPane"), &pane);
        view->load(QStringLiteral("import QtQuick\nimport Paxellon.Detail\n"
                                  "LibraryDetailView { width: 900; height: 700; pane: testPane }"),
                   900, 700);
        ViewHarness::settle();
    }

    FakeLibraryReads reads;
    FakeSearchStore searches;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    LibraryDetailPane pane;
    std::unique_ptr<ViewHarness> view;
};

TEST_F(SearchGridTest, SearchCellsShowTheirScoreAgainstTheBestAndClicksFollowTheHits) {
    // Hits by id; the fake reads answer ids 1 … 200.
    searches.textResults = {{7, 0.84f}, {3, 0.42f}, {9, 0.21f}};
    load();
    model->search()->submit(QStringLiteral("dog"));
    ASSERT_TRUE(eventually([&] {
        ViewHarness::settle();
        return view->find(QStringLiteral("gridTile.1")) != nullptr;
    })) << pane.content().toStdString()
        << " hits " << pane.searchResultCount() << " grid " << pane.searchShowsGrid() << " searching "
        << model->isSearching() << " loaded " << model->searchLoaded().size() << " ordered "
        << model->searchOrdered().size() << " log " << reads.log.join(QStringLiteral(",")).toStdString();
    ASSERT_TRUE(view->visible(QStringLiteral("searchGrid")));
    EXPECT_EQ(view->property(QStringLiteral("searchGrid"), "count").toInt(), 3);
    EXPECT_EQ(view->property(QStringLiteral("gridTile.0"), "relevanceText").toString(),
              QStringLiteral("100%"));
    EXPECT_EQ(view->property(QStringLiteral("gridTile.1"), "relevanceText").toString(),
              QStringLiteral("50%"));
    EXPECT_EQ(view->property(QStringLiteral("gridTile.2"), "relevanceText").toString(),
              QStringLiteral("25%"));
    EXPECT_EQ(qint64(view->property(QStringLiteral("gridTile.1"), "photoID").toDouble()), 3);

    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::ControlModifier,
                      view->scenePoint(QStringLiteral("gridTile.2")));
    ViewHarness::settle();
    EXPECT_EQ(model->selectedIDs(), (std::set<std::int64_t>{9}));
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::ShiftModifier,
                      view->scenePoint(QStringLiteral("gridTile.0")));
    ViewHarness::settle();
    EXPECT_EQ(model->selectedIDs(), (std::set<std::int64_t>{3, 7, 9}));
    EXPECT_TRUE(view->item(QStringLiteral("gridTile.1"))->property("isSelected").toBool());
}

}  // namespace
}  // namespace pax
