#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Store/ViewerContext.h"
#include "WindowTestSupport.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

// Lets queued work run and draws a frame, as a shown window would.
void settle(ViewHarness& view) {
    for (int round = 0; round < 3; ++round) {
        ViewHarness::settle();
        view.grab();
    }
}

struct Window {
    WindowStore harness;
    LibraryStore& store = *harness.store;
    ViewHarness view;
    LibraryWindowModel* model = nullptr;

    Window() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Archive outer = folderArchive(1, "<i>Outer</i>", "/media/outer");
        outer.rootBookmark = Blob{'b'};
        outer.totalPhotos = 3;
        store.setArchives({outer, folderArchive(3, "Inner", "/media/outer/sub"),
                           folderArchive(5, QString(300, QChar(u'w')).toStdString(), "/media/wide")});
        store.setVerifiedAccessBookmarks({{1, "b"}});
        store.setOfflineArchiveIDs({5});
        store.setFolderCountsByArchive({{3, {{"2024", 5}, {"2024/May", 5}}}});
        store.setCollections({{11, "Trips", 4}});
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.LibraryWindow\n"
                           "LibraryView { width: 1100; height: 700 }"));
        model = qobject_cast<LibraryWindowModel*>(view.root()->property("model").value<QObject*>());
        model->setStore(&store);
        settle(view);
    }
    ~Window() { QLocale::setDefault(QLocale::system()); }

    QString row(const char* id) const { return QStringLiteral("sidebarRow:") + QString::fromLatin1(id); }
    bool dialogOpen(const char* name) const {
        return view.property(QString::fromLatin1(name), "opened").toBool();
    }
};

}  // namespace

TEST(LibraryViewTests, TheToolbarFollowsTheSelectionHistoryAndViewer) {
    Window w;
    const QString toggle = QStringLiteral("library.toggleSidebar");
    EXPECT_EQ(w.view.text(toggle), QStringLiteral("Hide Sidebar"));
    for (const char* name :
         {"library.back", "library.forward", "library.revealCurrentFolder", "library.recentLocations"})
        EXPECT_FALSE(w.view.enabled(QString::fromLatin1(name))) << name;

    w.view.click(w.row("a-1"));
    settle(w.view);
    EXPECT_EQ(w.model->selection(), SidebarItem::archive(1));
    EXPECT_TRUE(w.view.enabled(QStringLiteral("library.revealCurrentFolder")));

    NavigationEntry entry;
    entry.location = SidebarItem::all();
    entry.title = QStringLiteral("All Photos");
    w.model->history().record(entry);
    entry.location = SidebarItem::archive(1);
    entry.title = QStringLiteral("Outer");
    w.model->history().record(entry);
    settle(w.view);
    EXPECT_TRUE(w.view.enabled(QStringLiteral("library.back")));
    EXPECT_FALSE(w.view.enabled(QStringLiteral("library.forward")));
    EXPECT_TRUE(w.view.enabled(QStringLiteral("library.recentLocations")));

    // A screen reader hears each shortcut with its button.
    for (const auto& [name, shortcut] :
         {std::pair{"library.back", "Ctrl+["}, {"library.forward", "Ctrl+]"}}) {
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(w.view.find(QString::fromLatin1(name)));
        ASSERT_NE(face, nullptr) << name;
        EXPECT_EQ(face->text(QAccessible::Description), QString::fromLatin1(shortcut)) << name;
    }

    // Ctrl+[ goes back: the selection follows the entry.
    w.view.key(Qt::Key_BracketLeft, Qt::ControlModifier);
    settle(w.view);
    EXPECT_EQ(w.model->selection(), SidebarItem::all());
    w.model->history().clearPendingRestore();
    settle(w.view);
    EXPECT_TRUE(w.view.enabled(QStringLiteral("library.forward")));

    // A viewer turns every history control and the reveal off and hides nothing else.
    auto context = std::make_shared<ViewerContext>();
    w.store.setPresentedViewer(context);
    settle(w.view);
    for (const char* name :
         {"library.back", "library.forward", "library.revealCurrentFolder", "library.recentLocations"})
        EXPECT_FALSE(w.view.enabled(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(w.view.visible(QStringLiteral("libraryToolbar")));
    context->startsFullscreen = true;
    w.store.setPresentedViewer(nullptr);
    auto fullscreen = std::make_shared<ViewerContext>();
    fullscreen->startsFullscreen = true;
    w.store.setPresentedViewer(fullscreen);
    settle(w.view);
    EXPECT_FALSE(w.view.visible(QStringLiteral("libraryToolbar")));
    w.store.setPresentedViewer(nullptr);
    settle(w.view);
    EXPECT_TRUE(w.view.visible(QStringLiteral("libraryToolbar")));

    w.view.click(toggle);
    settle(w.view);
    EXPECT_EQ(w.view.text(toggle), QStringLiteral("Show Sidebar"));
    EXPECT_FALSE(w.view.visible(QStringLiteral("librarySidebar")));
}

TEST(LibraryViewTests, SidebarRowsShowPlainNamesAndTheirDriveState) {
    Window w;
    // Names with markup stay as typed; a long name stays on one line.
    QQuickItem* outer = w.view.item(w.row("a-1"));
    QQuickItem* name = nullptr;
    for (auto* child : outer->findChildren<QQuickItem*>())
        if (child->objectName() == QStringLiteral("archiveName") &&
            child->property("text").toString().contains("Outer"))
            name = child;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("<i>Outer</i>"));
    EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
    QQuickItem* wide = nullptr;
    for (auto* child : w.view.item(w.row("a-5"))->findChildren<QQuickItem*>())
        if (child->objectName() == QStringLiteral("archiveName")) wide = child;
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->property("lineCount").toInt(), 1);
    EXPECT_LE(wide->width(), w.view.item(w.row("a-5"))->width());

    EXPECT_EQ(w.view.property(QStringLiteral("dot:a-5"), "statusText").toString(),
              QStringLiteral("Not connected. Search still works from stored previews; reconnect for full "
                             "resolution and indexing."));
    EXPECT_FALSE(w.view.visible(QStringLiteral("quickAction:a-5")));
    EXPECT_EQ(w.view.text(QStringLiteral("count:c-11")), QStringLiteral("4"));

    // Disclosure opens the nested archive, then its folder.
    w.view.click(QStringLiteral("disclosure:a-1"));
    settle(w.view);
    ASSERT_NE(w.view.find(w.row("a-3")), nullptr);
    w.view.click(QStringLiteral("disclosure:a-3"));
    settle(w.view);
    EXPECT_EQ(w.view.text(QStringLiteral("count:f-3-2024")), QStringLiteral("5"));
}

// An archive's counts line is read whole in the sidebar: where it does not
// fit, it takes a second line, broken between its parts, and its row grows,
// where the later parts were cut off after "1 video". A line that fits keeps
// the row's height.
TEST(LibraryViewTests, AnArchivesCountsLineWrapsWholeBetweenItsParts) {
    Window w;
    Archive big = folderArchive(7, "Holidays", "/media/holidays");
    big.totalPhotos = 12345;
    big.totalVideos = 1;
    big.totalSizeBytes = 48'300'000'000;
    Archive small = folderArchive(8, "Cards", "/media/cards");
    small.totalPhotos = 3;
    big.rootBookmark = small.rootBookmark = Blob{'b'};
    w.store.setArchives({big, small});
    w.store.setVerifiedAccessBookmarks({{7, "b"}, {8, "b"}});
    settle(w.view);
    auto countsOf = [&](const char* row) -> QQuickItem* {
        for (auto* child : w.view.item(w.row(row))->findChildren<QQuickItem*>())
            if (child->objectName() == QStringLiteral("archiveCounts")) return child;
        return nullptr;
    };
    QQuickItem* counts = countsOf("a-7");
    ASSERT_NE(counts, nullptr);
    EXPECT_FALSE(counts->property("truncated").toBool());
    EXPECT_EQ(counts->property("lineCount").toInt(), 2);
    // No part is broken across the lines: its words are held together.
    for (const QString& part : counts->property("text").toString().split(QStringLiteral("\u00A0\u00B7 ")))
        EXPECT_FALSE(part.contains(QLatin1Char(' '))) << part.toStdString();
    QQuickItem* row = w.view.item(w.row("a-7"));
    const QRectF rowBox = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    const QRectF textBox =
        counts->mapRectToScene(QRectF(0, 0, counts->width(), counts->property("contentHeight").toDouble()));
    EXPECT_TRUE(rowBox.contains(textBox)) << "the counts spill out of their row";
    QQuickItem* next = w.view.item(w.row("a-8"));
    EXPECT_GE(next->mapToScene(QPointF(0, 0)).y(), rowBox.bottom());
    EXPECT_EQ(next->height(), 36);
    EXPECT_EQ(countsOf("a-8")->property("lineCount").toInt(), 1);
    w.view.keep("sidebar-counts-wrapped");
}

TEST(LibraryViewTests, MenusOpenConfirmationsAndEveryDismissalClearsThem) {
    Window w;
    // The Actions button opens the row's menu, built now.
    w.view.click(QStringLiteral("actions:a-5"));
    settle(w.view);
    ASSERT_TRUE(w.view.property(QStringLiteral("sidebarRowMenu"), "opened").toBool());
    EXPECT_FALSE(w.view.enabled(QStringLiteral("menu.scan")));
    EXPECT_TRUE(w.view.enabled(QStringLiteral("menu.remove")));
    w.view.click(QStringLiteral("menu.remove"));
    settle(w.view);
    ASSERT_TRUE(w.dialogOpen("removeConfirm"));
    EXPECT_EQ(w.view.text(QStringLiteral("removeConfirm.primary")),
              QStringLiteral("Remove ") + QString(300, QChar(u'w')));
    EXPECT_TRUE(
        w.view.text(QStringLiteral("removeConfirm.message"))
            .startsWith(QStringLiteral("This deletes Paxellon's index, previews, and search data for ")));

    // Escape clears the request as Cancel does.
    w.view.key(Qt::Key_Escape);
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("removeConfirm"));
    EXPECT_FALSE(w.model->removeConfirm());

    // Asking again presents again.
    w.view.click(QStringLiteral("actions:a-5"));
    settle(w.view);
    w.view.click(QStringLiteral("menu.remove"));
    settle(w.view);
    EXPECT_TRUE(w.dialogOpen("removeConfirm"));
    w.view.click(QStringLiteral("removeConfirm.cancel"));
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("removeConfirm"));
    EXPECT_FALSE(w.model->removeConfirm());
}

TEST(LibraryViewTests, TheNoticeWaitsBehindTheViewer) {
    Window w;
    w.store.setPresentedViewer(std::make_shared<ViewerContext>());
    w.store.setNoticeMessage(QStringLiteral("<b>Two</b> files"));
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("noticeAlert"));
    w.store.setPresentedViewer(nullptr);
    settle(w.view);
    ASSERT_TRUE(w.dialogOpen("noticeAlert"));
    EXPECT_EQ(w.view.text(QStringLiteral("noticeAlert.title")), QStringLiteral("Paxellon"));
    EXPECT_EQ(w.view.text(QStringLiteral("noticeAlert.message")), QStringLiteral("<b>Two</b> files"));
    w.view.click(QStringLiteral("noticeAlert.primary"));
    settle(w.view);
    EXPECT_FALSE(w.store.noticeMessage());
    EXPECT_FALSE(w.dialogOpen("noticeAlert"));
}

// The Recent Locations menu lists names the user chose (an archive, a
// collection, a search): each item shows its title as written, never as
// markup, and is heard by that title.
TEST(LibraryViewTests, RecentLocationsShowTheirTitlesAsWritten) {
    Window w;
    NavigationEntry entry;
    entry.location = SidebarItem::all();
    entry.title = QStringLiteral("All Photos");
    w.model->history().record(entry);
    entry.location = SidebarItem::archive(1);
    entry.title = kMarkupName;
    w.model->history().record(entry);
    entry.location = SidebarItem::collection(11);
    entry.title = QStringLiteral("Trips");
    w.model->history().record(entry);
    settle(w.view);
    w.view.click(QStringLiteral("library.recentLocations"));
    settle(w.view);
    QObject* item = nullptr;
    for (int i = 0; i < 3 && !item; ++i) {
        QObject* candidate = w.view.find(QStringLiteral("recentLocation%1").arg(i));
        if (candidate && accessibleNameOf(candidate) == kMarkupName) item = candidate;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(drawnAsWritten(textItemShowing(item, kMarkupName), kMarkupName));
    EXPECT_TRUE(markupReadersShowing(w.view.item(QStringLiteral("libraryToolbar")), kMarkupName).empty());
    w.view.keep("recent-locations-markup");
    w.view.key(Qt::Key_Escape);
}

// The prompt takes the name as soon as it opens, and Create waits for a name:
// with none, or only spaces, it is not offered (it closed the prompt and
// created nothing, without a word), and a screen reader hears why.
TEST(LibraryViewTests, ANewCollectionIsNamedInItsPromptAndSelected) {
    Window w;
    w.view.click(w.row("new-collection"));
    settle(w.view);
    ASSERT_TRUE(w.dialogOpen("newCollectionPrompt"));
    EXPECT_TRUE(w.view.item(QStringLiteral("newCollectionPrompt.field"))->hasActiveFocus());
    EXPECT_FALSE(w.view.enabled(QStringLiteral("newCollectionPrompt.primary")));
    const auto createDescription = [&] {
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(w.view.find(QStringLiteral("newCollectionPrompt.primary")));
        return face ? face->text(QAccessible::Description) : QStringLiteral("(no accessible interface)");
    };
    EXPECT_EQ(createDescription(), QStringLiteral("Type a name first."));
    // How Create looks while it is not offered.
    QQuickItem* create = w.view.item(QStringLiteral("newCollectionPrompt.primary"));
    const QRect createBox = create->mapRectToScene(QRectF(0, 0, create->width(), create->height())).toRect();
    const QImage notOffered = w.view.grab().copy(createBox);
    w.view.typeText(QStringLiteral("  "));
    EXPECT_FALSE(w.view.enabled(QStringLiteral("newCollectionPrompt.primary")));
    w.view.key(Qt::Key_Return);
    w.view.click(QStringLiteral("newCollectionPrompt.primary"));
    settle(w.view);
    EXPECT_TRUE(w.dialogOpen("newCollectionPrompt")) << "Create went without a name";
    w.view.key(Qt::Key_Backspace);
    w.view.key(Qt::Key_Backspace);
    w.view.typeText(QStringLiteral("Summer"));
    EXPECT_EQ(w.model->newCollectionText(), QStringLiteral("Summer"));
    EXPECT_TRUE(w.view.enabled(QStringLiteral("newCollectionPrompt.primary")));
    EXPECT_TRUE(createDescription().isEmpty()) << createDescription().toStdString();
    EXPECT_NE(w.view.grab().copy(createBox), notOffered) << "Create looks the same offered or not";
    w.view.keep("new-collection-prompt");
    w.view.click(QStringLiteral("newCollectionPrompt.cancel"));
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("newCollectionPrompt"));
    EXPECT_TRUE(w.model->newCollectionText().isEmpty());
    w.view.click(w.row("new-collection"));
    settle(w.view);
    EXPECT_TRUE(w.view.text(QStringLiteral("newCollectionPrompt.field")).isEmpty());
}

// Tab goes through the window toolbar in the order its buttons stand, the
// sidebar toggle first (the detail pane's items after the navigation), and
// each button it reaches wears the focus ring. Faults caught: the pane's
// items came first, and the navigation buttons drew no ring.
TEST(LibraryViewTests, TabGoesThroughTheToolbarInItsOrderWithTheRing) {
    Window w;
    QQuickItem* trailing = w.view.item(QStringLiteral("libraryToolbarTrailing"));
    auto* placed = new QQuickItem(trailing);
    placed->setObjectName(QStringLiteral("paneItem"));
    placed->setActiveFocusOnTab(true);
    w.view.key(Qt::Key_Tab);
    QQuickItem* first = w.view.window()->activeFocusItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("library.toggleSidebar"));
    QQuickItem* ring = first->findChild<QQuickItem*>(QStringLiteral("focusRing"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // Any other navigation button that is offered, then the pane's item.
    QStringList visited;
    for (int press = 0; press < 6 && w.view.window()->activeFocusItem() != placed; ++press) {
        w.view.key(Qt::Key_Tab);
        visited << w.view.window()->activeFocusItem()->objectName();
    }
    EXPECT_EQ(w.view.window()->activeFocusItem(), placed) << visited.join(' ').toStdString();
    visited.removeLast();
    for (const auto& name : visited)
        EXPECT_TRUE(name.startsWith(QStringLiteral("library."))) << name.toStdString();
    EXPECT_FALSE(ring->isVisible());
}

// The sidebar from the keyboard: the list takes it on the selected row, with
// the focus ring; the arrows pass over the headings, Right and Left open and
// close a tree row, and Return chooses a row. Faults caught: no row took the
// focus, so a keyboard could never reach an archive.
TEST(LibraryViewTests, TheKeyboardMovesThroughTheSidebarPastItsHeadingsAndChoosesARow) {
    Window w;
    QQuickItem* list = w.view.item(QStringLiteral("sidebarList"));
    list->forceActiveFocus(Qt::TabFocusReason);
    settle(w.view);
    const auto focusedRow = [&]() -> QString {
        const auto* focused = w.view.window()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    };
    EXPECT_EQ(focusedRow(), w.row("all"));
    EXPECT_TRUE(w.view.visible(QStringLiteral("focusRing:all")));

    // Down to the first archive, past the heading over it; Return selects it.
    w.view.key(Qt::Key_Down);
    EXPECT_EQ(focusedRow(), w.row("a-1"));
    EXPECT_FALSE(w.view.visible(QStringLiteral("focusRing:all")));
    EXPECT_TRUE(w.view.visible(QStringLiteral("focusRing:a-1")));
    w.view.key(Qt::Key_Return);
    settle(w.view);
    EXPECT_EQ(w.model->selection(), SidebarItem::archive(1));
    EXPECT_EQ(focusedRow(), w.row("a-1")) << "choosing a row kept the keyboard on it";

    // Right opens the archive (its nested one shows), Left closes it.
    ASSERT_EQ(w.view.find(w.row("a-3")), nullptr);
    w.view.key(Qt::Key_Right);
    settle(w.view);
    EXPECT_NE(w.view.find(w.row("a-3")), nullptr);
    w.view.key(Qt::Key_Left);
    settle(w.view);
    EXPECT_EQ(w.view.find(w.row("a-3")), nullptr);

    // On to the last row, never on a heading; Down there stays.
    QStringList visited;
    for (int press = 0; press < 12 && focusedRow() != w.row("new-collection"); ++press) {
        w.view.key(Qt::Key_Down);
        visited << focusedRow();
    }
    ASSERT_EQ(focusedRow(), w.row("new-collection")) << visited.join(' ').toStdString();
    for (const auto& name : visited) EXPECT_FALSE(name.contains(QStringLiteral(":h-"))) << name.toStdString();
    w.view.key(Qt::Key_Down);
    EXPECT_EQ(focusedRow(), w.row("new-collection"));
    w.view.key(Qt::Key_Up);
    EXPECT_EQ(focusedRow(), w.row("c-11"));
}

// An archive's menu, opened by the menu key on its row, is as wide as its
// longest action: each shows whole. Fault caught: the menu's fixed width cut
// "Repair Failed or Missing Previews".
TEST(LibraryViewTests, AnArchivesMenuOpensFromTheKeyboardAsWideAsItsLongestAction) {
    Window w;
    w.view.item(QStringLiteral("sidebarList"))->forceActiveFocus(Qt::TabFocusReason);
    w.view.key(Qt::Key_Down);
    ASSERT_TRUE(w.view.item(w.row("a-1"))->hasActiveFocus());
    w.view.key(Qt::Key_Menu);
    settle(w.view);
    ASSERT_TRUE(w.view.property(QStringLiteral("sidebarRowMenu"), "opened").toBool());
    QObject* menu = w.view.find(QStringLiteral("sidebarRowMenu"));
    QStringList texts;
    for (int index = 0; index < menu->property("count").toInt(); ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        ASSERT_NE(item, nullptr);
        const QString text = item->property("text").toString();
        if (text.isEmpty()) continue;  // a separator
        texts << text;
        auto* label = item->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->property("truncated").toBool()) << text.toStdString() << " is cut short";
        EXPECT_LE(item->width(), menu->property("width").toDouble());
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Repair Failed or Missing Previews")))
        << texts.join(", ").toStdString();
    w.view.keep("archive-row-menu");
    w.view.key(Qt::Key_Escape);
}

// The New Collection prompt from the keyboard alone: its field has the keys
// as it opens, Return creates, Escape cancels, and its default button is drawn
// as the call to action (the accent), where it was a plain grey button.
TEST(LibraryViewTests, TheNewCollectionPromptIsAnsweredFromTheKeyboard) {
    Window w;
    QQuickItem* list = w.view.item(QStringLiteral("sidebarList"));
    list->forceActiveFocus(Qt::TabFocusReason);
    for (int press = 0; press < 12 && !w.view.item(w.row("new-collection"))->hasActiveFocus(); ++press)
        w.view.key(Qt::Key_Down);
    w.view.key(Qt::Key_Return);
    settle(w.view);
    ASSERT_TRUE(w.dialogOpen("newCollectionPrompt"));
    EXPECT_TRUE(w.view.item(QStringLiteral("newCollectionPrompt.field"))->hasActiveFocus());
    w.view.typeText(QStringLiteral("Summer"));
    QQuickItem* create = w.view.item(QStringLiteral("newCollectionPrompt.primary"));
    const QPoint fill = create->mapToScene(QPointF(6, create->height() / 2)).toPoint();
    const QColor drawn = w.view.pixel(fill);
    const QColor accent(230, 57, 57);
    EXPECT_LE(std::abs(drawn.red() - accent.red()) + std::abs(drawn.green() - accent.green()) +
                  std::abs(drawn.blue() - accent.blue()),
              24)
        << drawn.name().toStdString();
    w.view.keep("new-collection-prompt-default");
    w.view.key(Qt::Key_Return);
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("newCollectionPrompt")) << "Return did not create";

    w.model->setNewCollectionPrompt(true);
    settle(w.view);
    ASSERT_TRUE(w.dialogOpen("newCollectionPrompt"));
    w.view.typeText(QStringLiteral("Winter"));
    w.view.key(Qt::Key_Escape);
    settle(w.view);
    EXPECT_FALSE(w.dialogOpen("newCollectionPrompt"));
    EXPECT_TRUE(w.model->newCollectionText().isEmpty());
}

TEST(LibraryViewTests, ADragOverTheWindowShowsTheOverlayThatTakesNoInput) {
    Window w;
    EXPECT_FALSE(w.view.visible(QStringLiteral("dropOverlay")));
    w.model->setImageDropTargeted(true);
    settle(w.view);
    ASSERT_TRUE(w.view.visible(QStringLiteral("dropOverlay")));
    EXPECT_FALSE(w.view.enabled(QStringLiteral("dropOverlay")));
    EXPECT_EQ(w.view.text(QStringLiteral("dropOverlayTitle")),
              QStringLiteral("Drop a photo to find similar images"));
    // The border is dashed in the accent colour, just inside the inset frame.
    const QImage frame = w.view.grab();
    int dashes = 0;
    int gaps = 0;
    for (int y = 300; y < 340; ++y) {
        const QColor c = frame.pixelColor(17, y);
        (c.red() > 150 && c.green() < 120 ? dashes : gaps) += 1;
    }
    EXPECT_GT(dashes, 4);
    EXPECT_GT(gaps, 4);
}

TEST(LibraryViewTests, ASheetsContentIsPreparedWithItsSubjectBeforeEachOpening) {
    WindowStore harness;
    LibraryStore& store = *harness.store;
    store.setArchives({folderArchive(1, "Outer", "/media/outer"), folderArchive(2, "Other", "/media/other")});
    ViewHarness view;
    // Each opening records what the window held when the content was prepared, and whether it was open yet.
    view.load(QStringLiteral(
        "import QtQuick\nimport QtQuick.Controls\nimport Paxellon.LibraryWindow\n"
        "LibraryView {\n"
        "  width: 1100; height: 700\n"
        "  storageSheet: Component { Item {\n"
        "    objectName: 'storageContent'; implicitWidth: 200; implicitHeight: 100\n"
        "    property var window: null\n"
        "    property var prepared: []\n"
        "    function prepare() { prepared = prepared.concat([window.storageArchiveID + ':' + "
        "window.storageFolderPath\n"
        "                                                     + ':' + window.storageTitle + ':' + visible]) "
        "}\n"
        "  } }\n"
        "  exclusionsSheet: Component { Item {\n"
        "    objectName: 'exclusionsContent'; implicitWidth: 200; implicitHeight: 100\n"
        "    property var window: null\n"
        "    property var prepared: []\n"
        "    function prepare() { prepared = prepared.concat([String(window.exclusionArchiveID)]) }\n"
        "  } }\n"
        "}"));
    auto* model = qobject_cast<LibraryWindowModel*>(view.root()->property("model").value<QObject*>());
    model->setStore(&store);
    settle(view);
    const auto prepared = [&](const char* name) {
        return view.property(QString::fromLatin1(name), "prepared").toStringList();
    };
    EXPECT_TRUE(prepared("storageContent").isEmpty());

    model->requestStorage(1, std::string("2023/Trips"), QStringLiteral("Trips"));
    settle(view);
    EXPECT_TRUE(view.property(QStringLiteral("storageSheet"), "opened").toBool());
    EXPECT_EQ(prepared("storageContent"), QStringList{QStringLiteral("1:2023/Trips:Trips:false")});
    model->closeStorageSheet();
    settle(view);
    EXPECT_FALSE(view.property(QStringLiteral("storageSheet"), "visible").toBool());
    model->requestStorage(2, std::nullopt, QStringLiteral("Other"));
    settle(view);
    EXPECT_EQ(prepared("storageContent"),
              (QStringList{QStringLiteral("1:2023/Trips:Trips:false"), QStringLiteral("2::Other:false")}));

    model->closeStorageSheet();
    model->requestExclusions(store.archives()[1]);
    settle(view);
    EXPECT_TRUE(view.property(QStringLiteral("exclusionsSheet"), "opened").toBool());
    EXPECT_EQ(prepared("exclusionsContent"), QStringList{QStringLiteral("2")});
    // Escape dismisses the sheet, which clears the window's subject.
    view.key(Qt::Key_Escape);
    settle(view);
    EXPECT_FALSE(model->exclusionSheetShown());
    EXPECT_EQ(model->exclusionArchiveID(), -1);
}
