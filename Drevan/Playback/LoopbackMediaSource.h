#pragma once

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>

namespace pax {

// What the loopback media server serves: a file of known length that may still
// be growing.
class LoopbackMediaSource {
public:
    virtual ~LoopbackMediaSource() = default;
    // Bytes of the complete file, known before it is complete.
    virtual std::int64_t totalLength() const = 0;
    // Sent unchanged as Content-Type.
    virtual std::string contentType() const = 0;
    // Up to `count` bytes at `from`, at least one when `from` lies in the file,
    // waiting as long as needed for it to be written; empty only when there is
    // nothing to read. Fails when the source failed or stopped, and with
    // CancelledError once `token` is cancelled.
    virtual QCoro::Task<Bytes> read(std::int64_t from, std::int64_t count, CancellationToken token) = 0;
};

}  // namespace pax
