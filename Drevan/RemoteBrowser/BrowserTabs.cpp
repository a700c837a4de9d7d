/*
 * Derives what the tab strip draws from plain values and keeps no state of its own. tabWidth()
 * gives one width for all tabs, browserTabLayout() decides from such a width what fits in a tab,
 * and the separator test compares neighbours in the item list.
 */
#include "RemoteBrowser/BrowserTabs.h"

#include <algorithm>
#include <cmath>

namespace pax {

BrowserTabItem BrowserTabItem::thisComputer() {
    return {std::nullopt, QStringLiteral("This Computer"), QStringLiteral("internaldrive"), Status::ready};
}

BrowserTabItem BrowserTabItem::remote(QString hostID, QString hostName, Status status) {
    return {std::move(hostID), std::move(hostName), QStringLiteral("macbook"), status};
}

BrowserTabItem::Status tabStatus(const ConnectionState& state) {
    using Case = ConnectionState::Case;
    switch (state.which) {
        case Case::idle:
        case Case::connecting:
            return BrowserTabItem::Status::connecting;
        case Case::connected:
            return BrowserTabItem::Status::ready;
        case Case::reconnecting:
            // Attempts 0 and 1 still show as connecting; from attempt 2 the tab shows as
            // unreachable.
            return state.attempt < 2 ? BrowserTabItem::Status::connecting
                                     : BrowserTabItem::Status::unreachable;
        case Case::denied:
        case Case::offline:
        case Case::unrecognised:
        case Case::relayCredentialExpired:
            return BrowserTabItem::Status::unreachable;
    }
    return BrowserTabItem::Status::unreachable;
}

QString tabAccessibilityValue(BrowserTabItem::Status status) {
    switch (status) {
        case BrowserTabItem::Status::ready:
            return {};
        case BrowserTabItem::Status::connecting:
            return QStringLiteral("Connecting");
        case BrowserTabItem::Status::unreachable:
            return QStringLiteral("Not reachable");
    }
    return {};
}

int tabWidth(double stripWidth, int count) {
    // Keeps the division below away from zero.
    if (count <= 0) return tabStrip::maximumTabWidth;
    // With a strip of 600 and four tabs, (600 - 36 - 16) / 4 gives 137. One tab would get 548 and
    // is held to 220; ten tabs in 400 would get 34 and are raised to 44, so together they are
    // wider than the strip.
    const double share = std::floor((stripWidth - tabStrip::plusSlotWidth - 16) / count);
    // A strip narrower than its plus slot still gives every tab the least width.
    const double clamped = std::max<double>(tabStrip::minimumTabWidth, share);
    return int(std::min<double>(tabStrip::maximumTabWidth, clamped));
}

BrowserTabLayout browserTabLayout(bool isRemote, int width, bool isSelected, bool isHovered) {
    BrowserTabLayout layout;
    // A selected remote tab keeps its close button at any width, at the cost of the title: at 60
    // wide it shows only the button, while an unselected one shows its title.
    layout.showsClose = isRemote && (isSelected || width >= 84);
    layout.showsTitle = width >= 64 || (width >= 56 && !layout.showsClose);
    layout.leadingPadding = layout.showsTitle ? 12 : 0;
    layout.trailingPadding = layout.showsClose ? 7 : (layout.showsTitle ? 12 : 0);
    layout.alignsLeading = layout.showsTitle;
    layout.closeActive = layout.showsClose && (isSelected || isHovered);
    return layout;
}

bool showsTrailingSeparator(const std::vector<BrowserTabItem>& items, std::size_t index,
                            const TabSelection& selected, const std::optional<TabSelection>& hovered) {
    // Written as index + 1 because size() - 1 would wrap around for an empty list.
    if (index + 1 >= items.size()) return false;
    const auto& here = items[index].id;
    const auto& next = items[index + 1].id;
    if (here == selected || next == selected) return false;
    // Two levels of optional: an absent outer value means no hover, while a present one holding
    // nothing means This Computer is hovered.
    if (hovered && (here == *hovered || next == *hovered)) return false;
    return true;
}

}  // namespace pax
