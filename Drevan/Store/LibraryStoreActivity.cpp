// What the activity panel and the collection export window ask of the store
// beyond its state: dismissing finished jobs, revealing an export's folder.

#include "Store/LibraryStore.h"

#include <algorithm>

namespace pax {

void LibraryStore::dismissNonFailedActivity() {
    assertMainThread();
    auto kept = recentActivity_;
    std::erase_if(kept,
                  [](const ActivityRecord& record) { return record.kind != ActivityRecord::Kind::failed; });
    setRecentActivity(kept);
}

void LibraryStore::revealCollectionExportDestination() {
    assertMainThread();
    if (!collectionExportPlan_ || collectionExportPlan_->destRoot.empty()) return;
    reveal({collectionExportPlan_->destRoot});
}

}  // namespace pax
