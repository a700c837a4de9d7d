// Admission: every connection passes one gate before any byte of it is read.

#include "PaxellonKit/RemoteHostCore.h"

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/RawConnection.h"

#include "Platform/Uuid.h"

#include <QHostAddress>

#include <sys/socket.h>

#include <cmath>

namespace pax {

namespace {

// The peer's host, without the port; an IPv4 client of the dual-stack
// listener is written dotted, not as an IPv4-mapped IPv6 address.
std::string hostKeyOf(qintptr descriptor, const std::string& endpoint) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return endpoint;
    QHostAddress peer(reinterpret_cast<sockaddr*>(&address));
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(ipv4);
    return peer.toString().toStdString();
}

}  // namespace

void RemoteHostCore::acceptConnection(qintptr descriptor, std::string generation) {
    std::string host;
    auto connection = std::make_shared<RawConnection>(descriptor);
    host = hostKeyOf(descriptor, connection->endpointDescription());
    // A refused connection is dropped with its object: never started, closed.
    admit(connection, host, generation);
}

QCoro::Task<bool> RemoteHostCore::acceptRelayStream(std::shared_ptr<ByteStream> stream, std::string host) {
    auto self = shared_from_this();
    auto work = [self, &stream, &host] { return self->admit(stream, host, self->generation_); };
    co_return co_await executor_.run(work);
}

bool RemoteHostCore::admit(std::shared_ptr<ByteStream> stream, const std::string& host,
                           const std::string& generation) {
    if (generation != generation_ || state_.which != ListenerState::Case::ready) {
        RemoteDiagnostics::emit([&] { return "host: refused " + host + " connection: not serving"; });
        return false;
    }
    pruneFailures();
    const auto fromHost = failuresByHost_.find(host);
    const std::size_t n = fromHost == failuresByHost_.end() ? 0 : fromHost->second.size();
    if (std::int64_t(failures_.size()) >= configuration_.failedHandshakesPerMinute ||
        std::int64_t(n) >= configuration_.failedHandshakesPerMinutePerHost ||
        std::int64_t(connectionTasks_.size()) >= configuration_.maximumSessions) {
        RemoteDiagnostics::emit([&] {
            return "host: refused " + host + " connection: failures=" + std::to_string(failures_.size()) +
                   " fromHost=" + std::to_string(n) +
                   " connections=" + std::to_string(connectionTasks_.size());
        });
        return false;
    }
    const std::string id = makeUuidString();
    RemoteDiagnostics::emit([&] {
        return "host: admit " + host + " conn " + id.substr(0, 6) +
               " connections=" + std::to_string(connectionTasks_.size() + 1) +
               " sessions=" + std::to_string(sessions_.size());
    });
    CancellationSource source;
    const CancellationToken token = source.token();
    connectionTasks_.emplace(id, std::move(source));
    std::weak_ptr<RemoteHostCore> weak = weak_from_this();
    // The task enters the core after admission has returned, so it finds its entry.
    executor_.submit([weak, id, stream, host, generation, token] {
        if (auto core = weak.lock()) (void)core->connectionTask(id, stream, host, generation, token);
    });
    return true;
}

void RemoteHostCore::pruneFailures() {
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(configuration_.failureWindow);
    const RemoteDate cutoff = date() - std::chrono::duration<double>(double(window.count()));
    while (!failures_.empty() && failures_.front() < cutoff) failures_.pop_front();
    for (auto it = failuresByHost_.begin(); it != failuresByHost_.end();) {
        auto& dates = it->second;
        while (!dates.empty() && dates.front() < cutoff) dates.pop_front();
        it = dates.empty() ? failuresByHost_.erase(it) : std::next(it);
    }
}

void RemoteHostCore::recordFailure(const std::string& host) {
    const RemoteDate now = date();
    failures_.push_back(now);
    failuresByHost_[host].push_back(now);
}

}  // namespace pax
