#pragma once

#include "Agents/AgentAccess.h"
#include "Platform/Coroutines.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace pax::testing {

// A raw loopback client on a blocking socket; the calls run on a pool thread
// while the test's event loop serves the service.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends the client's side of the stream.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything until the service closes (or the 10 s receive time-out).
    std::string readToEnd() {
        std::string reply;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        return reply;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Runs a blocking exchange off the main thread and waits, turning the event loop.
inline std::string exchange(std::uint16_t port, std::string bytes, bool endStream = false) {
    auto work = [port, bytes, endStream] {
        RawClient client(port);
        if (!client.connected()) return std::string("<not connected>");
        client.send(bytes);
        if (endStream) client.finishSending();
        return client.readToEnd();
    };
    return runToEnd(runOnPool(Pool::blocking, work));
}

// The text member of a tool result, parsed.
inline nlohmann::json resultValue(const nlohmann::json& reply) {
    return nlohmann::json::parse(reply.at("content").at(0).at("text").get<std::string>());
}

inline std::string errorOf(const nlohmann::json& reply) {
    if (!reply.value("isError", false)) return "<no error>";
    return resultValue(reply).value("error", "<no error member>");
}

// Service options with private folders and settings, listening under the test host.
inline AgentAccess::Options privateOptions(const std::filesystem::path& folder) {
    AgentAccess::Options options;
    options.honourTestHost = false;
    options.baseFolder = folder / "group";
    options.defaultsSuite = "agents-test";
    options.receiptsFile = folder / "data" / "AgentExportReceipts.sqlite";
    return options;
}

}  // namespace pax::testing
