// The toolbar and the batch bar through the view harness: what shows, what is
// enabled, and what clicks and keys do, found by objectName.

#include "BrowseTestSupport.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailBatchActions.h"
#include "Detail/DetailSelectionController.h"
#include "Detail/DetailSortMenu.h"
#include "Detail/DetailToolbarModel.h"
#include "Detail/FilterPopoverModel.h"
#include "Detail/GroupingPopoverModel.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::ViewHarness;

// Builds the pager, selection, toolbar, sort, filter, grouping and batch models over fake reads of
// 300 rows and registers them with the view harness. SetUp loads no scene, so each test calls
// loadToolbar() first and then checks both sides: what the items show, and what the models or
// settings hold after a click or key.
class DetailViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        reads.setRows(300);
        reads.extensions = {QStringLiteral("jpg"), QStringLiteral("heic")};
        reads.cameras = {QStringLiteral("X100V")};
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        selection = std::make_unique<DetailSelectionController>(*model, reads);
        toolbar = std::make_unique<DetailToolbarModel>(*model, settings, store, *selection);
        sortMenu = std::make_unique<DetailSortMenu>(settings, *model);
        filters = std::make_unique<FilterPopoverModel>(*model, settings, store);
        grouping = std::make_unique<GroupingPopoverModel>(settings, store);
        // Pressing the regroup button only raises a counter here, so a test can check that one
        // press makes exactly one request.
        grouping->requestRegroup = [this] { ++regroups; };
        batch = std::make_unique<DetailBatchActions>(store, *model, *selection);
        // A fixed answer keeps the batch actions independent of what is installed on the machine
        // running the tests.
        batch->cameraRawInstalled = [] { return false; };
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // Loading is asynchronous. Besides the rows, this waits for the one camera given to the
        // fake above, because the camera group in the filter popover is expected to show. If the
        // wait fails, the test body is not run.
        ASSERT_TRUE(eventually([&] {
            return !model->isReloadingScope() && !model->isLoadingBrowse() &&
                   model->availableCameras().size() == 1;
        }));
        // These names are the identifiers the scene in loadToolbar() binds to, so renaming one
        // means changing both. The harness gets plain pointers; the fixture keeps ownership.
        view.setContextObject(QStringLiteral("toolbarModel"), toolbar.get());
        view.setContextObject(QStringLiteral("sortModel"), sortMenu.get());
        view.setContextObject(QStringLiteral("selectionModel"), selection.get());
        view.setContextObject(QStringLiteral("filterModel"), filters.get());
        view.setContextObject(QStringLiteral("groupingModel"), grouping.get());
        view.setContextObject(QStringLiteral("batchModel"), batch.get());
        view.setContextObject(QStringLiteral("appSettings"), &settings);
    }
    // Runs before the members are destroyed, so no read is still held when the pager that asked
    // for it goes away.
    void TearDown() override { reads.releaseAll(); }

    // The text field, toolbar and batch bar stand at separate heights, so a click aimed at one
    // does not land on another. The text field is there as an item that takes typed letters, for
    // the test of the F key.
    void loadToolbar() {
        view.load(
            QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Paxellon.Detail\n"
                           "Item { width: 1100; height: 700\n"
                           "  TextField { objectName: 'searchInput'; y: 600; width: 200 }\n"
                           "  DetailToolbar { y: 200; model: toolbarModel; sortMenu: sortModel; selection: "
                           "selectionModel;\n"
                           "    filters: filterModel; grouping: groupingModel; settings: appSettings }\n"
                           "  BatchActionBar { objectName: 'bar'; y: 500; selection: selectionModel; "
                           "actions: batchModel }\n"
                           "}"),
            1100, 700);
    }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    // Declaration order matters from here on: the store and the models take references to members
    // above them, so those must be constructed earlier and destroyed later.
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::unique_ptr<DetailSelectionController> selection;
    std::unique_ptr<DetailToolbarModel> toolbar;
    std::unique_ptr<DetailSortMenu> sortMenu;
    std::unique_ptr<FilterPopoverModel> filters;
    std::unique_ptr<GroupingPopoverModel> grouping;
    std::unique_ptr<DetailBatchActions> batch;
    int regroups = 0;
    // Declared last and so destroyed first: the scene is gone before the models its bindings refer
    // to.
    ViewHarness view;
};

TEST_F(DetailViewTest, ToolbarItemsFollowThePane) {
    loadToolbar();
    EXPECT_FALSE(view.visible("updateBadge"));
    EXPECT_FALSE(view.visible("clearFilters"));
    EXPECT_FALSE(view.visible("archiveMenuButton"));
    EXPECT_EQ(view.text("selectToggle"), QStringLiteral("Select"));

    // Leaving out the Photos library counts as a filter by itself, so this one change brings up
    // the clear button, and clearing turns the setting on again.
    settings.setIncludePhotosLibrary(false);
    view.grab();  // the row lays out the new item
    EXPECT_TRUE(view.visible("clearFilters"));
    view.click("clearFilters");
    EXPECT_TRUE(settings.includePhotosLibrary());
    EXPECT_FALSE(view.visible("clearFilters"));

    // Selection is now armed with nothing picked: the bar shows a prompt instead of a count,
    // adding to a collection is disabled, and Done stays enabled as a way out.
    view.click("selectToggle");
    EXPECT_TRUE(model->selectionArmed());
    EXPECT_EQ(view.text("selectToggle"), QStringLiteral("Done"));
    EXPECT_TRUE(view.property("bar", "shown").toBool());
    EXPECT_EQ(view.text("batchCount"), QStringLiteral("Click photos to select"));
    EXPECT_FALSE(view.enabled("batchAddToCollection"));
    EXPECT_TRUE(view.enabled("batchDone"));

    toolbar->setAvailableUpdate(true, QStringLiteral("3.1"));
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("updateBadge"));
}

TEST_F(DetailViewTest, PopoversOpenAndClose) {
    loadToolbar();
    view.click("filterButton");
    // A popup reports "opened" only once its enter transition has ended, so checks and clicks on
    // its content wait for that.
    ASSERT_TRUE(eventually([&] { return view.property("filterPopup", "opened").toBool(); }));
    EXPECT_TRUE(toolbar->showingFilters());
    EXPECT_FALSE(view.visible("sourcesSection")) << "no Photos library archive";
    EXPECT_TRUE(view.visible("cameraGroup"));
    EXPECT_FALSE(view.visible("lensGroup")) << "no lenses in this scope";
    view.key(Qt::Key_Escape);
    // Waits for "visible" to turn false, not just "opened", because a closing popup stays visible
    // through its exit transition and could still get in the way of the next click.
    ASSERT_TRUE(eventually([&] { return !view.property("filterPopup", "visible").toBool(); }));
    EXPECT_FALSE(toolbar->showingFilters());

    // Set before the popover opens, so the strength control must take its value from the settings.
    settings.setStackingLeniency(0.3);
    view.click("groupingButton");
    ASSERT_TRUE(eventually([&] { return view.property("groupingPopup", "opened").toBool(); }));
    EXPECT_DOUBLE_EQ(view.property("groupingStrength", "value").toDouble(), 0.3);
    EXPECT_EQ(view.text("applyGrouping"), QStringLiteral("Regroup Now"));
    view.click("applyGrouping");
    EXPECT_EQ(regroups, 1);
    // Turning stacking off hides the strength section but keeps the regroup button.
    view.click("groupingToggle");
    EXPECT_FALSE(settings.burstStacking());
    EXPECT_FALSE(view.visible("strengthSection"));
    EXPECT_TRUE(view.visible("applyGrouping"));
}

TEST_F(DetailViewTest, EscapeEndsTheSelectionAndFSkipsTextFields) {
    loadToolbar();
    std::vector<std::int64_t> opened;
    // Stands in for opening a viewer: it notes the index and gives the store a presented viewer.
    // Without that second step the toolbar would have no sign of an open viewer, and the second F
    // below would add another entry.
    toolbar->openViewer = [&](bool, const Photo&, std::int64_t index) {
        opened.push_back(index);
        store.setPresentedViewer(std::make_shared<ViewerContext>());
    };

    view.click("searchInput");
    view.key(Qt::Key_F);
    EXPECT_TRUE(opened.empty()) << "F while typing in the search field";
    EXPECT_EQ(view.text("searchInput"), QStringLiteral("f"));

    // Focus has to leave the text field first, or the next F would be typed into it as well.
    view.root()->findChild<QQuickItem*>(QStringLiteral("searchInput"))->setFocus(false);
    view.item("detailToolbar")->forceActiveFocus();
    view.key(Qt::Key_F);
    // With nothing selected, F opens the viewer at the first row, index 0.
    EXPECT_EQ(opened, (std::vector<std::int64_t>{0}));
    view.key(Qt::Key_F);
    EXPECT_EQ(opened.size(), 1u) << "no second viewer while one is shown";

    // The fake's row ids are one above their index, so id 3 is the row at index 2. Selecting from
    // the model, without a click, must also update the bar's count.
    model->setSelection({3}, 2, false);
    ViewHarness::settle();
    EXPECT_EQ(view.text("batchCount"), QStringLiteral("1 selected"));
    view.key(Qt::Key_Escape);
    EXPECT_FALSE(model->selectionActive());
}

// Each row of the sort menu, clicked, stores the sort it names. Faults caught:
// a row that stores its neighbour's sort.
TEST_F(DetailViewTest, EachSortMenuRowStoresTheSortItNames) {
    loadToolbar();
    // Takes the choices from the application's own list, so a sort added to that list is tested
    // without a change here.
    for (const auto sort : sortChoices(false)) {
        SCOPED_TRACE(sortLabel(sort).toStdString());
        view.click("sortMenuButton");
        ASSERT_TRUE(eventually([&] { return view.property("sortMenu", "opened").toBool(); }));
        // Rows are found by label, so each label must be unique and match the row's object name
        // exactly.
        view.click("sortChoice." + sortLabel(sort));
        // The menu must be fully gone before the next round clicks its button again.
        ASSERT_TRUE(eventually([&] { return !view.property("sortMenu", "visible").toBool(); }));
        EXPECT_EQ(settings.browseSort(), sort);
    }
}

}  // namespace
}  // namespace pax
