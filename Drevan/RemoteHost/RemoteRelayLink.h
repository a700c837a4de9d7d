#pragma once

// This computer's standing connection to the relay service, through which
// paired devices reach it from outside the local network. One per host model,
// for its life. A start checks the lease (and admission) it is given, dials
// the relay in the host role and hands every channel a device opens to the
// `adopt` operation; a drop is redialled once after a pause. Over the relay's
// control channel it keeps the relay's copy of the paired-device list current,
// registers and withdraws the pass of an internet invite, approves a device
// that just paired over a channel, and renews the lease; it issues the relay
// credentials paired devices dial with.
//
// Main thread only: all state lives there and the operations resume there.
// Every wait is followed by two checks: the start's `generation` is still
// current and `mux` is still the connection the wait was about. Everything the
// link runs (the pump, the redial, the list sender) belongs to its task scope
// and ends with it.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RelayDialer.h"
#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class RelayMux;
class RelayStream;
template <class T>
class Completion;

struct RemoteRelayStatus {
    enum class Case { off, connecting, up, failed };
    Case which = Case::off;
    std::string text;  // the relay's host id when `up`, the message when `failed`

    static RemoteRelayStatus off() { return {}; }
    static RemoteRelayStatus connecting() { return {Case::connecting, {}}; }
    static RemoteRelayStatus up(std::string hostID) { return {Case::up, std::move(hostID)}; }
    static RemoteRelayStatus failed(std::string message) { return {Case::failed, std::move(message)}; }
    bool operator==(const RemoteRelayStatus&) const = default;
    // "off", "connecting", "up" or "failed".
    std::string kindText() const;
};

class RemoteRelayLink final : public QObject {
    Q_OBJECT

public:
    using Status = RemoteRelayStatus;
    using Connect = std::function<QCoro::Task<std::shared_ptr<RelayMux>>(
        RelayRoute route, RelayDialer::Credentials credentials, websocket::Headers headers)>;
    using PairedDevices = std::function<std::vector<TrustedPeer>()>;
    using Adopt = std::function<QCoro::Task<>(std::shared_ptr<RelayStream>)>;

    static constexpr const char* unreadableLeaseText = "The relay lease from Paxellon could not be read.";
    static constexpr const char* unverifiedLeaseText = "The relay lease from Paxellon could not be verified.";
    static constexpr const char* expiredLeaseText =
        "The relay lease has expired. It renews the next time this computer can reach Paxellon.";
    static constexpr const char* admissionText =
        "The relay identity certificate could not be verified. Sharing on this network is unaffected.";
    static constexpr const char* otherHostText = "The relay lease was issued for a different computer.";
    static constexpr const char* freshAdmissionText =
        "The relay requires a fresh identity certificate. The Paxellon lease service needs to be updated "
        "before internet sharing is available. Sharing on this network is unaffected.";
    static constexpr const char* listRefusedText =
        "The relay would not accept this computer's list of paired devices.";
    static constexpr const char* droppedText = "The connection to the relay dropped.";
    // A device's credential lasts this long while the relay keeps this
    // computer's device list; at most a week, never past the lease, otherwise.
    static constexpr std::int64_t listedCredentialSeconds = 2'592'000;
    static constexpr std::int64_t unlistedCredentialSeconds = 604'800;
    // An admission is offered in routes only while it has this long left.
    static constexpr std::int64_t admissionOfferSeconds = 2'592'000;
    static constexpr std::int64_t issueSkewSeconds = 60;

    // `connect` empty: the relay dialer's host dial (15 s).
    explicit RemoteRelayLink(Connect connect = {}, RelayAdmission::KeyTable issuerKeys = {},
                             QObject* parent = nullptr);
    ~RemoteRelayLink() override;

    TaskScope& taskScope() const { return tasks_; }
    // Everything the link started has ended (tests wait for it).
    QCoro::Task<> idle() const { return tasks_.idle(); }

    // ---- durations and clocks (tests shorten and move them)
    std::chrono::milliseconds listTimeout{15'000};
    std::chrono::milliseconds controlTimeout{15'000};
    std::chrono::milliseconds redialAfterDrop{3'000};
    ContinuousTime clock = ContinuousTime::system();
    std::function<RemoteDate()> now = [] { return RemoteDate(std::chrono::system_clock::now()); };
    void setIssuerKeys(RelayAdmission::KeyTable keys) { issuerKeys_ = std::move(keys); }

    // ---- state
    const Status& status() const { return status_; }
    std::optional<int> controlVersion() const { return controlVersion_; }
    std::int64_t generation() const { return generation_; }
    // The model raises it before every stop it asks for.
    void advanceGeneration() { ++generation_; }
    const std::optional<std::string>& leaseEnvelope() const { return leaseEnvelope_; }
    const std::optional<std::string>& admissionEnvelope() const { return admissionEnvelope_; }
    std::int64_t listWanted() const { return listWanted_; }
    std::int64_t listAcked() const { return listAcked_; }
    std::int64_t lastSeq() const { return lastSeq_; }
    bool hasPendingPass() const { return pendingPass_.has_value(); }
    std::size_t waiterCount() const { return listWaiters_.size(); }
    std::shared_ptr<RelayMux> currentMux() const { return mux_; }

    // ---- the connection
    // Supersedes any earlier start; the outcome shows in status().
    ScopedTask<> start(RemoteIdentity identity, std::string leaseEnvelope,
                       std::optional<std::string> admissionEnvelope, PairedDevices devices, Adopt adopt);
    // True when the relay took the new lease on the live connection.
    ScopedTask<bool> renewLease(std::string leaseEnvelope, std::optional<std::string> admissionEnvelope);
    // Tears down; the caller raised the generation first.
    QCoro::Task<> stop();
    // The route for invites and greetings: none unless up with a current lease
    // and an admission that is absent or still has a month to run.
    std::optional<RelayRoute> route() const;
    bool admissionUsable(RemoteDate at) const;

    // ---- the control channel
    // The paired devices changed: the relay gets the list when it can.
    void devicesChanged();
    // Whether the relay acknowledged the current list within the time.
    ScopedTask<bool> devicesSettled(std::chrono::milliseconds within);
    ScopedTask<bool> registerPairingPass(std::string pass, RemoteDate expires);
    ScopedTask<> revokePairingPass(std::optional<std::string> pass);
    std::optional<std::string> clientCredential(const TrustedPeer& device, const RemoteIdentity& identity,
                                                RemoteDate at) const;

    // The owner's text for a failed dial or connect step.
    static std::string failureText(const std::exception_ptr& error);

Q_SIGNALS:
    void statusChanged();

private:
    struct Waiter {
        std::uint64_t id = 0;
        std::int64_t revision = 0;
        std::shared_ptr<Completion<bool>> result;
    };
    struct PendingPass {
        std::string envelope;
        RemoteDate expires;
    };
    struct ListExchange;

    void setStatus(Status status);
    void teardown(std::shared_ptr<RelayMux>& taken);
    void failStart(std::int64_t number, std::exception_ptr error);
    std::optional<std::string> checkAdmission(const std::string& admission,
                                              const RelayAdmission::HostLease& lease) const;
    ScopedTask<ListExchange> exchangeList(std::shared_ptr<RelayMux> mux);
    void startListSender();
    ScopedTask<> sendPendingLists();
    ScopedTask<> channelLoop(std::shared_ptr<RelayMux> mux, Adopt adopt);
    ScopedTask<> redialLater(std::int64_t generation);
    ScopedTask<> approvePairing(Bytes channel, Bytes deviceKey, std::weak_ptr<RelayMux> mux);
    // A channel's approval request, from any thread: the link is reached on the
    // main thread and only while `linkGone` is not cancelled.
    static QCoro::Task<> approveOnMainThread(RemoteRelayLink* link, CancellationToken linkGone, Bytes channel,
                                             Bytes deviceKey, std::weak_ptr<RelayMux> mux);
    void muxEnded(const std::shared_ptr<RelayMux>& mux);
    void settleWaiters(std::int64_t through, bool result);
    ScopedTask<> redial();

    Connect connect_;
    std::unique_ptr<RelayDialer> dialer_;
    RelayAdmission::KeyTable issuerKeys_;
    Status status_;
    std::shared_ptr<RelayMux> mux_;
    TaskChild pump_;
    std::optional<RelayAdmission::HostLease> lease_;
    std::optional<std::string> leaseEnvelope_;
    std::optional<RemoteIdentity> identity_;
    Adopt adopt_;
    PairedDevices pairedDevices_;
    std::int64_t generation_ = 0;
    std::optional<int> controlVersion_;
    std::optional<PendingPass> pendingPass_;
    std::int64_t listWanted_ = 0;
    std::int64_t listAcked_ = 0;
    TaskChild listSender_;
    std::vector<Waiter> listWaiters_;
    std::uint64_t nextWaiter_ = 1;
    std::set<Bytes> acknowledgedKeys_;
    std::int64_t lastSeq_ = 0;
    std::optional<std::string> admissionEnvelope_;
    std::optional<std::string> leaseOrigin_;
    mutable TaskScope tasks_;
};

}  // namespace pax
