// Collection reads for agents and exports: metadata with a derived cover, pages
// in member order, and export snapshots that refuse rather than truncate.

#include "Database/AppDatabase.h"
#include "Database/CollectionReads.h"
#include "Database/DatabasePool.h"

#include <limits>

namespace pax {

namespace {
// Both caps are inclusive and are checked before a read starts: a limit of 10000 passes, 10001
// throws invalidBounds.
constexpr std::int64_t kMaximumPage = 10000;
constexpr std::int64_t kMaximumExport = 10000;
}  // namespace

CollectionReadError::CollectionReadError(Kind kind, std::int64_t limit, std::string description)
    : Error(std::move(description)), kind_(kind), limit_(limit) {}

// The limit goes into both the message and limit_, so a job limit of 500 reads "exceeds the
// 500-photo export job limit" and the number can still be used without parsing the text.
CollectionReadError CollectionReadError::tooManyPhotos(std::int64_t limit) {
    return CollectionReadError(Kind::tooManyPhotos, limit,
                               "This collection exceeds the " + std::to_string(limit) +
                                   "-photo export job limit. No files were exported.");
}

CollectionReadError CollectionReadError::notFound() {
    return CollectionReadError(Kind::notFound, 0, "Collection not found.");
}

CollectionReadError CollectionReadError::invalidBounds() {
    return CollectionReadError(Kind::invalidBounds, 0, "Collection page or export limits are invalid.");
}

std::vector<CollectionReadMetadata> AppDatabase::collectionsWithCovers() const {
    return dbWriter().read([](Connection& connection) {
        // LEFT JOIN keeps collections without members, and COUNT(cp.photoId) gives them 0 because
        // it skips the NULL that the join fills in; COUNT(*) would report 1. The cover subquery
        // uses the same order as the member pages, so the cover is the first photo of the first
        // page.
        Statement& statement = connection.cached(
            "SELECT c.id, c.name, COUNT(cp.photoId) AS n,\n"
            "    (SELECT photoId FROM collectionphoto cover WHERE cover.collectionId = c.id\n"
            "     ORDER BY cover.addedAt DESC, cover.rowid DESC LIMIT 1) AS coverPhotoId\n"
            "FROM collection c\n"
            "LEFT JOIN collectionphoto cp ON cp.collectionId = c.id\n"
            "GROUP BY c.id ORDER BY c.sortOrder, c.name COLLATE NOCASE");
        std::vector<CollectionReadMetadata> result;
        while (statement.step()) {
            CollectionReadMetadata metadata;
            metadata.id = statement.int64(0);
            metadata.name = statement.text(1);
            metadata.photoCount = statement.int64(2);
            // The cover subquery yields NULL for an empty collection, so the column has to be read
            // as an optional.
            metadata.coverPhotoID = statement.get<std::optional<std::int64_t>>(3);
            result.push_back(std::move(metadata));
        }
        statement.reset();
        return result;
    });
}

// Takes the caller's connection so that collectionReadPage can gather metadata and photos inside
// one read call.
CollectionReadMetadata AppDatabase::collectionReadMetadata(Connection& connection,
                                                           std::int64_t collectionId) {
    const auto name =
        connection.fetchOne<std::string>("SELECT name FROM collection WHERE id = ?", collectionId);
    // The name row decides whether the collection exists. An unknown id throws, while an existing
    // empty collection returns a count of 0 and no cover.
    if (!name) throw CollectionReadError::notFound();
    CollectionReadMetadata metadata;
    metadata.id = collectionId;
    metadata.name = *name;
    metadata.photoCount = connection
                              .fetchOne<std::int64_t>(
                                  "SELECT COUNT(*) FROM collectionphoto WHERE collectionId = ?", collectionId)
                              .value_or(0);
    metadata.coverPhotoID = connection.fetchOne<std::int64_t>(
        "SELECT photoId FROM collectionphoto WHERE collectionId = ? ORDER BY addedAt DESC, rowid DESC LIMIT "
        "1",
        collectionId);
    return metadata;
}

CollectionReadPage AppDatabase::collectionReadPage(std::int64_t collectionId, std::int64_t limit,
                                                   std::int64_t offset) const {
    // The last test is written as a subtraction because offset + limit could overflow a signed
    // integer, which is undefined behaviour. It relies on limit already being known to lie between
    // 1 and 10000. With limit 100 the largest accepted offset is the int64 maximum minus 100.
    if (limit < 1 || limit > kMaximumPage || offset < 0 ||
        offset > std::numeric_limits<std::int64_t>::max() - limit)
        throw CollectionReadError::invalidBounds();
    return dbWriter().read([&](Connection& connection) {
        CollectionReadPage page;
        // Running this first makes an unknown collection throw before photos are fetched. An
        // offset past the last member is no error: the page has full metadata and no photos.
        page.metadata = collectionReadMetadata(connection, collectionId);
        // Photos added in one batch share an addedAt, so rowid breaks the tie. Without it SQLite
        // could order equal stamps differently between calls, and a photo could repeat or go
        // missing across pages.
        page.photos = connection.fetchRecords<Photo>(
            "SELECT p.* FROM photo p JOIN collectionphoto cp ON cp.photoId = p.id\n"
            "WHERE cp.collectionId = ? ORDER BY cp.addedAt DESC, cp.rowid DESC LIMIT ? OFFSET ?",
            collectionId, limit, offset);
        page.offset = offset;
        return page;
    });
}

CollectionExportSnapshot AppDatabase::collectionExportSnapshot(std::int64_t collectionId,
                                                               std::int64_t maximumItems) const {
    if (maximumItems < 1 || maximumItems > kMaximumExport) throw CollectionReadError::invalidBounds();
    return dbWriter().read([&](Connection& connection) {
        const auto name =
            connection.fetchOne<std::string>("SELECT name FROM collection WHERE id = ?", collectionId);
        if (!name) throw CollectionReadError::notFound();
        // The inner LIMIT stops the scan one row past the allowance, which is enough to detect an
        // excess. With maximumItems 500, a collection of 90000 counts as 501 and is refused, while
        // one of exactly 500 passes. The earlier cap keeps the + 1 from overflowing.
        const auto count =
            connection
                .fetchOne<std::int64_t>(
                    "SELECT COUNT(*) FROM (SELECT 1 FROM collectionphoto WHERE collectionId = ? LIMIT ?)",
                    collectionId, maximumItems + 1)
                .value_or(0);
        if (count > maximumItems) throw CollectionReadError::tooManyPhotos(maximumItems);
        CollectionExportSnapshot snapshot;
        snapshot.photoIDs = connection.fetchColumn<std::int64_t>(
            "SELECT photoId FROM collectionphoto WHERE collectionId = ?\nORDER BY addedAt DESC, rowid DESC "
            "LIMIT ?",
            collectionId, maximumItems);
        snapshot.metadata.id = collectionId;
        snapshot.metadata.name = *name;
        // The bounded count is exact here, since a collection above the limit has already thrown.
        snapshot.metadata.photoCount = count;
        // The ids are in cover order, so the first one is the cover and needs no further query.
        // The empty check matters because front() on an empty vector is undefined.
        if (!snapshot.photoIDs.empty()) snapshot.metadata.coverPhotoID = snapshot.photoIDs.front();
        return snapshot;
    });
}

}  // namespace pax
