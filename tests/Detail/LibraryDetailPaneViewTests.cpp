// The detail pane's view over a real pane model with reads held in memory:
// the content area's rules, the search header's states and the search results
// area, each read by objectName from an offscreen window.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Detail/LibraryDetailPane.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::ViewHarness;

// Each test scripts the in-memory reads and search store, calls load() to build the QML around the
// pane, usually calls show() to pick a scope, then acts on the model, the pane or the view and
// reads the items back. The model is the shared state: the pane is attached to it, so a click in
// the view reaches model->search(), and a call on the model changes what the view shows. load()
// has to come before any helper that reads an item, since view is null until then. Reads and
// searches finish later, so tests wait with eventually() on the model's flags and then settle the
// view before looking at it.
class PaneViewTest : public ::testing::Test {
protected:
    // Starts every test from the same point: no media filter, and a pane that has previews, an
    // embedder and transcript search. Tests that need one of these gone switch it off themselves.
    void SetUp() override {
        // The settings sit on the standard defaults, not on a store of the test's own, so the
        // filter is set here instead of being assumed.
        settings.setBrowseMediaType(MediaFilter::all);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        pane = std::make_unique<LibraryDetailPane>();
        pane->attach(*model);
        pane->setHasPreviewStore(true);
        pane->setHasEmbedder(true);
        pane->setTranscriptSearchAvailable(true);
    }
    // Held reads are let go first, so a test that failed while holding them leaves none waiting.
    // Then the objects go in reverse order of use: the view was given a raw pointer to the pane,
    // and the pane is attached to the model.
    void TearDown() override {
        reads.releaseAll();
        view.reset();
        pane.reset();
        model.reset();
    }
    void load() {
        view = std::make_unique<ViewHarness>();
        // The QML below binds its pane property to the name testPane, so the object has to be in
        // the context before the source is loaded.
        view->setContextObject(QStringLiteral("testPane"), pane.get());
        view->load(QStringLiteral("import QtQuick\nimport Paxellon.Detail\n"
                                  "LibraryDetailView { width: 900; height: 640; pane: testPane }"),
                   900, 640);
        ViewHarness::settle();
    }
    // Moves the model to a scope and returns once its reads are done. It cannot be used while
    // reads are held, because the wait would never be met. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void show(std::optional<std::int64_t> archive, std::optional<std::string> folder,
              std::optional<CollectionSummary> collection = std::nullopt) {
        std::optional<Archive> record;
        if (archive) {
            record.emplace();
            record->id = archive;
            // The markup in the name lets a test see whether the title area shows it literally.
            record->name = "Card <b>A</b>";
        }
        model->showScope(archive, std::move(folder), record, std::move(collection));
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        ViewHarness::settle();
    }
    // Gives an empty string when the item has no accessible interface, so a comparison fails with
    // a readable message instead of dereferencing null.
    QString accessibleName(const QString& name) const {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view->item(name));
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // False both for an item that does not exist and for one that exists but is hidden. Tests that
    // need the item to be absent altogether compare find() with nullptr instead.
    bool shows(const QString& name) const {
        const QObject* object = view->find(name);
        return object && view->visible(name);
    }
    // The ASSERT returns before the properties are read, so a missing message item is never
    // dereferenced. A null QString equals an empty one, so passing QString() as the detail means
    // that no detail text is expected.
    void expectMessage(const QString& name, const QString& title, const QString& detail) {
        ASSERT_TRUE(shows(name)) << name.toStdString();
        const QObject* message = view->find(name);
        EXPECT_EQ(message->property("title").toString(), title);
        EXPECT_EQ(message->property("detail").toString(), detail);
    }

    // Members are destroyed in reverse order of declaration, so the reads, the store, the settings
    // and the history outlive the model that is built over them.
    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    std::unique_ptr<LibraryDetailPane> pane;
    std::unique_ptr<ViewHarness> view;
};

TEST_F(PaneViewTest, ThePaneShowsLoadingThenItsEmptyMessageOrTheGrid) {
    // Holding the reads keeps the load unfinished for as long as the test needs to see the loading
    // message.
    reads.hold = true;
    load();
    // Calls the model directly because show() waits for the load to end, which cannot happen while
    // reads are held.
    model->showScope(std::nullopt, std::nullopt, std::nullopt, CollectionSummary{3, "Trips", 0});
    ViewHarness::settle();
    expectMessage(QStringLiteral("contentMessage"), QStringLiteral("Loading\u2026"), QString());
    reads.hold = false;
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] { return !model->isLoadingBrowse(); }));
    ViewHarness::settle();
    expectMessage(QStringLiteral("contentMessage"), QStringLiteral("This collection is empty"),
                  QStringLiteral("Add photos from the grid or the viewer."));
    // The rows stay empty and only the filter changes, so the message has to switch from the empty
    // collection to the filters that hide things.
    settings.setBrowseMediaType(MediaFilter::videos);
    ViewHarness::settle();
    expectMessage(QStringLiteral("contentMessage"), QStringLiteral("Nothing matches these filters"),
                  QStringLiteral("Clear the filters to see everything in it."));
    // The test does not put the filter back, yet an archive without rows gets the advice to index
    // a drive, not the one about filters.
    show(7, std::nullopt);
    expectMessage(QStringLiteral("contentMessage"), QStringLiteral("Nothing here yet"),
                  QStringLiteral("Index a drive to see your photos."));
    // Archive 8 differs from the 7 shown before, so this is a new scope, and its 20 rows replace
    // the message with the grid.
    reads.setRows(20);
    show(8, std::nullopt);
    EXPECT_TRUE(shows(QStringLiteral("browseContent")));
    // The message must be gone from the item tree, not merely hidden.
    EXPECT_EQ(view->find(QStringLiteral("contentMessage")), nullptr);
}

TEST_F(PaneViewTest, WithoutAPreviewStoreOnlyTheHeaderAndDividerShow) {
    // Both a search hit and rows are supplied, so an empty pane below can only come from the
    // missing preview store and not from a lack of content.
    searchStore.textResults = {ScoredID{1, 0.5f}};
    reads.setRows(5);
    load();
    show(std::nullopt, std::nullopt);
    pane->setHasPreviewStore(false);
    model->search()->submit(QStringLiteral("dog"));
    ViewHarness::settle();
    EXPECT_TRUE(shows(QStringLiteral("detailSearchField")));
    EXPECT_TRUE(shows(QStringLiteral("searchHeaderDivider")));
    // Absence is checked with find(), because a hidden but existing item would still pass a
    // visibility check.
    for (const char* name : {"contentMessage", "browseContent", "searchContent"})
        EXPECT_EQ(view->find(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(PaneViewTest, TitlesAndSubtitlesAreShownAsPlainText) {
    load();
    // The title is the last part of the folder path, so "2024/Trip" gives "Trip", while the
    // archive's name goes to the subtitle.
    show(7, std::string("2024/Trip"));
    EXPECT_EQ(view->text(QStringLiteral("detailTitle")), QStringLiteral("Trip"));
    EXPECT_EQ(view->text(QStringLiteral("detailSubtitle")), QStringLiteral("Card <b>A</b>"));
    // Equal text does not tell how the markup is drawn, so the format is checked as well.
    EXPECT_EQ(view->property(QStringLiteral("detailSubtitle"), "textFormat").toInt(), Qt::PlainText);
    // With no folder the scope is the archive itself, and the subtitle disappears.
    show(7, std::nullopt);
    EXPECT_FALSE(view->visible(QStringLiteral("detailSubtitle")));
    show(std::nullopt, std::nullopt, CollectionSummary{3, "Trips", 0});
    EXPECT_EQ(view->text(QStringLiteral("detailTitle")), QStringLiteral("Trips"));
    EXPECT_EQ(view->text(QStringLiteral("detailSubtitle")), QStringLiteral("Collection"));
}

TEST_F(PaneViewTest, TheSearchHeaderFollowsTheSearchAndTheStore) {
    load();
    show(std::nullopt, std::nullopt);
    // Idle: chips, the toggle with its help, no notice.
    EXPECT_TRUE(shows(QStringLiteral("detailSuggestionChips")));
    EXPECT_FALSE(shows(QStringLiteral("detailSimilarityBanner")));
    EXPECT_FALSE(shows(QStringLiteral("searchModelNotice")));
    EXPECT_EQ(view->text(QStringLiteral("searchFieldPlaceholder")),
              QStringLiteral("Describe the photo you\u2019re looking for\u2026"));
    ASSERT_TRUE(shows(QStringLiteral("transcriptModeToggle")));
    EXPECT_EQ(accessibleName(QStringLiteral("transcriptModeToggle")),
              QStringLiteral("Search the spoken words in your videos"));
    EXPECT_EQ(accessibleName(QStringLiteral("searchFieldInput")),
              QStringLiteral("Describe the photo you\u2019re looking for\u2026"));

    // One click has to change the model's mode and, with it, the placeholder, the field's symbol
    // and the toggle's accessible name.
    view->click(QStringLiteral("transcriptModeToggle"));
    ViewHarness::settle();
    EXPECT_TRUE(model->search()->transcriptMode());
    EXPECT_EQ(view->text(QStringLiteral("searchFieldPlaceholder")),
              QStringLiteral("Search spoken words in videos\u2026"));
    EXPECT_EQ(view->property(QStringLiteral("detailSearchField"), "symbol").toString(),
              QStringLiteral("waveform"));
    EXPECT_EQ(accessibleName(QStringLiteral("transcriptModeToggle")),
              QStringLiteral("Searching spoken words \u2014 tap for visual search"));

    // No model: disabled, no chips, the notice.
    pane->setHasEmbedder(false);
    // Transcript mode is still on from the click above, so transcript search is taken away along
    // with the embedder to leave neither kind of search.
    pane->setTranscriptSearchAvailable(false);
    ViewHarness::settle();
    EXPECT_TRUE(view->property(QStringLiteral("detailSearchField"), "isDisabled").toBool());
    EXPECT_FALSE(shows(QStringLiteral("detailSuggestionChips")));
    EXPECT_FALSE(shows(QStringLiteral("transcriptModeToggle")));
    EXPECT_TRUE(shows(QStringLiteral("searchModelNotice")));
}

TEST_F(PaneViewTest, TypingMakesTheFieldPendingAndReturnSubmits) {
    searchStore.textResults = {};
    load();
    show(std::nullopt, std::nullopt);
    // The click gives the input the focus that the typed keys need.
    view->click(QStringLiteral("searchFieldInput"));
    view->typeText(QStringLiteral("red car"));
    ViewHarness::settle();
    // query() follows each edit, while submittedQuery() changes only on submit. The field is
    // pending while the two differ, which is why both are checked before and after Return.
    EXPECT_EQ(model->search()->query(), QStringLiteral("red car"));
    EXPECT_TRUE(view->property(QStringLiteral("detailSearchField"), "isPending").toBool());
    EXPECT_TRUE(model->search()->submittedQuery().isEmpty()) << "typing alone never searches";
    view->key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    ViewHarness::settle();
    EXPECT_EQ(model->search()->submittedQuery(), QStringLiteral("red car"));
    EXPECT_FALSE(view->property(QStringLiteral("detailSearchField"), "isPending").toBool());
    // Nothing ranked: the search area says so.
    ASSERT_TRUE(shows(QStringLiteral("searchContent")));
    expectMessage(QStringLiteral("searchMessage"), QStringLiteral("No matches"),
                  QStringLiteral("Try different or simpler words."));
    EXPECT_FALSE(shows(QStringLiteral("detailSuggestionChips")));
}

// The field's Clear ends the search: the grid comes back and the box is
// empty (the query stayed in it, though the search had ended). Typing again
// afterwards reaches the search as before.
TEST_F(PaneViewTest, ClearEmptiesTheBoxAndBringsTheGridBack) {
    searchStore.textResults = {ScoredID{1, 0.5f}};
    reads.setRows(5);
    load();
    show(std::nullopt, std::nullopt);
    // Runs a whole search through the field first, so that there is a query, a result area and a
    // Clear button to undo.
    view->click(QStringLiteral("searchFieldInput"));
    view->typeText(QStringLiteral("red car"));
    view->key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    ViewHarness::settle();
    ASSERT_TRUE(shows(QStringLiteral("searchContent")));
    ASSERT_TRUE(shows(QStringLiteral("searchFieldClear")));

    view->click(QStringLiteral("searchFieldClear"));
    ViewHarness::settle();
    EXPECT_TRUE(model->search()->query().isEmpty());
    // The box's own text is checked besides the model's query, because an input can keep its text
    // after the query behind it was emptied.
    EXPECT_EQ(view->text(QStringLiteral("searchFieldInput")), QString()) << "the query stayed in the box";
    EXPECT_TRUE(shows(QStringLiteral("searchFieldPlaceholder")));
    EXPECT_TRUE(shows(QStringLiteral("browseContent")));

    // No click comes before this, so the input must still hold the focus after Clear, and its link
    // to the query must have survived.
    view->typeText(QStringLiteral("dog"));
    ViewHarness::settle();
    EXPECT_EQ(model->search()->query(), QStringLiteral("dog"));
    EXPECT_EQ(view->text(QStringLiteral("searchFieldInput")), QStringLiteral("dog"));
}

TEST_F(PaneViewTest, ASimilaritySearchShowsItsBannerWithTheFileNameOnlyAndClearsFromIt) {
    load();
    show(std::nullopt, std::nullopt);
    // The name starts with a right-to-left override character, and the path has a folder whose
    // name must not reach the banner.
    model->search()->findSimilarToFile(
        QUrl::fromLocalFile(QStringLiteral("/home/me/Pictures/\u202Epier.jpg")), true);
    ViewHarness::settle();
    ASSERT_TRUE(shows(QStringLiteral("detailSimilarityBanner")));
    const QString title = view->text(QStringLiteral("similarityBannerTitle"));
    // Either outcome is accepted: the usual title, or an error in its place if the file cannot be
    // searched with.
    EXPECT_TRUE(title.startsWith(QStringLiteral("Photos like ")) || model->search()->similarErrorMessage())
        << title.toStdString();
    EXPECT_FALSE(title.contains(QStringLiteral("Pictures")));
    EXPECT_EQ(accessibleName(QStringLiteral("search.clearImage")), QStringLiteral("Clear photo search"));
    view->click(QStringLiteral("search.clearImage"));
    ViewHarness::settle();
    // Clearing drops the subject of the search, and with it the header returns to its idle state
    // with the chips.
    EXPECT_FALSE(model->search()->similarSubject());
    EXPECT_TRUE(shows(QStringLiteral("detailSuggestionChips")));
}

TEST_F(PaneViewTest, PickingAChipSearchesForItsText) {
    searchStore.textResults = {ScoredID{2, 0.8f}};
    reads.setRows(4);
    load();
    show(std::nullopt, std::nullopt);
    // Suggestions may arrive after the scope has loaded, and there is no chip to click until the
    // list has an entry.
    ASSERT_TRUE(eventually([&] { return !model->suggestions().empty(); }));
    ViewHarness::settle();
    // Copied before the click, so the comparison below does not depend on the list staying as it
    // was during the search.
    const QString chip = QString(model->suggestions().front());
    view->click(QStringLiteral("suggestionChip0"));
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    ViewHarness::settle();
    EXPECT_EQ(model->search()->submittedQuery(), chip);
    EXPECT_TRUE(shows(QStringLiteral("searchContent")));
}

TEST_F(PaneViewTest, SearchResultsShowTheRelevanceControlAndOnlyTheHitsAboveTheCut) {
    settings.setBrowseSort(PhotoSort::relevance);
    // At 0.6 the hits scored 0.9 and 0.8 stay and the one at 0.2 is cut, so two of the three are
    // left, best first.
    settings.setSearchRelevance(0.6);
    searchStore.textResults = {ScoredID{2, 0.9f}, ScoredID{3, 0.8f}, ScoredID{4, 0.2f}};
    reads.setRows(5);
    load();
    show(std::nullopt, std::nullopt);
    model->search()->submit(QStringLiteral("dog"));
    // The end of the search alone is not enough: the cut must have brought the total to 2 and the
    // photos behind the hits must be read before the view is checked.
    ASSERT_TRUE(eventually([&] {
        return !model->search()->isSearching() && model->searchTotal() == 2 && !model->isHydratingSearch();
    }));
    ViewHarness::settle();
    EXPECT_EQ(model->searchOrdered(), (std::vector<ScoredID>{{2, 0.9f}, {3, 0.8f}}));
    ASSERT_TRUE(shows(QStringLiteral("searchRelevanceControl")));
    EXPECT_EQ(view->text(QStringLiteral("searchResultCount")), QStringLiteral("2 results"));
    // The control sits in the relevance row, above the results.
    const QQuickItem* row = view->item(QStringLiteral("relevanceRow"));
    const QQuickItem* control = view->item(QStringLiteral("searchRelevanceControl"));
    EXPECT_TRUE(row->isAncestorOf(control));
    EXPECT_EQ(accessibleName(QStringLiteral("search-relevance")), QStringLiteral("Search relevance"));
}

TEST_F(PaneViewTest, LongQueriesControlCharactersAndMarkupStayPlainText) {
    searchStore.textResults = {};
    load();
    show(std::nullopt, std::nullopt);
    struct Case {
        const char* name;
        QString query;
    };
    const Case cases[] = {
        {"ten thousand characters", QString(10'000, QLatin1Char('x'))},
        {"control characters", QStringLiteral("a\u0001b\u0007c\u001Bd\u007F")},
        {"markup and bidi marks", QStringLiteral("<b>bold</b> \u202Eevil\u202C &amp;")},
    };
    for (const auto& c : cases) {
        // Set through the pane in one step, so ten thousand characters and control characters need
        // no key events. Return is still pressed in the view, which tests the real way of
        // submitting.
        pane->setQuery(c.query);
        ViewHarness::settle();
        // The box keeps the query character for character. Only the submitted query is trimmed,
        // and the expected value comes from the model's own trimming function.
        EXPECT_EQ(view->property(QStringLiteral("searchFieldInput"), "text").toString(), c.query) << c.name;
        EXPECT_TRUE(view->property(QStringLiteral("detailSearchField"), "isPending").toBool()) << c.name;
        view->click(QStringLiteral("searchFieldInput"));
        view->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); })) << c.name;
        ViewHarness::settle();
        EXPECT_EQ(model->search()->submittedQuery(), SearchViewModel::trimmedQuery(c.query)) << c.name;
        expectMessage(QStringLiteral("searchMessage"), QStringLiteral("No matches"),
                      QStringLiteral("Try different or simpler words."));
    }
    // A similarity error replaces the banner's whole title, shown as it is.
    model->search()->findSimilarToFile(QUrl::fromLocalFile(QStringLiteral("/tmp/gone/<i>pier</i>.jpg")),
                                       true);
    ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    ViewHarness::settle();
    ASSERT_TRUE(shows(QStringLiteral("detailSimilarityBanner")));
    EXPECT_EQ(view->property(QStringLiteral("similarityBannerTitle"), "textFormat").toInt(), Qt::PlainText);
    const auto error = model->search()->similarErrorMessage();
    EXPECT_EQ(view->text(QStringLiteral("similarityBannerTitle")),
              error ? *error : QStringLiteral("Photos like <i>pier</i>.jpg"));
}

}  // namespace
}  // namespace pax
