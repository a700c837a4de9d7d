// The relay frame's wire form and its reader's strictness.

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RelayFrame.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

// Gives the 16 bytes 0 to 15. Each position holds a different value, so an id that is shifted,
// reversed or cut short on the wire can't compare equal.
Bytes sequentialID() {
    Bytes id(16);
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
    return id;
}

// Runs the action and hands back the case of the RelayError it throws; another exception type
// passes through to the test. If nothing is thrown, the recorded failure is what counts, and the
// value returned after it merely satisfies the signature.
RelayError::Case caseOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RelayError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RelayError thrown";
    return RelayError::Case::closed;
}

TEST(RelayFrameTests, EncodesTheGoldenBytesAndReadsThemBack) {
    const RelayFrame frame(RelayFrame::Kind::data, sequentialID(), toBytes("hi"));
    // Byte 0 is 0x01, byte 1 the kind (2 for data), bytes 2 and 3 are 0x00 0x01, bytes 4 to 19 the
    // id, and bytes 20 to 23 the body length, high byte first. The body follows: 24 + 2 = 26 bytes
    // here.
    const Bytes expected{0x01, 0x02, 0x00, 0x01, 0,  1,  2,  3,    4,    5,    6,    7,   8,
                         9,    10,   11,   12,   13, 14, 15, 0x00, 0x00, 0x00, 0x02, 'h', 'i'};
    EXPECT_EQ(frame.encoded(), expected);
    EXPECT_EQ(RelayFrame::decode(expected), frame);

    const RelayFrame empty(RelayFrame::Kind::data, RelayFrame::zeroID());
    const Bytes bytes = empty.encoded();
    ASSERT_EQ(bytes.size(), 24u);
    // The bitwise or is zero only when each of the four length bytes is zero.
    EXPECT_EQ(bytes[20] | bytes[21] | bytes[22] | bytes[23], 0);
    EXPECT_EQ(RelayFrame::decode(bytes), empty);
    EXPECT_EQ(RelayFrame::zeroID(), Bytes(16, 0));
}

TEST(RelayFrameTests, TheLargestBodyRoundTripsAndOneMoreCannotBeBuilt) {
    Bytes body(RelayFrame::maximumBody);
    // The cast keeps the low eight bits. Since 7 is odd, the pattern takes all 256 byte values
    // before it repeats, so lost or moved bytes show.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    const RelayFrame frame(RelayFrame::Kind::data, sequentialID(), body);
    const Bytes bytes = frame.encoded();
    // 24 header bytes plus a body of 65,535.
    ASSERT_EQ(bytes.size(), 65'559u);
    EXPECT_EQ(RelayFrame::decode(bytes), frame);
    body.push_back(0);
    EXPECT_EQ(caseOf([&] { RelayFrame(RelayFrame::Kind::data, sequentialID(), body); }),
              RelayError::Case::frameTooLarge);
}

TEST(RelayFrameTests, AWrongIdLengthIsAViolationCheckedBeforeTheBody) {
    for (std::size_t length : {0u, 15u, 17u}) {
        EXPECT_EQ(caseOf([&] { RelayFrame(RelayFrame::Kind::close, Bytes(length, 1)); }),
                  RelayError::Case::protocolViolation)
            << length;
        // Both arguments are wrong here: the id length, and a body of 70,000 bytes against a limit
        // of 65,535. Checking the body first would report frameTooLarge instead.
        EXPECT_EQ(caseOf([&] { RelayFrame(RelayFrame::Kind::data, Bytes(length, 1), Bytes(70'000)); }),
                  RelayError::Case::protocolViolation)
            << length;
    }
}

TEST(RelayFrameTests, TheReaderRefusesEveryMalformation) {
    // 27 bytes, with 3 in the last length byte. The cases below each damage a fresh copy of this
    // frame.
    const Bytes good = RelayFrame(RelayFrame::Kind::data, sequentialID(), toBytes("abc")).encoded();
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    // The length cases leave the three body bytes alone and change what the header claims: 4, 2,
    // and with the high byte set 16,777,219. A length that differs from the bytes present is
    // refused in both directions.
    const std::vector<Case> cases{
        {"23 bytes", [](Bytes& b) { b.resize(23); }},
        {"65,560 bytes",
         [](Bytes& b) {
             // 65,560 is 24 + 65,535 + 1. The header has to be rewritten too, or the old length of
             // 3 would be a second reason to refuse the frame.
             b.resize(65'560);
             b[20] = 0x00, b[21] = 0x00, b[22] = 0xFF, b[23] = 0xFF;  // length 65,535, one byte extra
         }},
        {"first byte 0x02", [](Bytes& b) { b[0] = 0x02; }},
        {"third byte 0x01", [](Bytes& b) { b[2] = 0x01; }},
        {"fourth byte 0x02", [](Bytes& b) { b[3] = 0x02; }},
        {"fourth byte 0x00", [](Bytes& b) { b[3] = 0x00; }},
        {"kind 0", [](Bytes& b) { b[1] = 0; }},
        {"kind 5", [](Bytes& b) { b[1] = 5; }},
        {"kind 255", [](Bytes& b) { b[1] = 255; }},
        {"length one more", [](Bytes& b) { b[23] = 4; }},
        {"length one less", [](Bytes& b) { b[23] = 2; }},
        {"length high byte set", [](Bytes& b) { b[20] = 1; }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.change(bytes);
        EXPECT_EQ(caseOf([&] { RelayFrame::decode(bytes); }), RelayError::Case::protocolViolation) << c.name;
    }
    // The undamaged frame still decodes, so the refusals above come from the changes.
    EXPECT_EQ(RelayFrame::decode(good).body(), toBytes("abc"));
}

TEST(RelayFrameTests, CreditAmountsAreBoundedAndBigEndian) {
    EXPECT_EQ(caseOf([] { RelayFrame::credit(RelayFrame::zeroID(), 0); }),
              RelayError::Case::protocolViolation);
    EXPECT_EQ(caseOf([] { RelayFrame::credit(RelayFrame::zeroID(), -1); }),
              RelayError::Case::protocolViolation);
    // 4,294,967,296 is 2 to the 32nd, one more than four bytes can hold. Cut to 32 bits it would
    // become 0.
    EXPECT_EQ(caseOf([] { RelayFrame::credit(RelayFrame::zeroID(), 4'294'967'296LL); }),
              RelayError::Case::protocolViolation);
    EXPECT_EQ(caseOf([] { RelayFrame::credit(Bytes(15), 1); }), RelayError::Case::protocolViolation);
    EXPECT_EQ(RelayFrame::credit(RelayFrame::zeroID(), 1).body(), (Bytes{0, 0, 0, 1}));
    // 262,148 is 4 * 65,536 + 4, so the bytes are 0, 4, 0, 4. A reversed order would give 4, 0, 4,
    // 0.
    EXPECT_EQ(RelayFrame::credit(RelayFrame::zeroID(), 262'148).body(), (Bytes{0, 4, 0, 4}));
    EXPECT_EQ(RelayFrame::credit(RelayFrame::zeroID(), 4'294'967'295LL).creditAmount(), 4'294'967'295u);
    EXPECT_EQ(RelayFrame::credit(RelayFrame::zeroID(), 262'148).creditAmount(), 262'148u);
}

TEST(RelayFrameTests, CreditAmountIsReadOnlyFromFourByteCreditBodies) {
    // The constructor takes a credit body of four zero bytes and creditAmount reads it as 0,
    // although credit() refuses to build that amount. Code that reads an amount must therefore
    // expect zero.
    EXPECT_EQ(RelayFrame(RelayFrame::Kind::credit, RelayFrame::zeroID(), Bytes(4, 0)).creditAmount(), 0u);
    EXPECT_EQ(RelayFrame(RelayFrame::Kind::credit, RelayFrame::zeroID(), Bytes(3, 1)).creditAmount(),
              std::nullopt);
    EXPECT_EQ(RelayFrame(RelayFrame::Kind::credit, RelayFrame::zeroID(), Bytes(5, 1)).creditAmount(),
              std::nullopt);
    EXPECT_EQ(RelayFrame(RelayFrame::Kind::data, RelayFrame::zeroID(), Bytes(4, 1)).creditAmount(),
              std::nullopt);
}

TEST(RelayFrameTests, KindsComeOnlyFromTheirWireBytes) {
    EXPECT_EQ(RelayFrame::kindFromWire(1), RelayFrame::Kind::open);
    EXPECT_EQ(RelayFrame::kindFromWire(2), RelayFrame::Kind::data);
    EXPECT_EQ(RelayFrame::kindFromWire(3), RelayFrame::Kind::credit);
    EXPECT_EQ(RelayFrame::kindFromWire(4), RelayFrame::Kind::close);
    // 0 and 5 lie just outside the valid range 1 to 4. The loop variable is an int so that a
    // failure prints a number and not a character.
    for (int byte : {0, 5, 128, 255})
        EXPECT_EQ(RelayFrame::kindFromWire(static_cast<std::uint8_t>(byte)), std::nullopt) << byte;
}

TEST(RelayFrameTests, EqualityComparesKindIdAndBody) {
    // The comparisons below change one part at a time: kind, then id, then body.
    const RelayFrame frame(RelayFrame::Kind::data, sequentialID(), toBytes("x"));
    EXPECT_EQ(frame, RelayFrame(RelayFrame::Kind::data, sequentialID(), toBytes("x")));
    EXPECT_NE(frame, RelayFrame(RelayFrame::Kind::close, sequentialID(), toBytes("x")));
    EXPECT_NE(frame, RelayFrame(RelayFrame::Kind::data, RelayFrame::zeroID(), toBytes("x")));
    EXPECT_NE(frame, RelayFrame(RelayFrame::Kind::data, sequentialID(), toBytes("y")));
}

}  // namespace
}  // namespace pax
