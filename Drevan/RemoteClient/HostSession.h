#pragma once

// This computer's session with one paired host, one per open remote-library
// tab: the host's record and facts, the connection state the tab shows, the
// library and media connections with their connect cycle (the host's own
// addresses raced against the relay, back-off, refusals), host events, the
// purge after the host removed this computer, and the move from the relay to
// the local network when the path changes.
//
// Main thread only. Its work runs in its task scope, in which it and its parts
// (the routes to the host, the path watch, the library cache, the side
// connections, the filters, the collection edits) start their tasks: going,
// the session ends them at their next wait. After each wait a task still
// checks that the generation (connect cycle), upgrade token or media token it
// captured is current; a connection that stale work obtained is closed, not
// stored. Delays run on the injected continuous time, dates on the injected
// wall clock.

#include "Browse/RemoteHostSession.h"
#include "RemoteClient/MediaFetching.h"
#include "RemoteClient/SessionTypes.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RemoteConnection.h"

#include "Playback/VideoCenter.h"
#include "Previews/PreviewDiskCache.h"

#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class BatchDownload;
class ByteStream;
class HostCollectionEdits;
class HostFilters;
class HostLibraryCache;
class HostPathWatch;
class HostRoutes;
class HostSideConnections;
class NetworkPathSource;
class DownloadManager;
class HostPreferences;
class PreviewDiskCache;
class PreviewLoader;
class RemoteBodySink;
template <class T>
class Completion;
struct Done;
class RenderCache;
class SearchResultCache;
class RemoteFilterOptionsCache;
struct LibraryScope;
class VideoCenter;

class HostSession final : public QObject, public RemoteHostSession, public MediaFetching {
    Q_OBJECT
    Q_PROPERTY(QString hostName READ hostNameText NOTIFY hostChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QString lastFailure READ lastFailureText NOTIFY lastFailureChanged)
    Q_PROPERTY(QString transportDescription READ transportDescriptionText NOTIFY transportDescriptionChanged)
    Q_PROPERTY(int connectedGeneration READ connectedGeneration NOTIFY connectedGenerationChanged)
    Q_PROPERTY(int connectAttempts READ connectAttempts NOTIFY connectAttemptsChanged)
    Q_PROPERTY(int libraryChangeCount READ libraryChangeCount NOTIFY libraryChangeCountChanged)
    Q_PROPERTY(
        bool collectionEditingGranted READ collectionEditingGranted NOTIFY collectionEditingGrantedChanged)
    Q_PROPERTY(int editingRevokedCount READ editingRevokedCount NOTIFY editingRevokedCountChanged)
    Q_PROPERTY(
        bool relayAdmissionNeedsUpdate READ relayAdmissionNeedsUpdate NOTIFY relayAdmissionNeedsUpdateChanged)

public:
    // Opens a TCP byte stream to an address within a time limit.
    using LocalDialer = std::function<QCoro::Task<std::shared_ptr<ByteStream>>(
        std::string address, std::uint16_t port, std::chrono::milliseconds timeout, CancellationToken token)>;
    // A relay channel to the host, and how to tear down all that carries it.
    using RelayChannel = OwnedRelayChannel;
    using RelayDialerFunction = std::function<QCoro::Task<RelayChannel>(
        RelayRoute route, RelayDialer::Credentials credentials, CancellationToken token)>;

    struct Setup {
        TrustedHost host;
        RemoteIdentity identity;
        std::shared_ptr<NetworkPathSource> network;
        std::shared_ptr<PreviewDiskCache> libraryDisk;  // may be none
        ContinuousTime time = ContinuousTime::system();
        std::function<RemoteDate()> wallClock;   // the system clock when none
        std::optional<ClientHello> clientHello;  // makeClientHello() when none
        SessionConfiguration configuration;
        LocalDialer localDialer;          // the default local dialer when none
        RelayDialerFunction relayDialer;  // the default relay dialer when none
        std::function<void(HostSession&)> onConnected;
        // Deletes the host's record from the trust store once the host has
        // removed this computer, so that the host is not offered again.
        std::function<void(const std::string& hostID)> forgetHost;
    };

    // The host's library record on disk and the keys of browse pages (HostLibraryRecord.h).
    struct Context;
    struct KeyState;
    struct StoredQuery;
    struct CachedPage;
    struct CachedLibrary;

    static constexpr std::size_t browsePageLimit = 40;
    static constexpr std::int64_t browsePhotoLimit = 4000;
    static constexpr std::chrono::milliseconds persistDelay{100};

    // The session, with its network watch started and, with a disk cache,
    // its write epoch being read.
    static std::shared_ptr<HostSession> create(Setup setup);
    ~HostSession() override;

    // The session's work and its parts'; idle() ends once none of it runs.
    TaskScope& taskScope() const { return tasks_; }

    // --- Observable state
    const TrustedHost& host() const { return host_; }
    const SessionConfiguration& configuration() const { return configuration_; }
    const ConnectionState& state() const { return state_; }
    std::optional<HostHello> hostHello() const override { return hostHello_; }
    std::optional<LibrarySnapshotDTO> snapshot() const override {
        return snapshot_ ? std::optional<LibrarySnapshotDTO>(*snapshot_) : std::nullopt;
    }
    const std::optional<std::string>& lastFailure() const { return lastFailure_; }
    const std::optional<RemoteDate>& lastConnectedAt() const { return lastConnectedAt_; }
    int connectedGeneration() const { return connectedGeneration_; }
    const std::optional<std::string>& transportDescription() const { return transportDescription_; }
    bool relayAdmissionNeedsUpdate() const { return relayAdmissionNeedsUpdate_; }
    int connectAttempts() const { return connectAttempts_; }
    int libraryChangeCount() const { return libraryChangeCount_; }
    bool collectionEditingGranted() const;
    int editingRevokedCount() const;
    bool hostSortsSearchFlag() const { return hostSortsSearch_; }
    const std::shared_ptr<VideoCenter>& videos() const { return videos_; }
    void setVideos(std::shared_ptr<VideoCenter> videos);
    const std::shared_ptr<DownloadManager>& downloads() const { return downloads_; }
    void setDownloads(std::shared_ptr<DownloadManager> downloads);
    // The one batch of originals the session keeps (its strip shows it); none when dismissed.
    const std::shared_ptr<BatchDownload>& batchDownload() const { return batchDownload_; }
    void setBatchDownload(std::shared_ptr<BatchDownload> batch);
    // The clock the session's waits run on.
    const ContinuousTime& time() const { return time_; }

    // --- Collaborators
    PreviewLoader& previews() const { return *previews_; }
    RenderCache& renders() const { return *renders_; }
    SearchResultCache& searchCache() const { return *searchCache_; }
    RemoteFilterOptionsCache& filterOptionsCache() const;
    // The host's saved sort, filters and chosen relevance.
    HostPreferences& preferences() const { return *preferences_; }
    const ClientHello& clientHello() const { return clientHello_; }
    void setOnConnected(std::function<void(HostSession&)> callback);

    // --- Internal facts a tab and tests read
    int generation() const { return generation_; }
    const std::optional<RelayRefusal>& relayRefusal() const;
    const RecognitionWatch& recognition() const { return recognition_; }
    bool cachedAccessRemoved() const { return cachedAccessRemoved_; }
    bool relayWorkedThisCycle() const;
    bool localPendingWhenRelayWon() const;
    const std::optional<std::string>& attemptPath() const { return attemptPath_; }
    std::shared_ptr<RemoteConnection> libraryConnection() const { return libraryConnection_; }
    std::shared_ptr<RemoteConnection> mediaConnection() const { return mediaConnection_; }
    std::size_t mediaWaiterCount() const { return mediaWaiters_.size(); }
    bool mediaOpenRunning() const { return mediaOpenTask_.isRunning(); }
    bool upgradeRunning() const;

    // --- Host facts
    std::string hostName() const;
    bool canSearch() const;
    bool sortsSearch() const;
    // The filters every browse and search request carries: none for a host
    // that does not filter, else the saved ones with whole-day date bounds.
    LibraryFiltersDTO effectiveFilters() const;

    // --- Library filters
    // Whether the host's library, as last snapshotted, holds a Photos library.
    bool hasPhotosLibraryArchive() const;
    // The filter choices of `scope` under the current connection, through the cache.
    QCoro::Task<FilterOptionsDTO> filterOptions(LibraryScope scope);

    // --- Browse pages in memory (HostLibraryCache)
    // The key of `query` under the current library state; none when it cannot be written.
    std::optional<std::string> browseCacheKey(const BrowseQueryDTO& query) const;
    // The held pages of the same query at any offset under the current state, by offset.
    std::vector<std::shared_ptr<const BrowsePageDTO>> cachedBrowsePages(const BrowseQueryDTO& query) const;
    // Keeps `page`; nothing when `sentKey` (the key when the request went out) is no longer current.
    // A held page is never changed: the cache, the record on disk and a model share it.
    void rememberBrowsePage(std::shared_ptr<const BrowsePageDTO> page, const BrowseQueryDTO& query,
                            std::optional<std::string> sentKey = std::nullopt);
    void rememberBrowsePage(BrowsePageDTO page, const BrowseQueryDTO& query,
                            std::optional<std::string> sentKey = std::nullopt);
    const std::map<std::string, std::shared_ptr<const BrowsePageDTO>>& browsePages() const;
    const std::vector<std::string>& browsePageOrder() const;
    std::int64_t browsePhotoCount() const;

    // --- The library record on disk
    // Writes the record 100 ms after the last call (on the session's clock).
    void persistLibrary();
    // Takes the stored record over unless the host already answered; the
    // connect cycle waits for it before it dials.
    void restoreLibrary();
    bool restoreRunning() const;
    // Ends when the restore has (at once when none runs).
    QCoro::Task<> restoreFinished();

    // --- Transfer and playback connections, and the hooks of downloads and videos
    QCoro::Task<std::shared_ptr<RemoteConnection>> transferConnection(CancellationToken token = {});
    QCoro::Task<std::shared_ptr<RemoteConnection>> playbackConnection(CancellationToken token = {});
    std::shared_ptr<RemoteConnection> heldTransferConnection() const;
    std::shared_ptr<RemoteConnection> heldPlaybackConnection() const;
    // How its download manager and video centre reach the host through this
    // session. The hooks may outlive it: once it is gone they fail with
    // notConnected("the computer"), answer false or do nothing; a request
    // under way when it goes ends cancelled. Called on the main thread, but
    // for the video centre's range fetch, which any thread may call.
    struct DownloadHooks {
        // An original from `offset` to its end, over the transfer connection.
        std::function<QCoro::Task<RemoteLibraryClient::OriginalInfo>(
            std::int64_t photoID, std::int64_t offset, std::shared_ptr<RemoteBodySink> sink,
            CancellationToken token)>
            fetch;
        // Closes the transfer connection unless the manager is still busy.
        std::function<void()> onIdle;
    };
    DownloadHooks downloadHooks();
    VideoCenter::Hooks videoHooks();

    // --- Library changes
    void libraryDidChange(const LibraryChange& change);
    void addLibraryObserver(LibraryChangeObserver* observer) override;
    void notifyLibraryChange(const LibraryChange& change) override { libraryDidChange(change); }

    // --- Connect cycle
    // Starts a new cycle and returns at once; nothing once access was removed.
    void connect(ConnectionState initial = ConnectionState::connecting(), int attemptLimit = 0,
                 bool persistent = true, std::optional<ConnectionState> finalState = std::nullopt);
    // Connects unless a cycle runs or the session is connected.
    void connectIfIdle();
    void stopConnectCycle();
    // The connection pairing produced becomes the library connection.
    void adoptPairedConnection(std::shared_ptr<RemoteConnection> connection);
    void dropConnections();
    void close();
    bool relayCredentialExpired() const;
    // Keeps the hello's endpoints first, then the stored ones, within the trust store's limits.
    void mergeEndpoints(const std::vector<std::string>& endpoints);

    // --- Relay details (HostRoutes)
    bool relayUsable() const;
    static bool relayCredentialUsable(const std::string& credential,
                                      const std::optional<RelayRefusal>& refusal, RemoteDate now);
    void adoptRelayDetails(const HostHello& hello);
    static std::pair<std::optional<RelayRoute>, std::optional<std::string>> relayRouteForHello(
        const std::optional<RelayRoute>& route, const std::optional<std::string>& credential,
        const HostHello& hello);

    // --- Addresses
    static bool isLocalNetworkAddress(const std::string& text);
    static bool isLoopbackAddress(const std::string& text);
    static std::vector<std::string> reachableEndpoints(const std::vector<std::string>& endpoints,
                                                       bool pathReachesLocalNetwork);
    std::string pathDescription() const;

    // --- Requests
    QCoro::Task<> requireConnection(Connection connection, Request request) override;
    // Runs `operation` on `connection` (none: not connected) through the failure handling.
    ScopedTask<> require(std::shared_ptr<RemoteConnection> connection, Request operation);
    template <class T>
    ScopedTask<T> require(std::shared_ptr<RemoteConnection> connection,
                          std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> operation);
    static bool isAccessDenial(std::exception_ptr error);
    ScopedTask<> noteRequestFailure(std::exception_ptr error, bool closed);
    ScopedTask<> denyAccess(DenialReason reason);
    ScopedTask<> refreshSnapshot();

    // --- Media
    void prepareMediaConnection();
    ScopedTask<std::shared_ptr<RemoteConnection>> mediaConnectionWaitingBriefly(CancellationToken token = {});
    QCoro::Task<std::map<std::int64_t, Bytes>> previewBatch(std::vector<std::int64_t> ids,
                                                            CancellationToken token) override;
    QCoro::Task<std::map<std::int64_t, Bytes>> jpegPreviewBatch(std::vector<std::int64_t> ids,
                                                                CancellationToken token) override;
    QCoro::Task<std::optional<Bytes>> render(std::int64_t photoID, std::int64_t maxPixel,
                                             CancellationToken token) override;

    // --- Collection edits
    using CollectionEdit =
        std::function<QCoro::Task<CollectionEditResultDTO>(std::shared_ptr<RemoteConnection>)>;
    ScopedTask<CollectionEditResultDTO> performCollectionEdit(CollectionEdit edit);
    QCoro::Task<CollectionEditResultDTO> createCollection(std::string name);
    QCoro::Task<CollectionEditResultDTO> renameCollection(std::int64_t collectionID, std::string name);
    QCoro::Task<CollectionEditResultDTO> deleteCollection(std::int64_t collectionID);
    QCoro::Task<CollectionEditResultDTO> reorderCollection(std::vector<std::int64_t> collectionIDs);
    QCoro::Task<std::int64_t> addPhotosToCollection(std::vector<std::int64_t> photoIDs,
                                                    std::int64_t collectionID);
    QCoro::Task<std::int64_t> removePhotosFromCollection(std::vector<std::int64_t> photoIDs,
                                                         std::int64_t collectionID);
    static std::vector<std::vector<std::int64_t>> uniqueChunks(const std::vector<std::int64_t>& ids,
                                                               std::size_t size = 2000);

    // --- Events
    void handleHostEvent(const HostEventDTO& event);

    // --- Path changes (HostPathWatch)
    void checkPathAfterChange();
    void scheduleLocalUpgrade();

    // The defaults.
    static LocalDialer defaultLocalDialer();
    static RelayDialerFunction defaultRelayDialer();

    // For QML.
    QString hostNameText() const;
    QString stateText() const;
    QString lastFailureText() const;
    QString transportDescriptionText() const;

Q_SIGNALS:
    void hostChanged();
    void stateChanged();
    void hostHelloChanged();
    void snapshotChanged();
    void lastFailureChanged();
    void lastConnectedAtChanged();
    void connectedGenerationChanged();
    void transportDescriptionChanged();
    void relayAdmissionNeedsUpdateChanged();
    void connectAttemptsChanged();
    void libraryChangeCountChanged();
    void collectionEditingGrantedChanged();
    void editingRevokedCountChanged();
    void hostSortsSearchChanged();
    void videosChanged();
    void batchDownloadChanged();

public:
    struct MediaWaiter;

private:
    friend class HostFilters;
    friend class HostLibraryCache;
    friend class HostPathWatch;
    friend class HostRoutes;
    friend class HostSideConnections;

    explicit HostSession(Setup setup);

    void setState(ConnectionState state);
    void setHost(TrustedHost host);
    void setHostHello(std::optional<HostHello> hello);
    void setSnapshot(std::optional<LibrarySnapshotDTO> snapshot);
    void setLastFailure(std::optional<std::string> text);
    void setTransportDescription(std::optional<std::string> text);
    void setRelayAdmissionNeedsUpdate(bool value);
    void setCollectionEditingGranted(bool value);
    void setHostSortsSearch(bool value);
    RemoteDate now() const;

    ScopedTask<> runConnectCycle(int cycle, int attemptLimit, bool persistent,
                                 std::optional<ConnectionState> finalState, CancellationToken token);
    void startSessionTasks(const std::shared_ptr<RemoteConnection>& connection);
    // Makes `connection` the library connection; one it takes over from is
    // closed once its requests are done.
    void takeLibraryConnection(std::shared_ptr<RemoteConnection> connection);
    void didConnect(const HostHello& hello);
    void adoptHello(const HostHello& hello);

    ScopedTask<> openMediaConnection(int cycle, std::shared_ptr<RemoteConnection> library, QUuid token,
                                     CancellationToken cancellation);
    bool mediaGuardHolds(int cycle, const std::shared_ptr<RemoteConnection>& library,
                         const QUuid& token) const;
    void resolveMediaWaiter(const QUuid& id, std::shared_ptr<RemoteConnection> connection);
    void resolveMediaWaiters(std::shared_ptr<RemoteConnection> connection);
    void cancelMediaOpen();
    // The media connection opened by a path change in place of the one the session had.
    void replaceMediaConnection(std::shared_ptr<RemoteConnection> connection);
    template <class T>
    ScopedTask<T> mediaRequest(std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> request);

    ScopedTask<> watchEvents(std::shared_ptr<RemoteConnection> connection, CancellationToken token);
    ScopedTask<> keepAlive(std::shared_ptr<RemoteConnection> connection, CancellationToken token);
    ScopedTask<> liveRefresh(CancellationToken token);

    ScopedTask<> forgetAfterAccessRemoved();

    // Observable.
    TrustedHost host_;
    ConnectionState state_;
    std::optional<HostHello> hostHello_;
    // Never changed once held: the record on disk shares it.
    std::shared_ptr<const LibrarySnapshotDTO> snapshot_;
    std::optional<std::string> lastFailure_;
    std::optional<RemoteDate> lastConnectedAt_;
    int connectedGeneration_ = 0;
    std::optional<std::string> transportDescription_;
    bool relayAdmissionNeedsUpdate_ = false;
    int connectAttempts_ = 0;
    int libraryChangeCount_ = 0;
    bool hostSortsSearch_ = true;
    std::shared_ptr<VideoCenter> videos_;
    std::shared_ptr<DownloadManager> downloads_;
    std::shared_ptr<BatchDownload> batchDownload_;

    SessionConfiguration configuration_;
    std::unique_ptr<PreviewLoader> previews_;
    std::unique_ptr<RenderCache> renders_;
    std::unique_ptr<SearchResultCache> searchCache_;
    std::unique_ptr<HostPreferences> preferences_;
    RemoteIdentity identity_;
    ClientHello clientHello_;
    std::shared_ptr<NetworkPathSource> network_;
    ContinuousTime time_;
    std::function<RemoteDate()> wallClock_;
    std::function<void(HostSession&)> onConnected_;
    std::function<void(const std::string&)> forgetHost_;

    std::shared_ptr<RemoteConnection> libraryConnection_;
    std::shared_ptr<RemoteConnection> mediaConnection_;
    TaskChild mediaOpenTask_;
    QUuid mediaOpenToken_;
    std::map<QUuid, std::shared_ptr<MediaWaiter>> mediaWaiters_;
    int generation_ = 0;
    RecognitionWatch recognition_;
    std::optional<std::string> attemptPath_;
    TaskChild connectTask_;
    TaskChild eventsTask_;
    TaskChild keepaliveTask_;
    TaskChild liveRefreshTask_;
    bool liveRefreshPending_ = false;
    bool cachedAccessRemoved_ = false;
    std::vector<QPointer<LibraryChangeObserver>> libraryObservers_;
    // Sessions hand themselves out weakly to their loader and render cache.
    std::weak_ptr<HostSession> self_;

    // The parts, each over this session.
    std::unique_ptr<HostRoutes> routes_;
    std::unique_ptr<HostPathWatch> path_;
    std::unique_ptr<HostLibraryCache> library_;
    std::unique_ptr<HostSideConnections> side_;
    std::unique_ptr<HostFilters> filters_;
    std::unique_ptr<HostCollectionEdits> edits_;

    mutable TaskScope tasks_;
};

template <class T>
ScopedTask<T> HostSession::require(
    std::shared_ptr<RemoteConnection> connection,
    std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> operation) {
    auto result = std::make_shared<std::optional<T>>();
    Request request = [operation, result](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        result->emplace(co_await operation(std::move(c)));
    };
    co_await require(std::move(connection), std::move(request));
    T value = std::move(**result);
    co_return value;
}

}  // namespace pax
