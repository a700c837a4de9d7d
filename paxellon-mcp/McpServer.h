#pragma once

#include "AgentForwarder.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pax {

// The Model Context Protocol side of paxellon-mcp: JSON-RPC 2.0, one message per
// line, answered strictly in order on one thread. Tool calls that pass the
// catalogue's check are relayed to the application with `forward`.
class McpServer {
public:
    McpServer(std::string connectionPath, ForwardOptions forwardOptions);

    // Reads standard input until its end and answers every complete line.
    // Returns the exit status.
    int run(int input, int output);

    // The reply to one line, or nothing when none is due (a notification).
    std::optional<nlohmann::json> process(std::string_view line);

    static nlohmann::json error(const nlohmann::json& id, int code, std::string_view message);

private:
    nlohmann::json callTool(const nlohmann::json& params);
    void write(int output, const nlohmann::json& reply);

    std::string connectionPath_;
    ForwardOptions forwardOptions_;
    bool initialized_ = false;
    bool ready_ = false;
};

}  // namespace pax
