#pragma once

// PhotoCanvas: one image fitted into the item and zoomed and panned by wheel,
// pinch (through magnify), drag, double click and the keys + = - 0 1. Zoom 1
// is the fitted image whatever its pixel size, so a sharper image of the same
// photo keeps the framing; a new photo id resets it. Other keys pass on.

#include "Viewer/CanvasMath.h"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickItem>

namespace pax {

class PhotoCanvas : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qint64 photoID READ photoID WRITE setPhotoID NOTIFY imageChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(QPointF pan READ pan NOTIFY viewChanged)
    Q_PROPERTY(QRectF imageRect READ imageRect NOTIFY viewChanged)
    Q_PROPERTY(QString toolTip READ toolTip CONSTANT)

public:
    explicit PhotoCanvas(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    qint64 photoID() const { return photoID_; }
    void setPhotoID(qint64 id);
    // The image and its photo together (an id of -1: none).
    Q_INVOKABLE void update(const QImage& image, qint64 photoID);
    double zoom() const { return state_.zoom; }
    QPointF pan() const { return state_.pan; }
    QRectF imageRect() const;
    static QString toolTip();
    static QString accessibleName();

    Q_INVOKABLE void setZoom(double zoom, QPointF anchor);
    // A pinch's relative change.
    Q_INVOKABLE void magnify(double magnification, QPointF anchor);
    Q_INVOKABLE void resetZoom();
    double actualSizeZoom() const;

Q_SIGNALS:
    void imageChanged();
    void viewChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    QSizeF imageSize() const;
    void changedView();

    QImage image_;
    qint64 photoID_ = -1;
    canvas::State state_;
    QPointF lastDrag_;
    bool dragging_ = false;
    bool textureDirty_ = true;
};

}  // namespace pax
