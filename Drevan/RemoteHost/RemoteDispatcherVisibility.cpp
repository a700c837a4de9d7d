// What a paired device sees of the library: the visible archives, the browse
// roots and restrictions, the photos hidden from searches, the snapshot's
// archive and collection entries, the reply of every collection edit and the
// settings devices are told.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostLogging.h"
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

IDSet allArchiveIDs(const ArchiveList& archives) {
    IDSet ids;
    for (const auto& archive : archives)
        if (archive.id) ids.insert(*archive.id);
    return ids;
}

// No restriction when the listed ids are every archive.
std::optional<IDList> restrictionUnlessEverything(IDList ids, const ArchiveList& archives) {
    if (IDSet(ids.begin(), ids.end()) == allArchiveIDs(archives)) return std::nullopt;
    return ids;
}

}  // namespace

std::vector<Archive> RemoteDispatcher::visibleArchives() const {
    std::vector<Archive> visible;
    const bool shared = library_.settings().remoteSharePhotosLibrary();
    for (const auto& archive : library_.archives())
        if (shared || !isPhotosLibrary(archive)) visible.push_back(archive);
    return visible;
}

IDSet RemoteDispatcher::visibleArchiveIDs() const {
    return allArchiveIDs(visibleArchives());
}

bool RemoteDispatcher::isViewRestricted() const {
    return visibleArchiveIDs() != allArchiveIDs(library_.archives());
}

bool RemoteDispatcher::includesEveryStackMember() const {
    const auto& settings = library_.settings();
    return settings.showDuplicates() || !settings.burstStacking();
}

BrowseQueryDTO RemoteDispatcher::checkBrowseQuery(const RemoteRequest& request) const {
    BrowseQueryDTO query;
    try {
        query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
    } catch (const std::exception&) {
        throw DispatchError(400, RemoteReason::malformed);
    }
    if (!query.isValid()) throw DispatchError(400, RemoteReason::malformed);
    if (query.scope && !visibleArchiveIDs().contains(*query.scope))
        throw DispatchError(404, RemoteReason::notAvailable);
    if (query.collectionID) {
        const auto& collections = library_.collections();
        const bool known =
            std::any_of(collections.begin(), collections.end(),
                        [&](const CollectionSummary& c) { return c.id == *query.collectionID; });
        if (!known) throw DispatchError(404, RemoteReason::notAvailable);
    }
    return query;
}

std::optional<IDList> RemoteDispatcher::browseRestriction(const BrowseQueryDTO& query) const {
    if (query.scope) return std::nullopt;
    if (query.collectionID) {
        if (!isViewRestricted()) return std::nullopt;
        const auto visible = visibleArchiveIDs();
        return IDList(visible.begin(), visible.end());
    }
    if (!query.includePhotosLibrary) return rootRestriction();
    IDList roots = visibleRootIDs();
    if (!*query.includePhotosLibrary) {
        IDSet photos;
        for (const auto& archive : library_.archives())
            if (isPhotosLibrary(archive) && archive.id) photos.insert(*archive.id);
        std::erase_if(roots, [&](std::int64_t id) { return photos.contains(id); });
    }
    return restrictionUnlessEverything(std::move(roots), library_.archives());
}

IDList RemoteDispatcher::visibleRootIDs() const {
    const auto visible = visibleArchiveIDs();
    IDList roots = library_.rootArchiveIDs();
    std::erase_if(roots, [&](std::int64_t id) { return !visible.contains(id); });
    return roots;
}

IDList RemoteDispatcher::browseRoots() const {
    IDList roots = visibleRootIDs();
    if (library_.settings().includePhotosLibrary()) return roots;
    IDSet photos;
    for (const auto& archive : library_.archives())
        if (isPhotosLibrary(archive) && archive.id) photos.insert(*archive.id);
    std::erase_if(roots, [&](std::int64_t id) { return photos.contains(id); });
    return roots;
}

std::optional<IDList> RemoteDispatcher::rootRestriction() const {
    return restrictionUnlessEverything(browseRoots(), library_.archives());
}

QCoro::Task<std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>>
RemoteDispatcher::hiddenPhotoIDs(bool excludePhotosLibrary) const {
    using Result = std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>;
    static const auto nothingHidden = std::make_shared<const std::unordered_set<std::int64_t>>();
    IDList hidden;
    const bool allVisible = library_.settings().remoteSharePhotosLibrary() && !excludePhotosLibrary;
    if (!allVisible)
        for (const auto& archive : library_.archives())
            if (isPhotosLibrary(archive) && archive.id) hidden.push_back(*archive.id);
    const auto database = library_.db();
    if (hidden.empty() || !database) co_return Result(nothingHidden);

    const auto revision = library_.libraryRevision();
    if (const auto& cache = host_.hiddenIDCache();
        cache && cache->archives == hidden && cache->revision == revision && cache->ids)
        co_return Result(cache->ids);

    auto ids = co_await photoIDs(hidden, database);
    // A set missing an archive's photos would show them: never kept, never used.
    if (!ids) co_return Result(std::nullopt);
    auto shared = std::make_shared<const std::unordered_set<std::int64_t>>(std::move(*ids));
    host_.hiddenIDCache() = HiddenIDCache{std::move(hidden), revision, shared};
    co_return Result(std::move(shared));
}

QCoro::Task<std::optional<std::unordered_set<std::int64_t>>> RemoteDispatcher::photoIDs(
    IDList archives, std::shared_ptr<AppDatabase> database) {
    std::unordered_set<std::int64_t> ids;
    for (const auto archiveID : archives) {
        auto read = [database, archiveID] {
            return database->dbWriter().read([&](Connection& connection) {
                return AppDatabase::photoIDsOfArchive(connection, archiveID);
            });
        };
        try {
            const auto found = co_await runOnPool(Pool::blocking, read);
            ids.insert(found.begin(), found.end());
        } catch (const std::exception& error) {
            qCWarning(lcRemoteHost) << "reading the photos of archive" << archiveID
                                    << "failed:" << error.what();
            co_return std::nullopt;
        }
    }
    co_return ids;
}

void RemoteDispatcher::archiveParentIDs(const std::vector<ArchiveTreeNode>& level,
                                        std::optional<std::int64_t> parent, const IDSet& visible,
                                        std::map<std::int64_t, std::int64_t>& parents) {
    for (const auto& node : level) {
        if (!node.archive.id) continue;
        const auto id = *node.archive.id;
        if (parent && visible.contains(*parent)) parents[id] = *parent;
        archiveParentIDs(node.children, id, visible, parents);
    }
}

std::optional<ArchiveDTO> RemoteDispatcher::archiveEntry(
    const Archive& archive, const std::map<std::int64_t, std::int64_t>& parents) const {
    if (!archive.id) return std::nullopt;
    using Drive = LibraryStore::DriveConnection;
    const auto drive = library_.driveConnection(archive);
    ArchiveDTO entry;
    entry.id = *archive.id;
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
    entry.isOffline = drive == Drive::needsAccess || drive == Drive::unavailable ||
                      library_.offlineArchiveIDs().contains(entry.id);
    entry.needsRelink = drive == Drive::needsAccess || library_.needsRelinkArchiveIDs().contains(entry.id);
    return entry;
}

QCoro::Task<CollectionDTO> RemoteDispatcher::collectionEntry(std::int64_t id, std::string name,
                                                             std::int64_t photoCount) const {
    if (!isViewRestricted()) co_return CollectionDTO{id, std::move(name), photoCount};
    // Only the members the device may see are counted, through the shared count cache.
    const auto visible = visibleArchiveIDs();
    BrowseQuery query;
    query.archiveRestriction = IDList(visible.begin(), visible.end());
    query.collectionId = id;
    query.includeDuplicates = includesEveryStackMember();
    const auto count = co_await library_.browseTotal(std::move(query));
    co_return CollectionDTO{id, std::move(name), count};
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionEditResult(std::optional<std::int64_t> collectionID,
                                                                std::int64_t changed) const {
    CollectionEditResultDTO result;
    if (collectionID) {
        std::optional<CollectionSummary> listed;
        for (const auto& collection : library_.collections())
            if (collection.id == *collectionID) listed = collection;
        if (listed)
            result.collection = co_await collectionEntry(listed->id, listed->name, listed->photoCount);
    }
    result.collectionsRevision = library_.collectionsRevision();
    result.changed = changed;
    co_return RemoteReply::json(result);
}

HostSettingsDTO RemoteDispatcher::hostSettings() const {
    const auto& settings = library_.settings();
    HostSettingsDTO dto;
    dto.showDuplicates = settings.showDuplicates();
    dto.burstStacking = settings.burstStacking();
    dto.includePhotosLibrary = settings.remoteSharePhotosLibrary() && settings.includePhotosLibrary();
    dto.searchRelevance = settings.searchRelevance();
    return dto;
}

std::unordered_map<std::int64_t, float> RemoteDispatcher::scoresByID(const std::vector<ScoredID>& hits) {
    std::unordered_map<std::int64_t, float> scores;
    for (const auto& hit : hits) scores.try_emplace(hit.id, hit.score);
    return scores;
}

}  // namespace pax
