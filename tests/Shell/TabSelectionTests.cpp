/*
 * Checks how a tab is chosen after a close, by its number and by cycling. Each order starts with
 * this computer, held as an empty optional, followed by host-1 and so on, so orderWith(10) has
 * eleven entries.
 */
#include "Shell/TabSelection.h"

#include <gtest/gtest.h>

using namespace pax;

namespace {

const TabSelection thisComputer = std::nullopt;

TabSelectionOrder orderWith(int remoteTabs) {
    TabSelectionOrder order{thisComputer};
    for (int i = 1; i <= remoteTabs; ++i) order.push_back(QStringLiteral("host-%1").arg(i));
    return order;
}

TabSelection host(int i) {
    return QStringLiteral("host-%1").arg(i);
}

}  // namespace

TEST(TabSelectionTests, ClosingSelectsTheRightNeighbourElseTheLeft) {
    const auto order = orderWith(3);
    EXPECT_EQ(selectionAfterClosing(QStringLiteral("host-2"), order), host(3));              // middle
    EXPECT_EQ(selectionAfterClosing(QStringLiteral("host-3"), order), host(2));              // rightmost
    EXPECT_EQ(selectionAfterClosing(QStringLiteral("host-1"), orderWith(1)), thisComputer);  // only tab
    EXPECT_EQ(selectionAfterClosing(QStringLiteral("gone"), order), thisComputer);
    EXPECT_EQ(selectionAfterClosing(QStringLiteral("HOST-2"), order), thisComputer);  // exact match only
}

TEST(TabSelectionTests, NumberedPositions) {
    const auto ten = orderWith(10);
    // The outer optional says whether there is a tab at that position. As this computer is itself
    // an empty optional, it must not be confused with nullopt here.
    struct Case {
        int n;
        int tabs;
        std::optional<TabSelection> expected;
    };
    // Position 1 is this computer, so position n is host n-1. Both 9 and 42 give the last tab,
    // while 3 with two entries gives none.
    const Case cases[] = {
        {1, 0, thisComputer},   {1, 10, thisComputer}, {2, 10, host(1)},     {8, 10, host(7)},
        {9, 10, host(10)},      {42, 10, host(10)},    {3, 1, std::nullopt}, {0, 10, std::nullopt},
        {-1, 10, std::nullopt}, {9, 0, thisComputer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tabSelectionAtPosition(c.n, orderWith(c.tabs)), c.expected) << c.n << " of " << c.tabs;
    EXPECT_EQ(tabSelectionAtPosition(1, {}), std::nullopt);
}

TEST(TabSelectionTests, CyclingWrapsAtBothEnds) {
    const auto order = orderWith(10);
    EXPECT_EQ(cycledTabSelection(thisComputer, -1, order), host(10));
    EXPECT_EQ(cycledTabSelection(host(10), +1, order), thisComputer);
    EXPECT_EQ(cycledTabSelection(host(3), +1, order), host(4));
    // Eleven entries make a lap: 34 steps are three laps and one more, from host-1 to host-2. The
    // next line goes back two laps and two steps, past this computer to host-10.
    EXPECT_EQ(cycledTabSelection(host(1), 11 * 3 + 1, order), host(2));  // many laps
    EXPECT_EQ(cycledTabSelection(host(1), -(11 * 2) - 2, order), host(10));
    EXPECT_EQ(cycledTabSelection(QStringLiteral("closed"), 1, order), TabSelection(QStringLiteral("closed")));
    for (int step : {-3, -1, 0, 1, 7})
        EXPECT_EQ(cycledTabSelection(thisComputer, step, orderWith(0)), thisComputer);
}
