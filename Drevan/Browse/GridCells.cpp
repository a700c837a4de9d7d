#include "Browse/GridCells.h"

#include <cmath>

namespace pax {

namespace {

bool isSelected(const GridCellState& state, std::int64_t id) {
    return state.selectedIDs && state.selectedIDs->contains(id);
}

}  // namespace

float searchCellScore(float score, float globalMax) {
    const float divisor = globalMax > 0 ? globalMax : 1.0f;
    const float value = score / divisor;
    if (std::isnan(value) || value < 0) return 0;
    return value;
}

const Photo* searchCellPhoto(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                             std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(ordered.size())) return nullptr;
    const auto found = loaded.find(ordered[static_cast<std::size_t>(index)].id);
    return found == loaded.end() ? nullptr : &found->second;
}

std::int64_t searchCellKey(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                           const GridCellState& state, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(ordered.size())) return 0;
    const std::int64_t id = ordered[static_cast<std::size_t>(index)].id;
    std::int64_t key = 0;
    if (loaded.contains(id)) key += 1;
    if (state.selectionActive) {
        key += 2;
        if (isSelected(state, id)) key += 4;
    }
    if (state.stacksShown) key += 8;
    return key;
}

std::int64_t browseCellKey(const LoadedPhotos& loaded, const GridCellState& state, std::int64_t index) {
    const auto found = loaded.find(index);
    if (found == loaded.end()) return 0;
    const auto& id = found->second.id;
    // Wraps like the unsigned shift it is.
    std::uint64_t key = id ? static_cast<std::uint64_t>(*id) << 4 : 16;
    if (state.selectionActive) key += 2;
    if (id && isSelected(state, *id)) key += 4;
    if (state.stacksShown) key += 8;
    return static_cast<std::int64_t>(key);
}

}  // namespace pax
