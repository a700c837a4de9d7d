/*
 * Looks up and closes remote tabs through the virtual tab list and selection, with This Computer
 * standing as an absent id ahead of the tabs.
 */
#include "Shell/RemoteLibraries.h"

namespace pax {

std::optional<RemoteLibraries::Tab> RemoteLibraries::tabForHost(const QString& id) const {
    for (auto& tab : tabs())
        if (tab.id == id) return tab;
    return std::nullopt;
}

void RemoteLibraries::closeTabSelectingNeighbour(const QString& id) {
    const bool wasSelected = selected() == TabSelection(id);
    // The order before the tab goes decides its successor.
    const auto next = selectionAfterClosing(id, tabSelectionOrder());
    // closeTab itself moves a lost selection to the last tab, so the neighbour is set only
    // afterwards.
    closeTab(id);
    if (wasSelected) setSelected(next);
}

TabSelectionOrder RemoteLibraries::tabSelectionOrder() const {
    TabSelectionOrder order{std::nullopt};
    for (const auto& tab : tabs()) order.emplace_back(tab.id);
    return order;
}

}  // namespace pax
