#pragma once

// One relay channel as a byte stream, so that the handshakes and the secure
// channel run over the relay exactly as over TCP. It buffers what arrives,
// cuts what it sends into data frames within the credit the peer granted,
// returns credit in batches as bytes are read, and fails a writer the peer
// leaves without credit for too long. Data past the window this side granted
// fails the channel, so a channel never buffers more than its window.
//
// All state sits under one lock that is never held across a wait; readers
// and writers wait on one-shot continuations woken all at once.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RelayCreditLedger.h"
#include "PaxellonKit/Core/RelayFrame.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pax {

template <class T>
class Completion;
struct Done;
class RelayMux;

// Where a channel's frames go: its multiplexer.
class RelayChannelSink {
public:
    virtual ~RelayChannelSink() = default;
    virtual QCoro::Task<> send(RelayFrame frame) = 0;
    // This side ended the channel: the sink forgets it.
    virtual void channelCancelled(const Bytes& id) { (void)id; }
    // The channel failed here: the sink forgets it and tells the peer.
    virtual void channelFailed(const Bytes& id) { (void)id; }
};

// A stream that can carry a pairing approval to the relay.
class PairingApprovalStream : public ByteStream {
public:
    virtual QCoro::Task<> approvePairing(Bytes payload) = 0;
};

class RelayStream final : public PairingApprovalStream, public std::enable_shared_from_this<RelayStream> {
public:
    using Approval = std::function<QCoro::Task<>(Bytes id, Bytes payload)>;
    static constexpr std::chrono::seconds defaultStallTimeout{30};

    // `creditWindow` below RelayCreditLedger::smallestWindow is refused
    // (RelayError.protocolViolation).
    static std::shared_ptr<RelayStream> make(std::string endpointDescription, Bytes id,
                                             std::weak_ptr<RelayChannelSink> sink,
                                             std::int64_t creditWindow = RelayCreditLedger::defaultWindow,
                                             std::chrono::nanoseconds stallTimeout = defaultStallTimeout);
    ~RelayStream() override;

    const Bytes& id() const noexcept { return id_; }
    std::int64_t creditWindow() const noexcept { return window_; }

    // ByteStream
    std::string endpointDescription() const override { return endpoint_; }
    QCoro::Task<bool> isClosed() override;
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override;
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override;
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override;
    // Ends the channel and tells the peer; a second close does nothing.
    QCoro::Task<> cancel() override;
    QCoro::Task<> close() { return cancel(); }

    // Until claim(), the peer may have at most `bytes` waiting in the
    // channel (less than the window it was granted); more fails the channel.
    void holdUntilClaimed(std::size_t bytes);
    void claim();

    // Runs the installed approval once, unless the channel has ended.
    QCoro::Task<> approvePairing(Bytes payload) override;
    void setApproval(Approval approval);

    // From the multiplexer: one data, credit or close frame of this channel.
    void receive(const RelayFrame& frame);
    void receive(RelayFrame&& frame);
    // Ends the channel with `error` (an earlier failure stays).
    void fail(std::exception_ptr error);

    // For tests and diagnostics.
    bool finished() const;
    std::int64_t sendCredit() const;
    std::int64_t unacknowledged() const;
    std::size_t buffered() const;

    RelayStream(std::string endpointDescription, Bytes id, std::weak_ptr<RelayChannelSink> sink,
                std::int64_t creditWindow, std::chrono::nanoseconds stallTimeout);

private:
    using Waiters = std::map<std::uint64_t, std::shared_ptr<Completion<Done>>>;
    static void wake(Waiters waiters);
    QCoro::Task<> sendCredit(std::int64_t amount);
    QCoro::Task<> waitForSendCredit(const CancellationToken& token);
    void stallTimerFired(std::uint64_t waiter);
    // Whether this call ended the channel; the caller then wakes the waiters
    // and, once the lock is released, calls failed().
    bool failLocked(std::exception_ptr error, Waiters& readers, Waiters& writers);
    void failed();
    std::exception_ptr endedError() const;

    const std::string endpoint_;
    const Bytes id_;
    const std::weak_ptr<RelayChannelSink> sink_;
    const std::int64_t window_;
    const std::chrono::nanoseconds stallTimeout_;

    mutable std::mutex mutex_;
    Approval approval_;
    RelayCreditLedger ledger_;
    Bytes inbound_;
    std::size_t inboundStart_ = 0;
    std::optional<std::size_t> unclaimedLimit_;
    bool finished_ = false;
    std::exception_ptr failure_;
    Waiters readWaiters_;
    Waiters creditWaiters_;
    std::uint64_t nextWaiter_ = 1;

    // Waits among the readers or writers, for tests (RelayStreamProbe.h).
    friend struct RelayStreamProbe;
};

// The client's single relay channel: closing it also shuts its multiplexer down.
class MuxOwnedStream final : public ByteStream {
public:
    MuxOwnedStream(std::shared_ptr<RelayStream> stream, std::shared_ptr<RelayMux> mux);

    const std::shared_ptr<RelayStream>& stream() const { return stream_; }
    const std::shared_ptr<RelayMux>& mux() const { return mux_; }

    std::string endpointDescription() const override { return stream_->endpointDescription(); }
    QCoro::Task<bool> isClosed() override { return stream_->isClosed(); }
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override { return stream_->start(timeout); }
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override {
        return stream_->send(std::move(bytes), std::move(token));
    }
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override {
        return stream_->receive(count, std::move(token));
    }
    QCoro::Task<> cancel() override;

private:
    std::shared_ptr<RelayStream> stream_;
    std::shared_ptr<RelayMux> mux_;
};

// A client's relay channel, and how to tear down the relay connection under it.
struct OwnedRelayChannel {
    std::shared_ptr<ByteStream> stream;
    std::function<void(std::exception_ptr)> abandon;
};
// Opens the client's single channel on a multiplexer just dialled; when that
// fails, the multiplexer is shut down with the failure and it is rethrown.
QCoro::Task<OwnedRelayChannel> openOwnedChannel(std::shared_ptr<RelayMux> mux);

}  // namespace pax
