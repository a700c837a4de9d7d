// The dispatch context: its scope tied to the host services' and the
// request's, the records and collection entries as devices get them, the
// photos searches leave out, and a clip's original checked for the media
// services.

#include "RemoteHost/RemoteDispatchContext.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "Sources/OpenBeneath.h"
#include "Store/AppSettings.h"
#include "Store/ArchiveOpener.h"
#include "Store/LibraryStore.h"
#include "Store/SidebarNodes.h"

#include <chrono>
#include <exception>
#include <filesystem>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

bool isPhotosLibrary(const Archive& archive) {
    return archive.kind == ArchiveKind::photosLibrary;
}

// Counting in double seconds keeps the fraction: 1,500 milliseconds after the epoch becomes 1.5.
RemoteDate remoteDateOf(Date date) {
    return RemoteDate(std::chrono::duration<double>(date.time_since_epoch()));
}

// An absent date stays absent instead of turning into the epoch.
std::optional<RemoteDate> remoteDateOf(const std::optional<Date>& date) {
    if (!date) return std::nullopt;
    return remoteDateOf(*date);
}

}  // namespace

DispatchContext::DispatchContext(LibraryStore& library, RemoteHostServices& host,
                                 CollectionPhotoLookup collectionPhotoLookup)
    : library_(library),
      host_(host),
      visibility_(library, host),
      collectionPhotoLookup_(std::move(collectionPhotoLookup)) {
    // Registered in the body, when tasks_ is already built, because the callback cancels it
    // through this context.
    hostGone_ = host.taskScope().token().onCancel([this] { tasks_.cancel(); });
}

DispatchContext::~DispatchContext() {
    // hostGone_ is declared before tasks_ and would by itself be destroyed after it. Ending the
    // registration here keeps a host cancellation from reaching a scope that is already gone.
    hostGone_.reset();
}

RemoteImageSearchProvider DispatchContext::searchProvider(std::optional<bool> includePhotosLibrary) const {
    // A provider that was set wins outright, and includePhotosLibrary then has no effect.
    if (imageSearchProvider) return *imageSearchProvider;
    return RemoteImageSearchProvider::library(library_, includePhotosLibrary);
}

// Callers must tell two answers apart: an empty set means nothing is hidden, while an absent one
// means the hidden photos could not be determined. The set is shared and const, so a cached one is
// handed out without copying its ids.
ScopedTask<std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>>
DispatchContext::hiddenPhotoIDs(bool excludePhotosLibrary) {
    using Result = std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>;
    static const auto nothingHidden = std::make_shared<const std::unordered_set<std::int64_t>>();
    IDList hidden;
    // Photos-library archives are hidden either because the owner does not share them or because
    // this search asks to leave them out.
    const bool allVisible = library_.settings().remoteSharePhotosLibrary() && !excludePhotosLibrary;
    if (!allVisible)
        for (const auto& archive : library_.archives())
            if (isPhotosLibrary(archive) && archive.id) hidden.push_back(*archive.id);
    const auto database = library_.db();
    // With nothing to hide, or no database to read from, the cache is neither consulted nor
    // replaced.
    if (hidden.empty() || !database) co_return Result(nothingHidden);

    // Taken before the reads: if the library changes while they run, the set is stored under the
    // older revision, and the next call at the new revision reads again.
    const auto revision = library_.libraryRevision();
    // A hit needs the same archives in the same order as well as the same revision; either one
    // differing leads to a new read.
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

// Reads the archives one after another, each in its own database read on the blocking pool, and
// merges the ids on the way. The first failure discards what was gathered. The shared pointer
// taken by value keeps the database alive across the waits.
QCoro::Task<std::optional<std::unordered_set<std::int64_t>>> DispatchContext::photoIDs(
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

ScopedTask<CollectionDTO> DispatchContext::collectionEntry(std::int64_t id, std::string name,
                                                           std::int64_t photoCount) {
    // An unrestricted device sees the whole collection, so the count passed in is already right
    // and no query is needed.
    if (!visibility_.isViewRestricted()) co_return CollectionDTO{id, std::move(name), photoCount};
    // Only the members the device may see are counted, through the shared count cache.
    const auto visible = visibility_.visibleArchiveIDs();
    // For example, a collection of 10 photos with 4 in a hidden archive is reported as 6 when
    // every stack member is shown. The stack setting is applied too, so the total can be lower
    // still when duplicates are folded.
    BrowseQuery query;
    query.archiveRestriction = IDList(visible.begin(), visible.end());
    query.collectionId = id;
    query.includeDuplicates = visibility_.includesEveryStackMember();
    const auto count = co_await library_.browseTotal(std::move(query));
    co_return CollectionDTO{id, std::move(name), count};
}

ScopedTask<RemoteReply> DispatchContext::collectionEditResult(std::optional<std::int64_t> collectionID,
                                                              std::int64_t changed) {
    CollectionEditResultDTO result;
    if (collectionID) {
        // Held as a copy, not a reference into the store's list, because the entry is built across
        // a wait during which that list may change. An id no longer listed leaves the collection
        // out of the reply, which still carries the revision and the changed count.
        std::optional<CollectionSummary> listed;
        for (const auto& collection : library_.collections())
            if (collection.id == *collectionID) listed = collection;
        if (listed)
            result.collection = co_await collectionEntry(listed->id, listed->name, listed->photoCount);
    }
    // Read after the wait, so it is the revision at the time the reply is built.
    result.collectionsRevision = library_.collectionsRevision();
    result.changed = changed;
    co_return RemoteReply::json(result);
}

std::unordered_map<std::int64_t, float> DispatchContext::scoresByID(const std::vector<ScoredID>& hits) {
    std::unordered_map<std::int64_t, float> scores;
    // try_emplace leaves an existing entry alone: hits (7, 0.9) and (7, 0.4) give 0.9 for photo 7.
    for (const auto& hit : hits) scores.try_emplace(hit.id, hit.score);
    return scores;
}

// ---- records as devices get them

std::optional<PhotoDTO> DispatchContext::photoDTO(Photo photo) {
    // A record without an id gives a device nothing to request it by, so it yields no entry.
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
    // Any processing state other than complete is reported as pending.
    dto.isPending = photo.processingState != ProcessingState::complete;
    return dto;
}

// A missing or unreadable "photoID" is a malformed request (400). An unknown photo and one in a
// hidden archive get the same 404, so the reply does not reveal that a hidden photo exists.
ScopedTask<Photo> DispatchContext::requestedPhoto(const RemoteRequest& request) {
    const auto id = request.integer("photoID");
    if (!id) throw DispatchError(400, RemoteReason::malformed);
    std::vector<std::int64_t> wanted{*id};
    const auto records = co_await library_.photos(std::move(wanted));
    // Visibility is read after the wait, so a sharing setting changed during the lookup already
    // counts.
    const auto visible = visibility_.visibleArchiveIDs();
    for (const auto& record : records)
        if (record.id == *id && visible.contains(record.archiveId)) co_return record;
    throw DispatchError(404, RemoteReason::notAvailable);
}

// ---- originals

Archive DispatchContext::archiveOf(const Photo& photo) const {
    // The id is optional, and an archive without one equals no photo's archiveId. The match is
    // returned as a copy, which a caller can keep across waits.
    for (const auto& candidate : library_.archives())
        if (candidate.id == photo.archiveId) return candidate;
    throw DispatchError(404, RemoteReason::notAvailable);
}

// Goes from the cheapest check to the dearest: a playback override, the archive's known state,
// opening its folder, then opening the file. sourceRelativePath, when present, takes precedence
// over relativePath.
ScopedTask<ClipSource> DispatchContext::clipSource(Photo photo, Archive archive) {
    if (const auto stand = host_.playbackSourceOverride(photo))
        co_return ClipSource{*stand, nullptr, nullptr};
    const auto id = archive.id.value_or(0);
    // An archive known to be offline, waiting to be relinked or without a bookmark is refused
    // before any disk is touched.
    if (library_.offlineArchiveIDs().contains(id) || library_.needsRelinkArchiveIDs().contains(id) ||
        !archive.rootBookmark)
        throw DispatchError(404, RemoteReason::fileUnavailable);
    const Blob bookmark = *archive.rootBookmark;
    const auto opened = co_await openArchiveFolder(bookmark, true);
    if (!opened.isOpen()) throw DispatchError(404, RemoteReason::fileUnavailable);
    // The catalogue's path comes from a walk of a drive anyone may write to:
    // opened a component at a time beneath the root, no link, regular files only.
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    const std::string root = opened.root;
    // The closure copies both strings for the pool thread. The descriptor sits in a shared pointer
    // so that the result can carry it on and keep the file open.
    auto open = [root, relative] { return std::make_shared<UniqueFd>(openBeneath(root, relative)); };
    std::shared_ptr<UniqueFd> file;
    try {
        file = co_await runOnPool(Pool::probes, open);
    } catch (const std::exception& error) {
        // Missing, outside the folder, a link or not a regular file: not there for devices.
        qCInfo(lcRemoteHost) << "an original is not available:" << error.what();
        throw DispatchError(404, RemoteReason::fileUnavailable);
    }
    // The descriptor is the file that was checked, while the path is only joined as text. The
    // folder's access object travels along, so it lasts as long as the source.
    co_return ClipSource{std::filesystem::path(root) / relative, opened.access, std::move(file)};
}

}  // namespace pax
