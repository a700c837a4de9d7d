/*
 * Checks the browser's tab strip on two levels: first the free functions that work out width,
 * layout, separators and status from plain values, then RemoteTabsModel on top of a FakeTabSource.
 * The model tests act on one side and read the result from the other: they change the source and
 * look at the model's rows, or call the model and look at what reached the source. Row 0 is This
 * Computer throughout, so remote tabs begin at row 1. An empty TabSelection stands for This
 * Computer as well, which is different from having no selection value at all.
 */
#include "FakeTabSource.h"

#include "RemoteBrowser/BrowserTabs.h"
#include "RemoteBrowser/RemoteTabsModel.h"
#include "Store/AppNotifications.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using Status = BrowserTabItem::Status;
using testing::FakeTabSource;

TEST(BrowserTabsTests, TabWidthSharesTheStripBetweenTheLeastAndTheMost) {
    struct Case {
        double strip;
        int count;
        int width;
    };
    // Widths stay between 44 and 220. Five tabs in 1000 get 189 rather than 200, so part of the
    // strip is not shared out. Twenty tabs in 500 keep 44 each although they no longer fit, and a
    // count of 0 gives the maximum.
    for (const auto& c : std::vector<Case>{
             {1000, 5, 189}, {500, 10, 44}, {500, 20, 44}, {300, 1, 220}, {300, 0, 220}, {40, 3, 44}}) {
        EXPECT_EQ(tabWidth(c.strip, c.count), c.width) << c.strip << " / " << c.count;
    }
}

TEST(BrowserTabsTests, WhatATabShowsAtItsWidth) {
    struct Case {
        bool remote;
        int width;
        bool selected;
        bool hovered;
        BrowserTabLayout layout;
    };
    // showsClose, showsTitle, leading, trailing, alignsLeading, closeActive
    const std::vector<Case> cases{
        {true, 60, true, false, {true, false, 0, 7, false, true}},
        {true, 60, false, false, {false, true, 12, 12, true, false}},
        {true, 50, false, false, {false, false, 0, 0, false, false}},
        {true, 100, false, false, {true, true, 12, 7, true, false}},
        {true, 100, false, true, {true, true, 12, 7, true, true}},
        {true, 56, true, false, {true, false, 0, 7, false, true}},
        {false, 100, true, true, {false, true, 12, 12, true, false}},
        {false, 44, true, false, {false, false, 0, 0, false, false}},
    };
    // Width decides what fits and selection what wins: at 60 a selected tab keeps its close button
    // and an unselected one its title, at 50 an unselected tab shows neither, and at 100 there is
    // room for both. Where both show, close becomes active only under the pointer. This Computer
    // never gets a close button, even when selected and hovered.
    for (const auto& c : cases)
        EXPECT_EQ(browserTabLayout(c.remote, c.width, c.selected, c.hovered), c.layout)
            << c.remote << " " << c.width << " " << c.selected << " " << c.hovered;
}

TEST(BrowserTabsTests, SeparatorsStayAwayFromTheSelectedAndHoveredTabs) {
    const std::vector<BrowserTabItem> items{BrowserTabItem::remote("A", "A", Status::ready),
                                            BrowserTabItem::remote("B", "B", Status::ready),
                                            BrowserTabItem::remote("C", "C", Status::ready)};
    const TabSelection a{"A"}, b{"B"}, c{"C"};
    // A separator is hidden when the tab on either side of it is selected or hovered, and after
    // the last tab. With b selected, the one after A goes because its right neighbour is selected,
    // the one after B because B itself is.
    EXPECT_FALSE(showsTrailingSeparator(items, 0, b, std::nullopt));
    EXPECT_FALSE(showsTrailingSeparator(items, 1, b, std::nullopt));
    EXPECT_TRUE(showsTrailingSeparator(items, 1, a, std::nullopt));
    EXPECT_FALSE(showsTrailingSeparator(items, 1, a, c));
    EXPECT_FALSE(showsTrailingSeparator(items, 2, TabSelection{}, std::nullopt));
    // Hovering This Computer (the absent id) is not hovering nothing.
    const std::vector<BrowserTabItem> withThis{BrowserTabItem::thisComputer(), items[0], items[1]};
    // c is not among these items, so only the hover can hide the separator here.
    EXPECT_FALSE(showsTrailingSeparator(withThis, 0, c, TabSelection{}));
    EXPECT_TRUE(showsTrailingSeparator(withThis, 0, c, std::nullopt));
}

TEST(BrowserTabsTests, StatusFollowsTheSessionsState) {
    // The first reconnection attempt still counts as connecting; from the second on the tab is
    // unreachable.
    const std::vector<std::pair<ConnectionState, Status>> cases{
        {ConnectionState::idle(), Status::connecting},
        {ConnectionState::connecting(), Status::connecting},
        {ConnectionState::connected(), Status::ready},
        {ConnectionState::reconnecting(1), Status::connecting},
        {ConnectionState::reconnecting(2), Status::unreachable},
        {ConnectionState::reconnecting(7), Status::unreachable},
        {ConnectionState::denied(DenialReason::accessRemoved()), Status::unreachable},
        {ConnectionState::offline(), Status::unreachable},
        {ConnectionState::unrecognised(), Status::unreachable},
        {ConnectionState::relayCredentialExpired(), Status::unreachable},
    };
    for (const auto& [state, status] : cases) EXPECT_EQ(tabStatus(state), status) << state.text();
    EXPECT_EQ(tabAccessibilityValue(Status::ready), "");
    EXPECT_EQ(tabAccessibilityValue(Status::connecting), "Connecting");
    EXPECT_EQ(tabAccessibilityValue(Status::unreachable), "Not reachable");
}

TEST(RemoteTabsModelTests, ItemsAreThisComputerThenEachTabWithItsStatus) {
    FakeTabSource source(2);
    // Set before the model exists, to show that it reads the states already there and does not
    // rely on change signals alone.
    source.states[QStringLiteral("host-2")] = ConnectionState::reconnecting(2);
    RemoteTabsModel model(source);
    ASSERT_EQ(model.items().size(), 3u);
    EXPECT_EQ(model.items()[0], BrowserTabItem::thisComputer());
    EXPECT_EQ(model.items()[1], BrowserTabItem::remote("host-1", "Studio 1", Status::ready));
    EXPECT_EQ(model.items()[2], BrowserTabItem::remote("host-2", "Studio 2", Status::unreachable));

    QSignalSpy changed(&model, &RemoteTabsModel::itemsChanged);
    source.setState(QStringLiteral("host-2"), ConnectionState::connected());
    source.fake().rename(0, QStringLiteral("Attic"));
    // A lower bound, because one change may be announced more than once; what matters is that both
    // the state and the rename were.
    EXPECT_GE(changed.count(), 2);
    EXPECT_EQ(model.items()[1].title, "Attic");
    EXPECT_EQ(model.items()[2].status, Status::ready);
    EXPECT_EQ(model.data(model.index(2), RemoteTabsModel::AccessibleValueRole).toString(), "");

    FakeTabSource empty;
    RemoteTabsModel lone(empty);
    EXPECT_EQ(lone.items(), std::vector<BrowserTabItem>{BrowserTabItem::thisComputer()});
    EXPECT_EQ(lone.selectedRow(), 0);
}

TEST(RemoteTabsModelTests, ClosingASelectedTabSelectsItsNeighbour) {
    struct Case {
        int tabs;
        QString selected;
        int closeRow;
        TabSelection after;
    };
    // closeRow is a model row, so row 2 is host-2. The selection moves to the right neighbour,
    // from the last tab to the left one, and from the only tab to This Computer. Closing a tab
    // that is not selected leaves the selection alone.
    const std::vector<Case> cases{
        {3, "host-2", 2, TabSelection{"host-3"}},
        {3, "host-3", 3, TabSelection{"host-2"}},
        {1, "host-1", 1, TabSelection{}},
        {3, "host-1", 2, TabSelection{"host-1"}},
    };
    for (const auto& c : cases) {
        FakeTabSource source(c.tabs);
        source.fake().setSelected(c.selected);
        RemoteTabsModel model(source);
        model.close(c.closeRow);
        EXPECT_EQ(source.fake().selected(), c.after)
            << c.selected.toStdString() << " closing row " << c.closeRow;
        EXPECT_EQ(source.fake().closed, 1);
    }
    // This Computer cannot be closed.
    FakeTabSource source(1);
    RemoteTabsModel model(source);
    model.close(0);
    EXPECT_EQ(source.fake().closed, 0);
    EXPECT_EQ(model.count(), 2);
}

TEST(RemoteTabsModelTests, SelectingTellsOnlyOfAChange) {
    FakeTabSource source(2);
    RemoteTabsModel model(source);
    // Watches the source, not the model, so it counts the changes that really reached the
    // libraries.
    QSignalSpy selected(&source.fake(), &RemoteLibraries::selectedChanged);
    // This Computer is selected from the start, so this must stay silent; the two real changes
    // below make up the final count of 2.
    model.select(0);
    EXPECT_EQ(selected.count(), 0);
    model.select(2);
    EXPECT_EQ(source.fake().selected(), TabSelection{"host-2"});
    EXPECT_EQ(model.selectedRow(), 2);
    EXPECT_TRUE(model.data(model.index(2), RemoteTabsModel::IsSelectedRole).toBool());
    model.select(0);
    EXPECT_EQ(source.fake().selected(), TabSelection{});
    EXPECT_EQ(selected.count(), 2);
}

TEST(RemoteTabsModelTests, HoverLeavesOnlyTheTabItLeft) {
    FakeTabSource source(3);
    RemoteTabsModel model(source);
    model.setStripWidth(1000);
    // With This Computer selected, the separator after host-1 shows until host-2 is hovered.
    EXPECT_TRUE(model.data(model.index(1), RemoteTabsModel::ShowsSeparatorRole).toBool());
    // The pointer enters row 2 before the leave of row 1 arrives. That late leave must not clear
    // the newer hover, so hoverLeft has to compare rows.
    model.hoverEntered(1);
    model.hoverEntered(2);
    model.hoverLeft(1);
    EXPECT_EQ(model.hoveredRow(), 2);
    EXPECT_FALSE(model.data(model.index(1), RemoteTabsModel::ShowsSeparatorRole).toBool());
    EXPECT_TRUE(model.data(model.index(2), RemoteTabsModel::CloseActiveRole).toBool());
    EXPECT_FALSE(model.data(model.index(3), RemoteTabsModel::CloseActiveRole).toBool());
    model.hoverLeft(2);
    // No hover is -1, since 0 already means This Computer.
    EXPECT_EQ(model.hoveredRow(), -1);
    EXPECT_EQ(model.currentTabWidth(), 220);
    model.setStripWidth(500);
    // Four tabs share the strip, This Computer included: at 1000 they reach the maximum of 220, at
    // 500 they get 112 each.
    EXPECT_EQ(model.currentTabWidth(), 112);
}

TEST(RemoteTabsModelTests, ThePlusMenuOffersUnopenedHostsAndPairing) {
    FakeTabSource source(1);
    source.hosts = {{"host-1", "Studio 1"}, {"host-9", "Cellar"}, {"host-4", "Loft"}};
    RemoteTabsModel model(source);
    // host-1 already has a tab and is left out. The others keep the source's order and are not
    // sorted: host-9 comes before host-4.
    EXPECT_EQ(model.plusMenuHosts(),
              (std::vector<std::pair<QString, QString>>{{"host-9", "Cellar"}, {"host-4", "Loft"}}));
    model.openHost(QStringLiteral("host-9"));
    EXPECT_EQ(source.opened, std::vector<QString>{"host-9"});

    // Changed without any signal, so the menu has to ask the source afresh each time.
    source.hosts = {{"host-1", "Studio 1"}};
    EXPECT_TRUE(model.plusMenuHosts().empty());
    EXPECT_TRUE(model.unopenedHosts().isEmpty());

    // Pairing is requested through the shared AppNotifications instance; the spy must exist before
    // the call, as it records only later signals.
    QSignalSpy asked(&AppNotifications::instance(), &AppNotifications::showRemotePairing);
    model.pairAnother();
    EXPECT_EQ(asked.count(), 1);
}

}  // namespace
}  // namespace pax
