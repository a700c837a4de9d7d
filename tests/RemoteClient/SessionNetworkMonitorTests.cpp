// The session's network watch on the real route-table monitor, in a network
// namespace of the test's own: its loopback carries the host, and a veth pair
// is the link that comes and goes.

#include "SessionRig.h"

#include "Shell/NetworkMonitor.h"

#include "support/Eventually.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace pax {
namespace {

using testing::eventually;
using testing::SessionRig;

bool ip(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

QCoro::Task<> firstValue(NetworkPathUpdates& updates, std::optional<std::optional<bool>>& into) {
    into = co_await updates.next();
}

TEST(SessionNetworkMonitorTests, AnOfflineSessionReconnectsWhenALinkComesUp) {
    // Needs root, as the test suite runs.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(ip({"link", "add", "pxs0", "type", "veth", "peer", "name", "pxs1"}));
    ASSERT_TRUE(ip({"addr", "add", "192.0.2.20/24", "dev", "pxs0"}));

    SessionRig rig;
    // The host is reached over the link (the rig's dialer reaches its core on loopback).
    rig.trusted.endpoints = {"192.0.2.20"};
    NetworkMonitor::Options options;
    options.askMetered = false;
    auto monitor = std::make_shared<NetworkMonitor>(options);
    // The monitor's first reading of the route table (only loopback up) is in
    // before the session asks whether there is a network.
    {
        auto updates = monitor->updates();
        std::optional<std::optional<bool>> first;
        auto reading = firstValue(updates, first);
        ASSERT_TRUE(eventually([&] { return first.has_value(); }));
        ASSERT_EQ(*first, std::optional(false));
    }

    HostSession::Setup setup = rig.setup();
    setup.network = monitor;
    HostSession& session = rig.make(std::move(setup));
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::offline()));
    EXPECT_EQ(rig.local->dials.size(), 0u);

    ASSERT_TRUE(ip({"link", "set", "pxs1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "pxs0", "up"}));
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_EQ(session.pathDescription(), "Wired local=true");
    EXPECT_EQ(rig.states,
              (std::vector<std::string>{"connecting", "offline", "reconnecting(1)", "connected"}));

    // The link going down again is a path without a network: the session is
    // left as it is. Its media connection opens
    // after it is connected, so its dial is counted first.
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    const std::size_t dials = rig.local->dials.size();
    ASSERT_TRUE(ip({"link", "set", "pxs0", "down"}));
    ASSERT_TRUE(eventually([&] { return !monitor->isSatisfied(); }));
    rig.settle(50);
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_EQ(rig.local->dials.size(), dials);
}

}  // namespace
}  // namespace pax
