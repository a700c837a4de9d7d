#pragma once

// The RAW player's frame on screen: the controller's image fitted inside the
// item without cropping, drawn with linear filtering. Nothing when there is
// no image. Only the QML module includes this header.

#include "ProMedia/BRAWPlayer.h"

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

namespace pax {

class BRAWFrameView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    // The frame's rectangle in the item, for tests and overlays.
    Q_PROPERTY(QRectF frameRect READ frameRect NOTIFY frameRectChanged)

public:
    explicit BRAWFrameView(QQuickItem* parent = nullptr);

    QObject* controller() const { return controller_; }
    void setController(QObject* controller);
    QRectF frameRect() const;

Q_SIGNALS:
    void controllerChanged();
    void frameRectChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void imageChanged();

    QPointer<BRAWPlayerController> controller_;
    QImage image_;
    bool textureDirty_ = true;
};

}  // namespace pax
