// How an archive can be reached now.

#include "Sources/Bookmark.h"
#include "Sources/MountTable.h"
#include "Store/LibraryArchives.h"

namespace pax {

// Works out from the stored archive sets and the system's mount list how an archive can be
// reached, taking the first rule that matches. An archive without an id has no state to look up
// and counts as network. Offline wins over relinking, and both win over the later checks, so the
// order of the tests is the order of precedence.
LibraryStore::DriveConnection LibraryArchives::driveConnection(const Archive& archive) const {
    assertMainThread();
    if (!archive.id) return DriveConnection::network;
    if (archive.kind == ArchiveKind::photosLibrary) return DriveConnection::local;
    const std::int64_t id = *archive.id;
    if (links_.offlineArchiveIDs->contains(id)) return DriveConnection::offline;
    if (links_.needsRelinkArchiveIDs->contains(id)) return DriveConnection::needsAccess;
    if (!archive.rootBookmark) return DriveConnection::needsAccess;
    if (links_.unavailableAccessIDs->contains(id)) return DriveConnection::unavailable;
    // The verified entry keeps the bookmark bytes it belongs to, so a bookmark replaced since then
    // reads as checking.
    const auto verified = links_.verifiedAccessBookmarks->find(id);
    if (verified == links_.verifiedAccessBookmarks->end() ||
        verified->second != std::string(archive.rootBookmark->begin(), archive.rootBookmark->end()))
        return DriveConnection::checking;
    // The longest mount holding the path decides; network file systems are not local.
    if (isOnLocalVolume(mountedVolumes(links_.mountInfoPath.get()),
                        archive.lastResolvedPath.value_or(std::string())))
        return DriveConnection::local;
    if (links_.networkIsWired.get()) return DriveConnection::networkWired;
    if (links_.networkIsWireless.get()) return DriveConnection::networkWireless;
    return DriveConnection::network;
}

}  // namespace pax
