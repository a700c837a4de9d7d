#pragma once

// The client of the relay lease service: one POST of this computer's public
// signing key to "<base>/api/relay/lease", and the signed lease (and optional
// admission) it answers, checked against the relay service's keys and this
// computer's own key before it becomes a grant. No state between requests and
// no retry of its own: when to ask again is the host model's business. A
// request that waits when the lease object goes ends there.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "Platform/Error.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pax {

// A lease the service issued and every check passed.
struct RemoteRelayGrant {
    std::string envelope;                  // the lease token as received
    RemoteDate expires;                    // the lease's `exp`
    std::optional<std::string> admission;  // the admission token as received, if any
    bool operator==(const RemoteRelayGrant&) const = default;
};

class RemoteRelayLeaseFailure : public Error {
public:
    // unconfigured: no relay service is named (no address, or no key to
    // check its answers by), so there is nobody to ask.
    enum class Case { refused, offline, malformed, unconfigured };
    static RemoteRelayLeaseFailure refused(int status);
    static RemoteRelayLeaseFailure offline();
    static RemoteRelayLeaseFailure malformed();
    static RemoteRelayLeaseFailure unconfigured();
    Case which() const noexcept { return case_; }
    int status() const noexcept { return status_; }
    bool operator==(const RemoteRelayLeaseFailure& other) const noexcept {
        return case_ == other.case_ && (case_ != Case::refused || status_ == other.status_);
    }

private:
    RemoteRelayLeaseFailure(Case which, int status, std::string text);
    Case case_;
    int status_ = 0;
};

class RemoteRelayLease {
public:
    using Grant = RemoteRelayGrant;
    using Failure = RemoteRelayLeaseFailure;
    static constexpr const char* path = "/api/relay/lease";
    static constexpr std::chrono::seconds defaultTimeout{20};
    // How far ahead of this computer's clock an admission may be issued.
    static constexpr std::int64_t issueSkewSeconds = 60;

    // `baseAddress` empty, or no key: every request fails `unconfigured`;
    // an address that is not usable: `offline`; neither sends anything.
    RemoteRelayLease(std::string baseAddress, RelayAdmission::KeyTable keys,
                     std::chrono::milliseconds timeout = defaultTimeout,
                     std::function<RemoteDate()> now = {});

    TaskScope& taskScope() const { return tasks_; }

    // Throws only Failure (and CancelledError once the lease object goes).
    ScopedTask<Grant> requestGrant(SecretBytes signingKey) const;

    // https anywhere, plain http only to this computer's loopback.
    static bool isUsableAddress(const std::string& baseAddress);
    // The request body: {"hostID": hex SHA-256, "hostKey": Base64URL}.
    static std::string requestBody(const Bytes& publicKey);
    // What an answer makes: `status` none when nothing answered over HTTP.
    static Grant grantFromReply(std::optional<int> status, const std::string& body, const Bytes& publicKey,
                                const RelayAdmission::KeyTable& keys, RemoteDate now);

private:
    std::string baseAddress_;
    RelayAdmission::KeyTable keys_;
    std::chrono::milliseconds timeout_;
    std::function<RemoteDate()> now_;
    mutable TaskScope tasks_;
};

}  // namespace pax
