#pragma once

// How a session follows the network path: a change of path while it waits
// reconnects at once, and a connected session checks its connection and moves
// from the relay to the local network when the host is there. A part of its
// HostSession; its coroutines run in the session's task scope. Main thread only.

#include "RemoteClient/HostSession.h"

#include <memory>

namespace pax {

class HostPathWatch {
public:
    explicit HostPathWatch(HostSession& session) : session_(session) {}
    HostPathWatch(const HostPathWatch&) = delete;
    HostPathWatch& operator=(const HostPathWatch&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    // Watches the path until stop().
    void start();
    void stop();
    void checkPathAfterChange();
    void scheduleLocalUpgrade();
    // Ends an upgrade under way; one that still finishes changes nothing.
    void cancelUpgrade();
    bool upgradeRunning() const { return upgradeTask_.isRunning(); }

private:
    struct UpgradeContext;

    ScopedTask<> watch(CancellationToken token);
    ScopedTask<> runLocalUpgrade(std::shared_ptr<UpgradeContext> context, CancellationToken token);
    bool upgradeStillValid(const UpgradeContext& context, const CancellationToken& token) const;

    HostSession& session_;
    TaskChild networkTask_;
    TaskChild upgradeTask_;
    int upgradeToken_ = 0;
};

}  // namespace pax
