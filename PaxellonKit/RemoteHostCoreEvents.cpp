// Host events: at most one coalesced event waits per session, paced by the
// session's interval; changes of rights and settings skip the spacing, and
// nothing starts while the session is answering a request.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/SecureChannel.h"

namespace pax {

namespace {

// Delivers one event; a failure closes the session's stream and the request
// loop then ends on its next read. Touches no core state.
QCoro::Task<> sendEvent(HostEventDTO event, std::shared_ptr<SecureChannel> channel,
                        std::chrono::nanoseconds timeout) {
    // The failure is only noted here because a catch block may not contain co_await; the close
    // runs after it.
    bool failed = false;
    try {
        const Frame frame = event.eventFrame();
        co_await channel->send(frame, timeout);
    } catch (...) {
        failed = true;
    }
    if (!failed) co_return;
    try {
        // A failed close is swallowed too: flushEvents discards this task, so nobody waits for its
        // result.
        co_await channel->close();
    } catch (...) {
    }
}

QCoro::Task<> delayedFlush(std::weak_ptr<RemoteHostCore> weak, std::chrono::nanoseconds delay,
                           std::function<void(RemoteHostCore&)> due) {
    // A sleep that throws still leads to the due call. Without it flushScheduled would stay true
    // and the session's non-urgent events would be held back.
    try {
        co_await sleepFor(delay);
    } catch (...) {
    }
    if (auto core = weak.lock()) due(*core);
}

// The set has no lookup by string_view, hence the temporary string.
bool hasFeature(const std::set<std::string>& features, std::string_view feature) {
    return features.count(std::string(feature)) > 0;
}

}  // namespace

// Merges the event into each session's single pending slot, then tries to flush each one. A
// session that is answering or still inside its interval keeps the merged event for later.
QCoro::Task<> RemoteHostCore::announce(HostEventDTO event) {
    auto work = [this, &event] {
        // Kept even when no session is listening: the access events built by setEditAccess and
        // setSearchSortAllowed start from a copy of it.
        latestCounters_ = event;
        std::vector<std::string> ids;
        for (auto& [id, state] : eventStates_) {
            state.pending = state.pending ? state.pending->merged(event) : event;
            ids.push_back(id);
        }
        // Flushing waits until the walk over the map is done, so nothing is sent in the middle of
        // it.
        for (const auto& id : ids) flushEvents(id);
    };
    co_await executor_.run(work);
}

QCoro::Task<> RemoteHostCore::setEditAccess(bool allowed, std::string peerID) {
    auto work = [this, allowed, &peerID] {
        // Stored before the early return below: flushEvents reads the right from this map at send
        // time, so a change made before the first announce still reaches the device with its next
        // event.
        editAccess_[peerID] = allowed;
        if (!latestCounters_) return;
        HostEventDTO access = *latestCounters_;
        access.reason = HostEventDTO::Reason::access;
        access.canEditCollections = allowed;
        // Only the changed right is set here; flushEvents fills in both fields again for each
        // session according to its features.
        access.sortsSearch.reset();
        std::vector<std::string> ids;
        for (const auto& [id, session] : sessions_) {
            if (session.info.peerID != peerID ||
                !hasFeature(session.features, RemoteProtocol::featureCollectionEditing))
                continue;
            auto state = eventStates_.find(id);
            if (state == eventStates_.end()) continue;
            state->second.pending = state->second.pending ? state->second.pending->merged(access) : access;
            // Urgent skips the interval and any waiting timer, but not the hold while a reply is
            // under way.
            state->second.urgent = true;
            ids.push_back(id);
        }
        for (const auto& id : ids) flushEvents(id);
    };
    co_await executor_.run(work);
}

QCoro::Task<> RemoteHostCore::setSearchSortAllowed(bool allowed) {
    auto work = [this, allowed] {
        // Setting the same value again sends nothing.
        if (searchSortAllowed_ == allowed) return;
        searchSortAllowed_ = allowed;
        if (!latestCounters_) return;
        HostEventDTO access = *latestCounters_;
        access.reason = HostEventDTO::Reason::access;
        access.canEditCollections.reset();
        access.sortsSearch = allowed;
        std::vector<std::string> ids;
        for (const auto& [id, session] : sessions_) {
            if (!hasFeature(session.features, RemoteProtocol::featureSearchSort)) continue;
            auto state = eventStates_.find(id);
            if (state == eventStates_.end()) continue;
            state->second.pending = state->second.pending ? state->second.pending->merged(access) : access;
            state->second.urgent = true;
            ids.push_back(id);
        }
        for (const auto& id : ids) flushEvents(id);
    };
    co_await executor_.run(work);
}

// Sends the session's pending event now, sets a timer for it, or leaves it for a later call. Must
// run on the core, as it reads and changes session state without a lock.
void RemoteHostCore::flushEvents(const std::string& id) {
    const auto found = eventStates_.find(id);
    if (found == eventStates_.end()) return;
    EventState& state = found->second;
    // The event stays pending during a reply; finishReply calls here again once the reply is done.
    if (!state.pending || state.replying) return;
    // One timer per session is enough: whatever is merged meanwhile goes out when it fires.
    if (!state.urgent && state.flushScheduled) return;
    const auto session = sessions_.find(id);
    if (session == sessions_.end()) return;
    const Clock::time_point instant = now();
    // With no lastSent the session's first event leaves at once.
    if (!state.urgent && state.lastSent) {
        const auto elapsed = instant - *state.lastSent;
        if (elapsed < state.interval) {
            state.flushScheduled = true;
            auto due = [id](RemoteHostCore& core) {
                // The timer may fire off the core, so it only queues flushDue there.
                core.executor_.submit([core = core.shared_from_this(), id] { core->flushDue(id); });
            };
            // With an interval of 2 s and the last event sent 0.5 s ago, the timer waits 1.5 s.
            const std::chrono::nanoseconds delay = state.interval - elapsed;
            std::weak_ptr<RemoteHostCore> weak = weak_from_this();
            (void)delayedFlush(weak, delay, due);
            return;
        }
    }
    // Copied out and cleared before sending, so an event announced during the send starts a new
    // pending one.
    HostEventDTO event = *state.pending;
    state.pending.reset();
    state.urgent = false;
    state.lastSent = instant;
    const auto& features = session->second.features;
    const bool editing = hasFeature(features, RemoteProtocol::featureCollectionEditing);
    const bool sorting = hasFeature(features, RemoteProtocol::featureSearchSort);
    // The merged values are dropped and read afresh, so a session gets the rights as they stand
    // now, and only for features it has.
    event.canEditCollections.reset();
    event.sortsSearch.reset();
    if (editing) {
        const auto access = editAccess_.find(session->second.info.peerID);
        // A peer with no entry counts as not allowed to edit.
        event.canEditCollections = access != editAccess_.end() && access->second;
    }
    if (sorting) event.sortsSearch = searchSortAllowed_;
    // An access event would tell a session with neither feature nothing.
    if (!editing && !sorting && event.reason == HostEventDTO::Reason::access) return;
    (void)sendEvent(event, session->second.channel, configuration_.sendTimeout);
}

// Ends the hold that requestLoop set with replying, and sends what gathered during the reply.
void RemoteHostCore::finishReply(const std::string& id) {
    const auto found = eventStates_.find(id);
    if (found == eventStates_.end()) return;
    found->second.replying = false;
    flushEvents(id);
}

// The flag is cleared first, or flushEvents would take the timer for still running and return. If
// an urgent event went out meanwhile, flushEvents may set a new timer for the rest of the
// interval.
void RemoteHostCore::flushDue(const std::string& id) {
    const auto found = eventStates_.find(id);
    if (found == eventStates_.end()) return;
    found->second.flushScheduled = false;
    flushEvents(id);
}

}  // namespace pax
