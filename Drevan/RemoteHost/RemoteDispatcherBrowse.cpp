// The read-only catalogue operations: the library snapshot, browse pages and
// counts, records by id and stack frames, and the record as a device gets it.

#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/RemoteHostReads.h"
#include "Store/SidebarNodes.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace pax {

namespace {

RemoteDate remoteDateOf(Date date) {
    return RemoteDate(std::chrono::duration<double>(date.time_since_epoch()));
}

std::optional<RemoteDate> remoteDateOf(const std::optional<Date>& date) {
    if (!date) return std::nullopt;
    return remoteDateOf(*date);
}

}  // namespace

std::vector<Photo> RemoteDispatcher::visiblePhotos(std::vector<Photo> photos) const {
    const auto visible = visibleArchiveIDs();
    std::erase_if(photos, [&](const Photo& photo) { return !visible.contains(photo.archiveId); });
    return photos;
}

std::optional<PhotoDTO> RemoteDispatcher::photoDTO(Photo photo) {
    if (!photo.id) return std::nullopt;
    PhotoDTO dto;
    dto.id = *photo.id;
    dto.archiveID = photo.archiveId;
    dto.relativePath = std::move(photo.relativePath);
    dto.fileName = std::move(photo.fileName);
    dto.fileExtension = std::move(photo.fileExtension);
    dto.folderPath = std::move(photo.folderPath);
    dto.fileSize = photo.fileSize;
    dto.fileModifiedAt = remoteDateOf(photo.fileModifiedAt);
    dto.capturedAt = remoteDateOf(photo.capturedAt);
    dto.isRepresentative = photo.isRepresentative;
    dto.stackID = photo.stackId;
    dto.cameraMake = std::move(photo.cameraMake);
    dto.cameraModel = std::move(photo.cameraModel);
    dto.lensModel = std::move(photo.lensModel);
    dto.iso = photo.iso;
    dto.aperture = photo.aperture;
    dto.focalLength = photo.focalLength;
    dto.shutterSeconds = photo.shutterSeconds;
    dto.pixelWidth = photo.pixelWidth;
    dto.pixelHeight = photo.pixelHeight;
    dto.orientation = photo.orientation;
    dto.videoTimeSeconds = photo.videoTimeSeconds;
    dto.durationSeconds = photo.durationSeconds();
    dto.isPending = photo.processingState != ProcessingState::complete;
    return dto;
}

namespace {

RemoteReply photoList(const std::vector<Photo>& photos) {
    std::vector<PhotoDTO> list;
    list.reserve(photos.size());
    for (const auto& photo : photos)
        if (auto dto = RemoteDispatcher::photoDTO(photo)) list.push_back(std::move(*dto));
    return RemoteReply(200, std::nullopt, encodePhotoListBody(list));
}

// The library's browse read of a checked device query.
BrowseQuery browseQueryOf(const BrowseQueryDTO& dto, std::optional<IDList> restriction, bool everyMember) {
    BrowseQuery query;
    // A collection is its own scope: archive and folder do not narrow it.
    if (!dto.collectionID) {
        query.archiveId = dto.scope;
        query.folderPath = dto.folderPath;
    }
    query.archiveRestriction = std::move(restriction);
    query.includeDuplicates = everyMember;
    query.extensions = dto.extensions;
    query.cameras = dto.cameras;
    query.lenses = dto.lenses;
    query.dateFrom = lowerDateBound(dto.capturedAfter);
    query.dateTo = upperDateBound(dto.capturedBefore);
    query.tags = dto.tags;
    query.media = mediaFilterOf(dto.mediaType);
    query.collectionId = dto.collectionID;
    query.sort = photoSortOf(dto.sort);
    query.limit = dto.limit;
    query.offset = dto.offset;
    return query;
}

}  // namespace

QCoro::Task<Photo> RemoteDispatcher::requestedPhoto(const RemoteRequest& request) const {
    const auto id = request.integer("photoID");
    if (!id) throw DispatchError(400, RemoteReason::malformed);
    std::vector<std::int64_t> wanted{*id};
    const auto records = co_await library_.photos(std::move(wanted));
    const auto visible = visibleArchiveIDs();
    for (const auto& record : records)
        if (record.id == *id && visible.contains(record.archiveId)) co_return record;
    throw DispatchError(404, RemoteReason::notAvailable);
}

QCoro::Task<RemoteReply> RemoteDispatcher::librarySnapshot(const RemoteRequest&) {
    const auto archives = visibleArchives();
    const auto visible = visibleArchiveIDs();
    std::map<std::int64_t, std::int64_t> parents;
    archiveParentIDs(LibraryStore::buildArchiveTree(archives), std::nullopt, visible, parents);

    LibrarySnapshotDTO snapshot;
    for (const auto& archive : archives)
        if (auto entry = archiveEntry(archive, parents)) snapshot.archives.push_back(std::move(*entry));
    // The list as it is now: a collection added while the counts are read waits for the next snapshot.
    const auto collections = library_.collections();
    for (const auto& collection : collections)
        snapshot.collections.push_back(
            co_await collectionEntry(collection.id, collection.name, collection.photoCount));

    const auto& settings = library_.settings();
    snapshot.hostName =
        settings.remoteHostName() ? settings.remoteHostName()->toStdString() : macDeviceDescription();
    snapshot.libraryRevision = library_.libraryRevision();
    snapshot.collectionsRevision = library_.collectionsRevision();
    snapshot.searchIndexGeneration = library_.searchIndexGeneration();
    snapshot.canSearch = library_.embedder() != nullptr;
    snapshot.browseRoots = browseRoots();
    snapshot.settings = hostSettings();
    co_return RemoteReply::json(snapshot);
}

QCoro::Task<RemoteReply> RemoteDispatcher::browsePage(const RemoteRequest& request) {
    const auto dto = checkBrowseQuery(request);
    auto restriction = browseRestriction(dto);
    std::vector<Photo> rows;
    if (library_.db())
        rows = co_await library_.browsePage(
            browseQueryOf(dto, std::move(restriction), includesEveryStackMember()));
    auto visible = visiblePhotos(std::move(rows));
    BrowsePageDTO page;
    page.photos.reserve(visible.size());
    for (auto& photo : visible)
        if (auto converted = photoDTO(std::move(photo))) page.photos.push_back(std::move(*converted));
    // Read after the page, so the revision is at least as new as what it shows.
    page.libraryRevision = library_.libraryRevision();
    co_return RemoteReply(200, std::nullopt, encodeBrowsePageBody(page));
}

QCoro::Task<RemoteReply> RemoteDispatcher::browseCount(const RemoteRequest& request) {
    const auto dto = checkBrowseQuery(request);
    BrowseCountDTO count;
    count.libraryRevision = library_.libraryRevision();
    auto restriction = browseRestriction(dto);
    if (library_.db()) {
        auto query = browseQueryOf(dto, std::move(restriction), includesEveryStackMember());
        // The count key names the query's own scope and folder, as the grid's does.
        query.archiveId = dto.scope;
        query.folderPath = dto.folderPath;
        count.count = co_await library_.browseTotal(std::move(query));
    }
    co_return RemoteReply::json(count);
}

QCoro::Task<RemoteReply> RemoteDispatcher::photosByIDs(const RemoteRequest& request) {
    const auto list = decodedBody<IDListDTO>(request);
    if (list.ids.size() > photosByIDsLimit) throw DispatchError(413, RemoteReason::exceedsLimits);
    const auto records = co_await library_.photos(list.ids);
    co_return photoList(visiblePhotos(records));
}

QCoro::Task<RemoteReply> RemoteDispatcher::stackFrames(const RemoteRequest& request) {
    const auto photo = co_await requestedPhoto(request);
    const auto members = co_await library_.stackMembers(photo);
    co_return photoList(visiblePhotos(members));
}

QCoro::Task<RemoteReply> RemoteDispatcher::filterOptions(const RemoteRequest& request) {
    const auto scope = decodedBody<ScopeRequestDTO>(request);
    if (scope.folderPath && scope.folderPath->size() > folderPathLimit)
        throw DispatchError(400, RemoteReason::malformed);
    const auto visible = visibleArchiveIDs();
    if (scope.scope && !visible.contains(*scope.scope)) throw DispatchError(404, RemoteReason::notAvailable);
    if (scope.collectionID) {
        const auto& collections = library_.collections();
        if (std::none_of(collections.begin(), collections.end(),
                         [&](const CollectionSummary& c) { return c.id == *scope.collectionID; }))
            throw DispatchError(404, RemoteReason::notAvailable);
    }
    const bool includePhotos =
        scope.includePhotosLibrary.value_or(library_.settings().includePhotosLibrary());
    IDSet roots;
    for (const auto& archive : visibleArchives()) {
        if (!archive.id) continue;
        const bool wholeLibrary = !scope.scope && !scope.collectionID;
        if (wholeLibrary && !includePhotos && archive.kind == ArchiveKind::photosLibrary) continue;
        roots.insert(*archive.id);
    }
    // A failed read is passed on: a device retries rather than shows no choices.
    const auto catalog = co_await remoteFilterCatalog(library_, std::move(roots), scope.scope,
                                                      scope.folderPath, scope.collectionID);
    const auto texts = [](const std::vector<QString>& values) {
        std::vector<std::string> result;
        result.reserve(values.size());
        for (const auto& value : values) result.push_back(value.toStdString());
        return result;
    };
    FilterOptionsDTO options;
    options.extensions = texts(catalog.extensions);
    options.cameras = texts(catalog.cameras);
    options.lenses = texts(catalog.lenses);
    options.tags = texts(catalog.tags);
    co_return RemoteReply::json(options);
}

}  // namespace pax
