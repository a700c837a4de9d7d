/*
 * Carries many relay channels over one WebSocket for a host, or a single channel for a client.
 * start launches receiveLoop, whose first message must be the relay's ready text; after that,
 * binary messages go to their channel's stream, and text on the host is a pong or the answer to a
 * control request. The background loops and timers hold weak references while they wait, so
 * dropping the last owner ends the connection. Shared state sits behind mutex_. Errors, timeouts,
 * cancellation and destruction all end in shutdown, which settles the waiters and fails the
 * streams.
 */
#include "PaxellonKit/RelayMux.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "Platform/Completion.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace pax {

namespace {

using json = nlohmann::json;

std::exception_ptr relayFailure(RelayError::Case which) {
    return std::make_exception_ptr(RelayError(which));
}

// Inside a message handler this ends the connection, because receiveLoop catches it and shuts
// down. Thrown from start, openChannel or control, it goes to the caller instead.
[[noreturn]] void violation() {
    throw RelayError(RelayError::Case::protocolViolation);
}

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// A positive integer that fits an int, else none.
std::optional<int> positiveInteger(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // Each signedness is read in its own type before the range check, so 2147483648 gives none
    // instead of wrapping to a negative int.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value <= 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::string relayChannelTag(const Bytes& id) {
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    // At most three bytes are used: an id starting AB 01 FF gives "ab01ff", and a shorter id gives
    // a shorter tag.
    for (std::size_t i = 0; i < 3 && i < id.size(); ++i) {
        tag += digits[id[i] >> 4];
        tag += digits[id[i] & 0x0F];
    }
    return tag;
}

std::string relayDurationText(std::chrono::nanoseconds duration) {
    char text[48];
    // Nanoseconds become seconds with three decimals: 1500000000 gives "1.500 seconds". Even the
    // longest 64-bit count fits well within the 48 characters.
    std::snprintf(text, sizeof text, "%.3f seconds", static_cast<double>(duration.count()) / 1e9);
    return text;
}

// MARK: records

std::optional<RelayKeepalive> RelayKeepalive::fromJSON(std::string_view text) {
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto ping = value.find("ping");
    const auto pong = value.find("pong");
    if (ping == value.end() || pong == value.end() || !ping->is_string() || !pong->is_string())
        return std::nullopt;
    RelayKeepalive keepalive{ping->get<std::string>(), pong->get<std::string>()};
    auto usable = [](const std::string& s) {
        // The bracket rule keeps these texts from looking like JSON objects or arrays: handleText
        // compares with the pong first, so a pong shaped like a control reply would swallow that
        // reply.
        return !s.empty() && s.size() <= 64 && s.front() != '{' && s.front() != '[';
    };
    if (keepalive.ping == keepalive.pong || !usable(keepalive.ping) || !usable(keepalive.pong))
        return std::nullopt;
    return keepalive;
}

std::optional<RelayControlReply> RelayControlReply::fromJSON(std::string_view text) {
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    RelayControlReply reply;
    const auto event = value.find("event");
    if (event == value.end() || !event->is_string()) return std::nullopt;
    if (*event == "ack")
        reply.event = Event::ack;
    else if (*event == "nack")
        reply.event = Event::nack;
    else
        return std::nullopt;
    const auto op = value.find("op");
    if (op == value.end() || !op->is_string() || op->get_ref<const std::string&>().empty())
        return std::nullopt;
    reply.op = op->get<std::string>();
    if (auto reason = value.find("reason"); reason != value.end() && reason->is_string())
        reply.reason = reason->get<std::string>();
    if (auto exp = value.find("exp"); exp != value.end() && exp->is_number_integer())
        reply.exp = exp->get<std::int64_t>();
    if (auto seq = value.find("seq"); seq != value.end() && seq->is_number()) {
        if (seq->is_number_float()) {
            // A sequence number written as a float is accepted and cut towards zero, 12.0 giving
            // 12. The bound lies just inside the 64-bit range, since converting a double beyond
            // that range is undefined; larger values leave seq unset.
            const double number = seq->get<double>();
            if (number >= -9.2e18 && number <= 9.2e18) reply.seq = static_cast<std::int64_t>(number);
        } else {
            reply.seq = seq->get<std::int64_t>();
        }
    }
    if (auto closed = value.find("closed"); closed != value.end() && closed->is_number_integer())
        reply.closed = closed->get<std::int64_t>();
    return reply;
}

// MARK: life

std::string_view RelayMux::roleText(Role role) {
    // handleReady compares the relay's "role" with exactly these words, so changing one makes
    // every start in that role fail.
    return role == Role::host ? "host" : "client";
}

std::optional<RelayMux::Role> RelayMux::roleFromText(std::string_view text) {
    if (text == "host") return Role::host;
    if (text == "client") return Role::client;
    return std::nullopt;
}

// The object has to be owned by a shared_ptr, because start and makeStream hand out
// weak_from_this.
std::shared_ptr<RelayMux> RelayMux::make(std::shared_ptr<RelayWebSocket> socket, Role role,
                                         std::string origin, Options options) {
    return std::make_shared<RelayMux>(std::move(socket), role, std::move(origin), std::move(options));
}

std::shared_ptr<RelayMux> RelayMux::make(std::shared_ptr<RelayWebSocket> socket, Role role,
                                         std::string origin) {
    return make(std::move(socket), role, std::move(origin), Options{});
}

RelayMux::RelayMux(std::shared_ptr<RelayWebSocket> socket, Role role, std::string origin, Options options)
    : socket_(std::move(socket)), role_(role), origin_(std::move(origin)), options_(std::move(options)) {
    if (options_.creditWindow < RelayCreditLedger::smallestWindow) violation();
}

// Whoever still waits on a channel, a control reply or a stream is released here with the closed
// failure, or with a null stream from nextChannel, unless an earlier shutdown did so.
RelayMux::~RelayMux() {
    shutdown(nullptr);
}

std::optional<int> RelayMux::admissionVersion() const {
    std::lock_guard lock(mutex_);
    return admissionVersion_;
}
bool RelayMux::supportsPairingApproval() const {
    std::lock_guard lock(mutex_);
    return supportsPairingApproval_;
}
std::optional<int> RelayMux::controlVersion() const {
    std::lock_guard lock(mutex_);
    return controlVersion_;
}
std::optional<RelayKeepalive> RelayMux::keepalive() const {
    std::lock_guard lock(mutex_);
    return keepalive_;
}
std::int64_t RelayMux::pongCount() const {
    std::lock_guard lock(mutex_);
    return pongs_;
}
bool RelayMux::isStopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}
bool RelayMux::isReady() const {
    std::lock_guard lock(mutex_);
    return ready_;
}
std::exception_ptr RelayMux::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

QCoro::Task<> RelayMux::start(CancellationToken token) {
    // One completion decides the outcome: handleReady settles it on success, shutdown on a
    // timeout, a cancel or a socket failure. started_ is never cleared, so a second call throws,
    // as does a call after shutdown.
    auto waiter = std::make_shared<Completion<Done>>();
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || started_) violation();
        started_ = true;
        // Stored before the socket is resumed, so that even an immediate ready message finds the
        // waiter.
        readyWaiter_ = waiter;
    }
    socket_->resume();
    std::weak_ptr<RelayMux> weak = weak_from_this();
    receiveLoop(weak, socket_);
    CancellationSource timer;
    readyTimer(weak, options_.readyTimeout, timer.token());
    // Cancelling start stops the whole connection; the wait below then ends with CancelledError,
    // unless another failure came first.
    auto registration = token.onCancel([weak] {
        if (auto self = weak.lock()) self->shutdown(std::make_exception_ptr(CancelledError()));
    });
    std::exception_ptr error;
    try {
        co_await waiter->take();
    } catch (...) {
        error = std::current_exception();
    }
    // Dropped as soon as the wait is over, so a later cancel of the token no longer shuts down a
    // running connection.
    registration.reset();
    timer.cancel();
    if (error) std::rethrow_exception(error);
}

QCoro::Task<> RelayMux::readyTimer(std::weak_ptr<RelayMux> weak, std::chrono::nanoseconds timeout,
                                   CancellationToken token) {
    try {
        co_await sleepFor<ContinuousClock>(timeout, token);
    } catch (...) {
        if (token.isCancelled()) co_return;
    }
    if (token.isCancelled()) co_return;
    if (auto self = weak.lock()) self->shutdown(relayFailure(RelayError::Case::timeout));
}

QCoro::Task<> RelayMux::receiveLoop(std::weak_ptr<RelayMux> weak, std::shared_ptr<RelayWebSocket> socket) {
    // Its own serial queue: frames are handled one at a time, in order, off the caller's thread.
    co_await resumeOnThreadPool();
    for (;;) {
        {
            // The strong reference ends with this block. Held across the receive below, it would
            // keep the object alive for as long as the socket stayed quiet, and the destructor
            // could not close it.
            auto self = weak.lock();
            if (!self || self->isStopped()) co_return;
        }
        RelayWebSocketMessage message;
        std::exception_ptr error;
        try {
            message = co_await socket->receive();
        } catch (...) {
            error = std::current_exception();
        }
        auto self = weak.lock();
        if (!self) co_return;
        if (!error) {
            try {
                // An exception from a handler is treated like a socket error: either one ends the
                // loop and the connection.
                self->handle(std::move(message));
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            self->receiveFailed(error);
            co_return;
        }
    }
}

void RelayMux::receiveFailed(std::exception_ptr error) {
    bool log = false;
    std::size_t channels = 0;
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        // shutdown closes the socket itself, so a receive that fails after that is expected and
        // not logged.
        log = !stopped_;
        channels = channels_.size();
        ready = ready_;
    }
    if (log)
        RemoteDiagnostics::emit([&] {
            return "relay " + std::string(roleText(role_)) + " socket ended: " + describe(error) + " " +
                   socket_->summary() + " channels=" + std::to_string(channels) +
                   " ready=" + (ready ? "true" : "false");
        });
    shutdown(error);
}

// The first caller decides what failure_ holds and later calls return at once: after a keepalive
// timeout, the socket error that follows does not replace it. A null error becomes closed.
void RelayMux::shutdown(std::exception_ptr error) {
    std::shared_ptr<Completion<Done>> readyWaiter;
    std::map<Bytes, std::shared_ptr<RelayStream>> channels;
    std::deque<std::shared_ptr<Completion<std::shared_ptr<RelayStream>>>> openWaiters;
    std::map<std::uint32_t, ControlWaiter> pending;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        if (!failure_) failure_ = error ? error : relayFailure(RelayError::Case::closed);
        failure = failure_;
        // Everything is moved out under the lock and settled after its release, so a resumed
        // waiter or a failing stream can call back into this class and take mutex_.
        readyWaiter = std::exchange(readyWaiter_, nullptr);
        channels.swap(channels_);
        openWaiters.swap(openWaiters_);
        pending.swap(pendingControl_);
        pendingOpens_.clear();
    }
    heartbeat_.cancel();
    socket_->close();
    if (readyWaiter) readyWaiter->setError(failure);
    // nextChannel reports the end as a null stream, not as an exception.
    for (auto& waiter : openWaiters) waiter->setValue(nullptr);
    for (auto& [id, waiter] : pending) waiter->setError(failure);
    for (auto& [id, stream] : channels) stream->fail(failure);
}

// MARK: messages

void RelayMux::handle(RelayWebSocketMessage message) {
    bool ready;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        ready = ready_;
        // Counts messages of either kind after ready; keepaliveLoop takes any increase as a sign
        // of life, not just a pong.
        if (ready) ++received_;
    }
    if (!ready) {
        if (message.kind != RelayWebSocketMessage::Kind::text) violation();
        handleReady(message.textView());
        return;
    }
    if (message.kind == RelayWebSocketMessage::Kind::data)
        handleFrame(message);
    else
        handleText(std::string(message.textView()));
}

void RelayMux::handleReady(std::string_view text) {
    if (text.size() > maximumReadyBytes) violation();
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object()) violation();
    const auto event = value.find("event");
    const auto role = value.find("role");
    if (event == value.end() || !event->is_string() || *event != "ready") violation();
    if (role == value.end() || !role->is_string() || role->get<std::string>() != roleText(role_)) violation();

    std::shared_ptr<Completion<Done>> waiter;
    std::optional<int> control;
    bool keepaliveOn = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Only the host reads these extras. On a client keepalive_ stays empty, so no keepalive
        // loop starts, and controlVersion_ stays unset.
        if (role_ == Role::host) {
            controlVersion_ = positiveInteger(value, "control");
            admissionVersion_ = positiveInteger(value, "admissionVersion");
            const auto approval = value.find("pairingApproval");
            // Approval needs control version 2 or above: control 1 with pairingApproval true still
            // gives false.
            supportsPairingApproval_ = controlVersion_ && *controlVersion_ > 1 && approval != value.end() &&
                                       approval->is_boolean() && approval->get<bool>();
            if (const auto keepalive = value.find("keepalive"); keepalive != value.end())
                keepalive_ = RelayKeepalive::fromJSON(keepalive->dump());
        }
        control = controlVersion_;
        keepaliveOn = keepalive_.has_value();
        // Set before the waiter is settled, because the caller of start may go straight on to
        // openChannel or control, which throw while this is false.
        ready_ = true;
        waiter = std::exchange(readyWaiter_, nullptr);
    }
    RemoteDiagnostics::emit([&] {
        std::string line = "relay " + std::string(roleText(role_)) + " ready " + socket_->summary();
        if (control) line += " control=v" + std::to_string(*control);
        if (keepaliveOn) line += " keepalive=on";
        return line;
    });
    if (waiter) waiter->setValue(Done{});
    if (keepaliveOn) {
        Sleep sleep = options_.sleep;
        if (!sleep)
            sleep = [](std::chrono::nanoseconds span, CancellationToken token) {
                return sleepFor<ContinuousClock>(span, std::move(token));
            };
        keepaliveLoop(weak_from_this(), std::move(sleep), options_.keepaliveInterval,
                      options_.keepaliveTimeout, heartbeat_.token());
    }
}

std::shared_ptr<RelayStream> RelayMux::makeStream(const Bytes& id) {
    return RelayStream::make("relay " + origin_, id, weak_from_this(), options_.creditWindow,
                             options_.stallTimeout);
}

void RelayMux::handleFrame(const RelayWebSocketMessage& message) {
    RelayFrame frame = RelayFrame::decode(message.payload);
    std::shared_ptr<RelayStream> target;
    // A client has a single channel with the zero id and opens it itself, so any other id or an
    // incoming open is a violation.
    if (role_ == Role::client &&
        (frame.id() != RelayFrame::zeroID() || frame.kind() == RelayFrame::Kind::open))
        violation();
    if (role_ == Role::host && frame.kind() == RelayFrame::Kind::open) {
        if (!frame.body().empty()) violation();
        std::shared_ptr<RelayStream> stream;
        std::shared_ptr<Completion<std::shared_ptr<RelayStream>>> claimer;
        std::size_t live = 0, unclaimed = 0, claimers = 0;
        bool refused = false;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            if (channels_.contains(frame.id())) violation();
            live = channels_.size();
            unclaimed = pendingOpens_.size();
            claimers = openWaiters_.size();
            // Two separate limits apply, and the second counts only while nobody waits in
            // nextChannel. With maximumChannels 8 and maximumUnclaimedOpens 2, a third open that
            // nobody has claimed is refused although only two channels are live.
            refused = live >= options_.maximumChannels ||
                      (openWaiters_.empty() && unclaimed >= options_.maximumUnclaimedOpens);
            if (!refused) {
                stream = makeStream(frame.id());
                channels_.emplace(frame.id(), stream);
                live = channels_.size();
                // The caller that has waited longest gets the stream directly. With no caller
                // waiting, the stream is queued and held under the unclaimedBytes setting until
                // nextChannel claims it.
                if (!openWaiters_.empty()) {
                    claimer = std::move(openWaiters_.front());
                    openWaiters_.pop_front();
                } else {
                    stream->holdUntilClaimed(options_.unclaimedBytes);
                    pendingOpens_.push_back(stream);
                }
            }
        }
        if (refused) {
            RemoteDiagnostics::emit([&] {
                return "relay host: refused channel " + relayChannelTag(frame.id()) +
                       " live=" + std::to_string(live) + " unclaimed=" + std::to_string(unclaimed);
            });
            // Only this channel is turned away; the connection goes on. Frames still arriving for
            // the id find no entry and are dropped.
            refuseChannel(weak_from_this(), frame.id());
            return;
        }
        RemoteDiagnostics::emit([&] {
            return "relay host: open channel " + relayChannelTag(frame.id()) +
                   " live=" + std::to_string(live) + " unclaimed=" + std::to_string(unclaimed) +
                   " claimers=" + std::to_string(claimers);
        });
        if (claimer) claimer->setValue(stream);
        return;
    }
    std::size_t live = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        const auto found = channels_.find(frame.id());
        if (found == channels_.end()) return;  // a channel already gone: dropped
        target = found->second;
        // The entry goes before the stream sees the close, so the id is free for a new open. An
        // unclaimed stream stays in pendingOpens_, and nextChannel can still hand it out.
        if (frame.kind() == RelayFrame::Kind::close) {
            channels_.erase(found);
            live = channels_.size();
        }
    }
    if (frame.kind() == RelayFrame::Kind::close)
        RemoteDiagnostics::emit([&] {
            return "relay " + std::string(roleText(role_)) + ": close channel " +
                   relayChannelTag(frame.id()) + " live=" + std::to_string(live);
        });
    target->receive(std::move(frame));
}

void RelayMux::handleText(const std::string& text) {
    if (role_ == Role::client) violation();
    bool pong = false;
    {
        std::lock_guard lock(mutex_);
        // A pong must match exactly and needs no control version. Any other text is taken as a
        // control reply, which is a violation unless the ready message gave a control version.
        if (keepalive_ && text == keepalive_->pong)
            pong = true;
        else if (!controlVersion_)
            violation();
    }
    if (pong)
        notePong();
    else
        handleControlReply(text);
}

void RelayMux::notePong() {
    std::int64_t pongs;
    {
        std::lock_guard lock(mutex_);
        pongs = ++pongs_;
    }
    // Logs pong 1, 72, 144 and so on, which keeps a long connection from filling the log.
    if (pongs == 1 || pongs % 72 == 0)
        RemoteDiagnostics::emit([&] { return "relay host keepalive: pong #" + std::to_string(pongs); });
}

// Looking up and removing happen under one lock, so of a reply, a timeout and a failed send just
// one gets the waiter and settles it. The others get null and do nothing.
RelayMux::ControlWaiter RelayMux::takeControlWaiter(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto found = pendingControl_.find(id);
    if (found == pendingControl_.end()) return nullptr;
    auto waiter = std::move(found->second);
    pendingControl_.erase(found);
    return waiter;
}

void RelayMux::handleControlReply(const std::string& text) {
    if (text.size() > maximumControlBytes) violation();
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object()) violation();
    const auto idValue = value.find("id");
    if (idValue == value.end() || !idValue->is_number_integer()) violation();
    std::uint32_t id;
    if (idValue->is_number_unsigned()) {
        const auto number = idValue->get<std::uint64_t>();
        // Checked at full width before narrowing: 4294967296 would otherwise become 0 and could
        // match another request.
        if (number > std::numeric_limits<std::uint32_t>::max()) violation();
        id = static_cast<std::uint32_t>(number);
    } else {
        const auto number = idValue->get<std::int64_t>();
        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) violation();
        id = static_cast<std::uint32_t>(number);
    }
    {
        std::lock_guard lock(mutex_);
        // The id must belong to a request still waiting. The waiter is taken only once the whole
        // reply has parsed, so after a malformed reply it is still in the map for shutdown to
        // fail.
        if (!pendingControl_.contains(id)) violation();
    }
    const auto reply = RelayControlReply::fromJSON(text);
    if (!reply) violation();
    if (auto waiter = takeControlWaiter(id)) waiter->setValue(*reply);
}

// MARK: channels

QCoro::Task<std::shared_ptr<RelayStream>> RelayMux::nextChannel() {
    auto waiter = std::make_shared<Completion<std::shared_ptr<RelayStream>>>();
    {
        std::lock_guard lock(mutex_);
        // Queued streams are handed out oldest first. pendingOpens_ and openWaiters_ are never
        // both non-empty: handleFrame queues a stream only when nobody waits, and a caller waits
        // only when no stream is queued.
        if (!pendingOpens_.empty()) {
            auto stream = std::move(pendingOpens_.front());
            pendingOpens_.pop_front();
            stream->claim();
            co_return stream;
        }
        if (stopped_) co_return std::shared_ptr<RelayStream>{};
        openWaiters_.push_back(waiter);
    }
    co_return co_await waiter->take();
}

QCoro::Task<std::shared_ptr<RelayStream>> RelayMux::openChannel() {
    std::shared_ptr<RelayStream> stream;
    {
        std::lock_guard lock(mutex_);
        // A client has one channel at a time; a new one can open once the old entry has left the
        // map.
        if (role_ != Role::client || !ready_ || stopped_ || !channels_.empty()) violation();
        stream = makeStream(RelayFrame::zeroID());
        // Registered before the open frame is sent, since frames for an unknown id are dropped and
        // the answer may come at once.
        channels_.emplace(RelayFrame::zeroID(), stream);
    }
    RelayFrame open(RelayFrame::Kind::open, RelayFrame::zeroID());
    co_await send(std::move(open));
    co_return stream;
}

// Forgets a finished channel without sending a frame, unlike channelFailed. An unclaimed one also
// leaves pendingOpens_, so nextChannel does not hand it out.
void RelayMux::channelCancelled(const Bytes& id) {
    std::size_t live = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(id);
        // Only the channel that ended: a newer one of that id stays.
        if (found == channels_.end() || !found->second->finished()) return;
        std::erase(pendingOpens_, found->second);
        channels_.erase(found);
        live = channels_.size();
    }
    RemoteDiagnostics::emit([&] {
        return "relay " + std::string(roleText(role_)) + ": cancelled channel " + relayChannelTag(id) +
               " live=" + std::to_string(live);
    });
}

void RelayMux::channelFailed(const Bytes& id) {
    std::size_t live = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        const auto found = channels_.find(id);
        if (found == channels_.end() || !found->second->finished()) return;
        channels_.erase(found);
        live = channels_.size();
    }
    RemoteDiagnostics::emit([&] {
        return "relay " + std::string(roleText(role_)) + ": failed channel " + relayChannelTag(id) +
               " live=" + std::to_string(live);
    });
    // The relay and the peer let go of it too.
    refuseChannel(weak_from_this(), id);
}

// Runs on after the caller has returned, so the id is taken by value; the strong reference below
// keeps the object until the send ends.
QCoro::Task<> RelayMux::refuseChannel(std::weak_ptr<RelayMux> weak, Bytes id) {
    auto self = weak.lock();
    if (!self) co_return;
    try {
        co_await self->send(RelayFrame(RelayFrame::Kind::close, std::move(id)));
    } catch (...) {
        // The relay connection is failing; its own failure says so.
    }
}

QCoro::Task<> RelayMux::send(RelayFrame frame) {
    {
        std::lock_guard lock(mutex_);
        // The stored failure goes first, so a sender learns why the connection ended and not just
        // that it is closed.
        if (failure_) std::rethrow_exception(failure_);
        if (stopped_) throw RelayError(RelayError::Case::closed);
    }
    auto message = RelayWebSocketMessage::data(frame.encoded());
    co_await socket_->send(std::move(message));
}

// MARK: keepalive and control

QCoro::Task<> RelayMux::keepaliveLoop(std::weak_ptr<RelayMux> weak, Sleep sleep,
                                      std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout,
                                      CancellationToken token) {
    co_await resumeOnThreadPool();
    for (;;) {
        try {
            // Each round waits the interval, pings, then waits the timeout, so pings are the sum
            // of both apart: with 50 and 10 seconds, one every 60.
            co_await sleep(interval, token);
        } catch (...) {
            co_return;
        }
        std::int64_t before = 0;
        std::string ping;
        std::shared_ptr<RelayWebSocket> socket;
        {
            auto self = weak.lock();
            if (!self) co_return;
            // Declared after self so that it unlocks first: self may be the last owner, and
            // releasing it destroys the mutex.
            std::lock_guard lock(self->mutex_);
            if (self->stopped_ || !self->keepalive_) co_return;
            // Read before the ping goes out, so a quick answer still counts as new.
            before = self->received_;
            ping = self->keepalive_->ping;
            socket = self->socket_;
        }
        // Not awaited: a send that hangs would otherwise hold up the timeout that has to notice
        // the dead socket.
        sendPing(weak, std::move(socket), std::move(ping));
        try {
            co_await sleep(timeout, token);
        } catch (...) {
            co_return;
        }
        auto self = weak.lock();
        if (!self) co_return;
        std::size_t channels = 0;
        {
            std::lock_guard lock(self->mutex_);
            if (self->stopped_) co_return;
            // If received_ was 7 before the ping and is 8 now, something arrived and the next
            // round begins; if it is still 7, the connection is ended below.
            if (self->received_ != before) continue;
            channels = self->channels_.size();
        }
        RemoteDiagnostics::emit([&] {
            return "relay host keepalive: nothing back in " + relayDurationText(timeout) +
                   " after a ping; giving the socket up " + self->socket_->summary() +
                   " channels=" + std::to_string(channels);
        });
        self->shutdown(relayFailure(RelayError::Case::timeout));
        co_return;
    }
}

QCoro::Task<> RelayMux::sendPing(std::weak_ptr<RelayMux> weak, std::shared_ptr<RelayWebSocket> socket,
                                 std::string ping) {
    try {
        auto message = RelayWebSocketMessage::text(ping);
        co_await socket->send(std::move(message));
    } catch (...) {
        if (auto self = weak.lock()) self->pingFailed(std::current_exception());
    }
}

void RelayMux::pingFailed(std::exception_ptr error) {
    // A ping cut off by an ordinary shutdown can land here as well and is ignored.
    if (isStopped()) return;
    RemoteDiagnostics::emit([&] { return "relay host keepalive: ping failed: " + describe(error); });
    shutdown(error);
}

QCoro::Task<> RelayMux::replyTimer(std::weak_ptr<RelayMux> weak, std::uint32_t id,
                                   std::chrono::nanoseconds timeout, CancellationToken token) {
    try {
        co_await sleepFor<ContinuousClock>(timeout, token);
    } catch (...) {
        co_return;
    }
    if (token.isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (auto waiter = self->takeControlWaiter(id)) waiter->setError(relayFailure(RelayError::Case::timeout));
}

QCoro::Task<RelayControlReply> RelayMux::control(std::string op, ControlFields fields,
                                                 std::chrono::nanoseconds timeout) {
    // The id ties a reply to its request, so several requests may be in flight at once. A nack is
    // returned as a value like an ack; exceptions stand for a request that could not be made, sent
    // or answered in time.
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        if (stopped_) throw RelayError(RelayError::Case::closed);
        if (role_ != Role::host || !ready_ || !controlVersion_) violation();
        id = nextControlID_;
        // After 4294967295 the numbering goes on at 1, leaving out 0.
        nextControlID_ = id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
    }
    std::string text;
    try {
        json request = json::object();
        // A field without a value is written as null. op and id are set last, so a caller's field
        // of the same name cannot replace them.
        for (const auto& [name, value] : fields) request[name] = value ? json(*value) : json(nullptr);
        request["op"] = op;
        request["id"] = id;
        text = request.dump();
    } catch (const json::exception&) {
        // A text that is not UTF-8 cannot be written as JSON.
        violation();
    }
    if (text.size() > maximumControlBytes) throw RelayError(RelayError::Case::frameTooLarge);

    auto waiter = std::make_shared<Completion<RelayControlReply>>();
    {
        std::lock_guard lock(mutex_);
        // Checked again because shutdown may have run since the first look. It has then already
        // emptied pendingControl_, and would not settle a waiter added now.
        if (failure_) std::rethrow_exception(failure_);
        pendingControl_.emplace(id, waiter);
    }
    CancellationSource timer;
    // Started before the send, so the time spent sending counts against the timeout.
    replyTimer(weak_from_this(), id, timeout, timer.token());
    try {
        auto message = RelayWebSocketMessage::text(text);
        co_await socket_->send(std::move(message));
    } catch (...) {
        // A failed send is reported through the waiter, so the wait below is the single way out.
        // If the timer or shutdown took the waiter first, their error stands.
        if (auto pending = takeControlWaiter(id)) pending->setError(std::current_exception());
    }
    std::optional<RelayControlReply> reply;
    std::exception_ptr error;
    try {
        reply = co_await waiter->take();
    } catch (...) {
        error = std::current_exception();
    }
    timer.cancel();
    if (error) std::rethrow_exception(error);
    // An answer naming another op fails this call but does not shut the connection down.
    if (reply->op != op) violation();
    RemoteDiagnostics::emit([&] {
        std::string line = "relay host: control " + op + " #" + std::to_string(id) + " -> " +
                           (reply->isAck() ? "ack" : "nack");
        if (reply->reason) line += " " + *reply->reason;
        if (reply->seq) line += " seq=" + std::to_string(*reply->seq);
        if (reply->closed) line += " closed=" + std::to_string(*reply->closed);
        return line;
    });
    co_return *reply;
}

}  // namespace pax
