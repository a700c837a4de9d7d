// Record lookups, the user's order of the archives and the path helpers of
// the exclusion editor.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/PathText.h"
#include "Platform/ThreadPools.h"
#include "Store/ArchiveDropOrder.h"
#include "Store/LibraryArchives.h"

#include <algorithm>

namespace pax {

// Keeps the archives' order, per-archive flags and running counts in step with what the user does.
// A drop is turned from sidebar rows into ids, written to the database and then read back by a
// reload. The small setters copy a shared set or map out of links_, change the copy and set it
// back whole, on the main thread. The path helpers at the end touch no state.
IDList archiveOrderAfterDrop(const IDList& stored, const IDList& topLevel,
                             const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset) {
    IDSet moved;
    for (const auto offset : sourceOffsets)
        if (offset < topLevel.size()) moved.insert(topLevel[offset]);
    // Offsets past the last row were skipped above, so a drop made of nothing else leaves the
    // order as it was.
    if (moved.empty()) return stored;
    std::optional<std::int64_t> anchor;
    // The anchor is the first row at or below the drop that stays put and has a non-negative id.
    // With stored 1,2,3,4 and rows 1,3,4, dragging row 0 to offset 2 gives anchor 4 and the order
    // 2,3,1,4.
    for (std::size_t row = destinationOffset; row < topLevel.size() && !anchor; ++row)
        if (!moved.contains(topLevel[row]) && topLevel[row] >= 0) anchor = topLevel[row];
    IDList order;
    IDList carried;
    // Dragged archives keep their stored order among themselves, whatever order their rows had.
    for (const auto id : stored) (moved.contains(id) ? carried : order).push_back(id);
    // Without an anchor, or with one that isn't in the stored list, the dragged archives go to the
    // end.
    const auto at = anchor ? std::find(order.begin(), order.end(), *anchor) : order.end();
    order.insert(at, carried.begin(), carried.end());
    return order;
}

// The offsets are the sidebar's top-level rows, which differ from the stored
// list once archives nest: mapped to ids first, so only the dragged archives move.
void LibraryArchives::moveArchives(const std::set<std::size_t>& sourceOffsets,
                                   std::size_t destinationOffset) {
    assertMainThread();
    IDList stored;
    // The Photos library takes no part in the stored order, so it is left out here even if it has
    // a row.
    for (const auto& archive : links_.archives.get())
        if (archive.kind != ArchiveKind::photosLibrary && archive.id) stored.push_back(*archive.id);
    IDList rows;
    for (const auto& node : sidebarNodes()) rows.push_back(node.kind.archiveID);
    IDList order = archiveOrderAfterDrop(stored, rows, sourceOffsets, destinationOffset);
    tasks_.start([this, order = std::move(order)]() -> ScopedTask<> {
        if (const auto database = db()) {
            try {
                co_await database->setArchiveOrderAsync(order);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "storing the order of the archives failed:" << error.what();
            }
        }
        // The reload runs after a failed write too, so the list shows what the database holds and
        // not the order that was asked for.
        co_await reloadArchives();
        co_await links_.reloadFolderCounts();
    });
}

void LibraryArchives::updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed) {
    assertMainThread();
    if (filesIndexed < 1) return;
    auto list = links_.archives.get();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Archive& archive) { return archive.id == archiveID; });
    if (found == list.end()) return;
    // Counts can grow here but not shrink. With 100 photos and 30 videos, 130 files or fewer
    // change nothing, while 150 set the photos to 120. The video count stays as it is, so the
    // growth is credited to photos.
    if (found->totalPhotos + found->totalVideos >= filesIndexed) return;
    found->totalPhotos = filesIndexed - found->totalVideos;
    links_.archives.set(list);
}

void LibraryArchives::selectArchive(OptionalID archiveID) {
    assertMainThread();
    links_.selectedArchiveID.set(archiveID);
}

void LibraryArchives::markArchiveOffline(std::int64_t archiveID) {
    assertMainThread();
    IDSet offline = links_.offlineArchiveIDs.get();
    offline.insert(archiveID);
    links_.offlineArchiveIDs.set(offline);
    // Going offline this way also starts the count of missed checks again from zero.
    IDMap misses = links_.reachabilityMisses.get();
    misses[archiveID] = 0;
    links_.reachabilityMisses.set(misses);
}

void LibraryArchives::setNeedsRelink(std::int64_t archiveID, bool needs) {
    assertMainThread();
    IDSet relink = links_.needsRelinkArchiveIDs.get();
    if (needs)
        relink.insert(archiveID);
    else
        relink.erase(archiveID);
    links_.needsRelinkArchiveIDs.set(relink);
}

void LibraryArchives::setPlaybackReachable(std::int64_t archiveID, bool reachable) {
    assertMainThread();
    IDSet ids = links_.playbackReachableArchiveIDs.get();
    if (reachable)
        ids.insert(archiveID);
    else
        ids.erase(archiveID);
    links_.playbackReachableArchiveIDs.set(ids);
}

std::vector<std::string> LibraryArchives::slashTrimmedPaths(const std::set<std::string>& paths) {
    std::vector<std::string> trimmed;
    for (const auto& path : paths) trimmed.push_back(trimSlashes(path));
    return trimmed;
}

std::vector<std::string> LibraryArchives::parentFolderPaths(const std::set<std::string>& paths) {
    std::vector<std::string> parents;
    for (const auto& path : paths) {
        // A path without a slash gives an empty parent, and "a/b/c.jpg" gives "a/b". The result
        // has one entry per path, so two files of one folder yield that folder twice.
        const auto slash = path.rfind('/');
        parents.push_back(slash == std::string::npos ? std::string() : path.substr(0, slash));
    }
    return parents;
}

}  // namespace pax
