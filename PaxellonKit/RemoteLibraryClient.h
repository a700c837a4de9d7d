/*
 * Lets a caller use a remote photo library through awaitable methods that share one
 * RemoteConnection. The client's only member is that shared pointer, so it holds no session state
 * of its own and its methods are all const. Requests with an in-memory reply run through the
 * private send, the large media reads run through streamed into a caller's sink, and collection
 * edits run through editCollections. The support queries let a caller find out beforehand which
 * calls the host would have refused.
 */
#pragma once

// The typed face of one client connection: every remote library operation is
// one call. A call checks that the host offers it and that its arguments keep
// the protocol's limits before anything is sent (a refusal sends nothing),
// then hands one request to the connection and reads the reply.

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "PaxellonKit/RemoteConnection.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// A forward declaration is enough, since this header only passes shared pointers to the type.
class RemoteBodySink;

// Result of searchText and searchImage; the snapshot calls return SearchSnapshotPage instead.
struct SearchAnswer {
    // Meta keys that fromReply looks up. They must match the names the host writes, or the values
    // silently stay absent.
    static constexpr std::string_view depthCapKey = "depthCap";
    static constexpr std::string_view relevanceAnchorKey = "relevanceAnchor";

    std::vector<ScoredIDDTO> hits;
    // Any whole number that fits 64 bits, with no range check, so a user of the value must allow
    // for zero or less.
    std::optional<std::int64_t> depthCap;
    // When set by fromReply this is finite and above zero, so it can serve as a divisor. A value
    // assigned directly has no such guarantee.
    std::optional<float> relevanceAnchor;

    bool operator==(const SearchAnswer&) const = default;

    // Reads a search reply: the scored ids of the body, and the two meta
    // values, each absent when missing or not a usable number.
    static SearchAnswer fromReply(const std::map<std::string, std::string>& meta, const Bytes& body);
};

class RemoteLibraryClient {
public:
    // Describes a streamed file, not its bytes, which go to the sink. The defaults stand in for
    // whatever the host left out.
    struct OriginalInfo {
        // Kept when the reply names no file, so there is a name to use in that case.
        std::string filename = "photo";
        std::optional<std::string> contentType;
        // Size of the whole file: the host's figure if readable, otherwise the read's offset plus
        // length. For a read from the start with no figure from the host it equals length.
        std::int64_t totalLength = 0;
        // Bytes in this reply as the host stated them, 0 if it gave no readable number. It is not
        // counted from what reached the sink.
        std::int64_t length = 0;
        bool operator==(const OriginalInfo&) const = default;

        // From a streamed reply's meta, for a read that began at `offset`.
        static OriginalInfo fromMeta(const std::map<std::string, std::string>& meta, std::int64_t offset);
    };

    using Scheduling = RemoteRequestScheduling;
    // Default for calls that pass no timeout of their own. The streamed reads have no default, so
    // their caller must choose one.
    static constexpr std::chrono::seconds requestTimeout{60};
    // Twice the ordinary limit, used by render alone.
    static constexpr std::chrono::seconds renderTimeout{120};

    // Shares ownership, so the connection lives at least as long as this client.
    explicit RemoteLibraryClient(std::shared_ptr<RemoteConnection> connection);
    // Returns a reference to the member. Copy the pointer to keep the connection beyond the
    // client's lifetime.
    const std::shared_ptr<RemoteConnection>& connection() const { return connection_; }

    // These queries send nothing; they read the hello the connection holds at that moment, so the
    // answer belongs to the current connection and should not be stored for another.
    bool supportsSearchSnapshots() const;
    bool supportsPlayback() const;
    bool supportsMediaInfo() const;
    bool supportsFolders() const;
    bool supportsCollectionEditing() const;
    bool hostSortsSearch() const;
    // Stricter than supportsCollectionEditing: the host must offer the feature and also say
    // outright that editing is allowed.
    bool canEditCollections() const;

    QCoro::Task<> ping() const;
    QCoro::Task<LibrarySnapshotDTO> librarySnapshot() const;
    QCoro::Task<BrowsePageDTO> browsePage(BrowseQueryDTO query) const;
    QCoro::Task<BrowseCountDTO> browseCount(BrowseQueryDTO query) const;
    QCoro::Task<FilterOptionsDTO> filterOptions(std::optional<std::int64_t> scope,
                                                std::optional<std::string> folderPath,
                                                std::optional<std::int64_t> collectionID,
                                                std::optional<bool> includePhotosLibrary,
                                                Scheduling scheduling = Scheduling::normal()) const;
    // An empty list gives an empty result with no request. Match results by id and not by
    // position, since neither the number nor the order of the returned photos is checked.
    QCoro::Task<std::vector<PhotoDTO>> photos(std::vector<std::int64_t> ids,
                                              Scheduling scheduling = Scheduling::normal()) const;
    QCoro::Task<std::vector<PhotoDTO>> stackFrames(std::int64_t photoID) const;
    QCoro::Task<SearchAnswer> searchText(SearchRequestDTO request,
                                         Scheduling scheduling = Scheduling::normal()) const;
    QCoro::Task<SearchAnswer> searchImage(ImageSearchRequestDTO request,
                                          Scheduling scheduling = Scheduling::normal()) const;
    // The host's strings are returned as they come; their number is not checked against count.
    QCoro::Task<std::vector<std::string>> suggestions(std::optional<std::int64_t> scope,
                                                      std::optional<std::string> folderPath,
                                                      std::int64_t count,
                                                      Scheduling scheduling = Scheduling::normal()) const;
    QCoro::Task<SearchSnapshotPage> openSearchSnapshot(SearchSnapshotOpenDTO open,
                                                       Scheduling scheduling = Scheduling::normal()) const;
    QCoro::Task<SearchSnapshotPage> refineSearchSnapshot(SearchSnapshotRefineDTO refine,
                                                         Scheduling scheduling = Scheduling::normal()) const;
    // Throws if the host's page does not match the request, so a returned page can be placed by
    // its offset without a further check.
    QCoro::Task<SearchSnapshotPage> searchSnapshotPage(SearchSnapshotPageRequestDTO request,
                                                       Scheduling scheduling = Scheduling::normal()) const;
    // The media reads take their caller's cancellation: once it fires, the
    // host is sent a cancel frame for the request and the call ends with
    // CancelledError (see RemoteConnection::request).
    // None when the host sent no bytes.
    QCoro::Task<std::optional<Bytes>> preview(std::int64_t photoID, bool acceptsAVIF,
                                              Scheduling scheduling = Scheduling::normal(),
                                              CancellationToken cancellation = {}) const;
    // Holds only the photos the host sent an image for; an id missing from the map has no preview
    // in this reply.
    QCoro::Task<std::map<std::int64_t, Bytes>> previewBatch(std::vector<std::int64_t> ids, bool acceptsAVIF,
                                                            Scheduling scheduling = Scheduling::normal(),
                                                            CancellationToken cancellation = {}) const;
    // None when the host sent no bytes. maxPixel is brought into the allowed range before sending.
    QCoro::Task<std::optional<Bytes>> render(std::int64_t photoID, std::int64_t maxPixel,
                                             Scheduling scheduling = Scheduling::normal(),
                                             CancellationToken cancellation = {}) const;
    // A cancelled token ends the stream (and its connection, which is mid-body then).
    QCoro::Task<OriginalInfo> original(std::int64_t photoID, std::int64_t offset,
                                       std::optional<std::int64_t> length,
                                       std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
                                       CancellationToken cancellation = {}) const;
    // A cancelled token ends the stream (and its connection, which is mid-body then).
    QCoro::Task<OriginalInfo> playback(std::int64_t photoID, std::int64_t offset,
                                       std::optional<std::int64_t> length,
                                       std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
                                       CancellationToken cancellation = {}) const;
    // A separate request from playback. It returns a decoded status and no media bytes, and
    // neither call makes the other.
    QCoro::Task<PlaybackStatusDTO> preparePlayback(std::int64_t photoID,
                                                   CancellationToken cancellation = {}) const;
    QCoro::Task<MediaDescriptionDTO> describeMedia(std::int64_t photoID,
                                                   CancellationToken cancellation = {}) const;
    QCoro::Task<FolderListDTO> folders(std::int64_t archiveID, std::optional<std::string> folderPath) const;
    QCoro::Task<CollectionEditResultDTO> createCollection(std::string name) const;
    QCoro::Task<CollectionEditResultDTO> renameCollection(std::int64_t collectionID, std::string name) const;
    QCoro::Task<CollectionEditResultDTO> deleteCollection(std::int64_t collectionID) const;
    QCoro::Task<CollectionEditResultDTO> addPhotos(std::int64_t collectionID,
                                                   std::vector<std::int64_t> photoIDs) const;
    QCoro::Task<CollectionEditResultDTO> removePhotos(std::int64_t collectionID,
                                                      std::vector<std::int64_t> photoIDs) const;
    // An empty list is refused as a protocolViolation instead of being treated as nothing to do.
    QCoro::Task<CollectionEditResultDTO> reorderCollections(std::vector<std::int64_t> collectionIDs) const;

private:
    bool hostOffers(std::string_view feature) const;
    // The default timeout and empty token serve the calls that offer no cancellation; the media
    // calls pass both.
    QCoro::Task<RemoteResponse> send(std::string_view op,
                                     std::optional<std::map<std::string, std::string>> meta, Bytes body,
                                     Scheduling scheduling, std::chrono::nanoseconds timeout = requestTimeout,
                                     CancellationToken cancellation = {}) const;
    // valid is the caller's own verdict on the record, needed because the record is already
    // encoded by the time it gets here.
    QCoro::Task<CollectionEditResultDTO> editCollections(std::string_view op, Bytes body, bool valid) const;
    // Takes no Scheduling, so original and playback offer none either. An absent length sets no
    // bound on the read.
    QCoro::Task<OriginalInfo> streamed(std::string_view op, std::int64_t photoID, std::int64_t offset,
                                       std::optional<std::int64_t> length,
                                       std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
                                       CancellationToken cancellation) const;

    // Set once by the constructor and not replaced by any method here; a new connection needs a
    // new client.
    std::shared_ptr<RemoteConnection> connection_;
};

}  // namespace pax
