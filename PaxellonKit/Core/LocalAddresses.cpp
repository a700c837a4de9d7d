/*
 * Collects the IPv4 addresses of the network interfaces that are up, those with preferred
 * interface names first. current copies what the system reports into plain entries, and
 * fromEntries, which makes no system call, filters, orders and deduplicates them.
 */
#include "PaxellonKit/Core/LocalAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>

namespace pax::LocalAddresses {

namespace {

bool isPreferred(const std::string& name) {
    // rfind with position 0 matches only at the start: "enp3s0" and "wlan0" pass, "docker0" does
    // not.
    return name.rfind("en", 0) == 0 || name.rfind("eth", 0) == 0 || name.rfind("wl", 0) == 0;
}

// Invalid UTF-8 bytes become U+FFFD.
std::string repairedUTF8(const char* text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0;
        // The closing zero byte is no continuation byte, so a sequence cut short stops here and is
        // not read past the end.
        for (int i = 1; valid && i < length; ++i) valid = (p[i] & 0xC0) == 0x80;
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so E2 82 41 gives two replacements and then "A".
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
        p += length;
    }
    return out;
}

}  // namespace

std::vector<std::string> fromEntries(const std::vector<InterfaceEntry>& entries) {
    std::vector<std::string> preferred, others;
    for (const auto& entry : entries) {
        if (!entry.isIPv4 || !entry.isUp || entry.isLoopback || entry.numericHost.empty()) continue;
        // Drops self-assigned link-local addresses, and loopback ones whatever the interface flags
        // say.
        if (entry.numericHost.rfind("169.254.", 0) == 0 || entry.numericHost.rfind("127.", 0) == 0) continue;
        (isPreferred(entry.name) ? preferred : others).push_back(entry.numericHost);
    }
    preferred.insert(preferred.end(), others.begin(), others.end());
    std::vector<std::string> result;
    std::set<std::string> seen;
    // The first occurrence wins, so a preferred address keeps its place ahead of a repeat.
    for (auto& address : preferred)
        if (seen.insert(address).second) result.push_back(std::move(address));
    return result;
}

std::vector<std::string> current() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<InterfaceEntry> entries;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        InterfaceEntry entry;
        entry.name = item->ifa_name ? item->ifa_name : "";
        // An interface may have no address, so ifa_addr is tested before its family is read.
        entry.isIPv4 = item->ifa_addr && item->ifa_addr->sa_family == AF_INET;
        entry.isUp = (item->ifa_flags & IFF_UP) != 0;
        entry.isLoopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry.isIPv4) {
            char host[1025] = {};
            // On failure numericHost stays empty, and fromEntries drops the entry.
            if (::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                              NI_NUMERICHOST) == 0)
                entry.numericHost = repairedUTF8(host);
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return fromEntries(entries);
}

}  // namespace pax::LocalAddresses
