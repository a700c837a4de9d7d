/*
 * Drives a NetworkMonitor mostly by hand: report() pushes one path into applyPath, and the tests
 * then check the monitor's values, its change signals and what its subscriptions received. Two
 * tests instead leave route table watching at its default, one of them to follow a real link in a
 * network namespace of its own. Subscriptions are read by the collect() coroutine, which only
 * moves on while the event loop runs, so results that depend on it are polled with eventually().
 * Signals and pending() counts are checked directly after a report.
 */
#include "Platform/NetworkPathMonitor.h"
#include "Shell/NetworkMonitor.h"
#include "support/Eventually.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace pax;
using pax::testing::eventually;
using Kind = NetworkInterfaceKind;

namespace {

// With both outside sources switched off, report() is the only thing that changes the monitor,
// which is what lets the tests expect exact signal and value counts.
NetworkMonitor::Options handFed() {
    NetworkMonitor::Options options;
    options.askMetered = false;
    options.watchRouteTable = false;
    return options;
}

// Label and kinds are both derived from one snapshot through the monitor's own static functions,
// so the expectations cover labelOf() and kindsOf() as well as applyPath(). The metered flag
// bypasses the snapshot and goes to applyPath() directly.
void report(NetworkMonitor& monitor, bool satisfied, std::set<Kind> kinds, bool expensive = false) {
    NetworkPathSnapshot path{satisfied, std::move(kinds)};
    monitor.applyPath(path.isSatisfied, expensive, NetworkMonitor::labelOf(path),
                      NetworkMonitor::kindsOf(path));
}

// Reads `count` values (or until the end) into `into`, in the background.
QCoro::Task<> collect(NetworkPathUpdates& updates, std::vector<std::optional<bool>>& into, int count) {
    // A QCoro task starts running when it is called, so this loop runs up to the first value that
    // has not arrived before the caller continues. Both references must therefore outlive the
    // wait, not just the call.
    for (int i = 0; i < count; ++i) {
        const auto value = co_await updates.next();
        // The closing nullopt is stored too, so a reader that got one value and was then ended
        // leaves a vector of size 2.
        into.push_back(value);
        // Return before touching `updates` again: the subscription object may already be destroyed
        // when nullopt arrives.
        if (!value) co_return;
    }
}

TEST(NetworkMonitorTests, AReportedPathSetsTheFourValues) {
    struct Case {
        const char* name;
        bool satisfied;
        std::set<Kind> kinds;
        bool expensive;
        std::optional<QString> label;
        std::set<QString> interfaces;
        bool reachesLocalNetwork;
    };
    // The rows fix the less obvious choices: Wi-Fi gives the label when a wired link is there too,
    // an "other" link is listed but has no label, and cellular rules out the local network even
    // beside loopback. Having no path at all still counts as reaching the local network.
    const Case cases[] = {
        {"Wi-Fi", true, {Kind::wifi}, false, "Wi-Fi", {"wifi"}, true},
        {"metered cellular", true, {Kind::cellular}, true, "Cellular", {"cellular"}, false},
        {"no path", false, {}, false, std::nullopt, {}, true},
        {"wired and Wi-Fi", true, {Kind::wired, Kind::wifi}, false, "Wi-Fi", {"wifi", "wired"}, true},
        {"wired", true, {Kind::wired}, false, "Wired", {"wired"}, true},
        {"other", true, {Kind::other}, false, std::nullopt, {"other"}, true},
        {"cellular and loopback",
         true,
         {Kind::cellular, Kind::loopback},
         false,
         "Cellular",
         {"cellular", "loopback"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new monitor for each row keeps the values of the row before from hiding a value that
        // was not set.
        NetworkMonitor monitor(handFed());
        report(monitor, c.satisfied, c.kinds, c.expensive);
        EXPECT_EQ(monitor.isSatisfied(), c.satisfied);
        EXPECT_EQ(monitor.isExpensive(), c.expensive);
        EXPECT_EQ(monitor.interfaceName(), c.label);
        EXPECT_EQ(monitor.interfaces(), c.interfaces);
        EXPECT_EQ(monitor.reachesLocalNetwork(), c.reachesLocalNetwork);
    }
}

// The monitor's starting values decide the counts. The first wired report changes only the label
// (none to "Wired"), and its repeat changes nothing. The metered cellular report then changes the
// label again, the expensive flag and the local network flag, but never the satisfied flag.
TEST(NetworkMonitorTests, StartsSatisfiedAndSignalsOnlyRealChanges) {
    NetworkMonitor monitor(handFed());
    EXPECT_TRUE(monitor.isSatisfied());
    EXPECT_FALSE(monitor.isExpensive());
    EXPECT_EQ(monitor.interfaceName(), std::nullopt);
    EXPECT_TRUE(monitor.reachesLocalNetwork());
    QSignalSpy satisfied(&monitor, &NetworkMonitor::isSatisfiedChanged);
    QSignalSpy expensive(&monitor, &NetworkMonitor::isExpensiveChanged);
    QSignalSpy label(&monitor, &NetworkMonitor::interfaceNameChanged);
    QSignalSpy reaches(&monitor, &NetworkMonitor::reachesLocalNetworkChanged);
    report(monitor, true, {Kind::wired});
    report(monitor, true, {Kind::wired});
    EXPECT_EQ(satisfied.count(), 0);
    EXPECT_EQ(expensive.count(), 0);
    EXPECT_EQ(label.count(), 1);
    EXPECT_EQ(reaches.count(), 0);
    report(monitor, true, {Kind::cellular}, true);
    EXPECT_EQ(expensive.count(), 1);
    EXPECT_EQ(label.count(), 2);
    EXPECT_EQ(reaches.count(), 1);
}

// Four reports give three values: true for Wi-Fi, true for wired, nothing for the metered flag,
// false for the lost path. Nobody is reading while they arrive, so they must wait in each
// subscription's own queue.
TEST(NetworkMonitorTests, SubscribersHearOfSatisfiedOrKindChangesOnly) {
    NetworkMonitor monitor(handFed());
    auto first = monitor.updates();
    auto second = monitor.updates();
    report(monitor, true, {Kind::wifi});         // kinds changed
    report(monitor, true, {Kind::wired});        // Wi-Fi to wired while satisfied
    report(monitor, true, {Kind::wired}, true);  // only the metered flag
    // Shows that the third report did take effect, so the missing value is not due to a report
    // that was ignored.
    EXPECT_TRUE(monitor.isExpensive());
    report(monitor, false, {});
    for (auto* updates : {&first, &second}) {
        std::vector<std::optional<bool>> seen;
        auto reading = collect(*updates, seen, 3);
        ASSERT_TRUE(eventually([&] { return seen.size() == 3; }));
        EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, true, false}));
        // An empty queue after three reads rules out a fourth value for the metered change.
        EXPECT_EQ(updates->pending(), 0u);
    }
}

// A new subscription does not replay the current state. A subscriber that needs it must read it
// from the monitor and use the updates only for what follows.
TEST(NetworkMonitorTests, ALateSubscriberHearsNothingUntilTheNextChange) {
    NetworkMonitor monitor(handFed());
    auto early = monitor.updates();
    report(monitor, true, {Kind::wifi});
    auto late = monitor.updates();
    EXPECT_EQ(late.pending(), 0u);
    EXPECT_EQ(early.pending(), 1u);
    report(monitor, false, {});
    EXPECT_EQ(late.pending(), 1u);
    EXPECT_EQ(early.pending(), 2u);
}

// Several values arriving before a waiting reader runs wake it once; it then
// reads them all, in order.
TEST(NetworkMonitorTests, ABurstOfChangesWakesAWaitingReaderOnce) {
    NetworkMonitor monitor(handFed());
    auto updates = monitor.updates();
    std::vector<std::optional<bool>> seen;
    // The queue is still empty, so the reader suspends in its first next(), which the empty vector
    // below confirms.
    auto reading = collect(updates, seen, 4);
    EXPECT_TRUE(seen.empty());
    // Each report flips the satisfied flag, so a lost or reordered value would show in the
    // alternating result.
    report(monitor, false, {});
    report(monitor, true, {Kind::wired});
    report(monitor, false, {});
    report(monitor, true, {Kind::wifi});
    ASSERT_TRUE(eventually([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, true, false, true}));
    EXPECT_TRUE(reading.isReady());
}

TEST(NetworkMonitorTests, AReaderEndsWhenItsSubscriptionOrTheMonitorGoes) {
    auto monitor = std::make_unique<NetworkMonitor>(handFed());
    auto kept = std::make_unique<NetworkPathUpdates>(monitor->updates());
    auto other = monitor->updates();
    std::vector<std::optional<bool>> fromKept;
    std::vector<std::optional<bool>> fromOther;
    // Five values are more than will ever arrive, so these readers can end only through the
    // closing nullopt.
    auto readingKept = collect(*kept, fromKept, 5);
    auto readingOther = collect(other, fromOther, 5);
    report(*monitor, false, {});
    // After its first value each reader is suspended in next() again, so the resets below hit a
    // reader that is really waiting.
    ASSERT_TRUE(eventually([&] { return fromKept.size() == 1 && fromOther.size() == 1; }));
    kept.reset();
    ASSERT_TRUE(eventually([&] { return fromKept.size() == 2; }));
    EXPECT_EQ(fromKept.back(), std::nullopt);
    // The count is polled, as a subscription need not be gone from it at once when its object is
    // destroyed. `other` is the one that remains.
    ASSERT_TRUE(eventually([&] { return monitor->subscriberCount() == 1; }));
    // Here the subscription outlives its monitor: `other` still exists, and its reader must be
    // woken with nullopt instead of waiting forever.
    monitor.reset();
    ASSERT_TRUE(eventually([&] { return fromOther.size() == 2; }));
    EXPECT_EQ(fromOther.back(), std::nullopt);
}

TEST(NetworkMonitorTests, MonitoringRunsFromTheFirstSubscriptionToTheEndOfTheLast) {
    // Route table watching keeps its default here, unlike in handFed(), because isMonitoring() is
    // what this test follows.
    NetworkMonitor::Options options;
    options.askMetered = false;
    NetworkMonitor monitor(options);
    EXPECT_FALSE(monitor.isMonitoring());
    auto first = std::make_unique<NetworkPathUpdates>(monitor.updates());
    auto second = std::make_unique<NetworkPathUpdates>(monitor.updates());
    EXPECT_TRUE(monitor.isMonitoring());
    first.reset();
    ASSERT_TRUE(eventually([&] { return monitor.subscriberCount() == 1; }));
    EXPECT_TRUE(monitor.isMonitoring());
    second.reset();
    ASSERT_TRUE(eventually([&] { return monitor.subscriberCount() == 0; }));
    EXPECT_FALSE(monitor.isMonitoring());
    // Stopping is not final: a subscription made after the last one ended starts the monitoring
    // again.
    auto third = monitor.updates();
    EXPECT_TRUE(monitor.isMonitoring());
}

TEST(NetworkMonitorTests, AManualPathReportsWhatItsOwnerSetsAndNeverYields) {
    ManualNetworkPath path;
    path.setSatisfied(false);
    path.setExpensive(true);
    path.setInterfaceName(QStringLiteral("Cellular"));
    path.setReachesLocalNetwork(false);
    // Reading through the base interface checks what a consumer that knows only NetworkPathSource
    // would see.
    const NetworkPathSource& source = path;
    EXPECT_FALSE(source.isSatisfied());
    EXPECT_TRUE(source.isExpensive());
    EXPECT_EQ(source.interfaceName(), QStringLiteral("Cellular"));
    EXPECT_FALSE(source.reachesLocalNetwork());
    auto updates = std::make_unique<NetworkPathUpdates>(path.updates());
    // A real change from false to true, which would queue a value in a NetworkMonitor
    // subscription; here the subscription is counted but stays empty.
    path.setSatisfied(true);
    EXPECT_EQ(updates->pending(), 0u);
    EXPECT_EQ(path.subscriberCount(), 1u);
    updates.reset();
    ASSERT_TRUE(eventually([&] { return path.subscriberCount() == 0; }));
}

// ---- the kernel's route table, in a private network namespace ----

bool ip(const QStringList& arguments) {
    // A tool that cannot be started or that crashes gives a negative result, so it counts as
    // failure just like a nonzero exit. The child process inherits the caller's network namespace.
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// Whether `ip -j addr` shows `name` operationally up with `address`.
bool ipShowsUpWith(const QString& name, const QString& address) {
    // False covers every other outcome: the tool failed, its output was not JSON (which gives an
    // empty array), the link is missing or not up, or the address is not on it.
    QProcess process;
    process.start(QStringLiteral("ip"), {QStringLiteral("-j"), QStringLiteral("addr")});
    if (!process.waitForFinished()) return false;
    for (const auto& entry : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        const auto link = entry.toObject();
        if (link.value(QStringLiteral("ifname")).toString() != name) continue;
        // A veth end that is switched on while its peer is down does not report UP, which the last
        // step of the link test relies on.
        if (link.value(QStringLiteral("operstate")).toString() != QStringLiteral("UP")) return false;
        for (const auto& info : link.value(QStringLiteral("addr_info")).toArray()) {
            if (info.toObject().value(QStringLiteral("local")).toString() == address) return true;
        }
    }
    return false;
}

TEST(NetworkMonitorTests, ALinkGoingUpAndDownReachesEverySubscriber) {
    // Needs root, as the test suite runs.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    // A veth pair has carrier only while both ends are up, so the test can break the link from the
    // far end.
    ASSERT_TRUE(ip({"link", "add", "pxa0", "type", "veth", "peer", "name", "pxa1"}));
    ASSERT_TRUE(ip({"addr", "add", "192.0.2.10/24", "dev", "pxa0"}));

    // The monitor is made after unshare() because a socket stays in the network namespace in which
    // it was opened.
    NetworkMonitor::Options options;
    options.askMetered = false;
    NetworkMonitor monitor(options);
    auto first = monitor.updates();
    auto second = monitor.updates();
    std::vector<std::optional<bool>> fromFirst;
    std::vector<std::optional<bool>> fromSecond;
    auto readingFirst = collect(first, fromFirst, 3);
    auto readingSecond = collect(second, fromSecond, 3);

    // Nothing is up yet: the first report takes the initial "satisfied" back.
    ASSERT_TRUE(eventually([&] { return fromFirst.size() == 1 && fromSecond.size() == 1; }));
    EXPECT_EQ(fromFirst[0], false);
    EXPECT_FALSE(monitor.isSatisfied());
    EXPECT_TRUE(monitor.interfaces().empty());

    ASSERT_TRUE(ip({"link", "set", "pxa1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "pxa0", "up"}));
    ASSERT_TRUE(eventually([&] { return fromFirst.size() == 2 && fromSecond.size() == 2; }));
    EXPECT_TRUE(ipShowsUpWith("pxa0", "192.0.2.10"));
    EXPECT_EQ(fromFirst[1], true);
    EXPECT_EQ(fromSecond[1], true);
    EXPECT_TRUE(monitor.isSatisfied());
    EXPECT_EQ(monitor.interfaceName(), QStringLiteral("Wired"));
    EXPECT_EQ(monitor.interfaces(), std::set<QString>{"wired"});
    EXPECT_TRUE(monitor.reachesLocalNetwork());

    // Only the peer goes down. pxa0 stays switched on and keeps its IPv4 address, so the monitor
    // has to go by the link's operational state to notice the loss.
    ASSERT_TRUE(ip({"link", "set", "pxa1", "down"}));
    ASSERT_TRUE(eventually([&] { return fromFirst.size() == 3 && fromSecond.size() == 3; }));
    EXPECT_FALSE(ipShowsUpWith("pxa0", "192.0.2.10"));
    EXPECT_EQ(fromFirst[2], false);
    EXPECT_EQ(fromSecond[2], false);
    EXPECT_FALSE(monitor.isSatisfied());
    EXPECT_EQ(monitor.interfaceName(), std::nullopt);
}

}  // namespace
