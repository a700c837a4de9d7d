// The read-only catalogue operations: the library snapshot, browse pages and
// counts, records by id and stack frames.

#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/RemoteHostReads.h"
#include "Store/SidebarNodes.h"

#include <algorithm>
#include <exception>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

}  // namespace

namespace {

// Turns records into a 200 reply, in the order given. A photo for which photoDTO has nothing to
// send is left out without an error, so the list can be shorter than its input, and an empty input
// is still a 200. Callers filter by visibility first; nothing here checks it.
RemoteReply photoList(const std::vector<Photo>& photos) {
    std::vector<PhotoDTO> list;
    list.reserve(photos.size());
    for (const auto& photo : photos)
        if (auto dto = DispatchContext::photoDTO(photo)) list.push_back(std::move(*dto));
    return RemoteReply(200, std::nullopt, encodePhotoListBody(list));
}

// The library's browse read of a checked device query.
BrowseQuery browseQueryOf(const BrowseQueryDTO& dto, std::optional<IDList> restriction, bool everyMember) {
    // Expects a query that checkBrowseQuery has already passed: limit, offset and the filters are
    // copied as they are.
    BrowseQuery query;
    // A collection is its own scope: archive and folder do not narrow it.
    if (!dto.collectionID) {
        query.archiveId = dto.scope;
        query.folderPath = dto.folderPath;
    }
    // Set for collections too. With archive and folder left out above, this is what still ties a
    // collection's rows to the archives the device may browse.
    query.archiveRestriction = std::move(restriction);
    // True when the device is to see every member of a stack, false to leave the choice to the
    // query's usual handling of duplicates.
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

ScopedTask<RemoteReply> BrowseReads::librarySnapshot(const RemoteRequest&) {
    const auto& visibility = context_.visibility();
    auto& library = context_.library();
    const auto archives = visibility.visibleArchives();
    const auto visible = visibility.visibleArchiveIDs();
    std::map<std::int64_t, std::int64_t> parents;
    // Fills `parents` with the parent of each archive; nullopt is the parent handed in for the top
    // of the tree. It has to be complete before the loop below, where archiveEntry looks parents
    // up.
    DeviceVisibility::archiveParentIDs(LibraryStore::buildArchiveTree(archives), std::nullopt, visible,
                                       parents);

    LibrarySnapshotDTO snapshot;
    // An archive without an entry is skipped, so the device never hears of it.
    for (const auto& archive : archives)
        if (auto entry = visibility.archiveEntry(archive, parents))
            snapshot.archives.push_back(std::move(*entry));
    // The list as it is now: a collection added while the counts are read waits for the next snapshot.
    const auto collections = library.collections();
    // The entries are awaited one after another, which keeps the library's order. Other requests
    // may run during each wait, so the loop must walk its own copy of the list and not the
    // library's.
    for (const auto& collection : collections)
        snapshot.collections.push_back(
            co_await context_.collectionEntry(collection.id, collection.name, collection.photoCount));

    const auto& settings = library.settings();
    // The name set by the user wins; only when none is set is the device description of the
    // computer sent.
    snapshot.hostName =
        settings.remoteHostName() ? settings.remoteHostName()->toStdString() : macDeviceDescription();
    // These are read after the last wait. Nothing else can run on the main thread between them, so
    // the three numbers belong to the same moment.
    snapshot.libraryRevision = library.libraryRevision();
    snapshot.collectionsRevision = library.collectionsRevision();
    snapshot.searchIndexGeneration = library.searchIndexGeneration();
    // Without an embedder the device is told that it cannot search.
    snapshot.canSearch = library.embedder() != nullptr;
    snapshot.browseRoots = visibility.browseRoots();
    snapshot.settings = visibility.hostSettings();
    co_return RemoteReply::json(snapshot);
}

ScopedTask<RemoteReply> BrowseReads::page(const RemoteRequest& request) {
    const auto& visibility = context_.visibility();
    auto& library = context_.library();
    // Comes before any read, so a query that is refused costs no database work.
    const auto dto = visibility.checkBrowseQuery(request);
    auto restriction = visibility.browseRestriction(dto);
    std::vector<Photo> rows;
    // With no database open the rows stay empty and the device gets a 200 with an empty page, not
    // a failure.
    if (library.db())
        rows = co_await library.browsePage(
            browseQueryOf(dto, std::move(restriction), visibility.includesEveryStackMember()));
    // Rows can still drop out here and in the conversion below, so a page may hold fewer photos
    // than its limit. With limit 50 and two rows dropped, 48 are sent, yet the next page starts at
    // offset 50, because the offset counts the query's rows.
    auto visible = visibility.visiblePhotos(std::move(rows));
    BrowsePageDTO page;
    page.photos.reserve(visible.size());
    for (auto& photo : visible)
        if (auto converted = DispatchContext::photoDTO(std::move(photo)))
            page.photos.push_back(std::move(*converted));
    // Read after the page, so the revision is at least as new as what it shows.
    page.libraryRevision = library.libraryRevision();
    co_return RemoteReply(200, std::nullopt, encodeBrowsePageBody(page));
}

ScopedTask<RemoteReply> BrowseReads::count(const RemoteRequest& request) {
    const auto& visibility = context_.visibility();
    auto& library = context_.library();
    const auto dto = visibility.checkBrowseQuery(request);
    BrowseCountDTO count;
    // Read before the count, the other way round from page(): a change that lands during the wait
    // leaves this reply with the earlier revision.
    count.libraryRevision = library.libraryRevision();
    auto restriction = visibility.browseRestriction(dto);
    if (library.db()) {
        // For a collection browseQueryOf leaves archive and folder unset, and the two assignments
        // below put them back: with collection 7 and scope 3, the page's query names no archive
        // while this one names 3. Without a collection they only repeat what is already set.
        auto query = browseQueryOf(dto, std::move(restriction), visibility.includesEveryStackMember());
        // The count key names the query's own scope and folder, as the grid's does.
        query.archiveId = dto.scope;
        query.folderPath = dto.folderPath;
        count.count = co_await library.browseTotal(std::move(query));
    }
    co_return RemoteReply::json(count);
}

ScopedTask<RemoteReply> BrowseReads::photosByIDs(const RemoteRequest& request) {
    const auto list = decodedBody<IDListDTO>(request);
    // Tested before the database is asked: 2000 ids are served, 2001 are refused. The count is of
    // the ids as sent, with repeats.
    if (list.ids.size() > RemoteDispatcher::photosByIDsLimit)
        throw DispatchError(413, RemoteReason::exceedsLimits);
    const auto records = co_await context_.library().photos(list.ids);
    // Photos the device may not see are left out, not refused, so the device has to match the
    // answer by id and not by position.
    co_return photoList(context_.visibility().visiblePhotos(records));
}

ScopedTask<RemoteReply> BrowseReads::stackFrames(const RemoteRequest& request) {
    // Settles only the photo that was asked for. Its stack mates are filtered by visibility
    // separately below, since a visible photo does not prove that the rest of its stack is
    // visible.
    const auto photo = co_await context_.requestedPhoto(request);
    const auto members = co_await context_.library().stackMembers(photo);
    co_return photoList(context_.visibility().visiblePhotos(members));
}

ScopedTask<RemoteReply> BrowseReads::filterOptions(const RemoteRequest& request) {
    const auto& visibility = context_.visibility();
    auto& library = context_.library();
    const auto scope = decodedBody<ScopeRequestDTO>(request);
    // The limit is on the length of the text: 2048 passes, 2049 is refused as malformed.
    if (scope.folderPath && scope.folderPath->size() > RemoteDispatcher::folderPathLimit)
        throw DispatchError(400, RemoteReason::malformed);
    const auto visible = visibility.visibleArchiveIDs();
    // A hidden archive and one that does not exist get the same 404, so the answer does not tell a
    // device which of the two it is.
    if (scope.scope && !visible.contains(*scope.scope)) throw DispatchError(404, RemoteReason::notAvailable);
    if (scope.collectionID) {
        const auto& collections = library.collections();
        if (std::none_of(collections.begin(), collections.end(),
                         [&](const CollectionSummary& c) { return c.id == *scope.collectionID; }))
            throw DispatchError(404, RemoteReason::notAvailable);
    }
    // The request's own choice goes first; the library's setting counts only when the request has
    // none.
    const bool includePhotos = scope.includePhotosLibrary.value_or(library.settings().includePhotosLibrary());
    IDSet roots;
    for (const auto& archive : visibility.visibleArchives()) {
        if (!archive.id) continue;
        // The Photos library is left out only when neither an archive nor a collection is named.
        // If archive 4 is the Photos library and includePhotos is false, a request without scope
        // gets roots without 4, while a request with scope 4 still has 4 among them.
        const bool wholeLibrary = !scope.scope && !scope.collectionID;
        if (wholeLibrary && !includePhotos && archive.kind == ArchiveKind::photosLibrary) continue;
        roots.insert(*archive.id);
    }
    // A failed read is passed on: a device retries rather than shows no choices.
    const auto catalog = co_await remoteFilterCatalog(library, std::move(roots), scope.scope,
                                                      scope.folderPath, scope.collectionID);
    // The catalogue holds QString values and the message std::string; the order of the choices is
    // kept.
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
