// The WebSocket client's wire: upgrade texts, masked frames and the reader's limits.

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/RelayWebSocketWire.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

namespace ws = websocket;

// In hex this is 0x10017. The frame tests spell it and the next number, 0x10018, out as length
// bytes, so they change together.
constexpr std::size_t limit = 65'559;

// An unmasked frame as a server writes it.
Bytes serverFrame(std::uint8_t first, const Bytes& payload) {
    // A body under 126 bytes gets a 2-byte header, one up to 65,535 a 4-byte header and a longer
    // one a 10-byte header, which the reserve allows for. The second byte stays below 128, so the
    // mask bit is clear.
    Bytes out;
    out.reserve(payload.size() + 10);
    out.push_back(first);
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// No throw gives an empty optional, which equals no expected case. An exception of another type
// passes through and fails the test by itself.
std::optional<RelayError::Case> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RelayError& error) {
        return error.which();
    }
    return std::nullopt;
}

TEST(RelayWebSocketWireTests, TheAcceptKeyAndTheRequestFollowTheProtocol) {
    EXPECT_EQ(ws::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string request =
        ws::upgradeRequest("relay.example:8443", "/client", "KEY", {{"X-Host-ID", "abc"}, {"X-Nonce", "n"}});
    EXPECT_EQ(request,
              "GET /client HTTP/1.1\r\nHost: relay.example:8443\r\nUpgrade: websocket\r\nConnection: "
              "Upgrade\r\nSec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\nX-Host-ID: abc\r\nX-Nonce: "
              "n\r\n\r\n");
}

TEST(RelayWebSocketWireTests, ValuesThatWouldInjectHeadersAreRefusedBeforeAnythingIsWritten) {
    // The values hold CR LF, a bare LF or a NUL; the names hold a line break, a colon or nothing.
    // The NUL string needs its explicit length, since a plain literal would end at the NUL.
    const std::vector<ws::Headers> refused{
        {{"X-Admission", "token\r\nX-Evil: 1"}},
        {{"X-Nonce", "abc\n"}},
        {{"X-Credential", std::string("a\0b", 3)}},
        {{"X-Bad\r\nName", "v"}},
        {{"X:Colon", "v"}},
        {{"", "v"}},
    };
    for (const auto& headers : refused)
        EXPECT_EQ(failureOf([&] { ws::upgradeRequest("h", "/host", "k", headers); }),
                  RelayError::Case::protocolViolation)
            << headers.front().first;
    EXPECT_EQ(failureOf([] { ws::upgradeRequest("h\r\n", "/host", "k", {}); }),
              RelayError::Case::protocolViolation);
}

TEST(RelayWebSocketWireTests, UpgradeAnswersAreReadOnceWholeAndMalformedOnesRefused) {
    const Bytes partial = toBytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n");
    // Without the empty line the answer is unfinished, not wrong, so the result is empty and
    // nothing is thrown.
    EXPECT_EQ(ws::readUpgradeAnswer(partial), std::nullopt);
    // The last byte, 0x81, is the start of a frame that came along with the answer. The length
    // must stop before it, so the caller knows where the frames begin.
    const Bytes whole = toBytes(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept:  abc= \r\n\r\n\x81");
    const auto answer = ws::readUpgradeAnswer(whole);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 101);
    EXPECT_EQ(answer->header("sec-websocket-accept"), "abc=");
    EXPECT_EQ(answer->length, whole.size() - 1);

    const auto refusal = ws::readUpgradeAnswer(toBytes("HTTP/1.1 426 Upgrade Required\r\n\r\n"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 426);

    // In turn: a letter in the status, another protocol, a header line without a colon, an empty
    // status line and a four-digit status. Each text ends in an empty line, so none can pass as
    // merely unfinished.
    for (const char* bad : {"HTTP/1.1 1x1 OK\r\n\r\n", "SPDY 101\r\n\r\n",
                            "HTTP/1.1 101 OK\r\nno colon\r\n\r\n", "\r\n\r\n", "HTTP/1.1 1010 OK\r\n\r\n"})
        EXPECT_EQ(failureOf([&] { ws::readUpgradeAnswer(toBytes(bad)); }),
                  RelayError::Case::protocolViolation)
            << bad;
    // One byte over 16 KiB and still no empty line: the reader gives up instead of asking for
    // more.
    EXPECT_EQ(failureOf([] { ws::readUpgradeAnswer(Bytes(16 * 1024 + 1, 'a')); }),
              RelayError::Case::protocolViolation);
}

TEST(RelayWebSocketWireTests, ClientFramesAreMaskedWithEachLengthForm) {
    // 0x81 is a final text frame, 0x82 the mask bit plus length 2. The mask goes out high byte
    // first and is XORed over the payload byte by byte.
    EXPECT_EQ(ws::encodeFrame(ws::Opcode::text, toBytes("Hi"), 0x01020304),
              (Bytes{0x81, 0x82, 1, 2, 3, 4, 'H' ^ 1, 'i' ^ 2}));
    // 126 is the first size too big for the short form: 0x80 + 126 = 0xFE, then two length bytes
    // and four mask bytes, a header of 8.
    const Bytes medium(126, 0);
    const Bytes encoded = ws::encodeFrame(ws::Opcode::binary, medium, 0);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0x82, 0xFE, 0x00, 126}));
    EXPECT_EQ(encoded.size(), 4u + 4 + 126);
    const Bytes large(65'559, 7);
    const Bytes big = ws::encodeFrame(ws::Opcode::binary, large, 0xFFFFFFFF);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 10), (Bytes{0x82, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x17}));
    EXPECT_EQ(big.back(), 7 ^ 0xFF);
    EXPECT_EQ(ws::closePayload(ws::goingAway), (Bytes{0x03, 0xE9}));
}

TEST(RelayWebSocketWireTests, FragmentsAreJoinedAndControlFramesPassBetweenThem) {
    // 0x02 opens a binary message without the final bit, 0x00 continues it and 0x80 ends it. The
    // ping is complete in itself, so it comes out before the message that began ahead of it.
    const Bytes stream = concat({serverFrame(0x02, toBytes("ab")), serverFrame(0x89, toBytes("p")),
                                 serverFrame(0x00, toBytes("cd")), serverFrame(0x80, toBytes("e")),
                                 serverFrame(0x81, toBytes("{}"))});
    // Whole, and one byte at a time: the same messages.
    for (std::size_t step : {stream.size(), std::size_t{1}}) {
        ws::MessageReader reader(limit);
        std::vector<ws::Message> messages;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            // A call may return no message or several. With a step of 1 the 18 bytes take 18
            // calls, so headers are split too.
            auto got = reader.feed(stream.data() + i, std::min(step, stream.size() - i));
            for (auto& m : got) messages.push_back(std::move(m));
        }
        ASSERT_EQ(messages.size(), 3u) << step;
        EXPECT_EQ(messages[0].opcode, ws::Opcode::ping);
        EXPECT_EQ(messages[1].opcode, ws::Opcode::binary);
        EXPECT_EQ(messages[1].payload, toBytes("abcde"));
        EXPECT_EQ(messages[2].opcode, ws::Opcode::text);
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(RelayWebSocketWireTests, TheLargestMessagePassesInOneFrame) {
    ws::MessageReader reader(limit);
    const Bytes frame = serverFrame(0x82, Bytes(limit, 3));
    const auto messages = reader.feed(frame.data(), frame.size());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload.size(), limit);
}

TEST(RelayWebSocketWireTests, HostileFramesFailCleanlyFromTheHeaderAlone) {
    struct Case {
        const char* name;
        Bytes bytes;
        RelayError::Case expected;
    };
    Bytes huge{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0};            // claims 2^63 bytes, no payload follows
    Bytes oversize{0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x18};  // 65,560 bytes
    // 40,000 bytes pass on their own. The continuation announces 0x6D60 = 28,000 more, which makes
    // 68,000; its payload is not sent, so the sum has to be checked from the header.
    const Bytes firstHalf = serverFrame(0x02, Bytes(40'000, 1));
    // The protocol cases turn on small differences: 0x81 as second byte sets the mask bit, 0xC2
    // sets a reserved bit, 0x09 is a ping without the final bit, and 126 bytes is one more than a
    // control frame may carry.
    const std::vector<Case> cases{
        {"2^63 bytes", huge, RelayError::Case::frameTooLarge},
        {"one byte over", oversize, RelayError::Case::frameTooLarge},
        {"fragments summing over", concat({firstHalf, Bytes{0x80, 126, 0x6D, 0x60}}),
         RelayError::Case::frameTooLarge},
        {"masked by the server", Bytes{0x82, 0x81, 0, 0, 0, 0, 1}, RelayError::Case::protocolViolation},
        {"reserved bit", serverFrame(0xC2, toBytes("x")), RelayError::Case::protocolViolation},
        {"unknown opcode", serverFrame(0x83, toBytes("x")), RelayError::Case::protocolViolation},
        {"fragmented ping", serverFrame(0x09, toBytes("x")), RelayError::Case::protocolViolation},
        {"long ping", serverFrame(0x89, Bytes(126, 0)), RelayError::Case::protocolViolation},
        {"continuation first", serverFrame(0x80, toBytes("x")), RelayError::Case::protocolViolation},
        {"new message mid-fragment",
         concat({serverFrame(0x01, toBytes("a")), serverFrame(0x81, toBytes("b"))}),
         RelayError::Case::protocolViolation},
    };
    for (const Case& c : cases) {
        ws::MessageReader reader(limit);
        EXPECT_EQ(failureOf([&] { reader.feed(c.bytes.data(), c.bytes.size()); }), c.expected) << c.name;
    }
}

TEST(RelayWebSocketWireTests, AnIncompleteFrameHoldsNoMoreThanItsBytes) {
    ws::MessageReader reader(limit);
    const Bytes frame = serverFrame(0x82, Bytes(limit, 9));
    // The frame is 65,569 bytes with its header. buffered() must report the 1,000 received, not
    // the length announced.
    EXPECT_TRUE(reader.feed(frame.data(), 1000).empty());
    EXPECT_EQ(reader.buffered(), 1000u);
    const auto messages = reader.feed(frame.data() + 1000, frame.size() - 1000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(reader.buffered(), 0u);
}

}  // namespace
}  // namespace pax
