// User collections: listing, creating, renaming, deleting, membership edits and
// the two membership reads. Members are listed most recently added first.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/CollectionReads.h"
#include "Database/DatabasePool.h"

namespace pax {

std::vector<CollectionSummary> AppDatabase::collectionSummaries() const {
    return dbWriter().read([](Connection& connection) {
        // Empty collections are listed too, with a count of 0. The order matches
        // collectionsWithCovers, so both listings line up; equal sortOrder values fall back to the
        // name, ignoring ASCII case.
        Statement& statement = connection.cached(
            "SELECT c.id, c.name, COUNT(cp.photoId) AS n\n"
            "FROM collection c\n"
            "LEFT JOIN collectionphoto cp ON cp.collectionId = c.id\n"
            "GROUP BY c.id ORDER BY c.sortOrder, c.name COLLATE NOCASE");
        std::vector<CollectionSummary> summaries;
        while (statement.step())
            summaries.push_back({statement.int64(0), statement.text(1), statement.int64(2)});
        statement.reset();
        return summaries;
    });
}

// Inserts the row first and then copies its new id into sortOrder, because the id is unknown until
// the insert has run. Collection 7 gets sortOrder 7 and so lists after collection 6. The id must
// be read on the inserting connection, since SQLite tracks the last rowid per connection.
std::int64_t AppDatabase::createCollection(const std::string& name) const {
    return dbWriter().write([&](Connection& connection) {
        const Date stamp = now();
        connection.execute("INSERT INTO collection (name, createdAt, updatedAt) VALUES (?, ?, ?)", name,
                           stamp, stamp);
        const auto id = connection.lastInsertRowId();
        connection.execute("UPDATE collection SET sortOrder = ? WHERE id = ?", id, id);
        return id;
    });
}

void AppDatabase::renameCollection(std::int64_t collectionId, const std::string& name) const {
    dbWriter().write([&](Connection& connection) {
        // An id that matches no collection changes nothing and raises no error.
        connection.execute("UPDATE collection SET name = ?, updatedAt = ? WHERE id = ?", name, now(),
                           collectionId);
    });
}

void AppDatabase::deleteCollection(std::int64_t collectionId) const {
    dbWriter().write([&](Connection& connection) {
        connection.execute("DELETE FROM collection WHERE id = ?", collectionId);
    });
}

// Returns how many memberships were really added. OR IGNORE skips a row that would break a
// uniqueness constraint, so an existing membership keeps its addedAt and its place in the list.
std::int64_t AppDatabase::addPhotosToCollection(const std::vector<std::int64_t>& photoIds,
                                                std::int64_t collectionId) const {
    return dbWriter().write([&](Connection& connection) {
        // One stamp serves the whole batch, which leaves the order inside it to rowid. Adding {5,
        // 8} therefore lists 8 before 5.
        const Date stamp = now();
        std::int64_t inserted = 0;
        for (const auto photoId : photoIds)
            inserted += connection.execute(
                "INSERT OR IGNORE INTO collectionphoto (collectionId, photoId, addedAt) VALUES (?, ?, ?)",
                collectionId, photoId, stamp);
        // Runs even when no row was inserted, so adding an empty list still moves updatedAt.
        connection.execute("UPDATE collection SET updatedAt = ? WHERE id = ?", stamp, collectionId);
        return inserted;
    });
}

std::int64_t AppDatabase::removePhotosFromCollection(const std::vector<std::int64_t>& photoIds,
                                                     std::int64_t collectionId) const {
    return dbWriter().write([&](Connection& connection) -> std::int64_t {
        // The ids travel as one bound JSON array, so the SQL text stays the same for any list
        // length and the limit on bound parameters does not apply. An id given twice matches its
        // row once: {3, 3} removes one membership and returns 1.
        return connection.execute(
            "DELETE FROM collectionphoto WHERE collectionId = ? AND photoId IN (SELECT value FROM "
            "json_each(?))",
            collectionId, catalog::jsonIDArray(photoIds));
    });
}

std::set<std::int64_t> AppDatabase::collectionIDsOfPhoto(std::int64_t photoId) const {
    return dbWriter().read([&](Connection& connection) {
        const auto ids = connection.fetchColumn<std::int64_t>(
            "SELECT collectionId FROM collectionphoto WHERE photoId = ?", photoId);
        return std::set<std::int64_t>(ids.begin(), ids.end());
    });
}

std::vector<std::int64_t> AppDatabase::collectionPhotoIDs(std::int64_t collectionId) const {
    return dbWriter().read([&](Connection& connection) {
        // There is no existence check here: an unknown collection gives an empty list, where
        // collectionReadPage would throw. The order is the same as in the pages.
        return connection.fetchColumn<std::int64_t>(
            "SELECT photoId FROM collectionphoto WHERE collectionId = ?\nORDER BY addedAt DESC, rowid DESC",
            collectionId);
    });
}

}  // namespace pax
