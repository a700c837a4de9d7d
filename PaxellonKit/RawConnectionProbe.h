#pragma once

// For tests that need a sender held back by a peer that reads nothing
// before they go on, in place of a sleep. Include it only where such a test
// needs it.

#include <cstddef>

namespace pax {

class RawConnection;

struct RawConnectionProbe {
    // Senders waiting now for the backlog to drain (which only the peer's
    // reading brings), read under the connection's write lock: one stays
    // counted until the drain releases it or the connection fails.
    static std::size_t heldSenders(const RawConnection& connection);
};

}  // namespace pax
