#pragma once

// Small helpers of the detail pane's search results: a ranked-list transform
// moved off the main thread while the caller can still stop it, the loaded
// photos indexed by id, and the selected ids still to be fetched.

#include "Database/Photo.h"
#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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

using PhotosByID = std::unordered_map<std::int64_t, Photo>;

// The first photo of each id wins.
PhotosByID photosByID(const std::vector<std::pair<std::int64_t, Photo>>& pairs);
// The ids of `selection` that `loaded` has no photo for.
std::set<std::int64_t> missingSelectionIDs(const std::set<std::int64_t>& selection, const PhotosByID& loaded);

}  // namespace pax
