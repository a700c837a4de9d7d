// The detail pane's body: the padded search header over its divider, the main
// area below and the bottom overlay, each filled by a component.

#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

using pax::testing::ViewHarness;

namespace {

// Fills the three slots of LibraryDetailView with plain rectangles and checks where they land in a
// 600 by 400 window. Positions are taken in scene coordinates, so they include the title bar and
// can be compared directly with the window's size.
TEST(LibraryDetailViewTests, TheSearchHeaderIsPaddedBy16AboveTheDividerAndTheMainAreaFillsTheRest) {
    ViewHarness view;
    view.load(QStringLiteral(
                  "import QtQuick\nimport Paxellon.Detail\n"
                  "LibraryDetailView { width: 600; height: 400\n"
                  "  searchHeader: Component { Rectangle { objectName: 'header'; implicitHeight: 30 } }\n"
                  "  mainArea: Component { Rectangle { objectName: 'main' } }\n"
                  "  bottomOverlay: Component { Rectangle { objectName: 'bar'; width: 100; height: 20 } } }"),
              600, 400);
    ViewHarness::settle();
    const QQuickItem* header = view.item(QStringLiteral("header"));
    const QQuickItem* divider = view.item(QStringLiteral("searchHeaderDivider"));
    const QQuickItem* main = view.item(QStringLiteral("main"));
    // Read from the view, so the sums below hold whatever the title bar's height is.
    const double titleBar = view.item(QStringLiteral("detailTitleBar"))->height();
    const QPointF headerTopLeft = header->mapToScene(QPointF(0, 0));
    EXPECT_EQ(headerTopLeft, QPointF(16, titleBar + 16));
    EXPECT_EQ(header->width(), 600 - 32);
    // The header's 30 with 16 above and below puts the divider 62 under the title bar. It is 1
    // high, so the main area starts at 63.
    EXPECT_EQ(divider->mapToScene(QPointF(0, 0)).y(), titleBar + 16 + 30 + 16);
    EXPECT_EQ(main->mapToScene(QPointF(0, 0)).y(), titleBar + 16 + 30 + 16 + 1);
    EXPECT_EQ(main->height(), 400 - (titleBar + 16 + 30 + 16 + 1));
    const QQuickItem* bar = view.item(QStringLiteral("bar"));
    // The overlay ends above the bottom edge and is centred, at x 250.
    EXPECT_LT(bar->mapToScene(QPointF(0, 0)).y() + bar->height(), 400);
    EXPECT_EQ(bar->mapToScene(QPointF(0, 0)).x(), (600 - 100) / 2);
}

}  // namespace
