/*
 * Finds the loaded record behind a search cell: the grid index picks a hit, whose id keys the
 * record map.
 */
#include "Browse/GridCells.h"

namespace pax {

const Photo* searchCellPhoto(const std::vector<ScoredID>& ordered, const LoadedPhotos& loaded,
                             std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(ordered.size())) return nullptr;
    const auto found = loaded.find(ordered[static_cast<std::size_t>(index)].id);
    return found == loaded.end() ? nullptr : &found->second;
}

}  // namespace pax
