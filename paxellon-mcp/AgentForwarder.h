#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>

namespace pax {

struct ForwardOptions {
    // Bounds each send and each receive on the loopback socket, not the whole exchange.
    std::chrono::milliseconds ioTimeout{std::chrono::seconds(60)};
};

// Relays one validated tool call ({"name", "arguments"}) to the running
// application: reads the connection file at `connectionPath` anew, opens one
// loopback connection, sends the call with the file's token as one JSON line and
// returns the object of the one-line reply. Throws AgentError whose message is
// the text the agent gets. Nothing outlives the call.
nlohmann::json forward(const nlohmann::json& call, const std::string& connectionPath,
                       const ForwardOptions& options = {});

}  // namespace pax
