#pragma once

// A list transform moved off the main thread while its caller can still stop
// it: the search preparation's steps over ranked hits.

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <type_traits>
#include <utility>

namespace pax {

// Runs `transform` (a list transform that checks `readToken` as it goes and
// returns an empty list once it is cancelled) on a pool thread and returns its
// list. A cancellation of `caller` while it waits cancels `readToken`; the
// transform itself is never abandoned, so the caller always gets a list back,
// which it checks against its own generation before it uses it.
template <class F>
QCoro::Task<std::invoke_result_t<F&>> runCancellableTransform(CancellationToken caller,
                                                              std::shared_ptr<CancellationSource> readToken,
                                                              F transform) {
    // Runs at once when the caller is already cancelled.
    auto registration = caller.onCancel([readToken] {
        if (readToken) readToken->cancel();
    });
    // Named, not a temporary: GCC 12 would destroy a temporary callable twice here.
    auto work = std::move(transform);
    auto result = co_await runOnPool(Pool::engines, work);
    registration.reset();
    co_return result;
}

}  // namespace pax
