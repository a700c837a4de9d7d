#pragma once

// Horizontal trackpad swipes as steps through the window's history. It watches
// the window's events without taking any: every event goes on to its target.
//
//     HistoryGestures { window: view.Window.window; enabled: model.swipesEnabled
//                       onBack: model.goBack(); onForward: model.goForward() }

#include "LibraryWindow/LibraryWindowHelpers.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickWindow>

class QQuickItem;

namespace pax {

class HistoryGestures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit HistoryGestures(QObject* parent = nullptr);
    ~HistoryGestures() override;

    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // False over text inputs, sliders and sideways-scrolling areas, and over nothing.
    static bool isHistorySwipeTarget(const QQuickItem* item);
    // The innermost visible item under a point of the window.
    static QQuickItem* itemAt(QQuickWindow* window, QPointF scenePosition);

Q_SIGNALS:
    void windowChanged();
    void enabledChanged();
    void back();
    void forward();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fire(HistorySwipe::Step step);

    QPointer<QQuickWindow> window_;
    bool enabled_ = true;
    HistorySwipe swipe_;
};

}  // namespace pax
