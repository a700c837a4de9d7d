/*
 * Polls the kernel's memory texts on a watcher thread and passes rises in pressure to subscribers.
 * watch asks readLevel, which tries the pressure stall data before meminfo, and calls fire when
 * the level went up. mutex_ guards the subscriber list, while each State has its own lock for its
 * handler call and alive flag. A Subscription keeps a plain pointer to its source, so the source
 * has to outlive it.
 */
#include "Previews/MemoryPressureSource.h"

#include "Platform/Logging.h"
#include "Platform/TestHost.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <string>

namespace pax {

struct MemoryPressureSource::Subscription::State {
    // Recursive because a handler may destroy its own subscription, whose destructor takes this
    // lock again on the same thread.
    std::recursive_mutex lock;  // held while the handler runs
    bool alive = true;
    Handler handler;
};

MemoryPressureSource::Subscription::Subscription(std::shared_ptr<State> state, MemoryPressureSource* source)
    : state_(std::move(state)), source_(source) {}

MemoryPressureSource::Subscription::~Subscription() {
    {
        // Blocks while the handler runs on another thread. Once alive is false, a fire that
        // already copied this State skips it.
        std::lock_guard guard(state_->lock);
        state_->alive = false;
    }
    source_->unsubscribe(state_);
}

MemoryPressureSource& MemoryPressureSource::shared() {
    static MemoryPressureSource source;
    return source;
}

MemoryPressureSource::MemoryPressureSource() = default;

MemoryPressureSource::~MemoryPressureSource() {
    watcher_.stop();
}

std::unique_ptr<MemoryPressureSource::Subscription> MemoryPressureSource::subscribe(Handler handler) {
    auto state = std::make_shared<Subscription::State>();
    state->handler = std::move(handler);
    {
        std::lock_guard guard(mutex_);
        subscribers_.push_back(state);
    }
    // Called after the block above has released mutex_, which it locks itself; a std::mutex must
    // not be locked twice by one thread.
    startWatchIfNeeded();
    return std::unique_ptr<Subscription>(new Subscription(std::move(state), this));
}

void MemoryPressureSource::unsubscribe(const std::shared_ptr<Subscription::State>& state) {
    std::lock_guard guard(mutex_);
    std::erase(subscribers_, state);
}

void MemoryPressureSource::fire(MemoryPressureLevel level) {
    if (level == MemoryPressureLevel::normal) return;
    std::vector<std::shared_ptr<Subscription::State>> subscribers;
    {
        std::lock_guard guard(mutex_);
        // Works on a copy so that handlers run without mutex_ held and may subscribe or
        // unsubscribe. The shared pointers keep each State valid until the loop ends.
        subscribers = subscribers_;
    }
    for (const auto& subscriber : subscribers) {
        std::lock_guard guard(subscriber->lock);
        if (subscriber->alive) subscriber->handler(level);
    }
}

void MemoryPressureSource::startWatchIfNeeded() {
    if (isRunningTests()) return;
    std::lock_guard guard(mutex_);
    watcher_.start("paxellon.memory", [this](const CancellationToken& stop) { watch(stop); });
}

void MemoryPressureSource::watch(const CancellationToken& stop) {
    auto previous = MemoryPressureLevel::normal;
    while (!stop.isCancelled()) {
        const auto level = readLevel();
        // Fires on the way up only, like the system's pressure events.
        if (level > previous) {
            qCInfo(lcPreviews) << "memory pressure level" << static_cast<int>(level);
            fire(level);
        }
        // Also follows the level down, which arms the next rise: normal, warning, warning,
        // critical, normal, warning fires three times.
        previous = level;
        WatcherThread::waitFor(stop, std::chrono::seconds(2));
    }
}

MemoryPressureLevel MemoryPressureSource::readLevel() const {
    auto readAll = [](const char* path) -> std::optional<std::string> {
        std::ifstream file(path);
        if (!file) return std::nullopt;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    if (const auto psi = readAll("/proc/pressure/memory")) {
        // Falls through to meminfo when the text can't be parsed, but a parsed normal is final.
        if (const auto level = levelFromPressureStall(*psi)) return *level;
    }
    if (const auto meminfo = readAll("/proc/meminfo")) {
        if (const auto level = levelFromMemInfo(*meminfo)) return *level;
    }
    return MemoryPressureLevel::normal;
}

namespace {

// Reads the number after the key, or gives nullopt if the key or a number is missing.
// std::from_chars does not skip spaces, hence the loop, and it stops at the first character that
// is not part of the number: "MemTotal:  16000 kB" gives 16000.
std::optional<double> fieldAfter(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto start = line.data() + at + key.size();
    while (start < line.data() + line.size() && *start == ' ') ++start;
    double value = 0;
    const auto result = std::from_chars(start, line.data() + line.size(), value);
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

std::string_view lineStarting(std::string_view text, std::string_view prefix) {
    std::size_t position = 0;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        // The last line may lack a newline; it then runs to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(position, end - position);
        if (line.starts_with(prefix)) return line;
        position = end + 1;
    }
    // An empty view makes fieldAfter return nullopt, so a missing line and a missing field look
    // the same to callers.
    return {};
}

}  // namespace

std::optional<MemoryPressureLevel> MemoryPressureSource::levelFromPressureStall(std::string_view text) {
    const auto some = fieldAfter(lineStarting(text, "some "), "avg10=");
    if (!some) return std::nullopt;
    const auto full = fieldAfter(lineStarting(text, "full "), "avg10=");
    // Tested first, as critical outranks warning: some 25 with full 12 is critical, some 25 with
    // full 3 a warning. A missing "full" line leaves the decision to "some".
    if (full && *full >= 10.0) return MemoryPressureLevel::critical;
    if (*some >= 10.0) return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

std::optional<MemoryPressureLevel> MemoryPressureSource::levelFromMemInfo(std::string_view text) {
    const auto total = fieldAfter(lineStarting(text, "MemTotal:"), "MemTotal:");
    const auto available = fieldAfter(lineStarting(text, "MemAvailable:"), "MemAvailable:");
    if (!total || !available || *total <= 0) return std::nullopt;
    // Both values carry the same unit, so it cancels out: 1,200,000 of 16,000,000 is 0.075, a
    // warning. The test for a positive total above rules out division by zero.
    const double share = *available / *total;
    if (share < 0.05) return MemoryPressureLevel::critical;
    if (share < 0.10) return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

// Drops the level, so a warning and a critical event reach the handler alike.
TransientPreviewPressureObserver::TransientPreviewPressureObserver(std::function<void()> handler,
                                                                   MemoryPressureSource& source)
    : subscription_(source.subscribe([handler = std::move(handler)](MemoryPressureLevel) { handler(); })) {}

}  // namespace pax
