/*
 * Draws a named SVG resource as a flat, single-colour symbol centred in its item. The setters
 * store a value, signal it and ask for a repaint; paint() later reads the stored name and colour
 * and renders the file afresh. The stored size feeds only the implicit size, while drawing follows
 * the item's actual width and height.
 */
#include "Shell/Icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace pax {

Icon::Icon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(size_, size_);
    setAntialiasing(true);
}

QString Icon::pathFor(const QString& name) {
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

void Icon::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    Q_EMIT nameChanged();
    update();
}

void Icon::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void Icon::setSize(qreal size) {
    if (size_ == size) return;
    size_ = size;
    setImplicitSize(size, size);
    Q_EMIT sizeChanged();
    update();
}

bool Icon::valid() const {
    // Names come from our own views, but never let one walk out of the folder.
    return !name_.isEmpty() && !name_.contains(QLatin1Char('/')) && QFile::exists(pathFor(name_));
}

void Icon::paint(QPainter* painter) {
    if (!valid()) return;
    QSvgRenderer renderer(pathFor(name_));
    // valid() proves only that the resource exists; a file that doesn't parse as SVG stops here.
    if (!renderer.isValid()) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Works in device pixels, rounded up: a 15-unit side at ratio 1.5 gives 22.5, so 23 pixels.
    const int side = int(std::ceil(std::min(width(), height()) * ratio));
    if (side <= 0) return;
    // The symbol's shape as a mask, filled with the colour.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter shape(&image);
        shape.setRenderHint(QPainter::Antialiasing);
        renderer.render(&shape, QRectF(0, 0, side, side));
        // SourceIn fills only where the shape left alpha, so the SVG's own colours are lost while
        // its soft edges stay.
        shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
        shape.fillRect(image.rect(), color_);
    }
    image.setDevicePixelRatio(ratio);
    const qreal logical = side / ratio;
    painter->drawImage(QPointF((width() - logical) / 2, (height() - logical) / 2), image);
}

}  // namespace pax
