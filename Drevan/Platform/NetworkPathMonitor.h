#pragma once

// The network path as the kernel's route table shows it: which links are up
// with an address that reaches beyond the machine, and of what kind they are.
// NetlinkRouteState keeps that table from route messages (a dump, then
// events); NetworkPathMonitor reads them from an AF_NETLINK route socket on a
// thread of its own, woken by the kernel only (no polling), and hands each new
// path to its handler there.

#include "Platform/WatcherThread.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace pax {

enum class NetworkInterfaceKind { wifi, wired, cellular, other, loopback };

struct NetworkPathSnapshot {
    bool isSatisfied = false;
    std::set<NetworkInterfaceKind> kinds;

    friend bool operator==(const NetworkPathSnapshot&, const NetworkPathSnapshot&) = default;
};

class NetlinkRouteState {
public:
    struct Link {
        int index = 0;
        std::string name;
        unsigned type = 0;   // ARPHRD_*
        unsigned flags = 0;  // IFF_*
    };

    struct Outcome {
        bool changed = false;             // a link or address came, went or changed
        std::vector<std::uint32_t> done;  // dump sequences that ended (or failed)
    };

    // Applies every message in `bytes` (one or more received datagrams, in
    // order). A message whose lengths do not hold up ends the reading there.
    Outcome apply(std::span<const std::byte> bytes);
    void clear();

    const std::map<int, Link>& links() const { return links_; }
    // Whether the link is up and running with an address of global scope.
    bool isConnected(int index) const;
    std::size_t addressCount(int index) const;

    // The kinds of the connected links; satisfied when one of them is not loopback.
    NetworkPathSnapshot snapshot(const std::filesystem::path& sysClassNet) const;

private:
    struct Address {
        int family = 0;
        unsigned prefixLength = 0;
        unsigned scope = 0;
        std::string bytes;
        auto operator<=>(const Address&) const = default;
    };

    bool applyLink(std::uint16_t type, std::span<const std::byte> payload);
    bool applyAddress(std::uint16_t type, std::span<const std::byte> payload);

    std::map<int, Link> links_;
    std::map<int, std::set<Address>> addresses_;
};

// The kind of a link: wireless (sysfs "wireless" or "phy80211") → wifi, a WWAN
// device → cellular, loopback, other Ethernet → wired, anything else → other.
NetworkInterfaceKind interfaceKind(const NetlinkRouteState::Link& link,
                                   const std::filesystem::path& sysClassNet);

class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPathSnapshot&)>;

    // The label of the thread the route socket is read on.
    static constexpr const char* queueLabel = "com.orvick.drevan.ios.network-path";

    explicit NetworkPathMonitor(Handler handler, std::filesystem::path sysClassNet = "/sys/class/net");
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    // Opens the socket and reads it until cancel(). The handler gets the first
    // complete path, then each path that differs from the one before, on the
    // reading thread. Without a route socket the first path (unsatisfied) is
    // all it gets.
    void start();
    // Stops reading; no handler call runs after it returns.
    void cancel();
    bool isRunning() const { return thread_.isRunning(); }

private:
    Handler handler_;
    std::filesystem::path sysClassNet_;
    WatcherThread thread_;
};

}  // namespace pax
