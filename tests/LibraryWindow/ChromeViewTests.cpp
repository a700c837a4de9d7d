/*
 * Loads small QML scenes built from the library window's controls into a real window, drives them
 * with properties, clicks, keys and drags, and checks what they show and report. The controls
 * tested here report through signals, so the scenes count clicks or keep the last value in root
 * properties that the tests read back. The zoom slider is the exception: it writes to an
 * AppSettings object, and its test also reads UserDefaults to tell a live change from a saved one.
 * Where a property is set from C++, settle() usually runs before the result is read.
 */
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "support/PlainTextChecks.h"
#include "support/ViewHarness.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using pax::AppSettings;
using pax::UserDefaults;
using pax::testing::drawnAsWritten;
using pax::testing::kMarkupName;
using pax::testing::textItemShowing;
using pax::testing::ViewHarness;

namespace {

// The handlers record each signal and nothing more. In particular onEdited stores the typed text
// in its own property and never assigns text, so a test can tell what the field reported from what
// its caller applied.
const char* const searchField =
    "import QtQuick\nimport Paxellon.LibraryWindow\n"
    "LibrarySearchField { width: 600; placeholder: 'Search photos'\n"
    "  property int submits: 0; property int clears: 0; property string typed\n"
    "  onEdited: t => typed = t; onSubmit: submits += 1; onClear: clears += 1 }";

}  // namespace

// One view serves all the rows, so each row sets all three inputs and also tests the change from
// the row before it.
TEST(ChromeViewTests, TheSearchFieldsTrailingAreaFollowsItsStates) {
    ViewHarness view;
    view.load(QString::fromLatin1(searchField));
    QObject* field = view.root();
    struct Case {
        bool searching;
        const char* text;
        bool pending;
        bool spinner, clear, submit;
    };
    // While searching, the spinner replaces the other two, even with text and a pending change.
    // Otherwise clear follows the text and submit follows isPending, independently: an empty text
    // with a pending change gives submit without clear, and "dog" with one gives both. Two spaces
    // still count as text, so clear shows for them.
    for (const Case& c :
         {Case{true, "dog", true, true, false, false}, Case{false, "", false, false, false, false},
          Case{false, "dog", false, false, true, false}, Case{false, "", true, false, false, true},
          Case{false, "dog", true, false, true, true}, Case{false, "  ", false, false, true, false}}) {
        field->setProperty("isSearching", c.searching);
        field->setProperty("text", QString::fromLatin1(c.text));
        field->setProperty("isPending", c.pending);
        ViewHarness::settle();
        const QString label = QStringLiteral("%1/'%2'/%3").arg(c.searching).arg(c.text).arg(c.pending);
        EXPECT_EQ(view.visible("searchFieldSpinner"), c.spinner) << label.toStdString();
        EXPECT_EQ(view.visible("searchFieldClear"), c.clear) << label.toStdString();
        // Submit is checked for being enabled, not for being visible as the other two are.
        EXPECT_EQ(view.enabled("searchFieldSubmit"), c.submit) << label.toStdString();
    }
}

TEST(ChromeViewTests, ReturnSubmitsWhateverTheTextAndClearLeavesItToTheCaller) {
    ViewHarness view;
    view.load(QString::fromLatin1(searchField));
    QObject* field = view.root();
    view.click("searchFieldInput");
    EXPECT_TRUE(field->property("focusRequested").toBool());
    // Nothing has been typed and isPending has not been set here, yet Return still counts as a
    // submit.
    view.key(Qt::Key_Return);
    EXPECT_EQ(field->property("submits").toInt(), 1);
    // What is typed is reported; the text is the caller's to set.
    view.typeText(QStringLiteral("cat"));
    EXPECT_EQ(field->property("typed").toString(), QStringLiteral("cat"));
    // The test now plays the caller, giving back the text that was reported.
    field->setProperty("text", QStringLiteral("cat"));
    view.click("searchFieldClear");
    EXPECT_EQ(field->property("clears").toInt(), 1);
    // Clear raised its signal once but left "cat" in the box; only the caller empties it, as the
    // next step does.
    EXPECT_EQ(view.text("searchFieldInput"), QStringLiteral("cat"));
    // The caller's text, set again after typing, still reaches the box.
    field->setProperty("text", QString());
    ViewHarness::settle();
    EXPECT_EQ(view.text("searchFieldInput"), QString());

    // While searching Return still submits; disabled, the field takes no focus.
    field->setProperty("isSearching", true);
    view.click("searchFieldInput");
    view.key(Qt::Key_Return);
    EXPECT_EQ(field->property("submits").toInt(), 2);
    field->setProperty("isSearching", false);
    field->setProperty("isDisabled", true);
    // Clear shows only when there is text, so the field needs some again before the click below.
    field->setProperty("text", QStringLiteral("cat"));
    ViewHarness::settle();
    EXPECT_FALSE(view.enabled("searchFieldInput"));
    // Disabling stops the input but not clear: the count still goes from 1 to 2.
    view.click("searchFieldClear");
    EXPECT_EQ(field->property("clears").toInt(), 2);
}

TEST(ChromeViewTests, TheZoomSliderSavesOnceWhenTheDragEndsAndFitSavesAtOnce) {
    AppSettings settings;
    // Saving 190 first gives the stored value a known start, so a write during the drag would show
    // as a change from it.
    settings.setBrowseTileSize(190);
    settings.save();
    ViewHarness view;
    view.setContextObject(QStringLiteral("appSettings"), &settings);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.LibraryWindow\n"
                       "GridZoomSlider { settings: appSettings }"));
    // Reads the stored value, not the one in settings. The fallback of -1 keeps a missing key from
    // passing for a size.
    const auto stored = [] { return UserDefaults::standard().doubleValue("browseTileSize", -1); };

    QQuickItem* slider = view.item("thumbnailSize");
    const QPoint start = view.scenePoint("thumbnailSize", QPointF(slider->width() / 2, slider->height() / 2));
    view.press(start);
    // Ten moves of 5 pixels end 50 to the right of the start, the same point where the button is
    // released, so the release itself adds no movement.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(view.window(), start + QPoint(step * 5, 0));
    ViewHarness::settle();
    EXPECT_GT(settings.browseTileSize(), 200);
    EXPECT_LE(settings.browseTileSize(), 300);
    // The setting has already moved past 200 while the stored value is still 190: the drag updates
    // the grid size live and writes nothing until the release.
    EXPECT_DOUBLE_EQ(stored(), 190);
    view.release(start + QPoint(50, 0));
    EXPECT_DOUBLE_EQ(stored(), settings.browseTileSize());

    // A stored size outside the range stays as it is until the slider moves.
    settings.setBrowseTileSize(400);
    ViewHarness::settle();
    // 400 is above the 300 the drag is held to. A slider that wrote its own limited value back
    // would change the setting here without being touched.
    EXPECT_DOUBLE_EQ(settings.browseTileSize(), 400);

    EXPECT_FALSE(view.property("library.gridImageFit", "checked").toBool());
    EXPECT_EQ(view.property("gridImageFitIcon", "name").toString(),
              QStringLiteral("arrow.up.left.and.arrow.down.right"));
    view.click("library.gridImageFit");
    EXPECT_TRUE(settings.browseFitImages());
    // Read from UserDefaults, because the setting alone would also be true if the click had not
    // been saved.
    EXPECT_TRUE(UserDefaults::standard().boolValue("browseFitImages", false));
    EXPECT_EQ(view.property("gridImageFitIcon", "name").toString(),
              QStringLiteral("arrow.down.right.and.arrow.up.left"));
    // Changed elsewhere, the button follows.
    settings.setBrowseFitImages(false);
    ViewHarness::settle();
    EXPECT_FALSE(view.property("library.gridImageFit", "checked").toBool());
}

// The suggestion chips from the keyboard: each chip Tab reaches is outlined
// in the accent and scrolled whole into the strip, and Space picks it. Fault
// caught: a chip took the focus and showed nothing of it, out of sight past
// the strip's edge.
TEST(ChromeViewTests, ASuggestionChipReachedByTabIsOutlinedAndScrolledIntoTheStrip) {
    ViewHarness view;
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.LibraryWindow\n"
        "Item { width: 200; height: 60; property string picked\n"
        "  SuggestionChipRow { width: 200; suggestions: ['golden hour', 'portrait', 'sunset', 'city street'];"
        " onPick: s => parent.picked = s } }"));
    QQuickItem* strip = view.item(QStringLiteral("suggestionChips"));
    for (int index = 0; index < 4; ++index) {
        view.key(Qt::Key_Tab);
        const QString name = QStringLiteral("suggestionChip%1").arg(index);
        // An assertion, since the checks below and the next Tab depend on the focus being on this
        // chip.
        ASSERT_EQ(view.window()->activeFocusItem(), view.item(name)) << index;
        // border is a grouped property, so it comes back as an object whose color is read
        // separately.
        QObject* border =
            view.property(QStringLiteral("suggestionChipFrame%1").arg(index), "border").value<QObject*>();
        ASSERT_NE(border, nullptr);
        EXPECT_EQ(border->property("color").value<QColor>(), QColor(230, 57, 57)) << index;
        QQuickItem* chip = view.item(name);
        // Mapping to the strip and not to its content takes the scroll position into account, so 0
        // to the strip's width is exactly the part in view.
        const QRectF placed = chip->mapRectToItem(strip, QRectF(0, 0, chip->width(), chip->height()));
        EXPECT_GE(placed.left(), 0) << index;
        EXPECT_LE(placed.right(), strip->width()) << index;
    }
    // The focus is still on the last chip from the loop, index 3, hence 'city street'.
    view.key(Qt::Key_Space);
    EXPECT_EQ(view.root()->property("picked").toString(), QStringLiteral("city street"));
}

TEST(ChromeViewTests, BannerChipsMessagesAndSections) {
    ViewHarness view;
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.LibraryWindow\n"
        "Column { width: 400\n"
        "  property int clears: 0; property string picked\n"
        "  LibrarySimilarityBanner { objectName: 'banner'; width: 300; title: 'IMG_' + 'x'.repeat(200) + "
        "'_end.jpg'\n"
        "    onClear: parent.clears += 1 }\n"
        "  SuggestionChipRow { width: 200; suggestions: ['<b>dog</b>', 'beach', 'snow', 'mountain'];"
        " onPick: s => parent.picked = s }\n"
        "  LibraryCenteredMessage { objectName: 'message'; width: 400; height: 200; title: 'No photos'; "
        "systemImage: 'magnifyingglass' }\n"
        "  ViewerMetaSection { width: 300; title: 'Exposure'; lines: ['f/2.8', '1/250s'] }\n"
        "}"));
    EXPECT_EQ(view.property("similarityBannerSymbol", "name").toString(), QStringLiteral("square.on.square"));
    QQuickItem* title = view.item("similarityBannerTitle");
    // The name is over 200 characters long, so it must be held to the banner's width. Eliding in
    // the middle keeps both its start and its '_end.jpg'.
    EXPECT_LE(title->width(), 300);
    EXPECT_EQ(title->property("elide").toInt(), Qt::ElideMiddle);
    EXPECT_TRUE(view.visible("search.clearImage"));
    view.click("search.clearImage");
    EXPECT_EQ(view.root()->property("clears").toInt(), 1);
    view.find("banner")->setProperty("isUnavailable", true);
    EXPECT_EQ(view.property("similarityBannerSymbol", "name").toString(),
              QStringLiteral("exclamationmark.triangle.fill"));

    // The tags must come back as plain characters, not as bold text.
    EXPECT_EQ(view.text("suggestionChip0"), QStringLiteral("<b>dog</b>"));
    view.click("suggestionChip1");
    EXPECT_EQ(view.root()->property("picked").toString(), QStringLiteral("beach"));
    // More chips than room: the strip scrolls sideways instead of wrapping.
    EXPECT_GT(view.property("suggestionChips", "contentWidth").toReal(), 200);

    // No detail was given in the scene, so its line stays hidden until one is set.
    EXPECT_FALSE(view.visible("centeredMessageDetail"));
    view.find("message")->setProperty("detail", QStringLiteral("Try other words."));
    EXPECT_TRUE(view.visible("centeredMessageDetail"));
    // The section puts its title in capitals; 'Exposure' was passed in.
    EXPECT_EQ(view.text("viewerMetaSectionTitle"), QStringLiteral("EXPOSURE"));
    EXPECT_EQ(view.text("viewerMetaLine1"), QStringLiteral("1/250s"));
}

TEST(ChromeViewTests, NamesShowAsWrittenInSidebarRowsAndTheSearchField) {
    // arg with two values fills both in one pass and replaces every %2, so the title, help and tip
    // carry the same name. It lands inside single-quoted QML strings, so a single quote in the
    // name would end them early.
    const QString row = QStringLiteral(
        "import QtQuick\nimport Paxellon.LibraryWindow\n"
        "SidebarRow { width: 260; index: 0; kind: SidebarModel.%1; rowID: 'r'; title: '%2';"
        " subtitle: '12 photos'; depth: 0; hasChildren: false; open: false; holdsSelection: false; hint: '';"
        " showScope: false; selected: false; selectable: true; count: ''; dot: SidebarModel.Online;"
        " offline: false; status: ''; help: 'About %2'; quickAction: SidebarModel.Rescan;"
        " quickActionTip: 'Scan %2 for new files'; quickActionEnabled: true; rowEnabled: true; movable: "
        "false }");
    // shown is the object name to search under; the rescan tip's ends in the rowID, 'r'.
    const struct {
        const char* place;
        QString qml;
        const char* shown;
    } cases[] = {
        {"archive's title", row.arg(QStringLiteral("ArchiveNode"), kMarkupName), "archiveName"},
        {"archive's help", row.arg(QStringLiteral("ArchiveNode"), kMarkupName), "archiveHelp"},
        {"rescan tip", row.arg(QStringLiteral("ArchiveNode"), kMarkupName), "quickActionHelp:r"},
        {"Photos library's help", row.arg(QStringLiteral("PhotosLibrary"), kMarkupName), "photosHelp"},
        {"search placeholder",
         QStringLiteral("import QtQuick\nimport Paxellon.LibraryWindow\n"
                        "LibrarySearchField { width: 600; placeholder: 'Search %1' }")
             .arg(kMarkupName),
         "searchFieldPlaceholder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        ViewHarness view;
        view.load(c.qml);
        ViewHarness::settle();
        EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find(QString::fromLatin1(c.shown)), kMarkupName),
                                   kMarkupName));
    }
}
