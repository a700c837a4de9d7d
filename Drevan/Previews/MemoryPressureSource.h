#pragma once

// The system's memory-pressure warnings for the in-memory preview caches.
//
// One process-wide source watches /proc/pressure/memory (pressure stall
// information), or /proc/meminfo where the kernel has none, every two seconds on
// its own thread, and fires when memory pressure rises to a warning or a
// critical level. Tests fire it by hand with `fire`. Subscribers' handlers run
// on the firing thread, never on the main thread unless a test fires there.

#include "Platform/WatcherThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace pax {

enum class MemoryPressureLevel { normal = 0, warning = 1, critical = 2 };

class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureLevel)>;

    // Keeps a handler subscribed while it lives; after its destruction the handler
    // is never called again (a call in progress finishes first).
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class MemoryPressureSource;
        struct State;
        explicit Subscription(std::shared_ptr<State> state, MemoryPressureSource* source);
        std::shared_ptr<State> state_;
        MemoryPressureSource* source_;
    };

    static MemoryPressureSource& shared();

    // The first subscription starts the watch thread (not in a test host, where
    // only `fire` reports pressure).
    std::unique_ptr<Subscription> subscribe(Handler handler);

    // Calls every subscribed handler with the level, on this thread. `normal` is
    // ignored.
    void fire(MemoryPressureLevel level);

    // Levels read from the kernel's texts; pure, for the watch and for tests.
    // PSI: "some avg10=…" at or above 10 % is a warning, "full avg10=…" at or above
    // 10 % critical.
    static std::optional<MemoryPressureLevel> levelFromPressureStall(std::string_view text);
    // meminfo: MemAvailable below 10 % of MemTotal is a warning, below 5 % critical.
    static std::optional<MemoryPressureLevel> levelFromMemInfo(std::string_view text);

    MemoryPressureSource();
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

private:
    void unsubscribe(const std::shared_ptr<Subscription::State>& state);
    void startWatchIfNeeded();
    void watch(const CancellationToken& stop);
    MemoryPressureLevel readLevel() const;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscription::State>> subscribers_;
    WatcherThread watcher_;
};

// Calls a handler on every warning or critical memory-pressure event, from a
// background thread, for as long as it lives. The memory caches of previews
// each own one.
class TransientPreviewPressureObserver {
public:
    explicit TransientPreviewPressureObserver(std::function<void()> handler,
                                              MemoryPressureSource& source = MemoryPressureSource::shared());

private:
    std::unique_ptr<MemoryPressureSource::Subscription> subscription_;
};

}  // namespace pax
