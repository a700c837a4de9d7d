/*
 * Loads one photo's thumbnail through the viewer's model and paints it as a cropped, rounded
 * texture. A new viewer, a new id or the end of component creation runs load(), whose coroutine
 * stores the image and sets textureDirty_; a size change sets the same flag. updatePaintNode()
 * redraws the texture while that flag is set and otherwise reuses the one its node holds.
 */
#include "Viewer/ScrubThumbImage.h"

#include "Viewer/PhotoViewerModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QtMath>

namespace pax {

ScrubThumbImage::ScrubThumbImage(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

ScrubThumbImage::~ScrubThumbImage() {
    if (loading_) loading_->cancel();
}

QObject* ScrubThumbImage::viewer() const {
    return viewer_;
}

void ScrubThumbImage::setViewer(QObject* viewer) {
    auto* model = qobject_cast<PhotoViewerModel*>(viewer);
    if (model == viewer_) return;
    viewer_ = model;
    Q_EMIT viewerChanged();
    if (isComponentComplete()) load();
}

QVariant ScrubThumbImage::photoID() const {
    return id_ ? QVariant(*id_) : QVariant();
}

void ScrubThumbImage::setPhotoID(const QVariant& id) {
    bool ok = false;
    // Null, invalid and unconvertible values leave ok false and so become no id, while a real 0
    // converts and stays an id.
    const qint64 value = id.isNull() || !id.isValid() ? 0 : id.toLongLong(&ok);
    const std::optional<qint64> next = ok ? std::optional<qint64>(value) : std::nullopt;
    if (next == id_) return;
    id_ = next;
    Q_EMIT photoIDChanged();
    // Until the component is complete the value is only stored, so viewer and id set together at
    // creation lead to one load.
    if (isComponentComplete()) load();
}

void ScrubThumbImage::componentComplete() {
    QQuickItem::componentComplete();
    load();
}

void ScrubThumbImage::load() {
    if (loading_) loading_->cancel();
    loading_.reset();
    if (!id_ || !viewer_) return;
    loading_.emplace();
    // The coroutine takes all it needs as parameters, which are copied into its frame; captures
    // would die with the temporary lambda at the first suspension.
    [](QPointer<ScrubThumbImage> self, QPointer<PhotoViewerModel> viewer, qint64 id,
       CancellationToken token) -> QCoro::Task<> {
        auto reading = viewer->frameThumbnail(id, token);
        QImage image = co_await std::move(reading);
        // During the wait the item may have been destroyed or a newer load may have cancelled this
        // token, so both are checked before self is touched.
        if (!self || token.isCancelled() || image.isNull()) co_return;
        self->image_ = std::move(image);
        self->textureDirty_ = true;
        self->update();
        Q_EMIT self->imageChanged();
    }(QPointer<ScrubThumbImage>(this), viewer_, *id_, loading_->token());
}

void ScrubThumbImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        textureDirty_ = true;
        update();
    }
}

QSGNode* ScrubThumbImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        textureDirty_ = true;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        textureDirty_ = true;
    }
    if (textureDirty_) {
        const double ratio = window()->effectiveDevicePixelRatio();
        // The texture is sized in device pixels and rounded up: 50.5 wide at ratio 1.5 gives 76.
        QImage shown(QSize(qCeil(width() * ratio), qCeil(height() * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        // Fill: the middle part of the image in the item's shape.
        const double scale = std::max(width() / image_.width(), height() / image_.height());
        // The larger scale covers both sides. A 300 by 200 image in a 60 by 60 item has scale 0.3,
        // so part is 200 by 200 and starts at x 50, y 0.
        const QSizeF part(width() / scale, height() / scale);
        const QRectF source(
            QPointF((image_.width() - part.width()) / 2, (image_.height() - part.height()) / 2), part);
        QPainter painter(&shown);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath corners;
        corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(shown.size())), radius_ * ratio, radius_ * ratio);
        painter.setClipPath(corners);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(shown.size())), image_, source);
        painter.end();
        node->setTexture(window()->createTextureFromImage(shown));
        textureDirty_ = false;
    }
    node->setRect(boundingRect());
    node->setFiltering(QSGTexture::Linear);
    return node;
}

}  // namespace pax
