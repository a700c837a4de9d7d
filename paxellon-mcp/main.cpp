// paxellon-mcp: the program AI agent hosts start to reach the library. It speaks
// the Model Context Protocol on standard input and output and relays tool calls
// to the running application over loopback TCP.

#include "AgentForwarder.h"
#include "McpServer.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

// The information property list agent hosts and packaging tools look for.
[[gnu::used, gnu::section(".info_plist")]] const char infoPropertyList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>app.paxellon.mcp</string>"
    "<key>CFBundleName</key><string>Paxellon MCP</string>"
    "<key>CFBundleVersion</key><string>1</string>"
    "</dict></plist>\n";

constexpr std::string_view usage =
    "Usage: paxellon-mcp --connection <file from Paxellon Settings > Agents>\n";

// Tests shorten the socket time-outs so a silent fake service fails fast; only a
// test host may do so.
pax::ForwardOptions forwardOptions() {
    pax::ForwardOptions options;
    if (!std::getenv("PAXELLON_TEST_HOST")) return options;
    const char* value = std::getenv("PAXELLON_MCP_IO_TIMEOUT_MS");
    if (!value) return options;
    long long milliseconds = 0;
    const auto end = value + std::strlen(value);
    if (auto [ptr, ec] = std::from_chars(value, end, milliseconds);
        ec == std::errc() && ptr == end && milliseconds > 0)
        options.ioTimeout = std::chrono::milliseconds(milliseconds);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--connection") {
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, usage.data(), usage.size());
        return 64;
    }
    try {
        pax::McpServer server(argv[2], forwardOptions());
        return server.run(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception&) {
        // Nothing but the usage text goes to standard error.
        return 1;
    }
}
