#pragma once

// This computer's usable IPv4 addresses, in numeric form, for pairing invites
// and the host's hello: wired and wireless interfaces ("en", "eth", "wl")
// first, then the others, each group in the system's order, no repeats.

#include <string>
#include <vector>

namespace pax::LocalAddresses {

// One entry of the system's interface list, as far as the order needs it.
struct InterfaceEntry {
    std::string name;
    bool isIPv4 = false;
    bool isUp = false;
    bool isLoopback = false;
    std::string numericHost;  // empty when the name lookup failed
};

std::vector<std::string> current();
// The same rules over a given list, for tests.
std::vector<std::string> fromEntries(const std::vector<InterfaceEntry>& entries);

}  // namespace pax::LocalAddresses
