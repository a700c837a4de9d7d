#pragma once

// RemoteDispatcher: answers one library request of a paired device from the
// library store. Built for every request over the store and the host model's
// services; keeps nothing of its own. Every handler runs on the main thread
// and suspends while the database or the store's caches work, so requests
// interleave there; nothing is locked.
//
// A handler refuses through DispatchError (status and reason); any other
// failure becomes 400 "malformed request", an unknown operation 501.

#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Error.h"
#include "RemoteHost/RemoteImageSearchProvider.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/StoreRecords.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pax {

class AppDatabase;
class LibraryStore;
class RemoteHostServices;
class ScopedOriginalProducer;
using PreviewTable = std::unordered_map<std::int64_t, std::vector<std::uint8_t>>;
struct ArchiveDTO;
struct ArchiveTreeNode;
struct BrowseQueryDTO;
struct CollectionDTO;
struct HostSettingsDTO;
struct ImageSearchRequestDTO;
struct PhotoDTO;
struct ScoredID;
struct SearchRequestDTO;

namespace RemoteReason {
inline constexpr std::string_view malformed = "malformed request";
inline constexpr std::string_view notAvailable = "not available to this device";
inline constexpr std::string_view exceedsLimits = "request exceeds limits";
inline constexpr std::string_view unsupported = "unsupported op";
inline constexpr std::string_view fileUnavailable = "the file is not available on the computer right now";
inline constexpr std::string_view collectionName = "a collection needs a name of at most 256 bytes";
inline constexpr std::string_view collectionsChanged = "the collections changed; refresh and try again";
inline constexpr std::string_view collectionNotCreated = "the collection could not be created just now";
inline constexpr std::string_view libraryUnreadable = "the library could not be read just now";
inline constexpr std::string_view previewCancelled = "preview request cancelled";
inline constexpr std::string_view previewNotPrepared = "cached preview could not be prepared for this device";
inline constexpr std::string_view notAVideo = "not a video";
inline constexpr std::string_view playableNotReady = "the playable copy isn't ready";
inline constexpr std::string_view sentWholeOnly = "this clip can only be sent whole";
inline constexpr std::string_view searchChanged = "Search results changed or expired. Refresh this search.";
inline constexpr std::string_view searchTooBroad =
    "This search is too broad to retain. Choose an archive or folder and search again.";
inline constexpr std::string_view searchGettingReady = "Search is getting ready. Try again in a moment.";
inline constexpr std::string_view similarityGettingReady =
    "Similarity search is still getting ready. Try again in a moment.";
inline constexpr std::string_view imageNotAnalyzed =
    "Paxellon couldn\u2019t analyze that image. Try another photo.";
// After the photo's file name.
inline constexpr std::string_view notIndexedForSimilarity = " isn\u2019t indexed for similarity yet";
}  // namespace RemoteReason

class RemoteDispatcher {
public:
    // A refusal: the reply carries `status` and meta {"reason": reason}.
    class DispatchError : public Error {
    public:
        DispatchError(std::int64_t status, std::string_view reason);
        std::int64_t status() const { return status_; }
        const std::string& reason() const { return reason_; }

    private:
        std::int64_t status_;
        std::string reason_;
    };

    // Request limits: a list of exactly the limit is served.
    static constexpr std::size_t photosByIDsLimit = 2000;
    static constexpr std::size_t previewBatchLimit = 200;
    static constexpr std::size_t membershipLimit = 2000;
    static constexpr std::size_t reorderLimit = 1000;
    static constexpr std::size_t folderPathLimit = 2048;
    // Bodies of the image and snapshot searches longer than this are not decoded.
    static constexpr std::size_t searchBodyLimit = 49'152;
    // Hits of the first page of a snapshot view.
    static constexpr std::int64_t snapshotFirstPage = 200;

    // Photo records of collection members by id; absent: the store's.
    using CollectionPhotoLookup = std::function<QCoro::Task<std::vector<Photo>>(std::vector<std::int64_t>)>;

    RemoteDispatcher(LibraryStore& library, RemoteHostServices& host,
                     CollectionPhotoLookup collectionPhotoLookup = {});

    // Replaces the library's similarity search (tests).
    void setImageSearchProvider(RemoteImageSearchProvider provider) {
        imageSearchProvider_ = std::move(provider);
    }

    // The reply to one request of the device `peer` (its peer id). Never fails.
    QCoro::Task<RemoteReply> handle(RemoteRequest request, std::string peer);

    // The operation names this dispatcher answers, matched by exact text.
    static const std::vector<std::string_view>& operationNames();

    // ---- what a device may see ----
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
    // The photos to leave out of search hits; nothing when a read of the
    // hidden archives failed (an incomplete set would show hidden photos).
    QCoro::Task<std::optional<std::shared_ptr<const std::unordered_set<std::int64_t>>>> hiddenPhotoIDs(
        bool excludePhotosLibrary) const;
    // Every photo of the archives; nothing when one read failed.
    static QCoro::Task<std::optional<std::unordered_set<std::int64_t>>> photoIDs(
        IDList archives, std::shared_ptr<AppDatabase> database);
    static void archiveParentIDs(const std::vector<ArchiveTreeNode>& level,
                                 std::optional<std::int64_t> parent, const IDSet& visible,
                                 std::map<std::int64_t, std::int64_t>& parents);
    std::optional<ArchiveDTO> archiveEntry(const Archive& archive,
                                           const std::map<std::int64_t, std::int64_t>& parents) const;
    QCoro::Task<CollectionDTO> collectionEntry(std::int64_t id, std::string name,
                                               std::int64_t photoCount) const;
    QCoro::Task<RemoteReply> collectionEditResult(std::optional<std::int64_t> collectionID,
                                                  std::int64_t changed) const;
    HostSettingsDTO hostSettings() const;
    // Photo id to score; the first score of a repeated id stays.
    static std::unordered_map<std::int64_t, float> scoresByID(const std::vector<ScoredID>& hits);
    // Stack members are all shown: duplicates shown, or bursts not grouped.
    bool includesEveryStackMember() const;

    // ---- records as devices get them ----
    // The records whose archive the device may see, order kept.
    std::vector<Photo> visiblePhotos(std::vector<Photo> photos) const;
    // Taken by value: a caller done with its rows moves them in, and their texts with them.
    static std::optional<PhotoDTO> photoDTO(Photo photo);
    // The visible photo named by meta "photoID", or a refusal.
    QCoro::Task<Photo> requestedPhoto(const RemoteRequest& request) const;

    // ---- search ----
    // Hidden photos out, relevance cut and limit, the request's filters and
    // order, the anchor in meta; a 200 reply whatever fails.
    QCoro::Task<RemoteReply> rankedReply(std::vector<ScoredID> ranked, SearchRequestDTO request) const;

    // ---- search snapshots and find by photo ----
    RemoteSearchSnapshotStore::Fence snapshotFence() const;
    // The view `refinement` asks of the snapshot, stored, and its first page.
    QCoro::Task<RemoteReply> applyRefinement(RemoteSearchSnapshotStore::Entry entry,
                                             SearchSnapshotRefineDTO refinement, std::string peer);
    // The hits of an image intent; `photo` is the one read for its photoID.
    QCoro::Task<std::vector<ScoredID>> snapshotImageSearch(ImageSearchRequestDTO request,
                                                           std::optional<Photo> photo,
                                                           bool includePhotosLibrary);
    static RemoteReply snapshotReply(const SearchSnapshotPage& page);
    // The provider set, or the library's with this Photos-library choice.
    RemoteImageSearchProvider imageSearchProvider(std::optional<bool> includePhotosLibrary) const;

    // ---- originals ----
    // First byte and count (none: to the end) of a streamed file.
    struct ByteRange {
        std::int64_t offset = 0;
        std::optional<std::int64_t> length;
    };
    // meta "offset" (absent or not a number: 0) and "length" (when present, positive), else 400.
    static ByteRange byteRange(const RemoteRequest& request);
    // The stream of the photo's original for the range, holding `permit`; a refusal gives it back.
    QCoro::Task<std::shared_ptr<ScopedOriginalProducer>> makeOriginalProducer(Photo photo, Archive archive,
                                                                              ByteRange range,
                                                                              AsyncLimiter::Permit permit);

    // The photo's original checked beneath its archive's folder, for a
    // conversion or a description; a refusal (404) when it cannot be reached.
    QCoro::Task<ClipSource> clipSource(Photo photo, Archive archive);

    // ---- previews ----
    // The previews made decodable by the asking device, or a refusal.
    QCoro::Task<PreviewTable> deliverPreviews(PreviewTable previews, const RemoteRequest& request) const;

    // ---- handlers, one per operation ----
    QCoro::Task<RemoteReply> librarySnapshot(const RemoteRequest& request);
    QCoro::Task<RemoteReply> browsePage(const RemoteRequest& request);
    QCoro::Task<RemoteReply> browseCount(const RemoteRequest& request);
    QCoro::Task<RemoteReply> filterOptions(const RemoteRequest& request);
    QCoro::Task<RemoteReply> photosByIDs(const RemoteRequest& request);
    QCoro::Task<RemoteReply> stackFrames(const RemoteRequest& request);
    QCoro::Task<RemoteReply> searchText(const RemoteRequest& request);
    QCoro::Task<RemoteReply> searchSuggestions(const RemoteRequest& request);
    QCoro::Task<RemoteReply> searchImage(const RemoteRequest& request);
    QCoro::Task<RemoteReply> openSearchSnapshot(const RemoteRequest& request, std::string peer);
    QCoro::Task<RemoteReply> refineSearchSnapshot(const RemoteRequest& request, std::string peer);
    RemoteReply pageSearchSnapshot(const RemoteRequest& request, const std::string& peer);
    QCoro::Task<RemoteReply> mediaPreview(const RemoteRequest& request);
    QCoro::Task<RemoteReply> mediaPreviewBatch(const RemoteRequest& request);
    QCoro::Task<RemoteReply> mediaRender(const RemoteRequest& request);
    QCoro::Task<RemoteReply> mediaOriginal(const RemoteRequest& request);
    QCoro::Task<RemoteReply> playbackPrepare(const RemoteRequest& request, std::string peer);
    QCoro::Task<RemoteReply> mediaPlayback(const RemoteRequest& request);
    QCoro::Task<RemoteReply> mediaDescribe(const RemoteRequest& request);
    QCoro::Task<RemoteReply> browseFolders(const RemoteRequest& request);
    QCoro::Task<RemoteReply> collectionCreate(const RemoteRequest& request);
    QCoro::Task<RemoteReply> collectionRename(const RemoteRequest& request);
    QCoro::Task<RemoteReply> collectionDelete(const RemoteRequest& request);
    QCoro::Task<RemoteReply> collectionMembers(const RemoteRequest& request, bool add);
    QCoro::Task<RemoteReply> collectionReorder(const RemoteRequest& request);

    LibraryStore& library() const { return library_; }
    RemoteHostServices& host() const { return host_; }

private:
    QCoro::Task<RemoteReply> dispatch(const RemoteRequest& request, const std::string& peer);

    LibraryStore& library_;
    RemoteHostServices& host_;
    CollectionPhotoLookup collectionPhotoLookup_;
    std::optional<RemoteImageSearchProvider> imageSearchProvider_;
};

}  // namespace pax
