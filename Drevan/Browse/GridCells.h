#pragma once

// What a cell of the detail pane's two grids shows and the integer key by
// which the grid decides whether a visible cell must be built again: cheap
// lookups only, no reads.

#include "Browse/SelectedIDs.h"
#include "Database/Photo.h"
#include "Database/SearchTypes.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pax {

// Records the pane has loaded, by grid index (browse) or record id (search).
// Hashed: a cell's lookup must cost one probe, not a walk down a tree whose
// nodes are scattered in memory.
using LoadedPhotos = std::unordered_map<std::int64_t, Photo>;

// Which search hits have their record loaded, one bit per grid index: a search
// cell's key reads a bit instead of probing the records' map, whose nodes hold
// whole records and fall out of cache once many pages are loaded.
using LoadedIndexes = std::vector<bool>;

struct GridCellState {
    const SelectedIDs* selectedIDs = nullptr;
    // Selection mode is on or something is selected.
    bool selectionActive = false;
    // Burst stacking on and duplicates hidden.
    bool stacksShown = false;
};

// The hit's score against the best one (over 1 when the best is not
// positive); a negative or undefined quotient shows as 0, nothing caps it above.
// The keys and scores are worked out for every visible cell on each refresh:
// inline, so the lookups of successive cells overlap instead of each waiting
// on a call.

inline float searchCellScore(float score, float globalMax) {
    const float divisor = globalMax > 0 ? globalMax : 1.0f;
    const float value = score / divisor;
    if (std::isnan(value) || value < 0) return 0;
    return value;
}

inline bool isCellSelected(const GridCellState& state, std::int64_t id) {
    return state.selectedIDs && state.selectedIDs->contains(id);
}

// 0 for an index outside the hits: such a cell is a placeholder.
inline std::int64_t searchCellKey(const std::vector<ScoredID>& ordered, const LoadedIndexes& loadedAt,
                                  const GridCellState& state, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(ordered.size())) return 0;
    const auto at = static_cast<std::size_t>(index);
    std::int64_t key = 0;
    if (at < loadedAt.size() && loadedAt[at]) key += 1;
    if (state.selectionActive) {
        key += 2;
        if (isCellSelected(state, ordered[at].id)) key += 4;
    }
    if (state.stacksShown) key += 8;
    return key;
}

// 0 while the row is not loaded.
inline std::int64_t browseCellKey(const LoadedPhotos& loaded, const GridCellState& state,
                                  std::int64_t index) {
    const auto found = loaded.find(index);
    if (found == loaded.end()) return 0;
    const auto& id = found->second.id;
    // Wraps like the unsigned shift it is.
    std::uint64_t key = id ? static_cast<std::uint64_t>(*id) << 4 : 16;
    if (state.selectionActive) key += 2;
    if (id && isCellSelected(state, *id)) key += 4;
    if (state.stacksShown) key += 8;
    return static_cast<std::int64_t>(key);
}

// The record a search cell shows, or null for a placeholder.
const Photo* searchCellPhoto(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                             std::int64_t index);

// Whether a browse cell draws stacks: never inside a collection.
inline bool browseCellStacks(const GridCellState& state, bool showsCollection) {
    return state.stacksShown && !showsCollection;
}

}  // namespace pax
