#pragma once

// The relay service's verification keys, from configuration.

#include "PaxellonKit/Core/RelayAdmission.h"

namespace pax::RelayAdmission {

// The setting holding the Base64URL public key the relay service signs with
// under key id "1".
inline constexpr const char* relayKeySetting = "RelayServiceKey";

// Built once, on first use, from the standard settings; empty when the key
// is unset or unusable, so relay tokens then read as unchecked.
const KeyTable& relayKeys();

}  // namespace pax::RelayAdmission
