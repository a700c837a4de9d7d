#include "Browse/MediaCollectionCoordinator.h"
#include "Browse/UniformMediaGridGeometry.h"
#include "BrowseTestSupport.h"
#include "GridViewTestModel.h"
#include "Previews/GridPreviewActivity.h"
#include "support/Eventually.h"
#include "support/HandClock.h"
#include "support/HandledSoFar.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::BrowseLogCapture;
using testing::eventually;
using testing::GridViewTestModel;
using testing::ViewHarness;

// A media grid over a test model in a window of its own; every cell counts
// itself when made, so reuse shows.
class Grid {
public:
    explicit Grid(int count, int width = 1000, int height = 600) : model(count) {
        view.setContextObject(QStringLiteral("gridModel"), &model);
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Browse\n"
                           "MediaCollectionView {\n"
                           "  id: root\n"
                           "  property int made: 0\n"
                           "  model: gridModel; count: gridModel.count; generation: gridModel.generation\n"
                           "  cell: Component { Rectangle { color: \"#404040\"\n"
                           "    width: GridView.view.itemSide; height: width\n"
                           "    property string shown: model.label\n"
                           "    Component.onCompleted: root.made += 1 } } }"),
            width, height);
        coordinator =
            qobject_cast<MediaCollectionCoordinator*>(view.root()->property("coordinator").value<QObject*>());
        grid = view.item(QStringLiteral("mediaCollectionGrid"));
        coordinator->setPreviewActivity(&activity);
        // The reports of the new view come and go before the test looks.
        EXPECT_TRUE(settled());
        displays = std::make_unique<QSignalSpy>(view.root(), SIGNAL(display(int)));
        visibleIndexes = std::make_unique<QSignalSpy>(view.root(), SIGNAL(visibleIndexChange(int, bool)));
        ranges = std::make_unique<QSignalSpy>(view.root(), SIGNAL(visibleRange(int, int)));
        targetsReached = std::make_unique<QSignalSpy>(view.root(), SIGNAL(scrolledToTarget()));
        keyMoves = std::make_unique<QSignalSpy>(view.root(), SIGNAL(keyMoved(int, int, int)));
        activations = std::make_unique<QSignalSpy>(view.root(), SIGNAL(activated(int)));
    }
    int current() const { return view.root()->property("currentIndex").toInt(); }
    void focusCell(int index) {
        QMetaObject::invokeMethod(view.root(), "focusCell", Q_ARG(QVariant, index));
        ViewHarness::settle();
    }
    // Whether the cell lies wholly inside the grid's window.
    bool wholeOnScreen(int index) const {
        auto* cell = cellAt(index);
        if (!cell) return false;
        const auto placed = cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height()));
        return placed.top() >= 0 && placed.bottom() <= view.window()->height();
    }

    QQuickItem* itemAt(int index) const {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        return item;
    }
    // The cell the owner's component made at an index.
    QQuickItem* cellAt(int index) const { return itemAt(index); }
    // The geometry's y at the top of the viewport.
    double top() const {
        return grid->property("contentY").toDouble() - grid->property("originY").toDouble() +
               grid->property("topMargin").toDouble();
    }
    void scrollTo(double geometryTop) {
        grid->setProperty("contentY", geometryTop - grid->property("topMargin").toDouble() +
                                          grid->property("originY").toDouble());
    }
    bool settled() {
        return eventually([&] { return !coordinator->reportPending(); });
    }
    const UniformMediaGridGeometry& geometry() const { return coordinator->geometry(); }
    int made() const { return view.root()->property("made").toInt(); }

    GridViewTestModel model;
    GridPreviewActivity activity{std::chrono::milliseconds(450)};
    ViewHarness view;
    MediaCollectionCoordinator* coordinator = nullptr;
    QQuickItem* grid = nullptr;
    std::unique_ptr<QSignalSpy> displays;
    std::unique_ptr<QSignalSpy> visibleIndexes;
    std::unique_ptr<QSignalSpy> ranges;
    std::unique_ptr<QSignalSpy> targetsReached;
    std::unique_ptr<QSignalSpy> keyMoves;
    std::unique_ptr<QSignalSpy> activations;
};

TEST(MediaCollectionView, TilesSitOnTheGeometrysFramesAtTheirSide) {
    struct Case {
        int width;
        double tile;
        int columns;
        double side;
    };
    // 150 wide: one column of the minimum side, wider than the view.
    for (const Case c : {Case{1000, 170, 5, 184}, Case{800, 170, 4, 183}, Case{1200, 120, 8, 135},
                         Case{300, 170, 1, 268}, Case{150, 170, 1, 170}}) {
        Grid grid(100, c.width, 600);
        grid.view.root()->setProperty("tileSize", c.tile);
        ViewHarness::settle();
        QMetaObject::invokeMethod(grid.grid, "forceLayout");
        ASSERT_TRUE(grid.settled());
        EXPECT_EQ(grid.coordinator->columns(), c.columns) << c.width;
        EXPECT_EQ(grid.coordinator->itemSide(), c.side) << c.width;
        EXPECT_EQ(grid.geometry(), UniformMediaGridGeometry::make(100, c.width, c.tile));
        for (const int index : {0, c.columns - 1, c.columns, c.columns + 1}) {
            auto* cell = grid.cellAt(index);
            ASSERT_NE(cell, nullptr) << c.width << " " << index;
            const auto placed = cell->mapRectToItem(qobject_cast<QQuickItem*>(grid.view.root()),
                                                    QRectF(0, 0, cell->width(), cell->height()));
            const auto frame = grid.geometry().frameOfItem(index).translated(0, -grid.top());
            EXPECT_EQ(placed, frame) << c.width << " " << index;
            EXPECT_EQ(cell->property("shown").toString(), QStringLiteral("item %1").arg(index));
        }
    }
}

TEST(MediaCollectionView, AScrollBurstGivesOneReportAfterTheLastMove) {
    BrowseLogCapture log;
    Grid grid(10'000);
    const auto& geometry = grid.geometry();
    ASSERT_EQ(geometry.columns, 5);
    // The viewport's centre falls inside the tile of row 40, column 2.
    const double finalTop = geometry.frameOfItem(200).center().y() - 300;
    for (int step = 10; step >= 0; --step) grid.scrollTo(finalTop - 40 * step);
    // Nothing reported while the burst lasts, and the previews were told the grid is moving.
    EXPECT_TRUE(grid.coordinator->reportPending());
    EXPECT_EQ(grid.displays->size(), 0);
    EXPECT_FALSE(grid.activity.isSettled());
    ASSERT_TRUE(eventually([&] { return grid.displays->size() == 1; }));
    ASSERT_TRUE(grid.settled());
    EXPECT_EQ(grid.displays->size(), 1);
    EXPECT_EQ(grid.displays->first().at(0).toInt(), 202);
    ASSERT_EQ(grid.visibleIndexes->size(), 1);
    EXPECT_EQ(grid.visibleIndexes->first().at(0).toInt(), 202);
    ASSERT_EQ(grid.ranges->size(), 1);
    const auto [first, last] = geometry.itemRange(finalTop, finalTop + 600, 0);
    EXPECT_EQ(grid.ranges->first().at(0).toLongLong(), first);
    EXPECT_EQ(grid.ranges->first().at(1).toLongLong(), last);
    const auto settledLines = log.linesStartingWith(QStringLiteral("viewport settled"));
    ASSERT_FALSE(settledLines.isEmpty());
    EXPECT_TRUE(settledLines.last().startsWith(
        QStringLiteral("viewport settled index=202 source=items visible_cells=")))
        << settledLines.last().toStdString();
    EXPECT_TRUE(
        settledLines.last().endsWith(QStringLiteral(" viewport_y=%1").arg(finalTop + 300, 0, 'f', 0)));

    // Another report at the same centre shows it again but is no change of the centre item.
    grid.scrollTo(finalTop + 1);
    ASSERT_TRUE(eventually([&] { return grid.displays->size() == 2; }));
    EXPECT_EQ(grid.visibleIndexes->size(), 1);
}

// The report waits until the grid has been still for 90 ms on its clock: a
// scroll before then puts it off again, counted from that scroll.
TEST(MediaCollectionView, TheReportComesOnceTheGridHasBeenStillForNinetyMilliseconds) {
    Grid grid(10'000);
    testing::HandClock clock;
    grid.coordinator->setTime(clock.time());
    const double finalTop = grid.geometry().frameOfItem(200).center().y() - 300;
    grid.scrollTo(finalTop - 40);
    clock.advance(60ms);
    grid.scrollTo(finalTop);
    clock.advance(89ms);
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_TRUE(grid.coordinator->reportPending());
    EXPECT_EQ(grid.displays->size(), 0) << "reported before the grid was still for 90 ms";
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return grid.displays->size() == 1; }));
    EXPECT_FALSE(grid.coordinator->reportPending());
    EXPECT_EQ(grid.displays->first().at(0).toInt(), 202);
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_EQ(grid.displays->size(), 1);
}

// A grid at its top is left there by a reload that keeps the user's place, so
// a report tells whether the view stands at the top; leaving it or coming
// back is a change even while the centre item stays the same.
TEST(MediaCollectionView, AReportTellsWhetherTheGridStandsAtItsTop) {
    Grid grid(10'000);
    ASSERT_EQ(grid.top(), 0);
    for (const auto& [top, atTop] : {std::pair{10.0, false}, std::pair{0.0, true}, std::pair{4.0, false}}) {
        const auto reports = grid.visibleIndexes->size();
        grid.scrollTo(top);
        ASSERT_TRUE(eventually([&] { return grid.visibleIndexes->size() == reports + 1; })) << top;
        ASSERT_TRUE(grid.settled());
        const auto report = grid.visibleIndexes->last();
        // The same centre item all along: only the top changed.
        EXPECT_EQ(report.at(0).toInt(), 7) << top;
        EXPECT_EQ(report.at(1).toBool(), atTop) << top;
    }
}

// Notches of a mouse wheel (negative: towards the end) over the middle of the grid.
void turnWheel(const Grid& grid, int notches) {
    const QPointF at(500, 300);
    QWheelEvent event(at, grid.view.window()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid.view.window(), &event);
}

TEST(MediaCollectionView, AWheelNotchMovesAFixedDistanceAndEachBurstSettles) {
    Grid grid(100'000);
    const double notch = MediaCollectionCoordinator::wheelNotchDistance();
    ASSERT_GT(notch, 0);
    QSignalSpy settles(&grid.activity, SIGNAL(isSettledChanged()));
    double expected = grid.top();
    for (int burst = 0; burst < 3; ++burst) {
        for (int step = 0; step < 12; ++step) {
            turnWheel(grid, -1);
            expected += notch;
            ASSERT_EQ(grid.top(), expected) << burst << " " << step;
        }
        // No glide: the burst ends where its last notch put it, with one report.
        ASSERT_TRUE(eventually([&] { return grid.displays->size() == burst + 1; }));
        ASSERT_TRUE(eventually([&] { return grid.activity.isSettled(); }));
        EXPECT_EQ(grid.top(), expected);
    }
    // Unsettled and settled again once per burst.
    EXPECT_EQ(settles.size(), 6);
    turnWheel(grid, 2);
    EXPECT_EQ(grid.top(), expected - 2 * notch);
}

TEST(MediaCollectionView, TheWheelStopsAtEitherEnd) {
    Grid grid(100);
    turnWheel(grid, 3);
    EXPECT_EQ(grid.top(), 0);
    const double end = grid.geometry().contentHeight() - 600;
    turnWheel(grid, -1000);
    EXPECT_NEAR(grid.top(), end, 0.5);
    turnWheel(grid, -1);
    EXPECT_NEAR(grid.top(), end, 0.5);
    // A grid shorter than its view does not move.
    Grid small(3);
    turnWheel(small, -5);
    EXPECT_EQ(small.top(), 0);
}

TEST(MediaCollectionView, AMoveBeyondFourViewportsOrTwoThousandPointsIsADeepJump) {
    struct Case {
        int height;
        double move;
        bool deep;
    };
    for (const Case c :
         {Case{300, 1500, false}, Case{300, 2500, true}, Case{600, 2300, false}, Case{600, 2500, true}}) {
        Grid grid(100'000, 1000, c.height);
        grid.scrollTo(1000);
        grid.scrollTo(1000 + c.move);
        EXPECT_EQ(grid.coordinator->deepJumpRunning(), c.deep) << c.height << " " << c.move;
    }
}

TEST(MediaCollectionView, ADeepJumpEndsSupersededOrWhenItsItemsAreShown) {
    BrowseLogCapture log;
    Grid grid(100'000);
    grid.scrollTo(1000);
    grid.scrollTo(50'000);
    grid.scrollTo(900'000);  // before the first has settled
    const auto ends = [&] { return log.linesStartingWith(QStringLiteral("grid deep jump outcome=")); };
    ASSERT_EQ(ends().size(), 1);
    EXPECT_TRUE(
        ends().first().startsWith(QStringLiteral("grid deep jump outcome=superseded visible_index=")));
    EXPECT_TRUE(grid.coordinator->deepJumpRunning());
    ASSERT_TRUE(eventually([&] { return grid.displays->size() == 1; }));
    EXPECT_FALSE(grid.coordinator->deepJumpRunning());
    ASSERT_EQ(ends().size(), 2);
    const int centre = grid.displays->first().at(0).toInt();
    EXPECT_TRUE(ends().last().startsWith(
        QStringLiteral(
            "grid deep jump outcome=items-materialized-images-may-be-pending visible_index=%1 elapsed_ms=")
            .arg(centre)));
    EXPECT_EQ(grid.geometry().rowAtY(900'000 + 300), centre / 5);
}

TEST(MediaCollectionView, AReloadForgetsTheCentreItemAndOnlyANewGenerationOrCountReloads) {
    struct Case {
        int count;
        qint64 generation;
        bool reload;
    };
    for (const Case c : {Case{500, 2, true}, Case{600, 1, true}, Case{500, 1, false}}) {
        BrowseLogCapture log;
        Grid grid(500);
        grid.scrollTo(2000);
        ASSERT_TRUE(eventually([&] { return grid.visibleIndexes->size() == 1; }));
        ASSERT_TRUE(grid.settled());
        const int centre = grid.visibleIndexes->first().at(0).toInt();
        grid.model.reset(c.count, c.generation);
        grid.scrollTo(2000);
        ASSERT_TRUE(grid.settled());
        if (c.reload) {
            // The same centre again, reported anew: a reload forgets what was reported.
            ASSERT_EQ(grid.visibleIndexes->size(), 2) << c.count;
            EXPECT_EQ(grid.visibleIndexes->last().at(0).toInt(), centre);
            const auto reloads = log.linesStartingWith(QStringLiteral("grid snapshot reload"));
            ASSERT_EQ(reloads.size(), 1);
            EXPECT_TRUE(reloads.first().startsWith(
                QStringLiteral("grid snapshot reload items=%1 elapsed_ms=").arg(c.count)));
        } else {
            EXPECT_EQ(grid.visibleIndexes->size(), 1);
            EXPECT_TRUE(log.linesStartingWith(QStringLiteral("grid snapshot reload")).isEmpty());
        }
    }
}

TEST(MediaCollectionView, AChangedRowRedrawsItsCellInPlace) {
    Grid grid(500);
    auto* cell = grid.cellAt(3);
    ASSERT_NE(cell, nullptr);
    const int made = grid.made();
    grid.model.setLabel(3, QStringLiteral("loaded"));
    ViewHarness::settle();
    EXPECT_EQ(grid.cellAt(3), cell);
    EXPECT_EQ(cell->property("shown").toString(), QStringLiteral("loaded"));
    EXPECT_EQ(grid.cellAt(4)->property("shown").toString(), QStringLiteral("item 4"));
    EXPECT_EQ(grid.made(), made);
}

TEST(MediaCollectionView, AMillionItemsScrollOnReusedCells) {
    Grid grid(1'000'000);
    const auto& geometry = grid.geometry();
    const double lastTop = geometry.contentHeight() - 600;
    for (int jump = 0; jump <= 12; ++jump) {
        grid.scrollTo(lastTop * ((jump * 7) % 13) / 12.0);
        ViewHarness::settle();
    }
    grid.scrollTo(lastTop / 2);
    ASSERT_TRUE(grid.settled());
    // The rows on screen and one kept ready on each side, twice over while a
    // jump lays out the new rows before it lets go of the old: not a cell per jump.
    const auto rowsKept = static_cast<int>(600 / geometry.pitch()) + 3;
    EXPECT_LE(grid.made(), 2 * rowsKept * geometry.columns);
    const int centre = grid.displays->last().at(0).toInt();
    EXPECT_EQ(geometry.rowAtY(lastTop / 2 + 300), centre / geometry.columns);
    ASSERT_NE(grid.cellAt(centre), nullptr);
    EXPECT_EQ(grid.cellAt(centre)->property("shown").toString(), QStringLiteral("item %1").arg(centre));
}

TEST(MediaCollectionView, AScrollTargetIsCentredAndReachedOnce) {
    Grid grid(10'000);
    const double start = grid.top();
    grid.view.root()->setProperty("scrollTargetIndex", 10'000);  // out of range: ignored
    ViewHarness::settle();
    EXPECT_EQ(grid.top(), start);
    EXPECT_EQ(grid.targetsReached->size(), 0);

    grid.view.root()->setProperty("scrollTargetIndex", 6'002);
    ASSERT_TRUE(eventually([&] { return grid.targetsReached->size() == 1; }));
    auto* cell = grid.cellAt(6'002);
    ASSERT_NE(cell, nullptr);
    const auto placed = cell->mapRectToItem(qobject_cast<QQuickItem*>(grid.view.root()),
                                            QRectF(0, 0, cell->width(), cell->height()));
    EXPECT_LT(std::abs(placed.center().y() - 300), grid.geometry().pitch() / 2);
    // The report made on arrival names the target's row.
    ASSERT_FALSE(grid.visibleIndexes->isEmpty());
    EXPECT_EQ(grid.visibleIndexes->last().at(0).toInt() / 5, 6'002 / 5);
    ASSERT_TRUE(grid.settled());
    EXPECT_EQ(grid.targetsReached->size(), 1);
}

// A target already whole on the screen (the photo a closing viewer showed,
// opened from where the grid stands) leaves the grid where it is. Fault
// caught: the grid centred it and jumped by over a row, so the next click
// landed on another tile.
TEST(MediaCollectionView, AScrollTargetAlreadyInViewLeavesTheGridWhereItStands) {
    Grid grid(10'000);
    // A top between rows, as a hand leaves it.
    grid.scrollTo(grid.geometry().frameOfItem(20 * 5).top() + 37);
    ASSERT_TRUE(grid.settled());
    const double start = grid.top();
    const int target = 21 * 5 + 3;
    ASSERT_TRUE(grid.wholeOnScreen(target));
    grid.view.root()->setProperty("scrollTargetIndex", target);
    ASSERT_TRUE(eventually([&] { return grid.targetsReached->size() == 1; }));
    EXPECT_EQ(grid.top(), start);
}

// The keyboard comes in by Tab on the first cell in view, which takes the
// focus; the arrows move along and across rows, held at the grid's ends (a
// row down from above a shorter last row lands on its last cell), and tell
// where from and with which keys; Return activates the current cell.
TEST(MediaCollectionView, TheKeyboardComesInByTabAndTheArrowsMoveTheCurrentCell) {
    // Five columns; the fifth row holds 20, 21 and 22.
    Grid grid(23);
    ASSERT_EQ(grid.coordinator->columns(), 5);
    grid.view.key(Qt::Key_Tab);
    ASSERT_TRUE(grid.grid->hasActiveFocus());
    EXPECT_EQ(grid.current(), 0);
    ASSERT_NE(grid.cellAt(0), nullptr);
    EXPECT_TRUE(grid.cellAt(0)->hasActiveFocus());

    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    for (const Case c : {Case{0, Qt::Key_Right, 1}, Case{1, Qt::Key_Down, 6}, Case{6, Qt::Key_Left, 5},
                         Case{5, Qt::Key_Up, 0}, Case{0, Qt::Key_Up, 0}, Case{0, Qt::Key_Left, 0},
                         Case{4, Qt::Key_Right, 5}, Case{17, Qt::Key_Down, 22}, Case{19, Qt::Key_Down, 22},
                         Case{21, Qt::Key_Down, 21}, Case{22, Qt::Key_Right, 22}}) {
        grid.focusCell(c.from);
        grid.keyMoves->clear();
        grid.view.key(c.key, Qt::ShiftModifier);
        EXPECT_EQ(grid.current(), c.to) << c.from << " " << c.key;
        ASSERT_EQ(grid.keyMoves->size(), 1) << c.from << " " << c.key;
        EXPECT_EQ(grid.keyMoves->first().at(0).toInt(), c.to);
        EXPECT_EQ(grid.keyMoves->first().at(1).toInt(), c.from);
        EXPECT_TRUE(grid.keyMoves->first().at(2).toInt() & Qt::ShiftModifier);
        ASSERT_NE(grid.cellAt(c.to), nullptr);
        EXPECT_TRUE(grid.cellAt(c.to)->hasActiveFocus()) << c.to;
    }
    grid.view.key(Qt::Key_Return);
    ASSERT_EQ(grid.activations->size(), 1);
    EXPECT_EQ(grid.activations->first().at(0).toInt(), grid.current());
}

// The current cell stays in view as the arrows take it past the viewport's
// bottom, the grid moving only as far as that needs (the cell's bottom at the
// viewport's), and a Tab back into a grid scrolled away from it starts on
// the first cell in view.
TEST(MediaCollectionView, TheCurrentCellStaysInViewAsTheArrowsGoAndTheGridMovesNoMoreThanThat) {
    Grid grid(1'000);
    grid.view.key(Qt::Key_Tab);
    ASSERT_EQ(grid.current(), 0);
    for (int press = 0; press < 10; ++press) {
        grid.view.key(Qt::Key_Down);
        ASSERT_TRUE(grid.wholeOnScreen(grid.current())) << grid.current();
    }
    EXPECT_EQ(grid.current(), 50);
    const auto& geometry = grid.geometry();
    // Past the cell's bottom, only its row's spacing shows.
    const double below = grid.top() + 600 - geometry.frameOfItem(50).bottom();
    EXPECT_GE(below, 0);
    EXPECT_LE(below, geometry.spacing + 0.5);

    grid.scrollTo(geometry.frameOfItem(500).top());
    ASSERT_TRUE(grid.settled());
    // The keyboard goes elsewhere, and comes back by Tab.
    grid.grid->setFocus(false);
    ASSERT_FALSE(grid.grid->hasActiveFocus());
    grid.view.key(Qt::Key_Tab);
    ASSERT_TRUE(grid.grid->hasActiveFocus());
    EXPECT_EQ(grid.current(), 500);
}

TEST(MediaCollectionView, AScrollToTopTokenWhileEmptyIsSpentWithoutScrolling) {
    Grid grid(0);
    grid.view.root()->setProperty("scrollToTopToken", 1);
    ViewHarness::settle();
    grid.model.reset(1'000, 2);
    ViewHarness::settle();
    grid.scrollTo(5'000);
    ViewHarness::settle();
    EXPECT_EQ(grid.top(), 5'000);
    grid.view.root()->setProperty("scrollToTopToken", 2);
    ASSERT_TRUE(eventually([&] { return grid.top() == 0; }));
}

TEST(MediaCollectionView, HalfAPointOfTileSizeOrWidthChangesNothing) {
    Grid grid(100, 1000, 600);
    QSignalSpy relayouts(grid.coordinator, &MediaCollectionCoordinator::geometryChanged);
    grid.view.root()->setProperty("tileSize", 170.5);
    grid.view.root()->setProperty("width", 1000.5);
    ViewHarness::settle();
    EXPECT_EQ(relayouts.size(), 0);
    EXPECT_EQ(grid.geometry(), UniformMediaGridGeometry::make(100, 1000, 170));
    grid.view.root()->setProperty("tileSize", 230.0);
    ViewHarness::settle();
    EXPECT_EQ(grid.geometry(), UniformMediaGridGeometry::make(100, 1000, 230));
    grid.view.root()->setProperty("width", 1400.0);
    ViewHarness::settle();
    EXPECT_EQ(grid.geometry(), UniformMediaGridGeometry::make(100, 1400, 230));
    EXPECT_EQ(grid.grid->property("cellWidth").toDouble(), grid.geometry().pitch());
}

TEST(MediaCollectionView, AViewportOverTheGapBetweenRowsReportsTheItemUnderItsCentre) {
    BrowseLogCapture log;
    Grid grid(100, 1000, 8);
    const auto& geometry = grid.geometry();
    // Rows 0 and 1 are 12 points apart; the 8-point viewport sees only the gap.
    const double gapTop = geometry.frameOfItem(0).bottom() + 2;
    grid.scrollTo(gapTop);
    ASSERT_TRUE(eventually([&] { return grid.displays->size() == 1; }));
    const auto expected = geometry.indexAtPoint(500, gapTop + 4);
    ASSERT_TRUE(expected);
    EXPECT_EQ(grid.displays->first().at(0).toLongLong(), *expected);
    const QString y = QString::number(gapTop + 4, 'f', 0);
    const auto fallbacks = log.linesStartingWith(QStringLiteral("viewport geometry fallback"));
    ASSERT_FALSE(fallbacks.isEmpty());
    EXPECT_EQ(fallbacks.last(),
              QStringLiteral("viewport geometry fallback index=%1 viewport_y=%2").arg(*expected).arg(y));
    const auto settledLines = log.linesStartingWith(QStringLiteral("viewport settled"));
    ASSERT_FALSE(settledLines.isEmpty());
    EXPECT_TRUE(settledLines.last().startsWith(
        QStringLiteral("viewport settled index=%1 source=geometry").arg(*expected)));
}

}  // namespace
}  // namespace pax
