#pragma once

// A relay link dialling the fake relay service as this computer, with the
// tokens a lease service would have issued, the relay's control log, and the
// paired devices the link publishes.

#include "FakeRelay.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RelayDialer.h"
#include "RemoteHost/RemoteRelayLink.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax::testing {

// The relay service's keys as the application reads them.
RelayAdmission::KeyTable fakeRelayKeys();
// A paired device record for an identity.
TrustedPeer pairedDevice(const RemoteIdentity& device, std::string name);

// A fake relay whose control log and dial log go to files of a scratch folder.
struct LoggedRelay {
    explicit LoggedRelay(const std::string& scriptMembers = "");
    ~LoggedRelay();
    std::filesystem::path folder;
    std::unique_ptr<kittest::FakeRelay> relay;
    std::string origin() const { return relay->origin(); }
    // The relay's judgement of each control message, one "op valid|invalid [note]" a line.
    std::vector<std::string> controls() const;
    // The upgrade paths asked for, in order.
    std::vector<std::string> dials() const;
};

// Tokens for `host` as the lease service signs them, their times counted
// from `now` (seconds since 1970; the wall clock's second when not given).
std::string leaseFor(const RemoteIdentity& host, const std::string& origin, std::int64_t expiresIn = 86'400,
                     std::optional<std::int64_t> now = std::nullopt);
std::string admissionFor(const RemoteIdentity& host, const std::string& origin,
                         std::int64_t validity = 2'678'400, std::int64_t issuedAgo = 0,
                         std::optional<std::int64_t> now = std::nullopt);

struct LinkRig {
    explicit LinkRig(const std::string& scriptMembers = "");
    LoggedRelay relay;
    RemoteIdentity host;
    RelayDialer dialer;
    int dials = 0;
    // Replaces the dial of the n-th connect (1-based) when set.
    std::function<QCoro::Task<std::shared_ptr<RelayMux>>(int)> connectOverride;
    std::unique_ptr<RemoteRelayLink> link;
    std::vector<TrustedPeer> devices;
    std::vector<std::shared_ptr<RelayStream>> adopted;

    QCoro::Task<std::shared_ptr<RelayMux>> dialRelay();
    // Starts with a lease and a month's admission; runs to its end.
    void start(std::optional<std::string> lease = std::nullopt,
               std::optional<std::optional<std::string>> admission = std::nullopt);
    QCoro::Task<> startTask(std::string lease, std::optional<std::string> admission);
};

}  // namespace pax::testing
