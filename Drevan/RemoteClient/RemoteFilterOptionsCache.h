#pragma once

// Filter choices of one host per scope. The session starts a new generation
// whenever the host's library or collections change; the filter popovers
// fill it.

#include <cstdint>

namespace pax {

class RemoteFilterOptionsCache {
public:
    // A new generation: pending requests are dropped and every answer forgotten.
    void invalidateAll() { ++generation_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t generation_ = 0;
};

}  // namespace pax
