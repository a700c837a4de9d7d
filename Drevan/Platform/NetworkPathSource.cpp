/*
 * Carries path values from a source to the coroutine that reads a subscription. Pushing to a
 * channel or finishing it posts one resumption to the main event loop, and next() suspends only
 * while the channel is empty and still open. Ending a subscription finishes its channel first and
 * then runs its end callback, which for ManualNetworkPath drops the channel from the map.
 */
#include "Platform/NetworkPathSource.h"

#include "Platform/Coroutines.h"

#include <utility>

namespace pax {

namespace detail {

void NetworkPathChannel::push(bool value) {
    if (finished) return;
    values.push_back(value);
    wake();
}

void NetworkPathChannel::finish() {
    finished = true;
    wake();
}

// One wake-up per suspended read, sent through the event loop so that a
// reader never runs inside the loop that feeds every subscriber; however many
// values arrive before it runs, the reader is resumed exactly once.
void NetworkPathChannel::wake() {
    // With no reader suspended nothing is posted: the value stays in the deque, where next() finds
    // it without suspending.
    if (!reader || wakePosted) return;
    wakePosted = true;
    ExecutionContext::mainThread().post([weak = weak_from_this()] {
        const auto channel = weak.lock();
        if (!channel) return;
        channel->wakePosted = false;
        // The handle is taken out before resuming, because the reader may suspend again inside
        // resume() and store a new one, which clearing afterwards would lose.
        if (auto reader = std::exchange(channel->reader, {})) reader.resume();
    });
}

}  // namespace detail

namespace {

class ChannelWait {
public:
    explicit ChannelWait(std::shared_ptr<detail::NetworkPathChannel> channel)
        : channel_(std::move(channel)) {}
    bool await_ready() const noexcept { return !channel_->values.empty() || channel_->finished; }
    void await_suspend(std::coroutine_handle<> handle) const { channel_->reader = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<detail::NetworkPathChannel> channel_;
};

}  // namespace

// ---- a subscription ----

NetworkPathUpdates::NetworkPathUpdates(std::shared_ptr<detail::NetworkPathChannel> channel,
                                       std::function<void()> onEnd)
    : channel_(std::move(channel)), onEnd_(std::move(onEnd)) {}

// The callback is exchanged for an empty one so that the moved-from object's destructor cannot run
// it a second time.
NetworkPathUpdates::NetworkPathUpdates(NetworkPathUpdates&& other) noexcept
    : channel_(std::move(other.channel_)), onEnd_(std::exchange(other.onEnd_, {})) {}

NetworkPathUpdates& NetworkPathUpdates::operator=(NetworkPathUpdates&& other) noexcept {
    if (this != &other) {
        end();
        channel_ = std::move(other.channel_);
        onEnd_ = std::exchange(other.onEnd_, {});
    }
    return *this;
}

NetworkPathUpdates::~NetworkPathUpdates() {
    end();
}

void NetworkPathUpdates::end() {
    if (channel_) channel_->finish();
    channel_.reset();
    if (auto onEnd = std::exchange(onEnd_, {})) onEnd();
}

std::size_t NetworkPathUpdates::pending() const {
    return channel_ ? channel_->values.size() : 0;
}

QCoro::Task<std::optional<bool>> NetworkPathUpdates::next() {
    // The frame holds its own reference, so the subscription may be destroyed while a read is
    // suspended. Buffered values come before the end: with true and false waiting on a finished
    // channel, three reads give true, false, nothing.
    const std::shared_ptr<detail::NetworkPathChannel> channel = channel_;
    if (!channel) co_return std::nullopt;
    while (channel->values.empty() && !channel->finished) {
        ChannelWait wait(channel);
        co_await wait;
    }
    if (channel->values.empty()) co_return std::nullopt;
    const bool value = channel->values.front();
    channel->values.pop_front();
    co_return value;
}

// ---- set by hand ----

ManualNetworkPath::ManualNetworkPath() = default;

ManualNetworkPath::~ManualNetworkPath() {
    *alive_ = false;
    for (auto& [id, channel] : continuations_) channel->finish();
}

NetworkPathUpdates ManualNetworkPath::updates() {
    const QUuid id = QUuid::createUuid();
    auto channel = std::make_shared<detail::NetworkPathChannel>();
    continuations_[id] = channel;
    return NetworkPathUpdates(channel, [this, alive = std::weak_ptr<bool>(alive_), id] {
        // The entry goes in a later event loop turn, so subscriberCount() still includes a
        // subscription that has just ended.
        ExecutionContext::mainThread().post([this, alive, id] {
            const auto living = alive.lock();
            if (living && *living) continuations_.erase(id);
        });
    });
}

}  // namespace pax
