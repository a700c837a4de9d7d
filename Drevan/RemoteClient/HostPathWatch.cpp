/*
 * Reacts to changes of the network path on behalf of a session. One long-lived task reads path
 * updates and, by the session's state, either reconnects or probes the present connection and
 * tries to swap a relay connection for a local one. The swap is a task of its own, which remembers
 * what it started from and compares that with the session after each connection attempt, since the
 * session can change during any wait. Both new connections are open before either old one is
 * replaced, so a failed upgrade leaves the session on its relay connections.
 */
#include "RemoteClient/HostPathWatch.h"

#include "RemoteClient/HostRoutes.h"
#include "RemoteClient/HostSessionSupport.h"

#include "Platform/Completion.h"
#include "Platform/NetworkPathSource.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

namespace pax {

using namespace sessiondetail;

// What the upgrade started from, copied when it was scheduled. It dials these endpoints even if
// the session's list changes meanwhile, and upgradeStillValid compares the token, generation and
// connection with the present ones.
struct HostPathWatch::UpgradeContext {
    int token = 0;
    std::vector<std::string> endpoints;
    ClientHello libraryHello;
    ClientHello mediaHello;
    int generation = 0;
    std::shared_ptr<RemoteConnection> library;
};

void HostPathWatch::start() {
    networkTask_ = session_.taskScope().post([this](CancellationToken token) { return watch(token); });
}

void HostPathWatch::stop() {
    networkTask_.cancel();
    networkTask_ = {};
}

ScopedTask<> HostPathWatch::watch(CancellationToken token) {
    using Case = ConnectionState::Case;
    HostSession& s = session_;
    NetworkPathUpdates updates = s.network_->updates();
    while (true) {
        // The stream has no end of its own while the source lives: the token ends the wait.
        const auto next = Completion<std::optional<bool>>::of(updates.next());
        const std::optional<bool> satisfied = co_await next->take(token);
        if (!satisfied) co_return;
        // Without a usable path a new attempt could not succeed, so the loop waits for the next
        // update.
        if (!*satisfied || s.cachedAccessRemoved_) continue;
        const bool waiting = s.state_.is(Case::reconnecting) || s.state_.is(Case::unrecognised) ||
                             s.state_.is(Case::relayCredentialExpired);
        // The current attempt already belongs to this path, so a repeated report of it does not
        // start the attempt over. An offline session is not held back by this check.
        if (waiting && s.attemptPath_ && *s.attemptPath_ == s.pathDescription()) continue;
        // Comes before connect(), so that the new attempt already sees the changed path and no
        // longer prefers the relay.
        s.routes_->notePathChanged();
        if (waiting || s.state_.is(Case::offline)) {
            s.connect(ConnectionState::reconnecting(1));
        } else if (s.state_.is(Case::connected)) {
            checkPathAfterChange();
            scheduleLocalUpgrade();
        }
    }
}

void HostPathWatch::checkPathAfterChange() {
    HostSession& s = session_;
    if (!s.state_.is(ConnectionState::Case::connected) || !s.libraryConnection_) return;
    const std::string transport = s.transportDescription_.value_or(std::string());
    // A connection to a local address cannot go on without the local network, so it is dropped
    // here instead of waiting for a probe to time out. Relay transports and other addresses go on
    // to the probe.
    if (!s.network_->reachesLocalNetwork() && !transport.starts_with("relay ") &&
        HostRoutes::isLocalNetworkAddress(transport)) {
        s.setLastFailure(SessionText::networkGone(s.hostName()));
        if (s.state_.is(ConnectionState::Case::connected)) {
            s.dropConnections();
            s.connect(ConnectionState::reconnecting(1));
        }
        return;
    }
    std::shared_ptr<RemoteConnection> probed = s.libraryConnection_;
    const auto timeout = s.configuration_.pathProbeTimeout;
    s.taskScope().post([this, probed, timeout]() -> ScopedTask<> {
        const std::string op = "session.ping";
        std::exception_ptr failure;
        try {
            co_await probed->request(op, std::nullopt, {}, timeout);
        } catch (...) {
            failure = std::current_exception();
        }
        // The session may have moved to another connection during the ping. The failure of one
        // already replaced must not disturb its successor.
        if (!failure || session_.libraryConnection_ != probed) co_return;
        co_await session_.noteRequestFailure(failure, probed->isClosed());
    });
}

void HostPathWatch::scheduleLocalUpgrade() {
    // An upgrade needs a live relay connection, a local network and at least one known endpoint;
    // otherwise the call does nothing.
    HostSession& s = session_;
    if (!s.state_.is(ConnectionState::Case::connected) || !s.transportDescription_ ||
        !s.transportDescription_->starts_with("relay ") || !s.network_->reachesLocalNetwork() ||
        !s.libraryConnection_ || s.host_.endpoints.empty())
        return;
    upgradeTask_.cancel();
    auto context = std::make_shared<UpgradeContext>();
    // Cancelling may come too late for an upgrade about to resume. The new number, say 4 after 3,
    // makes the older one fail upgradeStillValid.
    context->token = ++upgradeToken_;
    context->endpoints = s.host_.endpoints;
    context->libraryHello = s.clientHello_;
    context->mediaHello = s.clientHello_;
    // The media connection goes without the events feature, just as in HostRoutes::openConnection.
    context->mediaHello.features.erase(std::string(RemoteProtocol::featureEvents));
    context->generation = s.generation_;
    context->library = s.libraryConnection_;
    upgradeTask_ = s.taskScope().post(
        [this, context](CancellationToken token) { return runLocalUpgrade(context, token); });
}

void HostPathWatch::cancelUpgrade() {
    upgradeTask_.cancel();
    upgradeTask_ = {};
    // Outdates the token of an upgrade that still resumes after the cancel.
    ++upgradeToken_;
}

// Has to be asked again after each wait and before the session is touched. The pointer comparison
// also catches a session that reconnected and is on the relay once more.
bool HostPathWatch::upgradeStillValid(const UpgradeContext& context, const CancellationToken& token) const {
    const HostSession& s = session_;
    return !token.isCancelled() && context.token == upgradeToken_ && context.generation == s.generation_ &&
           s.state_.is(ConnectionState::Case::connected) && s.libraryConnection_ &&
           s.libraryConnection_ == context.library && s.transportDescription_ &&
           s.transportDescription_->starts_with("relay ");
}

ScopedTask<> HostPathWatch::runLocalUpgrade(std::shared_ptr<UpgradeContext> context,
                                            CancellationToken token) {
    HostSession& s = session_;
    // What the upgrade opened and does not hand to the session closes with these.
    PendingConnection library;
    try {
        // No race and no counting of silent refusals: a failed background upgrade must not count
        // against the session's attempt.
        library = co_await s.routes_->connectLocally(context->endpoints, context->libraryHello, nullptr,
                                                     false, token);
    } catch (...) {
    }
    if (!library || !upgradeStillValid(*context, token)) co_return;
    PendingConnection media;
    try {
        media = co_await s.routes_->connectLocally(context->endpoints, context->mediaHello, nullptr, false,
                                                   token);
    } catch (...) {
    }
    if (!media || !upgradeStillValid(*context, token)) co_return;
    // There is no wait from here until refreshSnapshot(), so no other main-thread coroutine sees a
    // half-made swap. The description is read while `library` still holds the connection.
    std::string description = library->transportDescription();
    std::shared_ptr<RemoteConnection> oldLibrary = s.libraryConnection_;
    std::shared_ptr<RemoteConnection> oldMedia = s.mediaConnection_;
    s.libraryConnection_ = library.release();
    s.replaceMediaConnection(media.release());
    s.routes_->forgetRelayWin();
    s.setTransportDescription(std::move(description));
    s.startSessionTasks(s.libraryConnection_);
    s.adoptHello(s.libraryConnection_->hostHello());
    if (s.onConnected_) s.onConnected_(s);
    // The old connections are let go only after the session points at the new ones.
    closeWhenIdleDetached(oldLibrary);
    closeWhenIdleDetached(oldMedia);
    co_await s.refreshSnapshot();
}

}  // namespace pax
