#pragma once

// What the tiles' pictures read from QML: whether the grid has settled (the
// shared grid-preview activity) and the pixel size a tile's sharper image is
// decoded at.

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace pax {

class GridPreviewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isSettled READ isSettled NOTIFY isSettledChanged)

public:
    explicit GridPreviewState(QObject* parent = nullptr);

    bool isSettled() const;
    // 512, 768 or 1024 for a tile of that width in points.
    Q_INVOKABLE int maxPixelForTile(double widthPoints, double displayScale) const;

Q_SIGNALS:
    void isSettledChanged();
};

}  // namespace pax
