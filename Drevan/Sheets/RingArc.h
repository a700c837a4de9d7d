#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

namespace pax {

// A circle stroked from the top, clockwise, over [0, trim] of its length;
// trim 1 (the default) is the whole circle. The stroke stays inside the item.
class RingArc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal trim READ trim WRITE setTrim NOTIFY trimChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool roundCaps READ roundCaps WRITE setRoundCaps NOTIFY roundCapsChanged)

public:
    explicit RingArc(QQuickItem* parent = nullptr);

    qreal trim() const { return trim_; }
    void setTrim(qreal trim);
    qreal lineWidth() const { return lineWidth_; }
    void setLineWidth(qreal width);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool roundCaps() const { return roundCaps_; }
    void setRoundCaps(bool round);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void trimChanged();
    void lineWidthChanged();
    void colorChanged();
    void roundCapsChanged();

private:
    qreal trim_ = 1;
    qreal lineWidth_ = 2;
    QColor color_ = Qt::white;
    bool roundCaps_ = false;
};

}  // namespace pax
