/*
 * Filters a window's events and turns horizontal swipes into back and forward signals. Wheel
 * events feed a swipe state kept across calls, while a native swipe gesture is judged from a
 * single event. Both first look up the item under the pointer and its ancestors, so that controls
 * with a sideways use of their own are left alone.
 */
#include "LibraryWindow/HistoryGestures.h"

#include <QNativeGestureEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

namespace pax {

HistoryGestures::HistoryGestures(QObject* parent) : QObject(parent) {}

HistoryGestures::~HistoryGestures() {
    // window_ is a QPointer and reads as null if the window was destroyed first.
    if (window_) window_->removeEventFilter(this);
}

void HistoryGestures::setWindow(QQuickWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    // A swipe half done on the old window must not be completed by events of the new one.
    swipe_ = {};
    if (window_) window_->installEventFilter(this);
    Q_EMIT windowChanged();
}

void HistoryGestures::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Q_EMIT enabledChanged();
}

QQuickItem* HistoryGestures::itemAt(QQuickWindow* window, QPointF scenePosition) {
    if (!window) return nullptr;
    QQuickItem* item = window->contentItem();
    // Goes down one level at a time, converting the point to each item's own coordinates as
    // childAt() expects. Where no child is hit, the last item reached is the answer, at the least
    // the content item.
    while (item) {
        const QPointF local = item->mapFromScene(scenePosition);
        QQuickItem* child = item->childAt(local.x(), local.y());
        if (!child) break;
        item = child;
    }
    return item;
}

bool HistoryGestures::isHistorySwipeTarget(const QQuickItem* item) {
    if (!item) return false;
    // Ancestors count too, since the innermost item may be a plain label inside a scrolling area.
    for (const QQuickItem* on = item; on; on = on->parentItem()) {
        if (on->inherits("QQuickTextInput") || on->inherits("QQuickTextEdit") ||
            on->inherits("QQuickSlider") || on->inherits("QQuickRangeSlider"))
            return false;
        // The half pixel absorbs rounding: at width 400, content of 400.3 still allows the swipe
        // and 401 blocks it.
        if (on->inherits("QQuickFlickable") && on->property("contentWidth").toReal() > on->width() + 0.5)
            return false;
    }
    return true;
}

bool HistoryGestures::eventFilter(QObject* watched, QEvent* event) {
    // While disabled, wheel events do not reach swipe_ either.
    if (watched != window_ || !enabled_) return false;
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        HistorySwipe::Phase phase = HistorySwipe::Phase::none;
        bool momentum = false;
        switch (wheel->phase()) {
            case Qt::ScrollBegin:
                phase = HistorySwipe::Phase::began;
                break;
            case Qt::ScrollUpdate:
                phase = HistorySwipe::Phase::changed;
                break;
            case Qt::ScrollMomentum:
                // Momentum arrives as a change with a flag, so the swipe logic can tell it from
                // moving fingers.
                phase = HistorySwipe::Phase::changed;
                momentum = true;
                break;
            case Qt::ScrollEnd:
                phase = HistorySwipe::Phase::ended;
                break;
            case Qt::NoScrollPhase:
                break;
        }
        // The item is looked up only when a scroll begins; later events pass false here.
        const bool eligible = phase == HistorySwipe::Phase::began &&
                              isHistorySwipeTarget(itemAt(window_, wheel->scenePosition()));
        // Pixel deltas are the trackpad's points; a positive x is a swipe to the right.
        const QPointF delta =
            wheel->pixelDelta().isNull() ? QPointF(wheel->angleDelta()) / 8.0 : QPointF(wheel->pixelDelta());
        // Angle deltas are eighths of a degree, so a wheel step of 120 without pixel deltas is
        // passed on as 15.
        fire(swipe_.scroll(phase, momentum, delta.x(), delta.y(), eligible));
    } else if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::SwipeNativeGesture) {
            const QPointF delta = gesture->delta();
            fire(HistorySwipe::swipe(delta.x(), delta.y(),
                                     isHistorySwipeTarget(itemAt(window_, gesture->scenePosition()))));
        }
    }
    // Returned for handled swipes as well, so the event still reaches its target.
    return false;
}

// A step other than these two emits nothing.
void HistoryGestures::fire(HistorySwipe::Step step) {
    if (step == HistorySwipe::Step::back) Q_EMIT back();
    if (step == HistorySwipe::Step::forward) Q_EMIT forward();
}

}  // namespace pax
