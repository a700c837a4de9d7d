// What the grids report back to the pane.

#include "Browse/BrowsePager.h"

namespace pax {

void BrowsePager::browseScrollTargetReached() {
    browseScrollTargetID_.reset();
    if (!browseScrollTargetIndex_) return;
    browseScrollTargetIndex_.reset();
    // The grid reads "none" now, so a later request for the same row is a change it sees.
    Q_EMIT browseScrollTargetChanged();
}

void BrowsePager::searchScrollTargetReached() {
    if (!searchScrollTargetIndex_) return;
    searchScrollTargetIndex_.reset();
    Q_EMIT searchScrollTargetChanged();
}

}  // namespace pax
