/*
 * Passes the shared GridPreviewActivity on to QML and keeps no copy of its state: the settled flag
 * is read from the activity on each call, and its change signal is forwarded as this object's own.
 */
#include "Browse/GridPreviewState.h"

#include "Previews/GridPreviewActivity.h"
#include "Previews/GridQualityPreviews.h"

namespace pax {

GridPreviewState::GridPreviewState(QObject* parent) : QObject(parent) {
    connect(&GridPreviewActivity::shared(), &GridPreviewActivity::isSettledChanged, this,
            &GridPreviewState::isSettledChanged);
}

bool GridPreviewState::isSettled() const {
    return GridPreviewActivity::shared().isSettled();
}

int GridPreviewState::maxPixelForTile(double widthPoints, double displayScale) const {
    return static_cast<int>(GridQualityPreviews::maxPixelForTile(widthPoints, displayScale));
}

}  // namespace pax
