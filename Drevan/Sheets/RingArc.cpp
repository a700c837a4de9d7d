#include "Sheets/RingArc.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace pax {

RingArc::RingArc(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RingArc::setTrim(qreal trim) {
    // A share past the whole (a grown library) draws the full ring.
    if (!std::isfinite(trim)) trim = 0;
    trim = std::clamp<qreal>(trim, 0, 1);
    if (qFuzzyCompare(trim_ + 1, trim + 1)) return;
    trim_ = trim;
    update();
    Q_EMIT trimChanged();
}

void RingArc::setLineWidth(qreal width) {
    if (qFuzzyCompare(lineWidth_, width)) return;
    lineWidth_ = width;
    update();
    Q_EMIT lineWidthChanged();
}

void RingArc::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
    Q_EMIT colorChanged();
}

void RingArc::setRoundCaps(bool round) {
    if (roundCaps_ == round) return;
    roundCaps_ = round;
    update();
    Q_EMIT roundCapsChanged();
}

void RingArc::paint(QPainter* painter) {
    const qreal side = std::min(width(), height());
    if (side <= lineWidth_) return;
    const qreal inset = lineWidth_ / 2;
    const QRectF box((width() - side) / 2 + inset, (height() - side) / 2 + inset, side - lineWidth_,
                     side - lineWidth_);
    QPen pen(color_, lineWidth_);
    pen.setCapStyle(roundCaps_ ? Qt::RoundCap : Qt::FlatCap);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    if (trim_ >= 1) {
        painter->drawEllipse(box);
        return;
    }
    // Qt's angles run counter-clockwise from three o'clock, in 1/16 degree.
    const int span = -int(std::lround(trim_ * 360 * 16));
    if (span == 0 && !roundCaps_) return;
    // A zero span with round caps still leaves the dot at the top.
    painter->drawArc(box, 90 * 16, span == 0 ? -1 : span);
}

}  // namespace pax
