// The relevance control drawn offscreen over a pane model: the count of
// results shown, the slider bound to the setting, keyboard steps that refresh
// after a pause and a drag that refreshes once at its release.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;
using testing::ViewHarness;

class RelevanceControlViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setBrowseSort(PhotoSort::relevance);
        settings.setSearchRelevance(0.6);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        // The name must be known before the load, because the loaded scene binds to `detail`. The
        // control reaches the pager as the `model` property of its pane object.
        view.setContextObject(QStringLiteral("detail"), model.get());
        view.load(QStringLiteral(
            "import QtQuick\nimport Paxellon.Browse\n"
            "SearchRelevanceControl { width: 640; pane: QtObject { property var model: detail } }"));
    }
    void TearDown() override {
        reads.releaseAll();
        model.reset();
    }
    void search(std::vector<ScoredID> hits, const QString& query) {
        // Unlike a submitted query alone, this also runs the preparation, so results are published
        // before the view is examined.
        searchStore.textResults = hits;
        model->search()->setQuery(query);
        model->search()->submit();
        ASSERT_TRUE(
            eventually([&] { return !model->search()->isSearching() && model->search()->ranked() == hits; }));
        runToEnd(model->prepareSearchResults(std::nullopt));
    }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    ViewHarness view;
};

TEST_F(RelevanceControlViewTest, TheCountReadsAsResultsShown) {
    std::vector<ScoredID> many;
    // More than a thousand hits are needed to see the grouping separator. All score the same and
    // so pass the cut.
    for (std::int64_t i = 1; i <= 12'345; ++i) many.push_back({i, 0.8f});
    // The expected counts are of hits that pass 0.6 of the best, not of hits found: with a best of
    // 0.9 the cut is 0.54, so 0.1 and 0.2 drop out. One and zero check the singular and the
    // plural.
    const std::pair<std::vector<ScoredID>, QString> cases[] = {
        {{{1, 0.9f}, {2, 0.1f}}, QStringLiteral("1 result")},
        {many, QStringLiteral("12,345 results")},
        {{}, QStringLiteral("0 results")},
        {{{1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {4, 0.2f}}, QStringLiteral("3 results")},
    };
    int n = 0;
    for (const auto& [hits, expected] : cases) {
        search(hits, QStringLiteral("query %1").arg(++n));
        EXPECT_EQ(view.text(QStringLiteral("searchResultCount")), expected);
    }
    // The count follows the setting while it moves, before any refresh.
    settings.setSearchRelevance(0.95);
    EXPECT_EQ(view.text(QStringLiteral("searchResultCount")), QStringLiteral("1 result"));
}

TEST_F(RelevanceControlViewTest, TheSliderShowsTheSettingWithinItsRangeAndNamesItself) {
    EXPECT_DOUBLE_EQ(view.property(QStringLiteral("search-relevance"), "from").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(view.property(QStringLiteral("search-relevance"), "to").toDouble(), 0.95);
    EXPECT_DOUBLE_EQ(view.property(QStringLiteral("search-relevance"), "value").toDouble(), 0.6);
    settings.setSearchRelevance(0.8);
    EXPECT_DOUBLE_EQ(view.property(QStringLiteral("search-relevance"), "value").toDouble(), 0.8);
    // A value restored from history outside the range is shown at the end and left as it is.
    settings.setSearchRelevance(0.1);
    // The slider clamps what it displays, but must not write the clamped value back, or merely
    // showing the control would change the setting.
    EXPECT_DOUBLE_EQ(view.property(QStringLiteral("search-relevance"), "value").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(settings.searchRelevance(), 0.1);

    auto* slider = view.item(QStringLiteral("search-relevance"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Search relevance"));
    EXPECT_EQ(view.text(QStringLiteral("searchRelevanceAll")), QStringLiteral("All"));
    EXPECT_EQ(view.text(QStringLiteral("searchRelevanceBest")), QStringLiteral("Best"));
    EXPECT_EQ(view.text(QStringLiteral("searchRelevanceLabel")), QStringLiteral("Relevance"));
    // The control is 640 wide here, yet the slider and its two end labels together stay within
    // 240, with more than 100 of that left for the slider.
    const auto group = slider->width() + view.item(QStringLiteral("searchRelevanceAll"))->width() +
                       view.item(QStringLiteral("searchRelevanceBest"))->width();
    EXPECT_LE(group, 240.0);
    EXPECT_GT(slider->width(), 100.0);
}

TEST_F(RelevanceControlViewTest, AKeyStepWritesTheSettingAndRefreshesAfterAPause) {
    search({{1, 0.9f}, {2, 0.8f}, {3, 0.7f}}, QStringLiteral("sunset"));
    const auto generation = model->searchGeneration();
    // Key presses go to the focused item, so the slider needs the focus first.
    view.item(QStringLiteral("search-relevance"))->forceActiveFocus();
    view.key(Qt::Key_Right);
    EXPECT_GT(settings.searchRelevance(), 0.6);
    // A key step is not a drag: it takes the path with the pause, and no release is awaited.
    EXPECT_FALSE(model->isEditingSearchRelevance());
    EXPECT_TRUE(model->hasRelevanceRefreshTask());
    ASSERT_TRUE(
        eventually([&] { return model->searchGeneration() != generation && !model->isHydratingSearch(); }));
}

TEST_F(RelevanceControlViewTest, ADragEditsWhilePressedAndRefreshesAtTheRelease) {
    search({{1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {4, 0.6f}}, QStringLiteral("sunset"));
    const auto generation = model->searchGeneration();
    // The spy is in place before the press, so it counts both changes: on at the press, off at the
    // release.
    QSignalSpy editing(model.get(), &BrowsePager::isEditingSearchRelevanceChanged);
    auto* slider = view.item(QStringLiteral("search-relevance"));
    const auto y = slider->height() / 2;
    view.press(view.scenePoint(QStringLiteral("search-relevance"), QPointF(slider->width() / 2, y)));
    EXPECT_TRUE(model->isEditingSearchRelevance());
    // Releasing two pixels from the right end brings the value close to the maximum of 0.95.
    view.release(view.scenePoint(QStringLiteral("search-relevance"), QPointF(slider->width() - 2, y)));
    EXPECT_FALSE(model->isEditingSearchRelevance());
    EXPECT_EQ(editing.count(), 2);
    EXPECT_GT(settings.searchRelevance(), 0.9);
    ASSERT_TRUE(
        eventually([&] { return model->searchGeneration() != generation && !model->isHydratingSearch(); }));
    // With the setting above 0.9 the threshold is over 0.81, so the hit at 0.8 and those below it
    // are gone.
    EXPECT_EQ(model->searchTotal(), 1);
    // The fallback of -1 lies outside the slider's range, so a value that was never stored cannot
    // pass for a saved one.
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue("searchRelevance", -1), settings.searchRelevance());
}

}  // namespace
}  // namespace pax
