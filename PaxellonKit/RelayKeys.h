#pragma once

// The relay service's verification keys and the lease service's address,
// from configuration.

#include "PaxellonKit/Core/RelayAdmission.h"

#include <string>

namespace pax::RelayAdmission {

// The setting holding the Base64URL public key the relay service signs with
// under key id "1".
inline constexpr const char* relayKeySetting = "RelayServiceKey";
// The setting holding the relay lease service's base address.
inline constexpr const char* leaseServiceSetting = "RelayLeaseService";

// Built once, on first use, from the standard settings; empty when the key
// is unset or unusable, so relay tokens then read as unchecked.
const KeyTable& relayKeys();

// The lease service's base address: the setting when present, else the
// address this build was configured with; empty when neither names one.
// Read anew on every call.
std::string relayLeaseServiceAddress();

}  // namespace pax::RelayAdmission
