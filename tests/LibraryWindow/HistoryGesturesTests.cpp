/*
 * Sends made-up trackpad wheel events to a window holding a grid, a text field, a slider and a
 * sideways strip, and counts the back and forward steps HistoryGestures reports. Gestures loads
 * the scene and builds whole swipes from single events; the tests then vary the place, distance,
 * direction and enabled state.
 */
#include "LibraryWindow/HistoryGestures.h"
#include "support/ViewHarness.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QWheelEvent>

#include <gtest/gtest.h>

using pax::HistoryGestures;
using pax::testing::ViewHarness;

namespace {

// A grid that scrolls vertically, a search field, a slider and a strip that
// scrolls sideways, with the gestures watching their window.
const char* const scene = R"(
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.LibraryWindow
Item {
    id: root
    width: 600; height: 400
    property int backs: 0
    property int forwards: 0
    property alias gestures: gestures
    HistoryGestures {
        id: gestures
        window: root.Window.window
        onBack: root.backs += 1
        onForward: root.forwards += 1
    }
    ListView {
        objectName: "grid"; x: 0; y: 0; width: 300; height: 300
        model: 100; delegate: Rectangle { width: 300; height: 40; color: "#222" }
    }
    TextField { objectName: "search"; x: 310; y: 0; width: 280; height: 40 }
    Slider { objectName: "slider"; x: 310; y: 60; width: 280; height: 40 }
    ListView {
        objectName: "strip"; x: 310; y: 120; width: 280; height: 60; orientation: ListView.Horizontal
        model: 40; delegate: Rectangle { width: 60; height: 60; color: "#333" }
    }
})";

struct Gestures {
    ViewHarness view;
    Gestures() { view.load(QString::fromLatin1(scene)); }

    // sendEvent delivers before it returns, so the counts can be read straight after a swipe.
    void wheel(QPointF at, Qt::ScrollPhase phase, QPoint pixels) {
        QWheelEvent event(at, view.window()->mapToGlobal(at), pixels, pixels * 8, Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(view.window(), &event);
    }
    // One two-finger gesture: begin, moves, end, then the momentum tail.
    void swipe(QPointF at, int dx, int dy) {
        wheel(at, Qt::ScrollBegin, {});
        // The distance is split over four updates with integer division, so 120 arrives as four
        // moves of 30.
        for (int i = 0; i < 4; ++i) wheel(at, Qt::ScrollUpdate, QPoint(dx / 4, dy / 4));
        wheel(at, Qt::ScrollEnd, {});
        // Each momentum event carries the full dx, 600 in all for a swipe of 120, so counting the
        // tail would give extra steps.
        for (int i = 0; i < 5; ++i) wheel(at, Qt::ScrollMomentum, QPoint(dx, 0));
    }
    int backs() const { return view.root()->property("backs").toInt(); }
    int forwards() const { return view.root()->property("forwards").toInt(); }
};

}  // namespace

TEST(HistoryGesturesTests, AHorizontalSwipeOverTheGridStepsOnceAtItsEnd) {
    Gestures g;
    g.swipe({150, 150}, 120, 8);
    EXPECT_EQ(g.backs(), 1);
    g.swipe({150, 150}, -120, 0);
    EXPECT_EQ(g.forwards(), 1);
    // 76 is too short to step, though its momentum adds up to 380.
    g.swipe({150, 150}, 76, 0);
    EXPECT_EQ(g.backs(), 1);
    g.swipe({150, 150}, 0, -200);
    // The total is still the one back and one forward from above, so the vertical swipe added
    // neither.
    EXPECT_EQ(g.backs() + g.forwards(), 2);
}

TEST(HistoryGesturesTests, GesturesOverTextSlidersAndSidewaysStripsNeverStep) {
    Gestures g;
    // The points lie in the search field, the slider and the strip, in that order. 200 is more
    // than the 120 that steps over the grid.
    for (const QPointF at : {QPointF(400, 20), QPointF(400, 80), QPointF(400, 150)}) g.swipe(at, 200, 0);
    EXPECT_EQ(g.backs(), 0);
    EXPECT_FALSE(HistoryGestures::isHistorySwipeTarget(nullptr));
    EXPECT_TRUE(HistoryGestures::isHistorySwipeTarget(HistoryGestures::itemAt(g.view.window(), {150, 150})));
}

TEST(HistoryGesturesTests, NothingStepsWhileDisabled) {
    Gestures g;
    auto* gestures = g.view.root()->property("gestures").value<QObject*>();
    gestures->setProperty("enabled", false);
    g.swipe({150, 150}, 200, 0);
    EXPECT_EQ(g.backs(), 0);
    gestures->setProperty("enabled", true);
    // The same swipe now steps, and the count of 1 shows the earlier one was not kept for later.
    g.swipe({150, 150}, 200, 0);
    EXPECT_EQ(g.backs(), 1);
}
