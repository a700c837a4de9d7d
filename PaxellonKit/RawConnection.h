#pragma once

// A byte stream over one TCP connection on the local network. Sends and
// receives move bytes between the system and the caller's buffers in the
// caller's own thread; only what must wait (a backlog the system cannot take
// yet, a read whose bytes have not arrived) goes to Platform's network thread,
// whose completions resume the caller in its own context. A receive reads no
// more than its buffer has room for, so a flooding peer cannot grow memory:
// TCP flow control holds it back. A send returns once its bytes reached the system or
// while the unwritten backlog stays within writeWindow, and waits for the
// backlog to drain beyond it.

#include "PaxellonKit/ByteStream.h"

#include "Platform/Error.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace pax {

class RawConnection final : public ByteStream {
public:
    class ConnectionError : public Error {
    public:
        enum class Code { failed, closed, timeout, shortRead };
        static ConnectionError failed(std::string text);
        explicit ConnectionError(Code code);
        Code code() const noexcept { return code_; }
        // The system's description of its network error, for `failed`.
        const std::string& text() const noexcept { return text_; }

    private:
        ConnectionError(Code code, std::string text);
        Code code_;
        std::string text_;
    };

    // Bytes a peer may have sent ahead of what is read: room for several whole frames.
    static constexpr qint64 readBufferSize = 256 * 1024;
    // Bytes handed to send() that may wait to reach the system while a send
    // returns at once: a few whole chunk frames, so sealing the next overlaps
    // writing the last.
    static constexpr qint64 writeWindow = 256 * 1024;

    // An outgoing connection to `host` (a name or numeric address); nothing
    // happens before start().
    RawConnection(std::string host, std::uint16_t port);
    // A connection a listener accepted, by its socket descriptor.
    explicit RawConnection(qintptr acceptedSocket);
    ~RawConnection() override;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    std::string endpointDescription() const override;
    QCoro::Task<bool> isClosed() override;
    bool closed() const noexcept { return closed_.load(); }
    // ConnectionError: closed when closed, timeout past `timeout` on the
    // continuous clock (the connection is then closed), failed for a network error.
    // An accepted connection is connected already: its start returns at once,
    // and a socket it could not take fails the operations that follow.
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override;
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override;
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override;
    // Takes what the system has at hand up to the buffer's size in one call
    // where it can; a receive that fails or is cancelled keeps the buffer's
    // bytes for the next.
    QCoro::Task<ReceivedInto> receiveAvailable(Bytes buffer, std::size_t from, std::size_t least,
                                               CancellationToken token = {}) override;
    QCoro::Task<> cancel() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> started_{false};
    std::atomic<bool> closed_{false};

    // Reads the senders waiting for the backlog, for tests (RawConnectionProbe.h).
    friend struct RawConnectionProbe;
};

}  // namespace pax
