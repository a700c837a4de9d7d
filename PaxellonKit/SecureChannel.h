#pragma once

// One end of an encrypted conversation: a byte stream and, once a handshake has
// set it, the Noise transport. Each frame travels as one encrypted message in
// one length-prefixed stream frame. A first-come-first-served send gate keeps
// each frame's encryption and write together, so frames reach the stream whole
// and in nonce order however many tasks send at once. receive() has one
// reader at a time; it reads into a buffer of the channel's own, as many
// frames at once as have arrived, and takes them out of it one by one.
//
// A write that fails or is cut short after its frame was encrypted marks the
// transport failed: the peer could never decrypt a later frame (and part of a
// frame may sit on the stream), so every later send and receive fails with
// NoiseError::state instead of seeming to succeed.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/Noise.h"

#include "Platform/AsyncLimiter.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace pax {

class RemoteBodyProducer;

class SecureChannel {
public:
    using Meta = std::map<std::string, std::string>;
    // Runs before a reply's frames; a failure ends the reply there.
    using FrameCheck = std::function<QCoro::Task<>()>;

    explicit SecureChannel(std::shared_ptr<ByteStream> raw);

    ByteStream& raw() const { return *raw_; }
    const std::shared_ptr<ByteStream>& rawStream() const { return raw_; }
    bool hasTransport() const;

    // A handshake message framed and written as it stands.
    QCoro::Task<> sendHandshakeMessage(Bytes message, CancellationToken token = {});
    // One stream frame as it stands; RemoteError(protocolViolation) below 16 bytes.
    QCoro::Task<Bytes> receiveHandshakeMessage(CancellationToken token = {});
    // Set once, by the handshake that made it.
    void setTransport(NoiseTransport transport);
    // Whether the transport has failed (false without one).
    bool transportFailed() const;

    QCoro::Task<> send(const Frame& frame, CancellationToken token = {});
    // `send` under a time limit on the continuous clock; TimeoutError when it passes.
    QCoro::Task<> send(const Frame& frame, std::chrono::nanoseconds timeout);
    // Cancelling `token` ends a waiting receive; the stream is then out of step.
    QCoro::Task<Frame> receive(CancellationToken token = {});
    // As receive(), the frame left in the channel's buffer where it was
    // opened: its body is good until the next receive.
    QCoro::Task<FrameCodec::FrameView> receiveView(CancellationToken token = {});

    // The send gate; send() takes it itself.
    AsyncLimiter::Acquire acquireSend() { return gate_.acquire(); }
    void releaseSend() { gate_.release(); }

    // A whole reply cut into pieces of the chunk size: "response" (with
    // "more" = "1" when more follows), "chunk"s, then "end". A reply of many
    // pieces runs on the streamed reply's queue, where the next piece is
    // checked and encoded while the last is sealed and sent.
    QCoro::Task<> sendReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta, Bytes body,
                            FrameCheck beforeEachFrame = {});
    // As that sendReply, with every frame sealed and sent in the caller's
    // context: for a caller on a queue of the kit's own already.
    QCoro::Task<> sendReplyHere(std::uint32_t id, std::int64_t status, std::optional<Meta> meta, Bytes body,
                                FrameCheck beforeEachFrame = {});
    // As that sendReplyHere for a body whose parts lie in several places,
    // sent as the body they make one after another; each frame's piece is
    // taken from where its parts lie. They must stay until the reply is sent.
    QCoro::Task<> sendReplyHere(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                std::span<const std::span<const std::uint8_t>> parts,
                                FrameCheck beforeEachFrame = {});
    // A reply whose body comes piece by piece from `producer`, each frame under
    // `timeout`; the producer is closed in every case. It runs on a queue of
    // its own, where the next piece is read and checked while the last is
    // sealed and sent; a send that fails ends it there.
    QCoro::Task<> sendReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                            std::shared_ptr<RemoteBodyProducer> producer, std::chrono::nanoseconds timeout,
                            FrameCheck beforeEachFrame = {});
    QCoro::Task<> sendError(std::uint32_t id, std::int64_t status, std::string reason);
    // `sendError` under a time limit, as `send` takes one.
    QCoro::Task<> sendError(std::uint32_t id, std::int64_t status, std::string reason,
                            std::chrono::nanoseconds timeout);

    // Closes the stream; the transport is left as it is.
    QCoro::Task<> close();

private:
    static constexpr std::size_t lengthSize = 2;
    // A frame encoded with room for its length ahead and its tag behind;
    // sealed and framed in that buffer, under the send gate.
    static Bytes encodedWithRoom(const Frame& frame);
    void sealFramed(Bytes& framed);
    // An encoded frame sealed, framed and written under the send gate.
    QCoro::Task<> sendEncoded(Bytes framed, CancellationToken token);
    // A plain reply of more than one piece, in the context it runs it in.
    QCoro::Task<> sendPieces(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                             std::span<const std::span<const std::uint8_t>> parts, std::size_t size,
                             const FrameCheck& beforeEachFrame);
    // sendReply's frames, in the context it runs them in; the producer stays open.
    QCoro::Task<> streamReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                              std::shared_ptr<RemoteBodyProducer> producer, std::chrono::nanoseconds timeout,
                              const FrameCheck& beforeEachFrame);
    void sealInPlace(std::uint8_t* data, std::size_t size);
    // The plaintext's length.
    std::size_t openInPlace(std::uint8_t* data, std::size_t size);
    // The next stream frame's message, in the inbound buffer.
    QCoro::Task<std::span<std::uint8_t>> nextMessage(CancellationToken token);
    // Reads until the inbound buffer holds `count` bytes not yet taken.
    QCoro::Task<> fillInbound(std::size_t count, CancellationToken token);
    // The next frame opened in the inbound buffer, its plaintext there.
    QCoro::Task<std::span<std::uint8_t>> openNext(CancellationToken token);
    void markTransportFailed();

    std::shared_ptr<ByteStream> raw_;
    mutable std::mutex mutex_;  // guards transport_ between the sender and the reader
    std::optional<NoiseTransport> transport_;
    AsyncLimiter gate_{1};
    // The reader's: bytes read ahead, those from `inboundStart_` to
    // `inboundEnd_` not taken yet. Room for a few whole frames, made once.
    static constexpr std::size_t inboundRoom = 256 * 1024;
    Bytes inbound_;
    std::size_t inboundStart_ = 0;
    std::size_t inboundEnd_ = 0;
};

}  // namespace pax
