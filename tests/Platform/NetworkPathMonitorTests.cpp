/*
 * Feeds NetlinkRouteState with raw route messages, either recorded in fixture files or put
 * together by MessageBuilder, and checks the links, addresses and network path it derives. apply()
 * reads a buffer into the state and reports whether anything changed and which dumps ended;
 * snapshot() then turns the state into a path. No socket is opened, and snapshot() is given a
 * folder that does not exist, so the machine's own interfaces have no part in the result. The last
 * test checks the kind of an interface against a small made-up sysfs tree.
 */
#include "Platform/NetworkPathMonitor.h"
#include "support/TestSupport.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pax;
using Kind = NetworkInterfaceKind;

namespace {

// Messages recorded from the kernel (tests/fixtures/netlink/record.py) in a
// private network namespace: lo, and a veth pair pxw0/pxw1.
std::vector<std::byte> recorded(const std::string& name) {
    std::ifstream file(pax::testing::fixturePath("netlink/" + name + ".bin"), std::ios::binary);
    // The parentheses around the first iterator matter: without them the line would declare a
    // function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A missing fixture fails the test by name, but the function goes on and returns an empty
    // buffer.
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Returns 0 for an unknown name. The kernel numbers interfaces from 1, so 0 cannot be mistaken for
// a link.
int indexOf(const NetlinkRouteState& state, const std::string& name) {
    for (const auto& [index, link] : state.links()) {
        if (link.name == name) return index;
    }
    return 0;
}

// A made-up message, for what a namespace cannot show (wireless, loopback with a public address).
class MessageBuilder {
public:
    // Appends one link message and returns the builder, so calls can be chained into one buffer.
    // The family is AF_UNSPEC for a message about the link itself; AF_BRIDGE marks one about its
    // role as a bridge port.
    MessageBuilder& link(std::uint16_t type, int index, const std::string& name, unsigned arphrd,
                         unsigned flags, unsigned char family = AF_UNSPEC) {
        ifinfomsg info{};
        info.ifi_family = family;
        info.ifi_index = index;
        info.ifi_type = static_cast<unsigned short>(arphrd);
        info.ifi_flags = flags;
        std::vector<std::byte> body = raw(&info, sizeof(info));
        // The size includes the closing NUL, since the name travels as a C string.
        attribute(body, IFLA_IFNAME, name.c_str(), name.size() + 1);
        message(type, body);
        return *this;
    }
    // The length must fit the family: 4 bytes for AF_INET, 16 for AF_INET6. The scope, not the
    // address value, says how far the address reaches.
    MessageBuilder& address(std::uint16_t type, int index, unsigned char family, const void* bytes,
                            std::size_t length, unsigned char scope) {
        ifaddrmsg info{};
        info.ifa_family = family;
        info.ifa_prefixlen = family == AF_INET ? 24 : 64;
        info.ifa_scope = scope;
        info.ifa_index = static_cast<unsigned>(index);
        std::vector<std::byte> body = raw(&info, sizeof(info));
        attribute(body, IFA_ADDRESS, bytes, length);
        message(type, body);
        return *this;
    }
    // Returns a copy, so the result may outlive a builder that was a temporary.
    std::vector<std::byte> bytes() const { return bytes_; }

private:
    static std::vector<std::byte> raw(const void* data, std::size_t size) {
        std::vector<std::byte> out(size);
        std::memcpy(out.data(), data, size);
        return out;
    }
    // Netlink places messages and attributes on 4-byte boundaries; 41 bytes, for example, grow to
    // 44.
    static void pad(std::vector<std::byte>& bytes) {
        while (bytes.size() % 4 != 0) bytes.push_back(std::byte{0});
    }
    // Padding is added before an attribute and not after it, so the recorded length covers header
    // and value alone. "eth0" with its NUL is 5 bytes, which gives a length of 9.
    static void attribute(std::vector<std::byte>& body, unsigned short type, const void* data,
                          std::size_t size) {
        pad(body);
        rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        const auto head = raw(&header, sizeof(header));
        body.insert(body.end(), head.begin(), head.end());
        const auto value = raw(data, size);
        body.insert(body.end(), value.begin(), value.end());
    }
    void message(std::uint16_t type, const std::vector<std::byte>& body) {
        nlmsghdr header{};
        // The length leaves out the padding that follows the message. A link named eth0 has 16
        // bytes of header, 16 of ifinfomsg and 9 of attribute: 41 are recorded and 44 are stored.
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
        header.nlmsg_type = type;
        const auto head = raw(&header, sizeof(header));
        bytes_.insert(bytes_.end(), head.begin(), head.end());
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        pad(bytes_);
    }
    std::vector<std::byte> bytes_;
};

// IFF_UP says the interface is switched on, IFF_RUNNING that it is operational, for instance has a
// carrier. A path needs both.
constexpr unsigned upAndRunning = IFF_UP | IFF_RUNNING;
const unsigned char publicV4[4] = {198, 51, 100, 7};

TEST(NetlinkRouteStateTests, RecordedChangesGiveThePathStepByStep) {
    struct Step {
        const char* fixture;
        bool changed;
        bool satisfied;
        std::set<Kind> kinds;
        std::size_t links;
    };
    const Step steps[] = {
        // lo is up with host-scope addresses only: no path yet.
        {"link-dump", true, false, {}, 3},          {"address-dump", true, false, {}, 3},
        {"address-added", true, false, {}, 3},  // pxw0 has 192.0.2.1 but is down
        {"links-up", true, true, {Kind::wired}, 3}, {"ipv6-address-added", true, true, {Kind::wired}, 3},
        {"peer-down", true, false, {}, 3},  // pxw0 loses its carrier with its peer
        {"address-removed", true, false, {}, 3},    {"links-deleted", true, false, {}, 1},
    };
    // One state lives through all the steps, so their order matters: each fixture is a change to
    // what the earlier ones left.
    NetlinkRouteState state;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.fixture);
        // Kept in a variable because the same bytes are applied a second time below.
        const auto bytes = recorded(step.fixture);
        const auto outcome = state.apply(bytes);
        EXPECT_EQ(outcome.changed, step.changed);
        const auto path = state.snapshot("/nonexistent");
        EXPECT_EQ(path.isSatisfied, step.satisfied);
        EXPECT_EQ(path.kinds, step.kinds);
        EXPECT_EQ(state.links().size(), step.links);
        // Replayed, the same messages end in the same path.
        state.apply(bytes);
        EXPECT_EQ(state.snapshot("/nonexistent"), path);
        EXPECT_EQ(state.links().size(), step.links);
    }
    // After the last step lo is still known and pxw0 is gone.
    EXPECT_NE(indexOf(state, "lo"), 0);
    EXPECT_EQ(indexOf(state, "pxw0"), 0);
}

TEST(NetlinkRouteStateTests, DumpsReportTheirEndBySequence) {
    NetlinkRouteState state;
    // done holds the sequence numbers of the dumps whose end was read, which lets a caller match
    // an end to its request.
    EXPECT_EQ(state.apply(recorded("link-dump")).done, std::vector<std::uint32_t>{1});
    EXPECT_EQ(state.apply(recorded("address-dump")).done, std::vector<std::uint32_t>{2});
    // These are notifications and not the answer to a dump, so no end is reported.
    EXPECT_TRUE(state.apply(recorded("links-up")).done.empty());
    const int lo = indexOf(state, "lo");
    // Having addresses is not enough: lo has two and still does not count as connected.
    EXPECT_EQ(state.addressCount(lo), 2u);
    EXPECT_FALSE(state.isConnected(lo));
    // Up and running, but without the address it was given before: no path.
    EXPECT_FALSE(state.isConnected(indexOf(state, "pxw0")));
    EXPECT_FALSE(state.snapshot("/nonexistent").isSatisfied);
}

// The rule for damaged input: whatever was read whole before the bad message is kept, and reading
// stops there. Hence no link when the first message is cut, and one when the second is.
TEST(NetlinkRouteStateTests, CutOrLyingMessagesStopTheReadingWithoutHarm) {
    const auto dump = recorded("link-dump");
    nlmsghdr first{};
    std::memcpy(&first, dump.data(), sizeof(first));
    // Lengths are rounded up to 4 bytes, so this is the offset at which the second message starts.
    const std::size_t firstLength = NLMSG_ALIGN(first.nlmsg_len);
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::size_t links;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 0});
    cases.push_back({"half a header", {dump.begin(), dump.begin() + 8}, 0});
    // 40 bytes hold the 16-byte header and the 16-byte ifinfomsg, but not the whole length that
    // the header announces, so even the readable link must not be taken.
    cases.push_back({"first message cut", {dump.begin(), dump.begin() + 40}, 0});
    cases.push_back({"second message cut", {dump.begin(), dump.begin() + firstLength + 60}, 1});
    auto tooLong = dump;
    const std::uint32_t huge = 0x7fffffff;
    // The length is the first field of a message header, so these four bytes overwrite the length
    // of the second message.
    std::memcpy(tooLong.data() + firstLength, &huge, sizeof(huge));
    cases.push_back({"length beyond the buffer", tooLong, 1});
    auto tooShort = dump;
    // A length of 4 is less than the 16-byte header itself, so it cannot be used to step to a next
    // message.
    const std::uint32_t tiny = 4;
    std::memcpy(tooShort.data() + firstLength, &tiny, sizeof(tiny));
    cases.push_back({"length below a header", tooShort, 1});
    auto badAttribute = std::vector<std::byte>(dump.begin(), dump.begin() + firstLength);
    // The first attribute claims more than the message holds: the link stays, nameless.
    const std::uint16_t attributeLength = 0xfff0;
    // The first attribute starts after the header and ifinfomsg, 32 bytes in, and begins with its
    // own length. That length now claims 65520 bytes.
    std::memcpy(badAttribute.data() + NLMSG_HDRLEN + sizeof(ifinfomsg), &attributeLength,
                sizeof(attributeLength));
    cases.push_back({"attribute beyond the message", badAttribute, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetlinkRouteState state;
        state.apply(c.bytes);
        EXPECT_EQ(state.links().size(), c.links);
    }
}

// With family AF_BRIDGE, RTM_DELLINK says that a port left its bridge, not that the interface is
// gone. Taking it for a removal would lose a working link. The same message without that family
// does remove it.
TEST(NetlinkRouteStateTests, BridgePortMessagesLeaveTheLinkAlone) {
    NetlinkRouteState state;
    state.apply(MessageBuilder().link(RTM_NEWLINK, 5, "eth0", ARPHRD_ETHER, upAndRunning).bytes());
    const auto outcome =
        state.apply(MessageBuilder().link(RTM_DELLINK, 5, "eth0", ARPHRD_ETHER, 0, AF_BRIDGE).bytes());
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(state.links().size(), 1u);
    EXPECT_TRUE(state.apply(MessageBuilder().link(RTM_DELLINK, 5, "eth0", ARPHRD_ETHER, 0).bytes()).changed);
    EXPECT_TRUE(state.links().empty());
}

// Three things must hold together: switched on, running, and an address of global scope. Each
// failing case breaks one of them, and the address value stays the same throughout.
TEST(NetlinkRouteStateTests, OnlyGlobalAddressesOnRunningLinksCount) {
    struct Case {
        const char* name;
        unsigned flags;
        unsigned char scope;
        bool connected;
    };
    const Case cases[] = {
        {"up, running, global", upAndRunning, RT_SCOPE_UNIVERSE, true},
        {"up without carrier", IFF_UP, RT_SCOPE_UNIVERSE, false},
        {"link-local only", upAndRunning, RT_SCOPE_LINK, false},
        {"host only", upAndRunning, RT_SCOPE_HOST, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetlinkRouteState state;
        state.apply(MessageBuilder()
                        .link(RTM_NEWLINK, 3, "eth0", ARPHRD_ETHER, c.flags)
                        .address(RTM_NEWADDR, 3, AF_INET, publicV4, 4, c.scope)
                        .bytes());
        EXPECT_EQ(state.isConnected(3), c.connected);
        // With a single link the whole path must agree with that link.
        EXPECT_EQ(state.snapshot("/nonexistent").isSatisfied, c.connected);
    }
}

TEST(NetlinkRouteStateTests, ALoopbackWithAPublicAddressIsAKindButNoPath) {
    NetlinkRouteState state;
    state.apply(MessageBuilder()
                    .link(RTM_NEWLINK, 1, "lo", ARPHRD_LOOPBACK, upAndRunning | IFF_LOOPBACK)
                    .address(RTM_NEWADDR, 1, AF_INET, publicV4, 4, RT_SCOPE_UNIVERSE)
                    .bytes());
    const auto path = state.snapshot("/nonexistent");
    EXPECT_FALSE(path.isSatisfied);
    EXPECT_EQ(path.kinds, std::set<Kind>{Kind::loopback});
    // Removing the address by value takes it away again.
    EXPECT_TRUE(
        state.apply(MessageBuilder().address(RTM_DELADDR, 1, AF_INET, publicV4, 4, 0).bytes()).changed);
    // The link itself was not removed. A kind is reported for a link with a global address, so it
    // goes with the address.
    EXPECT_TRUE(state.snapshot("/nonexistent").kinds.empty());
}

TEST(NetworkInterfaceKindTests, SysfsAndLinkTypeDecideTheKind) {
    const auto sys = pax::testing::makeScratchFolder("paxellon-sysnet-");
    // Either a wireless or a phy80211 folder marks an interface as wifi, even though its link type
    // is plain Ethernet.
    std::filesystem::create_directories(sys / "wlan0" / "wireless");
    std::filesystem::create_directories(sys / "wlp2s0" / "phy80211");
    std::filesystem::create_directories(sys / "wwan0");
    // DEVTYPE stands last here and first in the file for br0, so the line has to be found wherever
    // it is. Its value counts too: a bridge stays wired.
    std::ofstream(sys / "wwan0" / "uevent") << "INTERFACE=wwan0\nIFINDEX=7\nDEVTYPE=wwan\n";
    std::filesystem::create_directories(sys / "br0");
    std::ofstream(sys / "br0" / "uevent") << "DEVTYPE=bridge\nINTERFACE=br0\n";
    struct Case {
        const char* name;
        unsigned type;
        Kind kind;
    };
    // wwan0 and tun0 share a link type, and the uevent file alone tells them apart. enp3s0, lo and
    // tun0 have no folder in the tree and fall back to their link type, and the nameless link is
    // known as wifi by its type.
    const Case cases[] = {
        {"wlan0", ARPHRD_ETHER, Kind::wifi},    {"wlp2s0", ARPHRD_ETHER, Kind::wifi},
        {"wwan0", ARPHRD_NONE, Kind::cellular}, {"br0", ARPHRD_ETHER, Kind::wired},
        {"enp3s0", ARPHRD_ETHER, Kind::wired},  {"lo", ARPHRD_LOOPBACK, Kind::loopback},
        {"tun0", ARPHRD_NONE, Kind::other},     {"", ARPHRD_IEEE80211, Kind::wifi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetlinkRouteState::Link link;
        link.name = c.name;
        link.type = c.type;
        EXPECT_EQ(interfaceKind(link, sys), c.kind);
    }
    std::filesystem::remove_all(sys);
}

}  // namespace
