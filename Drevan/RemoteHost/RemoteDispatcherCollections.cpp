// The folder list of an archive, and the six collection edits a device with
// the editing right may make; each edit answers with the collection edit result.

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Cancellation.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "Store/LibraryStore.h"

#include <QString>

#include <algorithm>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

// Reads the list the library holds in memory, without a wait, so the answer is true only until the
// caller's next wait.
bool isListed(const LibraryStore& library, std::int64_t id) {
    const auto& collections = library.collections();
    return std::any_of(collections.begin(), collections.end(),
                       [&](const CollectionSummary& collection) { return collection.id == id; });
}

// The id of a collection in the library's list, else a refusal (an absent id is not found).
std::int64_t existingCollectionID(const LibraryStore& library, std::optional<std::int64_t> id) {
    // An id that is absent and one that is not listed end in the same 404. The test for absence
    // must come first, as the id is read right after it.
    if (!id || !isListed(library, *id)) throw DispatchError(404, RemoteReason::notAvailable);
    return *id;
}

// Shared by create() and rename(). The name is checked but not changed here: callers have to store
// trimmedName() and not the text as sent.
CollectionNameDTO collectionName(const RemoteRequest& request) {
    auto dto = decodedBody<CollectionNameDTO>(request);
    if (!dto.isValidName()) throw DispatchError(400, RemoteReason::collectionName);
    return dto;
}

}  // namespace

ScopedTask<RemoteReply> CollectionEdits::folders(const RemoteRequest& request) {
    static constexpr std::int64_t folderLimit = 1000;
    const auto asked = decodedBody<FolderRequestDTO>(request);
    if (asked.folderPath && asked.folderPath->size() > RemoteDispatcher::folderPathLimit)
        throw DispatchError(400, RemoteReason::malformed);
    std::optional<Archive> archive;
    // The archive is copied out, so it stays good after the loop. Only visible archives are
    // searched, so a hidden one ends in the same 404 as an unknown one.
    for (const auto& visible : context_.visibility().visibleArchives())
        if (visible.id == asked.archiveID) archive = visible;
    if (!archive) throw DispatchError(404, RemoteReason::notAvailable);
    FolderListDTO list;
    // Everything but the folders is filled in before the first way out, so a Photos library
    // answers with a complete but empty list.
    list.archiveID = asked.archiveID;
    list.folderPath = asked.normalizedPath();
    list.libraryRevision = context_.library().libraryRevision();
    // A Photos library has no folders.
    if (archive->kind == ArchiveKind::photosLibrary) co_return RemoteReply::json(list);
    const auto counts = co_await context_.host().folderCounts(asked.archiveID);
    // No counts means that the read failed, which is kept apart from an archive without folders:
    // the device gets a 429 with a reason and not an empty list it would believe.
    if (!counts) throw DispatchError(429, RemoteReason::libraryUnreadable);
    // Empty folders are not listed.
    std::map<std::string, std::int64_t> filled;
    // Folders with a count of zero are dropped before the tree is looked at: from {"2021": 12,
    // "2022": 0} only "2021" goes on.
    for (const auto& [path, count] : *counts)
        if (count > 0) filled.emplace(path, count);
    // The limit keeps the reply bounded. isTruncated is passed on, so the device can tell a cut
    // list from a complete one.
    auto children = FolderTree::childFolders(list.folderPath, filled, folderLimit);
    list.folders = std::move(children.folders);
    list.isTruncated = children.isTruncated;
    co_return RemoteReply::json(list);
}

ScopedTask<RemoteReply> CollectionEdits::create(const RemoteRequest& request) {
    const auto dto = collectionName(request);
    // Stays empty when the creation throws; the test after the try turns that into the refusal.
    std::optional<std::int64_t> id;
    try {
        id = co_await context_.library().createCollection(QString::fromStdString(dto.trimmedName()));
    } catch (const CancelledError&) {
        // Cancellation must not be taken for a failed write. Rethrown, it reaches handle(), which
        // logs the request as cancelled; caught by the next clause, it would become a 429 about
        // the collection.
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "the collection could not be created:" << error.what();
    }
    if (!id) throw DispatchError(429, RemoteReason::collectionNotCreated);
    // The second argument is the number of photos changed, which only members() has to report;
    // here it is 0.
    co_return co_await context_.collectionEditResult(*id, 0);
}

ScopedTask<RemoteReply> CollectionEdits::rename(const RemoteRequest& request) {
    auto& library = context_.library();
    // The name is checked before the id, so a request with both wrong gets the 400 about the name
    // and not the 404.
    const auto dto = collectionName(request);
    const auto id = existingCollectionID(library, dto.id);
    // Cleared only by a failed write. The error's own text goes to the log, and the device gets
    // the fixed reason.
    bool written = true;
    try {
        co_await library.renameCollection(id, QString::fromStdString(dto.trimmedName()));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "the collection could not be renamed:" << error.what();
        written = false;
    }
    if (!written) throw DispatchError(429, RemoteReason::collectionNotChanged);
    co_return co_await context_.collectionEditResult(id, 0);
}

ScopedTask<RemoteReply> CollectionEdits::remove(const RemoteRequest& request) {
    auto& library = context_.library();
    const auto dto = decodedBody<CollectionRefDTO>(request);
    const auto id = existingCollectionID(library, dto.id);
    bool written = true;
    try {
        co_await library.deleteCollection(id);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "the collection could not be deleted:" << error.what();
        written = false;
    }
    if (!written) throw DispatchError(429, RemoteReason::collectionNotChanged);
    // Answers without an id, since the collection it would name has just been deleted.
    co_return co_await context_.collectionEditResult(std::nullopt, 0);
}

ScopedTask<RemoteReply> CollectionEdits::addPhotos(const RemoteRequest& request) {
    co_return co_await members(request, true);
}

ScopedTask<RemoteReply> CollectionEdits::removePhotos(const RemoteRequest& request) {
    co_return co_await members(request, false);
}

// One routine for both edits, so that limits, duplicates and visibility are treated alike. A
// device can change the membership of visible photos only, when removing as well as when adding.
ScopedTask<RemoteReply> CollectionEdits::members(const RemoteRequest& request, bool add) {
    auto& library = context_.library();
    auto dto = decodedBody<CollectionMembersDTO>(request);
    // Counts the ids as sent, before duplicates are removed: 2001 copies of one id are refused,
    // 2000 are served.
    if (dto.photoIDs.size() > RemoteDispatcher::membershipLimit)
        throw DispatchError(413, RemoteReason::exceedsLimits);
    if (dto.photoIDs.empty()) throw DispatchError(400, RemoteReason::malformed);
    const auto collectionID = existingCollectionID(library, dto.collectionID);
    auto ids = std::move(dto.photoIDs);
    // std::unique drops only neighbours that are equal, so the sort has to come first: {5, 3, 5}
    // becomes {3, 5, 5} and then {3, 5}. The order in which the device sent the ids is lost.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<Photo> found;
    // An empty function converts to false, and then the store is asked.
    if (const auto& lookup = context_.collectionPhotoLookup())
        found = co_await lookup(ids);
    else
        found = co_await library.photos(ids);
    IDList visible;
    for (const auto& photo : context_.visibility().visiblePhotos(std::move(found)))
        if (photo.id) visible.push_back(*photo.id);
    // Hidden photos are dropped silently as long as one visible photo remains; the edit is refused
    // only when none does.
    if (visible.empty()) throw DispatchError(404, RemoteReason::notAvailable);

    std::int64_t changed = 0;
    // A write the library could not make is the host's failure, never a
    // success that changed nothing nor a request the device got wrong.
    bool written = true;
    try {
        if (add) {
            changed = co_await library.addPhotosToCollection(visible, collectionID);
        } else {
            // Inside the try as well, so a failure to read the members is answered with the same
            // 429 as a failed write.
            const auto existing = co_await library.photoIDsInCollection(collectionID);
            const IDSet memberSet(existing.begin(), existing.end());
            // Keeps only photos that are in the collection: visible {3, 5, 9} against members {5,
            // 9, 12} leaves {5, 9}. If nothing is left, no write is made and the edit succeeds
            // with 0 changed.
            std::erase_if(visible, [&](std::int64_t id) { return !memberSet.contains(id); });
            if (!visible.empty())
                changed = co_await library.removePhotosFromCollection(visible, collectionID);
        }
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "collection members could not be changed:" << error.what();
        written = false;
    }
    if (!written) throw DispatchError(429, RemoteReason::collectionNotChanged);
    co_return co_await context_.collectionEditResult(collectionID, changed);
}

ScopedTask<RemoteReply> CollectionEdits::reorder(const RemoteRequest& request) {
    auto& library = context_.library();
    const auto dto = decodedBody<IDListDTO>(request);
    if (dto.ids.size() > RemoteDispatcher::reorderLimit)
        throw DispatchError(413, RemoteReason::exceedsLimits);
    // Taken from the list as it is now. If a collection was added or deleted since the device last
    // read it, the comparison below fails and the reason tells the device to refresh.
    IDList current;
    for (const auto& collection : library.collections()) current.push_back(collection.id);
    const IDSet asked(dto.ids.begin(), dto.ids.end());
    // Together the two tests demand each collection exactly once. With collections {1, 2, 3}, the
    // list 1, 2, 2, 3 has the right set but four entries, and 1, 2, 2 has three entries but the
    // wrong set; both are refused. Comparing sets alone would let the first through.
    if (dto.ids.size() != current.size() || asked != IDSet(current.begin(), current.end()))
        throw DispatchError(400, RemoteReason::collectionsChanged);
    co_await library.reorderCollections(dto.ids);
    co_return co_await context_.collectionEditResult(std::nullopt, 0);
}

}  // namespace pax
