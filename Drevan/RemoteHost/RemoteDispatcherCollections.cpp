// The folder list of an archive, and the six collection edits a device with
// the editing right may make; each edit answers with the collection edit result.

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "RemoteHost/RemoteHostServices.h"
#include "Store/LibraryStore.h"

#include <QString>

#include <algorithm>

namespace pax {

namespace {

bool isListed(const LibraryStore& library, std::int64_t id) {
    const auto& collections = library.collections();
    return std::any_of(collections.begin(), collections.end(),
                       [&](const CollectionSummary& collection) { return collection.id == id; });
}

// The id of a collection in the library's list, else a refusal (an absent id is not found).
std::int64_t existingCollectionID(const LibraryStore& library, std::optional<std::int64_t> id) {
    if (!id || !isListed(library, *id))
        throw RemoteDispatcher::DispatchError(404, RemoteReason::notAvailable);
    return *id;
}

CollectionNameDTO collectionName(const RemoteRequest& request) {
    auto dto = decodedBody<CollectionNameDTO>(request);
    if (!dto.isValidName()) throw RemoteDispatcher::DispatchError(400, RemoteReason::collectionName);
    return dto;
}

}  // namespace

QCoro::Task<RemoteReply> RemoteDispatcher::browseFolders(const RemoteRequest& request) {
    static constexpr std::int64_t folderLimit = 1000;
    const auto asked = decodedBody<FolderRequestDTO>(request);
    if (asked.folderPath && asked.folderPath->size() > folderPathLimit)
        throw DispatchError(400, RemoteReason::malformed);
    std::optional<Archive> archive;
    for (const auto& visible : visibleArchives())
        if (visible.id == asked.archiveID) archive = visible;
    if (!archive) throw DispatchError(404, RemoteReason::notAvailable);
    FolderListDTO list;
    list.archiveID = asked.archiveID;
    list.folderPath = asked.normalizedPath();
    list.libraryRevision = library_.libraryRevision();
    // A Photos library has no folders.
    if (archive->kind == ArchiveKind::photosLibrary) co_return RemoteReply::json(list);
    const auto counts = co_await host_.folderCounts(asked.archiveID);
    if (!counts) throw DispatchError(429, RemoteReason::libraryUnreadable);
    // Empty folders are not listed.
    std::map<std::string, std::int64_t> filled;
    for (const auto& [path, count] : *counts)
        if (count > 0) filled.emplace(path, count);
    auto children = FolderTree::childFolders(list.folderPath, filled, folderLimit);
    list.folders = std::move(children.folders);
    list.isTruncated = children.isTruncated;
    co_return RemoteReply::json(list);
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionCreate(const RemoteRequest& request) {
    const auto dto = collectionName(request);
    const auto id = co_await library_.createCollection(QString::fromStdString(dto.trimmedName()));
    if (!id) throw DispatchError(429, RemoteReason::collectionNotCreated);
    co_return co_await collectionEditResult(*id, 0);
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionRename(const RemoteRequest& request) {
    const auto dto = collectionName(request);
    const auto id = existingCollectionID(library_, dto.id);
    co_await library_.renameCollection(id, QString::fromStdString(dto.trimmedName()));
    co_return co_await collectionEditResult(id, 0);
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionDelete(const RemoteRequest& request) {
    const auto dto = decodedBody<CollectionRefDTO>(request);
    const auto id = existingCollectionID(library_, dto.id);
    co_await library_.deleteCollection(id);
    co_return co_await collectionEditResult(std::nullopt, 0);
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionMembers(const RemoteRequest& request, bool add) {
    auto dto = decodedBody<CollectionMembersDTO>(request);
    if (dto.photoIDs.size() > membershipLimit) throw DispatchError(413, RemoteReason::exceedsLimits);
    if (dto.photoIDs.empty()) throw DispatchError(400, RemoteReason::malformed);
    const auto collectionID = existingCollectionID(library_, dto.collectionID);
    auto ids = std::move(dto.photoIDs);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<Photo> found;
    if (collectionPhotoLookup_)
        found = co_await collectionPhotoLookup_(ids);
    else
        found = co_await library_.photos(ids);
    IDList visible;
    for (const auto& photo : visiblePhotos(std::move(found)))
        if (photo.id) visible.push_back(*photo.id);
    if (visible.empty()) throw DispatchError(404, RemoteReason::notAvailable);

    std::int64_t changed = 0;
    if (add) {
        // A failed write is a failed request (400), never a success that changed nothing.
        changed = co_await library_.addPhotosToCollection(visible, collectionID);
    } else {
        const auto members = co_await library_.photoIDsInCollection(collectionID);
        const IDSet memberSet(members.begin(), members.end());
        std::erase_if(visible, [&](std::int64_t id) { return !memberSet.contains(id); });
        if (!visible.empty()) changed = co_await library_.removePhotosFromCollection(visible, collectionID);
    }
    co_return co_await collectionEditResult(collectionID, changed);
}

QCoro::Task<RemoteReply> RemoteDispatcher::collectionReorder(const RemoteRequest& request) {
    const auto dto = decodedBody<IDListDTO>(request);
    if (dto.ids.size() > reorderLimit) throw DispatchError(413, RemoteReason::exceedsLimits);
    IDList current;
    for (const auto& collection : library_.collections()) current.push_back(collection.id);
    const IDSet asked(dto.ids.begin(), dto.ids.end());
    if (dto.ids.size() != current.size() || asked != IDSet(current.begin(), current.end()))
        throw DispatchError(400, RemoteReason::collectionsChanged);
    co_await library_.reorderCollections(dto.ids);
    co_return co_await collectionEditResult(std::nullopt, 0);
}

}  // namespace pax
