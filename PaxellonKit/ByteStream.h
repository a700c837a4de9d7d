#pragma once

// The interface of every remote byte stream: a raw TCP connection, or a relay
// channel. Bytes arrive in order, without loss or duplication; receive()
// returns exactly the count asked for or fails. A failed or cancelled stream
// fails every operation that waits on it, promptly and exactly once.

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace pax {

// A buffer handed to a receive, and how far it is filled.
struct ReceivedInto {
    Bytes buffer;
    std::size_t end = 0;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Where the other end is, for messages and logs.
    virtual std::string endpointDescription() const = 0;
    // Whether this side has closed the stream.
    virtual QCoro::Task<bool> isClosed() = 0;
    // Makes the stream ready within `timeout`; an open stream returns at once.
    virtual QCoro::Task<> start(std::chrono::nanoseconds timeout) = 0;
    // Writes all of `bytes`; cancelling `token` ends a waiting write with CancelledError.
    virtual QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) = 0;
    // Exactly `count` bytes (none for 0); cancelling `token` ends the wait.
    virtual QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) = 0;
    // Fills `buffer` from `from` on with at least `least` bytes (from + least
    // within its size) and, where the stream has them at hand, more up to its
    // size; returns it with the end of what it holds. A reader that keeps
    // bytes it has not used yet at the front of its buffer loses none: a
    // receive that fails or is cancelled keeps the buffer's bytes up to where
    // it got for the next receive, where the stream allows. This one takes
    // exactly `least` bytes and loses the buffer when it fails.
    virtual QCoro::Task<ReceivedInto> receiveAvailable(Bytes buffer, std::size_t from, std::size_t least,
                                                       CancellationToken token = {}) {
        const Bytes got = co_await receive(least, std::move(token));
        std::copy(got.begin(), got.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from));
        co_return ReceivedInto{std::move(buffer), from + got.size()};
    }
    // Closes the stream; waiting and later operations fail.
    virtual QCoro::Task<> cancel() = 0;
};

}  // namespace pax
