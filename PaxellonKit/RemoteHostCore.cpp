// The host core's state, views, listener lifecycle and the operations that
// end sessions.

#include "PaxellonKit/RemoteHostCore.h"

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/SecureChannel.h"
#include "Platform/Completion.h"

#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"
#include "Platform/Uuid.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>

#include <unistd.h>

#include <algorithm>
#include <set>

namespace pax {

namespace {

// Hands the raw socket descriptor on in place of the QTcpSocket that QTcpServer would make and
// queue. Whoever takes it owns it; with no handler set it is closed here, or it would leak.
class ListenerServer final : public QTcpServer {
public:
    std::function<void(qintptr)> onConnection;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (onConnection)
            onConnection(descriptor);
        else
            ::close(static_cast<int>(descriptor));
    }
};

// Always queued, even when called from the network thread itself, so the work never runs inside
// the caller's step.
void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

// The session's last frame, when there is a denial to send. A peer that
// stopped reading, or a reply holding the channel, keeps it at most
// `RemoteHostCore::farewellTimeout`; the close that follows ends the send.
QCoro::Task<> sayFarewell(std::shared_ptr<SecureChannel> channel, const HostAuthorizationDecision& farewell) {
    if (farewell.isAllowed) co_return;
    // The send is shared so that the timeout gives up only the wait for it, not the send itself. A
    // failed send is swallowed below, because the session ends either way.
    const auto sent = shareEnd(channel->sendError(0, farewell.status, farewell.reason));
    auto wait = [sent](CancellationToken token) -> QCoro::Task<> { co_await sent->wait(token); };
    try {
        co_await withTimeout<ContinuousClock>(RemoteHostCore::farewellTimeout, wait);
    } catch (...) {
    }
}

// Rethrows the error to find its type, so `error` must not be null.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        return remote.errorDescription();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// The TCP listener: its server lives on the network thread; the core keeps
// this record and only posts to the server.
struct RemoteHostCore::Listener {
    ListenerServer* server = nullptr;  // network thread only
    bool advertised = false;           // core only
};

// Each missing clock gets its default on its own, so a caller can replace just one of the two. The
// first generation is a fresh id that no listener carries.
RemoteHostCore::RemoteHostCore(std::shared_ptr<RemoteHostDelegate> delegate, RemoteIdentity identity,
                               RemoteHostConfiguration configuration,
                               std::shared_ptr<RemoteHostAdvertiser> advertiser, Clocks clocks)
    : executor_(&threadPool(Pool::hostListener)),
      delegate_(std::move(delegate)),
      identity_(std::move(identity)),
      configuration_(configuration),
      advertiser_(advertiser ? std::move(advertiser) : RemoteHostAdvertiser::avahi()),
      clocks_{clocks.date ? std::move(clocks.date) : std::function<RemoteDate()>([] {
                  return RemoteDate(std::chrono::system_clock::now());
              }),
              clocks.now ? std::move(clocks.now)
                         : std::function<Clock::time_point()>([] { return Clock::now(); })},
      generation_(makeUuidString()) {}

RemoteHostCore::~RemoteHostCore() {
    // The work this posts holds the listener record and not the core, so it can still run once the
    // core is gone.
    if (listener_) cancelListener(listener_);
}

std::shared_ptr<RemoteHostCore> RemoteHostCore::create(std::shared_ptr<RemoteHostDelegate> delegate,
                                                       RemoteIdentity identity,
                                                       RemoteHostConfiguration configuration,
                                                       std::shared_ptr<RemoteHostAdvertiser> advertiser,
                                                       Clocks clocks) {
    // The constructor is private, which rules out std::make_shared. The core has to be owned by a
    // shared_ptr because the operations below call shared_from_this().
    return std::shared_ptr<RemoteHostCore>(new RemoteHostCore(
        std::move(delegate), std::move(identity), configuration, std::move(advertiser), std::move(clocks)));
}

// --- Views

QCoro::Task<ListenerState> RemoteHostCore::state() {
    // The lambda is a named local, so it lives in this coroutine's frame until the run ends. It
    // holds a plain `this`: the caller keeps the core alive until the task is done.
    auto read = [this] { return state_; };
    co_return co_await executor_.run(read);
}

QCoro::Task<std::vector<RemoteSessionInfo>> RemoteHostCore::sessionInfos() {
    auto read = [this] { return sessionInfosNow(); };
    co_return co_await executor_.run(read);
}

QCoro::Task<std::optional<PairingInvite>> RemoteHostCore::activeInvite() {
    auto read = [this]() -> std::optional<PairingInvite> {
        // A consumed invite is hidden even while `invite_` still holds it.
        if (inviteConsumed_) return std::nullopt;
        return invite_;
    };
    co_return co_await executor_.run(read);
}

QCoro::Task<std::map<std::string, std::int64_t>> RemoteHostCore::pingsAnswered() {
    auto read = [this] { return pingsAnswered_; };
    co_return co_await executor_.run(read);
}

std::vector<RemoteSessionInfo> RemoteHostCore::sessionInfosNow() const {
    std::vector<RemoteSessionInfo> infos;
    infos.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_) infos.push_back(session.info);
    // Sessions connected at the same instant stay in the map's id order, so the list doesn't jump
    // between calls.
    std::stable_sort(infos.begin(), infos.end(), [](const RemoteSessionInfo& a, const RemoteSessionInfo& b) {
        return a.connectedAt < b.connectedAt;
    });
    return infos;
}

QCoro::Task<> RemoteHostCore::reportSessions() {
    // The snapshot is taken before the wait. Sessions may come or go while the delegate handles
    // it, so callers must not rely on table contents read before this call.
    std::vector<RemoteSessionInfo> infos = sessionInfosNow();
    co_await delegate_->sessionsChanged(std::move(infos));
    co_await onCore();
}

// --- Lifecycle

void RemoteHostCore::cancelListener(const std::shared_ptr<Listener>& listener) {
    if (listener->advertised) {
        listener->advertised = false;
        advertiser_->withdraw();
    }
    onNetworkThread([listener] {
        if (!listener->server) return;
        listener->server->onConnection = nullptr;
        listener->server->close();
        delete std::exchange(listener->server, nullptr);
    });
}

QCoro::Task<std::uint16_t> RemoteHostCore::start(std::uint16_t port, std::optional<std::string> serviceName,
                                                 bool advertise, bool loopbackOnly) {
    auto self = shared_from_this();
    auto work = [self, port, serviceName, advertise, loopbackOnly]() {
        return self->startOnCore(port, serviceName, advertise, loopbackOnly);
    };
    co_return co_await executor_.run(work);
}

QCoro::Task<std::uint16_t> RemoteHostCore::startOnCore(std::uint16_t port,
                                                       std::optional<std::string> serviceName, bool advertise,
                                                       bool loopbackOnly) {
    // A ready core ignores the new arguments: if it listens on 5000, start(6000, ...) returns 5000
    // and leaves the listener alone.
    if (state_.which == ListenerState::Case::ready) co_return state_.port;
    state_ = ListenerState::starting();

    // A listener left from a start that failed after it was ready goes now.
    if (listener_) cancelListener(std::exchange(listener_, nullptr));
    const std::string generation = makeUuidString();
    // From here on, an earlier start still waiting finds its generation outdated and fails with
    // hostStopping.
    generation_ = generation;
    auto listener = std::make_shared<Listener>();
    listener_ = listener;
    auto ready = std::make_shared<Completion<std::uint16_t>>();
    // Lets stopOnCore() end the wait below at once instead of leaving it to run into the timeout.
    pendingReady_ = ready;

    // The server's handler must not own the core. A strong pointer there would keep the core alive
    // for as long as it listens, and the destructor that cancels the listener would never run.
    std::weak_ptr<RemoteHostCore> weak = weak_from_this();
    onNetworkThread([listener, ready, weak, generation, port, loopbackOnly] {
        auto* server = new ListenerServer();
        listener->server = server;
        // The handler carries the generation it was made under, so the core can tell a connection
        // of this listener from one of a later listener.
        server->onConnection = [weak, generation](qintptr descriptor) {
            auto core = weak.lock();
            if (!core) {
                ::close(static_cast<int>(descriptor));
                return;
            }
            core->acceptConnection(descriptor, generation);
        };
        // QTcpServer sets SO_REUSEADDR on Unix and never SO_REUSEPORT; Any is
        // dual-stack, so IPv4 clients arrive as IPv4-mapped addresses.
        const QHostAddress address =
            loopbackOnly ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any);
        if (server->listen(address, port)) {
            // With port 0 the system picks a free port, so the waiter gets the server's actual
            // port. That one goes into the state and the advertisement, not the requested one.
            ready->setValue(server->serverPort());
            return;
        }
        const std::string text = server->errorString().toStdString();
        ready->setError(std::make_exception_ptr(RemoteError::unavailable(text)));
        if (auto core = weak.lock())
            core->executor_.submit([core, generation, text] { core->listenerFailed(generation, text); });
    });

    auto waitForReady = [ready](CancellationToken token) -> QCoro::Task<std::uint16_t> {
        // Cancelling the token completes `ready` with CancelledError, which wakes take(). The
        // registration is kept in a local so that it lasts through the wait.
        auto registration =
            token.onCancel([ready] { ready->setError(std::make_exception_ptr(CancelledError())); });
        co_return co_await ready->take();
    };
    // The error is kept for later because a catch block cannot co_await, and the core's state may
    // be touched only after onCore() below.
    std::exception_ptr failure;
    std::uint16_t readyPort = 0;
    try {
        readyPort = co_await withTimeout<ContinuousClock>(listenerReadyTimeout, waitForReady);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await onCore();
    // The port may have arrived just as a stop or a newer start came in. Without this check the
    // code below would set the state to ready for a listener already cancelled.
    if (!failure && generation_ != generation)
        failure = std::make_exception_ptr(RemoteError(RemoteError::Case::hostStopping));
    if (failure) {
        cancelListener(listener);
        // Only the current start may write these. After a stop the state stays stopped, and after
        // a newer start `listener_` is that start's.
        if (generation_ == generation) {
            listener_ = nullptr;
            state_ = ListenerState::failed(describe(failure));
        }
        // Compared by identity, since a newer start may have put its own completion here.
        if (pendingReady_ == ready) pendingReady_ = nullptr;
        std::rethrow_exception(failure);
    }
    pendingReady_ = nullptr;
    state_ = ListenerState::ready(readyPort);
    // A loopback listener is never advertised, as other machines could not reach it; nor is one
    // without a name.
    if (advertise && !loopbackOnly && serviceName && !serviceName->empty()) {
        // Set along with publishing, so that cancelListener() knows there is a service to
        // withdraw.
        listener->advertised = true;
        advertiser_->publish(RemoteHostAdvertiser::Service{
            *serviceName, std::string(RemoteProtocol::serviceType), readyPort, {{"v", "1"}}});
    }
    co_return readyPort;
}

void RemoteHostCore::listenerFailed(std::string generation, std::string text) {
    // Runs as a separate step on the core, so a stop or restart may have come first; the text of
    // an outdated listener is then dropped.
    if (generation_ == generation) state_ = ListenerState::failed(std::move(text));
}

QCoro::Task<> RemoteHostCore::stop() {
    auto self = shared_from_this();
    auto work = [self]() { return self->stopOnCore(); };
    co_await executor_.run(work);
}

QCoro::Task<> RemoteHostCore::stopOnCore() {
    // Changed before anything else, so that work begun earlier counts as outdated by the time this
    // step first waits. Everything down to closeAllOnCore() runs without giving up the executor.
    generation_ = makeUuidString();
    if (auto ready = std::exchange(pendingReady_, nullptr))
        ready->setError(std::make_exception_ptr(RemoteError(RemoteError::Case::hostStopping)));
    if (auto listener = std::exchange(listener_, nullptr)) cancelListener(listener);
    state_ = ListenerState::stopped();
    invite_.reset();
    inviteOwner_.reset();
    inviteConsumed_ = true;
    co_await closeAllOnCore();
}

QCoro::Task<> RemoteHostCore::closeAll(HostAuthorizationDecision farewell) {
    auto self = shared_from_this();
    auto work = [self, farewell]() { return self->closeAllOnCore(farewell); };
    co_await executor_.run(work);
}

QCoro::Task<> RemoteHostCore::closeAllOnCore(HostAuthorizationDecision farewell) {
    // Remembers which channels belong to sessions, because the table is emptied before the first
    // wait. Only those get the farewell; connections still in their handshake are just closed.
    std::set<std::string> inSession;
    for (const auto& [id, session] : sessions_) inSession.insert(id);
    sessions_.clear();
    eventStates_.clear();
    lastActivity_.clear();
    // Taken out whole, so that the loop walks its own map while other operations change
    // `channels_` during the waits.
    auto channels = std::exchange(channels_, {});
    // Channels are closed one after another, so farewell waits add up: three peers that stopped
    // reading can take 3 × 2 s = 6 s.
    for (auto& [id, channel] : channels) {
        if (inSession.count(id)) {
            co_await sayFarewell(channel, farewell);
            co_await onCore();
        }
        try {
            co_await channel->close();
        } catch (...) {
        }
        co_await onCore();
    }
    // The tasks are cancelled only after the farewells have had their time.
    for (auto& [id, source] : connectionTasks_) source.cancel();
    connectionTasks_.clear();
    unauthenticated_.clear();
    connectionPeers_.clear();
    pairingSockets_.clear();
    // Reports even when no session was open, unlike endSessionsOnCore().
    co_await reportSessions();
}

QCoro::Task<> RemoteHostCore::endSessions(std::string peerID, HostAuthorizationDecision farewell) {
    auto self = shared_from_this();
    auto work = [self, peerID, farewell]() { return self->endSessionsOnCore(peerID, farewell); };
    co_await executor_.run(work);
}

QCoro::Task<> RemoteHostCore::endSessionsOnCore(std::string peerID, HostAuthorizationDecision farewell) {
    // Connections of the device past their handshake but not yet sessions.
    std::vector<std::string> onTheirWay;
    for (const auto& [id, peer] : connectionPeers_)
        if (peer == peerID && !sessions_.count(id)) onTheirWay.push_back(id);
    // The ids are gathered first so that the map is not being walked while connections are
    // dropped. These get no farewell.
    for (const auto& id : onTheirWay) dropConnection(id);
    std::vector<std::string> selected;
    for (const auto& [id, session] : sessions_)
        if (session.info.peerID == peerID) selected.push_back(id);
    for (const auto& id : selected) {
        // Looked up again for each id, because an earlier pass waited and this session may have
        // ended meanwhile.
        auto found = sessions_.find(id);
        if (found == sessions_.end()) continue;
        std::shared_ptr<SecureChannel> channel = found->second.channel;
        // Erased before the farewell, so operations that interleave no longer see the session; the
        // local `channel` keeps the channel alive until it is closed.
        sessions_.erase(found);
        eventStates_.erase(id);
        lastActivity_.erase(id);
        co_await sayFarewell(channel, farewell);
        co_await onCore();
        try {
            co_await channel->close();
        } catch (...) {
        }
        co_await onCore();
    }
    // One report covers all the ended sessions. Connections dropped above were never in the
    // session list, so they alone cause none.
    if (!selected.empty()) co_await reportSessions();
}

}  // namespace pax
