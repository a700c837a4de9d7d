#include "PaxellonKit/SecureChannel.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"

#include <algorithm>
#include <span>

namespace pax {

namespace {

[[noreturn]] void noTransport() {
    throw RemoteError(RemoteError::Case::protocolViolation);
}

Frame frameOf(FrameKind kind, std::uint32_t id, std::optional<std::int64_t> status,
              std::optional<SecureChannel::Meta> meta, Bytes body) {
    Frame frame;
    frame.header.kind = kind;
    frame.header.id = id;
    frame.header.status = status;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);
    return frame;
}

// Runs a frame check and comes back to where it was made: a check may end
// on another thread (the application's delegate answers on its main thread),
// and the reply's frames are sealed and written here, not there.
QCoro::Task<> checkHere(const SecureChannel::FrameCheck& check) {
    if (!check) co_return;
    const ExecutionContext here = ExecutionContext::current();
    std::exception_ptr failure;
    try {
        co_await check();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await resumeOn(here);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

SecureChannel::SecureChannel(std::shared_ptr<ByteStream> raw) : raw_(std::move(raw)) {}

bool SecureChannel::hasTransport() const {
    std::lock_guard lock(mutex_);
    return transport_.has_value();
}

bool SecureChannel::transportFailed() const {
    std::lock_guard lock(mutex_);
    return transport_ && transport_->failed;
}

void SecureChannel::setTransport(NoiseTransport transport) {
    std::lock_guard lock(mutex_);
    if (!transport_) transport_ = std::move(transport);
}

void SecureChannel::markTransportFailed() {
    std::lock_guard lock(mutex_);
    if (transport_) transport_->failed = true;
}

void SecureChannel::sealInPlace(std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    transport_->encryptInPlace(data, size);
}

std::size_t SecureChannel::openInPlace(std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    return transport_->decryptInPlace(data, size);
}

Bytes SecureChannel::encodedWithRoom(const Frame& frame) {
    return FrameCodec::encode(frame, lengthSize, crypto::tagSize);
}

void SecureChannel::sealFramed(Bytes& framed) {
    // Sealed and framed where it lies: no copy between cipher and stream.
    const std::size_t plaintext = framed.size() - lengthSize - crypto::tagSize;
    sealInPlace(framed.data() + lengthSize, plaintext);
    const std::size_t message = plaintext + crypto::tagSize;
    framed[0] = static_cast<std::uint8_t>(message >> 8);
    framed[1] = static_cast<std::uint8_t>(message & 0xFF);
}

QCoro::Task<> SecureChannel::sendHandshakeMessage(Bytes message, CancellationToken token) {
    const Bytes framed = TransportFramer::frame(message);
    co_await raw_->send(framed, token);
}

QCoro::Task<> SecureChannel::fillInbound(std::size_t count, CancellationToken token) {
    if (inboundEnd_ - inboundStart_ >= count) co_return;
    if (inbound_.empty()) inbound_.resize(inboundRoom);
    // What is not taken yet moves to the front: a receive that gives up
    // leaves the buffer's bytes to the stream's next one, and a frame always
    // fits behind them.
    if (inboundStart_ > 0) {
        std::copy(inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_),
                  inbound_.begin() + static_cast<std::ptrdiff_t>(inboundEnd_), inbound_.begin());
        inboundEnd_ -= inboundStart_;
        inboundStart_ = 0;
    }
    std::exception_ptr failure;
    try {
        ReceivedInto got = co_await raw_->receiveAvailable(std::move(inbound_), inboundEnd_,
                                                           count - inboundEnd_, std::move(token));
        inbound_ = std::move(got.buffer);
        inboundEnd_ = got.end;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        inbound_ = Bytes{};
        inboundEnd_ = 0;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::span<std::uint8_t>> SecureChannel::nextMessage(CancellationToken token) {
    co_await fillInbound(lengthSize, token);
    const std::size_t length = std::size_t(inbound_[inboundStart_]) * 256 + inbound_[inboundStart_ + 1];
    if (length < TransportFramer::minimumMessageLength) {
        inboundStart_ += lengthSize;
        throw RemoteError(RemoteError::Case::protocolViolation);
    }
    co_await fillInbound(lengthSize + length, std::move(token));
    const std::span<std::uint8_t> message(inbound_.data() + inboundStart_ + lengthSize, length);
    inboundStart_ += lengthSize + length;
    co_return message;
}

QCoro::Task<Bytes> SecureChannel::receiveHandshakeMessage(CancellationToken token) {
    const std::span<std::uint8_t> message = co_await nextMessage(std::move(token));
    co_return Bytes(message.begin(), message.end());
}

QCoro::Task<> SecureChannel::send(const Frame& frame, CancellationToken token) {
    if (!hasTransport()) noTransport();
    co_await sendEncoded(encodedWithRoom(frame), token);
}

QCoro::Task<> SecureChannel::sendEncoded(Bytes framed, CancellationToken token) {
    co_await gate_.acquire();
    AsyncLimiter::Permit permit(&gate_);
    sealFramed(framed);
    std::exception_ptr failure;
    try {
        co_await raw_->send(std::move(framed), token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // This frame's nonce is spent and part of it may be on the stream.
        markTransportFailed();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SecureChannel::send(const Frame& frame, std::chrono::nanoseconds timeout) {
    auto sending = [this, &frame](CancellationToken token) -> QCoro::Task<> { co_await send(frame, token); };
    co_await withTimeout<ContinuousClock>(timeout, sending);
}

QCoro::Task<Frame> SecureChannel::receive(CancellationToken token) {
    FrameCodec::FrameView view = co_await receiveView(std::move(token));
    co_return Frame{std::move(view.header), Bytes(view.body.begin(), view.body.end())};
}

QCoro::Task<std::span<std::uint8_t>> SecureChannel::openNext(CancellationToken token) {
    if (!hasTransport()) noTransport();
    // A failed transport can decrypt nothing more: say so without waiting for bytes.
    if (transportFailed()) throw NoiseError(NoiseError::Code::state);
    const std::span<std::uint8_t> message = co_await nextMessage(std::move(token));
    co_return message.first(openInPlace(message.data(), message.size()));
}

QCoro::Task<FrameCodec::FrameView> SecureChannel::receiveView(CancellationToken token) {
    co_return FrameCodec::decodeView(co_await openNext(std::move(token)));
}

QCoro::Task<> SecureChannel::sendReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                       Bytes body, FrameCheck beforeEachFrame) {
    if (body.size() <= RemoteProtocol::chunkSize) {
        // One frame: sent from here, where a hop to the kit's queue would cost
        // more than the frame.
        co_await sendReplyHere(id, status, std::move(meta), std::move(body), std::move(beforeEachFrame));
        co_return;
    }
    // Many frames are sealed and sent on a queue of the kit's own, as a
    // streamed reply's are, and not in the caller's context (the host core's,
    // which serves every session).
    auto sending = [&]() -> QCoro::Task<> {
        const std::span<const std::uint8_t> whole(body);
        co_await sendPieces(id, status, std::move(meta), {&whole, 1}, body.size(), beforeEachFrame);
    };
    const ExecutionContext queue = ExecutionContext::threadPool(&threadPool(Pool::rawConnections));
    co_await runIn(queue, sending);
}

QCoro::Task<> SecureChannel::sendReplyHere(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                           Bytes body, FrameCheck beforeEachFrame) {
    if (body.size() > RemoteProtocol::chunkSize) {
        const std::span<const std::uint8_t> whole(body);
        co_await sendPieces(id, status, std::move(meta), {&whole, 1}, body.size(), beforeEachFrame);
        co_return;
    }
    co_await checkHere(beforeEachFrame);
    const Frame only = frameOf(FrameKind::response, id, status, std::move(meta), std::move(body));
    co_await send(only);
}

QCoro::Task<> SecureChannel::sendReplyHere(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                           std::span<const std::span<const std::uint8_t>> parts,
                                           FrameCheck beforeEachFrame) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    if (size > RemoteProtocol::chunkSize) {
        co_await sendPieces(id, status, std::move(meta), parts, size, beforeEachFrame);
        co_return;
    }
    Bytes body;
    body.reserve(size);
    for (const auto part : parts) body.insert(body.end(), part.begin(), part.end());
    co_await sendReplyHere(id, status, std::move(meta), std::move(body), std::move(beforeEachFrame));
}

QCoro::Task<> SecureChannel::sendPieces(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                        std::span<const std::span<const std::uint8_t>> parts,
                                        std::size_t size, const FrameCheck& beforeEachFrame) {
    if (!hasTransport()) noTransport();
    const std::size_t chunk = RemoteProtocol::chunkSize;
    FrameHeader head;
    head.kind = FrameKind::response;
    head.id = id;
    head.status = status;
    head.meta = meta.value_or(Meta{});
    (*head.meta)["more"] = "1";
    FrameHeader following;
    following.kind = FrameKind::chunk;
    following.id = id;
    // Each piece is encoded from the slices of the parts it spans straight
    // into the buffer it is sealed and sent in. Pieces are encoded in order:
    // where the last one ended is where the next begins.
    std::size_t part = 0, within = 0;
    std::vector<std::span<const std::uint8_t>> slices;
    auto encodeAt = [&](std::size_t offset) {
        slices.clear();
        for (std::size_t wanted = std::min(chunk, size - offset); wanted > 0;) {
            const std::span<const std::uint8_t> rest = parts[part].subspan(within);
            const std::size_t taken = std::min(wanted, rest.size());
            if (taken > 0) slices.push_back(rest.first(taken));
            wanted -= taken;
            within += taken;
            if (within == parts[part].size()) ++part, within = 0;
        }
        return FrameCodec::encode(offset == 0 ? head : following, slices, lengthSize, crypto::tagSize);
    };
    co_await checkHere(beforeEachFrame);
    Bytes framed = encodeAt(0);
    for (std::size_t offset = 0;;) {
        const std::size_t nextOffset = offset + chunk;
        const bool last = nextOffset >= size;
        // The next piece is checked and encoded while this one is sealed and
        // sent; each frame still goes only after its own check.
        std::optional<Bytes> next;
        TaskGroup preparing;
        if (!last)
            preparing.start([&]() -> QCoro::Task<> {
                co_await checkHere(beforeEachFrame);
                next = encodeAt(nextOffset);
            });
        std::exception_ptr sendFailure;
        try {
            co_await sendEncoded(std::move(framed), {});
        } catch (...) {
            sendFailure = std::current_exception();
        }
        // Always waited for: it borrows this frame's locals.
        std::exception_ptr checkFailure;
        try {
            co_await preparing.wait();
        } catch (...) {
            checkFailure = std::current_exception();
        }
        if (sendFailure) std::rethrow_exception(sendFailure);
        if (checkFailure) std::rethrow_exception(checkFailure);
        if (last) break;
        framed = std::move(*next);
        offset = nextOffset;
    }
    const Frame end = frameOf(FrameKind::end, id, std::nullopt, std::nullopt, {});
    co_await send(end);
}

QCoro::Task<> SecureChannel::sendReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                       std::shared_ptr<RemoteBodyProducer> producer,
                                       std::chrono::nanoseconds timeout, FrameCheck beforeEachFrame) {
    // The whole reply runs on a queue of the kit's own, not in the caller's
    // context (the host core's, which serves every session): there each frame
    // is sealed and sent while the next piece is read and checked.
    auto streaming = [&]() -> QCoro::Task<> {
        co_await streamReply(id, status, std::move(meta), producer, timeout, beforeEachFrame);
    };
    const ExecutionContext queue = ExecutionContext::threadPool(&threadPool(Pool::rawConnections));
    std::exception_ptr failure;
    try {
        co_await runIn(queue, streaming);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await producer->close();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> SecureChannel::streamReply(std::uint32_t id, std::int64_t status, std::optional<Meta> meta,
                                         std::shared_ptr<RemoteBodyProducer> producer,
                                         std::chrono::nanoseconds timeout,
                                         const FrameCheck& beforeEachFrame) {
    if (!hasTransport()) noTransport();
    Meta header = meta.value_or(Meta{});
    header["length"] = std::to_string(producer->byteCount());
    std::optional<Bytes> piece = co_await producer->nextChunk();
    co_await checkHere(beforeEachFrame);
    if (!piece) {
        const Frame only = frameOf(FrameKind::response, id, status, std::move(header), {});
        co_await send(only, timeout);
        co_return;
    }
    header["more"] = "1";
    Frame frame = frameOf(FrameKind::response, id, status, std::move(header), std::move(*piece));
    for (;;) {
        // The next piece is read and checked while this frame is sealed and
        // sent; each frame still goes only after its own check.
        std::optional<Bytes> next;
        TaskGroup reading;
        reading.start([&producer, &next, &beforeEachFrame]() -> QCoro::Task<> {
            next = co_await producer->nextChunk();
            if (next) co_await checkHere(beforeEachFrame);
        });
        std::exception_ptr sendFailure;
        try {
            co_await send(frame, timeout);
        } catch (...) {
            sendFailure = std::current_exception();
        }
        // Always waited for: it borrows this frame's locals.
        std::exception_ptr readFailure;
        try {
            co_await reading.wait();
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (sendFailure) std::rethrow_exception(sendFailure);
        if (readFailure) std::rethrow_exception(readFailure);
        if (!next) break;
        frame = frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, std::move(*next));
    }
    const Frame end = frameOf(FrameKind::end, id, std::nullopt, std::nullopt, {});
    co_await send(end, timeout);
}

QCoro::Task<> SecureChannel::sendError(std::uint32_t id, std::int64_t status, std::string reason) {
    Frame frame = frameOf(FrameKind::error, id, status, Meta{{"reason", std::move(reason)}}, {});
    co_await send(frame);
}

QCoro::Task<> SecureChannel::sendError(std::uint32_t id, std::int64_t status, std::string reason,
                                       std::chrono::nanoseconds timeout) {
    Frame frame = frameOf(FrameKind::error, id, status, Meta{{"reason", std::move(reason)}}, {});
    co_await send(frame, timeout);
}

QCoro::Task<> SecureChannel::close() {
    co_await raw_->cancel();
}

}  // namespace pax
