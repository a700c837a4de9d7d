#pragma once

// MediaCollectionCoordinator: what the media grid (MediaCollectionView.qml, a
// GridView) decides, kept out of QML. It lays the grid out with
// UniformMediaGridGeometry, turns every scroll into one debounced viewport
// report (the centre item and the visible range) 90 ms after the last event,
// watches for deep jumps, and brings scroll targets into view. The 90 ms are
// measured on the continuous clock handed to it (the machine's unless a test
// gives its own). The GridView
// is handed in as `view`; the coordinator reads its scroll position and asks
// it for its items, so nothing is stored per item here. A wheel notch moves
// the view by a fixed distance and stops there, instead of adding speed to a
// flick that glides on: a wheel burst settles once its last notch is applied.

#include "Browse/BrowseLog.h"
#include "Browse/UniformMediaGridGeometry.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

class QWheelEvent;

#include <cstdint>
#include <optional>

namespace pax {

class GridPreviewActivity;

class MediaCollectionCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
    // The generation and the token are counts, numbers to QML (exact far past any
    // count reached), as Qt's QML tooling has no type for a 64-bit integer.
    Q_PROPERTY(double generation READ generation WRITE setGeneration NOTIFY generationChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(double tileSize READ tileSize WRITE setTileSize NOTIFY tileSizeChanged)
    Q_PROPERTY(double scrollToTopToken READ scrollToTopToken WRITE setScrollToTopToken NOTIFY
                   scrollToTopTokenChanged)
    Q_PROPERTY(int scrollTargetIndex READ scrollTargetIndex WRITE setScrollTargetIndex NOTIFY
                   scrollTargetIndexChanged)
    Q_PROPERTY(double viewportWidth READ viewportWidth WRITE setViewportWidth NOTIFY geometryChanged)
    Q_PROPERTY(int columns READ columns NOTIFY geometryChanged)
    Q_PROPERTY(double itemSide READ itemSide NOTIFY geometryChanged)
    Q_PROPERTY(double pitch READ pitch NOTIFY geometryChanged)
    Q_PROPERTY(double spacing READ spacing NOTIFY geometryChanged)
    Q_PROPERTY(double inset READ inset NOTIFY geometryChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY geometryChanged)
    // The GridView's width: its columns follow from its own width, so it is
    // exactly the geometry's columns wide (with the left inset).
    Q_PROPERTY(double gridWidth READ gridWidth NOTIFY geometryChanged)
    Q_PROPERTY(bool deepJumpRunning READ deepJumpRunning NOTIFY deepJumpRunningChanged)
    Q_PROPERTY(bool reportPending READ reportPending NOTIFY reportPendingChanged)

public:
    static constexpr int scrollReportDelayMs = 90;
    static constexpr double minimumDeepJump = 2000;
    // A wheel notch (120 eighths of a degree) moves the view this many lines.
    static constexpr double wheelLineHeight = 20;

    explicit MediaCollectionCoordinator(QObject* parent = nullptr);
    ~MediaCollectionCoordinator() override;

    QQuickItem* view() const;
    void setView(QQuickItem* view);
    qint64 generation() const { return generation_; }
    void setGeneration(qint64 generation);
    int count() const { return count_; }
    void setCount(int count);
    double tileSize() const { return tileSize_; }
    void setTileSize(double size);
    qint64 scrollToTopToken() const { return scrollToTopToken_; }
    void setScrollToTopToken(qint64 token);
    int scrollTargetIndex() const { return scrollTargetIndex_; }
    void setScrollTargetIndex(int index);
    double viewportWidth() const { return geometry_.width; }
    void setViewportWidth(double width);

    const UniformMediaGridGeometry& geometry() const { return geometry_; }
    int columns() const { return static_cast<int>(geometry_.columns); }
    double itemSide() const { return geometry_.itemSide; }
    double pitch() const { return geometry_.pitch(); }
    double spacing() const { return geometry_.spacing; }
    double inset() const { return geometry_.inset; }
    double contentHeight() const { return geometry_.contentHeight(); }
    double gridWidth() const;
    bool deepJumpRunning() const { return deepJump_.has_value(); }
    bool reportPending() const { return reportPending_; }

    // The activity told of every scroll; the application's shared one by default.
    void setPreviewActivity(GridPreviewActivity* activity);
    // The clock a scroll's report waits on.
    void setTime(ContinuousTime time);
    TaskScope& taskScope() const { return tasks_; }

    // The view's vertical position moved.
    Q_INVOKABLE void noteScroll();

    // Where an arrow key (Qt::Key_Left, _Right, _Up, _Down) takes the
    // keyboard's current item from `current`: one item along, or a row up or
    // down, held at the grid's first and last item; `current` for any other
    // key, and -1 while the grid is empty.
    Q_INVOKABLE int indexAfterKey(int current, int key) const;
    // Whether the item lies wholly inside the viewport.
    Q_INVOKABLE bool wholeInView(int index) const;
    // The first item wholly inside the viewport (the first one partly inside
    // when none is whole), -1 while the grid is empty.
    Q_INVOKABLE int firstIndexInView() const;
    // Scrolls only as far as brings the item wholly into view.
    Q_INVOKABLE void bringIntoView(int index);

    // How far one notch of the wheel moves the view.
    static double wheelNotchDistance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void viewChanged();
    void generationChanged();
    void countChanged();
    void tileSizeChanged();
    void scrollToTopTokenChanged();
    void scrollTargetIndexChanged();
    void geometryChanged();
    void deepJumpRunningChanged();
    void reportPendingChanged();

    // The settled centre item, at every report.
    void display(int index);
    // The settled centre item, and whether the view stands at the grid's top,
    // when either differs from the last report (always after a reload).
    void visibleIndexChange(int index, bool atTop);
    // A scroll to the target ended with the target visible.
    void scrolledToTarget();
    // The items of the visible rectangle, first ..< last, at every report.
    void visibleRange(int first, int last);

private:
    struct Applied {
        qint64 generation = -1;
        int count = 0;
        double tileSize = UniformMediaGridGeometry::defaultMinimumItemSize;
    };
    struct Viewport {
        double top = 0;
        double height = 0;
    };

    void scheduleUpdate();
    void applyUpdate();
    void relayout(double width);
    void scheduleReport(bool causedByScrolling);
    // Waits until the last scroll is scrollReportDelayMs old, then reports.
    ScopedTask<> reportOnceStill(CancellationToken token);
    void reportNow();
    void reportViewport();
    void finishDeepJump(std::int64_t index, const char* outcome);
    void applyScrollTarget();
    void scrollToTarget(int target, int attempt);
    std::optional<Viewport> viewport() const;
    QQuickItem* itemAt(int index) const;
    void forceLayout() const;
    bool scrollByWheel(const QWheelEvent& event);

    QPointer<QQuickItem> view_;
    QPointer<GridPreviewActivity> activity_;
    qint64 generation_ = 0;
    int count_ = 0;
    double tileSize_ = UniformMediaGridGeometry::defaultMinimumItemSize;
    qint64 scrollToTopToken_ = 0;
    int scrollTargetIndex_ = -1;

    UniformMediaGridGeometry geometry_;
    Applied applied_;
    bool updateQueued_ = false;
    qint64 lastTopToken_ = 0;
    std::optional<int> lastVisibleIndex_;
    bool lastAtTop_ = false;
    std::optional<int> lastScrollTarget_;
    std::optional<double> lastOriginY_;
    std::optional<browse::Signpost> deepJump_;
    browse::MonotonicClock::time_point deepJumpStarted_;
    ContinuousTime time_ = ContinuousTime::system();
    bool reportPending_ = false;
    // When a scroll's report is due; none while no scroll waits for one.
    std::optional<ContinuousClock::time_point> reportDue_;
    bool reportWaiting_ = false;
    // The report of a reload or a new view: at the next turn of the main loop.
    QTimer reportTimer_;
    mutable TaskScope tasks_;
};

}  // namespace pax
