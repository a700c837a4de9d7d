/*
 * Runs fills side by side and publishes their partials in the order of the add() calls. add() puts
 * a running copy at the back of pending_; nameOldest() takes the front one, waits for it and
 * publishes it, so a quick copy behind a slow one waits its turn. finish() or abandon() empties
 * the queue at the end.
 */
#include "Store/OrderedCopies.h"

#include "Platform/Logging.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pax {

// A depth of 0 becomes 1; otherwise add() would try to name the oldest of an empty queue.
OrderedCopies::OrderedCopies(std::shared_ptr<FilePublisher> publisher, QThreadPool& pool, std::size_t depth,
                             std::function<void(bool named)> onNamed)
    : publisher_(std::move(publisher)),
      pool_(&pool),
      naming_(ExecutionContext::threadPool(&pool)),
      depth_(std::max<std::size_t>(depth, 1)),
      onNamed_(std::move(onNamed)) {}

QCoro::Task<> OrderedCopies::add(Fill fill) {
    while (pending_.size() >= depth_) co_await nameOldest();
    // The job shares the publisher, so a fill that outlives this object still has it.
    auto job = [publisher = publisher_, fill = std::move(fill)]() -> Made {
        auto made = fill(*publisher);
        return made ? std::make_shared<FilePublisher::Partial>(std::move(*made)) : nullptr;
    };
    auto copy = runIn(ExecutionContext::threadPool(pool_), job);
    pending_.push_back(keeper_ ? keeper_(std::move(copy)) : std::move(copy));
}

QCoro::Task<> OrderedCopies::finish() {
    while (!pending_.empty()) co_await nameOldest();
}

QCoro::Task<> OrderedCopies::abandon() {
    std::vector<Made> dropped;
    while (!pending_.empty()) {
        QCoro::Task<Made> oldest = std::move(pending_.front());
        pending_.pop_front();
        dropped.push_back(co_await oldest);
    }
    // Removing the partials touches the folder: not on this thread.
    auto drop = [&dropped] { dropped.clear(); };
    co_await runIn(naming_, drop);
}

QCoro::Task<> OrderedCopies::nameOldest() {
    QCoro::Task<Made> oldest = std::move(pending_.front());
    pending_.pop_front();
    Made partial = co_await oldest;
    bool named = false;
    if (partial) {
        auto name = [&partial]() -> bool {
            try {
                partial->publish();
                return true;
            } catch (const Error& error) {
                qCInfo(lcStore) << "a file was not exported:" << error.what();
            }
            partial.reset();  // a failed name removes the partial here, off the caller's thread
            return false;
        };
        named = co_await runIn(naming_, name);
    }
    // A fill that gave nothing is reported too, as false, in its turn.
    if (onNamed_) onNamed_(named);
}

}  // namespace pax
