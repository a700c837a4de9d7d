#pragma once

// Drives the real paxellon-mcp binary through pipes and stands in for the
// application's agent service on 127.0.0.1.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pax::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr std::string_view usageText =
    "Usage: paxellon-mcp --connection <file from Paxellon Settings > Agents>\n";

std::filesystem::path mcpBinary();

// One running paxellon-mcp with its standard input, output and error on pipes.
class McpProcess {
public:
    explicit McpProcess(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment = {});
    ~McpProcess();
    McpProcess(const McpProcess&) = delete;
    McpProcess& operator=(const McpProcess&) = delete;

    static McpProcess connectedTo(const std::filesystem::path& connectionFile,
                                  std::vector<std::string> extraEnvironment = {});

    void write(std::string_view bytes);
    void sendLine(std::string_view line) { write(std::string(line) + "\n"); }
    void send(const json& message) { sendLine(message.dump()); }

    // The next line of standard output without its newline, or nothing when none
    // arrives in time or output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 20s);
    // Sends one request and returns its parsed reply.
    json request(const json& message);
    json call(const std::string& tool, const json& arguments, int id = 1);

    // Initialize plus the initialized notification.
    void makeReady();

    void closeInput();
    // Waits for the exit and returns the exit status (-1 for a signal).
    int wait();
    // Everything left on standard output after the input was closed.
    std::string remainingOutput();
    std::string errorOutput();
    pid_t pid() const { return pid_; }
    // File descriptors the process holds open, as listed in /proc.
    std::vector<int> openDescriptors() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
    std::optional<int> status_;
};

inline const std::string testToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A loopback stand-in for the application's agent service. A token challenge
// that opens a connection is answered with the proof for `proofToken` (when
// it has one) and recorded; the request line after it is recorded and handed
// to the handler, which writes whatever the case needs; the connection is
// closed after the handler returns. Without a proof token the first line,
// whatever it is, goes to the handler: a process that took the port.
class FakeAgentService {
public:
    using Handler = std::function<void(int socket, const std::string& requestLine)>;

    explicit FakeAgentService(Handler handler = {}, std::optional<std::string> proofToken = testToken);
    ~FakeAgentService();
    FakeAgentService(const FakeAgentService&) = delete;
    FakeAgentService& operator=(const FakeAgentService&) = delete;

    uint16_t port() const { return port_; }
    std::vector<std::string> requests() const;
    std::vector<std::string> challenges() const;
    // The token whose proof answers later challenges.
    void setProofToken(std::optional<std::string> token);
    // The requests once there are at least `count`, or as they are after `limit`.
    std::vector<std::string> waitForRequests(std::size_t count, std::chrono::milliseconds limit = 10s) const;
    int connections() const { return connections_; }

    // The reply of the default handler: an envelope whose text is the request line.
    static json echoReply(const std::string& requestLine);
    static void sendAll(int socket, std::string_view bytes);
    // Sleeps until the service stops, at most `limit`.
    void idle(std::chrono::milliseconds limit);

private:
    void serve();

    // One line, or whatever arrived before the client closed; `pending` keeps
    // what came after the line.
    std::string readLine(int client, std::string& pending);

    Handler handler_;
    std::optional<std::string> proofToken_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> challenges_;
    std::thread thread_;
};

// Writes a connection file with the given content and mode.
void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);
std::filesystem::path writeConnectionFile(const std::filesystem::path& folder, uint16_t port,
                                          const std::string& token = testToken);

// A loopback port with nothing listening on it.
uint16_t unusedPort();

// The envelope of a failed call, as paxellon-mcp returns it.
json failureResult(const std::string& message);
// The message inside a failure envelope, or nothing when the result is not one.
std::optional<std::string> failureMessage(const json& result);

}  // namespace pax::testing
