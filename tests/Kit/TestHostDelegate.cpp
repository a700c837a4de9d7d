/*
 * Provides two host delegates: one that refuses sessions, requests and pairings, and one that
 * serves a small made-up library and records what the host asks of it. The second keeps its
 * library, switches and records in one state under a mutex. Tests change that state, wait for a
 * condition on it with until, and can hold replies or pairing approvals open until they release
 * them. Completions are set only after the mutex is released, because the code they resume may
 * lock it again.
 */
#include "TestHostDelegate.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"

namespace pax::kittest {

QCoro::Task<HostAuthorizationDecision> TrustOnlyDelegate::refusalReason() {
    co_return HostAuthorizationDecision::denied(503, "not sharing");
}
QCoro::Task<HostAuthorizationDecision> TrustOnlyDelegate::authorize(TrustedPeer) {
    co_return HostAuthorizationDecision::denied(403, "not sharing");
}
QCoro::Task<HostHello> TrustOnlyDelegate::sessionOpened(TrustedPeer) {
    co_return HostHello{};
}
QCoro::Task<RemoteReply> TrustOnlyDelegate::handle(RemoteRequest, TrustedPeer) {
    co_return RemoteReply::failure(501, "unsupported op");
}
QCoro::Task<bool> TrustOnlyDelegate::approvePairing(PairingCandidate) {
    co_return false;
}
QCoro::Task<> TrustOnlyDelegate::didPair(TrustedPeer) {
    co_return;
}
QCoro::Task<> TrustOnlyDelegate::sessionsChanged(std::vector<RemoteSessionInfo>) {
    co_return;
}
QCoro::Task<> TrustOnlyDelegate::recordActivity(std::string, TrustedPeer) {
    co_return;
}

namespace {

// Repeatable filler that differs by seed. The i >> 8 term breaks the 256-byte period i * 31 would
// have: with seed 1, byte 0 is 1, byte 1 is 32, and byte 256 is 2 rather than 1 again.
Bytes pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(seed + i * 31 + (i >> 8));
    return bytes;
}

}  // namespace

TestHostDelegate::TestHostDelegate() {
    state_.previews["p1"] = pattern(3000, 1);
    state_.previews["p2"] = pattern(5000, 2);
    state_.original = pattern(1'000'000, 3);
    state_.page = pattern(150'000, 4);
    state_.greeting.name = "Test Host";
    state_.greeting.protocolMinor = RemoteProtocol::minorVersion;
    state_.greeting.features = RemoteProtocol::features();
    state_.greeting.libraryRevision = 7;
    state_.greeting.collectionsRevision = 3;
    state_.greeting.searchIndexGeneration = 2;
    state_.greeting.canSearch = true;
}

// Returns at once if the condition already holds, else parks until a checkWaiters call finds it
// true. The condition runs with the mutex held, so it must read only the state it is given and not
// call back into the delegate. The state may have moved on again by the time the caller resumes.
QCoro::Task<> TestHostDelegate::until(std::function<bool(const State&)> condition) {
    auto waiter = std::make_shared<Completion<Done>>();
    {
        // Test and registration share one lock, so no change can slip in between them unseen.
        std::lock_guard lock(mutex_);
        if (condition(state_)) co_return;
        waiters_.emplace_back(std::move(condition), waiter);
    }
    co_await waiter->take();
}

// Locks the mutex itself, so callers must have let go of it first. Each waiter whose condition
// holds is removed as it is collected and so is completed once.
void TestHostDelegate::checkWaiters() {
    std::vector<std::shared_ptr<Completion<Done>>> ready;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->first(state_)) {
                ready.push_back(it->second);
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& waiter : ready) waiter->setValue(Done{});
}

void TestHostDelegate::releaseHeld() {
    std::vector<std::shared_ptr<Completion<Done>>> held;
    {
        std::lock_guard lock(mutex_);
        // Ops listed in holdOps are still held afterwards; only the general switch is turned off.
        // The held count is lowered by each handle call as it resumes, not here.
        state_.holdReplies = false;
        held = std::exchange(heldReplies_, {});
    }
    for (auto& reply : held) reply->setValue(Done{});
}

void TestHostDelegate::answerHeldApprovals(bool approve) {
    std::vector<std::shared_ptr<Completion<bool>>> held;
    {
        std::lock_guard lock(mutex_);
        // Answers only the approvals waiting now. The standing approval setting is untouched, so
        // while it is unset the next pairing waits again.
        held = std::exchange(heldApprovals_, {});
    }
    for (auto& approval : held) approval->setValue(approve);
}

QCoro::Task<std::optional<TrustedPeer>> TestHostDelegate::trustedPeer(Bytes agreementKey) {
    std::lock_guard lock(mutex_);
    for (const auto& peer : state_.peers)
        if (peer.identity.agreementKey == agreementKey) co_return peer;
    co_return std::nullopt;
}

QCoro::Task<HostAuthorizationDecision> TestHostDelegate::refusalReason() {
    std::lock_guard lock(mutex_);
    co_return state_.sharing;
}

QCoro::Task<HostAuthorizationDecision> TestHostDelegate::authorize(TrustedPeer peer) {
    std::lock_guard lock(mutex_);
    // A fixed authorization wins over the revoked set. Without one, revoking an id denies that
    // peer even though trustedPeer still finds it.
    if (state_.authorization) co_return *state_.authorization;
    if (state_.revoked.count(peer.id))
        co_return HostAuthorizationDecision::denied(403, "this device was removed");
    co_return HostAuthorizationDecision::allowed();
}

QCoro::Task<HostHello> TestHostDelegate::sessionOpened(TrustedPeer peer) {
    std::lock_guard lock(mutex_);
    HostHello greeting = state_.greeting;
    greeting.peerID = peer.id;
    // The edit right comes from the stored peer rather than the one passed in; a peer that is not
    // stored keeps the greeting's own value.
    for (const auto& stored : state_.peers)
        if (stored.id == peer.id) greeting.canEditCollections = stored.canEditCollections();
    co_return greeting;
}

// Records the request, holds it if told to, then answers from the state as it stands after the
// hold. A canned answer for the op comes before the built-in library.
QCoro::Task<RemoteReply> TestHostDelegate::handle(RemoteRequest request, TrustedPeer peer) {
    std::shared_ptr<Completion<Done>> hold;
    bool endsOnCancel = false;
    const auto photo = request.meta.find("photoID");
    // A request for photo p1 is logged as its op, a space and p1; one without a photoID as the op
    // alone.
    const std::string label = request.op + (photo == request.meta.end() ? "" : " " + photo->second);
    {
        std::lock_guard lock(mutex_);
        state_.handled.push_back(label);
        // The switch is read and the hold stored under one lock, so releaseHeld either finds this
        // hold or has already turned the general switch off.
        if (state_.holdReplies || state_.holdOps.count(request.op)) {
            hold = std::make_shared<Completion<Done>>();
            heldReplies_.push_back(hold);
            ++state_.held;
            endsOnCancel = state_.cancelEndsHold;
        }
    }
    // Runs before the wait below, so a test can see the request as handled and held while it is
    // still blocked.
    checkWaiters();
    if (hold) {
        bool cancelled = false;
        try {
            // With the empty token the hold ignores the request's cancellation and lasts until
            // releaseHeld.
            co_await hold->take(endsOnCancel ? request.cancellation : CancellationToken());
        } catch (const CancelledError&) {
            cancelled = true;
        }
        with([&](State& state) {
            --state.held;
            if (cancelled) state.cancelled.push_back(label);
        });
        if (cancelled) co_return RemoteReply::failure(429, "request cancelled");
    }
    // Taken only after the last co_await, since a coroutine may resume on another thread and a
    // mutex must be unlocked by the thread that locked it. Canned answers run under this lock and
    // must not lock the delegate themselves.
    std::lock_guard lock(mutex_);
    const std::string& op = request.op;
    if (const auto answer = state_.answers.find(op); answer != state_.answers.end())
        co_return answer->second(request);
    if (op == RemoteOp::mediaPreview) {
        const auto found = state_.previews.find(request.meta["photoID"]);
        if (found == state_.previews.end()) co_return RemoteReply::failure(404, "no such photo");
        co_return RemoteReply(200, std::nullopt, found->second);
    }
    if (op == RemoteOp::mediaOriginal) {
        auto producer =
            std::make_shared<DataBodyProducer>(state_.original, std::int64_t(RemoteProtocol::chunkSize));
        co_return RemoteReply(producer, RemoteReply::Meta{{"name", "original.bin"}});
    }
    if (op == RemoteOp::browsePage) co_return RemoteReply(200, std::nullopt, state_.page);
    if (op == RemoteOp::browseCount) {
        // Counts the previews, so the library as constructed answers 2.
        const std::string count = std::to_string(state_.previews.size());
        co_return RemoteReply(200, RemoteReply::Meta{{"count", count}}, {});
    }
    if (op == RemoteOp::collectionsCreate) {
        const std::string name(request.body.begin(), request.body.end());
        // Indexing alone creates the entry, so creating the same name twice succeeds and keeps the
        // first.
        state_.collections[name];
        co_return RemoteReply(200, std::nullopt, {});
    }
    if (op == RemoteOp::photosByIDs) co_return RemoteReply(404, std::nullopt, {});
    (void)peer;
    co_return RemoteReply::failure(404, "not in the test library");
}

QCoro::Task<bool> TestHostDelegate::approvePairing(PairingCandidate candidate) {
    std::optional<bool> answer;
    std::shared_ptr<Completion<bool>> wait;
    {
        std::lock_guard lock(mutex_);
        state_.candidates.push_back(candidate);
        answer = state_.approval;
        if (!answer) {
            wait = std::make_shared<Completion<bool>>();
            heldApprovals_.push_back(wait);
        }
    }
    // The approval is already queued here, so a test woken by the new candidate can call
    // answerHeldApprovals straight away.
    checkWaiters();
    if (wait) co_return co_await wait->take();
    co_return *answer;
}

QCoro::Task<> TestHostDelegate::didPair(TrustedPeer peer) {
    {
        std::lock_guard lock(mutex_);
        // Throws before anything is recorded, so a failed save leaves the device neither paired
        // nor found by trustedPeer.
        if (state_.failDidPair) throw Error("The device could not be saved.");
        state_.paired.push_back(peer);
        state_.peers.push_back(peer);
    }
    checkWaiters();
    co_return;
}

QCoro::Task<> TestHostDelegate::sessionsChanged(std::vector<RemoteSessionInfo> sessions) {
    with([&](State& state) { state.sessionLists.push_back(sessions); });
    co_return;
}

QCoro::Task<> TestHostDelegate::recordActivity(std::string op, TrustedPeer peer) {
    with([&](State& state) { state.activity.emplace_back(op, peer.id); });
    co_return;
}

}  // namespace pax::kittest
