// How an archive can be reached now.

#include "Sources/Bookmark.h"
#include "Sources/MountTable.h"
#include "Store/LibraryStore.h"

namespace pax {

// The tests run from the strongest obstacle down and the first match wins: an archive that is both
// offline and in need of a relink reads as offline. The mount table is read only after the access
// has been verified.
LibraryStore::DriveConnection LibraryStore::driveConnection(const Archive& archive) const {
    assertMainThread();
    if (!archive.id) return DriveConnection::network;
    if (archive.kind == ArchiveKind::photosLibrary) return DriveConnection::local;
    const std::int64_t id = *archive.id;
    if (offlineArchiveIDs_.contains(id)) return DriveConnection::offline;
    if (needsRelinkArchiveIDs_.contains(id)) return DriveConnection::needsAccess;
    if (!archive.rootBookmark) return DriveConnection::needsAccess;
    if (unavailableAccessIDs_.contains(id)) return DriveConnection::unavailable;
    // A verification holds for one bookmark, not for the id alone. When the stored bytes differ
    // from the archive's present bookmark, the answer stays checking until they match.
    const auto verified = verifiedAccessBookmarks_.find(id);
    if (verified == verifiedAccessBookmarks_.end() ||
        verified->second != std::string(archive.rootBookmark->begin(), archive.rootBookmark->end()))
        return DriveConnection::checking;
    // The longest mount holding the path decides; network file systems are not local.
    if (isOnLocalVolume(mountedVolumes(mountInfoPath_), archive.lastResolvedPath.value_or(std::string())))
        return DriveConnection::local;
    // Reached only by a root that is not on a local volume. Wired wins when both flags are set.
    if (networkIsWired_) return DriveConnection::networkWired;
    if (networkIsWireless_) return DriveConnection::networkWireless;
    return DriveConnection::network;
}

}  // namespace pax
