#pragma once

// The host model's side of the relay: switching reach from anywhere, the relay
// step that reuses or requests a lease and starts or renews the link, keeping
// the lease fresh, the problem text shown to the owner, and the device list and
// channel hand-over given to the link. One per host model, which composes it;
// its work belongs to the model's scope.
//
// Main thread only.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"
#include "RemoteHost/RemoteRelayLease.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class RelayStream;
class RemoteHostCore;
class RemoteHostModel;
class RemoteRelayLink;

class RemoteHostRelay final : public QObject {
    Q_OBJECT

public:
    // A lease is reused while it has at least this long to run.
    static constexpr std::chrono::seconds leaseMargin{3600};
    // How the relay step asks for a lease; absent: the lease service of the settings.
    using LeaseRequester = std::function<QCoro::Task<RemoteRelayGrant>(SecretBytes signingKey)>;

    explicit RemoteHostRelay(RemoteHostModel& host);
    ~RemoteHostRelay() override;

    TaskScope& taskScope() const;

    RemoteRelayLink& link() { return *link_; }
    const RemoteRelayLink& link() const { return *link_; }
    void setLeaseRequester(LeaseRequester requester) { leaseRequester_ = std::move(requester); }

    ScopedTask<> setReachFromAnywhere(bool enabled);

    // The relay service of the settings: the lease service's address and the
    // relay's public key. The key is never handed out, only whether one is saved.
    std::string serviceAddress() const;
    bool hasServiceKey() const;
    // What is wrong with an address and key about to be saved (an empty
    // address with an empty key clears the service); none when they may be.
    static std::optional<std::string> serviceProblem(const std::string& address, const std::string& key);
    // Saves the address, and the key unless none is given (the saved one
    // stays); the link checks tokens by it from now on, and while reach from
    // anywhere is on and serving the relay step runs again under it.
    ScopedTask<> setService(std::string address, std::optional<std::string> key);
    // Runs the relay step unless the lease is fresh and the link is up.
    ScopedTask<> keepFresh();
    // The relay step: reuse or request a lease, then start or renew the link.
    ScopedTask<> bringUp(RemoteIdentity identity, std::shared_ptr<RemoteHostCore> core);
    // Stops the link; what the host asks before every stop.
    ScopedTask<> stop();
    // The paired devices the link publishes; empty without trust storage.
    std::vector<TrustedPeer> devices() const;

    // The internet-reach problem the owner sees, while reach is on and serving.
    std::optional<std::string> problem() const;
    bool isUp() const;
    QString statusKind() const;
    const std::optional<RemoteRelayGrant>& grant() const { return grant_; }
    const std::optional<std::string>& leaseError() const { return leaseError_; }
    bool requestingLease() const { return requestingLease_; }
    // Follows the host's status and settings into the problem text.
    void refreshProblem();

Q_SIGNALS:
    void problemChanged();
    void statusChanged();
    void serviceChanged();

private:
    bool grantFresh(RemoteDate at) const;
    void setLeaseError(std::optional<std::string> text);
    ScopedTask<> applyGrant(RemoteRelayGrant grant, RemoteIdentity identity,
                            std::shared_ptr<RemoteHostCore> core);
    ScopedTask<> startLink(RemoteRelayGrant grant, RemoteIdentity identity,
                           std::shared_ptr<RemoteHostCore> core);
    void finishStep(const std::shared_ptr<RemoteHostCore>& core);
    UserDefaults& defaults() const;
    // Asks the lease service of the settings as they are now.
    QCoro::Task<RemoteRelayGrant> requestLease(SecretBytes signingKey) const;
    // Offers a relay channel to `core`, closing it when refused.
    ScopedTask<> adopt(std::shared_ptr<RelayStream> stream, std::weak_ptr<RemoteHostCore> core);

    RemoteHostModel& host_;
    std::unique_ptr<RemoteRelayLink> link_;
    std::optional<RemoteRelayGrant> grant_;
    std::optional<std::string> leaseError_;
    bool requestingLease_ = false;
    std::optional<std::string> shownProblem_;
    LeaseRequester leaseRequester_;
};

}  // namespace pax
