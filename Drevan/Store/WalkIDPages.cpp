/*
 * Walks ascending ids page by page until the limit is reached, the ids run out, a callback throws
 * a standard exception or the token is cancelled. Each page goes through loader, filter and
 * consumer in turn, and each of those exits returns the count consumed so far.
 */
#include "Store/WalkIDPages.h"

#include <algorithm>
#include <exception>

namespace pax {

QCoro::Task<std::int64_t> walkIDPages(std::int64_t limit, std::int64_t pageSize, IDPageLoader loader,
                                      IDPageFilter filter, IDPageConsumer consumer, CancellationToken token) {
    if (limit < 1) co_return 0;
    const std::int64_t size = std::clamp<std::int64_t>(pageSize, 1, maximumIDPageSize);
    std::int64_t cursor = 0;
    std::int64_t consumed = 0;
    while (true) {
        if (token.isCancelled()) co_return consumed;
        IDPage page;
        try {
            page = co_await loader(cursor, size);
        } catch (const std::exception&) {
            co_return consumed;
        }
        if (token.isCancelled() || page.empty()) co_return consumed;
        const std::int64_t last = page.back();
        // A page that does not get past the cursor would repeat for ever.
        if (last <= cursor) co_return consumed;
        IDPage kept;
        try {
            kept = co_await filter(page);
        } catch (const std::exception&) {
            co_return consumed;
        }
        if (token.isCancelled()) co_return consumed;
        // Never zero, as the loop ends once the limit is reached. With limit 100 and 96 consumed,
        // only 4 more ids are kept.
        const auto room = static_cast<std::size_t>(limit - consumed);
        if (kept.size() > room) kept.resize(room);
        if (!kept.empty()) {
            const auto taken = static_cast<std::int64_t>(kept.size());
            try {
                co_await consumer(std::move(kept));
            } catch (const std::exception&) {
                co_return consumed;
            }
            // Counted only after the consumer has finished, so a page it threw on is left out.
            consumed += taken;
        }
        if (static_cast<std::int64_t>(page.size()) < size) co_return consumed;
        cursor = last;
        if (consumed >= limit || token.isCancelled()) co_return consumed;
    }
}

}  // namespace pax
