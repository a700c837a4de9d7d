/*
 * Draws one image through a scene graph node and turns wheel, pinch, mouse and key input into a
 * zoom and pan held in state_. The geometry comes from the canvas functions, given the image and
 * item sizes. Changes to the view end in changedView, which announces them and asks for a repaint.
 * updatePaintNode then places the texture by imageRect and uploads it again only when
 * textureDirty_ is set.
 */
#include "Viewer/PhotoCanvas.h"

#include <QCursor>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace pax {

PhotoCanvas::PhotoCanvas(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph never calls updatePaintNode and nothing is drawn.
    setFlag(ItemHasContents);
    // A zoomed image is larger than the item; it must not cover what lies around it.
    setClip(true);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::CrossCursor);
}

QString PhotoCanvas::toolTip() {
    return QStringLiteral(
        "Pinch or scroll to zoom · Drag to pan · Double-click for 100% · 0 to fit · +/− to zoom · F for "
        "fullscreen");
}

QString PhotoCanvas::accessibleName() {
    return QStringLiteral("Photo. Pinch or scroll to zoom, drag to pan, zero to fit.");
}

void PhotoCanvas::setImage(const QImage& image) {
    update(image, photoID_);
}

void PhotoCanvas::setPhotoID(qint64 id) {
    update(image_, id);
}

void PhotoCanvas::update(const QImage& image, qint64 photoID) {
    // Zoom and pan go back to the fit only for another photo; a full image that replaces a
    // thumbnail under the same id keeps them. The cache key tells whether the pixels were
    // replaced, so setting a shared copy of the same image uploads nothing.
    if (photoID != photoID_) state_ = canvas::State{};
    photoID_ = photoID;
    if (image.cacheKey() != image_.cacheKey()) textureDirty_ = true;
    image_ = image;
    canvas::clampPan(state_, imageSize(), size());
    Q_EMIT imageChanged();
    changedView();
}

QSizeF PhotoCanvas::imageSize() const {
    if (image_.isNull()) return QSizeF();
    return QSizeF(image_.size());
}

QRectF PhotoCanvas::imageRect() const {
    return canvas::imageRect(state_, imageSize(), size());
}

double PhotoCanvas::actualSizeZoom() const {
    return canvas::actualSizeZoom(imageSize(), size(),
                                  window() ? window()->effectiveDevicePixelRatio() : 1.0);
}

void PhotoCanvas::setZoom(double zoom, QPointF anchor) {
    canvas::setZoom(state_, zoom, anchor, imageSize(), size());
    changedView();
}

void PhotoCanvas::magnify(double magnification, QPointF anchor) {
    setZoom(state_.zoom * (1 + magnification), anchor);
}

void PhotoCanvas::resetZoom() {
    state_ = canvas::State{};
    changedView();
}

void PhotoCanvas::changedView() {
    setCursor(state_.zoom > 1 ? Qt::OpenHandCursor : Qt::CrossCursor);
    Q_EMIT viewChanged();
    // Qualified because this class's own two-argument update hides the base method.
    QQuickItem::update();
}

void PhotoCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    canvas::clampPan(state_, imageSize(), size());
    changedView();
}

void PhotoCanvas::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // Keys work as soon as the viewer opens.
    if (change == ItemSceneChange && data.window) forceActiveFocus();
}

void PhotoCanvas::wheelEvent(QWheelEvent* event) {
    const bool pixel = !event->pixelDelta().isNull();
    const double factor = canvas::wheelFactor(event->pixelDelta().y(), event->angleDelta().y(), pixel);
    setZoom(state_.zoom * factor, event->position());
    event->accept();
}

void PhotoCanvas::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    dragging_ = true;
    lastDrag_ = event->position();
    event->accept();
}

void PhotoCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // The pan moves by the step since the last event, so a drag stopped at an edge by the clamp
    // turns round at once instead of first undoing the overshoot.
    const QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    state_.pan += delta;
    canvas::clampPan(state_, imageSize(), size());
    changedView();
    event->accept();
}

void PhotoCanvas::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    event->accept();
}

void PhotoCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (state_.zoom > 1)
        resetZoom();
    else
        setZoom(actualSizeZoom(), event->position());
    event->accept();
}

void PhotoCanvas::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const QPointF centre(width() / 2, height() / 2);
    // `=` shares a key with plus on many layouts, so zooming in needs no Shift. Two steps from
    // zoom 1 ask for 1.25, then 1.5625.
    if (text == QLatin1String("+") || text == QLatin1String("="))
        setZoom(state_.zoom * 1.25, centre);
    else if (text == QLatin1String("-"))
        setZoom(state_.zoom / 1.25, centre);
    else if (text == QLatin1String("0"))
        resetZoom();
    else if (text == QLatin1String("1"))
        setZoom(actualSizeZoom(), centre);
    else {
        event->ignore();
        return;
    }
    event->accept();
}

QSGNode* PhotoCanvas::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    if (image_.isNull() || image_.width() == 0 || image_.height() == 0) {
        // The node takes its texture with it, so the next image has to be uploaded afresh.
        delete node;
        textureDirty_ = true;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // createTextureFromImage leaves its texture to the caller. As its owner, the node frees it
        // when another is set or the node is deleted.
        node->setOwnsTexture(true);
        textureDirty_ = true;
    }
    if (textureDirty_) {
        node->setTexture(window()->createTextureFromImage(image_, QQuickWindow::TextureHasMipmaps));
        textureDirty_ = false;
    }
    node->setFiltering(QSGTexture::Linear);
    node->setMipmapFiltering(QSGTexture::Linear);
    // Zoom and pan change only this rectangle, so they need no new upload.
    node->setRect(imageRect());
    return node;
}

}  // namespace pax
