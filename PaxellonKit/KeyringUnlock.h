#pragma once

// Unlocking the keyring that holds the trust vaults' keys, from the main
// thread without blocking it: the Secret Service prompts the user, and the
// wait for the answer runs on a blocking pool thread.

#include "PaxellonKit/Core/TrustProtector.h"

#include <QCoro/QCoroTask>

namespace pax {

// The state once the user answered (or at once, with nothing locked or no
// service); the caller resumes where it was.
QCoro::Task<KeyringState> unlockTrustKeyring();

}  // namespace pax
