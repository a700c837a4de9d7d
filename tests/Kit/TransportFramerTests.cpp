// Length framing of Noise messages, its incremental decoder, and the order of
// local addresses.

#include "PaxellonKit/Core/LocalAddresses.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/TransportFramer.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

// Checks the two-byte big-endian length prefix put before Noise messages, its decoder, and the
// choice of local addresses. Each framer test builds input bytes, passes them to frame() or
// feed(), and compares delivered messages, buffered bytes or the error code that noiseErrorOf()
// extracts. A decoder keeps its state between calls, so the order of the feeds is part of each
// case. The address test runs a fixed interface list through the selection, then looks at the real
// machine.
std::optional<NoiseError::Code> noiseErrorOf(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (const NoiseError& error) {
        return error.code();
    }
}

TEST(TransportFramerTests, FramingAcceptsOnlySixteenTo65535Bytes) {
    EXPECT_EQ(noiseErrorOf([] { TransportFramer::frame(Bytes(15, 1)); }), NoiseError::Code::length);
    EXPECT_EQ(noiseErrorOf([] { TransportFramer::frame(Bytes(65536, 1)); }), NoiseError::Code::length);
    // Sixteen bytes is the smallest message allowed: the prefix is 0x0010 and the frame is 2 + 16
    // = 18 bytes long.
    const Bytes small = TransportFramer::frame(Bytes(16, 7));
    EXPECT_EQ(small.size(), 18u);
    EXPECT_EQ(small[0], 0x00);
    EXPECT_EQ(small[1], 0x10);
    const Bytes large = TransportFramer::frame(Bytes(65535, 7));
    EXPECT_EQ(large.size(), 65537u);
    EXPECT_EQ(large[0], 0xFF);
    EXPECT_EQ(large[1], 0xFF);
}

TEST(TransportFramerTests, TheDecoderTakesPiecesOfAnySize) {
    TransportFramer decoder;
    std::vector<Bytes> messages;
    auto collect = [&](Bytes m) { messages.push_back(std::move(m)); };
    decoder.feed(Bytes{0x00, 0x10}, collect);
    decoder.feed(Bytes(5, 1), collect);
    decoder.feed(Bytes(5, 2), collect);
    EXPECT_TRUE(messages.empty());
    // The prefix stays in the buffer until its message is complete: 2 + 5 + 5 = 12 bytes.
    EXPECT_EQ(decoder.bufferedCount(), 12u);
    decoder.feed(Bytes(6, 3), collect);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 16u);
    EXPECT_EQ(decoder.bufferedCount(), 0u);

    // Two frames and a half in one piece, byte by byte afterwards.
    Bytes stream = TransportFramer::frame(Bytes(20, 4));
    const Bytes second = TransportFramer::frame(Bytes(300, 5));
    stream.insert(stream.end(), second.begin(), second.end());
    // This byte is the first half of a third prefix. The 0x11 fed below completes it to 0x0011, so
    // 17 more bytes finish the message.
    stream.push_back(0x00);
    decoder.feed(stream, collect);
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], Bytes(300, 5));
    for (const std::uint8_t byte : Bytes{0x11}) decoder.feed(&byte, 1, collect);
    for (int i = 0; i < 17; ++i) decoder.feed(Bytes{9}, collect);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3], Bytes(17, 9));
    decoder.finish();
    // finish() succeeds at a message boundary and closes the decoder, so even a single further
    // byte is a state error.
    EXPECT_EQ(noiseErrorOf([&] { decoder.feed(Bytes{0}, collect); }), NoiseError::Code::state);
}

TEST(TransportFramerTests, TheDecoderFailsForGood) {
    auto ignore = [](Bytes) {};
    TransportFramer tooShort;
    // A prefix announcing 15 bytes is refused at once, before any of the body arrives.
    EXPECT_EQ(noiseErrorOf([&] { tooShort.feed(Bytes{0x00, 0x0F}, ignore); }), NoiseError::Code::length);
    EXPECT_TRUE(tooShort.failed());
    EXPECT_EQ(tooShort.bufferedCount(), 0u);
    EXPECT_EQ(noiseErrorOf([&] { tooShort.feed(Bytes{0x00, 0x10}, ignore); }), NoiseError::Code::state);

    TransportFramer cut;
    cut.feed(Bytes{0x00}, ignore);
    // Half a prefix is left over, so the end of the stream counts as a cut message.
    EXPECT_EQ(noiseErrorOf([&] { cut.finish(); }), NoiseError::Code::length);

    TransportFramer handlerFails;
    Bytes two = TransportFramer::frame(Bytes(16, 1));
    two.insert(two.end(), two.begin(), two.end());
    int calls = 0;
    // An exception from the handler reaches the caller and fails the decoder; the second frame is
    // never delivered.
    EXPECT_THROW(handlerFails.feed(two,
                                   [&](Bytes) {
                                       ++calls;
                                       throw std::runtime_error("handler");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(handlerFails.failed());
    EXPECT_EQ(noiseErrorOf([&] { handlerFails.finish(); }), NoiseError::Code::length);
}

TEST(LocalAddressesTests, WiredAndWirelessFirstNoLoopbackLinkLocalOrRepeats) {
    using LocalAddresses::InterfaceEntry;
    const std::vector<InterfaceEntry> entries{
        {"enp3s0", true, true, false, "192.168.1.20"},
        {"lo", true, true, true, "127.0.0.1"},
        {"docker0", true, true, false, "10.0.0.1"},
        {"eth1", true, true, false, "169.254.3.4"},
        {"wlp2s0", true, true, false, "192.168.1.20"},
        {"wlan0", true, false, false, "192.168.7.7"},
        {"tun0", false, true, false, "fe80::1"},
        {"wlp4s0", true, true, false, "192.168.8.9"},
        {"eth2", true, true, false, ""},
    };
    // docker0 stands before wlp4s0 in the input yet comes last, and the address shared by enp3s0
    // and wlp2s0 appears once.
    EXPECT_EQ(LocalAddresses::fromEntries(entries),
              (std::vector<std::string>{"192.168.1.20", "192.168.8.9", "10.0.0.1"}));
    // These addresses depend on the machine, so the test checks properties of each one and accepts
    // an empty list.
    for (const auto& address : LocalAddresses::current()) {
        EXPECT_NE(address.rfind("127.", 0), 0u);
        EXPECT_EQ(address.find(':'), std::string::npos);
    }
}

}  // namespace
}  // namespace pax
