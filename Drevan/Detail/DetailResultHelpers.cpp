/*
 * Indexes loaded photos by id and checks a selection against such an index.
 */
#include "Detail/DetailResultHelpers.h"

namespace pax {

PhotosByID photosByID(const std::vector<std::pair<std::int64_t, Photo>>& pairs) {
    PhotosByID byID;
    byID.reserve(pairs.size());
    // try_emplace leaves an existing entry alone: of (7, A) and (7, B) the map keeps A.
    for (const auto& [id, photo] : pairs) byID.try_emplace(id, photo);
    return byID;
}

std::set<std::int64_t> missingSelectionIDs(const std::set<std::int64_t>& selection,
                                           const PhotosByID& loaded) {
    std::set<std::int64_t> missing;
    for (const std::int64_t id : selection) {
        if (!loaded.contains(id)) missing.insert(id);
    }
    return missing;
}

}  // namespace pax
