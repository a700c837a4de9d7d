#pragma once

// A host delegate over a small library in memory, for the host core's tests
// and the host test program: archives, photos with preview bytes, a large
// original streamed by a body producer, editable collections, paired devices
// held in memory, and switches to approve or deny pairing, revoke a device and
// hold replies. Everything it saw is recorded; tests wait for it with until().

#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/Completion.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax::kittest {

// Answers only trustedPeer(); every other call refuses or does nothing.
class TrustOnlyDelegate : public RemoteHostDelegate {
public:
    QCoro::Task<HostAuthorizationDecision> refusalReason() override;
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer peer) override;
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override;
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override;
    QCoro::Task<bool> approvePairing(PairingCandidate candidate) override;
    QCoro::Task<> didPair(TrustedPeer peer) override;
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo> sessions) override;
    QCoro::Task<> recordActivity(std::string op, TrustedPeer peer) override;
};

class TestHostDelegate final : public RemoteHostDelegate {
public:
    struct State {
        // The library.
        std::vector<std::string> archives{"Summer", "Winter"};
        std::map<std::string, Bytes> previews;  // photo id → preview bytes
        Bytes original;                         // "media.original" streams it
        Bytes page;                             // "browse.page" answers it (several chunks)
        std::map<std::string, std::vector<std::string>> collections;
        HostHello greeting;

        // The owner's switches.
        std::vector<TrustedPeer> peers;
        std::set<std::string> revoked;  // authorize() denies them (403)
        std::optional<HostAuthorizationDecision>
            authorization;  // when set, authorize() answers it for everyone
        HostAuthorizationDecision sharing = HostAuthorizationDecision::allowed();
        std::optional<bool> approval = true;  // none: the owner never answers
        bool failDidPair = false;
        bool holdReplies = false;       // handle() waits for releaseHeld()
        std::set<std::string> holdOps;  // and so do the replies of these ops
        bool cancelEndsHold = false;    // a held reply whose request is cancelled answers 429 at once
        // Replies by op, asked before the built-in ones (called under the lock).
        std::map<std::string, std::function<RemoteReply(const RemoteRequest&)>> answers;

        // What the core asked.
        std::vector<std::string> handled;    // "op" or "op photoID", in the order they reached handle()
        std::vector<std::string> cancelled;  // the same, for requests cancelled while held
        std::vector<std::vector<RemoteSessionInfo>> sessionLists;
        std::vector<std::pair<std::string, std::string>> activity;  // op, peer id
        std::vector<PairingCandidate> candidates;                   // in the order approvePairing() was asked
        std::vector<TrustedPeer> paired;
        int held = 0;  // replies waiting now
    };

    TestHostDelegate();

    // Reads or changes the state under the lock; waiters are checked after a change.
    template <class F>
    auto with(F&& f) {
        std::unique_lock lock(mutex_);
        if constexpr (std::is_void_v<decltype(f(state_))>) {
            f(state_);
            lock.unlock();
            checkWaiters();
        } else {
            auto result = f(state_);
            lock.unlock();
            checkWaiters();
            return result;
        }
    }
    // Returns once `condition` holds.
    QCoro::Task<> until(std::function<bool(const State&)> condition);
    // Lets every held reply go.
    void releaseHeld();
    // Answers every pairing that waits for the owner (approval none).
    void answerHeldApprovals(bool approve);

    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) override;
    QCoro::Task<HostAuthorizationDecision> refusalReason() override;
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer peer) override;
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override;
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override;
    QCoro::Task<bool> approvePairing(PairingCandidate candidate) override;
    QCoro::Task<> didPair(TrustedPeer peer) override;
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo> sessions) override;
    QCoro::Task<> recordActivity(std::string op, TrustedPeer peer) override;

private:
    void checkWaiters();

    std::mutex mutex_;
    State state_;
    std::vector<std::pair<std::function<bool(const State&)>, std::shared_ptr<Completion<Done>>>> waiters_;
    std::vector<std::shared_ptr<Completion<Done>>> heldReplies_;
    std::vector<std::shared_ptr<Completion<bool>>> heldApprovals_;
};

}  // namespace pax::kittest
