#pragma once

// What the handshakes ask of the host's delegate; the host core implements it.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace pax {

class RemoteHostDelegate {
public:
    virtual ~RemoteHostDelegate() = default;
    // The paired device whose key-agreement key (its Noise static key) this
    // is, or none. Does not fail; the handshake waits for the answer.
    virtual QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) = 0;
};

}  // namespace pax
