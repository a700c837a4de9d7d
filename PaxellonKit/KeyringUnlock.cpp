/*
 * Fetches and unlocks the key store in one blocking-pool job, then returns its state.
 */
#include "PaxellonKit/KeyringUnlock.h"

#include "Platform/Coroutines.h"

namespace pax {

QCoro::Task<KeyringState> unlockTrustKeyring() {
    auto unlock = [] { return secretServiceKeyStore()->unlock(); };
    co_return co_await runOnPool(Pool::blocking, unlock);
}

}  // namespace pax
