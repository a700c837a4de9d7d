/*
 * Shows the controller's current image as one textured scene graph node. A new image or controller
 * marks the texture dirty and asks for a repaint, and updatePaintNode then uploads it; a resize
 * only moves the node's rectangle.
 */
#include "ProMedia/BRAWFrameView.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace pax {

BRAWFrameView::BRAWFrameView(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents, true);
}

void BRAWFrameView::setController(QObject* controller) {
    // An object of another type casts to null and so clears the view like a null controller.
    auto* player = qobject_cast<BRAWPlayerController*>(controller);
    if (player == controller_) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = player;
    if (controller_)
        connect(controller_, &BRAWPlayerController::imageChanged, this, &BRAWFrameView::imageChanged);
    // Takes over the new controller's present image at once instead of waiting for its next
    // signal.
    imageChanged();
    Q_EMIT controllerChanged();
}

void BRAWFrameView::imageChanged() {
    const QSize before = image_.size();
    image_ = controller_ && controller_->image() ? *controller_->image() : QImage();
    textureDirty_ = true;
    if (image_.size() != before) Q_EMIT frameRectChanged();
    update();
}

QRectF BRAWFrameView::frameRect() const {
    if (image_.isNull() || width() <= 0 || height() <= 0) return {};
    // The smaller ratio wins: a 1920 × 1080 image in an 800 × 600 item scales by 0.4167 to 800 ×
    // 450, placed at y = 75.
    const double scale = std::min(width() / image_.width(), height() / image_.height());
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void BRAWFrameView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        Q_EMIT frameRectChanged();
        update();
    }
}

// Qt calls this while the GUI thread is blocked, so `image_` can be read without a lock.
QSGNode* BRAWFrameView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    const QRectF rect = frameRect();
    if (image_.isNull() || rect.isEmpty()) {
        delete node;
        textureDirty_ = true;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node deletes its texture when a new one is set or the node itself goes.
        node->setOwnsTexture(true);
        textureDirty_ = true;
    }
    if (textureDirty_) {
        node->setTexture(window()->createTextureFromImage(image_));
        textureDirty_ = false;
    }
    node->setFiltering(QSGTexture::Linear);
    node->setRect(rect);
    return node;
}

}  // namespace pax
