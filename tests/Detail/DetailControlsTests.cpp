// The pane's controls over a pane whose library answers from memory: the sort
// menu, the filter popover, the grouping popover and the toolbar, each as a
// table of the cases that tell its rules apart.

#include "BrowseTestSupport.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailSelectionController.h"
#include "Detail/DetailSortMenu.h"
#include "Detail/DetailToolbarModel.h"
#include "Detail/DetailViewState.h"
#include "Detail/FilterPopoverModel.h"
#include "Detail/GroupingPopoverModel.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;

// A pager and a selection controller run over a library and a search store that answer from
// memory. A test puts the control model it is about on top, changes something through it, and
// looks in two places: the live settings or pager for the immediate effect, and stored() for what
// was saved. SetUp() waits until the first load has settled, because the filter lists and the rows
// arrive later than the call that asks for them.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Large enough that not all rows are loaded at the start; the full screen test relies on
        // row 450 being absent.
        reads.setRows(600);
        // Mixed case on purpose: the labels are shown in capitals while the values must keep the
        // spelling they came with.
        reads.extensions = {QStringLiteral("jpg"), QStringLiteral("MOV"), QStringLiteral("dng")};
        reads.cameras = {QStringLiteral("X100V"), QStringLiteral("Alpha 7"), QStringLiteral("Q2")};
        reads.lenses = {};
        searchStore.textResults = {{11, 0.9f}, {12, 0.8f}, {13, 0.7f}};
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        selection = std::make_unique<DetailSelectionController>(*model, reads);
        // Four empty arguments mean the whole library, with no archive, folder or collection.
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // The cameras are waited for by their count, as they can arrive apart from the rows. The 3
        // must match the list given above. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(eventually([&] {
            return !model->isReloadingScope() && !model->isLoadingBrowse() &&
                   model->availableCameras().size() == 3;
        }));
    }
    // The reads are released while the pager still exists. The selection controller goes before
    // the pager it refers to.
    void TearDown() override {
        reads.releaseAll();
        selection.reset();
        model.reset();
    }
    void search(bool on) {
        if (on) {
            model->search()->setQuery(QStringLiteral("beach"));
            model->search()->submit();
        } else {
            model->search()->clear();
        }
        // Two conditions: the pane has entered or left the search, and no query is still running.
        // With the first alone a test could go on before the results are in.
        ASSERT_TRUE(
            eventually([&] { return model->isSearching() == on && !model->search()->isSearching(); }));
    }
    // What a fresh read of the stored settings finds: only a save puts it there.
    std::unique_ptr<AppSettings> stored() { return std::make_unique<AppSettings>(UserDefaults::standard()); }

    // The pager is built on references to the reads, the settings, the history and the search
    // store. They are declared before it, so they outlive it.
    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    // Reads the same defaults as stored(), which is how a test tells a saved value from one that
    // is only in memory.
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::unique_ptr<DetailSelectionController> selection;
};

TEST_F(ControlsTest, SortMenuOffersRelevanceOnlyWhileSearching) {
    DetailSortMenu menu(settings, *model);
    struct Case {
        bool searching;
        PhotoSort stored;
        int choices;
        QString marked;
    };
    // The stored sort and the marked one can differ: outside a search a stored relevance is marked
    // as "Date taken (newest)", since Relevance isn't offered there. That is also why there are 8
    // choices without a search and 9 with one.
    const Case cases[] = {
        {false, PhotoSort::relevance, 8, QStringLiteral("Date taken (newest)")},
        {false, PhotoSort::nameZA, 8, QStringLiteral("Name (Z-A)")},
        {true, PhotoSort::captureNewest, 9, QStringLiteral("Date taken (newest)")},
        {true, PhotoSort::relevance, 9, QStringLiteral("Relevance")},
    };
    for (const auto& c : cases) {
        // The search state comes first, so the row's sort is the last thing set before the menu is
        // read.
        search(c.searching);
        settings.setBrowseSort(c.stored);
        EXPECT_EQ(menu.labels().size(), c.choices) << c.searching;
        EXPECT_EQ(menu.labels().contains(QStringLiteral("Relevance")), c.searching);
        ASSERT_GE(menu.currentIndex(), 0);
        EXPECT_EQ(menu.labels()[menu.currentIndex()], c.marked);
    }
    // Choosing while searching: "Relevance" first, and the choice is stored and saved->
    search(true);
    settings.setBrowseSort(PhotoSort::captureNewest);
    EXPECT_EQ(menu.labels().front(), QStringLiteral("Relevance"));
    // The index counts in the list as it is now. While searching, 0 is Relevance; without a search
    // the same index would be another sort.
    menu.choose(0);
    EXPECT_EQ(settings.browseSort(), PhotoSort::relevance);
    EXPECT_EQ(stored()->browseSort(), PhotoSort::relevance);
    // An unchanged choice still saves: the stored file catches up with an unsaved write.
    search(false);
    settings.setBrowseSort(PhotoSort::largest);
    // Made after the sort was set, so it counts just what choose() causes.
    QSignalSpy changes(&settings, &AppSettings::browseSortChanged);
    // Counted from the end of the list: 8 choices, so index 6. It is the sort already in the live
    // settings but not yet in the stored ones.
    menu.choose(int(sortChoices(false).size()) - 2);  // "Largest first"
    EXPECT_EQ(changes.count(), 0) << "observers hear only of a change";
    EXPECT_EQ(stored()->browseSort(), PhotoSort::largest);
    // Ending a search leaves a stored relevance alone.
    settings.setBrowseSort(PhotoSort::relevance);
    // One full search with relevance stored, to show that leaving it doesn't write a replacement.
    search(true);
    search(false);
    EXPECT_EQ(settings.browseSort(), PhotoSort::relevance);
}

TEST_F(ControlsTest, FilterValueListsAllNoneAndToggles) {
    FilterPopoverModel popover(*model, settings, store);
    // Takes one field out of each row. A missing key gives an empty text, which then shows in the
    // comparison.
    const auto labels = [](const QVariantList& rows, const char* key) {
        QStringList result;
        for (const auto& row : rows) result << row.toMap()[QString::fromLatin1(key)].toString();
        return result;
    };
    EXPECT_EQ(labels(popover.formatValues(), "label"), (QStringList{"JPG", "MOV", "DNG"}));
    EXPECT_EQ(labels(popover.formatValues(), "value"), (QStringList{"jpg", "MOV", "dng"}));
    EXPECT_TRUE(popover.lensValues().isEmpty()) << "a scope without lenses has no Lens group";
    EXPECT_FALSE(popover.showSources()) << "no Photos library archive";
    EXPECT_FALSE(popover.property("formatExpanded").toBool());

    // All formats are selected at first, so switching one off leaves the other two.
    popover.setValue(FilterPopoverModel::Format, QStringLiteral("dng"), false);
    EXPECT_EQ(model->selectedExtensions(), (std::set<QString>{"jpg", "MOV"}));
    popover.selectNone(FilterPopoverModel::Camera);
    EXPECT_TRUE(model->selectedCameras().empty());
    popover.setValue(FilterPopoverModel::Camera, QStringLiteral("Q2"), true);
    EXPECT_EQ(model->selectedCameras(), (std::set<QString>{"Q2"}));
    // "Gone" is selected but not offered in this scope. selectAll() replaces the selection with
    // the offered values, so it drops out.
    model->setSelectedCameras({QStringLiteral("Gone"), QStringLiteral("Q2")});
    popover.selectAll(FilterPopoverModel::Camera);
    EXPECT_EQ(model->selectedCameras(), (std::set<QString>{"X100V", "Alpha 7", "Q2"}));

    // Photos only: the video format is not offered, and "All" takes what is offered.
    popover.setMediaType(1);
    EXPECT_EQ(settings.browseMediaType(), MediaFilter::photos);
    EXPECT_EQ(stored()->browseMediaType(), MediaFilter::photos);
    // "MOV" is recognised as a video format although it is written in capitals.
    EXPECT_EQ(labels(popover.formatValues(), "value"), (QStringList{"jpg", "dng"}));
    popover.selectAll(FilterPopoverModel::Format);
    EXPECT_EQ(model->selectedExtensions(), (std::set<QString>{"jpg", "dng"}));

    // An archive of this kind in the store is enough to show the sources, in a popover that
    // already exists.
    Archive photos;
    photos.id = 9;
    photos.kind = ArchiveKind::photosLibrary;
    store.setArchives({photos});
    EXPECT_TRUE(popover.showSources());
}

TEST_F(ControlsTest, DateFilterFillsOnlyMissingBoundsAndShowsTodayUnstored) {
    FilterPopoverModel popover(*model, settings, store);
    const auto moment = QDateTime(QDate(2026, 3, 15), QTime(10, 30));
    // Fixes today as 15 March 2026, so the expected dates don't depend on the day of the run.
    popover.clock = [moment] { return moment; };
    // Reads the time as milliseconds since the epoch and converts it to a local calendar day. The
    // date is dereferenced unchecked, so it must hold a value.
    const auto dayOf = [](std::optional<Date> date) {
        return QDateTime::fromMSecsSinceEpoch(date->time_since_epoch().count()).date();
    };

    EXPECT_FALSE(popover.dateFilterOn());
    EXPECT_EQ(popover.fromDate(), QDate(2026, 3, 15)) << "today while unset";
    EXPECT_FALSE(model->dateFrom().has_value()) << "showing today stores nothing";

    // Both bounds are missing, so both are filled: the upper with today and the lower with the
    // same day one year earlier.
    popover.setDateFilterOn(true);
    EXPECT_EQ(dayOf(model->dateFrom()), QDate(2025, 3, 15));
    EXPECT_EQ(dayOf(model->dateTo()), QDate(2026, 3, 15));

    // Switching off clears the bounds themselves; no separate flag remembers them.
    popover.setDateFilterOn(false);
    EXPECT_FALSE(model->dateFrom() || model->dateTo());
    EXPECT_FALSE(popover.dateFilterOn());

    // Picking one bound is enough to make the filter count as on, while the other stays empty.
    popover.pickTo(QDate(2020, 1, 2));
    EXPECT_TRUE(popover.dateFilterOn());
    // The filter is on already, so this call just fills the missing lower bound.
    popover.setDateFilterOn(true);
    EXPECT_EQ(dayOf(model->dateTo()), QDate(2020, 1, 2)) << "a set bound stays";
    EXPECT_EQ(dayOf(model->dateFrom()), QDate(2025, 3, 15));
    popover.pickFrom(QDate(2019, 6, 1));
    EXPECT_EQ(popover.fromDate(), QDate(2019, 6, 1));
}

TEST_F(ControlsTest, ClearFiltersAndResetGoBackToTheDefaultView) {
    FilterPopoverModel popover(*model, settings, store);
    // Shares the pager, settings and store with the popover, so a change made in one is seen by
    // the other without a link between them.
    DetailToolbarModel toolbar(*model, settings, store, *selection);
    EXPECT_FALSE(popover.canReset());
    EXPECT_FALSE(toolbar.clearFiltersShown());
    EXPECT_EQ(toolbar.filterSymbol(), QStringLiteral("line.3.horizontal.decrease.circle"));

    // Leaving the Photos library out: not a filter, but not the default view either.
    popover.setIncludePhotosLibrary(false);
    // Two different questions: whether a filter is active, and whether the view differs from its
    // default. The clear button and the symbol follow the second.
    EXPECT_FALSE(model->hasActiveFilters());
    EXPECT_TRUE(toolbar.clearFiltersShown());
    EXPECT_EQ(toolbar.filterSymbol(), QStringLiteral("line.3.horizontal.decrease.circle.fill"));

    settings.setBrowseSort(PhotoSort::captureNewest);
    search(true);
    EXPECT_TRUE(toolbar.clearFiltersShown()) << "newest first while searching is not relevance";
    // From here several things are off their defaults at once: no cameras, a lower date bound and
    // a media type. One clearFilters() has to undo them all.
    model->setSelectedCameras({});
    // A default Date is the epoch. It still counts as a set bound, because the optional holds a
    // value.
    model->setDateRange(Date{}, std::nullopt);
    popover.setMediaType(2);
    toolbar.clearFilters();
    // During a search the default sort is relevance, not newest first.
    EXPECT_EQ(settings.browseSort(), PhotoSort::relevance);
    EXPECT_EQ(settings.browseMediaType(), MediaFilter::all);
    EXPECT_TRUE(settings.includePhotosLibrary());
    EXPECT_EQ(model->selectedCameras().size(), 3u);
    // Three formats also prove that the media type was put back: with photos alone on offer,
    // selecting all gives two.
    EXPECT_EQ(model->selectedExtensions().size(), 3u);
    EXPECT_FALSE(model->dateFrom().has_value());
    EXPECT_FALSE(toolbar.clearFiltersShown());
    const auto saved = stored();
    EXPECT_EQ(saved->browseSort(), PhotoSort::relevance);
    EXPECT_TRUE(saved->includePhotosLibrary());
    search(false);
    EXPECT_EQ(DetailSortMenu(settings, *model).currentLabel(), QStringLiteral("Date taken (newest)"));
}

TEST_F(ControlsTest, GroupingPopover) {
    GroupingPopoverModel grouping(settings, store);
    int regroups = 0;
    // Counts the requests, so no real regroup runs.
    grouping.requestRegroup = [&] { ++regroups; };
    settings.setStackingLeniency(0.65);
    // Copies the stored strength into the draft when the popover opens. 0.65 is used since it
    // can't be confused with a default of 0.5.
    grouping.shown();
    EXPECT_DOUBLE_EQ(grouping.draftLeniency(), 0.65) << "the stored strength, not 0.5";
    EXPECT_EQ(grouping.applyLabel(), QStringLiteral("Regroup Now"));

    struct Case {
        double draft;
        QString label;
    };
    // Against the stored 0.65, a draft that is 0.00005 or 0.0001 off counts as unchanged, and one
    // that is 0.0002 off counts as new. An exact comparison would offer to apply a difference too
    // small to see.
    for (const auto& c : {Case{0.9, "Apply New Grouping"}, Case{0.65005, "Regroup Now"},
                          Case{0.6498, "Apply New Grouping"}, Case{0.6501, "Regroup Now"}}) {
        grouping.setDraftLeniency(c.draft);
        EXPECT_EQ(grouping.applyLabel(), c.label) << c.draft;
    }

    // Regroup Now: no write, no save, one regroup.
    settings.setStackingLeniency(0.65);
    // Within the tolerance, so apply() must regroup without writing the draft. The spy would catch
    // a write of 0.65005.
    grouping.setDraftLeniency(0.65005);
    QSignalSpy strength(&settings, &AppSettings::stackingLeniencyChanged);
    grouping.apply();
    EXPECT_EQ(regroups, 1);
    EXPECT_EQ(strength.count(), 0);

    // Clearly a new strength: it goes into the settings, is saved, and a regroup is asked for.
    grouping.setDraftLeniency(0.2);
    grouping.apply();
    EXPECT_EQ(regroups, 2);
    EXPECT_DOUBLE_EQ(settings.stackingLeniency(), 0.2);
    EXPECT_DOUBLE_EQ(stored()->stackingLeniency(), 0.2);

    // While a regroup runs: the button waits, the toggle and the draft still move.
    store.setIsRestacking(true);
    EXPECT_EQ(grouping.applyLabel(), QStringLiteral("Regrouping… (see Activity)"));
    // Has no effect while a regroup runs, so the count stays at 2.
    grouping.apply();
    EXPECT_EQ(regroups, 2);
    grouping.setGrouping(false);
    EXPECT_FALSE(settings.burstStacking());
    EXPECT_FALSE(stored()->burstStacking()) << "the toggle saves at once";
    // Moved during the regroup and not lost: once it ends, 0.7 is compared with the stored 0.2 and
    // the label offers to apply it.
    grouping.setDraftLeniency(0.7);
    store.setIsRestacking(false);
    EXPECT_EQ(grouping.applyLabel(), QStringLiteral("Apply New Grouping"));
    EXPECT_EQ(regroups, 2) << "the toggle starts no regroup";
}

TEST_F(ControlsTest, ToolbarArchiveMenuAndRebuildConfirmation) {
    DetailToolbarModel toolbar(*model, settings, store, *selection);
    EXPECT_FALSE(toolbar.archiveMenuShown()) << "the whole library has no archive menu";

    Archive photos;
    photos.id = 4;
    // The name has the same curly quotes that the message puts around it, which shows that it goes
    // in unchanged.
    photos.name = "Family “2024”";
    photos.kind = ArchiveKind::photosLibrary;
    // A folder inside the archive, not the archive itself. The menu still has to find the archive
    // it belongs to.
    model->showScope(4, std::string("Trips"), photos, std::nullopt);
    EXPECT_TRUE(toolbar.archiveMenuShown()) << "a folder shows its archive's menu";
    EXPECT_EQ(toolbar.scanLabel(), QStringLiteral("Scan for New Photos"));
    EXPECT_EQ(toolbar.rebuildLabel(), QStringLiteral("Rebuild Shotwell Photo Library…"));

    // Asks for confirmation and sets the pending state; the message is read while that state
    // lasts.
    toolbar.requestRebuild();
    ASSERT_TRUE(toolbar.rebuildPending());
    EXPECT_EQ(toolbar.rebuildMessage(),
              QStringLiteral("This clears Paxellon’s previews and search index for “Family “2024”” and "
                             "re-indexes from scratch. Your original files are never touched, but this can "
                             "take a while for a large library."));
    toolbar.cancelRebuild();
    EXPECT_FALSE(toolbar.rebuildPending());

    // A copy that differs just in its kind, so the changed labels can come from nothing else.
    Archive folder = photos;
    folder.kind = ArchiveKind::fileSystem;
    model->showScope(4, std::nullopt, folder, std::nullopt);
    EXPECT_EQ(toolbar.scanLabel(), QStringLiteral("Scan for New Files"));
    EXPECT_EQ(toolbar.rebuildLabel(), QStringLiteral("Rebuild Index…"));

    EXPECT_EQ(updateBadgeText(QStringLiteral("2.0 (b7)")), QStringLiteral("Update to 2.0 (b7)"));
    EXPECT_EQ(updateBadgeText(std::nullopt), QStringLiteral("Update ready"));
}

TEST_F(ControlsTest, TileSizeFollowsLiveAndSavesAtTheEndOfADrag) {
    DetailToolbarModel toolbar(*model, settings, store, *selection);
    // The expected sizes are worked out from the stored value, so the test doesn't depend on the
    // default size.
    const double before = stored()->browseTileSize();
    // Stands for one step of a drag: the live setting changes at once, while the stored one waits
    // for commitTileSize().
    toolbar.setTileSize(before + 40);
    EXPECT_DOUBLE_EQ(settings.browseTileSize(), before + 40);
    EXPECT_DOUBLE_EQ(stored()->browseTileSize(), before) << "not saved while dragging";
    toolbar.commitTileSize();
    EXPECT_DOUBLE_EQ(stored()->browseTileSize(), before + 40);
}

TEST_F(ControlsTest, FullScreenKeyOpensTheCurrentPhoto) {
    DetailToolbarModel toolbar(*model, settings, store, *selection);
    std::vector<std::pair<bool, std::int64_t>> opened;
    // Plays the part of the window: it notes what was asked for and presents a viewer. The viewer
    // has to be there when the call returns, as viewFullScreen() marks it to start in full screen.
    toolbar.openViewer = [&](bool search, const Photo& photo, std::int64_t index) {
        opened.emplace_back(search, index);
        EXPECT_TRUE(photo.id.has_value());
        store.setPresentedViewer(std::make_shared<ViewerContext>());
    };
    // Clears the record and closes the viewer before each press, since an open viewer would block
    // the key. The result must agree with whether the hook ran.
    const auto press = [&](bool typing) {
        opened.clear();
        store.setPresentedViewer(nullptr);
        const bool result = toolbar.viewFullScreen(typing);
        EXPECT_EQ(result, !opened.empty());
        if (result) {
            EXPECT_TRUE(store.presentedViewer()->startsFullscreen);
        }
        return opened.empty() ? std::optional<std::pair<bool, std::int64_t>>() : opened.front();
    };
    using Opened = std::optional<std::pair<bool, std::int64_t>>;

    EXPECT_EQ(press(false), (Opened{{false, 0}}))
        << "nothing hovered, selected or remembered: the first photo";
    // Photo id 5 with its anchor at row 4. The expected 4 shows that the row of the anchor is
    // opened, not the id.
    model->setSelection({5}, 4, false);
    EXPECT_EQ(press(false), (Opened{{false, 4}})) << "the anchor";
    model->gridHoverChanged(true, 7);
    EXPECT_EQ(press(false), (Opened{{false, 7}})) << "the hovered tile wins over the selection";
    // Row 7 is still hovered, so the typing alone stops the key.
    EXPECT_EQ(press(true), Opened()) << "typing in a text field";
    // Inside the 600 rows but not loaded. The key then does nothing and doesn't fall back to the
    // anchor at row 4.
    model->gridHoverChanged(true, 450);
    EXPECT_EQ(press(false), Opened()) << "a page that is not loaded";

    // While a viewer is open the key does not exist.
    model->gridHoverChanged(true, 1);
    // Called directly from here on, because press() would close this viewer first. Row 1 is
    // loaded, so the open viewer is the one thing in the way.
    store.setPresentedViewer(std::make_shared<ViewerContext>());
    EXPECT_FALSE(toolbar.fullScreenEntryShown());
    EXPECT_FALSE(toolbar.viewFullScreen(false));
}

TEST_F(ControlsTest, TheUpdateBadgeFollowsTheUpdateChecker) {
    SoftwareUpdateController::Options options;
    options.feedUrl = QUrl();
    SoftwareUpdateController updater(options);
    // Applied before the toolbar exists, so setUpdater() has to read the current state and can't
    // rely on a later signal.
    updater.applyEvaluation({true, QStringLiteral("4.2")});
    DetailToolbarModel toolbar(*model, settings, store, *selection);
    toolbar.setUpdater(&updater);
    EXPECT_TRUE(toolbar.updateShown()) << "what the checker knew before the toolbar came";
    EXPECT_EQ(toolbar.updateText(), QStringLiteral("Update to 4.2"));
    // An update without a version still shows the badge, with the general text.
    updater.applyEvaluation({true, std::nullopt});
    EXPECT_EQ(toolbar.updateText(), QStringLiteral("Update ready"));
    updater.applyEvaluation({false, std::nullopt});
    EXPECT_FALSE(toolbar.updateShown());
    // Null detaches the checker. The next evaluation reports an update, so a connection left in
    // place would bring the badge back.
    toolbar.setUpdater(nullptr);
    updater.applyEvaluation({true, QStringLiteral("5.0")});
    EXPECT_FALSE(toolbar.updateShown()) << "a checker no longer set is not followed";
}

}  // namespace
}  // namespace pax
