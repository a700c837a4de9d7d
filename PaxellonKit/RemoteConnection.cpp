#include "PaxellonKit/RemoteConnection.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/SecureChannel.h"
#include "Platform/Completion.h"

#include "Platform/TaskGroup.h"
#include "Platform/ThreadPools.h"
#include "Platform/WriteBuffers.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pax {

namespace {

constexpr std::string_view eventsFeature = "events";

// Delivers a "host.events" frame; anything else, or a body that does not
// decode, is dropped.
void deliverEvent(const Frame& frame, HostEventStream* sink) {
    if (!sink || frame.header.op != RemoteOp::hostEvents) return;
    try {
        sink->offer(RemoteProtocol::decodeBody<HostEventDTO>(frame.body));
    } catch (const std::exception&) {
    }
}

RemoteError deniedBy(const FrameHeader& header) {
    return RemoteError::fromErrorFrame(header);
}

RemoteResponse responseOf(const Frame& frame) {
    RemoteResponse response;
    response.status = frame.header.status.value_or(200);
    response.meta = frame.header.meta.value_or(std::map<std::string, std::string>{});
    response.body = frame.body;
    return response;
}

RemoteResponse responseOf(Frame&& frame) {
    RemoteResponse response;
    response.status = frame.header.status.value_or(200);
    response.meta = std::move(frame.header.meta).value_or(std::map<std::string, std::string>{});
    response.body = std::move(frame.body);
    return response;
}

bool hasMore(const Frame& frame) {
    return frame.header.meta && frame.header.meta->count(std::string(RemoteOp::metaMore)) > 0;
}

// An error frame of id 0 after the greeting: the host ends the session with
// that refusal (this device was removed, sharing was turned off).
bool endsTheSession(const FrameHeader& header) {
    return header.kind == FrameKind::error && header.id == 0;
}

// The first frame of a reply must be the request's response or error.
void checkFirst(const Frame& frame, std::uint32_t id) {
    if (endsTheSession(frame.header)) throw deniedBy(frame.header);
    if (frame.header.id != id) throw RemoteError(RemoteError::Case::protocolViolation);
    if (frame.header.kind == FrameKind::error) throw deniedBy(frame.header);
    if (frame.header.kind != FrameKind::response) throw RemoteError(RemoteError::Case::protocolViolation);
}

[[noreturn]] void violation() {
    throw RemoteError(RemoteError::Case::protocolViolation);
}

// The byte count a streamed reply announces in its meta "length".
std::int64_t announcedLength(const RemoteResponse& response) {
    const auto found = response.meta.find(std::string(RemoteOp::metaLength));
    if (found == response.meta.end()) violation();
    const std::string& text = found->second;
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) violation();
    return value;
}

// A cancel frame for a request the caller gave up on; a failure to send it
// shows in the reply's own exchange.
QCoro::Task<> sendCancelFrame(std::shared_ptr<SecureChannel> channel, std::uint32_t id) {
    Frame frame;
    frame.header.kind = FrameKind::cancel;
    frame.header.id = id;
    try {
        co_await channel->send(frame);
    } catch (...) {
    }
}

bool closesOnDenial(std::int64_t status) {
    return status == 401 || status == 403 || status == 503;
}

}  // namespace

// --- HostEventStream

QCoro::Task<std::optional<HostEventDTO>> HostEventStream::next() {
    std::shared_ptr<Completion<std::optional<HostEventDTO>>> waiter;
    {
        std::lock_guard lock(mutex_);
        if (pending_) co_return std::exchange(pending_, std::nullopt);
        if (finished_) co_return std::nullopt;
        waiter = std::make_shared<Completion<std::optional<HostEventDTO>>>();
        waiter_ = waiter;
    }
    co_return co_await waiter->take();
}

void HostEventStream::offer(HostEventDTO event) {
    std::shared_ptr<Completion<std::optional<HostEventDTO>>> waiter;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        waiter = std::exchange(waiter_, nullptr);
        if (!waiter) {
            pending_ = std::move(event);
            return;
        }
    }
    waiter->setValue(std::move(event));
}

void HostEventStream::finish() {
    std::shared_ptr<Completion<std::optional<HostEventDTO>>> waiter;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter) waiter->setValue(std::nullopt);
}

bool HostEventStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// --- RemoteConnection

namespace {

// The idle reader: delivers events until the first other frame, which it
// hands to the request that takes it over. A read failure ends the event
// stream and closes the byte stream; the next request reports it. The host's
// refusal closes the connection with it first, so that whoever sees the
// events end finds the refusal there.
QCoro::Task<> watchEvents(std::weak_ptr<RemoteConnection> connection, std::shared_ptr<SecureChannel> channel,
                          std::shared_ptr<HostEventStream> sink, std::shared_ptr<Completion<Frame>> result) {
    std::exception_ptr failure;
    std::optional<RemoteError> refusal;
    try {
        for (;;) {
            Frame frame = co_await channel->receive();
            if (frame.header.kind == FrameKind::event) {
                deliverEvent(frame, sink.get());
                continue;
            }
            if (endsTheSession(frame.header)) {
                refusal = deniedBy(frame.header);
                failure = std::make_exception_ptr(*refusal);
                break;
            }
            result->setValue(std::move(frame));
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (refusal)
        if (auto owner = connection.lock()) co_await owner->close(*refusal);
    sink->finish();
    try {
        co_await channel->close();
    } catch (...) {
    }
    result->setError(failure);
}

}  // namespace

RemoteConnection::RemoteConnection(std::shared_ptr<SecureChannel> channel, RemotePublicIdentity host,
                                   HostHello hostHello, std::optional<ClientHello> clientHello)
    : channel_(std::move(channel)),
      host_(std::move(host)),
      hostHello_(std::move(hostHello)),
      events_(std::make_shared<HostEventStream>()) {
    if (clientHello) {
        for (const auto& feature : clientHello->features)
            if (hostHello_.features.count(feature)) negotiatedFeatures_.insert(feature);
        receivesEvents_ = negotiatedFeatures_.count(std::string(eventsFeature)) > 0;
    }
}

RemoteConnection::~RemoteConnection() = default;

std::shared_ptr<RemoteConnection> RemoteConnection::create(std::shared_ptr<SecureChannel> channel,
                                                           RemotePublicIdentity host, HostHello hostHello,
                                                           std::optional<ClientHello> clientHello) {
    std::shared_ptr<RemoteConnection> connection(new RemoteConnection(
        std::move(channel), std::move(host), std::move(hostHello), std::move(clientHello)));
    if (!connection->receivesEvents_) {
        connection->events_->finish();
        return connection;
    }
    WatcherResult watcher;
    {
        std::lock_guard lock(connection->mutex_);
        watcher = connection->watcherToStartLocked();
    }
    connection->startWatcher(watcher);
    return connection;
}

bool RemoteConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string RemoteConnection::transportDescription() const {
    return channel_->raw().endpointDescription();
}

RemoteConnection::WatcherResult RemoteConnection::watcherToStartLocked() {
    if (!receivesEvents_ || closed_ || watcher_) return nullptr;
    watcher_ = std::make_shared<Completion<Frame>>();
    return watcher_;
}

void RemoteConnection::startWatcher(const WatcherResult& result) {
    if (!result) return;
    // Started from the connection's own executor: a context of the runtime,
    // whatever thread released the gate.
    executor_.submit([weak = weak_from_this(), channel = channel_, sink = events_, result] {
        watchEvents(weak, channel, sink, result);
    });
}

void RemoteConnection::abortStream() {
    executor_.submit([channel = channel_] { channel->close(); });
}

// --- The gate

QCoro::Task<> RemoteConnection::acquire(bool read, RemoteRequestScheduling scheduling,
                                        CancellationToken cancellation) {
    cancellation.throwIfCancelled();
    std::shared_ptr<Completion<Done>> continuation;
    std::uint64_t id = 0;
    std::vector<Pending> superseded;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw closeReason_;
        if (!inFlight_) {
            inFlight_ = true;
            co_return;
        }
        Pending entry;
        entry.id = id = nextWaiterID_++;
        entry.read = read;
        entry.scheduling = read ? scheduling : RemoteRequestScheduling::normal();
        entry.continuation = continuation = std::make_shared<Completion<Done>>();
        if (entry.read && entry.scheduling.latestKey) {
            // Only the reads behind the last queued write can be replaced.
            auto lastWrite = std::find_if(waiters_.rbegin(), waiters_.rend(),
                                          [](const Pending& pending) { return !pending.read; });
            auto runStart = lastWrite.base();
            for (auto it = runStart; it != waiters_.end();) {
                if (it->read && it->scheduling.latestKey == entry.scheduling.latestKey) {
                    superseded.push_back(std::move(*it));
                    it = waiters_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        waiters_.push_back(std::move(entry));
    }
    for (auto& old : superseded) old.continuation->setError(std::make_exception_ptr(CancelledError()));
    // Registered after queuing: a caller already cancelled is taken out at once.
    CancellationRegistration registration = cancellation.onCancel([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->cancelWaiter(id);
    });
    std::exception_ptr failure;
    try {
        co_await continuation->take();
    } catch (...) {
        failure = std::current_exception();
    }
    registration.reset();
    if (failure) std::rethrow_exception(failure);
    // Handed the gate: pass it on when no longer wanted.
    if (cancellation.isCancelled()) {
        release();
        throw CancelledError();
    }
    std::optional<RemoteError> closedWith;
    {
        std::lock_guard lock(mutex_);
        if (closed_) closedWith = closeReason_;
    }
    if (closedWith) {
        release();
        throw *closedWith;
    }
}

void RemoteConnection::cancelWaiter(std::uint64_t id) {
    std::shared_ptr<Completion<Done>> continuation;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(waiters_.begin(), waiters_.end(),
                               [id](const Pending& pending) { return pending.id == id; });
        if (it == waiters_.end()) return;
        continuation = it->continuation;
        waiters_.erase(it);
    }
    continuation->setError(std::make_exception_ptr(CancelledError()));
}

void RemoteConnection::release() {
    WatcherResult watcher;
    std::shared_ptr<Completion<Done>> chosen;
    {
        std::lock_guard lock(mutex_);
        watcher = watcherToStartLocked();
        if (waiters_.empty()) {
            inFlight_ = false;
        } else {
            // Reads at the head may pass each other by priority, never a write.
            auto pick = waiters_.begin();
            if (pick->read) {
                for (auto it = std::next(pick); it != waiters_.end() && it->read; ++it)
                    if (it->scheduling.priority > pick->scheduling.priority) pick = it;
            }
            chosen = pick->continuation;
            waiters_.erase(pick);
        }
    }
    startWatcher(watcher);
    if (chosen) chosen->setValue(Done{});
}

// --- Requests

// Whether the host is to be told that a read's caller gave up: the cancel
// frame goes out once the request frame has, never before it.
struct RemoteConnection::CancelNotice {
    std::mutex mutex;
    bool sent = false;
    bool cancelled = false;

    void requestSent(const std::shared_ptr<SecureChannel>& channel, std::uint32_t id) {
        {
            std::lock_guard lock(mutex);
            sent = true;
            if (!cancelled) return;
        }
        (void)sendCancelFrame(channel, id);
    }
    void callerCancelled(const std::shared_ptr<SecureChannel>& channel, std::uint32_t id) {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            if (!sent) return;
        }
        (void)sendCancelFrame(channel, id);
    }
};

std::pair<std::uint32_t, RemoteConnection::WatcherResult> RemoteConnection::beginExchange() {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = nextID_++;
    return {id, std::exchange(watcher_, nullptr)};
}

QCoro::Task<Frame> RemoteConnection::readFrameDeliveringEvents(std::shared_ptr<SecureChannel> channel,
                                                               std::shared_ptr<HostEventStream> sink) {
    for (;;) {
        Frame frame = co_await channel->receive();
        if (frame.header.kind != FrameKind::event) co_return frame;
        deliverEvent(frame, sink.get());
    }
}

QCoro::Task<Frame> RemoteConnection::firstReplyFrame(WatcherResult watcher) {
    if (watcher) co_return co_await watcher->take();
    co_return co_await readFrameDeliveringEvents(channel_, receivesEvents_ ? events_ : nullptr);
}

QCoro::Task<RemoteResponse> RemoteConnection::exchange(Frame request, WatcherResult watcher,
                                                       std::shared_ptr<CancelNotice> notice,
                                                       CancellationToken token) {
    // Reads and writes of the stream do not see the token: when the timer
    // wins, closing the stream ends them (the connection closes anyway).
    CancellationRegistration registration = token.onCancel([this] { abortStream(); });
    const std::uint32_t id = request.header.id;
    co_await channel_->send(request);
    if (notice) notice->requestSent(channel_, id);
    // A host that never ends its reply must not fill the memory.
    const std::int64_t limit = RemoteLimits::maxReplyBytes(request.header.op.value_or(std::string()));
    // The reply is awaited, received and opened on a queue of the kit's own,
    // as a streamed reply's are, not in the caller's context (often the main
    // thread): the chunks after the first frame are read on from where it
    // arrived, without waiting for the caller's thread to take the frame
    // first while they pile up.
    auto reply = [&]() -> QCoro::Task<RemoteResponse> {
        Frame first = co_await firstReplyFrame(watcher);
        checkFirst(first, id);
        if (std::int64_t(first.body.size()) > limit) violation();
        const bool more = hasMore(first);
        RemoteResponse response = responseOf(std::move(first));
        if (more) co_await receivePieces(id, limit, response.body);
        co_return response;
    };
    const ExecutionContext queue = ExecutionContext::threadPool(&threadPool(Pool::rawConnections));
    co_return co_await runIn(queue, reply);
}

QCoro::Task<> RemoteConnection::receivePieces(std::uint32_t id, std::int64_t limit, Bytes& body) {
    HostEventStream* sink = receivesEvents_ ? events_.get() : nullptr;
    for (;;) {
        // Each piece goes from where it was opened straight onto the body.
        const FrameCodec::FrameView frame = co_await channel_->receiveView();
        if (frame.header.kind == FrameKind::event) {
            deliverEvent(Frame{frame.header, Bytes(frame.body.begin(), frame.body.end())}, sink);
            continue;
        }
        if (endsTheSession(frame.header)) throw deniedBy(frame.header);
        if (frame.header.id != id) throw RemoteError(RemoteError::Case::protocolViolation);
        switch (frame.header.kind) {
            case FrameKind::chunk:
                if (std::int64_t(frame.body.size()) > limit - std::int64_t(body.size())) violation();
                // The reply's length is not announced: the room doubles, so
                // the body is moved a few times in all rather than per piece.
                if (body.capacity() - body.size() < frame.body.size())
                    reserveForWriting(body, std::max(body.size() + frame.body.size(), 2 * body.capacity()));
                body.insert(body.end(), frame.body.begin(), frame.body.end());
                break;
            case FrameKind::end:
                co_return;
            case FrameKind::error:
                throw deniedBy(frame.header);
            default:
                throw RemoteError(RemoteError::Case::protocolViolation);
        }
    }
}

QCoro::Task<> RemoteConnection::failRequest(std::exception_ptr error, bool timedOut) {
    if (timedOut) {
        co_await close(RemoteError(RemoteError::Case::disconnected));
        release();
        throw RemoteError(RemoteError::Case::timeout);
    }
    std::optional<RemoteError> remote;
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& failure) {
        remote = failure;
    } catch (...) {
    }
    if (remote && remote->which() == RemoteError::Case::denied) {
        if (closesOnDenial(remote->status())) co_await close(*remote);
        release();
        throw *remote;
    }
    co_await close(RemoteError(RemoteError::Case::disconnected));
    release();
    if (remote) throw *remote;
    throw RemoteError(RemoteError::Case::disconnected);
}

QCoro::Task<RemoteResponse> RemoteConnection::request(std::string op, std::optional<Meta> meta, Bytes body,
                                                      std::chrono::nanoseconds timeout,
                                                      RemoteRequestScheduling scheduling,
                                                      CancellationToken cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw closeReason_;
    }
    const bool read = RemoteOp::libraryReads().count(op) > 0;
    co_await acquire(read, scheduling, cancellation);
    if (cancellation.isCancelled()) {
        release();
        throw CancelledError();
    }
    std::optional<RemoteError> closedWith;
    {
        std::lock_guard lock(mutex_);
        if (closed_) closedWith = closeReason_;
    }
    if (closedWith) {
        release();
        throw *closedWith;
    }
    auto [id, watcher] = beginExchange();
    Frame frame;
    frame.header.kind = FrameKind::request;
    frame.header.id = id;
    frame.header.op = op;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);

    // The exchange is a task of its own, not the caller's: a reply is always
    // read to its end, whether or not anyone still waits for it.
    const bool cancellable = read && cancellation.canBeCancelled();
    auto notice = cancellable ? std::make_shared<CancelNotice>() : nullptr;
    auto outcome = Completion<RemoteResponse>::make();
    (void)runExchange(shared_from_this(), std::move(frame), std::move(watcher), timeout, notice, outcome);
    if (!cancellable) co_return co_await outcome->take();
    std::optional<RemoteResponse> response;
    try {
        response = co_await outcome->take(cancellation);
    } catch (const CancelledError&) {
        // Given up while the host works on it: the host is told, and the
        // reply is read and dropped when it comes. A write's reply is always
        // waited for, since the host acts on it.
        if (!outcome->isDone()) notice->callerCancelled(channel_, id);
        throw;
    }
    if (cancellation.isCancelled()) throw CancelledError();
    co_return std::move(*response);
}

QCoro::Task<> RemoteConnection::runExchange(std::shared_ptr<RemoteConnection> self, Frame request,
                                            WatcherResult watcher, std::chrono::nanoseconds timeout,
                                            std::shared_ptr<CancelNotice> notice,
                                            std::shared_ptr<Completion<RemoteResponse>> outcome) {
    auto work = [self, frame = std::move(request), watcher = std::move(watcher),
                 notice](CancellationToken token) -> QCoro::Task<RemoteResponse> {
        return self->exchange(frame, watcher, notice, token);
    };
    std::exception_ptr failure;
    bool timedOut = false;
    RemoteResponse response;
    try {
        response = co_await withTimeout<ContinuousClock>(timeout, work);
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut || failure) {
        try {
            co_await self->failRequest(failure, timedOut);
        } catch (...) {
            outcome->setError(std::current_exception());
        }
        co_return;
    }
    self->release();
    outcome->setValue(std::move(response));
}

QCoro::Task<RemoteResponse> RemoteConnection::streamExchange(Frame request, WatcherResult watcher,
                                                             std::shared_ptr<RemoteBodySink> sink,
                                                             std::chrono::nanoseconds timeout,
                                                             CancellationToken token) {
    const std::uint32_t id = request.header.id;
    auto first = [this, &request, &watcher](CancellationToken raceToken) -> QCoro::Task<Frame> {
        CancellationRegistration registration = raceToken.onCancel([this] { abortStream(); });
        co_await channel_->send(request);
        co_return co_await firstReplyFrame(watcher);
    };
    const Frame head = co_await withTimeout<ContinuousClock>(timeout, first, token);
    checkFirst(head, id);
    RemoteResponse response = responseOf(head);
    response.body.clear();
    // The body is exactly as long as the reply announced: no byte more is
    // taken, and one ending short is no body.
    const std::int64_t length = announcedLength(response);
    std::int64_t received = std::int64_t(head.body.size());
    if (received > length) violation();
    sink->expectBytes(length);
    if (!head.body.empty()) co_await sink->write(head.body);
    if (!hasMore(head)) {
        if (received != length) violation();
        co_await sink->finish();
        co_return response;
    }
    // The chunks are received, opened and handed over on a queue of the kit's
    // own, not in the caller's context (often the main thread): there the
    // next frame is received and opened while the sink stores the last.
    auto chunks = [&]() -> QCoro::Task<> {
        co_await receiveChunks(id, length, received, sink, timeout, token);
    };
    const ExecutionContext queue = ExecutionContext::threadPool(&threadPool(Pool::rawConnections));
    co_await runIn(queue, chunks);
    co_return response;
}

QCoro::Task<> RemoteConnection::receiveChunks(std::uint32_t id, std::int64_t length, std::int64_t received,
                                              std::shared_ptr<RemoteBodySink> sink,
                                              std::chrono::nanoseconds timeout, CancellationToken token) {
    std::shared_ptr<HostEventStream> events = receivesEvents_ ? events_ : nullptr;
    auto next = [this, &events](CancellationToken raceToken) -> QCoro::Task<Frame> {
        CancellationRegistration registration = raceToken.onCancel([this] { abortStream(); });
        co_return co_await readFrameDeliveringEvents(channel_, events);
    };
    // At most one piece is being stored while the next frame is read.
    TaskGroup storing;
    auto store = [&storing, &sink](Bytes piece) {
        storing.start([sink, piece = std::move(piece)]() mutable -> QCoro::Task<> {
            co_await sink->write(std::move(piece));
        });
    };
    std::exception_ptr failure;
    try {
        for (;;) {
            Frame frame = co_await withTimeout<ContinuousClock>(timeout, next, token);
            if (frame.header.id != id) throw RemoteError(RemoteError::Case::protocolViolation);
            if (frame.header.kind == FrameKind::chunk) {
                if (std::int64_t(frame.body.size()) > length - received) violation();
                received += std::int64_t(frame.body.size());
                co_await storing.wait();
                if (!frame.body.empty()) store(std::move(frame.body));
                continue;
            }
            co_await storing.wait();
            if (frame.header.kind == FrameKind::end) {
                if (received != length) violation();
                co_await sink->finish();
                break;
            }
            if (frame.header.kind == FrameKind::error) throw deniedBy(frame.header);
            throw RemoteError(RemoteError::Case::protocolViolation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A piece still being stored ends before the caller cancels the sink;
        // its own failure, if any, follows from this one.
        try {
            co_await storing.wait();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<RemoteResponse> RemoteConnection::streamRequest(std::string op, std::optional<Meta> meta,
                                                            Bytes body, std::shared_ptr<RemoteBodySink> sink,
                                                            std::chrono::nanoseconds timeout,
                                                            CancellationToken cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw closeReason_;
    }
    std::exception_ptr gateFailure;
    try {
        co_await acquire(false, RemoteRequestScheduling::normal(), cancellation);
    } catch (...) {
        gateFailure = std::current_exception();
    }
    if (gateFailure) {
        co_await sink->cancel();
        std::rethrow_exception(gateFailure);
    }
    std::optional<RemoteError> closedWith;
    {
        std::lock_guard lock(mutex_);
        if (closed_) closedWith = closeReason_;
    }
    if (closedWith) {
        co_await sink->cancel();
        release();
        throw *closedWith;
    }
    auto [id, watcher] = beginExchange();
    Frame frame;
    frame.header.kind = FrameKind::request;
    frame.header.id = id;
    frame.header.op = op;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);

    std::exception_ptr failure;
    bool timedOut = false;
    RemoteResponse response;
    try {
        response = co_await streamExchange(std::move(frame), std::move(watcher), sink, timeout, cancellation);
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut || failure) {
        try {
            co_await sink->cancel();
        } catch (...) {
        }
        co_await failRequest(failure, timedOut);
    }
    release();
    co_return response;
}

// --- Closing

QCoro::Task<> RemoteConnection::close() {
    co_await close(RemoteError(RemoteError::Case::disconnected));
}

QCoro::Task<> RemoteConnection::close(RemoteError reason) {
    std::deque<Pending> waiters;
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
        closed_ = true;
        closeReason_ = reason;
        waiters = std::exchange(waiters_, {});
        // A running watcher ends when the stream closes below.
        watcher_ = nullptr;
    }
    for (auto& waiter : waiters) waiter.continuation->setError(std::make_exception_ptr(reason));
    events_->finish();
    try {
        co_await channel_->close();
    } catch (...) {
    }
}

QCoro::Task<> RemoteConnection::closeWhenIdle() {
    if (isClosed()) co_return;
    bool acquired = false;
    try {
        co_await acquire(false, RemoteRequestScheduling::normal());
        acquired = true;
    } catch (...) {
    }
    if (!acquired) co_return;
    co_await close();
    release();
}

}  // namespace pax
