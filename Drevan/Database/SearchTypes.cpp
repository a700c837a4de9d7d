/*
 * Maps evidence ids to grid tiles, and holds small helpers for search errors and stored half
 * floats. make chooses between an array indexed by id offset and a pair of parallel lists, and
 * tile reads whichever was chosen. Both forms depend on the ascending ids that make is given.
 */
#include "Database/SearchTypes.h"

#include "Database/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pax {

bool isInterruption(const DatabaseError& error) {
    return error.primaryResultCode() == SQLITE_INTERRUPT;
}

namespace {
const char* loadErrorName(SearchLoadError::Kind kind) {
    return kind == SearchLoadError::Kind::overCapacity ? "overCapacity" : "invalidDimension";
}
}  // namespace

SearchLoadError::SearchLoadError(Kind kind) : Error({}, loadErrorName(kind)), kind_(kind) {}

SearchProjection SearchProjection::make(std::vector<std::int64_t> evidenceIDs,
                                        std::vector<std::int64_t> tileIDs,
                                        std::optional<SearchProjectionRevision> revision) {
    SearchProjection projection;
    projection.revision = std::move(revision);
    const auto count = static_cast<std::int64_t>(evidenceIDs.size());
    projection.count = count;
    // A zero in the dense array means a gap, so one real tile id of 0 is enough to force the
    // sparse form.
    bool dense = count > 0 && evidenceIDs.front() > 0 && evidenceIDs.back() >= evidenceIDs.front() &&
                 std::none_of(tileIDs.begin(), tileIDs.end(), [](std::int64_t tile) { return tile == 0; });
    if (dense) {
        // Both ids are positive, so the difference cannot overflow.
        const std::int64_t span = evidenceIDs.back() - evidenceIDs.front();
        // A dense slot takes 8 bytes and a sparse row 16, so dense is used up to 2 * count slots.
        // Ids 10, 11, 13 have span 3 < 6: four slots, 32 bytes against 48. Ids 10, 14 have span 4,
        // not below 4, and go sparse.
        dense = span < 2 * count;
    }
    if (dense) {
        Dense storage;
        storage.firstID = evidenceIDs.front();
        storage.tiles.assign(static_cast<std::size_t>(evidenceIDs.back() - evidenceIDs.front() + 1), 0);
        for (std::size_t i = 0; i < evidenceIDs.size(); ++i)
            storage.tiles[static_cast<std::size_t>(evidenceIDs[i] - storage.firstID)] = tileIDs[i];
        projection.retainedBytes = 8 * static_cast<std::int64_t>(storage.tiles.size());
        projection.storage = std::move(storage);
    } else {
        projection.retainedBytes = 16 * count;
        projection.storage = Sparse{std::move(evidenceIDs), std::move(tileIDs)};
    }
    return projection;
}

std::optional<std::int64_t> SearchProjection::tile(std::int64_t evidenceID) const {
    if (const auto* dense = std::get_if<Dense>(&storage)) {
        // Turning smaller ids away first keeps the difference from going negative before it
        // becomes an unsigned index.
        if (evidenceID < dense->firstID) return std::nullopt;
        const auto index = static_cast<std::uint64_t>(evidenceID - dense->firstID);
        if (index >= dense->tiles.size() || dense->tiles[index] == 0) return std::nullopt;
        return dense->tiles[index];
    }
    const auto& sparse = std::get<Sparse>(storage);
    // The search gives the first id not below the wanted one, which may be a later id, hence the
    // equality test.
    const auto it = std::lower_bound(sparse.ids.begin(), sparse.ids.end(), evidenceID);
    if (it == sparse.ids.end() || *it != evidenceID) return std::nullopt;
    return sparse.tiles[static_cast<std::size_t>(it - sparse.ids.begin())];
}

namespace ExternalImageQuery {
std::vector<float> floatVector(std::span<const std::uint8_t> bytes) {
    return widenStoredHalfs(bytes);
}

std::vector<float> floatVector(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return {};
    return floatVector(std::span<const std::uint8_t>(*bytes));
}
}  // namespace ExternalImageQuery

}  // namespace pax
