/*
 * Holds the connection life of one host and forwards browsing, edits, filters and path handling to
 * helper objects. connect bumps generation_ and posts runConnectCycle, which dials until a library
 * connection is taken; didConnect then publishes the host's facts, and a separate media connection
 * is opened for previews and renders. Requests run through require, which turns a failure into a
 * reopened media connection, a reconnect or a denied state. Since coroutines suspend between
 * steps, they compare generation_, the held connection or mediaOpenToken_ after resuming and drop
 * results that came too late. State is kept on the main thread, without locks.
 */
#include "RemoteClient/HostSession.h"

#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/ClientHelloBuilder.h"
#include "RemoteClient/HostCollectionEdits.h"
#include "RemoteClient/HostFilters.h"
#include "RemoteClient/HostLibraryCache.h"
#include "RemoteClient/HostPathWatch.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostRoutes.h"
#include "RemoteClient/HostSessionSupport.h"
#include "RemoteClient/HostSideConnections.h"
#include "RemoteClient/PreviewDecoder.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"
#include "RemoteClient/RenderCache.h"
#include "RemoteClient/SearchResultCache.h"

#include "Platform/Completion.h"
#include "Platform/NetworkPathSource.h"
#include "Playback/VideoCenter.h"
#include "Previews/PreviewDiskCache.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace pax {

using namespace std::chrono_literals;
using namespace sessiondetail;

namespace {
// How long a preview or render waits for a media connection still being opened; after that it
// fails with mediaUnavailable if the session is connected.
constexpr auto mediaWaitLimit = std::chrono::milliseconds(5000);
// mergeEndpoints keeps at most this many addresses, so a host that keeps announcing new ones
// cannot grow the stored record without bound.
constexpr std::size_t storedEndpointLimit = 16;
// A longer address is left out whole, not cut short.
constexpr std::size_t storedEndpointBytes = 253;
}  // namespace

// A caller parked in mediaConnectionWaitingBriefly. The continuation is shared with that
// coroutine, so it outlives the map entry; the deadline resolves it with null when no connection
// comes in time.
struct HostSession::MediaWaiter {
    std::shared_ptr<Completion<std::shared_ptr<RemoteConnection>>> continuation;
    TaskChild deadline;
};

// --- Creation

std::shared_ptr<HostSession> HostSession::create(Setup setup) {
    std::shared_ptr<HostSession> session(new HostSession(std::move(setup)));
    // self_, the previews and the renders need the shared pointer, which does not exist until the
    // constructor has returned, so this wiring cannot move into the constructor.
    session->self_ = session;
    session->previews_->setSource(session);
    session->renders_->setSource(session);
    session->library_->readWriteEpoch();
    session->path_->start();
    return session;
}

// lastConnectedAt_ reads host_ and not setup.host, which is moved from by then. Members are
// initialised in the order of their declaration, so host_ has to stay declared before it.
HostSession::HostSession(Setup setup)
    : host_(std::move(setup.host)),
      lastConnectedAt_(host_.lastConnectedAt),
      configuration_(setup.configuration),
      identity_(std::move(setup.identity)),
      clientHello_(setup.clientHello ? std::move(*setup.clientHello) : makeClientHello()),
      network_(std::move(setup.network)),
      time_(std::move(setup.time)),
      wallClock_(std::move(setup.wallClock)),
      onConnected_(std::move(setup.onConnected)),
      forgetHost_(std::move(setup.forgetHost)),
      mediaOpenToken_(QUuid::createUuid()) {
    // With no network source given, a manual one stands in, so the rest of the class uses network_
    // without a null check.
    if (!network_) network_ = std::make_shared<ManualNetworkPath>();
    searchCache_ = std::make_unique<SearchResultCache>(time_.now);
    preferences_ = std::make_unique<HostPreferences>(host_.id);
    // Passes libraryDisk without moving it, because the library cache below still needs it and
    // takes it by move. In the other order the previews would get the moved-from value.
    previews_ =
        std::make_unique<PreviewLoader>(setup.libraryDisk, host_.id, PreviewLoader::sessionMemoryBudget);
    renders_ = std::make_unique<RenderCache>();
    routes_ = std::make_unique<HostRoutes>(*this, std::move(setup.localDialer), std::move(setup.relayDialer));
    path_ = std::make_unique<HostPathWatch>(*this);
    library_ = std::make_unique<HostLibraryCache>(*this, std::move(setup.libraryDisk));
    side_ = std::make_unique<HostSideConnections>(*this);
    filters_ = std::make_unique<HostFilters>(*this);
    edits_ = std::make_unique<HostCollectionEdits>(*this);
}

HostSession::~HostSession() {
    // Everything of the session ends at its next resumption; the callers
    // waiting for a media connection are resumed so that they do.
    tasks_.cancel();
    // Resolved in place, not through resolveMediaWaiter, which erases from the map this loop
    // walks.
    for (auto& [id, waiter] : mediaWaiters_) waiter->continuation->setValue(nullptr);
}

// Wall-clock time, for comparison with expiry dates and for lastConnectedAt_. Waiting goes through
// time_ instead.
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

// hostName, canSearch and sortsSearch read the hello, so hostChanged goes out as well as the
// hello's own notice.
void HostSession::setHostHello(std::optional<HostHello> hello) {
    if (!assignIfChanged(hostHello_, std::move(hello))) return;
    Q_EMIT hostHelloChanged();
    Q_EMIT hostChanged();
}

void HostSession::setSnapshot(std::optional<LibrarySnapshotDTO> snapshot) {
    // Returns when nothing differs: an equal snapshot, or none given while none is held. Values
    // are compared, not pointers, so a refresh that brings the same content causes no notice.
    if (snapshot ? snapshot_ && *snapshot_ == *snapshot : !snapshot_) return;
    // The new snapshot gets an object of its own, so code that still holds the earlier pointer, as
    // refreshSnapshot does, keeps reading unchanged data.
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
    edits_->setGranted(value);
}

void HostSession::setHostSortsSearch(bool value) {
    // Half of the answer of sortsSearch(): the host must also list the feature in its hello.
    if (!assignIfChanged(hostSortsSearch_, value)) return;
    Q_EMIT hostSortsSearchChanged();
}

void HostSession::setVideos(std::shared_ptr<VideoCenter> videos) {
    assertMainThread("HostSession");
    // Announced even when the same object is set again, unlike setBatchDownload, which returns
    // early then.
    videos_ = std::move(videos);
    Q_EMIT videosChanged();
}

void HostSession::setDownloads(std::shared_ptr<DownloadManager> downloads) {
    assertMainThread("HostSession");
    downloads_ = std::move(downloads);
}

void HostSession::setOnConnected(std::function<void(HostSession&)> callback) {
    assertMainThread("HostSession");
    onConnected_ = std::move(callback);
}

void HostSession::setBatchDownload(std::shared_ptr<BatchDownload> batch) {
    assertMainThread("HostSession");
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

// --- The parts' facts

RemoteFilterOptionsCache& HostSession::filterOptionsCache() const {
    return filters_->cache();
}

const std::optional<RelayRefusal>& HostSession::relayRefusal() const {
    return routes_->relayRefusal();
}

bool HostSession::relayWorkedThisCycle() const {
    return routes_->relayWorkedThisCycle();
}

bool HostSession::localPendingWhenRelayWon() const {
    return routes_->localPendingWhenRelayWon();
}

bool HostSession::upgradeRunning() const {
    return path_->upgradeRunning();
}

// --- Host facts

std::string HostSession::hostName() const {
    // From the newest source to the oldest: the snapshot is refreshed while connected, the hello
    // came with the connection, and the stored record is there before any connection. Once access
    // is removed the first two are cleared and the stored name answers again.
    if (snapshot_) return snapshot_->hostName;
    if (hostHello_) return hostHello_->name;
    return host_.name;
}

bool HostSession::canSearch() const {
    // close and dropConnections leave snapshot and hello in place, so this describes the host as
    // last seen and does not mean that a search could be sent now.
    if (snapshot_) return snapshot_->canSearch;
    if (hostHello_) return hostHello_->canSearch;
    return false;
}

bool HostSession::sortsSearch() const {
    // Needs both the feature in the hello and the current setting, which a host event can switch
    // while the connection lasts.
    return hostHello_ && hostHello_->features.count(std::string(RemoteProtocol::featureSearchSort)) &&
           hostSortsSearch_;
}

// --- Transfer and playback connections, and the hooks of downloads and videos

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::transferConnection(CancellationToken token) {
    assertMainThread("HostSession");
    // The flag selects the side connection: true for transfers, false for playback. The two held
    // getters below use it the same way.
    return side_->connection(true, std::move(token));
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::playbackConnection(CancellationToken token) {
    assertMainThread("HostSession");
    return side_->connection(false, std::move(token));
}

std::shared_ptr<RemoteConnection> HostSession::heldTransferConnection() const {
    return side_->held(true);
}

std::shared_ptr<RemoteConnection> HostSession::heldPlaybackConnection() const {
    return side_->held(false);
}

HostSession::DownloadHooks HostSession::downloadHooks() {
    assertMainThread("HostSession");
    return side_->downloadHooks();
}

VideoCenter::Hooks HostSession::videoHooks() {
    assertMainThread("HostSession");
    return side_->videoHooks();
}

// --- Library changes

void HostSession::libraryDidChange(const LibraryChange& change) {
    assertMainThread("HostSession");
    // A change of the search index alone keeps the cached filter options; the other kinds of
    // change drop them.
    if (change.library || change.collections || change.accessRemoved) filters_->cache().invalidateAll();
    ++libraryChangeCount_;
    Q_EMIT libraryChangeCountChanged();
    // Observers are held by QPointer, which turns null when the object is destroyed, so one need
    // not unregister; its entry is swept out here.
    std::erase_if(libraryObservers_,
                  [](const QPointer<LibraryChangeObserver>& entry) { return entry.isNull(); });
    // Iterates over a copy, because an observer may register another one during its call, which
    // would invalidate iterators into the member. The null test in the loop covers an observer
    // that an earlier one destroyed.
    const auto observers = libraryObservers_;
    for (const auto& observer : observers)
        if (observer) observer->libraryDidChange(change);
}

void HostSession::addLibraryObserver(LibraryChangeObserver* observer) {
    assertMainThread("HostSession");
    // Registering again moves the observer to the end instead of adding a second entry, so it is
    // told once per change.
    std::erase_if(libraryObservers_, [observer](const QPointer<LibraryChangeObserver>& entry) {
        return entry.isNull() || entry.data() == observer;
    });
    libraryObservers_.emplace_back(observer);
}

// --- Connect cycle

void HostSession::connect(ConnectionState initial, int attemptLimit, bool persistent,
                          std::optional<ConnectionState> finalState) {
    assertMainThread("HostSession");
    // Set by forgetAfterAccessRemoved before its first suspension, so no new cycle can start while
    // the host's data is still being erased.
    if (cachedAccessRemoved_) return;
    stopConnectCycle();
    // The cancel above may not be noticed until the old coroutine resumes. The new number lets
    // that coroutine see that it has been replaced, even if its dial succeeded in the meantime.
    const int cycle = ++generation_;
    // A problem already known outranks the state the caller asked for, so a retry does not show
    // plain connecting while the credential is expired or the host does not recognise this client.
    // Dialling goes ahead all the same.
    if (relayCredentialExpired())
        setState(ConnectionState::relayCredentialExpired());
    else if (recognition_.isUnrecognised(configuration_.recognition))
        setState(ConnectionState::unrecognised());
    else
        setState(std::move(initial));
    // Clears the route found by the last cycle before the task that would use it is posted.
    routes_->startCycle();
    connectTask_ = tasks_.post([this, cycle, attemptLimit, persistent, finalState](CancellationToken token) {
        return runConnectCycle(cycle, attemptLimit, persistent, finalState, token);
    });
}

void HostSession::connectIfIdle() {
    using Case = ConnectionState::Case;
    // The remaining states start a new cycle. That includes unrecognised and
    // relayCredentialExpired, during which a cycle may be asleep between attempts; connect
    // replaces it, so the next dial comes at once.
    if (state_.is(Case::connecting) || state_.is(Case::connected) || state_.is(Case::reconnecting)) return;
    connect();
}

// Leaves generation_ alone. Its callers here raise the number right afterwards, and without that a
// dial already under way could still deliver its connection.
void HostSession::stopConnectCycle() {
    connectTask_.cancel();
    connectTask_ = {};
    attemptPath_.reset();
}

// Dials until one attempt connects. The other ways out are a newer cycle or a cancel, the attempt
// limit, no usable network, and a denial. persistent lifts only the attempt limit, so even such a
// cycle ends when the network is gone.
ScopedTask<> HostSession::runConnectCycle(int cycle, int attemptLimit, bool persistent,
                                          std::optional<ConnectionState> finalState,
                                          CancellationToken token) {
    // The stored record goes on screen before the first dial, so it can never
    // replace what the host answers.
    if (restoreRunning()) co_await restoreFinished();
    // Attempts made so far. With attemptLimit 3 the dials run with n at 1, 2 and 3; the third
    // failure comes back to the limit check with n still 3 and ends the cycle there. A limit of 0
    // ends it without a dial.
    int n = 0;
    while (true) {
        // Checked before any state is touched, since the restore or the sleep may have let another
        // cycle take over, and its state must not be overwritten.
        if (token.isCancelled() || generation_ != cycle) co_return;
        if (!persistent && n >= attemptLimit) {
            setState(finalState.value_or(ConnectionState::idle()));
            co_return;
        }
        // A host on this machine is dialled with no network at all.
        if (!network_->isSatisfied() && !routes_->hasLoopbackEndpoint()) {
            // No sleep and no retry here: the cycle is over, and dialling again takes a new
            // connect.
            setState(finalState.value_or(ConnectionState::offline()));
            co_return;
        }
        ++n;
        ++connectAttempts_;
        Q_EMIT connectAttemptsChanged();
        if (state_.is(ConnectionState::Case::reconnecting)) setState(ConnectionState::reconnecting(n));
        attemptPath_ = pathDescription();
        routes_->startAttempt();

        PendingConnection pending;
        std::exception_ptr failure;
        const std::string label = "library";
        try {
            pending = co_await routes_->openConnection(true, label, token);
        } catch (...) {
            // Kept for use after the handler, because C++ does not allow co_await inside a catch
            // block and a denial below has to be awaited.
            failure = std::current_exception();
        }
        if (pending) {
            // A connection of a cycle that no longer runs is closed with `pending`.
            if (token.isCancelled() || generation_ != cycle) co_return;
            const std::shared_ptr<RemoteConnection> connection = pending.release();
            std::string description = connection->transportDescription();
            // Must come before startSessionTasks: the event and keepalive loops stop as soon as
            // their connection is not libraryConnection_.
            takeLibraryConnection(connection);
            startSessionTasks(connection);
            setTransportDescription(std::move(description));
            // Sets the connected state, without which prepareMediaConnection on the next line
            // returns at once.
            didConnect(connection->hostHello());
            prepareMediaConnection();
            // The signals and the onConnected_ callback in didConnect may have started another
            // cycle; the path noted by that one must stay.
            if (generation_ == cycle) attemptPath_.reset();
            co_return;
        }
        if (token.isCancelled() || generation_ != cycle) {
            if (generation_ == cycle) attemptPath_.reset();
            co_return;
        }
        // Forbidden means access was removed and leads to erasing what is kept of this host;
        // unauthorized only shows hosting as unavailable. Other denials are retried like a lost
        // connection.
        if (const auto remote = remoteErrorOf(failure);
            remote && remote->which() == RemoteError::Case::denied &&
            (remote->status() == RemoteStatus::forbidden || remote->status() == RemoteStatus::unauthorized)) {
            const DenialReason reason = remote->status() == RemoteStatus::forbidden
                                            ? DenialReason::accessRemoved()
                                            : DenialReason::hostingUnavailable();
            // denyAccess cancels connectTask_, the task this coroutine runs in, and raises
            // generation_, so nothing of the cycle may follow it except the return.
            co_await denyAccess(reason);
            co_return;
        }
        // A pending need for an update outranks the error text, since the dial's own failure would
        // not tell the user what to do.
        setLastFailure(relayAdmissionNeedsUpdate_ ? SessionText::updateRequired() : describeFailure(failure));
        attemptPath_.reset();
        // Silent closes are counted across attempts in recognition_; a successful connection or a
        // denial resets the count.
        if (routes_->attemptSawSilentRefusal())
            recognition_.recordSilentClose(now(), configuration_.recognition.gap);
        const bool unrecognised = recognition_.isUnrecognised(configuration_.recognition);
        // After the last permitted attempt there is no wait: the loop goes straight to its limit
        // check, which sets the final state.
        if (!persistent && n >= attemptLimit) continue;
        SessionConfiguration::Duration delay = configuration_.backoff(n);
        if (relayCredentialExpired()) {
            setState(ConnectionState::relayCredentialExpired());
            // The expired credential decides what is shown, but the longer wait of an unrecognised
            // client still applies. max can only lengthen the delay: with a backoff of 4 seconds
            // and an interval of 60 the wait is 60, and a backoff of 90 stays 90.
            if (unrecognised) delay = std::max(delay, configuration_.unrecognisedRetryInterval);
        } else if (!unrecognised) {
            // Moves from connecting to reconnecting after the first failure. Later attempts update
            // the number at the top of the loop, so it reads 1 during the first wait and 2 from
            // the second dial on.
            if (state_.is(ConnectionState::Case::connecting)) setState(ConnectionState::reconnecting(n));
        } else {
            setState(ConnectionState::unrecognised());
            delay = std::max(delay, configuration_.unrecognisedRetryInterval);
        }
        bool slept = true;
        try {
            co_await time_.sleep(delay, token);
        } catch (...) {
            // A sleep that throws ends the cycle without setting a state; that is left to whoever
            // stopped it.
            slept = false;
        }
        if (!slept) co_return;
        if (generation_ == cycle) attemptPath_.reset();
    }
}

// Whether the relay is out of reach for want of fresh credentials. It decides what connect and the
// retry loop show and does not itself stop a dial.
bool HostSession::relayCredentialExpired() const {
    if (relayAdmissionNeedsUpdate_) return true;
    // On a path that reaches the local network the host can be dialled directly, so old relay
    // credentials are no reason to warn; without a route or a credential there is nothing to
    // expire.
    if (network_->reachesLocalNetwork() || !host_.relay || !host_.relayCredential) return false;
    const std::optional<std::int64_t> credentialExpiry = credentialExpirySeconds(*host_.relayCredential);
    // A credential whose expiry cannot be read is not reported as expired.
    if (!credentialExpiry) return false;
    std::optional<std::int64_t> admissionExpiry;
    if (host_.relay->admission) admissionExpiry = admissionExpirySeconds(*host_.relay->admission);
    const double nowSeconds = now().time_since_epoch().count();
    // The credential and the admission must both still run, and the limit itself counts as over:
    // an expiry of 1000 is still good at 999.5 and expired at 1000.0. A missing or unreadable
    // admission expiry is ignored.
    return double(*credentialExpiry) <= nowSeconds ||
           (admissionExpiry && double(*admissionExpiry) <= nowSeconds);
}

void HostSession::adoptPairedConnection(std::shared_ptr<RemoteConnection> connection) {
    assertMainThread("HostSession");
    stopConnectCycle();
    // A dial of the stopped cycle that still succeeds finds another number and closes its
    // connection, so it cannot replace the one adopted here.
    ++generation_;
    routes_->forgetRelayWin();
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
    // The member already holds the new connection at this point, so requests made while the old
    // one winds down use the new one. Handing in the connection already held closes nothing.
    if (previous && previous != libraryConnection_) closeWhenIdleDetached(std::move(previous));
}

// Replaces the loops of the earlier connection. Both new ones hold the connection by shared
// pointer and end when they see that it is no longer the library connection.
void HostSession::startSessionTasks(const std::shared_ptr<RemoteConnection>& connection) {
    eventsTask_.cancel();
    keepaliveTask_.cancel();
    eventsTask_ = {};
    keepaliveTask_ = {};
    // A connection without events gets no keepalive either, so its loss shows at the next request
    // that uses it.
    if (!connection->receivesEvents()) return;
    eventsTask_ =
        tasks_.post([this, connection](CancellationToken token) { return watchEvents(connection, token); });
    keepaliveTask_ =
        tasks_.post([this, connection](CancellationToken token) { return keepAlive(connection, token); });
}

void HostSession::adoptHello(const HostHello& hello) {
    setHostHello(hello);
    // Needs the feature and an explicit permission: a hello that leaves out canEditCollections
    // grants nothing. For sorting it is the other way round, and a missing value counts as yes.
    setCollectionEditingGranted(hello.features.count(std::string(RemoteProtocol::featureCollectionEditing)) &&
                                hello.canEditCollections.value_or(false));
    setHostSortsSearch(hello.sortsSearch.value_or(true));
    if (hello.endpoints && !hello.endpoints->empty()) mergeEndpoints(*hello.endpoints);
    routes_->adoptRelayDetails(hello);
}

void HostSession::didConnect(const HostHello& hello) {
    // The host has accepted this client, so the silent closes counted so far no longer speak
    // against it.
    recognition_ = RecognitionWatch{};
    // Before the connected state, so that whoever reacts to stateChanged already finds the new
    // hello, rights and addresses.
    adoptHello(hello);
    setRelayAdmissionNeedsUpdate(false);
    setState(ConnectionState::connected());
    setLastFailure(std::nullopt);
    lastConnectedAt_ = now();
    Q_EMIT lastConnectedAtChanged();
    // Counts successful connections, while generation_ also rises when a cycle starts, is replaced
    // or is closed.
    ++connectedGeneration_;
    Q_EMIT connectedGenerationChanged();
    if (onConnected_) onConnected_(*this);
    previews_->retryUnavailable();
    // Posted, not awaited, because this function is no coroutine; the connected state is therefore
    // visible before the fresh snapshot is.
    tasks_.post([this] { return refreshSnapshot(); });
}

void HostSession::mergeEndpoints(const std::vector<std::string>& endpoints) {
    assertMainThread("HostSession");
    std::vector<std::string> merged;
    std::set<std::string> seen;
    // Skips empty, overlong and repeated addresses, and everything once the list is full.
    auto add = [&](const std::string& endpoint) {
        if (merged.size() >= storedEndpointLimit || endpoint.empty() || endpoint.size() > storedEndpointBytes)
            return;
        if (seen.insert(endpoint).second) merged.push_back(endpoint);
    };
    // The host's newest addresses come first, so the limit falls on old ones: 10 announced and 10
    // different stored ones give all 10 new and the first 6 old, 16 in total.
    for (const auto& endpoint : endpoints) add(endpoint);
    for (const auto& endpoint : host_.endpoints) add(endpoint);
    // The comparison includes the order, so the same addresses announced in another order are
    // stored as a change.
    if (merged == host_.endpoints) return;
    // Changed in a copy because setHost compares with host_; editing the member directly would
    // leave no difference to find, and hostChanged would not be sent.
    TrustedHost changed = host_;
    changed.endpoints = std::move(merged);
    setHost(std::move(changed));
}

// Lets go of the connections and the tasks tied to them, but leaves state_, generation_ and the
// connect cycle to the caller. A running cycle that is not stopped as well could bring a new
// connection right after.
void HostSession::dropConnections() {
    assertMainThread("HostSession");
    cancelMediaOpen();
    // Parked preview and render requests are woken with null now instead of waiting out their
    // deadline.
    resolveMediaWaiters(nullptr);
    setTransportDescription(std::nullopt);
    for (TaskChild* task : {&eventsTask_, &keepaliveTask_, &liveRefreshTask_}) {
        task->cancel();
        *task = {};
    }
    // liveRefresh clears this mark after its sleep, which the cancel cuts short. Left set, it
    // would keep handleHostEvent from scheduling a refresh on the next connection.
    liveRefreshPending_ = false;
    path_->cancelUpgrade();
    // The members are emptied before the close begins, so a request made meanwhile fails as not
    // connected and does not pick up a closing connection.
    for (auto* connection : {&libraryConnection_, &mediaConnection_})
        closeDetached(std::exchange(*connection, nullptr));
    side_->dropConnections();
}

void HostSession::close() {
    assertMainThread("HostSession");
    filters_->cache().invalidateAll();
    library_->cancelRestore();
    stopConnectCycle();
    // Invalidates dials and media opens that are still suspended; when they resume they discard
    // what they got.
    ++generation_;
    dropConnections();
    setState(ConnectionState::idle());
    path_->stop();
    // The caches are emptied, while host record, hello and snapshot stay, so the closed session
    // can still give its name.
    previews_->releaseMemory();
    renders_->removeAll();
    searchCache_->removeAll();
    // A closed tab's downloads stop, and whoever waits for one is let go.
    if (downloads_) downloads_->close();
}

// --- Requests and failures

QCoro::Task<> HostSession::requireConnection(Connection connection, Request request) {
    assertMainThread("HostSession");
    // Takes what is held now and does not wait: with no media connection open this leads to
    // notConnected, whereas mediaRequest waits briefly for one.
    std::shared_ptr<RemoteConnection> chosen =
        connection == Connection::media ? mediaConnection_ : libraryConnection_;
    return require(std::move(chosen), std::move(request));
}

// Runs one request and is the place where a failed one affects the session. The connection is
// taken by value, so it stays alive and can be compared afterwards, even if the members change
// during the request. The caller gets the original error in each case.
ScopedTask<> HostSession::require(std::shared_ptr<RemoteConnection> connection, Request operation) {
    if (!connection) throw SessionError::notConnected(hostName());
    std::exception_ptr failure;
    try {
        co_await operation(connection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const bool closed = connection->isClosed();
    // The connection was replaced or dropped while the request ran. Its failure concerns only the
    // caller; passing it on would tear down the connections that took its place.
    if (connection != libraryConnection_ && connection != mediaConnection_ && !side_->holds(connection))
        std::rethrow_exception(failure);
    // A lost media connection is reopened by itself, and browsing goes on over the library
    // connection. A denial goes on below, since it ends the whole session.
    if (connection == mediaConnection_ && closed && !isAccessDenial(failure)) {
        mediaConnection_.reset();
        prepareMediaConnection();
        std::rethrow_exception(failure);
    }
    // For the library and side connections, and for failures that left the media connection open.
    // The note comes before the rethrow, so the caller's handler already sees the new state.
    co_await noteRequestFailure(failure, closed);
    std::rethrow_exception(failure);
}

// Only these two statuses count as the host turning the client away; a denial with another status
// is treated as an ordinary failure.
bool HostSession::isAccessDenial(std::exception_ptr error) {
    const auto remote = remoteErrorOf(error);
    return remote && remote->which() == RemoteError::Case::denied &&
           (remote->status() == RemoteStatus::unauthorized || remote->status() == RemoteStatus::forbidden);
}

// Sorts a failure into three outcomes: forbidden erases what is kept of the host, unauthorized
// ends the session but keeps the data, and a closed connection starts a reconnect.
ScopedTask<> HostSession::noteRequestFailure(std::exception_ptr error, bool closed) {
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
    // The connection still works, so the error belongs to that one request and the session stays
    // as it is.
    if (!closed) co_return;
    setLastFailure(describeFailure(error));
    // In other states a cycle may already be at work, and connecting again would throw away its
    // progress.
    if (state_.is(ConnectionState::Case::connected)) {
        // Before connect, because a new cycle does not drop held connections itself, and requests
        // would go on using the dead one.
        dropConnections();
        connect(ConnectionState::reconnecting(1));
    }
}

ScopedTask<> HostSession::denyAccess(DenialReason reason) {
    recognition_ = RecognitionWatch{};
    stopConnectCycle();
    // Erasing suspends for a while. If a close or an adopted connection raises the number
    // meanwhile, its state stands and the denied state is not set over it.
    const int remembered = ++generation_;
    dropConnections();
    if (reason.which == DenialReason::Case::accessRemoved) {
        co_await forgetAfterAccessRemoved();
        if (generation_ == remembered) setState(ConnectionState::denied(std::move(reason)));
        co_return;
    }
    setState(ConnectionState::denied(std::move(reason)));
}

ScopedTask<> HostSession::forgetAfterAccessRemoved() {
    // Set before anything can suspend, since connect tests it to refuse new cycles.
    cachedAccessRemoved_ = true;
    library_->cancelRestore();
    // A save still under way would write the library record back after the host was forgotten.
    library_->cancelPersist();
    library_->forgetBrowsePages();
    // The slow clean-ups are started early and awaited at the end, so the data in memory is gone
    // and the observers are told without waiting for the disk.
    std::optional<QCoro::Task<>> videoCleanup;
    if (videos_) {
        std::shared_ptr<VideoCenter> videos = videos_;
        videoCleanup.emplace(videos->accessWasRemoved());
    }
    // Marks the loader before it is emptied, so that it is already revoked when its previews are
    // reset and the disk clean-up begins.
    previews_->markRevoked();
    previews_->resetAll();
    QCoro::Task<> previewCleanup = previews_->forgetHostOnDisk();
    renders_->removeAll();
    searchCache_->removeAll();
    setSnapshot(std::nullopt);
    setHostHello(std::nullopt);
    setCollectionEditingGranted(false);
    // Told after snapshot, hello and editing right are cleared, so an observer that reads the
    // session back finds nothing of the removed host.
    LibraryChange change;
    change.accessRemoved = true;
    libraryDidChange(change);
    // Runs ahead of the awaits, so forgetting the host does not depend on the clean-ups finishing.
    if (forgetHost_) forgetHost_(host_.id);
    co_await std::move(previewCleanup);
    if (videoCleanup) co_await std::move(*videoCleanup);
}

// --- Snapshot, events, keepalive

ScopedTask<> HostSession::refreshSnapshot() {
    std::function<QCoro::Task<LibrarySnapshotDTO>(std::shared_ptr<RemoteConnection>)> read =
        [](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<LibrarySnapshotDTO> {
        // A local of the coroutine, so the client lives until the awaited answer has arrived.
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.librarySnapshot();
    };
    std::optional<LibrarySnapshotDTO> fresh;
    try {
        fresh = co_await require<LibrarySnapshotDTO>(libraryConnection_, read);
    } catch (...) {
        // Silent because require has already acted on the failure; the earlier snapshot stays in
        // place.
        co_return;
    }
    if (!fresh) co_return;
    // Read after the await, so the comparison is with the snapshot held now and not with the one
    // from when the request was sent.
    const std::shared_ptr<const LibrarySnapshotDTO> old = snapshot_;
    // Cached results of another index generation no longer match the host. With no earlier
    // snapshot to compare, the same clearing is done as a precaution.
    if (!old || old->searchIndexGeneration != fresh->searchIndexGeneration)
        searchCache_->dropOtherGenerations(fresh->searchIndexGeneration);
    setSnapshot(fresh);
    // A first snapshot has nothing to differ from, so observers hear of it only through
    // snapshotChanged.
    if (!old) co_return;
    // Each flag compares its own counter: if only the index generation went from 4 to 5, index
    // alone is set, and libraryDidChange then keeps the filter options.
    LibraryChange change;
    change.library = old->libraryRevision != fresh->libraryRevision;
    change.collections = old->collectionsRevision != fresh->collectionsRevision;
    change.index = old->searchIndexGeneration != fresh->searchIndexGeneration;
    if (change.library || change.collections || change.index) libraryDidChange(change);
}

void HostSession::handleHostEvent(const HostEventDTO& event) {
    assertMainThread("HostSession");
    // An event can switch editing on or off only for a host that lists the feature; an event
    // without the field leaves the right as it was.
    if (event.canEditCollections && hostHello_ &&
        hostHello_->features.count(std::string(RemoteProtocol::featureCollectionEditing)))
        setCollectionEditingGranted(*event.canEditCollections);
    if (event.sortsSearch) setHostSortsSearch(*event.sortsSearch);
    // The event carries counters, not content, so a difference from the held snapshot, or having
    // none, calls for a full refresh.
    const bool differs = !snapshot_ || event.libraryRevision != snapshot_->libraryRevision ||
                         event.collectionsRevision != snapshot_->collectionsRevision ||
                         event.searchIndexGeneration != snapshot_->searchIndexGeneration;
    // One refresh serves a burst: ten events within liveRefreshDelay lead to a single snapshot
    // request.
    if (differs && !liveRefreshPending_) {
        liveRefreshPending_ = true;
        liveRefreshTask_ = tasks_.post([this](CancellationToken token) { return liveRefresh(token); });
    }
}

ScopedTask<> HostSession::liveRefresh(CancellationToken token) {
    // Copied into the coroutine's frame, so the sleep does not rest on a member of a session that
    // may go away meanwhile.
    const ContinuousTime time = time_;
    co_await time.sleep(configuration_.liveRefreshDelay, token);
    // Events from here on ask for a refresh of their own.
    liveRefreshPending_ = false;
    co_await refreshSnapshot();
}

ScopedTask<> HostSession::watchEvents(std::shared_ptr<RemoteConnection> connection, CancellationToken token) {
    while (true) {
        std::optional<HostEventDTO> event = co_await connection->events().next();
        // Checked before the event is used: one that arrives from a replaced connection would
        // otherwise change the rights and revisions of its successor.
        if (libraryConnection_ != connection || token.isCancelled()) co_return;
        if (!event) break;
        handleHostEvent(*event);
    }
    if (!state_.is(ConnectionState::Case::connected)) co_return;
    // The events end only when the connection's reads failed: the ping then
    // fails here, without a byte on the wire, and reports the refusal or the
    // loss. Over the relay too, whose channel a host may close.
    Request ping = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(c));
        co_await client.ping();
    };
    try {
        // require reacts to the failure by reconnecting or denying, so the empty handler only
        // keeps the error from leaving the task.
        co_await require(libraryConnection_, ping);
    } catch (...) {
    }
}

ScopedTask<> HostSession::keepAlive(std::shared_ptr<RemoteConnection> connection, CancellationToken token) {
    // The relay is recognised by the start of its description and is not pinged. The dialer's
    // wording matters here: without this prefix a relay connection would be pinged too.
    if (connection->transportDescription().starts_with("relay ") || token.isCancelled()) co_return;
    const ContinuousTime time = time_;
    const auto interval = configuration_.keepaliveInterval;
    Request ping = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(c));
        co_await client.ping();
    };
    while (true) {
        co_await time.sleep(interval, token);
        // Either may have changed during the sleep; without the check a replaced loop would go on
        // pinging the new connection beside that connection's own loop.
        if (token.isCancelled() || libraryConnection_ != connection) co_return;
        bool pinged = true;
        try {
            co_await require(libraryConnection_, ping);
        } catch (...) {
            pinged = false;
        }
        // One failed ping ends the loop. If the connection was lost, require has already started
        // the reconnect, and the next connection brings a keepalive of its own.
        if (!pinged || token.isCancelled()) co_return;
    }
}

// --- Media connection

void HostSession::prepareMediaConnection() {
    assertMainThread("HostSession");
    // May be called freely: it does nothing while a media connection is held or being opened, so
    // there is one open at a time.
    if (mediaConnection_ || mediaOpenTask_.isRunning()) return;
    if (!state_.is(ConnectionState::Case::connected) || !libraryConnection_) return;
    const QUuid token = QUuid::createUuid();
    // Identifies this open. cancelMediaOpen changes the token, which tells an older open that its
    // result is no longer wanted.
    mediaOpenToken_ = token;
    const int cycle = generation_;
    std::shared_ptr<RemoteConnection> library = libraryConnection_;
    mediaOpenTask_ = tasks_.post([this, cycle, library, token](CancellationToken cancellation) {
        return openMediaConnection(cycle, library, token, cancellation);
    });
}

// Whether an open begun with these values may still deliver: same cycle, same library connection,
// still connected, and not cancelled or replaced since.
bool HostSession::mediaGuardHolds(int cycle, const std::shared_ptr<RemoteConnection>& library,
                                  const QUuid& token) const {
    return generation_ == cycle && libraryConnection_ == library &&
           state_.is(ConnectionState::Case::connected) && mediaOpenToken_ == token;
}

// Retries with growing pauses and no attempt limit; it ends on success, on a denial, on a cancel
// or once mediaGuardHolds fails. A failed open leaves the library connection and the connected
// state alone.
ScopedTask<> HostSession::openMediaConnection(int cycle, std::shared_ptr<RemoteConnection> library,
                                              QUuid token, CancellationToken cancellation) {
    const ContinuousTime time = time_;
    int failures = 0;
    const std::string label = "media";
    while (!cancellation.isCancelled() && mediaGuardHolds(cycle, library, token)) {
        PendingConnection connection;
        std::exception_ptr failure;
        try {
            connection = co_await routes_->openConnection(false, label, cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection) {
            // One that an older open brings is closed with `connection`.
            if (cancellation.isCancelled() || !mediaGuardHolds(cycle, library, token)) break;
            mediaConnection_ = connection.release();
            // Wakes the requests parked until now. The member is set first, so requests that
            // arrive later find it without waiting.
            resolveMediaWaiters(mediaConnection_);
            previews_->retryUnavailable();
            // The relay won while a direct connection was still on its way, so a move to the local
            // network is tried. Taking the mark clears it, which keeps one win from scheduling
            // twice.
            if (routes_->takeLocalPendingWhenRelayWon()) scheduleLocalUpgrade();
            break;
        }
        if (cancellation.isCancelled() || !mediaGuardHolds(cycle, library, token)) break;
        if (isAccessDenial(failure)) {
            // For a denial the second argument has no effect, since both statuses return before it
            // is read. The session's connections are dropped in there, hence the break.
            co_await noteRequestFailure(failure, true);
            break;
        }
        // Doubles from backoffBase up to backoffCap: a base of 1 second and a cap of 30 give 1, 2,
        // 4, 8, 16 and then 30. The exponent stops at 10, a factor of 1024, so the shift cannot
        // overflow however long the failures go on.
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
}

// Gives the media connection, or null when the session is not connected, the caller cancels or
// mediaWaitLimit passes. It does not throw for these cases; mediaRequest picks the error from the
// state.
ScopedTask<std::shared_ptr<RemoteConnection>> HostSession::mediaConnectionWaitingBriefly(
    CancellationToken token) {
    // A copy: QCoro's return_value moves from an lvalue it is given.
    if (std::shared_ptr<RemoteConnection> held = mediaConnection_) co_return held;
    if (!state_.is(ConnectionState::Case::connected) || token.isCancelled())
        co_return std::shared_ptr<RemoteConnection>();
    prepareMediaConnection();
    const QUuid id = QUuid::createUuid();
    auto continuation = std::make_shared<Completion<std::shared_ptr<RemoteConnection>>>();
    // Looked at again because prepareMediaConnection has posted the open in between. A waiter
    // added after the connection arrived would have missed its wake-up and sat until the deadline.
    if (token.isCancelled() || !state_.is(ConnectionState::Case::connected)) {
        continuation->setValue(nullptr);
    } else if (mediaConnection_) {
        continuation->setValue(mediaConnection_);
    } else {
        auto waiter = std::make_shared<MediaWaiter>();
        waiter->continuation = continuation;
        const ContinuousTime time = time_;
        waiter->deadline = tasks_.post([this, id, time](CancellationToken deadlineToken) -> ScopedTask<> {
            co_await time.sleep(mediaWaitLimit, deadlineToken);
            // If the connection came first, the entry is already gone and this does nothing.
            resolveMediaWaiter(id, nullptr);
        });
        mediaWaiters_[id] = waiter;
    }
    std::shared_ptr<RemoteConnection> connection;
    try {
        connection = co_await continuation->take(token);
    } catch (const CancelledError&) {
        // The caller gave up: it leaves the queue with nothing.
        resolveMediaWaiter(id, nullptr);
    }
    co_return connection;
}

// The arriving connection, the deadline and a cancelled caller can each come here for the same id.
// The first one removes the entry and the later ones find none, so the continuation is set once.
void HostSession::resolveMediaWaiter(const QUuid& id, std::shared_ptr<RemoteConnection> connection) {
    const auto found = mediaWaiters_.find(id);
    if (found == mediaWaiters_.end()) return;
    // A reference of its own, since erasing the entry would otherwise destroy the waiter before it
    // is resolved.
    const std::shared_ptr<MediaWaiter> waiter = found->second;
    mediaWaiters_.erase(found);
    waiter->deadline.cancel();
    waiter->continuation->setValue(std::move(connection));
}

void HostSession::resolveMediaWaiters(std::shared_ptr<RemoteConnection> connection) {
    // Collects the ids first, because resolving erases from the map and a woken caller may queue
    // up again.
    std::vector<QUuid> ids;
    for (const auto& [id, waiter] : mediaWaiters_) ids.push_back(id);
    for (const auto& id : ids) resolveMediaWaiter(id, connection);
}

void HostSession::cancelMediaOpen() {
    // Besides the cancel, the new token makes an open that is just returning with a connection
    // fail mediaGuardHolds, so it closes what it brought. Parked waiters are not touched; both
    // callers here resolve them afterwards.
    mediaOpenToken_ = QUuid::createUuid();
    mediaOpenTask_.cancel();
    mediaOpenTask_ = {};
}

void HostSession::replaceMediaConnection(std::shared_ptr<RemoteConnection> connection) {
    // First, so that an open still under way cannot overwrite the connection set below.
    cancelMediaOpen();
    mediaConnection_ = std::move(connection);
    resolveMediaWaiters(mediaConnection_);
}

// Shared path of previews and renders: uses the held media connection or waits briefly for one.
// Either way the request goes through require, so a loss on the way reopens the connection; the
// failed request itself is not repeated.
template <class T>
ScopedTask<T> HostSession::mediaRequest(
    std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> request) {
    if (mediaConnection_) {
        T value = co_await require<T>(mediaConnection_, request);
        co_return value;
    }
    std::shared_ptr<RemoteConnection> connection = co_await mediaConnectionWaitingBriefly();
    if (connection) {
        T value = co_await require<T>(connection, request);
        co_return value;
    }
    // Tells two failures apart: the session is connected but no media connection came in time, or
    // the session itself is gone.
    if (state_.is(ConnectionState::Case::connected)) throw SessionError::mediaUnavailable(hostName());
    throw SessionError::notConnected(hostName());
}

QCoro::Task<std::map<std::int64_t, Bytes>> HostSession::previewBatch(std::vector<std::int64_t> ids,
                                                                     CancellationToken token) {
    assertMainThread("HostSession");
    const bool acceptsAVIF = PreviewDecoder::decodesAVIF();
    // The type is written out because mediaRequest deduces T from the std::function, which does
    // not work from a bare lambda. The ids are captured by value, as the request may run after
    // this call has returned.
    std::function<QCoro::Task<std::map<std::int64_t, Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [ids, acceptsAVIF,
         token](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::map<std::int64_t, Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        // Background scheduling for batches of previews; render uses the viewer's scheduling, for
        // the one photo being looked at.
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::background();
        co_return co_await client.previewBatch(ids, acceptsAVIF, scheduling, token);
    };
    return mediaRequest(std::move(request));
}

QCoro::Task<std::map<std::int64_t, Bytes>> HostSession::jpegPreviewBatch(std::vector<std::int64_t> ids,
                                                                         CancellationToken token) {
    assertMainThread("HostSession");
    std::function<QCoro::Task<std::map<std::int64_t, Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [ids,
         token](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::map<std::int64_t, Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::background();
        // false refuses AVIF whatever the decoder can do, which is the one difference from
        // previewBatch.
        co_return co_await client.previewBatch(ids, false, scheduling, token);
    };
    return mediaRequest(std::move(request));
}

QCoro::Task<std::optional<Bytes>> HostSession::render(std::int64_t photoID, std::int64_t maxPixel,
                                                      CancellationToken token) {
    assertMainThread("HostSession");
    std::function<QCoro::Task<std::optional<Bytes>>(std::shared_ptr<RemoteConnection>)> request =
        [photoID, maxPixel,
         token](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::optional<Bytes>> {
        const RemoteLibraryClient client(std::move(connection));
        const RemoteRequestScheduling scheduling = RemoteRequestScheduling::viewer();
        co_return co_await client.render(photoID, maxPixel, scheduling, token);
    };
    return mediaRequest(std::move(request));
}

// --- Collection edits (HostCollectionEdits)

bool HostSession::collectionEditingGranted() const {
    return edits_->granted();
}

int HostSession::editingRevokedCount() const {
    return edits_->revokedCount();
}

ScopedTask<CollectionEditResultDTO> HostSession::performCollectionEdit(CollectionEdit edit) {
    return edits_->perform(std::move(edit));
}

QCoro::Task<CollectionEditResultDTO> HostSession::createCollection(std::string name) {
    assertMainThread("HostSession");
    return edits_->create(std::move(name));
}

QCoro::Task<CollectionEditResultDTO> HostSession::renameCollection(std::int64_t collectionID,
                                                                   std::string name) {
    assertMainThread("HostSession");
    return edits_->rename(collectionID, std::move(name));
}

QCoro::Task<CollectionEditResultDTO> HostSession::deleteCollection(std::int64_t collectionID) {
    assertMainThread("HostSession");
    return edits_->remove(collectionID);
}

QCoro::Task<CollectionEditResultDTO> HostSession::reorderCollection(std::vector<std::int64_t> collectionIDs) {
    assertMainThread("HostSession");
    return edits_->reorder(std::move(collectionIDs));
}

std::vector<std::vector<std::int64_t>> HostSession::uniqueChunks(const std::vector<std::int64_t>& ids,
                                                                 std::size_t size) {
    return HostCollectionEdits::uniqueChunks(ids, size);
}

QCoro::Task<std::int64_t> HostSession::addPhotosToCollection(std::vector<std::int64_t> photoIDs,
                                                             std::int64_t collectionID) {
    assertMainThread("HostSession");
    // The flag gives the direction: true adds the photos, false removes them.
    return edits_->changeMembers(std::move(photoIDs), collectionID, true);
}

QCoro::Task<std::int64_t> HostSession::removePhotosFromCollection(std::vector<std::int64_t> photoIDs,
                                                                  std::int64_t collectionID) {
    assertMainThread("HostSession");
    return edits_->changeMembers(std::move(photoIDs), collectionID, false);
}

// --- Library filters (HostFilters)

LibraryFiltersDTO HostSession::effectiveFilters() const {
    return filters_->effectiveFilters();
}

bool HostSession::hasPhotosLibraryArchive() const {
    return filters_->hasPhotosLibraryArchive();
}

QCoro::Task<FilterOptionsDTO> HostSession::filterOptions(LibraryScope scope) {
    assertMainThread("HostSession");
    return filters_->filterOptions(std::move(scope));
}

// --- Browse pages and the library record (HostLibraryCache)

std::optional<std::string> HostSession::browseCacheKey(const BrowseQueryDTO& query) const {
    return library_->browseCacheKey(query);
}

std::vector<std::shared_ptr<const BrowsePageDTO>> HostSession::cachedBrowsePages(
    const BrowseQueryDTO& query) const {
    return library_->cachedBrowsePages(query);
}

void HostSession::rememberBrowsePage(std::shared_ptr<const BrowsePageDTO> page, const BrowseQueryDTO& query,
                                     std::optional<std::string> sentKey) {
    assertMainThread("HostSession");
    library_->rememberBrowsePage(std::move(page), query, std::move(sentKey));
}

void HostSession::rememberBrowsePage(BrowsePageDTO page, const BrowseQueryDTO& query,
                                     std::optional<std::string> sentKey) {
    // Moves the page into a shared constant object, so this overload and the one above end in the
    // same cache call.
    rememberBrowsePage(std::make_shared<const BrowsePageDTO>(std::move(page)), query, std::move(sentKey));
}

const std::map<std::string, std::shared_ptr<const BrowsePageDTO>>& HostSession::browsePages() const {
    return library_->pages();
}

const std::vector<std::string>& HostSession::browsePageOrder() const {
    return library_->pageOrder();
}

std::int64_t HostSession::browsePhotoCount() const {
    return library_->photoCount();
}

void HostSession::persistLibrary() {
    assertMainThread("HostSession");
    library_->persist();
}

void HostSession::restoreLibrary() {
    assertMainThread("HostSession");
    library_->restore();
}

bool HostSession::restoreRunning() const {
    return library_->restoreRunning();
}

QCoro::Task<> HostSession::restoreFinished() {
    return library_->restoreFinished();
}

// --- Path changes (HostPathWatch)

void HostSession::checkPathAfterChange() {
    assertMainThread("HostSession");
    path_->checkPathAfterChange();
}

void HostSession::scheduleLocalUpgrade() {
    assertMainThread("HostSession");
    path_->scheduleLocalUpgrade();
}

// --- Relay details and addresses (HostRoutes)

bool HostSession::relayUsable() const {
    return routes_->relayUsable();
}

bool HostSession::relayCredentialUsable(const std::string& credential,
                                        const std::optional<RelayRefusal>& refusal, RemoteDate now) {
    return HostRoutes::relayCredentialUsable(credential, refusal, now);
}

void HostSession::adoptRelayDetails(const HostHello& hello) {
    assertMainThread("HostSession");
    routes_->adoptRelayDetails(hello);
}

std::pair<std::optional<RelayRoute>, std::optional<std::string>> HostSession::relayRouteForHello(
    const std::optional<RelayRoute>& route, const std::optional<std::string>& credential,
    const HostHello& hello) {
    return HostRoutes::relayRouteForHello(route, credential, hello);
}

bool HostSession::isLocalNetworkAddress(const std::string& text) {
    return HostRoutes::isLocalNetworkAddress(text);
}

bool HostSession::isLoopbackAddress(const std::string& text) {
    return HostRoutes::isLoopbackAddress(text);
}

std::vector<std::string> HostSession::reachableEndpoints(const std::vector<std::string>& endpoints,
                                                         bool pathReachesLocalNetwork) {
    return HostRoutes::reachableEndpoints(endpoints, pathReachesLocalNetwork);
}

std::string HostSession::pathDescription() const {
    // Gives text such as "eth0 local=true", or "unknown local=false" without an interface name.
    // runConnectCycle notes it for each dial, so a change of interface or of local reach gives a
    // different text.
    const std::optional<QString> name = network_->interfaceName();
    return (name ? name->toStdString() : std::string("unknown")) +
           " local=" + (network_->reachesLocalNetwork() ? "true" : "false");
}

HostSession::LocalDialer HostSession::defaultLocalDialer() {
    return HostRoutes::defaultLocalDialer();
}

HostSession::RelayDialerFunction HostSession::defaultRelayDialer() {
    return HostRoutes::defaultRelayDialer();
}

}  // namespace pax
