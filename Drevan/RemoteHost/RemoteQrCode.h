#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace pax {

// The QR image of a text, drawn with hard module edges at any size.
class RemoteQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

public:
    explicit RemoteQrCode(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    bool valid() const { return !image_.isNull(); }
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString text_;
    QImage image_;
};

}  // namespace pax
