#pragma once

// The relay service's verification key and the lease service's address,
// from the settings: no relay service ships with Paxellon, so reaching a
// computer from anywhere needs both. Read anew on every call, so a change
// made in Settings counts from the next lease and link on.

#include "PaxellonKit/Core/RelayAdmission.h"
#include "Platform/UserDefaults.h"

#include <string>

namespace pax::RelayAdmission {

// The setting holding the Base64URL public key the relay service signs with
// under key id "1".
inline constexpr const char* relayKeySetting = "RelayServiceKey";
// The setting holding the relay lease service's base address.
inline constexpr const char* leaseServiceSetting = "RelayLeaseService";

// The relay's keys from the settings; empty when the key is unset or
// unusable, so relay tokens then read as unchecked.
KeyTable relayKeys(const UserDefaults& defaults = UserDefaults::standard());

// The lease service's base address: the setting when present, else the
// address this build was configured with; empty when neither names one.
std::string relayLeaseServiceAddress(const UserDefaults& defaults = UserDefaults::standard());

// Whether both an address and a usable key are there to ask a lease of.
bool relayServiceConfigured(const UserDefaults& defaults = UserDefaults::standard());

}  // namespace pax::RelayAdmission
