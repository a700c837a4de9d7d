/*
 * Carries one channel's bytes over a shared frame sink. Incoming frames change inbound_, the
 * credit ledger and finished_ under mutex_, and wake suspended readers or writers. receive(count)
 * takes bytes from inbound_ and returns credit to the peer, while send() cuts its input into data
 * frames no larger than the ledger allows and waits when credit runs out. A waiter is only a
 * signal: whoever is woken takes the lock again and rechecks the state. Waiters are moved out of
 * their maps under the lock and completed after it is released. The last functions tie a stream's
 * lifetime to a multiplexer that serves it alone.
 */
#include "PaxellonKit/RelayStream.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStreamProbe.h"
#include "Platform/Completion.h"

#include "Platform/Clocks.h"

#include <algorithm>

namespace pax {

namespace {

std::exception_ptr relayFailure(RelayError::Case which) {
    return std::make_exception_ptr(RelayError(which));
}

// Fails the stream's writer `waiter` once the deadline passes, unless cancelled first.
QCoro::Task<> stallTimer(std::weak_ptr<RelayStream> weak, ContinuousClock::time_point deadline,
                         CancellationToken token, std::function<void(RelayStream&)> fire) {
    try {
        co_await sleepUntil(deadline, token);
    } catch (...) {
        // A cancelled sleep ends here, so a writer woken in time is not failed by its old timer.
        co_return;
    }
    // The weak pointer is locked only after the sleep, so a pending timer does not keep a dropped
    // stream alive.
    if (auto stream = weak.lock()) fire(*stream);
}

}  // namespace

std::shared_ptr<RelayStream> RelayStream::make(std::string endpointDescription, Bytes id,
                                               std::weak_ptr<RelayChannelSink> sink,
                                               std::int64_t creditWindow,
                                               std::chrono::nanoseconds stallTimeout) {
    return std::make_shared<RelayStream>(std::move(endpointDescription), std::move(id), std::move(sink),
                                         creditWindow, stallTimeout);
}

// The sink is held weakly because the multiplexer keeps its streams in a map; a strong pointer
// back would be a cycle that frees neither.
RelayStream::RelayStream(std::string endpointDescription, Bytes id, std::weak_ptr<RelayChannelSink> sink,
                         std::int64_t creditWindow, std::chrono::nanoseconds stallTimeout)
    : endpoint_(std::move(endpointDescription)),
      id_(std::move(id)),
      sink_(std::move(sink)),
      window_(creditWindow),
      stallTimeout_(stallTimeout),
      ledger_(creditWindow) {}

RelayStream::~RelayStream() {
    // Nobody can be waiting on a stream that is gone; nothing to wake.
}

// Call without mutex_ held: a waiter may resume at once and lock it again, and std::mutex is not
// recursive.
void RelayStream::wake(Waiters waiters) {
    for (auto& [id, waiter] : waiters) waiter->setValue(Done{});
}

// Needs mutex_ held. A peer's close and a local cancel() leave failure_ null, so both read as
// RelayError closed.
std::exception_ptr RelayStream::endedError() const {
    return failure_ ? failure_ : relayFailure(RelayError::Case::closed);
}

// Needs mutex_ held and two empty maps, since the swap would otherwise put old entries back among
// the waiters. Returns true just for the call that ends the stream; that caller must then unlock,
// wake both maps and call failed(), so the sink hears of a failure once.
bool RelayStream::failLocked(std::exception_ptr error, Waiters& readers, Waiters& writers) {
    if (finished_) return false;
    finished_ = true;
    if (!failure_) failure_ = std::move(error);
    readers.swap(readWaiters_);
    writers.swap(creditWaiters_);
    return true;
}

// A failed channel is over for the peer too; a later cancel() finds it finished and does nothing.
void RelayStream::failed() {
    if (auto sink = sink_.lock()) sink->channelFailed(id_);
}

void RelayStream::fail(std::exception_ptr error) {
    Waiters readers, writers;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = failLocked(std::move(error), readers, writers);
    }
    wake(std::move(readers));
    wake(std::move(writers));
    if (ended) failed();
}

bool RelayStream::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::int64_t RelayStream::sendCredit() const {
    std::lock_guard lock(mutex_);
    return ledger_.sendCredit();
}

std::int64_t RelayStream::unacknowledged() const {
    std::lock_guard lock(mutex_);
    return ledger_.unacknowledged();
}

std::size_t RelayStream::buffered() const {
    std::lock_guard lock(mutex_);
    // inbound_ may still begin with bytes already read; inboundStart_ counts them. With 10 stored
    // and 4 read, 6 are buffered.
    return inbound_.size() - inboundStart_;
}

QCoro::Task<bool> RelayStream::isClosed() {
    co_return finished();
}

// Sends nothing and ignores the timeout: a channel is usable once made, so this just reports one
// that has already ended.
QCoro::Task<> RelayStream::start(std::chrono::nanoseconds) {
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (finished_) error = endedError();
    }
    if (error) std::rethrow_exception(error);
    co_return;
}

void RelayStream::receive(const RelayFrame& frame) {
    RelayFrame copy = frame;
    receive(std::move(copy));
}

void RelayStream::receive(RelayFrame&& frame) {
    Waiters readers, writers;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        switch (frame.kind()) {
            case RelayFrame::Kind::data: {
                // Data that arrives after the end is dropped without touching the ledger or
                // failing anything.
                if (finished_) break;
                try {
                    // Past what an unclaimed channel may hold: the peer is not a client.
                    if (unclaimedLimit_ &&
                        inbound_.size() - inboundStart_ + frame.body().size() > *unclaimedLimit_)
                        throw RelayError(RelayError::Case::protocolViolation);
                    // Charges the frame to the receive window before its bytes are stored, so a
                    // refused frame leaves inbound_ as it was.
                    ledger_.receive(frame.body().size());
                } catch (...) {
                    // The peer sent past the credit it was given.
                    ended = failLocked(std::current_exception(), readers, writers);
                    break;
                }
                // Everything stored has been read: dropping it lets the next body be moved in
                // whole instead of appended by copy.
                if (inboundStart_ == inbound_.size()) {
                    inbound_.clear();
                    inboundStart_ = 0;
                }
                if (inbound_.empty()) {
                    inbound_ = frame.takeBody();
                } else {
                    const Bytes& body = frame.body();
                    inbound_.insert(inbound_.end(), body.begin(), body.end());
                }
                // Every reader is woken whatever it asked for. One that still has too few bytes
                // registers again under a new id.
                readers.swap(readWaiters_);
                break;
            }
            case RelayFrame::Kind::credit: {
                const auto amount = frame.creditAmount();
                try {
                    // A credit frame without a readable amount ends the channel, as does a grant
                    // the ledger refuses.
                    if (!amount) throw RelayError(RelayError::Case::protocolViolation);
                    ledger_.grant(*amount);
                } catch (...) {
                    ended = failLocked(std::current_exception(), readers, writers);
                    break;
                }
                writers.swap(creditWaiters_);
                break;
            }
            // An orderly end: no failure_ is recorded and the sink is not told of a failure. Bytes
            // already in inbound_ stay readable.
            case RelayFrame::Kind::close:
                if (finished_) break;
                finished_ = true;
                readers.swap(readWaiters_);
                writers.swap(creditWaiters_);
                break;
            // This stream already is the channel, so a second open for it is a protocol violation.
            case RelayFrame::Kind::open:
                ended = failLocked(relayFailure(RelayError::Case::protocolViolation), readers, writers);
                break;
        }
    }
    wake(std::move(readers));
    wake(std::move(writers));
    if (ended) failed();
}

QCoro::Task<> RelayStream::sendCredit(std::int64_t amount) {
    auto sink = sink_.lock();
    if (!sink) co_return;
    try {
        RelayFrame frame = RelayFrame::credit(id_, amount);
        co_await sink->send(std::move(frame));
    } catch (...) {
        // Lost credit shows up as a stalled peer; nothing to report here.
    }
}

// Returns exactly `count` bytes or throws, never a shorter piece. Stored bytes are checked before
// finished_, so a reader can drain what came before a close. With 3 bytes left after the end, a
// read of 4 throws and the 3 stay for a smaller read.
QCoro::Task<Bytes> RelayStream::receive(std::size_t count, CancellationToken token) {
    if (count == 0) co_return Bytes{};
    for (;;) {
        Bytes result;
        bool taken = false;
        std::optional<std::int64_t> credit;
        std::shared_ptr<Completion<Done>> waiter;
        std::uint64_t waiterID = 0;
        {
            std::lock_guard lock(mutex_);
            const std::size_t available = inbound_.size() - inboundStart_;
            if (available >= count) {
                const auto first = inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_);
                // The read takes the entire buffer, so it is moved out without copying.
                if (inboundStart_ == 0 && available == count) {
                    result = std::move(inbound_);
                    inbound_.clear();
                } else {
                    result.assign(first, first + static_cast<std::ptrdiff_t>(count));
                    inboundStart_ += count;
                    // Keep the buffer from growing at the front.
                    if (inboundStart_ >= inbound_.size() / 2) {
                        inbound_.erase(inbound_.begin(),
                                       inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_));
                        inboundStart_ = 0;
                    }
                }
                if (inboundStart_ == inbound_.size()) {
                    inbound_.clear();
                    inboundStart_ = 0;
                }
                credit = ledger_.consume(count);
                // The ledger still counts the read, but a finished channel or a vanished sink has
                // no use for the credit.
                if (finished_ || sink_.expired()) credit.reset();
                taken = true;
            } else {
                if (finished_) std::rethrow_exception(endedError());
                if (!sink_.expired()) credit = ledger_.beforeWaiting();
                if (!credit) {
                    waiter = std::make_shared<Completion<Done>>();
                    waiterID = nextWaiter_++;
                    // Registered under the same lock as the check above, so a frame arriving in
                    // between cannot be missed.
                    readWaiters_.emplace(waiterID, waiter);
                }
            }
        }
        if (taken) {
            if (credit) co_await sendCredit(*credit);
            co_return result;
        }
        if (credit) {
            // Whatever was read goes back before this read blocks.
            co_await sendCredit(*credit);
            // The lock was released while the credit went out and data may have arrived, so the
            // buffer is checked again before waiting.
            continue;
        }
        std::weak_ptr<RelayStream> weak = weak_from_this();
        // Whoever removes the entry from the map completes the waiter. If a frame or the end took
        // it first, the cancellation finds nothing and returns, so it is completed once.
        auto registration = token.onCancel([weak, waiterID] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<Completion<Done>> removed;
            {
                std::lock_guard lock(self->mutex_);
                auto found = self->readWaiters_.find(waiterID);
                if (found == self->readWaiters_.end()) return;
                removed = std::move(found->second);
                self->readWaiters_.erase(found);
            }
            removed->setValue(Done{});
        });
        // Data, the end and cancellation all complete the waiter the same way. The token check
        // below picks out cancellation; the next round sorts out the others.
        co_await waiter->take();
        registration.reset();
        token.throwIfCancelled();
    }
}

// Returns when the sink has taken the last frame. Should the ledger allow 60 of 100 bytes, one
// frame carries 60 and the other 40 follow when credit comes. Cancellation is checked between
// frames, so a cancelled or failed send may already have sent a prefix. Empty input sends nothing,
// even on a finished stream.
QCoro::Task<> RelayStream::send(Bytes bytes, CancellationToken token) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        token.throwIfCancelled();
        std::shared_ptr<RelayChannelSink> sink;
        std::size_t size = 0;
        {
            std::lock_guard lock(mutex_);
            if (finished_) std::rethrow_exception(endedError());
            sink = sink_.lock();
            if (!sink) throw RelayError(RelayError::Case::closed);
            // Credit is spent under the lock, so two concurrent senders cannot use the same bytes
            // of it.
            size = ledger_.takeForFrame(bytes.size() - offset);
        }
        if (size == 0) {
            // Released before the wait, which can last the whole stall timeout, so a blocked
            // writer does not keep the sink alive.
            sink.reset();
            co_await waitForSendCredit(token);
            continue;
        }
        Bytes body;
        // When one frame holds everything the buffer is moved, not copied. `bytes` is then empty
        // and offset equals the full size, so the loop ends.
        if (offset == 0 && size == bytes.size())
            body = std::move(bytes);
        else
            body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        RelayFrame frame(RelayFrame::Kind::data, id_, std::move(body));
        co_await sink->send(std::move(frame));
        offset += size;
    }
}

// Returns once there is some credit, without reserving it. Another sender may take it first;
// send() then gets size 0 and calls again with a new deadline.
QCoro::Task<> RelayStream::waitForSendCredit(const CancellationToken& token) {
    // Fixed once for the whole call, so wakes that bring no credit do not extend it.
    const auto deadline = detail::saturatingAdd<ContinuousClock>(ContinuousClock::now(), stallTimeout_);
    for (;;) {
        token.throwIfCancelled();
        std::shared_ptr<Completion<Done>> waiter;
        std::uint64_t waiterID = 0;
        Waiters readers, writers;
        bool stalled = false;
        {
            std::lock_guard lock(mutex_);
            if (ledger_.sendCredit() > 0) {
                if (finished_) std::rethrow_exception(endedError());
                co_return;
            }
            if (finished_) std::rethrow_exception(endedError());
            if (ContinuousClock::now() >= deadline) {
                // finished_ was ruled out under this same lock, so this call is the one that ends
                // the stream and failed() can follow unconditionally.
                failLocked(relayFailure(RelayError::Case::stalled), readers, writers);
                stalled = true;
            } else {
                waiter = std::make_shared<Completion<Done>>();
                waiterID = nextWaiter_++;
                creditWaiters_.emplace(waiterID, waiter);
            }
        }
        if (stalled) {
            wake(std::move(readers));
            wake(std::move(writers));
            failed();
            throw RelayError(RelayError::Case::stalled);
        }
        CancellationSource timer;
        auto fire = [waiterID](RelayStream& stream) { stream.stallTimerFired(waiterID); };
        // Not awaited: a QCoro task starts at once and runs on by itself. It starts outside the
        // lock because its callback takes mutex_.
        stallTimer(weak_from_this(), deadline, timer.token(), fire);
        std::weak_ptr<RelayStream> weak = weak_from_this();
        auto registration = token.onCancel([weak, waiterID] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<Completion<Done>> removed;
            {
                std::lock_guard lock(self->mutex_);
                auto found = self->creditWaiters_.find(waiterID);
                if (found == self->creditWaiters_.end()) return;
                removed = std::move(found->second);
                self->creditWaiters_.erase(found);
            }
            removed->setValue(Done{});
        });
        co_await waiter->take();
        registration.reset();
        timer.cancel();
    }
}

void RelayStream::stallTimerFired(std::uint64_t waiter) {
    Waiters readers, writers;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        // Ids are not reused and a woken writer has left the map, so a timer that fires late finds
        // nothing and cannot fail a stream that got its credit.
        if (!creditWaiters_.contains(waiter)) return;
        ended = failLocked(relayFailure(RelayError::Case::stalled), readers, writers);
    }
    wake(std::move(readers));
    wake(std::move(writers));
    if (ended) failed();
}

// The limit applies to unread bytes as later data frames arrive. With 16,384 allowed and 16,000
// unread, a frame of 384 fits and one of 385 fails the channel.
void RelayStream::holdUntilClaimed(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    unclaimedLimit_ = bytes;
}

void RelayStream::claim() {
    std::lock_guard lock(mutex_);
    unclaimedLimit_.reset();
}

// Only the first end counts: after a failure, a peer's close or an earlier cancel() this returns
// without sending another close frame.
QCoro::Task<> RelayStream::cancel() {
    Waiters readers, writers;
    {
        std::lock_guard lock(mutex_);
        if (finished_) co_return;
        finished_ = true;
        // Nobody reads a cancelled channel: what it holds goes now.
        Bytes().swap(inbound_);
        // Must be reset along with the buffer: the sizes are unsigned, so 0 stored minus a start
        // of 5 would wrap to a huge count of available bytes.
        inboundStart_ = 0;
        readers.swap(readWaiters_);
        writers.swap(creditWaiters_);
    }
    wake(std::move(readers));
    wake(std::move(writers));
    auto sink = sink_.lock();
    if (!sink) co_return;
    sink->channelCancelled(id_);
    try {
        RelayFrame frame(RelayFrame::Kind::close, id_);
        co_await sink->send(std::move(frame));
    } catch (...) {
        // The channel is over on this side either way.
    }
}

void RelayStream::setApproval(Approval approval) {
    std::lock_guard lock(mutex_);
    approval_ = std::move(approval);
}

QCoro::Task<> RelayStream::approvePairing(Bytes payload) {
    Approval approval;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !approval_) co_return;
        // Taking the handler out makes it run at most once for each setApproval(), and lets it run
        // without the lock. A second call returns quietly.
        approval = std::exchange(approval_, nullptr);
    }
    co_await approval(id_, std::move(payload));
}

// Returns the credit seen, which can be below `credit` if the stream finished first.
QCoro::Task<std::int64_t> RelayStreamProbe::sendCreditReaches(std::shared_ptr<RelayStream> stream,
                                                              std::int64_t credit, CancellationToken token) {
    for (;;) {
        auto waiter = std::make_shared<Completion<Done>>();
        std::uint64_t id = 0;
        std::optional<std::int64_t> reached;
        {
            std::lock_guard lock(stream->mutex_);
            const std::int64_t now = stream->ledger_.sendCredit();
            if (now >= credit || stream->finished_) {
                reached = now;
            } else {
                // Among the writers: a credit frame and the end wake them all.
                id = stream->nextWaiter_++;
                stream->creditWaiters_.emplace(id, waiter);
            }
        }
        if (reached) co_return *reached;
        try {
            co_await waiter->take(token);
        } catch (...) {
            std::lock_guard lock(stream->mutex_);
            // A waiter cancelled by the token is still registered, so it is removed here; erasing
            // an id that was already taken out does nothing.
            stream->creditWaiters_.erase(id);
            throw;
        }
    }
}

QCoro::Task<> RelayStreamProbe::ended(std::shared_ptr<RelayStream> stream, CancellationToken token) {
    for (;;) {
        auto waiter = std::make_shared<Completion<Done>>();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(stream->mutex_);
            // Data frames wake this too, so only finished_ ends the loop.
            if (stream->finished_) break;
            // Among the readers: a data frame and the end wake them all.
            id = stream->nextWaiter_++;
            stream->readWaiters_.emplace(id, waiter);
        }
        try {
            co_await waiter->take(token);
        } catch (...) {
            std::lock_guard lock(stream->mutex_);
            stream->readWaiters_.erase(id);
            throw;
        }
    }
}

// The stream refers to its sink weakly, so this object holds the multiplexer to keep the channel
// working.
MuxOwnedStream::MuxOwnedStream(std::shared_ptr<RelayStream> stream, std::shared_ptr<RelayMux> mux)
    : stream_(std::move(stream)), mux_(std::move(mux)) {}

QCoro::Task<> MuxOwnedStream::cancel() {
    // Awaited first, so the close frame is handed to the socket's multiplexer before the shutdown
    // stops it.
    co_await stream_->cancel();
    mux_->shutdown(std::make_exception_ptr(RelayError(RelayError::Case::closed)));
}

QCoro::Task<OwnedRelayChannel> openOwnedChannel(std::shared_ptr<RelayMux> mux) {
    std::shared_ptr<RelayStream> stream;
    std::exception_ptr failure;
    try {
        stream = co_await mux->openChannel();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller receives no channel to close, so the multiplexer is shut down here with the
        // same error it then sees.
        mux->shutdown(failure);
        std::rethrow_exception(failure);
    }
    OwnedRelayChannel channel;
    channel.stream = std::make_shared<MuxOwnedStream>(stream, mux);
    // Shuts the multiplexer down with the caller's error, without cancelling the stream first as
    // MuxOwnedStream::cancel() does.
    channel.abandon = [mux](std::exception_ptr error) { mux->shutdown(error); };
    co_return channel;
}

}  // namespace pax
