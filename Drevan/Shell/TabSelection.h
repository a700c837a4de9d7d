#pragma once

// The selection order of the library tabs (This Computer first, then every
// remote tab in strip order; the absent value stands for This Computer) and
// the pure steps that the tab strip and the Window menu share. Ids compare
// exactly.

#include <QString>

#include <optional>
#include <vector>

namespace pax {

using TabSelection = std::optional<QString>;
using TabSelectionOrder = std::vector<TabSelection>;

// What to select once the tab `id` closes: the tab to its right, else the one
// to its left; This Computer when the id is not in the order.
TabSelection selectionAfterClosing(const QString& id, const TabSelectionOrder& order);

// The tab at menu position `n` (1…8 counted from This Computer, anything
// above 8 the last tab); nothing (no change) for an empty order, n ≤ 0 or a
// position past the end.
std::optional<TabSelection> tabSelectionAtPosition(int n, const TabSelectionOrder& order);

// `step` tabs from `current`, wrapping at both ends; `current` unchanged when
// it is not in the order.
TabSelection cycledTabSelection(const TabSelection& current, int step, const TabSelectionOrder& order);

}  // namespace pax
