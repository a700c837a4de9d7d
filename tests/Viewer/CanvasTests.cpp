/*
 * Checks the canvas geometry first as free functions over a State of zoom and pan, then the
 * PhotoCanvas item through a loaded QML view fed with key and mouse events. Zoom is relative to
 * the fitted size, so 1 means the whole image is visible, and pan is an offset from the centred
 * position. The item tests load a view, hand the canvas an image with a photo id, send input, and
 * read zoom and pan back.
 */
#include "Viewer/CanvasMath.h"
#include "Viewer/PhotoCanvas.h"
#include "support/ViewHarness.h"

#include <gtest/gtest.h>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <limits>

namespace pax {
namespace {

using namespace canvas;

TEST(CanvasMathTests, FitAndRectangle) {
    EXPECT_DOUBLE_EQ(fitScale({400, 200}, {200, 200}), 0.5);
    EXPECT_DOUBLE_EQ(fitScale({50, 50}, {200, 100}), 2.0);  // not capped at 1
    // An empty side gives a scale of 1 instead of a division by zero.
    EXPECT_DOUBLE_EQ(fitScale({0, 50}, {200, 100}), 1.0);
    EXPECT_EQ(imageRect({}, QSizeF(), {200, 100}), QRectF());
    // The fit of 0.5 makes the image 200 × 100, and the 100 left over in height is split evenly,
    // hence y = 50.
    EXPECT_EQ(imageRect({}, {400, 200}, {200, 200}), QRectF(0, 50, 200, 100));
}

TEST(CanvasMathTests, ZoomLimitsAndAnchor) {
    State state;
    const QSizeF image(400, 200), bounds(200, 200);
    // The sixteenth step would reach about 35.5, so it is held at 32 and the remaining steps
    // change nothing.
    for (int i = 0; i < 20; ++i) setZoom(state, state.zoom * 1.25, {100, 100}, image, bounds);
    EXPECT_DOUBLE_EQ(state.zoom, 32);
    // NaN falls back to the fitted zoom; it neither keeps the former 32 nor spreads into the pan.
    setZoom(state, std::numeric_limits<double>::quiet_NaN(), {100, 100}, image, bounds);
    EXPECT_DOUBLE_EQ(state.zoom, 1);
    setZoom(state, 0.5, {100, 100}, image, bounds);
    EXPECT_DOUBLE_EQ(state.zoom, 1);
    // The image point under the anchor stays there.
    setZoom(state, 4, {150, 100}, image, bounds);
    const QRectF rect = imageRect(state, image, bounds);
    // At zoom 1 the image spans x 0 to 200, so the anchor at 150 lies at 0.75 of its width. At
    // zoom 4 it is 800 wide and has to start at -450 for that to hold.
    EXPECT_NEAR((150 - rect.x()) / rect.width(), 0.75, 1e-9);
}

TEST(CanvasMathTests, PanStaysInsideTheEdges) {
    State state;
    const QSizeF image(400, 200), bounds(200, 200);
    state.pan = {50, 50};
    clampPan(state, image, bounds);
    EXPECT_EQ(state.pan, QPointF(0, 0));  // at zoom 1 nothing moves
    state.zoom = 2;                       // 400 × 200 on a 200 × 200 view
    state.pan = {500, 500};
    clampPan(state, image, bounds);
    // The pan may reach half the overhang: (400 - 200) / 2 = 100 across, and 0 down because the
    // height fits exactly.
    EXPECT_EQ(state.pan, QPointF(100, 0));
    // A larger view pulls the image back.
    clampPan(state, image, {360, 100});  // fit 0.5: 400 wide, 20 to spare each side
    EXPECT_EQ(state.pan, QPointF(20, 0));
    // Without an image the pan stays at 0.
    State empty;
    setZoom(empty, 3, {0, 0}, QSizeF(), bounds);
    EXPECT_EQ(empty.pan, QPointF(0, 0));
}

TEST(CanvasMathTests, ActualSizeAtDevicePixelRatios) {
    // 4000 px into 1000 pt: fit 0.25; at ratio 2 one pixel is half a point.
    EXPECT_DOUBLE_EQ(actualSizeZoom({4000, 2000}, {1000, 1000}, 1), 4);
    EXPECT_DOUBLE_EQ(actualSizeZoom({4000, 2000}, {1000, 1000}, 2), 2);
    // One pixel per device pixel would need a zoom of 0.15 here, below the lower limit, so the
    // result is 1.
    EXPECT_DOUBLE_EQ(actualSizeZoom({300, 300}, {1000, 1000}, 2), 1);
    EXPECT_DOUBLE_EQ(wheelFactor(100, 0, true), std::exp(1.0));
    EXPECT_DOUBLE_EQ(wheelFactor(0, 240, false), std::exp(0.2));
}

TEST(PhotoCanvasTests, KeysZoomAndOthersPassOn) {
    testing::ViewHarness view;
    view.load(
        "import QtQuick\nimport Paxellon.Viewer\nItem { width: 200; height: 200\n"
        "property int passed: 0\n"
        "PhotoCanvas { objectName: \"canvas\"; anchors.fill: parent; focus: true }\n"
        "Keys.onPressed: event => { passed += 1 } }");
    auto* canvas = qobject_cast<PhotoCanvas*>(view.item("canvas"));
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    canvas->update(image, 7);
    canvas->forceActiveFocus();
    view.key(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1.25);
    view.key(Qt::Key_0);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    view.key(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    view.key(Qt::Key_F);
    view.key(Qt::Key_Escape);
    // Only F and Escape reach the parent. Minus at zoom 1 has no effect, yet the canvas still
    // consumes it.
    EXPECT_EQ(view.root()->property("passed").toInt(), 2);
    // A sharper image of the same photo keeps the framing; another photo resets it.
    canvas->setZoom(3, {100, 100});
    QImage sharper(800, 400, QImage::Format_RGB32);
    canvas->update(sharper, 7);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 3);
    // The image is the same as before, so the changed id alone causes the reset.
    canvas->update(sharper, 8);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
}

TEST(PhotoCanvasTests, DragAndDoubleClick) {
    testing::ViewHarness view;
    view.load(
        "import QtQuick\nimport Paxellon.Viewer\n"
        "PhotoCanvas { objectName: \"canvas\"; width: 200; height: 200 }");
    auto* canvas = qobject_cast<PhotoCanvas*>(view.item("canvas"));
    QImage image(4000, 2000, QImage::Format_RGB32);
    image.fill(Qt::blue);
    canvas->update(image, 1);
    QTest::mouseDClick(view.window(), Qt::LeftButton, {}, QPoint(100, 100));
    // 4000 pixels fitted into 200 points is a scale of 0.05, so one pixel per point needs zoom 20;
    // at a device ratio of 2 it is 10.
    const double expected = 20.0 / view.window()->effectiveDevicePixelRatio();
    EXPECT_DOUBLE_EQ(canvas->zoom(), std::min(expected, 32.0));
    const QPointF before = canvas->pan();
    view.press({100, 100});
    QTest::mouseMove(view.window(), QPoint(130, 90));
    view.release({130, 90});
    // The pan follows the pointer one to one, since the enlarged image overhangs the view by far
    // more than this drag.
    EXPECT_EQ(canvas->pan() - before, QPointF(30, -10));
    QTest::mouseDClick(view.window(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    EXPECT_EQ(canvas->pan(), QPointF(0, 0));
}

}  // namespace
}  // namespace pax
