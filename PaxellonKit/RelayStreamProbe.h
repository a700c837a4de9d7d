#pragma once

// For tests that need a relay channel's credit back, or the channel ended,
// before they go on, in place of polling. Include it only where such a test
// needs it.

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

namespace pax {

class RelayStream;

struct RelayStreamProbe {
    // Resumes once the stream may send at least `credit` bytes, or has ended,
    // and gives what it may send then: woken by each credit frame and by the
    // end, not by a timer. Leaves with CancelledError once `token` is cancelled.
    static QCoro::Task<std::int64_t> sendCreditReaches(std::shared_ptr<RelayStream> stream,
                                                       std::int64_t credit, CancellationToken token);
    // Resumes once the stream has ended (closed, cancelled or failed): woken by
    // each frame that reaches its readers and by the end.
    static QCoro::Task<> ended(std::shared_ptr<RelayStream> stream, CancellationToken token);
};

}  // namespace pax
