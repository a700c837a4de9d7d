#include "RemoteClient/HostSession.h"

#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/ClientHelloBuilder.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSessionSupport.h"
#include "RemoteClient/PreviewDecoder.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"
#include "RemoteClient/RenderCache.h"
#include "RemoteClient/SearchResultCache.h"

#include "Playback/SharedResult.h"
#include "Playback/VideoCenter.h"
#include "Previews/PreviewDiskCache.h"
#include "Shell/NetworkMonitor.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/OnceContinuation.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace pax {

using namespace std::chrono_literals;
using namespace sessiondetail;

namespace {
constexpr auto mediaWaitLimit = std::chrono::milliseconds(5000);
constexpr std::size_t storedEndpointLimit = 16;
constexpr std::size_t storedEndpointBytes = 253;
}  // namespace

struct HostSession::MediaWaiter {
    std::shared_ptr<OnceContinuation<std::shared_ptr<RemoteConnection>>> continuation;
    std::shared_ptr<TaskHandle> deadline;
};

// --- Creation

std::shared_ptr<HostSession> HostSession::create(Setup setup) {
    std::shared_ptr<HostSession> session(new HostSession(std::move(setup)));
    session->self_ = session;
    session->previews_->setSource(session);
    session->renders_->setSource(session);
    // One write epoch for the session's whole life: a forget after this wins.
    if (session->libraryDisk_ && PreviewDiskCache::isPlainName(session->host_.id))
        session->libraryDiskEpoch_ = SharedResult<PreviewDiskCache::WriteEpoch>::of(
            session->libraryDisk_->writeEpochAsync(session->host_.id));
    HostSession* raw = session.get();
    session->networkTask_ =
        session->startTask([raw](CancellationToken token) { return raw->watchNetworkPath(token); });
    return session;
}

HostSession::HostSession(Setup setup)
    : host_(std::move(setup.host)),
      lastConnectedAt_(host_.lastConnectedAt),
      configuration_(setup.configuration),
      identity_(std::move(setup.identity)),
      clientHello_(setup.clientHello ? std::move(*setup.clientHello) : makeClientHello()),
      network_(std::move(setup.network)),
      libraryDisk_(std::move(setup.libraryDisk)),
      time_(std::move(setup.time)),
      wallClock_(std::move(setup.wallClock)),
      onConnected_(std::move(setup.onConnected)),
      localDialer_(setup.localDialer ? std::move(setup.localDialer) : defaultLocalDialer()),
      relayDialer_(setup.relayDialer ? std::move(setup.relayDialer) : defaultRelayDialer()),
      mediaOpenToken_(QUuid::createUuid()) {
    if (!network_) network_ = std::make_shared<ManualNetworkPath>();
    searchCache_ = std::make_unique<SearchResultCache>(time_.now);
    filterOptionsCache_ = std::make_unique<RemoteFilterOptionsCache>();
    preferences_ = std::make_unique<HostPreferences>(host_.id);
    previews_ = std::make_unique<PreviewLoader>(libraryDisk_, host_.id, PreviewLoader::sessionMemoryBudget);
    renders_ = std::make_unique<RenderCache>();
}

HostSession::~HostSession() {
    // Tasks hold the session weakly and end by themselves; the watches are
    // told to stop so they do not wait on for nothing.
    for (auto* task : {&connectTask_, &networkTask_, &eventsTask_, &keepaliveTask_, &liveRefreshTask_,
                       &upgradeTask_, &mediaOpenTask_, &restoreLibraryTask_})
        if (*task) (*task)->cancel();
    for (auto& [id, waiter] : mediaWaiters_) {
        if (waiter->deadline) waiter->deadline->cancel();
        waiter->continuation->resume(nullptr);
    }
}

std::shared_ptr<HostSession::TaskHandle> HostSession::startTask(
    std::function<QCoro::Task<>(CancellationToken)> body) {
    auto handle = std::make_shared<TaskHandle>();
    QPointer<HostSession> self(this);
    ExecutionContext::mainThread().post([self, handle, body = std::move(body)] {
        if (!self || handle->source.isCancelled()) return;
        runDetached(body, handle->source.token());
    });
    return handle;
}

RemoteDate HostSession::now() const {
    return wallClock_ ? wallClock_() : RemoteDate(std::chrono::system_clock::now());
}

// --- Observable properties: a notice only on a difference

void HostSession::setState(ConnectionState state) {
    if (!assignIfChanged(state_, std::move(state))) return;
    Q_EMIT stateChanged();
}

void HostSession::setHost(TrustedHost host) {
    if (!assignIfChanged(host_, std::move(host))) return;
    Q_EMIT hostChanged();
}

void HostSession::setHostHello(std::optional<HostHello> hello) {
    if (!assignIfChanged(hostHello_, std::move(hello))) return;
    Q_EMIT hostHelloChanged();
    Q_EMIT hostChanged();
}

void HostSession::setSnapshot(std::optional<LibrarySnapshotDTO> snapshot) {
    if (snapshot ? snapshot_ && *snapshot_ == *snapshot : !snapshot_) return;
    snapshot_ = snapshot ? std::make_shared<const LibrarySnapshotDTO>(std::move(*snapshot)) : nullptr;
    Q_EMIT snapshotChanged();
    Q_EMIT hostChanged();
}

void HostSession::setLastFailure(std::optional<std::string> text) {
    if (!assignIfChanged(lastFailure_, std::move(text))) return;
    Q_EMIT lastFailureChanged();
}

void HostSession::setTransportDescription(std::optional<std::string> text) {
    if (!assignIfChanged(transportDescription_, std::move(text))) return;
    Q_EMIT transportDescriptionChanged();
}

void HostSession::setRelayAdmissionNeedsUpdate(bool value) {
    if (!assignIfChanged(relayAdmissionNeedsUpdate_, value)) return;
    Q_EMIT relayAdmissionNeedsUpdateChanged();
}

void HostSession::setCollectionEditingGranted(bool value) {
    if (!assignIfChanged(collectionEditingGranted_, value)) return;
    Q_EMIT collectionEditingGrantedChanged();
}

void HostSession::setHostSortsSearch(bool value) {
    if (!assignIfChanged(hostSortsSearch_, value)) return;
    Q_EMIT hostSortsSearchChanged();
}

void HostSession::setVideos(std::shared_ptr<VideoCenter> videos) {
    videos_ = std::move(videos);
    Q_EMIT videosChanged();
}

void HostSession::setBatchDownload(std::shared_ptr<BatchDownload> batch) {
    if (batch == batchDownload_) return;
    batchDownload_ = std::move(batch);
    Q_EMIT batchDownloadChanged();
}

QString HostSession::hostNameText() const {
    return QString::fromStdString(hostName());
}
QString HostSession::stateText() const {
    return QString::fromStdString(state_.text());
}
QString HostSession::lastFailureText() const {
    return QString::fromStdString(lastFailure_.value_or(std::string()));
}
QString HostSession::transportDescriptionText() const {
    return QString::fromStdString(transportDescription_.value_or(std::string()));
}

// --- Host facts

std::string HostSession::hostName() const {
    if (snapshot_) return snapshot_->hostName;
    if (hostHello_) return hostHello_->name;
    return host_.name;
}

bool HostSession::canSearch() const {
    if (snapshot_) return snapshot_->canSearch;
    if (hostHello_) return hostHello_->canSearch;
    return false;
}

bool HostSession::sortsSearch() const {
    return hostHello_ && hostHello_->features.count(std::string(RemoteProtocol::featureSearchSort)) &&
           hostSortsSearch_;
}

// --- Library changes

void HostSession::libraryDidChange(const LibraryChange& change) {
    if (change.library || change.collections || change.accessRemoved) filterOptionsCache_->invalidateAll();
    ++libraryChangeCount_;
    Q_EMIT libraryChangeCountChanged();
    std::erase_if(libraryObservers_,
                  [](const QPointer<LibraryChangeObserver>& entry) { return entry.isNull(); });
    const auto observers = libraryObservers_;
    for (const auto& observer : observers)
        if (observer) observer->libraryDidChange(change);
}

void HostSession::addLibraryObserver(LibraryChangeObserver* observer) {
    std::erase_if(libraryObservers_, [observer](const QPointer<LibraryChangeObserver>& entry) {
        return entry.isNull() || entry.data() == observer;
    });
    libraryObservers_.emplace_back(observer);
}

// --- Connect cycle

void HostSession::connect(ConnectionState initial, int attemptLimit, bool persistent,
                          std::optional<ConnectionState> finalState) {
    if (cachedAccessRemoved_) return;
    stopConnectCycle();
    const int cycle = ++generation_;
    if (relayCredentialExpired())
        setState(ConnectionState::relayCredentialExpired());
    else if (recognition_.isUnrecognised(configuration_.recognition))
        setState(ConnectionState::unrecognised());
    else
        setState(std::move(initial));
    relayWorkedThisCycle_ = false;
    localPendingWhenRelayWon_ = false;
    connectTask_ = startTask([this, cycle, attemptLimit, persistent, finalState](CancellationToken token) {
        return runConnectCycle(cycle, attemptLimit, persistent, finalState, token);
    });
}

void HostSession::connectIfIdle() {
    using Case = ConnectionState::Case;
    if (state_.is(Case::connecting) || state_.is(Case::connected) || state_.is(Case::reconnecting)) return;
    connect();
}

void HostSession::stopConnectCycle() {
    if (connectTask_) connectTask_->cancel();
    connectTask_.reset();
    attemptPath_.reset();
}

QCoro::Task<> HostSession::runConnectCycle(int cycle, int attemptLimit, bool persistent,
                                           std::optional<ConnectionState> finalState,
                                           CancellationToken token) {
    QPointer<HostSession> self(this);
    // The stored record goes on screen before the first dial, so it can never
    // replace what the host answers.
    if (restoreRunning()) {
        co_await restoreFinished();
        if (!self) co_return;
    }
    int n = 0;
    while (true) {
        if (token.isCancelled() || generation_ != cycle) co_return;
        if (!persistent && n >= attemptLimit) {
            setState(finalState.value_or(ConnectionState::idle()));
            co_return;
        }
        if (!network_->isSatisfied()) {
            setState(finalState.value_or(ConnectionState::offline()));
            co_return;
        }
        ++n;
        ++connectAttempts_;
        Q_EMIT connectAttemptsChanged();
        if (state_.is(ConnectionState::Case::reconnecting)) setState(ConnectionState::reconnecting(n));
        attemptPath_ = pathDescription();
        attemptSawSilentRefusal_ = false;

        std::shared_ptr<RemoteConnection> connection;
        std::exception_ptr failure;
        const std::string label = "library";
        try {
            connection = co_await openConnection(true, label, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            closeDetached(connection);
            co_return;
        }
        if (connection) {
            if (token.isCancelled() || generation_ != cycle) {
                closeDetached(connection);
                co_return;
            }
            std::string description = connection->transportDescription();
            takeLibraryConnection(connection);
            startSessionTasks(connection);
            setTransportDescription(std::move(description));
            didConnect(connection->hostHello());
            prepareMediaConnection();
            if (generation_ == cycle) attemptPath_.reset();
            co_return;
        }
        if (token.isCancelled() || generation_ != cycle) {
            if (generation_ == cycle) attemptPath_.reset();
            co_return;
        }
        if (const auto remote = remoteErrorOf(failure);
            remote && remote->which() == RemoteError::Case::denied &&
            (remote->status() == RemoteStatus::forbidden || remote->status() == RemoteStatus::unauthorized)) {
            const DenialReason reason = remote->status() == RemoteStatus::forbidden
                                            ? DenialReason::accessRemoved()
                                            : DenialReason::hostingUnavailable();
            co_await denyAccess(reason);
            co_return;
        }
        setLastFailure(relayAdmissionNeedsUpdate_ ? SessionText::updateRequired() : describeFailure(failure));
        attemptPath_.reset();
        if (attemptSawSilentRefusal_) recognition_.recordSilentClose(now(), configuration_.recognition.gap);
        const bool unrecognised = recognition_.isUnrecognised(configuration_.recognition);
        if (!persistent && n >= attemptLimit) continue;
        SessionConfiguration::Duration delay = configuration_.backoff(n);
        if (relayCredentialExpired()) {
            setState(ConnectionState::relayCredentialExpired());
            if (unrecognised) delay = std::max(delay, configuration_.unrecognisedRetryInterval);
        } else if (!unrecognised) {
            if (state_.is(ConnectionState::Case::connecting)) setState(ConnectionState::reconnecting(n));
        } else {
            setState(ConnectionState::unrecognised());
            delay = std::max(delay, configuration_.unrecognisedRetryInterval);
        }
        bool slept = true;
        try {
            co_await time_.sleep(delay, token);
        } catch (...) {
            slept = false;
        }
        if (!slept || !self) co_return;
        if (generation_ == cycle) attemptPath_.reset();
    }
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::openConnection(bool isLibrary, std::string label,
                                                                           CancellationToken token) {
    QPointer<HostSession> self(this);
    ClientHello hello = clientHello_;
    if (!isLibrary) hello.features.erase(std::string(RemoteProtocol::featureEvents));
    std::vector<std::string> candidates =
        reachableEndpoints(host_.endpoints, network_->reachesLocalNetwork());

    if (relayWorkedThisCycle_) {
        std::shared_ptr<RemoteConnection> connection;
        std::exception_ptr relayFailure;
        try {
            connection = co_await connectViaRelay(hello, label, token);
        } catch (...) {
            relayFailure = std::current_exception();
        }
        if (connection) co_return connection;
        if (!self) throw CancelledError();
        std::exception_ptr localFailure;
        try {
            connection = co_await connectLocally(candidates, hello, nullptr, true, token);
        } catch (...) {
            localFailure = std::current_exception();
        }
        if (connection) co_return connection;
        if (isDenial(localFailure) || !relayFailure) std::rethrow_exception(localFailure);
        std::rethrow_exception(relayFailure);
    }

    if (!candidates.empty() && relayUsable()) {
        std::shared_ptr<RemoteConnection> raced = co_await raceConnections(candidates, hello, label, token);
        co_return raced;
    }

    std::shared_ptr<RemoteConnection> connection;
    std::exception_ptr localFailure;
    try {
        connection = co_await connectLocally(candidates, hello, nullptr, true, token);
    } catch (...) {
        localFailure = std::current_exception();
    }
    if (connection) co_return connection;
    if (!self || isDenial(localFailure) || token.isCancelled()) std::rethrow_exception(localFailure);
    std::exception_ptr relayFailure;
    try {
        connection = co_await connectViaRelay(hello, label, token);
    } catch (...) {
        relayFailure = std::current_exception();
    }
    if (connection) {
        if (!self) {
            closeDetached(connection);
            throw CancelledError();
        }
        relayWorkedThisCycle_ = true;
        co_return connection;
    }
    if (relayFailure) std::rethrow_exception(relayFailure);
    std::rethrow_exception(localFailure);
}

bool HostSession::relayCredentialExpired() const {
    if (relayAdmissionNeedsUpdate_) return true;
    if (network_->reachesLocalNetwork() || !host_.relay || !host_.relayCredential) return false;
    const std::optional<std::int64_t> credentialExpiry = credentialExpirySeconds(*host_.relayCredential);
    if (!credentialExpiry) return false;
    std::optional<std::int64_t> admissionExpiry;
    if (host_.relay->admission) admissionExpiry = admissionExpirySeconds(*host_.relay->admission);
    const double nowSeconds = now().time_since_epoch().count();
    return double(*credentialExpiry) <= nowSeconds ||
           (admissionExpiry && double(*admissionExpiry) <= nowSeconds);
}

void HostSession::adoptPairedConnection(std::shared_ptr<RemoteConnection> connection) {
    stopConnectCycle();
    ++generation_;
    relayWorkedThisCycle_ = false;
    takeLibraryConnection(connection);
    startSessionTasks(connection);
    // The description is a plain read of the connection here; it is stored
    // only while that connection is still the library connection.
    if (libraryConnection_ == connection) setTransportDescription(connection->transportDescription());
    didConnect(connection->hostHello());
    prepareMediaConnection();
}

void HostSession::takeLibraryConnection(std::shared_ptr<RemoteConnection> connection) {
    // A connect while connected would otherwise leave the old connection open,
    // a session on the host, for as long as anything still held it.
    auto previous = std::exchange(libraryConnection_, std::move(connection));
    if (previous && previous != libraryConnection_) closeWhenIdleDetached(std::move(previous));
}

void HostSession::startSessionTasks(const std::shared_ptr<RemoteConnection>& connection) {
    if (eventsTask_) eventsTask_->cancel();
    if (keepaliveTask_) keepaliveTask_->cancel();
    eventsTask_.reset();
    keepaliveTask_.reset();
    if (!connection->receivesEvents()) return;
    eventsTask_ =
        startTask([this, connection](CancellationToken token) { return watchEvents(connection, token); });
    keepaliveTask_ =
        startTask([this, connection](CancellationToken token) { return keepAlive(connection, token); });
}

void HostSession::adoptHello(const HostHello& hello) {
    setHostHello(hello);
    setCollectionEditingGranted(hello.features.count(std::string(RemoteProtocol::featureCollectionEditing)) &&
                                hello.canEditCollections.value_or(false));
    setHostSortsSearch(hello.sortsSearch.value_or(true));
    if (hello.endpoints && !hello.endpoints->empty()) mergeEndpoints(*hello.endpoints);
    adoptRelayDetails(hello);
}

void HostSession::didConnect(const HostHello& hello) {
    recognition_ = RecognitionWatch{};
    adoptHello(hello);
    setRelayAdmissionNeedsUpdate(false);
    setState(ConnectionState::connected());
    setLastFailure(std::nullopt);
    lastConnectedAt_ = now();
    Q_EMIT lastConnectedAtChanged();
    ++connectedGeneration_;
    Q_EMIT connectedGenerationChanged();
    if (onConnected_) onConnected_(*this);
    previews_->retryUnavailable();
    // Held strongly until the refresh has finished.
    std::shared_ptr<HostSession> strong = self_.lock();
    ExecutionContext::mainThread().post([strong] {
        if (!strong) return;
        auto refresh = [strong](CancellationToken) { return strong->refreshSnapshot(); };
        runDetached(refresh, {});
    });
}

void HostSession::mergeEndpoints(const std::vector<std::string>& endpoints) {
    std::vector<std::string> merged;
    std::set<std::string> seen;
    auto add = [&](const std::string& endpoint) {
        if (merged.size() >= storedEndpointLimit || endpoint.empty() || endpoint.size() > storedEndpointBytes)
            return;
        if (seen.insert(endpoint).second) merged.push_back(endpoint);
    };
    for (const auto& endpoint : endpoints) add(endpoint);
    for (const auto& endpoint : host_.endpoints) add(endpoint);
    if (merged == host_.endpoints) return;
    TrustedHost changed = host_;
    changed.endpoints = std::move(merged);
    setHost(std::move(changed));
}

void HostSession::closeLater(std::shared_ptr<RemoteConnection> connection, bool whenIdle) {
    if (whenIdle)
        closeWhenIdleDetached(std::move(connection));
    else
        closeDetached(std::move(connection));
}

void HostSession::dropConnections() {
    cancelMediaOpen();
    resolveMediaWaiters(nullptr);
    setTransportDescription(std::nullopt);
    for (auto* task : {&eventsTask_, &keepaliveTask_, &liveRefreshTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    if (upgradeTask_) upgradeTask_->cancel();
    upgradeTask_.reset();
    ++upgradeToken_;
    for (auto* connection :
         {&libraryConnection_, &mediaConnection_, &transferConnection_, &playbackConnection_}) {
        if (*connection) closeLater(std::move(*connection));
        connection->reset();
    }
}

void HostSession::close() {
    filterOptionsCache_->invalidateAll();
    if (restoreLibraryTask_) restoreLibraryTask_->cancel();
    if (restoreDone_) restoreDone_->setValue(Finished{});
    stopConnectCycle();
    ++generation_;
    dropConnections();
    setState(ConnectionState::idle());
    if (networkTask_) networkTask_->cancel();
    networkTask_.reset();
    previews_->releaseMemory();
    renders_->removeAll();
    searchCache_->removeAll();
}

// --- Requests and failures

QCoro::Task<> HostSession::requireConnection(Connection connection, Request request) {
    std::shared_ptr<RemoteConnection> chosen =
        connection == Connection::media ? mediaConnection_ : libraryConnection_;
    co_await require(std::move(chosen), std::move(request));
}

QCoro::Task<> HostSession::require(std::shared_ptr<RemoteConnection> connection, Request operation) {
    QPointer<HostSession> self(this);
    if (!connection) throw SessionError::notConnected(hostName());
    std::exception_ptr failure;
    try {
        co_await operation(connection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const bool closed = connection->isClosed();
    if (!self) std::rethrow_exception(failure);
    if (connection != libraryConnection_ && connection != mediaConnection_ &&
        connection != transferConnection_ && connection != playbackConnection_)
        std::rethrow_exception(failure);
    if (connection == mediaConnection_ && closed && !isAccessDenial(failure)) {
        mediaConnection_.reset();
        prepareMediaConnection();
        std::rethrow_exception(failure);
    }
    co_await noteRequestFailure(failure, closed);
    std::rethrow_exception(failure);
}

bool HostSession::isAccessDenial(std::exception_ptr error) {
    const auto remote = remoteErrorOf(error);
    return remote && remote->which() == RemoteError::Case::denied &&
           (remote->status() == RemoteStatus::unauthorized || remote->status() == RemoteStatus::forbidden);
}

QCoro::Task<> HostSession::noteRequestFailure(std::exception_ptr error, bool closed) {
    const auto remote = remoteErrorOf(error);
    if (remote && remote->which() == RemoteError::Case::denied &&
        remote->status() == RemoteStatus::forbidden) {
        co_await denyAccess(DenialReason::accessRemoved());
        co_return;
    }
    if (remote && remote->which() == RemoteError::Case::denied &&
        remote->status() == RemoteStatus::unauthorized) {
        recognition_ = RecognitionWatch{};
        stopConnectCycle();
        ++generation_;
        dropConnections();
        setState(ConnectionState::denied(DenialReason::hostingUnavailable()));
        co_return;
    }
    if (!closed) co_return;
    setLastFailure(describeFailure(error));
    if (state_.is(ConnectionState::Case::connected)) {
        dropConnections();
        connect(ConnectionState::reconnecting(1));
    }
}

QCoro::Task<> HostSession::denyAccess(DenialReason reason) {
    QPointer<HostSession> self(this);
    recognition_ = RecognitionWatch{};
    stopConnectCycle();
    const int remembered = ++generation_;
    dropConnections();
    if (reason.which == DenialReason::Case::accessRemoved) {
        co_await forgetAfterAccessRemoved();
        if (self && generation_ == remembered) setState(ConnectionState::denied(std::move(reason)));
        co_return;
    }
    setState(ConnectionState::denied(std::move(reason)));
}

QCoro::Task<> HostSession::forgetAfterAccessRemoved() {
    QPointer<HostSession> self(this);
    cachedAccessRemoved_ = true;
    if (restoreLibraryTask_) restoreLibraryTask_->cancel();
    if (restoreDone_) restoreDone_->setValue(Finished{});
    if (persistLibraryTask_) persistLibraryTask_->cancel();
    forgetBrowsePages();
    std::optional<QCoro::Task<>> videoCleanup;
    if (videos_) {
        std::shared_ptr<VideoCenter> videos = videos_;
        videoCleanup.emplace(videos->accessWasRemoved());
    }
    previews_->markRevoked();
    previews_->resetAll();
    QCoro::Task<> previewCleanup = previews_->forgetHostOnDisk();
    renders_->removeAll();
    searchCache_->removeAll();
    setSnapshot(std::nullopt);
    setHostHello(std::nullopt);
    setCollectionEditingGranted(false);
    LibraryChange change;
    change.accessRemoved = true;
    libraryDidChange(change);
    co_await std::move(previewCleanup);
    if (videoCleanup) co_await std::move(*videoCleanup);
}

// --- Snapshot, events, keepalive

QCoro::Task<> HostSession::refreshSnapshot() {
    QPointer<HostSession> self(this);
    std::function<QCoro::Task<LibrarySnapshotDTO>(std::shared_ptr<RemoteConnection>)> read =
        [](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<LibrarySnapshotDTO> {
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.librarySnapshot();
    };
    std::optional<LibrarySnapshotDTO> fresh;
    try {
        fresh = co_await require<LibrarySnapshotDTO>(libraryConnection_, read);
    } catch (...) {
        co_return;
    }
    if (!self || !fresh) co_return;
    const std::shared_ptr<const LibrarySnapshotDTO> old = snapshot_;
    if (!old || old->searchIndexGeneration != fresh->searchIndexGeneration)
        searchCache_->dropOtherGenerations(fresh->searchIndexGeneration);
    setSnapshot(fresh);
    if (!old) co_return;
    LibraryChange change;
    change.library = old->libraryRevision != fresh->libraryRevision;
    change.collections = old->collectionsRevision != fresh->collectionsRevision;
    change.index = old->searchIndexGeneration != fresh->searchIndexGeneration;
    if (change.library || change.collections || change.index) libraryDidChange(change);
}

void HostSession::handleHostEvent(const HostEventDTO& event) {
    if (event.canEditCollections && hostHello_ &&
        hostHello_->features.count(std::string(RemoteProtocol::featureCollectionEditing)))
        setCollectionEditingGranted(*event.canEditCollections);
    if (event.sortsSearch) setHostSortsSearch(*event.sortsSearch);
    const bool differs = !snapshot_ || event.libraryRevision != snapshot_->libraryRevision ||
                         event.collectionsRevision != snapshot_->collectionsRevision ||
                         event.searchIndexGeneration != snapshot_->searchIndexGeneration;
    if (differs && !liveRefreshTask_)
        liveRefreshTask_ = startTask([this](CancellationToken token) { return liveRefresh(token); });
}

QCoro::Task<> HostSession::liveRefresh(CancellationToken token) {
    QPointer<HostSession> self(this);
    const ContinuousTime time = time_;
    co_await time.sleep(configuration_.liveRefreshDelay, token);
    if (!self || token.isCancelled()) co_return;
    liveRefreshTask_.reset();
    co_await refreshSnapshot();
}

QCoro::Task<> HostSession::watchEvents(std::shared_ptr<RemoteConnection> connection,
                                       CancellationToken token) {
    QPointer<HostSession> self(this);
    while (true) {
        std::optional<HostEventDTO> event = co_await connection->events().next();
        if (!self || libraryConnection_ != connection || token.isCancelled()) co_return;
        if (!event) break;
        handleHostEvent(*event);
    }
    if (!state_.is(ConnectionState::Case::connected)) co_return;
    if (connection->transportDescription().starts_with("relay ")) co_return;
    Request ping = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(c));
        co_await client.ping();
    };
    try {
        co_await require(libraryConnection_, ping);
    } catch (...) {
    }
}

QCoro::Task<> HostSession::keepAlive(std::shared_ptr<RemoteConnection> connection, CancellationToken token) {
    QPointer<HostSession> self(this);
    if (connection->transportDescription().starts_with("relay ") || token.isCancelled()) co_return;
    const ContinuousTime time = time_;
    const auto interval = configuration_.keepaliveInterval;
    Request ping = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(c));
        co_await client.ping();
    };
    while (true) {
        co_await time.sleep(interval, token);
        if (!self || token.isCancelled() || libraryConnection_ != connection) co_return;
        bool pinged = true;
        try {
            co_await require(libraryConnection_, ping);
        } catch (...) {
            pinged = false;
        }
        if (!pinged || !self || token.isCancelled()) co_return;
    }
}

// --- Media connection

void HostSession::prepareMediaConnection() {
    if (mediaConnection_ || mediaOpenTask_) return;
    if (!state_.is(ConnectionState::Case::connected) || !libraryConnection_) return;
    const QUuid token = QUuid::createUuid();
    mediaOpenToken_ = token;
    const int cycle = generation_;
    std::shared_ptr<RemoteConnection> library = libraryConnection_;
    mediaOpenTask_ = startTask([this, cycle, library, token](CancellationToken cancellation) {
        return openMediaConnection(cycle, library, token, cancellation);
    });
}

bool HostSession::mediaGuardHolds(int cycle, const std::shared_ptr<RemoteConnection>& library,
                                  const QUuid& token) const {
    return generation_ == cycle && libraryConnection_ == library &&
           state_.is(ConnectionState::Case::connected) && mediaOpenToken_ == token;
}

QCoro::Task<> HostSession::openMediaConnection(int cycle, std::shared_ptr<RemoteConnection> library,
                                               QUuid token, CancellationToken cancellation) {
    QPointer<HostSession> self(this);
    const ContinuousTime time = time_;
    int failures = 0;
    const std::string label = "media";
    while (self && !cancellation.isCancelled() && mediaGuardHolds(cycle, library, token)) {
        std::shared_ptr<RemoteConnection> connection;
        std::exception_ptr failure;
        try {
            connection = co_await openConnection(false, label, cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection) {
            if (!self || cancellation.isCancelled() || !mediaGuardHolds(cycle, library, token)) {
                closeDetached(connection);
                break;
            }
            mediaConnection_ = connection;
            resolveMediaWaiters(connection);
            previews_->retryUnavailable();
            if (localPendingWhenRelayWon_) {
                localPendingWhenRelayWon_ = false;
                scheduleLocalUpgrade();
            }
            break;
        }
        if (!self || cancellation.isCancelled() || !mediaGuardHolds(cycle, library, token)) break;
        if (isAccessDenial(failure)) {
            co_await noteRequestFailure(failure, true);
            break;
        }
        const auto delay = std::min(configuration_.backoffBase * (std::int64_t(1) << std::min(failures, 10)),
                                    configuration_.backoffCap);
        ++failures;
        bool slept = true;
        try {
            co_await time.sleep(delay, cancellation);
        } catch (...) {
            slept = false;
        }
        if (!slept) break;
    }
    if (self && mediaOpenToken_ == token) mediaOpenTask_.reset();
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::mediaConnectionWaitingBriefly(
    CancellationToken token) {
    // A copy: QCoro's return_value moves from an lvalue it is given.
    if (std::shared_ptr<RemoteConnection> held = mediaConnection_) co_return held;
    if (!state_.is(ConnectionState::Case::connected) || token.isCancelled())
        co_return std::shared_ptr<RemoteConnection>();
    prepareMediaConnection();
    const QUuid id = QUuid::createUuid();
    auto continuation = std::make_shared<OnceContinuation<std::shared_ptr<RemoteConnection>>>();
    if (token.isCancelled() || !state_.is(ConnectionState::Case::connected)) {
        continuation->resume(nullptr);
    } else if (mediaConnection_) {
        continuation->resume(mediaConnection_);
    } else {
        auto waiter = std::make_shared<MediaWaiter>();
        waiter->continuation = continuation;
        const ContinuousTime time = time_;
        waiter->deadline = startTask([this, id, time](CancellationToken deadlineToken) -> QCoro::Task<> {
            QPointer<HostSession> self(this);
            co_await time.sleep(mediaWaitLimit, deadlineToken);
            if (self) self->resolveMediaWaiter(id, nullptr);
        });
        mediaWaiters_[id] = waiter;
    }
    QPointer<HostSession> self(this);
    const auto registration = token.onCancel([self, id] {
        ExecutionContext::mainThread().post([self, id] {
            if (self) self->resolveMediaWaiter(id, nullptr);
        });
    });
    std::shared_ptr<RemoteConnection> connection = co_await continuation->value();
    co_return connection;
}

void HostSession::resolveMediaWaiter(const QUuid& id, std::shared_ptr<RemoteConnection> connection) {
    const auto found = mediaWaiters_.find(id);
    if (found == mediaWaiters_.end()) return;
    const std::shared_ptr<MediaWaiter> waiter = found->second;
    mediaWaiters_.erase(found);
    if (waiter->deadline) waiter->deadline->cancel();
    waiter->continuation->resume(std::move(connection));
}

void HostSession::resolveMediaWaiters(std::shared_ptr<RemoteConnection> connection) {
    std::vector<QUuid> ids;
    for (const auto& [id, waiter] : mediaWaiters_) ids.push_back(id);
    for (const auto& id : ids) resolveMediaWaiter(id, connection);
}

void HostSession::cancelMediaOpen() {
    mediaOpenToken_ = QUuid::createUuid();
    if (mediaOpenTask_) mediaOpenTask_->cancel();
    mediaOpenTask_.reset();
}

template <class T>
QCoro::Task<T> HostSession::mediaRequest(
    std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> request) {
    QPointer<HostSession> self(this);
    if (mediaConnection_) {
        T value = co_await require<T>(mediaConnection_, request);
        co_return value;
    }
    std::shared_ptr<RemoteConnection> connection = co_await mediaConnectionWaitingBriefly();
    if (!self) throw SessionError::notConnected("the computer");
    if (connection) {
        T value = co_await require<T>(connection, request);
        co_return value;
    }
    if (state_.is(ConnectionState::Case::connected)) throw SessionError::mediaUnavailable(hostName());
    throw SessionError::notConnected(hostName());
}

QCoro::Task<std::map<std::int64_t, Bytes>> HostSession::previewBatch(std::vector<std::int64_t> ids) {
    const bool acceptsAVIF = PreviewDecoder::decodesAVIF();
    std::function<QCoro::Task<std::map<std::int64_t, Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [ids, acceptsAVIF](
            std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::map<std::int64_t, Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::background();
        co_return co_await client.previewBatch(ids, acceptsAVIF, scheduling);
    };
    co_return co_await mediaRequest(request);
}

QCoro::Task<std::map<std::int64_t, Bytes>> HostSession::jpegPreviewBatch(std::vector<std::int64_t> ids) {
    std::function<QCoro::Task<std::map<std::int64_t, Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [ids](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::map<std::int64_t, Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::background();
        co_return co_await client.previewBatch(ids, false, scheduling);
    };
    co_return co_await mediaRequest(request);
}

QCoro::Task<std::optional<Bytes>> HostSession::render(std::int64_t photoID, std::int64_t maxPixel) {
    std::function<QCoro::Task<std::optional<Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [photoID,
         maxPixel](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::optional<Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::viewer();
        co_return co_await client.render(photoID, maxPixel, scheduling);
    };
    co_return co_await mediaRequest(request);
}

// --- Collection edits

QCoro::Task<CollectionEditResultDTO> HostSession::performCollectionEdit(CollectionEdit edit) {
    QPointer<HostSession> self(this);
    if (!collectionEditingGranted_) throw CollectionEditError::notPermitted(hostName());
    std::optional<CollectionEditResultDTO> reply;
    std::exception_ptr failure;
    try {
        reply = co_await require<CollectionEditResultDTO>(libraryConnection_, edit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) {
        if (self) co_await refreshSnapshot();
        CollectionEditResultDTO result = std::move(*reply);
        co_return result;
    }
    const auto remote = remoteErrorOf(failure);
    if (self && remote && remote->which() == RemoteError::Case::denied &&
        remote->status() == RemoteStatus::notAllowed) {
        setCollectionEditingGranted(false);
        ++editingRevokedCount_;
        Q_EMIT editingRevokedCountChanged();
        throw CollectionEditError::notPermitted(hostName());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<CollectionEditResultDTO> HostSession::createCollection(std::string name) {
    CollectionEdit edit =
        [name](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.createCollection(name);
    };
    co_return co_await performCollectionEdit(edit);
}

QCoro::Task<CollectionEditResultDTO> HostSession::renameCollection(std::int64_t collectionID,
                                                                   std::string name) {
    CollectionEdit edit =
        [collectionID, name](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.renameCollection(collectionID, name);
    };
    co_return co_await performCollectionEdit(edit);
}

QCoro::Task<CollectionEditResultDTO> HostSession::deleteCollection(std::int64_t collectionID) {
    CollectionEdit edit =
        [collectionID](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.deleteCollection(collectionID);
    };
    co_return co_await performCollectionEdit(edit);
}

QCoro::Task<CollectionEditResultDTO> HostSession::reorderCollection(std::vector<std::int64_t> collectionIDs) {
    CollectionEdit edit =
        [collectionIDs](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.reorderCollections(collectionIDs);
    };
    co_return co_await performCollectionEdit(edit);
}

std::vector<std::vector<std::int64_t>> HostSession::uniqueChunks(const std::vector<std::int64_t>& ids,
                                                                 std::size_t size) {
    std::vector<std::vector<std::int64_t>> chunks;
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
        if (!seen.insert(id).second) continue;
        if (chunks.empty() || chunks.back().size() >= size) chunks.emplace_back();
        chunks.back().push_back(id);
    }
    return chunks;
}

QCoro::Task<std::int64_t> HostSession::changeMembers(std::vector<std::int64_t> photoIDs,
                                                     std::int64_t collectionID, bool add) {
    QPointer<HostSession> self(this);
    std::int64_t total = 0;
    for (const auto& chunk : uniqueChunks(photoIDs)) {
        CollectionEdit edit =
            [chunk, collectionID,
             add](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
            const RemoteLibraryClient client(std::move(c));
            if (add) co_return co_await client.addPhotos(collectionID, chunk);
            co_return co_await client.removePhotos(collectionID, chunk);
        };
        if (!self) throw SessionError::notConnected("the computer");
        const CollectionEditResultDTO reply = co_await performCollectionEdit(edit);
        total += reply.changed;
    }
    co_return total;
}

QCoro::Task<std::int64_t> HostSession::addPhotosToCollection(std::vector<std::int64_t> photoIDs,
                                                             std::int64_t collectionID) {
    co_return co_await changeMembers(std::move(photoIDs), collectionID, true);
}

QCoro::Task<std::int64_t> HostSession::removePhotosFromCollection(std::vector<std::int64_t> photoIDs,
                                                                  std::int64_t collectionID) {
    co_return co_await changeMembers(std::move(photoIDs), collectionID, false);
}

}  // namespace pax
