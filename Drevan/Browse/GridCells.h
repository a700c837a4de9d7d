#pragma once

// What a cell of the detail pane's two grids shows and the integer key by
// which the grid decides whether a visible cell must be built again: cheap
// lookups only, no reads.

#include "Database/Photo.h"
#include "Database/SearchTypes.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pax {

// Records the pane has loaded, by grid index (browse) or record id (search).
// Hashed: a cell's lookup must cost one probe, not a walk down a tree whose
// nodes are scattered in memory.
using LoadedPhotos = std::unordered_map<std::int64_t, Photo>;

// The selected record ids as the grids read them, once per visible cell: hashed
// for the same reason.
using SelectedIDs = std::unordered_set<std::int64_t>;

struct GridCellState {
    const SelectedIDs* selectedIDs = nullptr;
    // Selection mode is on or something is selected.
    bool selectionActive = false;
    // Burst stacking on and duplicates hidden.
    bool stacksShown = false;
};

// The hit's score against the best one (over 1 when the best is not
// positive); a negative or undefined quotient shows as 0, nothing caps it above.
float searchCellScore(float score, float globalMax);

// 0 for an index outside the hits: such a cell is a placeholder.
std::int64_t searchCellKey(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                           const GridCellState& state, std::int64_t index);
// 0 while the row is not loaded.
std::int64_t browseCellKey(const LoadedPhotos& loaded, const GridCellState& state, std::int64_t index);

// The record a search cell shows, or null for a placeholder.
const Photo* searchCellPhoto(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                             std::int64_t index);

// Whether a browse cell draws stacks: never inside a collection.
inline bool browseCellStacks(const GridCellState& state, bool showsCollection) {
    return state.stacksShown && !showsCollection;
}

}  // namespace pax
