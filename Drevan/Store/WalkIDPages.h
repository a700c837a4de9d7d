#pragma once

// Paging over ascending record ids: a loader gives the ids after a cursor, a
// filter keeps some, a consumer takes those, and the cursor moves to the last
// id of the unfiltered page. At most one page is held at a time.

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

namespace pax {

using IDPage = std::vector<std::int64_t>;
// The next ids greater than `after`, ascending, at most `count`.
using IDPageLoader = std::function<QCoro::Task<IDPage>(std::int64_t after, std::int64_t count)>;
using IDPageFilter = std::function<QCoro::Task<IDPage>(IDPage ids)>;
using IDPageConsumer = std::function<QCoro::Task<>(IDPage ids)>;

inline constexpr std::int64_t maximumIDPageSize = 4096;

// The number of ids handed to the consumer. Never fails: a callback's error or
// a cancellation of `token` ends the walk with the count so far.
QCoro::Task<std::int64_t> walkIDPages(std::int64_t limit, std::int64_t pageSize, IDPageLoader loader,
                                      IDPageFilter filter, IDPageConsumer consumer,
                                      CancellationToken token = {});

}  // namespace pax
