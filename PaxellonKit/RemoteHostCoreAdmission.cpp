// Admission: every connection passes one gate before any byte of it is read.

#include "PaxellonKit/RemoteHostCore.h"

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Uuid.h"

#include <QHostAddress>

#include <sys/socket.h>

#include <algorithm>
#include <optional>

namespace pax {

namespace {

// The peer's host, without the port; an IPv4 client of the dual-stack
// listener is written dotted, not as an IPv4-mapped IPv6 address.
QHostAddress peerAddressOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress peer(reinterpret_cast<sockaddr*>(&address));
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(ipv4);
    return peer;
}

// An IPv6 host holds a whole /64, so its failures and connections count
// together under the prefix.
std::string bucketOf(const QHostAddress& address, const std::string& host) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return host;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

}  // namespace

void RemoteHostCore::acceptConnection(qintptr descriptor, std::string generation) {
    auto connection = std::make_shared<RawConnection>(descriptor);
    const QHostAddress address = peerAddressOf(descriptor);
    std::string host =
        address.isNull() ? connection->endpointDescription() : address.toString().toStdString();
    std::string bucket = address.isNull() ? host : bucketOf(address, host);
    // A party at one address that keeps failing would otherwise cost the
    // core's queue a turn per connection: its failure limit is decided here.
    if (overFailureLimit(bucket)) {
        RemoteDiagnostics::emit([&] {
            return "host: refused " + host + " connection: over the limit of " +
                   std::to_string(configuration_.failedHandshakesPerMinutePerHost) + " failures a minute";
        });
        return;  // closed with the never-started connection
    }
    std::weak_ptr<RemoteHostCore> weak = weak_from_this();
    // A replay that came whole with its connection is refused here, before
    // the core sets anything up for it; it is still counted there.
    if (!address.isNull() && replayedAtOnce(descriptor)) {
        executor_.submit([weak, host = std::move(host), bucket = std::move(bucket), generation] {
            if (auto core = weak.lock()) core->refusedReplay(host, bucket, generation);
        });
        // Closed once its count is queued: whatever the party does after
        // seeing the close reaches the core after the count.
        connection.reset();
        return;
    }
    executor_.submit([weak, connection, host = std::move(host), bucket = std::move(bucket), generation] {
        // A refused connection is dropped with its object: never started, closed.
        if (auto core = weak.lock()) core->admit(connection, host, bucket, false, generation);
    });
}

QCoro::Task<bool> RemoteHostCore::acceptRelayStream(std::shared_ptr<ByteStream> stream, std::string host) {
    auto self = shared_from_this();
    // Every relayed stream comes from the relay's one address: each channel
    // is a host of its own.
    const QHostAddress address(QString::fromStdString(host));
    std::string bucket = address.isNull() ? host : bucketOf(address, host);
    if (auto relayed = std::dynamic_pointer_cast<RelayStream>(stream))
        bucket += " channel " + hexDigestString(relayed->id());
    auto work = [self, &stream, &host, &bucket] {
        return self->admit(stream, host, bucket, true, self->generation_);
    };
    co_return co_await executor_.run(work);
}

std::pair<std::size_t, std::size_t> RemoteHostCore::hostCounts(const std::string& bucket) {
    pruneFailures(bucket);
    const auto fromHost = failuresByHost_.find(bucket);
    const std::size_t failures = fromHost == failuresByHost_.end() ? 0 : fromHost->second.size();
    std::size_t waiting = 0;
    for (const auto& [id, entry] : unauthenticated_)
        if (entry.bucket == bucket) ++waiting;
    return {failures, waiting};
}

bool RemoteHostCore::admit(std::shared_ptr<ByteStream> stream, const std::string& host,
                           const std::string& bucket, bool viaRelay, const std::string& generation) {
    if (generation != generation_ || state_.which != ListenerState::Case::ready) {
        RemoteDiagnostics::emit([&] { return "host: refused " + host + " connection: not serving"; });
        return false;
    }
    const auto [n, waiting] = hostCounts(bucket);
    if (std::int64_t(n) >= configuration_.failedHandshakesPerMinutePerHost ||
        std::int64_t(waiting) >= configuration_.maximumUnauthenticatedPerHost) {
        RemoteDiagnostics::emit([&] {
            return "host: refused " + host + " connection: failures=" + std::to_string(failures_.size()) +
                   " fromHost=" + std::to_string(n) + " waitingFromHost=" + std::to_string(waiting) +
                   " connections=" + std::to_string(connectionTasks_.size());
        });
        return false;
    }
    if (std::int64_t(unauthenticated_.size()) >= configuration_.maximumUnauthenticatedConnections) {
        auto oldest = unauthenticated_.begin();
        for (auto it = unauthenticated_.begin(); it != unauthenticated_.end(); ++it)
            if (it->second.order < oldest->second.order) oldest = it;
        const std::string displaced = oldest->first;
        RemoteDiagnostics::emit([&] {
            return "host: conn " + displaced.substr(0, 6) + " displaced by a new connection from " + host;
        });
        dropConnection(displaced);
    }
    // Many failures of late shorten the handshake rather than refuse: a
    // device that completes it in time is still served.
    const bool throttled = std::int64_t(failures_.size()) >= configuration_.failedHandshakesPerMinute;
    const auto handshakeTimeout =
        throttled ? std::min(configuration_.throttledHandshakeTimeout, configuration_.handshakeTimeout)
                  : configuration_.handshakeTimeout;
    const std::string id = makeUuidString();
    RemoteDiagnostics::emit([&] {
        return "host: admit " + host + " conn " + id.substr(0, 6) +
               " connections=" + std::to_string(connectionTasks_.size() + 1) +
               " sessions=" + std::to_string(sessions_.size()) + (throttled ? " throttled" : "");
    });
    CancellationSource source;
    const CancellationToken token = source.token();
    connectionTasks_.emplace(id, std::move(source));
    unauthenticated_[id] = Unauthenticated{bucket, ++admissions_, std::nullopt};
    std::weak_ptr<RemoteHostCore> weak = weak_from_this();
    // The task enters the core after admission has returned, so it finds its entry.
    executor_.submit([weak, id, stream, host, bucket, viaRelay, handshakeTimeout, generation, token] {
        if (auto core = weak.lock())
            (void)core->connectionTask(id, stream, host, bucket, viaRelay, handshakeTimeout, generation,
                                       token);
    });
    return true;
}

void RemoteHostCore::dropConnection(const std::string& id) {
    unauthenticated_.erase(id);
    if (auto task = connectionTasks_.find(id); task != connectionTasks_.end()) task->second.cancel();
    if (auto channel = channels_.find(id); channel != channels_.end())
        (void)channel->second->rawStream()->cancel();
}

bool RemoteHostCore::repeatsAHandshake(const std::uint8_t* first, std::size_t size) const {
    if (size < 1 || handshakeModeFromByte(first[0]) != HandshakeMode::session) return false;
    const Bytes ephemeral(first + 1, first + 1 + std::min<std::size_t>(size - 1, 32));
    std::lock_guard lock(handshakeKeysMutex_);
    return handshakeKeys_.count(ephemeral) > 0;
}

bool RemoteHostCore::replayedAtOnce(qintptr descriptor) const {
    const int fd = static_cast<int>(descriptor);
    std::uint8_t header[2];
    if (::recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) != ssize_t(sizeof header)) return false;
    const std::size_t length = std::size_t(header[0]) * 256 + header[1];
    if (length < TransportFramer::minimumMessageLength) return false;
    Bytes framed(2 + length);
    if (::recv(fd, framed.data(), framed.size(), MSG_PEEK | MSG_DONTWAIT) != ssize_t(framed.size()))
        return false;
    if (!repeatsAHandshake(framed.data() + 2, length)) return false;
    std::uint8_t sink[4096];
    for (qint64 drained = 0; drained < RawConnection::readBufferSize;) {
        const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got <= 0) break;
        drained += got;
    }
    return true;
}

void RemoteHostCore::refusedReplay(const std::string& host, const std::string& bucket,
                                   const std::string& generation) {
    // Where admission would have refused the connection before reading it,
    // nothing is counted; otherwise it is the failure it would have ended in.
    if (generation != generation_ || state_.which != ListenerState::Case::ready) return;
    const auto [n, waiting] = hostCounts(bucket);
    if (std::int64_t(n) >= configuration_.failedHandshakesPerMinutePerHost ||
        std::int64_t(waiting) >= configuration_.maximumUnauthenticatedPerHost)
        return;
    RemoteDiagnostics::emit([&] { return "host: " + host + " repeated an earlier first message"; });
    RemoteDiagnostics::emit([&] {
        return "host: conn " + host +
               " ended in the handshake: " + RemoteError(RemoteError::Case::unauthorized).errorDescription();
    });
    recordFailure(bucket);
}

bool RemoteHostCore::rememberHandshakeKey(const Bytes& key) {
    std::lock_guard lock(handshakeKeysMutex_);
    if (!handshakeKeys_.insert(key).second) return false;
    handshakeKeyOrder_.push_back(key);
    while (std::int64_t(handshakeKeyOrder_.size()) > std::max(1, configuration_.rememberedHandshakeKeys)) {
        handshakeKeys_.erase(handshakeKeyOrder_.front());
        handshakeKeyOrder_.pop_front();
    }
    return true;
}

RemoteDate RemoteHostCore::failureCutoff() const {
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(configuration_.failureWindow);
    return date() - std::chrono::duration<double>(double(window.count()));
}

bool RemoteHostCore::overFailureLimit(const std::string& bucket) const {
    std::lock_guard lock(overLimitMutex_);
    const auto found = overLimit_.find(bucket);
    return found != overLimit_.end() && !(found->second < failureCutoff());
}

void RemoteHostCore::publishFailures(const std::string& bucket, const std::deque<RemoteDate>* dates) {
    const auto limit = std::size_t(std::max(configuration_.failedHandshakesPerMinutePerHost, 0));
    // Admission counts the failures from the first one still in the window
    // on: the host is over its limit while any of the dates up to the
    // limit-th newest is in it (the newest of them, unless the clock went back).
    std::optional<RemoteDate> counted;
    if (dates && limit > 0 && dates->size() >= limit)
        counted = *std::max_element(dates->begin(), dates->end() - std::ptrdiff_t(limit - 1));
    std::lock_guard lock(overLimitMutex_);
    if (counted)
        overLimit_[bucket] = *counted;
    else
        overLimit_.erase(bucket);
}

void RemoteHostCore::pruneFailures(const std::string& bucket) {
    const RemoteDate cutoff = failureCutoff();
    auto prune = [&](const std::string& host) {
        const auto found = failuresByHost_.find(host);
        if (found == failuresByHost_.end()) return;
        auto& dates = found->second;
        if (dates.empty() || !(dates.front() < cutoff)) return;
        while (!dates.empty() && dates.front() < cutoff) dates.pop_front();
        publishFailures(host, dates.empty() ? nullptr : &dates);
        if (dates.empty()) failuresByHost_.erase(found);
    };
    // A party at many hosts (a relay's fresh channels) leaves many buckets:
    // each is visited only when one of its failures leaves the window.
    while (!failures_.empty() && failures_.front().first < cutoff) {
        const std::string host = std::move(failures_.front().second);
        failures_.pop_front();
        prune(host);
    }
    prune(bucket);
}

void RemoteHostCore::recordFailure(const std::string& bucket) {
    const RemoteDate now = date();
    failures_.emplace_back(now, bucket);
    auto& dates = failuresByHost_[bucket];
    dates.push_back(now);
    publishFailures(bucket, &dates);
}

}  // namespace pax
