#pragma once

// How to reach one host through the relay service.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pax {

struct RelayRoute {
    std::string origin;  // the relay service's base address
    std::string hostID;  // the host's id at the relay: 64 hexadecimal characters
    std::optional<std::string> admission;

    bool operator==(const RelayRoute&) const = default;

    // True when `hostID` is 64 hexadecimal digits (either case) and `origin`
    // is an address with a scheme and a host: "https", or "http" to
    // "127.0.0.1" or "localhost" only.
    static bool isUsable(std::string_view origin, std::string_view hostID);
    bool isUsable() const { return isUsable(origin, hostID); }
};

void toJSON(nlohmann::json& json, const RelayRoute& route);
void fromJSON(const nlohmann::json& json, RelayRoute& route);

}  // namespace pax
