// What a paired device sees of the library: the visible archives and photos,
// the browse roots and restrictions, the snapshot's archive entries and the
// settings devices are told.

#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteHostServices.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/SidebarNodes.h"

#include <algorithm>
#include <exception>

namespace pax {

namespace {

bool isPhotosLibrary(const Archive& archive) {
    return archive.kind == ArchiveKind::photosLibrary;
}

// Archives that have no id yet are left out, here and so in the comparisons built on this set.
IDSet allArchiveIDs(const ArchiveList& archives) {
    IDSet ids;
    for (const auto& archive : archives)
        if (archive.id) ids.insert(*archive.id);
    return ids;
}

// No restriction when the listed ids are every archive.
std::optional<IDList> restrictionUnlessEverything(IDList ids, const ArchiveList& archives) {
    // Compared as sets, so order and repeats do not matter: ids 2, 1 against archives 1 and 2 give
    // no restriction, while 1 alone stays a list. An empty list against existing archives also
    // stays a list, one that admits nothing, which is not the same as no restriction.
    if (IDSet(ids.begin(), ids.end()) == allArchiveIDs(archives)) return std::nullopt;
    return ids;
}

}  // namespace

// The sharing setting is read on each call, so switching it takes effect with the next request.
// The id checks in this class build on this list.
std::vector<Archive> DeviceVisibility::visibleArchives() const {
    std::vector<Archive> visible;
    const bool shared = library_.settings().remoteSharePhotosLibrary();
    for (const auto& archive : library_.archives())
        if (shared || !isPhotosLibrary(archive)) visible.push_back(archive);
    return visible;
}

IDSet DeviceVisibility::visibleArchiveIDs() const {
    return allArchiveIDs(visibleArchives());
}

// True when sharing is off and the library holds a Photos library archive with an id; otherwise
// both sets are equal.
bool DeviceVisibility::isViewRestricted() const {
    return visibleArchiveIDs() != allArchiveIDs(library_.archives());
}

// False in one case: duplicates hidden while bursts are stacked.
bool DeviceVisibility::includesEveryStackMember() const {
    const auto& settings = library_.settings();
    return settings.showDuplicates() || !settings.burstStacking();
}

// Undecodable or invalid queries get 400. An archive outside the visible set and an unknown
// collection get 404, so a hidden archive looks the same as one that does not exist.
BrowseQueryDTO DeviceVisibility::checkBrowseQuery(const RemoteRequest& request) const {
    BrowseQueryDTO query;
    try {
        query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
    } catch (const std::exception&) {
        throw RemoteDispatcher::DispatchError(400, RemoteReason::malformed);
    }
    if (!query.isValid()) throw RemoteDispatcher::DispatchError(400, RemoteReason::malformed);
    if (query.scope && !visibleArchiveIDs().contains(*query.scope))
        throw RemoteDispatcher::DispatchError(404, RemoteReason::notAvailable);
    if (query.collectionID) {
        const auto& collections = library_.collections();
        const bool known =
            std::any_of(collections.begin(), collections.end(),
                        [&](const CollectionSummary& c) { return c.id == *query.collectionID; });
        if (!known) throw RemoteDispatcher::DispatchError(404, RemoteReason::notAvailable);
    }
    return query;
}

// An empty optional means no restriction. A scoped query needs none here, as checkBrowseQuery
// tests its scope against the visible archives. A collection is limited to the visible archives,
// nested ones included, and only if something is hidden. Otherwise the query's own Photos library
// choice replaces the host's setting, or rootRestriction applies when it makes none.
std::optional<IDList> DeviceVisibility::browseRestriction(const BrowseQueryDTO& query) const {
    if (query.scope) return std::nullopt;
    if (query.collectionID) {
        if (!isViewRestricted()) return std::nullopt;
        const auto visible = visibleArchiveIDs();
        return IDList(visible.begin(), visible.end());
    }
    if (!query.includePhotosLibrary) return rootRestriction();
    // Starts from visible roots, so asking for the Photos library cannot bring in one that is not
    // shared. With roots 1, 2 and a shared Photos library 3 and no other archives, false gives 1,
    // 2 and true gives no restriction.
    IDList roots = visibleRootIDs();
    if (!*query.includePhotosLibrary) {
        IDSet photos;
        for (const auto& archive : library_.archives())
            if (isPhotosLibrary(archive) && archive.id) photos.insert(*archive.id);
        std::erase_if(roots, [&](std::int64_t id) { return photos.contains(id); });
    }
    return restrictionUnlessEverything(std::move(roots), library_.archives());
}

// Filters in place, so the roots keep the library's order.
IDList DeviceVisibility::visibleRootIDs() const {
    const auto visible = visibleArchiveIDs();
    IDList roots = library_.rootArchiveIDs();
    std::erase_if(roots, [&](std::int64_t id) { return !visible.contains(id); });
    return roots;
}

// visibleRootIDs has already applied the sharing setting; this adds the host's separate choice of
// whether browsing includes the Photos library.
IDList DeviceVisibility::browseRoots() const {
    IDList roots = visibleRootIDs();
    if (library_.settings().includePhotosLibrary()) return roots;
    IDSet photos;
    for (const auto& archive : library_.archives())
        if (isPhotosLibrary(archive) && archive.id) photos.insert(*archive.id);
    std::erase_if(roots, [&](std::int64_t id) { return photos.contains(id); });
    return roots;
}

std::optional<IDList> DeviceVisibility::rootRestriction() const {
    // The roots are compared with all archives, so a library with a nested archive keeps its list
    // even when every root is in it.
    return restrictionUnlessEverything(browseRoots(), library_.archives());
}

std::vector<Photo> DeviceVisibility::visiblePhotos(std::vector<Photo> photos) const {
    const auto visible = visibleArchiveIDs();
    std::erase_if(photos, [&](const Photo& photo) { return !visible.contains(photo.archiveId); });
    return photos;
}

// Records a parent just when that parent is visible; otherwise the child gets no entry and appears
// without a parent. In a chain 1, 2, 3 with 2 hidden, 2 is mapped to 1 and 3 to nothing. The walk
// continues below hidden nodes, but a node without an id is skipped along with its children.
void DeviceVisibility::archiveParentIDs(const std::vector<ArchiveTreeNode>& level,
                                        std::optional<std::int64_t> parent, const IDSet& visible,
                                        std::map<std::int64_t, std::int64_t>& parents) {
    for (const auto& node : level) {
        if (!node.archive.id) continue;
        const auto id = *node.archive.id;
        if (parent && visible.contains(*parent)) parents[id] = *parent;
        archiveParentIDs(node.children, id, visible, parents);
    }
}

std::optional<ArchiveDTO> DeviceVisibility::archiveEntry(
    const Archive& archive, const std::map<std::int64_t, std::int64_t>& parents) const {
    if (!archive.id) return std::nullopt;
    using Drive = LibraryStore::DriveConnection;
    const auto drive = library_.driveConnection(archive);
    ArchiveDTO entry;
    entry.id = *archive.id;
    // The device knows fewer states than the host: missing access and an unavailable drive are
    // told as offline, and a drive still being checked as network.
    switch (drive) {
        case Drive::offline:
        case Drive::needsAccess:
        case Drive::unavailable:
            entry.connection = ArchiveConnectionDTO::offline;
            break;
        case Drive::checking:
        case Drive::network:
            entry.connection = ArchiveConnectionDTO::network;
            break;
        case Drive::local:
            entry.connection = ArchiveConnectionDTO::local;
            break;
        case Drive::networkWired:
            entry.connection = ArchiveConnectionDTO::networkWired;
            break;
        case Drive::networkWireless:
            entry.connection = ArchiveConnectionDTO::networkWireless;
            break;
    }
    entry.kind = isPhotosLibrary(archive) ? ArchiveKindDTO::photosLibrary : ArchiveKindDTO::fileSystem;
    if (const auto parent = parents.find(entry.id); parent != parents.end()) entry.parentID = parent->second;
    entry.totalPhotos = archive.totalPhotos;
    entry.totalVideos = archive.totalVideos;
    entry.sortOrder = archive.sortOrder;
    entry.name = archive.name;
    // needsAccess sets both this flag and needsRelink; for states other than needsAccess and
    // unavailable, the library's own set of offline archives decides.
    entry.isOffline = drive == Drive::needsAccess || drive == Drive::unavailable ||
                      library_.offlineArchiveIDs().contains(entry.id);
    entry.needsRelink = drive == Drive::needsAccess || library_.needsRelinkArchiveIDs().contains(entry.id);
    return entry;
}

HostSettingsDTO DeviceVisibility::hostSettings() const {
    const auto& settings = library_.settings();
    HostSettingsDTO dto;
    dto.showDuplicates = settings.showDuplicates();
    dto.burstStacking = settings.burstStacking();
    // True only if the Photos library is both shared and included. The search fence reads this
    // combined value, so changing either setting can outdate snapshots.
    dto.includePhotosLibrary = settings.remoteSharePhotosLibrary() && settings.includePhotosLibrary();
    dto.searchRelevance = settings.searchRelevance();
    return dto;
}

}  // namespace pax
