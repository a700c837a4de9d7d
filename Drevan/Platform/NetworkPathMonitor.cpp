/*
 * Keeps a table of network links and their addresses from the kernel's route messages and reports
 * changes in the overall connection. A thread subscribes to change events, reads all links, then
 * all addresses, and from then on follows the events. After each batch it derives a snapshot from
 * the table and calls the handler if that differs from the last one delivered. The table lives on
 * that thread's stack, so it needs no lock; cancelling wakes the thread through an eventfd.
 */
#include "Platform/NetworkPathMonitor.h"

#include "Platform/Logging.h"
#include "Platform/UniqueFd.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace pax {

namespace {

template <class T>
std::optional<T> readStruct(std::span<const std::byte> bytes) {
    // Copies the bytes out because a position in the buffer need not be aligned for T. T must be
    // trivially copyable.
    if (bytes.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Calls `visit(type, payload)` for each route attribute; stops at the first
// whose length does not fit.
template <class Visit>
void forEachAttribute(std::span<const std::byte> bytes, Visit&& visit) {
    while (bytes.size() >= sizeof(rtattr)) {
        const auto attribute = *readStruct<rtattr>(bytes);
        // The length includes the attribute's header, so a smaller one is malformed, and a zero
        // would keep the loop in place.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > bytes.size()) return;
        visit(attribute.rta_type, bytes.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
        // Attributes start on four-byte boundaries: a length of 9 means 5 bytes of payload and a
        // step of 12. The last one may lack its padding, so a step past the end is a normal
        // finish.
        const std::size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= bytes.size()) return;
        bytes = bytes.subspan(step);
    }
}

std::string text(std::span<const std::byte> bytes) {
    std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The kernel sends names with a terminating NUL, which would otherwise stay in the string and
    // spoil comparisons and paths.
    const auto end = value.find('\0');
    if (end != std::string::npos) value.resize(end);
    return value;
}

// The name becomes one component of a sysfs path, so it must not be able to leave its folder.
bool isSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool hasDeviceType(const std::filesystem::path& uevent, std::string_view wanted) {
    std::ifstream file(uevent);
    std::string line;
    while (std::getline(file, line)) {
        // The first DEVTYPE line decides. A missing or unreadable file has none and gives false.
        if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8) == wanted;
    }
    return false;
}

}  // namespace

NetlinkRouteState::Outcome NetlinkRouteState::apply(std::span<const std::byte> bytes) {
    Outcome outcome;
    // One datagram can carry several messages, so this walks them all; a length that does not fit
    // ends the walk but keeps what was applied before it.
    while (bytes.size() >= sizeof(nlmsghdr)) {
        const auto header = *readStruct<nlmsghdr>(bytes);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size()) break;
        const auto payload = bytes.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
            case NLMSG_ERROR:
                // An error also ends a request, so a refused dump is reported as done and the
                // reader does not wait for it forever.
                outcome.done.push_back(header.nlmsg_seq);
                break;
            case RTM_NEWLINK:
            case RTM_DELLINK:
                outcome.changed |= applyLink(header.nlmsg_type, payload);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                outcome.changed |= applyAddress(header.nlmsg_type, payload);
                break;
            default:
                break;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= bytes.size()) break;
        bytes = bytes.subspan(step);
    }
    return outcome;
}

bool NetlinkRouteState::applyLink(std::uint16_t type, std::span<const std::byte> payload) {
    const auto info = readStruct<ifinfomsg>(payload);
    // Bridge port messages describe a link's place in a bridge, not the link.
    if (!info || info->ifi_family == AF_BRIDGE || info->ifi_index <= 0) return false;
    const int index = info->ifi_index;
    if (type == RTM_DELLINK) {
        const bool known = links_.erase(index) > 0;
        // The addresses go with their link. Their erase stands first because || would skip it once
        // `known` is true.
        return addresses_.erase(index) > 0 || known;
    }
    Link link;
    link.index = index;
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    const auto found = links_.find(index);
    // A message without a name attribute keeps the name already known.
    if (found != links_.end()) link.name = found->second.name;
    if (payload.size() > NLMSG_ALIGN(sizeof(ifinfomsg))) {
        forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))),
                         [&](unsigned short attribute, std::span<const std::byte> value) {
                             if (attribute == IFLA_IFNAME) link.name = text(value);
                         });
    }
    // The kernel repeats link messages for details not kept here; only a new name, type or flags
    // counts as a change.
    if (found != links_.end() && found->second.name == link.name && found->second.type == link.type &&
        found->second.flags == link.flags) {
        return false;
    }
    links_[index] = std::move(link);
    return true;
}

bool NetlinkRouteState::applyAddress(std::uint16_t type, std::span<const std::byte> payload) {
    const auto info = readStruct<ifaddrmsg>(payload);
    if (!info || info->ifa_index == 0) return false;
    Address address;
    address.family = info->ifa_family;
    address.prefixLength = info->ifa_prefixlen;
    address.scope = info->ifa_scope;
    std::string local;
    std::string peer;
    if (payload.size() > NLMSG_ALIGN(sizeof(ifaddrmsg))) {
        forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))),
                         [&](unsigned short attribute, std::span<const std::byte> value) {
                             const std::string bytes(reinterpret_cast<const char*>(value.data()),
                                                     value.size());
                             if (attribute == IFA_LOCAL) local = bytes;
                             if (attribute == IFA_ADDRESS) peer = bytes;
                         });
    }
    // On a point-to-point link IFA_ADDRESS is the far end; IFA_LOCAL is ours.
    address.bytes = local.empty() ? peer : local;
    const int index = static_cast<int>(info->ifa_index);
    // This creates an empty entry for an unknown index, which the removal branch erases again. The
    // link need not be known yet.
    auto& known = addresses_[index];
    if (type == RTM_DELADDR) {
        // The kernel names a removed address by value; its scope may differ.
        const auto before = known.size();
        std::erase_if(known, [&](const Address& a) {
            return a.family == address.family && a.prefixLength == address.prefixLength &&
                   a.bytes == address.bytes;
        });
        const bool removed = known.size() != before;
        if (known.empty()) addresses_.erase(index);
        return removed;
    }
    // A repeated address is already in the set, so it reports no change.
    return known.insert(std::move(address)).second;
}

void NetlinkRouteState::clear() {
    links_.clear();
    addresses_.clear();
}

bool NetlinkRouteState::isConnected(int index) const {
    const auto link = links_.find(index);
    if (link == links_.end()) return false;
    // Both flags are needed: IFF_UP says the interface is enabled, IFF_RUNNING that it is
    // operational, so an enabled port with no cable does not count.
    const unsigned up = IFF_UP | IFF_RUNNING;
    if ((link->second.flags & up) != up) return false;
    const auto addresses = addresses_.find(index);
    if (addresses == addresses_.end()) return false;
    // Link-local addresses such as fe80::1 have a narrower scope, so an interface that has only
    // those is not connected.
    return std::any_of(addresses->second.begin(), addresses->second.end(),
                       [](const Address& a) { return a.scope == RT_SCOPE_UNIVERSE; });
}

std::size_t NetlinkRouteState::addressCount(int index) const {
    const auto addresses = addresses_.find(index);
    return addresses == addresses_.end() ? 0 : addresses->second.size();
}

NetworkPathSnapshot NetlinkRouteState::snapshot(const std::filesystem::path& sysClassNet) const {
    NetworkPathSnapshot path;
    for (const auto& [index, link] : links_) {
        if (!isConnected(index)) continue;
        const auto kind = interfaceKind(link, sysClassNet);
        path.kinds.insert(kind);
        // Loopback is listed among the kinds but cannot make the path satisfied by itself.
        if (kind != NetworkInterfaceKind::loopback) path.isSatisfied = true;
    }
    return path;
}

NetworkInterfaceKind interfaceKind(const NetlinkRouteState::Link& link,
                                   const std::filesystem::path& sysClassNet) {
    if (link.type == ARPHRD_LOOPBACK) return NetworkInterfaceKind::loopback;
    // sysfs is asked before the hardware type because Wi-Fi and mobile interfaces often report
    // themselves as Ethernet and would pass for wired.
    if (isSafeName(link.name)) {
        const auto folder = sysClassNet / link.name;
        std::error_code error;
        if (std::filesystem::exists(folder / "wireless", error) ||
            std::filesystem::exists(folder / "phy80211", error)) {
            return NetworkInterfaceKind::wifi;
        }
        if (hasDeviceType(folder / "uevent", "wwan")) return NetworkInterfaceKind::cellular;
    }
    if (link.type == ARPHRD_IEEE80211 || link.type == ARPHRD_IEEE80211_PRISM ||
        link.type == ARPHRD_IEEE80211_RADIOTAP) {
        return NetworkInterfaceKind::wifi;
    }
    if (link.type == ARPHRD_ETHER) return NetworkInterfaceKind::wired;
    return NetworkInterfaceKind::other;
}

// ---- the reading thread ----

namespace {

bool requestDump(int fd, std::uint16_t type, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        ifaddrmsg body;  // the same leading family byte as the link request's
    } request{};
    // The struct starts zeroed, so the fields not set here ask for no filtering.
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ifa_family = AF_UNSPEC;
    return ::send(fd, &request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request));
}

void waitForCancel(int wake) {
    pollfd descriptor{wake, POLLIN, 0};
    // A signal can interrupt the wait, which then starts again; only the wake descriptor or
    // another error ends it.
    while (::poll(&descriptor, 1, -1) < 0 && errno == EINTR) {
    }
}

void readRoutes(const CancellationToken& token, const NetworkPathMonitor::Handler& handler,
                const std::filesystem::path& sysClassNet) {
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        qCWarning(lcPlatform) << "network path: no eventfd:" << std::strerror(errno);
        return;
    }
    const int wakeDescriptor = wake.get();
    // Declared after `wake`, so it is destroyed before that descriptor closes.
    const auto registration = token.onCancel([wakeDescriptor] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeDescriptor, &one, sizeof(one));
    });

    const UniqueFd route(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // The subscription is in place before the first dump is requested, so a change during the dump
    // is queued and not lost.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (route.get() < 0 ||
        ::bind(route.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        qCWarning(lcPlatform) << "network path: no route socket:" << std::strerror(errno);
        // Without a socket the handler gets one default snapshot, and the thread then stays until
        // it is cancelled.
        if (!token.isCancelled()) handler(NetworkPathSnapshot{});
        waitForCancel(wakeDescriptor);
        return;
    }
    // Asks for 1 MiB so that bursts of events overflow less often. The result may be ignored,
    // since an overflow is handled below.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(route.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));

    NetlinkRouteState state;
    std::optional<NetworkPathSnapshot> delivered;
    // The dumps run one after the other, and the number of the latest request tells which end
    // message counts.
    enum class Phase { links, addresses, live } phase = Phase::links;
    std::uint32_t sequence = 1;
    requestDump(route.get(), RTM_GETLINK, sequence);
    std::vector<std::byte> buffer(64 * 1024);

    while (!token.isCancelled()) {
        pollfd descriptors[2] = {{route.get(), POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            qCWarning(lcPlatform) << "network path: poll failed:" << std::strerror(errno);
            return;
        }
        // Checked before the route socket, so a cancel wins over waiting events.
        if (descriptors[1].revents != 0) return;
        // Drains the socket before a snapshot is taken, so a burst of events leads to at most one
        // handler call.
        while (true) {
            const ssize_t received = ::recv(route.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && errno == ENOBUFS) {
                // Events were dropped: the table can no longer be trusted; read it again.
                state.clear();
                phase = Phase::links;
                // The new number keeps the end of an earlier dump from being taken for the end of
                // this one. `delivered` is kept, so the handler stays quiet if the fresh table
                // gives the same snapshot.
                requestDump(route.get(), RTM_GETLINK, ++sequence);
                continue;
            }
            if (received <= 0) break;
            const auto outcome = state.apply(std::span(buffer.data(), static_cast<std::size_t>(received)));
            const bool dumped =
                std::find(outcome.done.begin(), outcome.done.end(), sequence) != outcome.done.end();
            if (phase == Phase::links && dumped) {
                phase = Phase::addresses;
                requestDump(route.get(), RTM_GETADDR, ++sequence);
            } else if (phase == Phase::addresses && dumped) {
                phase = Phase::live;
            }
        }
        // A half-read table could show a connected machine as offline, so nothing is delivered
        // until both dumps have ended.
        if (phase != Phase::live) continue;
        auto path = state.snapshot(sysClassNet);
        if (delivered && *delivered == path) continue;
        delivered = path;
        handler(path);
    }
}

}  // namespace

NetworkPathMonitor::NetworkPathMonitor(Handler handler, std::filesystem::path sysClassNet)
    : handler_(std::move(handler)), sysClassNet_(std::move(sysClassNet)) {}

NetworkPathMonitor::~NetworkPathMonitor() {
    cancel();
}

void NetworkPathMonitor::start() {
    if (thread_.isRunning()) return;
    // The thread gets its own copies of the handler and path, so it does not touch this object's
    // members. The handler is called on that thread.
    thread_.start(queueLabel, [handler = handler_, root = sysClassNet_](const CancellationToken& token) {
        readRoutes(token, handler, root);
    });
}

void NetworkPathMonitor::cancel() {
    thread_.stop();
}

}  // namespace pax
