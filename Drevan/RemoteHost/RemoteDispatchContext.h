#pragma once

// What every handler of the dispatcher works over: the library store, the
// host services, what a device may see, and the reads several handlers share.
// One per dispatcher, so one per request. Its scope is the dispatcher's: a
// coroutine of the context or of a handler over it ends at its next wait once
// the request or the host services' scope is cancelled.
//
// Main thread only, like the dispatcher.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteImageSearchProvider.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "Store/StoreRecords.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pax {

class AppDatabase;
class LibraryStore;
class RemoteHostServices;
struct ArchiveDTO;
struct ArchiveTreeNode;
struct BrowseQueryDTO;
struct CollectionDTO;
struct PhotoDTO;
struct ScoredID;

// What a paired device may see of the library, read from the store and the
// settings at each call.
class DeviceVisibility {
public:
    DeviceVisibility(LibraryStore& library, RemoteHostServices& host) : library_(library), host_(host) {}

    // Every archive, less the Photos-library archive unless it is shared.
    std::vector<Archive> visibleArchives() const;
    IDSet visibleArchiveIDs() const;
    // The decoded, valid browse query whose scope and collection the device may see.
    BrowseQueryDTO checkBrowseQuery(const RemoteRequest& request) const;
    // The archives a browse read is limited to; absent: none.
    std::optional<IDList> browseRestriction(const BrowseQueryDTO& query) const;
    IDList visibleRootIDs() const;
    IDList browseRoots() const;
    std::optional<IDList> rootRestriction() const;
    bool isViewRestricted() const;
    // Stack members are all shown: duplicates shown, or bursts not grouped.
    bool includesEveryStackMember() const;
    // The records whose archive the device may see, order kept.
    std::vector<Photo> visiblePhotos(std::vector<Photo> photos) const;
    static void archiveParentIDs(const std::vector<ArchiveTreeNode>& level,
                                 std::optional<std::int64_t> parent, const IDSet& visible,
                                 std::map<std::int64_t, std::int64_t>& parents);
    std::optional<ArchiveDTO> archiveEntry(const Archive& archive,
                                           const std::map<std::int64_t, std::int64_t>& parents) const;
    HostSettingsDTO hostSettings() const;

private:
    LibraryStore& library_;
    RemoteHostServices& host_;
};

class DispatchContext {
public:
    using CollectionPhotoLookup = RemoteDispatcher::CollectionPhotoLookup;

    DispatchContext(LibraryStore& library, RemoteHostServices& host,
                    CollectionPhotoLookup collectionPhotoLookup);
    ~DispatchContext();
    DispatchContext(const DispatchContext&) = delete;
    DispatchContext& operator=(const DispatchContext&) = delete;

    TaskScope& taskScope() const { return tasks_; }
    // Ends this request's work at its next wait (a cancel frame, a closed session).
    void cancel() { tasks_.cancel(); }

    LibraryStore& library() const { return library_; }
    RemoteHostServices& host() const { return host_; }
    const DeviceVisibility& visibility() const { return visibility_; }
    const CollectionPhotoLookup& collectionPhotoLookup() const { return collectionPhotoLookup_; }
    std::optional<RemoteImageSearchProvider> imageSearchProvider;
    // The provider set, or the library's with this Photos-library choice.
    RemoteImageSearchProvider searchProvider(std::optional<bool> includePhotosLibrary) const;
    // The request being answered: its cancellation reaches the waits that take a token.
    CancellationToken requestCancellation;

    // ---- records as devices get them
    // Taken by value: a caller done with its rows moves them in, and their texts with them.
    static std::optional<PhotoDTO> photoDTO(Photo photo);
    // The visible photo named by meta "photoID", or a refusal.
    ScopedTask<Photo> requestedPhoto(const RemoteRequest& request);

    // ---- what searches leave out
    // The photos to leave out of search hits; nothing when a read of the
    // hidden archives failed (an incomplete set would show hidden photos).
    ScopedTask<std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>> hiddenPhotoIDs(
        bool excludePhotosLibrary);
    // Every photo of the archives; nothing when one read failed.
    static QCoro::Task<std::optional<std::unordered_set<std::int64_t>>> photoIDs(
        IDList archives, std::shared_ptr<AppDatabase> database);
    // Photo id to score; the first score of a repeated id stays.
    static std::unordered_map<std::int64_t, float> scoresByID(const std::vector<ScoredID>& hits);

    // ---- collections as devices get them
    ScopedTask<CollectionDTO> collectionEntry(std::int64_t id, std::string name, std::int64_t photoCount);
    ScopedTask<RemoteReply> collectionEditResult(std::optional<std::int64_t> collectionID,
                                                 std::int64_t changed);

    // ---- originals
    // The photo's original checked beneath its archive's folder, for a
    // stream, a conversion or a description; a refusal (404) when it cannot be reached.
    ScopedTask<ClipSource> clipSource(Photo photo, Archive archive);
    // The listed archive of a photo, or a refusal (404).
    Archive archiveOf(const Photo& photo) const;

private:
    LibraryStore& library_;
    RemoteHostServices& host_;
    DeviceVisibility visibility_;
    CollectionPhotoLookup collectionPhotoLookup_;
    // The host services' scope going cancels this one.
    CancellationRegistration hostGone_;
    mutable TaskScope tasks_;
};

}  // namespace pax
