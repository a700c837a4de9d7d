/*
 * Carries the wanted full-screen flag to the window and the window's own changes back to the flag.
 * setFullscreen() and scene changes queue attach(), which watches the current window and gives the
 * coordinator callbacks to read and change its state. windowStateChanged() then tells the
 * coordinator when full screen was entered or left.
 */
#include "Viewer/ViewerFullscreenWindow.h"

#include <QQuickWindow>
#include <QTimer>

namespace pax {

ViewerFullscreenWindow::ViewerFullscreenWindow(QQuickItem* parent)
    : QQuickItem(parent), coordinator_(std::make_shared<FullscreenCoordinator>()) {}

ViewerFullscreenWindow::~ViewerFullscreenWindow() {
    QObject::disconnect(stateConnection_);
    // A transition still running: try again a second later, the step keeping
    // the coordinator (and the window's watch) alive until then.
    if (coordinator_->teardown()) {
        auto coordinator = coordinator_;
        QPointer<QWindow> window = watched_;
        // Context of both the connection and the timer: deleting it after the retry ends the watch
        // and releases the coordinator references held by the lambdas.
        auto* watch = new QObject;
        QObject::connect(window, &QWindow::windowStateChanged, watch,
                         [coordinator, window](Qt::WindowState state) {
                             if (!window) return;
                             if (state & Qt::WindowFullScreen)
                                 coordinator->didEnter();
                             else
                                 coordinator->didExit();
                         });
        QTimer::singleShot(retryMilliseconds, watch, [coordinator, watch] {
            coordinator->apply();
            watch->deleteLater();
        });
    }
}

void ViewerFullscreenWindow::setFullscreen(bool on) {
    if (isFullscreen_ != on) {
        isFullscreen_ = on;
        Q_EMIT isFullscreenChanged();
    }
    scheduleAttach();
}

void ViewerFullscreenWindow::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) scheduleAttach();
}

void ViewerFullscreenWindow::scheduleAttach() {
    // Several requests in one turn share a single attach(), which reads isFullscreen_ when it runs
    // and so applies the latest value.
    if (attachScheduled_) return;
    attachScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { attach(); }, Qt::QueuedConnection);
}

void ViewerFullscreenWindow::attach() {
    // Cleared before anything else, so a request made during the attach can queue another.
    attachScheduled_ = false;
    QQuickWindow* window = this->window();
    if (!window) return;  // the next update tries again
    if (watched_ != window) {
        QObject::disconnect(stateConnection_);
        watched_ = window;
        // Starts from the window's present state, so only later changes count as entering or
        // leaving.
        lastState_ = window->windowState();
        stateConnection_ =
            connect(window, &QWindow::windowStateChanged, this, &ViewerFullscreenWindow::windowStateChanged);
    }
    // The callbacks hold a guarded pointer because the coordinator may keep them after the window
    // is gone; they then report not full screen and do nothing.
    QPointer<QWindow> target = window;
    FullscreenCoordinator::Window control{
        [target] { return target && (target->windowStates() & Qt::WindowFullScreen); },
        [target] {
            if (target) target->showFullScreen();
        },
        [target] {
            if (target) target->showNormal();
        }};
    coordinator_->attach(std::move(control), isFullscreen_, [this] {
        if (isFullscreen_) {
            isFullscreen_ = false;
            Q_EMIT isFullscreenChanged();
        }
    });
}

void ViewerFullscreenWindow::windowStateChanged(Qt::WindowState state) {
    const bool wasFull = lastState_ & Qt::WindowFullScreen;
    const bool isFull = state & Qt::WindowFullScreen;
    lastState_ = state;
    // Only crossing the full-screen border is reported: normal to maximized calls neither,
    // maximized to full screen calls didEnter().
    if (isFull && !wasFull)
        coordinator_->didEnter();
    else if (!isFull && wasFull)
        coordinator_->didExit();
}

}  // namespace pax
