// A library tile drawn offscreen over a white page: its shadow shows past the
// square's lower edge, at rest and (deeper, lower) while hovered, and draws
// nothing over the picture.
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::ViewHarness;

constexpr int kLeft = 20;
constexpr int kTop = 20;
constexpr int kSide = 190;

// White seen through black at that opacity.
int shaded(double alpha) {
    return static_cast<int>(255 * (1 - alpha) + 0.5);
}

bool near(const QColor& colour, int grey, int tolerance = 3) {
    return std::abs(colour.red() - grey) <= tolerance && std::abs(colour.green() - grey) <= tolerance &&
           std::abs(colour.blue() - grey) <= tolerance;
}

class PhotoGridCellView : public ::testing::Test {
protected:
    void SetUp() override {
        // An opaque picture in place of a stored preview, so the square's middle is known.
        view.load(QStringLiteral("import QtQuick\nimport Paxellon.Browse\n"
                                 "Rectangle { width: 240; height: 240; color: 'white'\n"
                                 "  PhotoGridCell { objectName: 'tile'; x: %1; y: %2; width: %3; height: %3\n"
                                 "    fileName: 'a.jpg'\n"
                                 "    previewContent: Component { Rectangle { color: '#3060a0' } } } }")
                      .arg(kLeft)
                      .arg(kTop)
                      .arg(kSide));
    }
    // The page just below the square's lower edge, `below` rows down, at the given x.
    QColor under(int x, int below) { return view.pixel({x, kTop + kSide + below}); }

    ViewHarness view;
};

TEST_F(PhotoGridCellView, TheShadowShowsBelowTheSquareAndNothingOverThePicture) {
    // Clear of the rounded corners, along the whole edge.
    for (const int x : {kLeft + 14, kLeft + kSide / 2, kLeft + kSide - 15})
        EXPECT_TRUE(near(under(x, 0), shaded(0.1))) << x << " " << qPrintable(under(x, 0).name());
    EXPECT_TRUE(near(under(kLeft + kSide / 2, 1), 255));  // one row only at rest
    // The picture is untouched in its middle and near its edges.
    for (const QPoint at : {QPoint(kLeft + kSide / 2, kTop + kSide / 2), QPoint(kLeft + 30, kTop + kSide - 3),
                            QPoint(kLeft + kSide - 30, kTop + 3)})
        EXPECT_EQ(view.pixel(at), QColor(0x30, 0x60, 0xa0)) << at.x() << "," << at.y();
}

TEST_F(PhotoGridCellView, AHoveredTileCastsADeeperShadowFiveRowsDown) {
    QTest::mouseMove(view.window(), view.scenePoint(QStringLiteral("tile")));
    ASSERT_TRUE(eventually([&] { return view.property("tile", "isHovering").toBool(); }));
    // Every row of the offset, at the corners' ends of the edge and in the middle.
    ASSERT_TRUE(eventually([&] { return near(under(kLeft + kSide / 2, 4), shaded(0.35)); }));
    for (int row = 0; row < 5; ++row)
        for (const int x : {kLeft + 18, kLeft + kSide / 2, kLeft + kSide - 19})
            EXPECT_TRUE(near(under(x, row), shaded(0.35)))
                << x << "," << row << " " << qPrintable(under(x, row).name());
    EXPECT_TRUE(near(under(kLeft + kSide / 2, 5), 255));
}

}  // namespace
}  // namespace pax
