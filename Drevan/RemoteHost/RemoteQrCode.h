#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace pax {

// The QR image of a text, drawn with hard module edges, every module the same
// whole number of device pixels (at least two, so that a camera and a reader
// of a screenshot tell the modules apart). Its implicit size is the code's at
// the module size that comes nearest to `targetSide`; a long link makes a
// code larger than that rather than modules too small to read.
class RemoteQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
    Q_PROPERTY(qreal targetSide READ targetSide WRITE setTargetSide NOTIFY targetSideChanged)
    Q_PROPERTY(int modulePixels READ modulePixels NOTIFY sizeChanged)

public:
    static constexpr int minimumModulePixels = 2;

    explicit RemoteQrCode(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    bool valid() const { return !image_.isNull(); }
    qreal targetSide() const { return targetSide_; }
    void setTargetSide(qreal side);
    // Device pixels a module; 0 without a code.
    int modulePixels() const { return modulePixels_; }
    void paint(QPainter* painter) override;

    // The module size for a code of `modules` modules across about `side` device pixels.
    static int modulePixelsFor(int modules, qreal side);

Q_SIGNALS:
    void textChanged();
    void targetSideChanged();
    void sizeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    qreal devicePixelRatio() const;
    void remake();

    QString text_;
    qreal targetSide_ = 240;
    int modulePixels_ = 0;
    qreal madeForRatio_ = 0;
    QImage image_;
};

}  // namespace pax
