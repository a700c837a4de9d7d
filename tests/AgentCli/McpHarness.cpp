/*
 * Runs the paxellon-mcp binary as a child process on three pipes and plays the application on a
 * loopback socket, so a test sees both ends of a relayed call. A test starts the fake service
 * first, passes its port on through a connection file, then starts the child and completes the
 * handshake before calling tools. A call goes out as a line of JSON on the child's stdin, reaches
 * the service thread over a socket, and the answer returns through stdout. That thread and the
 * test share the request log, challenges and proof token under one mutex.
 */
#include "McpHarness.h"

#include "AgentProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace pax::testing {

namespace {

[[noreturn]] void failSystem(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Setting the number to -1 makes a second close harmless, as when closeInput is followed by the
// destructor. Without it the number could by then belong to another open file.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::filesystem::path mcpBinary() {
    return PAXELLON_MCP_BINARY;
}

McpProcess::McpProcess(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment) {
    int in[2], out[2], err[2];
    // The flag closes the raw pipe ends in the child at exec, while the dup2 copies on 0, 1 and 2
    // stay open. Otherwise the child would hold the write end of its own stdin and never see the
    // input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        failSystem("pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    const std::string program = mcpBinary().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (auto& extra : extraEnvironment) environment.push_back(extra);
    std::vector<char*> envp;
    // Pointers are taken once the list is complete, because a growing vector moves its strings and
    // would leave earlier pointers dangling.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent must also close its copies of the child's ends: while it held the write sides
    // itself, reads from output_ and error_ would not reach end of stream when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // posix_spawn returns its error number and need not set errno, so the number is copied there
    // for failSystem to read.
    if (spawned != 0) {
        errno = spawned;
        failSystem("posix_spawn");
    }
}

// Closing stdin asks the child to finish. It then gets up to 100 rounds of 20 ms, about two
// seconds, before SIGKILL.
McpProcess::~McpProcess() {
    closeQuietly(input_);
    // Once wait has stored a status the child is reaped and its number may be reused, so neither
    // waitpid nor kill may touch it again.
    if (!status_ && pid_ > 0) {
        // Give it a moment to see the end of its input, then stop it.
        for (int i = 0; i < 100 && !status_; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(20ms);
        }
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    closeQuietly(output_);
    closeQuietly(error_);
}

McpProcess McpProcess::connectedTo(const std::filesystem::path& connectionFile,
                                   std::vector<std::string> extraEnvironment) {
    return McpProcess({"--connection", connectionFile.string()}, std::move(extraEnvironment));
}

void McpProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failSystem("write to paxellon-mcp");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// nullopt stands for a timeout, the end of output and a read error alike. The deadline covers the
// whole line, so a child that trickles out bytes cannot extend it.
std::optional<std::string> McpProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is looked at before polling: if one read brought two lines, the next call
        // returns the second without waiting.
        if (auto newline = outputBuffer_.find('\n'); newline != std::string::npos) {
            std::string line = outputBuffer_.substr(0, newline);
            outputBuffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pollfd descriptor{output_, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        outputBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Takes the next line as the reply without comparing ids, so earlier output must have been read
// before this is called.
json McpProcess::request(const json& message) {
    send(message);
    auto line = readLine();
    if (!line) throw std::runtime_error("no reply to " + message.dump());
    return json::parse(*line);
}

json McpProcess::call(const std::string& tool, const json& arguments, int id) {
    json reply = request({{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", arguments}}}});
    // A refused call still has a result, with isError true, and is returned; a reply with a
    // JSON-RPC error instead is what throws.
    if (!reply.contains("result")) throw std::runtime_error("tool call failed: " + reply.dump());
    return reply["result"];
}

void McpProcess::makeReady() {
    json reply = request({{"jsonrpc", "2.0"},
                          {"id", 0},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-06-18"},
                            {"capabilities", json::object()},
                            {"clientInfo", {{"name", "AgentCliTests"}, {"version", "1"}}}}}});
    if (!reply.contains("result")) throw std::runtime_error("initialize failed: " + reply.dump());
    // A notification gets no reply, so this uses send; request would wait for a line until its
    // timeout.
    send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

void McpProcess::closeInput() {
    closeQuietly(input_);
}

// Blocks until the child ends, so its input must be closed first or it must be stopping anyway.
// The status is kept, and a second call returns it again. Exit code 2 gives 2; death by a signal
// gives -1.
int McpProcess::wait() {
    if (!status_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

std::string McpProcess::remainingOutput() {
    std::string all = std::move(outputBuffer_);
    outputBuffer_.clear();
    char buffer[65536];
    // Reads to end of stream and so blocks while the child keeps stdout open.
    for (ssize_t n; output_ >= 0 && (n = ::read(output_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

std::string McpProcess::errorOutput() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; error_ >= 0 && (n = ::read(error_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

std::vector<int> McpProcess::openDescriptors() const {
    std::vector<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

FakeAgentService::FakeAgentService(Handler handler, std::optional<std::string> proofToken)
    : handler_(std::move(handler)), proofToken_(std::move(proofToken)) {
    if (!handler_)
        handler_ = [](int socket, const std::string& line) {
            sendAll(socket, echoReply(line).dump() + "\n");
        };
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) failSystem("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port stays 0, so the kernel picks a free port and getsockname reads it back for port_.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        failSystem("listen");
    port_ = ntohs(address.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) failSystem("pipe2");
    thread_ = std::thread([this] { serve(); });
}

FakeAgentService::~FakeAgentService() {
    // Nothing in this class reads the byte back, so the pipe stays readable and wakes serve,
    // readLine and idle, whichever waits now or next. Joining before the closes keeps the thread
    // from polling closed descriptors.
    [[maybe_unused]] auto ignored = ::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<std::string> FakeAgentService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeAgentService::setProofToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    proofToken_ = std::move(token);
}

std::vector<std::string> FakeAgentService::challenges() const {
    std::lock_guard lock(mutex_);
    return challenges_;
}

std::vector<std::string> FakeAgentService::waitForRequests(std::size_t count,
                                                           std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return requests();
}

json FakeAgentService::echoReply(const std::string& requestLine) {
    return {{"content", json::array({{{"type", "text"}, {"text", requestLine}}})}, {"isError", false}};
}

void FakeAgentService::sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE would by
        // default end the whole test program.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client gave up; that is what some cases test
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FakeAgentService::idle(std::chrono::milliseconds limit) {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(limit.count()));
}

void FakeAgentService::serve() {
    for (;;) {
        pollfd descriptors[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (descriptors[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        std::string pending;
        std::string line = readLine(client, pending);
        std::optional<std::string> proofToken;
        {
            std::lock_guard lock(mutex_);
            proofToken = proofToken_;
        }
        if (proofToken) {
            // With false as third argument a malformed line gives a discarded value instead of an
            // exception, and the line is then logged as the request itself.
            const json first = json::parse(line, nullptr, false);
            if (first.is_object() && first.contains("challenge") && first["challenge"].is_string()) {
                {
                    std::lock_guard lock(mutex_);
                    challenges_.push_back(line);
                }
                const std::string challenge = first["challenge"].get<std::string>();
                sendAll(client,
                        json{{"proof", AgentProtocol::tokenProof(*proofToken, challenge)}}.dump() + "\n");
                line = readLine(client, pending);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Logged before the handler runs, so a client that has its answer can count on its
            // request being listed. A client that sends nothing adds an empty string.
            requests_.push_back(line);
        }
        handler_(client, line);
        ::close(client);
    }
}

std::string FakeAgentService::readLine(int client, std::string& pending) {
    std::string line = std::move(pending);
    pending.clear();
    // Bytes left from the previous read may already hold a line: pending "a\nb" returns "a" and
    // keeps "b".
    if (auto newline = line.find('\n'); newline != std::string::npos) {
        pending = line.substr(newline + 1);
        line.resize(newline);
        return line;
    }
    char buffer[8192];
    for (;;) {
        pollfd readable[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The ten seconds apply to each wait, not to the whole line. On timeout, stop or a closed
        // client the text received so far is returned as it is.
        if (::poll(readable, 2, 10000) <= 0 || readable[1].revents) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto newline = line.find('\n'); newline != std::string::npos) {
            pending = line.substr(newline + 1);
            line.resize(newline);
            break;
        }
    }
    return line;
}

void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!file) throw std::runtime_error("cannot write " + path.string());
    }
    if (::chmod(path.c_str(), mode) != 0) failSystem("chmod");
}

std::filesystem::path writeConnectionFile(const std::filesystem::path& folder, uint16_t port,
                                          const std::string& token) {
    auto path = folder / "connection.json";
    writeFile(path, json{{"port", port}, {"token", token}}.dump());
    return path;
}

// The port is free at the moment of return, but nothing reserves it. Connections to it are refused
// as long as no other program takes it.
uint16_t unusedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

json failureResult(const std::string& message) {
    return {{"content", json::array({{{"type", "text"}, {"text", json{{"error", message}}.dump()}}})},
            {"isError", true}};
}

// nullopt means the result is not a failure envelope with exactly one text that holds a single
// error member. A text that is not JSON throws instead.
std::optional<std::string> failureMessage(const json& result) {
    if (!result.is_object() || result.value("isError", false) != true) return std::nullopt;
    const auto& content = result.at("content");
    if (!content.is_array() || content.size() != 1 || content[0].value("type", "") != "text")
        return std::nullopt;
    const auto inner = json::parse(content[0].at("text").get<std::string>());
    if (!inner.is_object() || inner.size() != 1 || !inner.contains("error")) return std::nullopt;
    return inner["error"].get<std::string>();
}

}  // namespace pax::testing
