#pragma once

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class UniqueFd;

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

    // Bytes that already lie in an open file, for the server to send without
    // copying them through memory: `count` bytes at the same offset in `file`.
    struct FileSpan {
        std::shared_ptr<UniqueFd> file;
        std::int64_t count = 0;  // none when there is nothing to read
    };
    // Where up to `count` bytes at `from` lie, waiting and failing as read()
    // does; none from a source that keeps no file, which the server then reads.
    virtual QCoro::Task<std::optional<FileSpan>> fileSpan(std::int64_t from, std::int64_t count,
                                                          CancellationToken token) {
        (void)from, (void)count, (void)token;
        co_return std::nullopt;
    }
};

}  // namespace pax
