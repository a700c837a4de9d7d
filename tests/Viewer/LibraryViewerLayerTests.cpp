// The library window's viewer layer over a real store and window model: the
// store's presented viewer brings the photo viewer up, its close goes through
// the window (the pane's callback runs), full screen is the window's.

#include "LibraryWindow/LibraryWindowModel.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "Store/ViewerNavigation.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::ViewHarness;

Photo photoNamed(std::int64_t id, const std::string& name) {
    Photo photo;
    photo.id = id;
    photo.archiveId = 1;
    photo.fileName = name;
    photo.fileExtension = "jpg";
    photo.relativePath = name;
    return photo;
}

struct Layer {
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    LibraryWindowModel window;
    ViewHarness view;
    std::vector<std::pair<std::string, std::int64_t>> dismissed;

    explicit Layer(const QString& qml = QStringLiteral(
                       "import QtQuick\nimport Paxellon.Viewer\n"
                       "LibraryViewerLayer { width: 1000; height: 640; window: windowModel }")) {
        window.setStore(&store);
        view.setContextObject(QStringLiteral("windowModel"), &window);
        view.load(qml);
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view.grab();
        }
    }
    std::shared_ptr<ViewerContext> open(bool fullscreen) {
        const Photo first = photoNamed(7, "first.jpg");
        const Photo second = photoNamed(8, "second.jpg");
        auto context = std::make_shared<ViewerContext>();
        context->navigation = ViewerNavigation::make(2, 0, first, {{0, first}, {1, second}}, {});
        context->startsFullscreen = fullscreen;
        context->onDismiss = [this](const Photo& photo, std::int64_t index) {
            dismissed.emplace_back(photo.fileName, index);
        };
        store.setPresentedViewer(context);
        settle();
        return context;
    }
    bool viewerShown() const { return view.find(QStringLiteral("photoViewer")) != nullptr; }
};

TEST(LibraryViewerLayerTest, ThePresentedViewerShowsAndItsCloseDismissesItThroughTheWindow) {
    Layer layer;
    EXPECT_FALSE(layer.viewerShown());
    layer.open(false);
    ASSERT_TRUE(layer.viewerShown());
    EXPECT_EQ(layer.view.text(QStringLiteral("fileName")), QStringLiteral("first.jpg"));
    EXPECT_TRUE(layer.view.enabled(QStringLiteral("nextButton")));

    layer.view.click(QStringLiteral("nextButton"));
    layer.settle();
    EXPECT_EQ(layer.view.text(QStringLiteral("fileName")), QStringLiteral("second.jpg"));

    // The close button: the pane hears the photo shown last, the store forgets the viewer.
    layer.view.click(QStringLiteral("closeButton"));
    layer.settle();
    EXPECT_EQ(layer.store.presentedViewer(), nullptr);
    EXPECT_FALSE(layer.store.isViewerPresented());
    EXPECT_FALSE(layer.viewerShown());
    ASSERT_EQ(layer.dismissed.size(), 1u);
    EXPECT_EQ(layer.dismissed[0], std::make_pair(std::string("second.jpg"), std::int64_t(1)));

    // A new opening is a new viewer, at its own photo.
    layer.open(false);
    ASSERT_TRUE(layer.viewerShown());
    EXPECT_EQ(layer.view.text(QStringLiteral("fileName")), QStringLiteral("first.jpg"));
}

// The detail pane's full-screen entry presents the viewer and then asks for
// full screen on that same viewer's context. Faults caught: the ask ignored
// because the viewer shown did not change, so it comes up windowed.
// The viewer takes the keyboard from what lies under it as it opens: its
// photo has it (a screen reader names the photo there, and the next one as
// Right steps on), and its keys answer. Fault caught: the keyboard stayed on
// the grid's tile under the viewer, hidden from the user.
TEST(LibraryViewerLayerTest, TheOpenedViewerHasTheKeyboardOnItsPhotoAndTheArrowsStep) {
    Layer layer(
        QStringLiteral("import QtQuick\nimport Paxellon.Viewer\n"
                       "Item { width: 1000; height: 640\n"
                       "  Rectangle { objectName: \"under\"; width: 10; height: 10; focus: true }\n"
                       "  LibraryViewerLayer { anchors.fill: parent; window: windowModel } }"));
    layer.view.item(QStringLiteral("under"))->forceActiveFocus();
    ASSERT_TRUE(layer.view.item(QStringLiteral("under"))->hasActiveFocus());
    layer.open(false);
    ASSERT_TRUE(layer.viewerShown());
    QQuickItem* media = layer.view.item(QStringLiteral("mediaArea"));
    QQuickItem* focused = layer.view.window()->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == media || media->isAncestorOf(focused)) << focused->objectName().toStdString();
    const auto name = [&] {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(media);
        return face ? face->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name(), QStringLiteral("first.jpg"));
    layer.view.key(Qt::Key_Right);
    layer.settle();
    EXPECT_EQ(name(), QStringLiteral("second.jpg"));
    EXPECT_TRUE(media->hasActiveFocus() || media->isAncestorOf(layer.view.window()->activeFocusItem()));
}

TEST(LibraryViewerLayerTest, FullScreenAskedForJustAfterOpeningTakesTheShownViewerFullScreen) {
    Layer layer;
    const auto context = layer.open(false);
    ASSERT_TRUE(layer.viewerShown());
    EXPECT_FALSE(layer.window.viewerFullscreen());
    auto fullScreen = std::make_shared<ViewerContext>(*context);
    fullScreen->startsFullscreen = true;
    layer.store.setPresentedViewer(fullScreen);
    layer.settle();
    ASSERT_TRUE(layer.viewerShown());
    EXPECT_EQ(layer.view.text(QStringLiteral("fileName")), QStringLiteral("first.jpg"));
    EXPECT_TRUE(layer.window.viewerFullscreen());
    EXPECT_FALSE(layer.view.visible(QStringLiteral("viewerToolbar")));

    // Presented again unchanged, it stays as the user left it.
    layer.view.key(Qt::Key_Escape);
    layer.settle();
    EXPECT_FALSE(layer.window.viewerFullscreen());
    layer.store.setPresentedViewer(std::make_shared<ViewerContext>(*fullScreen));
    layer.settle();
    EXPECT_TRUE(layer.viewerShown());
    EXPECT_FALSE(layer.window.viewerFullscreen());
}

TEST(LibraryViewerLayerTest, FullScreenIsTheWindowsAndEscapeLeavesItBeforeClosing) {
    Layer layer;
    layer.open(true);
    ASSERT_TRUE(layer.viewerShown());
    EXPECT_TRUE(layer.window.viewerFullscreen());
    EXPECT_FALSE(layer.window.isToolbarVisible());
    EXPECT_FALSE(layer.view.visible(QStringLiteral("viewerToolbar")));

    layer.view.key(Qt::Key_Escape);
    layer.settle();
    EXPECT_TRUE(layer.viewerShown());
    EXPECT_FALSE(layer.window.viewerFullscreen());
    EXPECT_TRUE(layer.window.isToolbarVisible());
    EXPECT_TRUE(layer.view.visible(QStringLiteral("viewerToolbar")));

    // The window's full screen reaches the viewer too.
    layer.window.setViewerFullscreen(true);
    layer.settle();
    EXPECT_FALSE(layer.view.visible(QStringLiteral("viewerToolbar")));
    layer.window.setViewerFullscreen(false);
    layer.settle();

    layer.view.key(Qt::Key_Escape);
    layer.settle();
    EXPECT_FALSE(layer.viewerShown());
    EXPECT_EQ(layer.store.presentedViewer(), nullptr);
    EXPECT_EQ(layer.dismissed.size(), 1u);
}

TEST(LibraryViewerLayerTest, TheWindowUnderTheViewerTakesNoHoverClicksOrWheel) {
    // The grid stand-in counts what reaches it.
    Layer layer(
        QStringLiteral("import QtQuick\nimport Paxellon.Viewer\n"
                       "Item { width: 1000; height: 640\n"
                       "  MouseArea { objectName: 'under'; anchors.fill: parent; hoverEnabled: true\n"
                       "    property int clicks: 0; property int wheels: 0\n"
                       "    onClicked: clicks++; onWheel: wheels++ }\n"
                       "  LibraryViewerLayer { anchors.fill: parent; window: windowModel } }"));
    auto* window = layer.view.window();
    const QPoint outside(990, 630);
    QTest::mouseMove(window, outside);
    layer.settle();
    ASSERT_TRUE(layer.view.property(QStringLiteral("under"), "containsMouse").toBool());

    layer.open(false);
    ASSERT_TRUE(layer.viewerShown());
    for (const QPoint point : {QPoint(300, 320), QPoint(500, 200), outside, QPoint(20, 600)}) {
        QTest::mouseMove(window, point);
        layer.settle();
        EXPECT_FALSE(layer.view.property(QStringLiteral("under"), "containsMouse").toBool()) << point.x();
        layer.view.clickAt(point);
        QWheelEvent wheel(point, window->mapToGlobal(point), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        layer.settle();
    }
    EXPECT_EQ(layer.view.property(QStringLiteral("under"), "clicks").toInt(), 0);
    EXPECT_EQ(layer.view.property(QStringLiteral("under"), "wheels").toInt(), 0);
}

}  // namespace
}  // namespace pax
