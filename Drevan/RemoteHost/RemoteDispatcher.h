#pragma once

// RemoteDispatcher: answers one library request of a paired device from the
// library store. Built for every request over the store and the host model's
// services; keeps nothing of its own. Every handler runs on the main thread
// and suspends while the database or the store's caches work, so requests
// interleave there; nothing is locked.
//
// The handlers are small classes over one DispatchContext (the library, the
// host services, what a device may see), listed in the operation table. Their
// coroutines belong to the dispatcher's own scope, which is cancelled when the
// host services' scope is (the host model going) or when the request is (a
// device's cancel frame, a closed session): a handler then ends at its next
// wait and never touches the store or the model again.
//
// A handler refuses through DispatchError (status and reason); any other
// failure becomes 400 "malformed request", an unknown operation 501, and a
// cancelled preview request 429 "preview request cancelled".

#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/Error.h"
#include "RemoteHost/RemoteImageSearchProvider.h"
#include "Store/StoreRecords.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class DeviceVisibility;
class DispatchContext;
class LibraryStore;
class RemoteHostServices;
struct HostSettingsDTO;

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
inline constexpr std::string_view collectionNotChanged = "the collection could not be changed just now";
// Any other failure of the host's own (its database, a file, an encoding).
inline constexpr std::string_view hostFailed = "the computer could not do this just now";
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

    // The services' scope must outlive the dispatcher's work; the host model's
    // does (the model makes a dispatcher per request and is made by the store).
    RemoteDispatcher(LibraryStore& library, RemoteHostServices& host,
                     CollectionPhotoLookup collectionPhotoLookup = {});
    RemoteDispatcher(RemoteDispatcher&&) noexcept;
    ~RemoteDispatcher();

    // Replaces the library's similarity search (tests).
    void setImageSearchProvider(RemoteImageSearchProvider provider);

    // The reply to one request of the device `peer` (its peer id). Never
    // fails. The dispatcher outlives it.
    QCoro::Task<RemoteReply> handle(RemoteRequest request, std::string peer);

    // The operation names this dispatcher answers, matched by exact text.
    static const std::vector<std::string_view>& operationNames();

    // What a device may see of the library.
    const DeviceVisibility& visibility() const;
    // The settings devices are told.
    HostSettingsDTO hostSettings() const;

private:
    std::unique_ptr<DispatchContext> context_;
};

}  // namespace pax
