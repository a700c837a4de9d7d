#pragma once

// Types that the catalogue's search reads take and return: scored hits, the embedding matrix of a scope, the
// projection from evidence rows to grid tiles, half-float widening and the interface of the vector stores
// that a search-index rebuild writes.

#include "Platform/Error.h"
#include "Platform/HalfFloat.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pax {

// True when a database error is SQLite's interruption of a running statement
// (a search read's progress handler saw the token set).
class DatabaseError;
bool isInterruption(const DatabaseError& error);

struct ScoredID {
    std::int64_t id = 0;
    float score = 0;
    friend bool operator==(const ScoredID&, const ScoredID&) = default;
};

// `dimension` half-precision values (raw bits, as stored) per row, row i for ids[i].
struct SearchMatrixSnapshot {
    std::vector<std::int64_t> ids;
    std::vector<std::uint16_t> matrix;
};

class SearchLoadError : public Error {
public:
    enum class Kind { overCapacity, invalidDimension };
    explicit SearchLoadError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

struct SearchProjectionRevision {
    std::string identity;
    std::int64_t revision = 0;
    friend bool operator==(const SearchProjectionRevision&, const SearchProjectionRevision&) = default;
};

// Which grid tile shows each evidence row of a scope.
struct SearchProjection {
    struct Dense {
        std::int64_t firstID;
        std::vector<std::int64_t> tiles;  // by id - firstID; 0 in gaps
    };
    struct Sparse {
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> tiles;
    };

    std::optional<SearchProjectionRevision> revision;
    std::variant<Dense, Sparse> storage{Sparse{}};
    std::int64_t count = 0;
    std::int64_t retainedBytes = 0;

    // evidenceIDs ascending, tileIDs of the same length.
    static SearchProjection make(std::vector<std::int64_t> evidenceIDs, std::vector<std::int64_t> tileIDs,
                                 std::optional<SearchProjectionRevision> revision);

    // The tile of an evidence id, or nothing when the id is not evidence of the scope.
    std::optional<std::int64_t> tile(std::int64_t evidenceID) const;
};

namespace ExternalImageQuery {
// Widens stored little-endian half floats to 32-bit floats exactly; a trailing
// odd byte is ignored.
std::vector<float> floatVector(std::span<const std::uint8_t> bytes);
std::vector<float> floatVector(const std::optional<std::vector<std::uint8_t>>& bytes);
}  // namespace ExternalImageQuery

// A vector store that a search-index rebuild writes. The stores live above
// the catalogue; the rebuild reaches them only through this.
class SearchVectorStore {
public:
    // Each call gives the next row (id, stored embedding bytes) or nothing at the end; may throw.
    using RowSource = std::function<std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>>()>;

    virtual ~SearchVectorStore() = default;
    virtual std::int64_t dimension() const = 0;
    // Reads `source` to its end and replaces the store's files with its rows;
    // builds a cluster index past `clusterThreshold` rows. Throws on failure,
    // leaving the old files usable.
    virtual void rebuild(const RowSource& source, std::int64_t clusterThreshold) = 0;
};

}  // namespace pax
