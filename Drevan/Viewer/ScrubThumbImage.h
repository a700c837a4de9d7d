#pragma once

// The picture of one stack-frame thumbnail: the frame's thumbnail from the
// viewer's thumbnail reads, scaled to fill the item and cut to its rounded
// square (drawn here, so every scene-graph renderer shows the same). A frame
// without an id never loads; a new id starts a new load (the previous one is
// cancelled and its late result dropped) and the former picture stays until
// the new one arrives; no thumbnail keeps what is there.

#include "Platform/Cancellation.h"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include <optional>

namespace pax {

class PhotoViewerModel;

class ScrubThumbImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
    // The frame's record id; undefined or null for none.
    Q_PROPERTY(QVariant photoID READ photoID WRITE setPhotoID NOTIFY photoIDChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    // The picture is cut to a rounded square of this corner radius.
    Q_PROPERTY(double radius MEMBER radius_ NOTIFY radiusChanged)

public:
    explicit ScrubThumbImage(QQuickItem* parent = nullptr);
    ~ScrubThumbImage() override;

    QObject* viewer() const;
    void setViewer(QObject* viewer);
    QVariant photoID() const;
    void setPhotoID(const QVariant& id);
    bool hasImage() const { return !image_.isNull(); }
    const QImage& image() const { return image_; }

Q_SIGNALS:
    void viewerChanged();
    void photoIDChanged();
    void imageChanged();
    void radiusChanged();

protected:
    void componentComplete() override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void load();

    QPointer<PhotoViewerModel> viewer_;
    std::optional<qint64> id_;
    std::optional<CancellationSource> loading_;
    QImage image_;
    double radius_ = 0;
    bool textureDirty_ = true;
};

}  // namespace pax
