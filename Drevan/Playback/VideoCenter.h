#pragma once

// The one way a paired host's videos reach this computer: the remote videos of
// the viewer and the saves of originals ask the centre for a clip, and the
// centre keeps at most one open cache entry and one transfer per clip file
// (host, photo, variant), however many use it. Users hold an entry through
// leases; when the last lease is back and no save runs, the transfer stops,
// what arrived is recorded in the video cache and the cache entry is released.
// It also keeps what the session's views observe (bytes present per clip,
// complete originals, whether access was removed), chooses how a clip plays,
// and remembers clips the player could not play natively.
//
// Main thread only; owned through a shared pointer (make()). Its work belongs
// to its task scope and ends at its next wait once the centre is gone; what
// only the cache and a transfer do (a retired entry's stop, a record of its
// ranges) runs to its end by itself. The session supplies the hooks by which
// the centre reaches the host.

#include "Playback/VideoCache.h"
#include "Playback/VideoTransfer.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class LoopbackMediaServer;
class NetworkPathSource;
class RemoteBodySink;
class RemoteVideo;
template <class T>
class Completion;
struct Done;

// What a remote video asks to play; two targets are the same entry when their
// revision, total length and extension agree.
struct RemoteVideoTarget {
    VideoCache::Variant variant = VideoCache::Variant::original;
    std::string fileName;
    std::string fileExtension;
    std::int64_t totalLength = 0;
    bool sequentialOnly = false;
    std::optional<std::string> revision;

    bool operator==(const RemoteVideoTarget&) const = default;
};

class VideoCenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool revoked READ revoked NOTIFY revokedChanged)

    struct Passkey {};

public:
    // How the centre reaches the host; called on the main thread, but for fetch.
    struct Hooks {
        // One range of a photo's original or playable copy, streamed into the
        // sink. Called on the transfer's queue: it serves the player, so it
        // never waits for the main thread.
        std::function<QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>>(
            VideoCache::Variant variant, std::int64_t photoID, std::int64_t offset,
            std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink)>
            fetch;
        // Readies what fetch goes through, before a transfer starts; what
        // cannot be readied is the fetches' to report.
        std::function<QCoro::Task<>()> connect;
        // Asks the host to make the playable copy; its state. A fired token
        // cancels the request on the host too.
        std::function<QCoro::Task<PlaybackStatusDTO>(std::int64_t photoID, CancellationToken token)> prepare;
        // The host's description of the original; none when the host has no
        // media descriptions. A fired token cancels it as prepare's does.
        std::function<QCoro::Task<std::optional<MediaDescriptionDTO>>(std::int64_t photoID,
                                                                      CancellationToken token)>
            describe;
        // The host offers playable copies and ranged playback.
        std::function<bool()> supportsPlayback;
        // The photo lies in a Photos-library archive of the host.
        std::function<bool(const PhotoDTO&)> isPhotosLibrary;
        // No transfer of the centre runs any more.
        std::function<void()> onIdle;
    };

    struct Options {
        // The loopback server the remote videos publish growing files on; none
        // makes them wait for the whole file.
        LoopbackMediaServer* server = nullptr;
        bool useSharedServer = true;
        std::chrono::milliseconds conversionPollInterval{1'500};
        std::chrono::milliseconds retryDelay{2'000};
        std::chrono::milliseconds progressInterval{200};
        ContinuousTime time = ContinuousTime::system();
        // Free bytes of the volume holding a folder (the nearest existing one
        // at or above it); none when unknown.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> volumeAvailableCapacity;
    };

    // A user's claim on the one cache entry and transfer of a clip.
    struct Lease {
        VideoCache::Key key;
        QUuid entryID;
        std::filesystem::path file;
        std::shared_ptr<VideoTransfer> transfer;  // none when the file is complete
        std::int64_t totalLength = 0;
        std::string contentType;
        std::string fileExtension;
    };

    static constexpr const char* accessRemovedReason = "Access removed";

    // `network` outlives the centre. `capabilities` are this computer's
    // (localPlaybackCapabilities()). Starts reading the host's complete
    // originals from the cache.
    static std::shared_ptr<VideoCenter> make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                             NetworkPathSource& network, Hooks hooks,
                                             PlaybackCapabilities capabilities, Options options);
    static std::shared_ptr<VideoCenter> make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                             NetworkPathSource& network, Hooks hooks,
                                             PlaybackCapabilities capabilities);
    VideoCenter(Passkey, std::string hostID, std::shared_ptr<VideoCache> cache, NetworkPathSource& network,
                Hooks hooks, PlaybackCapabilities capabilities, Options options);
    ~VideoCenter() override;

    // Joins or opens the key's one entry. Fails with VideoTransfer::FileChanged
    // when the open or opening entry is for another revision, length or
    // extension; RemoteError denied 403 once access was removed; CancelledError.
    ScopedTask<Lease> lease(VideoCache::Key key, RemoteVideoTarget target, CancellationToken token = {});
    // The lease's user leaves; the entry may be retired. A lease of an entry
    // that is gone changes nothing.
    void returnLease(const Lease& lease);
    // How the photo is to be played.
    ScopedTask<PlaybackRoute> route(PhotoDTO photo, bool describe, CancellationToken token = {});
    // A complete original from the cache for the caller to keep (the cache's
    // file or a copy), sharing any entry or transfer of the clip; none when
    // nothing of it is cached. `progress` gets the bytes present every 0.2 s.
    ScopedTask<std::optional<std::filesystem::path>> saveOriginal(std::int64_t photoID,
                                                                  std::function<void(std::int64_t)> progress,
                                                                  CancellationToken token = {});
    // Some entry's transfer is still filling its file.
    bool isTransferring() const;
    // The host removed this computer's access: fails every remote video, stops
    // the transfers and forgets the host's cached clips. The returned work ends
    // once the clean-up has; it touches only the cache and the transfers, so
    // it ends also when the centre goes first.
    QCoro::Task<> accessWasRemoved();
    // Called by each new remote video.
    void registerVideo(RemoteVideo* video);

    // A photo's id, "|" and its revision: a changed file gets a new chance.
    static std::string nativeFailureKey(const PhotoDTO& photo);

    bool revoked() const { return revoked_; }
    const std::map<VideoCache::Key, std::int64_t>& downloaded() const { return downloaded_; }
    const std::set<std::int64_t>& completeOriginals() const { return completeOriginals_; }
    const std::set<std::int64_t>& approvedOnCellular() const { return approvedOnCellular_; }
    void approveOnCellular(std::int64_t photoID);
    const std::set<std::string>& failedNatively() const { return failedNatively_; }
    void markFailedNatively(const std::string& nativeFailureKey);

    const std::string& hostID() const { return hostID_; }
    const std::shared_ptr<VideoCache>& cache() const { return cache_; }
    NetworkPathSource& network() const { return *network_; }
    LoopbackMediaServer* server() const { return server_; }
    const Hooks& hooks() const { return hooks_; }
    const PlaybackCapabilities& capabilities() const { return capabilities_; }
    std::chrono::milliseconds conversionPollInterval() const { return options_.conversionPollInterval; }
    std::chrono::milliseconds retryDelay() const { return options_.retryDelay; }
    const ContinuousTime& time() const { return options_.time; }
    std::optional<std::int64_t> volumeAvailableCapacity(const std::filesystem::path& folder) const;
    // A remote video waits for this before it leases: a clip being retired.
    bool isStopping(const VideoCache::Key& key) const { return stopping_.contains(key); }
    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void revokedChanged();
    void downloadedChanged();
    void completeOriginalsChanged();

private:
    struct Active;
    struct Opening;
    struct TransferNews;
    using Stop = std::shared_ptr<Completion<Done>>;

    ScopedTask<> loadCompleteOriginals();
    ScopedTask<Lease> joinOpening(std::shared_ptr<Opening> opening, VideoCache::Key key,
                                  CancellationToken token);
    ScopedTask<std::shared_ptr<Active>> openEntry(VideoCache::Key key, std::shared_ptr<Opening> opening,
                                                  RemoteVideoTarget target);
    std::shared_ptr<Active> makeActive(const VideoCache::Opened& opened);
    ScopedTask<> followTransfer(VideoCache::Key key, QUuid entryID, std::shared_ptr<TransferNews> news,
                                CancellationToken token);
    Lease leaseOf(const VideoCache::Key& key, const Active& entry) const;
    void coverageChanged(const ByteRanges& ranges, const VideoCache::Key& key, const QUuid& entryID);
    void record(Active& entry, const VideoCache::Key& key);
    void retireIfUnused(const VideoCache::Key& key);
    ScopedTask<> forgetStop(VideoCache::Key key, Stop stop, CancellationToken token);
    ScopedTask<> reportProgress(VideoCache::Key key, std::function<void(std::int64_t)> progress,
                                CancellationToken token);
    static QCoro::Task<> cleanUpAfterRemoval(
        std::shared_ptr<VideoCache> cache, std::string hostID,
        std::vector<std::shared_ptr<Completion<std::shared_ptr<Active>>>> openings,
        std::vector<std::shared_ptr<VideoTransfer>> transfers, std::vector<Stop> stops);
    Stop pendingStop(const VideoCache::Key& key) const;
    void checkUsable(const CancellationToken& token) const;
    void setDownloaded(const VideoCache::Key& key, std::int64_t bytes);
    void setCompleteOriginal(std::int64_t photoID, bool complete);
    void idleIfQuiet();

    const std::string hostID_;
    const std::shared_ptr<VideoCache> cache_;
    NetworkPathSource* const network_;
    const Hooks hooks_;
    const PlaybackCapabilities capabilities_;
    const Options options_;
    LoopbackMediaServer* const server_;

    bool revoked_ = false;
    std::map<VideoCache::Key, std::int64_t> downloaded_;
    std::set<std::int64_t> completeOriginals_;
    std::vector<QPointer<RemoteVideo>> clips_;
    std::map<VideoCache::Key, std::shared_ptr<Active>> active_;
    std::map<VideoCache::Key, std::shared_ptr<Opening>> opening_;
    std::set<std::int64_t> approvedOnCellular_;
    std::map<VideoCache::Key, Stop> stopping_;
    std::map<std::string, MediaDescriptionDTO> descriptions_;
    std::set<std::string> failedNatively_;
    // Last: it goes first, so no work of the centre outlives its fields.
    mutable TaskScope tasks_;
};

}  // namespace pax
