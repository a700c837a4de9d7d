#pragma once

#include <filesystem>

namespace pax::testing {

// A remote-access trust store with its key in a file, made by the client test
// program in a scratch home under `home` and moved to `destination` (where the
// application keeps its client or host store). On a test's private session
// bus a keyring answers but keeps nothing, as no one can unlock it; a user's
// desktop unlocks it at login.
void makeTrustStore(const std::filesystem::path& home, const std::filesystem::path& destination);

}  // namespace pax::testing
