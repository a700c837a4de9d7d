/*
 * Pure steps over the tab order, which is searched linearly and never changed.
 */
#include "Shell/TabSelection.h"

#include <algorithm>

namespace pax {

TabSelection selectionAfterClosing(const QString& id, const TabSelectionOrder& order) {
    const auto found = std::find(order.begin(), order.end(), TabSelection(id));
    // The first entry, This Computer, has no closing step and gives the same answer as an unknown
    // id. In the order This Computer, A, B, closing A selects B and closing B selects A.
    if (found == order.end() || found == order.begin()) return std::nullopt;
    if (found + 1 != order.end()) return *(found + 1);
    return *(found - 1);
}

std::optional<TabSelection> tabSelectionAtPosition(int n, const TabSelectionOrder& order) {
    if (order.empty() || n <= 0) return std::nullopt;
    if (n > 8) return order.back();
    if (std::size_t(n) > order.size()) return std::nullopt;
    return order[std::size_t(n) - 1];
}

TabSelection cycledTabSelection(const TabSelection& current, int step, const TabSelectionOrder& order) {
    const auto found = std::find(order.begin(), order.end(), current);
    if (found == order.end()) return current;
    const long long count = static_cast<long long>(order.size());
    const long long index = found - order.begin();
    // The remainder of a negative number is negative in C++, hence the added count: index 0, step
    // -1 and 4 tabs give -1, then 3.
    const long long next = ((index + step) % count + count) % count;
    return order[std::size_t(next)];
}

}  // namespace pax
