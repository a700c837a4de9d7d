#pragma once

// A group of photo rows shown as one tile: a row of table `stack`.

#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <cstdint>
#include <optional>

namespace pax {

// How a stack was formed: by a grouping run from duplicates and bursts, or a
// video's own row with the frames extracted from it.
enum class StackKind : std::int64_t { automatic = 0, video = 1 };
std::optional<StackKind> stackKindFromStored(std::int64_t value);

struct Stack {
    std::optional<std::int64_t> id;
    std::int64_t archiveId = 0;
    std::optional<std::int64_t> representativePhotoId;
    std::int64_t photoCount = 0;
    StackKind kind = StackKind::automatic;
    Date createdAt{};

    static constexpr const char* tableName = "stack";

    // Throws DecodingError for a missing or NULL required column or a `kind` outside
    // its cases.
    static Stack decode(const Statement& row);
    // Plain INSERT of all six columns; sets `id`.
    void insert(Connection& connection);
    // Throws DatabaseError (SQLITE_NOTFOUND) when no row has `id`.
    void update(Connection& connection) const;

    friend bool operator==(const Stack&, const Stack&) = default;
};

}  // namespace pax
