/*
 * Translates between rows of table `stack` and Stack values: decode reads by column name and
 * checks the kind through stackKindFromStored, while insert stores the new row's id in the object,
 * which update then needs to find that row.
 */
#include "Database/Stack.h"

#include <sqlite3.h>

namespace pax {

std::optional<StackKind> stackKindFromStored(std::int64_t value) {
    switch (value) {
        case 0:
            return StackKind::automatic;
        case 1:
            return StackKind::video;
        default:
            return std::nullopt;
    }
}

Stack Stack::decode(const Statement& row) {
    Stack stack;
    // A query may leave out `id` or `representativePhotoId`; the field then stays empty, just as
    // for NULL.
    if (auto column = row.findColumn("id")) stack.id = strictInteger(row, *column);
    stack.archiveId = requiredInteger(row, "archiveId");
    if (auto column = row.findColumn("representativePhotoId"))
        stack.representativePhotoId = strictInteger(row, *column);
    stack.photoCount = requiredInteger(row, "photoCount");
    const auto storedKind = requiredInteger(row, "kind");
    const auto kind = stackKindFromStored(storedKind);
    if (!kind) throw DecodingError("stack.kind holds " + std::to_string(storedKind));
    stack.kind = *kind;
    stack.createdAt = row.get<Date>("createdAt");
    return stack;
}

void Stack::insert(Connection& connection) {
    connection.execute(
        "INSERT INTO stack (id, archiveId, representativePhotoId, photoCount, kind, createdAt) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        id, archiveId, representativePhotoId, photoCount, static_cast<std::int64_t>(kind), createdAt);
    id = connection.lastInsertRowId();
}

void Stack::update(Connection& connection) const {
    // Without an id there is no row to address, so this throws before any SQL runs.
    if (!id) throw DatabaseError(SQLITE_MISUSE, "a stack without id cannot be updated");
    const int changed = connection.execute(
        "UPDATE stack SET archiveId = ?, representativePhotoId = ?, photoCount = ?, kind = ?, createdAt = ? "
        "WHERE id = ?",
        archiveId, representativePhotoId, photoCount, static_cast<std::int64_t>(kind), createdAt, *id);
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means that
    // no row has this id.
    if (changed == 0) throw DatabaseError(SQLITE_NOTFOUND, "no stack row with id " + std::to_string(*id));
}

}  // namespace pax
