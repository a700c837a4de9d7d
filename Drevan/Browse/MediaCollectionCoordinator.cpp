/*
 * Drives a QML grid view from C++: it computes the tile geometry, moves the view to the top, to a
 * target or by the wheel, and reports what is on screen. Changes of view, generation, count, top
 * token or target queue one applyUpdate, which compares them with what was last applied. Scrolls
 * enter through noteScroll, which puts the report off until movement pauses; reportNow then
 * measures the view and emits the index signals. The view is reached through property and method
 * names, and the geometry supplies positions even where no tile item exists.
 */
#include "Browse/MediaCollectionCoordinator.h"

#include "Previews/GridPreviewActivity.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pax {

namespace {

// GridView.PositionMode's Center.
constexpr int positionCenter = 1;
constexpr int positionContain = 4;

double readNumber(const QQuickItem* item, const char* name) {
    return item ? item->property(name).toDouble() : 0;
}

}  // namespace

MediaCollectionCoordinator::MediaCollectionCoordinator(QObject* parent)
    : QObject(parent), activity_(&GridPreviewActivity::shared()) {
    geometry_ = UniformMediaGridGeometry::make(0, 0, tileSize_);
    reportTimer_.setSingleShot(true);
    connect(&reportTimer_, &QTimer::timeout, this, &MediaCollectionCoordinator::reportNow);
}

MediaCollectionCoordinator::~MediaCollectionCoordinator() = default;

QQuickItem* MediaCollectionCoordinator::view() const {
    return view_.data();
}

void MediaCollectionCoordinator::setView(QQuickItem* view) {
    if (view_ == view) return;
    if (view_) view_->removeEventFilter(this);
    view_ = view;
    if (view_) view_->installEventFilter(this);
    Q_EMIT viewChanged();
    // A new view: report where it stands once it has laid out.
    lastOriginY_.reset();
    // With lastOriginY_ empty, the first scroll of the new view has nothing to be measured against
    // and is not taken for a deep jump.
    scheduleReport(false);
    scheduleUpdate();
}

void MediaCollectionCoordinator::setGeneration(qint64 generation) {
    if (generation_ == generation) return;
    generation_ = generation;
    Q_EMIT generationChanged();
    scheduleUpdate();
}

void MediaCollectionCoordinator::setCount(int count) {
    // Keeps count_ from going negative, which the clamps to count_ - 1 further down depend on once
    // they have ruled out an empty grid.
    count = std::max(count, 0);
    if (count_ == count) return;
    count_ = count;
    Q_EMIT countChanged();
    // The geometry follows at once, while the reload waits for the queued update; by then the
    // positions already fit the new count.
    relayout(geometry_.width);
    scheduleUpdate();
}

void MediaCollectionCoordinator::setTileSize(double size) {
    if (tileSize_ == size) return;
    tileSize_ = size;
    Q_EMIT tileSizeChanged();
    // Half a point or less is no change of the layout.
    if (std::abs(size - applied_.tileSize) > 0.5) {
        // The comparison is with the size last laid out, not the last one set, so small steps add
        // up: from 100, a change to 100.4 is ignored, but a further one to 100.8 lays out again.
        applied_.tileSize = size;
        relayout(geometry_.width);
    }
}

void MediaCollectionCoordinator::setScrollToTopToken(qint64 token) {
    if (scrollToTopToken_ == token) return;
    scrollToTopToken_ = token;
    Q_EMIT scrollToTopTokenChanged();
    scheduleUpdate();
}

void MediaCollectionCoordinator::setScrollTargetIndex(int index) {
    if (scrollTargetIndex_ == index) return;
    scrollTargetIndex_ = index;
    Q_EMIT scrollTargetIndexChanged();
    scheduleUpdate();
}

void MediaCollectionCoordinator::setViewportWidth(double width) {
    // Only a change of more than half a point lays the grid out again.
    if (!std::isfinite(width) || std::abs(width - geometry_.width) <= 0.5) return;
    relayout(width);
}

void MediaCollectionCoordinator::relayout(double width) {
    const auto next = UniformMediaGridGeometry::make(count_, width, applied_.tileSize);
    // An unchanged geometry ends here, so callers may ask for a relayout freely without setting
    // off geometryChanged.
    if (next == geometry_) return;
    geometry_ = next;
    qCDebug(lcBrowsePerformance).noquote()
        << QStringLiteral("layout prepared items=%1 columns=%2 content_height=%3")
               .arg(geometry_.itemCount)
               .arg(geometry_.columns)
               .arg(geometry_.contentHeight(), 0, 'f', 0);
    Q_EMIT geometryChanged();
}

double MediaCollectionCoordinator::gridWidth() const {
    return geometry_.inset + static_cast<double>(geometry_.columns) * geometry_.pitch();
}

void MediaCollectionCoordinator::setPreviewActivity(GridPreviewActivity* activity) {
    activity_ = activity;
}

void MediaCollectionCoordinator::setTime(ContinuousTime time) {
    time_ = std::move(time);
}

// Bindings set the values one by one; the update runs once they all have.
void MediaCollectionCoordinator::scheduleUpdate() {
    if (updateQueued_) return;
    updateQueued_ = true;
    QMetaObject::invokeMethod(this, &MediaCollectionCoordinator::applyUpdate, Qt::QueuedConnection);
}

void MediaCollectionCoordinator::applyUpdate() {
    // Cleared first, so that a value set while this update runs queues another one.
    updateQueued_ = false;
    const bool reload = applied_.generation != generation_ || applied_.count != count_;
    // A generation of -1 stands for nothing applied yet and keeps the first load out of the reload
    // log. It has to be read before applied_ is overwritten below.
    const bool first = applied_.generation == -1;
    applied_.generation = generation_;
    applied_.count = count_;
    if (!view_) return;
    if (reload) {
        // The model resets itself; what the view remembers of the old data goes.
        const auto started = browse::MonotonicClock::now();
        const browse::Signpost signpost("Grid Snapshot Reload");
        const auto items = QStringLiteral("items=%1").arg(count_);
        signpost.begin(items);
        forceLayout();
        signpost.end(items);
        if (!first)
            qCInfo(lcBrowsePerformance).noquote()
                << QStringLiteral("grid snapshot reload items=%1 elapsed_ms=%2")
                       .arg(count_)
                       .arg(browse::milliseconds(browse::elapsedMilliseconds(started)));
        // Forgetting the index and target lets the same numbers count as new after a reload, since
        // they may now stand for other items.
        lastVisibleIndex_.reset();
        lastScrollTarget_.reset();
        scheduleReport(false);
    }
    // Any difference in the token asks for a scroll, whether the number went up or down.
    if (scrollToTopToken_ != lastTopToken_) {
        lastTopToken_ = scrollToTopToken_;
        // Above the first row's top margin, which positioning at item 0 would leave out.
        if (count_ > 0)
            view_->setProperty("contentY", readNumber(view_, "originY") - readNumber(view_, "topMargin"));
    }
    // The target is scrolled to in a later pass of the event loop, so when both a top request and
    // a new target are set, the target has the last word.
    applyScrollTarget();
}

void MediaCollectionCoordinator::applyScrollTarget() {
    const int target = scrollTargetIndex_;
    if (target < 0) {
        // A negative index means no target; forgetting the last one allows the same index to be
        // asked for again later.
        lastScrollTarget_.reset();
        return;
    }
    // A target past the end is not remembered, so an update after the count has grown can still
    // take it up.
    if (target >= count_ || lastScrollTarget_ == target || !view_) return;
    lastScrollTarget_ = target;
    QTimer::singleShot(0, this, [this, target] { scrollToTarget(target, 0); });
}

void MediaCollectionCoordinator::scrollToTarget(int target, int attempt) {
    // Checked anew on every try: a target that changed in the meantime ends this chain of retries
    // and leaves the work to the new one.
    if (scrollTargetIndex_ != target || target < 0 || target >= count_ || !view_) return;
    forceLayout();
    // A target already in view is left where it is: the grid under a viewer
    // that closes on the photo it opened stays put, and the next click lands
    // on the tile the pointer is over.
    if (!wholeInView(target))
        QMetaObject::invokeMethod(view_, "positionViewAtIndex", Q_ARG(int, target),
                                  Q_ARG(int, positionCenter));
    // Lays out again at the new position, so that the target's item has a chance to exist before
    // itemAt() asks for it.
    forceLayout();
    const auto shown = viewport();
    const auto frame = geometry_.frameOfItem(target);
    if (shown && itemAt(target) &&
        frame.intersects(QRectF(0, shown->top, std::max(geometry_.width, 1.0), shown->height))) {
        // Reports directly instead of through the timer, so the visible index is up to date before
        // scrolledToTarget goes out.
        reportViewport();
        Q_EMIT scrolledToTarget();
        return;
    }
    // Tries are numbered 0 to 4, so five are made, each in its own pass of the event loop to give
    // the view time to create the item.
    if (attempt > 3) {
        // Given up: the next update schedules the same target again.
        lastScrollTarget_.reset();
        return;
    }
    QTimer::singleShot(0, this, [this, target, attempt] { scrollToTarget(target, attempt + 1); });
}

void MediaCollectionCoordinator::noteScroll() {
    const auto shown = viewport();
    // Logged before the activity is noted, so that the settle report and the
    // sharper decodes can be set against the last scroll the grid itself saw.
    if (shown)
        qCDebug(lcBrowsePerformance).noquote()
            << QStringLiteral("grid scroll viewport_y=%1").arg(shown->top, 0, 'f', 0);
    // Runs even without a view, unlike the jump tracking below, which needs a position.
    if (activity_) activity_->noteActivity();
    if (shown) {
        const double y = shown->top;
        if (lastOriginY_) {
            const double move = std::abs(y - *lastOriginY_);
            // With a viewport 800 high the move must exceed 3200, or minimumDeepJump if that is
            // larger. Since each scroll is measured from the one before, a long drag in small
            // steps is not a jump.
            if (move > std::max(4 * shown->height, minimumDeepJump)) {
                // A jump still open is closed first, with the last reported index or -1 when there
                // is none, so at most one is being timed.
                finishDeepJump(lastVisibleIndex_.value_or(-1), "superseded");
                deepJumpStarted_ = browse::MonotonicClock::now();
                deepJump_.emplace("Grid Deep Jump");
                deepJump_->begin(QStringLiteral("items=%1 from_y=%2 to_y=%3")
                                     .arg(count_)
                                     .arg(*lastOriginY_, 0, 'f', 0)
                                     .arg(y, 0, 'f', 0));
                Q_EMIT deepJumpRunningChanged();
            }
        }
        lastOriginY_ = y;
    }
    scheduleReport(true);
}

// Returns -1 for an empty grid and otherwise a valid index. With 10 items in 4 columns, Down from
// 6 gives 9, Down from 8 stays at 8, Up from 2 stays at 2 and Left from 0 stays at 0.
int MediaCollectionCoordinator::indexAfterKey(int current, int key) const {
    if (count_ < 1) return -1;
    const int columns = std::max(1, this->columns());
    int next = current;
    switch (key) {
        case Qt::Key_Left:
            next = current - 1;
            break;
        case Qt::Key_Right:
            next = current + 1;
            break;
        case Qt::Key_Up:
            next = current - columns;
            break;
        case Qt::Key_Down:
            // From the last full row into a shorter one below, the last item.
            next = current / columns < (count_ - 1) / columns ? std::min(current + columns, count_ - 1)
                                                              : current;
            break;
        default:
            break;
    }
    // A row up from the first row stays there; the ends hold.
    if (key == Qt::Key_Up && next < 0) next = current;
    return std::clamp(next, 0, count_ - 1);
}

bool MediaCollectionCoordinator::wholeInView(int index) const {
    const auto shown = viewport();
    if (!shown || index < 0 || index >= count_) return false;
    const auto frame = geometry_.frameOfItem(index);
    // Only the vertical edges are compared, so a tile taller than the viewport never counts as
    // whole.
    return frame.top() >= shown->top && frame.bottom() <= shown->top + shown->height;
}

int MediaCollectionCoordinator::firstIndexInView() const {
    const auto shown = viewport();
    if (!shown || count_ < 1) return -1;
    const auto [first, last] = geometry_.itemRange(shown->top, shown->top + shown->height, 0);
    for (auto index = first; index < last; ++index)
        if (wholeInView(static_cast<int>(index))) return static_cast<int>(index);
    // No tile fits whole, so the first one partly in view is taken; the clamp keeps it valid when
    // the view is scrolled past the items.
    return static_cast<int>(std::clamp<std::int64_t>(first, 0, count_ - 1));
}

void MediaCollectionCoordinator::bringIntoView(int index) {
    if (!view_ || index < 0 || index >= count_ || wholeInView(index)) return;
    forceLayout();
    QMetaObject::invokeMethod(view_, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, positionContain));
}

double MediaCollectionCoordinator::wheelNotchDistance() {
    const int lines = QGuiApplication::styleHints()->wheelScrollLines();
    // At least one line, so a platform setting of 0 still lets the wheel move the grid.
    return std::max(1, lines) * wheelLineHeight;
}

bool MediaCollectionCoordinator::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the event from the view, so its own wheel handling does not add a
    // second movement.
    if (watched == view_ && event->type() == QEvent::Wheel)
        return scrollByWheel(*static_cast<QWheelEvent*>(event));
    return QObject::eventFilter(watched, event);
}

bool MediaCollectionCoordinator::scrollByWheel(const QWheelEvent& event) {
    if (!view_) return false;
    // A touchpad reports pixels and follows the fingers; a wheel reports notches.
    double move = 0;
    if (!event.pixelDelta().isNull())
        move = event.pixelDelta().y();
    else
        move = event.angleDelta().y() / 120.0 * wheelNotchDistance();
    // A purely horizontal movement has no y part and is passed on to the view.
    if (move == 0) return false;
    const double top = readNumber(view_, "originY") - readNumber(view_, "topMargin");
    const double bottom = readNumber(view_, "originY") + readNumber(view_, "contentHeight") +
                          readNumber(view_, "bottomMargin") - view_->height();
    const double current = readNumber(view_, "contentY");
    // When the content is shorter than the view, bottom lies above top; taking the larger keeps
    // the upper bound from falling below the lower, which std::clamp does not allow. A positive
    // delta lowers contentY, towards the top.
    const double next = std::clamp(current - move, top, std::max(top, bottom));
    // A flick left running by a drag would carry the view past the notch.
    QMetaObject::invokeMethod(view_, "cancelFlick");
    if (next != current) view_->setProperty("contentY", next);
    // The event counts as handled even at either end, where contentY does not change.
    return true;
}

void MediaCollectionCoordinator::scheduleReport(bool causedByScrolling) {
    const bool wasPending = reportPending_;
    reportPending_ = true;
    // A later request takes the place of the pending report: one report per burst.
    if (causedByScrolling) {
        reportTimer_.stop();
        // Each scroll pushes the due time back; the task already waiting picks up the new time
        // when it wakes, so no second one is started.
        reportDue_ = time_.now() + std::chrono::milliseconds(scrollReportDelayMs);
        if (!reportWaiting_) {
            reportWaiting_ = true;
            tasks_.start([this](CancellationToken token) { return reportOnceStill(token); });
        }
    } else {
        // An immediate report replaces the delayed one: without a due time the waiting task ends
        // when it next wakes, and the timer fires in the next pass of the event loop.
        reportDue_.reset();
        reportTimer_.start(0);
    }
    if (!wasPending) Q_EMIT reportPendingChanged();
}

ScopedTask<> MediaCollectionCoordinator::reportOnceStill(CancellationToken token) {
    // One wait per burst: a scroll while it sleeps only moves the time due.
    for (;;) {
        if (!reportDue_) {
            reportWaiting_ = false;
            co_return;
        }
        const auto now = time_.now();
        if (now >= *reportDue_) break;
        // If a scroll came 50 ms after the one that began the wait, the task wakes, finds 50 ms
        // left and sleeps again. Rounding up avoids waking just short of the time and looping on
        // sleeps of zero.
        co_await time_.sleep(std::chrono::ceil<std::chrono::milliseconds>(*reportDue_ - now), token);
    }
    // Cleared before reporting, so a scroll set off by the report's own signals can start a new
    // wait.
    reportWaiting_ = false;
    reportDue_.reset();
    reportNow();
}

void MediaCollectionCoordinator::reportNow() {
    reportPending_ = false;
    Q_EMIT reportPendingChanged();
    reportViewport();
}

void MediaCollectionCoordinator::finishDeepJump(std::int64_t index, const char* outcome) {
    // Reports call this whether or not a jump is running; without one there is nothing to close or
    // log.
    if (!deepJump_) return;
    const double elapsed = browse::elapsedMilliseconds(deepJumpStarted_);
    deepJump_->end(QStringLiteral("index=%1").arg(index));
    deepJump_.reset();
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("grid deep jump outcome=%1 visible_index=%2 elapsed_ms=%3")
               .arg(QLatin1String(outcome))
               .arg(index)
               .arg(browse::milliseconds(elapsed));
    Q_EMIT deepJumpRunningChanged();
}

// The top comes out as 0 when the view rests at its start: with originY 0 and topMargin 20,
// contentY is then -20. This is the zero that frameOfItem() and itemRange() are used with.
std::optional<MediaCollectionCoordinator::Viewport> MediaCollectionCoordinator::viewport() const {
    if (!view_) return std::nullopt;
    // Content coordinates start at the top margin; the geometry's at the grid's top edge.
    const double top =
        readNumber(view_, "contentY") - readNumber(view_, "originY") + readNumber(view_, "topMargin");
    return Viewport{top, view_->height()};
}

QQuickItem* MediaCollectionCoordinator::itemAt(int index) const {
    QQuickItem* item = nullptr;
    if (view_)
        QMetaObject::invokeMethod(view_, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

void MediaCollectionCoordinator::forceLayout() const {
    if (view_) QMetaObject::invokeMethod(view_, "forceLayout");
}

void MediaCollectionCoordinator::reportViewport() {
    const auto shown = viewport();
    if (!shown) return;
    forceLayout();
    // The width is at least 1, because a rectangle without width intersects nothing and no item
    // would be found before the grid has been laid out.
    const QRectF visible(0, shown->top, std::max(geometry_.width, 1.0), shown->height);
    const QPointF centre = visible.center();
    const auto [first, last] = geometry_.itemRange(visible.top(), visible.bottom(), 0);

    // The items on screen whose frame meets the visible rectangle, nearest the centre first.
    std::optional<std::int64_t> centreItem;
    double nearest = std::numeric_limits<double>::infinity();
    std::int64_t visibleCells = 0;
    for (auto index = first; index < last; ++index) {
        // Indices in range whose item the view has not created are skipped, so visibleCells counts
        // real items, not places.
        if (!itemAt(static_cast<int>(index))) continue;
        ++visibleCells;
        const auto frame = geometry_.frameOfItem(index);
        if (!frame.intersects(visible)) continue;
        const auto offset = frame.center() - centre;
        // The squared distance orders the items just as the true one would, without a square root.
        const double distance = offset.x() * offset.x() + offset.y() * offset.y();
        if (distance < nearest) {
            nearest = distance;
            centreItem = index;
        }
    }
    const bool fromItems = centreItem.has_value();
    // Without any item on screen the geometry names the index at the centre. A deep jump then
    // stays open, to be finished by a later report that finds items.
    if (!centreItem) centreItem = geometry_.indexAtPoint(centre.x(), centre.y());
    if (!centreItem) return;
    const int index = static_cast<int>(*centreItem);

    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("viewport settled index=%1 source=%2 visible_cells=%3 viewport_y=%4")
               .arg(index)
               .arg(fromItems ? QStringLiteral("items") : QStringLiteral("geometry"))
               .arg(visibleCells)
               .arg(centre.y(), 0, 'f', 0);
    Q_EMIT display(index);
    Q_EMIT visibleRange(static_cast<int>(first), static_cast<int>(last));
    if (fromItems)
        finishDeepJump(index, "items-materialized-images-may-be-pending");
    else
        qCInfo(lcBrowsePerformance).noquote()
            << QStringLiteral("viewport geometry fallback index=%1 viewport_y=%2")
                   .arg(index)
                   .arg(centre.y(), 0, 'f', 0);
    // Half a point of rounding still stands at the top.
    const bool atTop = shown->top <= 0.5;
    // display and visibleRange go out with every report that finds an index, but this signal waits
    // for a change of index or of standing at the top. Scrolling from 30 to 0 within the same
    // centre item still emits, because atTop turns true.
    if (lastVisibleIndex_ != index || lastAtTop_ != atTop) {
        lastVisibleIndex_ = index;
        lastAtTop_ = atTop;
        Q_EMIT visibleIndexChange(index, atTop);
    }
}

}  // namespace pax
