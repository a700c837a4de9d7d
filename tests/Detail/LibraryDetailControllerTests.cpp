// The pane's change handlers over a real pane model with held reads: which
// actions each change starts, in which order, under which conditions, and that
// nothing fires as the pane is first shown.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Detail/DetailPaneActions.h"
#include "Detail/DetailToolbarModel.h"
#include "Detail/LibraryDetailController.h"
#include "Detail/LibraryDetailPane.h"
#include "Platform/Completion.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;

QString idText(std::optional<std::int64_t> id) {
    return id ? QString::number(*id) : QStringLiteral("none");
}

// Writes down each action; only the ones a test asks for also run on the model.
class RecordingActions final : public DetailPaneActions {
public:
    explicit RecordingActions(BrowsePager& model) : model_(model) {}

    void scheduleHistoryRestore() override { log << QStringLiteral("scheduleHistoryRestore"); }
    void reloadBrowseIfScopeChanged() override { log << QStringLiteral("reloadBrowseIfScopeChanged"); }
    void recordHistoryEntry() override { log << QStringLiteral("record"); }
    void abandonHistoryRestore() override { log << QStringLiteral("abandonHistoryRestore"); }
    void consumeDroppedSimilarityImage() override {
        log << QStringLiteral("consumeDropped");
        model_.consumeDroppedSimilarityImage();
    }
    // "reload:<anchor id>", with "@<fallback index>" when one is given.
    QCoro::Task<> reloadBrowse(std::optional<Photo> anchor, std::optional<std::int64_t> fallback) override {
        auto entry = QStringLiteral("reload:") + idText(anchor ? anchor->id : std::nullopt);
        if (fallback) entry += QStringLiteral("@%1").arg(*fallback);
        log << entry;
        // Held while a test holds reloads.
        if (const auto gate = reloadGate) co_await gate->wait();
    }
    QCoro::Task<> loadFilterCatalog() override {
        log << QStringLiteral("loadFilterCatalog");
        co_return;
    }
    QCoro::Task<> prepareSearchResults(std::optional<std::int64_t> anchorID) override {
        log << QStringLiteral("prepare:") + idText(anchorID);
        if (commitSearches && model_.search()) model_.setSearchResults(model_.search()->ranked());
        co_return;
    }
    QCoro::Task<> applyPendingHistorySearchPosition() override {
        log << QStringLiteral("applyPendingSearchPosition");
        co_return;
    }
    void clearSearchResults() override {
        log << QStringLiteral("clearSearchResults");
        model_.clearSearchResults();
    }
    void refreshSearch() override { log << QStringLiteral("refreshSearch"); }

    QStringList log;
    bool commitSearches = true;
    std::shared_ptr<Completion<Done>> reloadGate;

private:
    BrowsePager& model_;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setBrowseSort(PhotoSort::captureNewest);
        settings.setBrowseMediaType(MediaFilter::all);
        settings.setShowDuplicates(false);
        settings.setBurstStacking(true);
        settings.setIncludePhotosLibrary(true);
        reads.setRows(600);
        reads.extensions = {"jpg", "dng", "mov"};
        searchStore.textResults = {ScoredID{5, 0.9f}, ScoredID{9, 0.7f}, ScoredID{2, 0.4f}};
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        actions = std::make_unique<RecordingActions>(*model);
        controller = std::make_unique<LibraryDetailController>(*model, *actions);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        settle();
        ASSERT_TRUE(eventually([&] { return model->availableExtensions().size() == 3; }));
        settle();
        // The first load moved the browse position: a history entry, as any later change.
        takeLog();
    }
    void TearDown() override {
        reads.releaseAll();
        controller.reset();
        model.reset();
    }
    // Lets queued handlers and their tasks run to the end.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }
    void searchFor(const QString& text) {
        model->search()->submit(text);
        ASSERT_TRUE(
            eventually([&] { return !model->search()->isSearching() && !model->searchOrdered().empty(); }));
        settle();
    }
    QStringList takeLog() { return std::exchange(actions->log, {}); }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::unique_ptr<RecordingActions> actions;
    std::unique_ptr<LibraryDetailController> controller;
};

TEST_F(ControllerTest, NothingFiresWhenThePaneIsFirstShown) {
    FakeLibraryReads heldReads;
    heldReads.hold = true;
    heldReads.setRows(10);
    NavigationHistory otherHistory;
    BrowsePager fresh(heldReads, settings, otherHistory, searchStore);
    RecordingActions recorder(fresh);
    LibraryDetailController handlers(fresh, recorder);
    // The first scope makes the search model and starts loading: the values
    // the pane starts with, not changes.
    fresh.showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !heldReads.waiting().empty(); }));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    ASSERT_NE(fresh.search(), nullptr);
    EXPECT_TRUE(recorder.log.isEmpty()) << recorder.log.join(QStringLiteral(", ")).toStdString();
    heldReads.releaseAll();
    ASSERT_TRUE(eventually([&] { return !fresh.isLoadingBrowse(); }));
}

TEST_F(ControllerTest, SubmittingASearchPreparesItsResultsThenRestoresThenRecords) {
    model->setBrowsePositionIndex(40);
    settle();
    takeLog();
    searchFor(QStringLiteral("beach"));
    const QStringList log = takeLog();
    // The search began: its return position is the browse position.
    ASSERT_TRUE(model->browseReturnFromSearch());
    EXPECT_EQ(model->browseReturnFromSearch()->index, 40);
    const auto prepare = log.indexOf(QStringLiteral("prepare:none"));
    ASSERT_GE(prepare, 0) << log.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(log.mid(prepare, 3),
              (QStringList{QStringLiteral("prepare:none"), QStringLiteral("applyPendingSearchPosition"),
                           QStringLiteral("record")}));
}

TEST_F(ControllerTest, ChangingTheSortDuringASearchRecordsReloadsAndPreparesAtTheSearchPosition) {
    model->setBrowsePositionIndex(7);
    searchFor(QStringLiteral("beach"));
    model->setSearchPositionIndex(1);
    settle();
    takeLog();
    settings.setBrowseSort(PhotoSort::nameAZ);
    settle();
    // Row 8 of the browse is id 8; hit 1 of the search is id 9.
    EXPECT_EQ(takeLog(), (QStringList{QStringLiteral("record"), QStringLiteral("reload:8"),
                                      QStringLiteral("prepare:9")}));
}

TEST_F(ControllerTest, SwitchingTheMediaTypeSelectsEveryExtensionAgain) {
    model->setSelectedExtensions({"jpg"});
    settle();
    takeLog();
    settings.setBrowseMediaType(MediaFilter::photos);
    settle();
    EXPECT_EQ(model->selectedExtensions(), (std::set<QString>{"jpg", "dng", "mov"}));
    const QStringList log = takeLog();
    // The media type's key change, then the selection's; the grid stands at
    // its top, so neither keeps a photo in view.
    EXPECT_EQ(log, (QStringList{QStringLiteral("record"), QStringLiteral("reload:none"),
                                QStringLiteral("record"), QStringLiteral("reload:none")}));
}

TEST_F(ControllerTest, ALibraryChangeDuringAnIndexingRunWaitsForItsEndThenReloadsThenLoadsTheCatalogue) {
    model->setBrowsePositionIndex(3);
    settle();
    takeLog();
    const QStringList reload{QStringLiteral("reload:4@3"), QStringLiteral("loadFilterCatalog")};
    controller->setStoreState({0, true, 0});
    settle();
    controller->setStoreState({1, true, 0});
    settle();
    controller->setStoreState({2, true, 0});
    settle();
    EXPECT_TRUE(actions->log.isEmpty());
    // The changes the run held back come in at its end, once.
    controller->setStoreState({2, false, 0});
    settle();
    EXPECT_EQ(takeLog(), reload);
    controller->setStoreState({3, false, 0});
    settle();
    EXPECT_EQ(takeLog(), reload);
    // A run that changed nothing ends without a reload.
    controller->setStoreState({3, true, 0});
    settle();
    controller->setStoreState({3, false, 0});
    settle();
    EXPECT_TRUE(actions->log.isEmpty()) << takeLog().join(QStringLiteral(", ")).toStdString();
}

// A library that changes faster than the grid is read (a long regrouping
// moves the revision every few seconds while a read of a large library takes
// longer) reloads it one read at a time: changes during a reload fold into one
// more reload after it, placed by the same photo or, when that is not loaded,
// by its index, and the catalogue is read once the changes stop. Fault
// caught: each change started a reload that superseded the one before, so
// none committed and the grid's total stayed where it was.
TEST_F(ControllerTest, LibraryChangesDuringALibraryReloadFoldIntoOneMoreReloadAfterIt) {
    model->setBrowsePositionIndex(3);
    settle();
    takeLog();
    auto gate = Completion<Done>::make();
    actions->reloadGate = gate;
    for (const std::int64_t revision : {1, 2, 3}) {
        controller->setStoreState({revision, false, 0});
        settle();
    }
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("reload:4@3")});

    // Meanwhile the grid settled on a row whose photo is not loaded.
    model->setBrowsePositionIndex(420);
    settle();
    takeLog();
    actions->reloadGate = nullptr;
    gate->setValue(Done{});
    settle();
    EXPECT_EQ(takeLog(),
              (QStringList{QStringLiteral("reload:none@420"), QStringLiteral("loadFilterCatalog")}));
    // Nothing is left waiting: the next change reloads at once.
    controller->setStoreState({4, false, 0});
    settle();
    EXPECT_EQ(takeLog(),
              (QStringList{QStringLiteral("reload:none@420"), QStringLiteral("loadFilterCatalog")}));
}

// A library change while the grid stands at its top reloads it with no place
// to keep, so that it opens at its top again. Fault caught: the reload was
// given the top row's index, which placed the grid by a scroll to that row
// instead of at its top; the grid then reported a place below its top and the
// next reload kept that photo in view wherever the new order put it.
TEST_F(ControllerTest, ALibraryChangeWhileTheGridStandsAtItsTopReloadsWithNoPlace) {
    model->setBrowsePlace(6, true);
    settle();
    takeLog();
    controller->setStoreState({1, false, 0});
    settle();
    EXPECT_EQ(takeLog(), (QStringList{QStringLiteral("reload:none"), QStringLiteral("loadFilterCatalog")}));
}

TEST_F(ControllerTest, StackingReloadsOnlyDuplicatesAndPhotosLibraryAlsoRunTheSearchAgain) {
    model->setBrowsePositionIndex(0);
    searchFor(QStringLiteral("beach"));
    takeLog();
    struct Case {
        const char* name;
        std::function<void()> change;
        QStringList expected;
    };
    const Case cases[] = {
        {"burst stacking", [&] { settings.setBurstStacking(false); }, {QStringLiteral("reload:1")}},
        {"duplicates",
         [&] { settings.setShowDuplicates(true); },
         {QStringLiteral("reload:1"), QStringLiteral("refreshSearch")}},
        {"Photos library",
         [&] { settings.setIncludePhotosLibrary(false); },
         {QStringLiteral("reload:1"), QStringLiteral("refreshSearch")}},
    };
    for (const auto& c : cases) {
        c.change();
        settle();
        EXPECT_EQ(takeLog(), c.expected) << c.name;
    }
}

TEST_F(ControllerTest, ErasingTheSearchEmptiesItsResultsAtOnceAndGoesBackToTheBrowse) {
    searchFor(QStringLiteral("beach"));
    takeLog();
    model->search()->setQuery(QString());
    model->search()->queryChanged();
    settle();
    EXPECT_TRUE(model->searchOrdered().empty());
    EXPECT_EQ(model->searchTotal(), 0);
    EXPECT_EQ(takeLog(), (QStringList{
                             QStringLiteral("reloadBrowseIfScopeChanged"),  // the search ended
                             QStringLiteral("record"),                      // its snapshot changed
                             QStringLiteral("abandonHistoryRestore"),       // a new intent
                             QStringLiteral("record"),
                             QStringLiteral("clearSearchResults"),  // its revision moved, no search left
                             QStringLiteral("reloadBrowseIfScopeChanged"),
                             QStringLiteral("record"),
                         }));
}

TEST_F(ControllerTest, ATextSearchThatFoundNothingRunsAgainWhenTheIndexChangesButNotWhileRunning) {
    searchStore.textResults = {};
    model->search()->submit(QStringLiteral("zebra"));
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    settle();
    takeLog();
    controller->setStoreState({0, false, 1});
    settle();
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("refreshSearch")});

    searchStore.textResults = {ScoredID{5, 0.9f}};
    searchFor(QStringLiteral("beach"));
    takeLog();
    controller->setStoreState({0, false, 2});
    settle();
    EXPECT_FALSE(actions->log.contains(QStringLiteral("refreshSearch")));
}

TEST_F(ControllerTest, OpeningTheFilterPopoverLoadsTheCatalogueClosingItDoesNot) {
    // The popover's open state is the toolbar's: the pane hands its opening on
    // to the handlers it makes over the model.
    testing::StoreHarness harness;
    controller.reset();
    LibraryDetailPane pane;
    pane.attach(*model, actions.get());
    pane.attachControls(*harness.store);
    settle();
    takeLog();
    pane.toolbar()->setShowingFilters(true);
    settle();
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("loadFilterCatalog")});
    pane.toolbar()->setShowingFilters(false);
    settle();
    EXPECT_TRUE(actions->log.isEmpty()) << actions->log.join(QStringLiteral(", ")).toStdString();
}

TEST_F(ControllerTest, WhileTheHistoryRestoresFilterChangesDoNothing) {
    // The model records the places it shows itself: all media, then archive 7.
    model->showScope(7, std::nullopt, std::nullopt, std::nullopt);
    settle();
    ASSERT_GE(history.count(), 2);
    takeLog();
    ASSERT_TRUE(history.go(0));
    ASSERT_TRUE(history.isRestoring());
    settle();
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("scheduleHistoryRestore")});
    model->setSelectedExtensions({"jpg"});
    settings.setBrowseMediaType(MediaFilter::videos);
    settle();
    EXPECT_TRUE(actions->log.isEmpty()) << actions->log.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(model->selectedExtensions(), std::set<QString>{"jpg"});
}

TEST_F(ControllerTest, ADroppedImageIsTakenByTheSearchOnceItChanges) {
    takeLog();
    model->setDroppedSimilarityImage(QUrl::fromLocalFile(QStringLiteral("/tmp/gone/pier.heic")));
    settle();
    EXPECT_EQ(actions->log.first(), QStringLiteral("consumeDropped"));
    EXPECT_TRUE(model->droppedSimilarityImage().isEmpty());
    ASSERT_TRUE(model->search()->similarSubject());
}

}  // namespace
}  // namespace pax
