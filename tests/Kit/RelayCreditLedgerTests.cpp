// A relay channel's credit accounts.

#include "PaxellonKit/Core/RelayCreditLedger.h"
#include "PaxellonKit/Core/RelayError.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

// True only for a protocol violation. Another RelayError gives false, and any other exception
// escapes and fails the test.
bool violates(const std::function<void()>& action) {
    try {
        action();
    } catch (const RelayError& error) {
        return error.which() == RelayError::Case::protocolViolation;
    }
    return false;
}

TEST(RelayCreditLedgerTests, AWriteIsCutToTheLargestBodyWithinTheCredit) {
    RelayCreditLedger ledger;
    std::vector<std::size_t> frames;
    for (std::size_t remaining = 200'000; remaining > 0;) {
        const std::size_t n = ledger.takeForFrame(remaining);
        // Without credit takeForFrame gives 0 and the loop would never end, so the test stops here
        // instead.
        ASSERT_GT(n, 0u);
        frames.push_back(n);
        remaining -= n;
    }
    EXPECT_EQ(frames, (std::vector<std::size_t>{65'535, 65'535, 65'535, 3'395}));
    // The full window is 262'148, and 200'000 of it has been taken.
    EXPECT_EQ(ledger.sendCredit(), 62'148);
    EXPECT_EQ(ledger.takeForFrame(100'000), 62'148u);
    EXPECT_EQ(ledger.takeForFrame(1), 0u);
}

TEST(RelayCreditLedgerTests, CreditReturnsAtHalfTheWindowAndBeforeAReadWaits) {
    RelayCreditLedger ledger;
    ledger.receive(200'000);
    EXPECT_EQ(ledger.consume(131'073), std::nullopt);
    // Half of 262'148 is 131'074, so this one byte reaches the mark. The ledger then returns
    // everything consumed so far in one grant and starts counting from zero.
    EXPECT_EQ(ledger.consume(1), 131'074);
    EXPECT_EQ(ledger.unacknowledged(), 0);
    EXPECT_EQ(ledger.consume(500), std::nullopt);
    // Less than half is owed, but a reader about to wait must return it: a sender out of credit
    // would otherwise wait for the reader while the reader waits for data.
    EXPECT_EQ(ledger.beforeWaiting(), 500);
    EXPECT_EQ(ledger.beforeWaiting(), std::nullopt);
}

TEST(RelayCreditLedgerTests, DataPastTheGrantedWindowIsRefusedSoBuffersStayBounded) {
    RelayCreditLedger ledger;
    ledger.receive(262'000);
    EXPECT_EQ(ledger.consume(100'000), std::nullopt);  // read, credit not yet returned
    // Consumed bytes count against the window until their credit is returned: 162'000 buffered and
    // 100'000 unacknowledged leave room for 148. The refused 149 must leave the count as it was.
    EXPECT_TRUE(violates([&] { ledger.receive(149); }));
    EXPECT_EQ(ledger.buffered(), 162'000);
    ledger.receive(148);
    EXPECT_EQ(ledger.buffered() + ledger.unacknowledged(), ledger.creditWindow());
    EXPECT_EQ(ledger.beforeWaiting(), 100'000);
    ledger.receive(100'000);  // the returned credit lets exactly that much in again
    EXPECT_TRUE(violates([&] { ledger.receive(1); }));
}

TEST(RelayCreditLedgerTests, GrantsAndWindowsAreBounded) {
    EXPECT_TRUE(violates([] { RelayCreditLedger small(131'073); }));
    EXPECT_FALSE(violates([] { RelayCreditLedger smallest(131'074); }));
    RelayCreditLedger ledger;
    EXPECT_TRUE(violates([&] { ledger.grant(1); }));  // already at the window
    // A grant of nothing is fine even at a full window.
    ledger.grant(0);
    EXPECT_EQ(ledger.takeForFrame(1'000), 1'000u);
    ledger.grant(1'000);
    EXPECT_EQ(ledger.sendCredit(), RelayCreditLedger::defaultWindow);
    EXPECT_EQ(ledger.takeForFrame(10), 10u);
    // Only 10 are outstanding, so a grant of 11 would lift the credit one past the window.
    EXPECT_TRUE(violates([&] { ledger.grant(11); }));
}

}  // namespace
}  // namespace pax
