#pragma once

// The interface of every remote byte stream: a raw TCP connection, or a relay
// channel. Bytes arrive in order, without loss or duplication; receive()
// returns exactly the count asked for or fails. A failed or cancelled stream
// fails every operation that waits on it, promptly and exactly once.

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstddef>
#include <string>

namespace pax {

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
    // Closes the stream; waiting and later operations fail.
    virtual QCoro::Task<> cancel() = 0;
};

}  // namespace pax
