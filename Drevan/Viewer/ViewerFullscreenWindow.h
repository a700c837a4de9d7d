#pragma once

// ViewerFullscreenWindow: an invisible item that binds `isFullscreen` to the
// full-screen state of the window it is in. Window changes happen on the next
// turn of the event loop, never inside a binding update.

#include "Viewer/FullscreenCoordinator.h"

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

#include <memory>

class QWindow;

namespace pax {

class ViewerFullscreenWindow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isFullscreen READ isFullscreen WRITE setFullscreen NOTIFY isFullscreenChanged)

public:
    explicit ViewerFullscreenWindow(QQuickItem* parent = nullptr);
    ~ViewerFullscreenWindow() override;

    bool isFullscreen() const { return isFullscreen_; }
    void setFullscreen(bool on);
    const FullscreenCoordinator& coordinator() const { return *coordinator_; }
    static constexpr int retryMilliseconds = 1000;

Q_SIGNALS:
    void isFullscreenChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void scheduleAttach();
    void attach();
    void windowStateChanged(Qt::WindowState state);

    bool isFullscreen_ = false;
    bool attachScheduled_ = false;
    QPointer<QWindow> watched_;
    QMetaObject::Connection stateConnection_;
    Qt::WindowState lastState_ = Qt::WindowNoState;
    std::shared_ptr<FullscreenCoordinator> coordinator_;
};

}  // namespace pax
