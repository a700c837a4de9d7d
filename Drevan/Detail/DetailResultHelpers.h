#pragma once

// Small helpers of the detail pane's search results: the loaded photos
// indexed by id and the selected ids still to be fetched (the ranked-list
// transform off the main thread comes with them).

#include "Browse/CancellableTransform.h"
#include "Database/Photo.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pax {

using PhotosByID = std::unordered_map<std::int64_t, Photo>;

// The first photo of each id wins.
PhotosByID photosByID(const std::vector<std::pair<std::int64_t, Photo>>& pairs);
// The ids of `selection` that `loaded` has no photo for.
std::set<std::int64_t> missingSelectionIDs(const std::set<std::int64_t>& selection, const PhotosByID& loaded);

}  // namespace pax
