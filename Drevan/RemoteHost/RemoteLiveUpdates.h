#pragma once

// Turns changes of the shared library into host events: it watches the
// store's library revision, collections revision and search index generation,
// waits half a second after the first change so that a burst gives one event,
// then hands the counters and the kind of change to the host core, which
// sends them to the sessions that asked for events. Main thread only; a
// generation count makes late callbacks of an earlier arming harmless, and the
// settle wait belongs to this object's task scope.

#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QMetaObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class LibraryStore;
class RemoteHostCore;
struct HostEventDTO;

class RemoteLiveUpdates {
public:
    struct Counters {
        std::int64_t library = 0;
        std::int64_t collections = 0;
        std::int64_t searchIndex = 0;
        bool operator==(const Counters&) const = default;
    };
    // Where the event goes; the core's announce by default.
    using Announce = std::function<void(const std::shared_ptr<RemoteHostCore>&, HostEventDTO)>;

    static constexpr std::chrono::milliseconds defaultSettle{500};

    explicit RemoteLiveUpdates(LibraryStore& library, ContinuousTime time = ContinuousTime::system(),
                               std::chrono::milliseconds settle = defaultSettle);
    ~RemoteLiveUpdates();
    RemoteLiveUpdates(const RemoteLiveUpdates&) = delete;
    RemoteLiveUpdates& operator=(const RemoteLiveUpdates&) = delete;

    TaskScope& taskScope() const { return tasks_; }

    void observe(std::shared_ptr<RemoteHostCore> core);
    void stop();
    Counters currentCounters() const;
    void setAnnounce(Announce announce) { announce_ = std::move(announce); }

    bool isArmed() const { return core_ != nullptr; }
    bool isSettling() const { return settling_; }

private:
    void changed(std::int64_t generation);
    ScopedTask<> settle(std::int64_t generation);
    void settled(std::int64_t generation);

    LibraryStore& library_;
    ContinuousTime time_;
    std::chrono::milliseconds settle_;
    std::shared_ptr<RemoteHostCore> core_;
    std::optional<Counters> announced_;
    std::int64_t generation_ = 0;
    bool settling_ = false;
    Announce announce_;
    std::vector<QMetaObject::Connection> tracking_;
    mutable TaskScope tasks_;
};

}  // namespace pax
