// Archive maintenance: insert, save, order, totals, merge, folder pruning,
// emptying for a rebuild and deletion.

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/ExclusionWrites.h"
#include "Database/ProcessingStateSql.h"
#include "Database/RebuildCarryover.h"
#include "Database/SettingKeys.h"
#include "Database/Stack.h"
#include "Platform/PathText.h"

#include <algorithm>

namespace pax {

using namespace catalog;

namespace {

// Stacks that rows about to be deleted belong to, so that the ones left empty
// can go with them.
void collectStacks(Connection& connection, std::set<std::int64_t>& stacks, std::string_view sql,
                   const Arguments& arguments) {
    // The query must return a non-null stack id in its first column. Ids are added to whatever the
    // set already holds, so a caller can gather over several folders and each stack still appears
    // once.
    Statement& statement = connection.cached(sql);
    statement.bindArguments(arguments);
    while (statement.step()) stacks.insert(statement.get<std::int64_t>(0));
    // The statement is cached on the connection and outlives this call; resetting it ends the read
    // before the caller deletes the rows it was reading.
    statement.reset();
}

// phototag has no foreign key: tags of an archive's photos are removed by photo id
// as well as by the archive id stored with them, which a tag write racing a merge
// may have left stale.
void deleteTagsOfArchive(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM phototag WHERE archiveId = ?", archiveId);
    // Finds the tags through the photo rows, so this has to run while the archive's photos still
    // exist. Once they are gone the subquery is empty and tags with a stale archive id would stay
    // behind.
    connection.execute("DELETE FROM phototag WHERE photoId IN (SELECT id FROM photo WHERE archiveId = ?)",
                       archiveId);
}

// The archive's own flag would otherwise outlive it.
void deleteDiscoveryFlag(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM setting WHERE key = ?", SettingKey::discoveryComplete(archiveId));
}

}  // namespace

// Creation time settles equal positions, which a partial reorder can produce: with archives 1, 2
// and 3 at positions 1, 2 and 3, setArchiveOrder({2, 3}) moves them to 0 and 1, and archive 3 then
// ties with archive 1.
std::vector<Archive> AppDatabase::allArchives() const {
    return dbWriter().read([](Connection& connection) {
        return connection.fetchRecords<Archive>(
            "SELECT * FROM archive ORDER BY sortOrder ASC, createdAt ASC");
    });
}

std::optional<Archive> AppDatabase::archiveWithID(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        return connection.fetchRecord<Archive>("SELECT * FROM archive WHERE id = ?", archiveId);
    });
}

// Takes the archive by value and returns the stored copy, with its new id and sort order filled
// in; the caller's own object is not changed.
Archive AppDatabase::insertArchive(Archive archive) const {
    return dbWriter().write([&](Connection& connection) {
        // Any id the caller passed is dropped, so the insert creates a new row under a fresh id
        // instead of aiming at an existing one.
        archive.id.reset();
        archive.insert(connection);
        // The id is known only after the insert, hence the second statement. Using it as the
        // position puts a new archive after earlier ones: following a reorder of archives 1 to 3
        // to positions 0 to 2, archive 4 gets position 4.
        archive.sortOrder = *archive.id;
        connection.execute("UPDATE archive SET sortOrder = ? WHERE id = ?", *archive.id, *archive.id);
        return archive;
    });
}

void AppDatabase::saveArchive(const Archive& archive) const {
    dbWriter().write([&](Connection& connection) { archive.update(connection); });
}

// Positions are the indexes in the list, starting at 0, written in one transaction so readers
// don't see half an order. Archives missing from the list keep their old position, so pass the
// full list to get a gapless order.
void AppDatabase::setArchiveOrder(const std::vector<std::int64_t>& archiveIds) const {
    if (archiveIds.empty()) return;
    dbWriter().write([&](Connection& connection) {
        for (std::size_t i = 0; i < archiveIds.size(); ++i)
            connection.execute("UPDATE archive SET sortOrder = ? WHERE id = ?", static_cast<std::int64_t>(i),
                               archiveIds[i]);
    });
}

// Same scheme as setArchiveOrder, applied to collections: index becomes position, and collections
// not listed keep theirs.
void AppDatabase::setCollectionSortOrder(const std::vector<std::int64_t>& collectionIds) const {
    if (collectionIds.empty()) return;
    dbWriter().write([&](Connection& connection) {
        for (std::size_t i = 0; i < collectionIds.size(); ++i)
            connection.execute("UPDATE collection SET sortOrder = ? WHERE id = ?",
                               static_cast<std::int64_t>(i), collectionIds[i]);
    });
}

// Recomputes the stored totals in one statement and leaves lastIndexedAt and updatedAt alone,
// unlike updateArchiveTotals. Only completed rows count, and frames taken from a video
// (sourceRelativePath set) are left out of the counts and the size. A row with a videoTimeSeconds
// counts as a video, one without as a photo.
void AppDatabase::refreshArchiveTotals(std::int64_t archiveId) const {
    dbWriter().write([&](Connection& connection) {
        // The id is bound four times, once for each subquery and once for the row to update.
        connection.execute(
            "UPDATE archive SET\n"
            "    totalPhotos = (SELECT COUNT(*) FROM photo WHERE archiveId = ?\n"
            "                   AND processingState = " PAX_STATE_SQL_COMPLETE
            " AND sourceRelativePath IS NULL AND videoTimeSeconds "
            "IS "
            "NULL),\n"
            "    totalVideos = (SELECT COUNT(*) FROM photo WHERE archiveId = ?\n"
            "                   AND processingState = " PAX_STATE_SQL_COMPLETE
            " AND sourceRelativePath IS NULL AND videoTimeSeconds "
            "IS NOT "
            "NULL),\n"
            "    totalSizeBytes = (SELECT COALESCE(SUM(fileSize), 0) FROM photo WHERE archiveId = ?\n"
            "                      AND processingState = " PAX_STATE_SQL_COMPLETE
            " AND sourceRelativePath IS NULL)\n"
            "WHERE id = ?",
            archiveId, archiveId, archiveId, archiveId);
    });
}

// Counts by the same conditions as refreshArchiveTotals, so a change to what counts as a photo or
// video belongs in both. This one also records the moment as an indexing run.
void AppDatabase::updateArchiveTotals(std::int64_t archiveId) const {
    dbWriter().write([&](Connection& connection) {
        const std::int64_t complete = 4;
        const auto photos =
            connection
                .fetchOne<std::int64_t>(
                    "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND processingState = ? AND "
                    "sourceRelativePath IS NULL AND videoTimeSeconds IS NULL",
                    archiveId, complete)
                .value_or(0);
        const auto videos =
            connection
                .fetchOne<std::int64_t>(
                    "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND processingState = ? AND "
                    "sourceRelativePath IS NULL AND videoTimeSeconds IS NOT NULL",
                    archiveId, complete)
                .value_or(0);
        // SUM over no rows is NULL; COALESCE turns that into 0, so an empty archive gets a size of
        // 0.
        const auto bytes = connection
                               .fetchOne<std::int64_t>(
                                   "SELECT COALESCE(SUM(fileSize), 0) FROM photo WHERE archiveId = ? AND "
                                   "processingState = ? AND sourceRelativePath IS NULL",
                                   archiveId, complete)
                               .value_or(0);
        // Taken once so that lastIndexedAt and updatedAt hold the same instant.
        const Date stamp = now();
        connection.execute(
            "UPDATE archive SET totalPhotos = ?, totalVideos = ?, totalSizeBytes = ?, lastIndexedAt = ?, "
            "updatedAt = ? "
            "WHERE id = ?",
            photos, videos, bytes, stamp, stamp, archiveId);
    });
}

// The state is fixed to the same value updateArchiveTotals counts as complete; callers choose only
// the archive and the limit. Without an ORDER BY, which rows a limit keeps is up to the database.
std::vector<std::string> AppDatabase::relativePathsInState(std::int64_t archiveId, std::int64_t limit) const {
    return dbWriter().read([&](Connection& connection) {
        return connection.fetchColumn<std::string>(
            "SELECT relativePath FROM photo\nWHERE archiveId = ? AND processingState = ? LIMIT ?", archiveId,
            std::int64_t{4}, limit);
    });
}

// Moves all rows of the source archive into the target, placed under relativePath, then removes
// the source. Everything happens in one write, so a failure part way leaves no photos split
// between the two.
void AppDatabase::mergeArchive(std::int64_t sourceArchiveId, std::int64_t targetArchiveId,
                               std::string_view relativePath) const {
    const std::string trimmed = trimSlashes(relativePath);
    // With relativePath "2020/trip", trimmed is "2020/trip" and prefix "2020/trip/". A source
    // photo "a/b.jpg" in folder "a" becomes "2020/trip/a/b.jpg" in folder "2020/trip/a"; one at
    // the source's root gets folder "2020/trip", without the slash. An empty path leaves photo
    // paths as they are.
    const std::string prefix = trimmed.empty() ? std::string() : trimmed + "/";
    dbWriter().write([&](Connection& connection) {
        markStacksPending(connection, targetArchiveId, std::nullopt);
        // With no prefix there is no single folder to replace, so the target's existing rows are
        // kept.
        if (!prefix.empty()) {
            const std::string upper = folderUpperBound(trimmed);
            // The target's rows under the folder the source fills go, with their
            // tags (no foreign key) and the stacks they leave empty.
            std::set<std::int64_t> stacks;
            // Has to come before the photos are deleted: the stack ids are read from those rows.
            collectStacks(connection, stacks,
                          "SELECT DISTINCT stackId FROM photo WHERE archiveId = ? AND relativePath >= ? AND "
                          "relativePath < ? AND stackId IS NOT NULL",
                          {targetArchiveId, prefix, upper});
            // Also before the photo delete, since the tags are found through the photo ids.
            connection.execute(
                "DELETE FROM phototag WHERE photoId IN (SELECT id FROM photo WHERE archiveId = ? AND "
                "relativePath >= ? "
                "AND relativePath < ?)",
                targetArchiveId, prefix, upper);
            // Runs before the source rows are moved; afterwards the same range would match the
            // photos just merged in.
            connection.execute(
                "DELETE FROM photo WHERE archiveId = ? AND relativePath >= ? AND relativePath < ?",
                targetArchiveId, prefix, upper);
            // Runs after the delete, when stacks that lost their last photo can be told from those
            // with members elsewhere in the target.
            deleteEmptyStacks(connection, stacks);
        }
        // Frames keep pointing at their video: their sourceRelativePath gains the
        // same prefix as the video's relativePath.
        connection.execute(
            "UPDATE photo SET\n    archiveId = ?,\n    relativePath = ? || relativePath,\n"
            "    folderPath = CASE WHEN folderPath IS NULL OR folderPath = '' THEN ? ELSE ? || folderPath "
            "END,\n"
            "    sourceRelativePath = CASE WHEN sourceRelativePath IS NULL THEN NULL ELSE ? || "
            "sourceRelativePath "
            "END\n"
            "WHERE archiveId = ?",
            targetArchiveId, prefix, trimmed, prefix, prefix, sourceArchiveId);
        connection.execute("UPDATE stack SET archiveId = ? WHERE archiveId = ?", targetArchiveId,
                           sourceArchiveId);
        connection.execute("UPDATE phototag SET archiveId = ? WHERE archiveId = ?", targetArchiveId,
                           sourceArchiveId);
        deleteStackSettings(connection, sourceArchiveId);
        deleteDiscoveryFlag(connection, sourceArchiveId);
        // The source row goes last, once its photos, stacks and tags carry the target's id.
        connection.execute("DELETE FROM archive WHERE id = ?", sourceArchiveId);
    });
}

// Works on the caller's connection, so it can join a larger write. Returns the ids of the removed
// photos.
std::vector<std::int64_t> exclusionwrites::removePhotosUnderFolders(Connection& connection,
                                                                    std::int64_t archiveId,
                                                                    const std::vector<std::string>& folders) {
    // Folders that trim to nothing, such as "/", are dropped, so they never stand for the whole
    // archive.
    std::vector<std::string> trimmedFolders;
    for (const auto& folder : folders)
        if (auto trimmed = trimSlashes(folder); !trimmed.empty())
            trimmedFolders.push_back(std::move(trimmed));
    std::vector<std::int64_t> removed;
    if (trimmedFolders.empty()) return removed;
    std::set<std::int64_t> stacks;
    for (const auto& folder : trimmedFolders) {
        const std::string lower = folderLowerBound(folder);
        const std::string upper = folderUpperBound(folder);
        const auto ids = connection.fetchColumn<std::int64_t>(
            "SELECT id FROM photo WHERE archiveId = ? AND relativePath >= ? AND relativePath < ?", archiveId,
            lower, upper);
        // Also covers overlapping folders: after "a" is cleared, "a/b" finds nothing, so no id is
        // returned twice.
        if (ids.empty()) continue;
        removed.insert(removed.end(), ids.begin(), ids.end());
        collectStacks(connection, stacks,
                      "SELECT DISTINCT stackId FROM photo WHERE archiveId = ? AND relativePath >= ? AND "
                      "relativePath < ? AND stackId IS NOT NULL",
                      {archiveId, lower, upper});
        // A folder may hold more rows than one statement takes variables.
        executeForIDs(connection, "DELETE FROM phototag WHERE photoId IN (", ")", ids);
        executeForIDs(connection, "DELETE FROM collectionphoto WHERE photoId IN (", ")", ids);
        // Uses the same range as the id query above, on the same connection, so it removes exactly
        // the photos whose tags and collection entries were just deleted.
        connection.execute("DELETE FROM photo WHERE archiveId = ? AND relativePath >= ? AND relativePath < ?",
                           archiveId, lower, upper);
    }
    if (!removed.empty()) AppDatabase::markStacksPending(connection, archiveId, std::nullopt);
    // Left until all folders are done, because a stack may have members in several of them and is
    // empty only after the last.
    AppDatabase::deleteEmptyStacks(connection, stacks);
    return removed;
}

std::vector<std::int64_t> AppDatabase::removePhotosUnderFolders(
    std::int64_t archiveId, const std::vector<std::string>& folders) const {
    // Avoids opening a write when no folder would survive trimming.
    if (std::none_of(folders.begin(), folders.end(),
                     [](const std::string& folder) { return !trimSlashes(folder).empty(); }))
        return {};
    return dbWriter().write([&](Connection& connection) {
        return exclusionwrites::removePhotosUnderFolders(connection, archiveId, folders);
    });
}

void AppDatabase::deleteArchive(std::int64_t archiveId) const {
    dbWriter().write([&](Connection& connection) {
        // Tags first, while the photos they are looked up through are still there.
        deleteTagsOfArchive(connection, archiveId);
        deleteStackSettings(connection, archiveId);
        deleteDiscoveryFlag(connection, archiveId);
        connection.execute("DELETE FROM archive WHERE id = ?", archiveId);
    });
}

// Empties the archive but keeps its row. Both carry-over inserts must precede the deletes, as they
// read the photo and stack rows. For a stack with photo ids 10, 11 and 12, key photo 11 is carried
// as a choice, while 10 is the default and is not. The member paths are stored sorted, one per
// line, for restoreStackChoices to compare.
void AppDatabase::clearArchiveForRebuild(std::int64_t archiveId) const {
    dbWriter().write([&](Connection& connection) {
        // What the user made is kept by path, in the same transaction as the
        // deletion: memberships return as the walk adds each file again, a
        // chosen key photo when its stack forms again. What an earlier rebuild
        // still carries (its files not back yet) is kept too.
        connection.execute(
            "INSERT OR IGNORE INTO carried_membership (archiveId, relativePath, collectionId, addedAt)\n"
            "SELECT p.archiveId, p.relativePath, cp.collectionId, cp.addedAt\n"
            "  FROM collectionphoto cp JOIN photo p ON p.id = cp.photoId\n WHERE p.archiveId = ?",
            archiveId);
        // A key photo the user chose: the stack's default is its smallest id.
        connection.execute(
            "INSERT OR REPLACE INTO carried_stack_choice (archiveId, relativePath, memberPaths)\n"
            "SELECT s.archiveId, r.relativePath,\n"
            "       (SELECT group_concat(relativePath, char(10)) FROM\n"
            "            (SELECT relativePath FROM photo WHERE stackId = s.id ORDER BY relativePath))\n"
            "  FROM stack s JOIN photo r ON r.id = s.representativePhotoId\n"
            " WHERE s.archiveId = ? AND s.kind = ?\n"
            "   AND s.representativePhotoId != (SELECT MIN(id) FROM photo WHERE stackId = s.id)",
            archiveId, static_cast<std::int64_t>(StackKind::automatic));
        clearStacksPending(connection, archiveId);
        deleteTagsOfArchive(connection, archiveId);
        connection.execute("DELETE FROM stack WHERE archiveId = ?", archiveId);
        connection.execute("DELETE FROM photo WHERE archiveId = ?", archiveId);
        // No stacks are left, so the stored duplicate total is set to 0 to match.
        saveStackDuplicateTotal(connection, archiveId, readCacheIdentity(), 0);
    });
}

}  // namespace pax

namespace pax {

void carryover::restoreStackChoices(Connection& connection, std::int64_t archiveId) {
    // All choices are read before any is applied, because the loop below deletes from the same
    // table.
    std::vector<std::pair<std::string, std::string>> choices;
    {
        Statement& rows = connection.cached(
            "SELECT relativePath, memberPaths FROM carried_stack_choice WHERE archiveId = ?");
        rows.bindAll(archiveId);
        while (rows.step()) choices.emplace_back(rows.text(0), rows.text(1));
        rows.reset();
    }
    for (const auto& [path, members] : choices) {
        const auto photo = connection.fetchOne<std::int64_t>(
            "SELECT id FROM photo WHERE archiveId = ? AND relativePath = ? AND stackId IS NOT NULL",
            archiveId, path);
        // The file is not back yet or not in a stack; its choice stays stored for a later call.
        if (!photo) continue;
        // Builds the member list the way clearArchiveForRebuild stored it, sorted by path and
        // joined by newlines, so equal sets give equal strings. A stored a.jpg, b.jpg does not
        // match a stack that now also holds c.jpg, and that choice stays stored.
        const auto now = connection.fetchOne<std::string>(
            "SELECT group_concat(relativePath, char(10)) FROM\n"
            "    (SELECT relativePath FROM photo WHERE stackId = (SELECT stackId FROM photo WHERE id = ?)\n"
            "     ORDER BY relativePath)",
            *photo);
        // The choice was made among these members; a stack of others is a new one.
        if (now != members) continue;
        AppDatabase::setStackRepresentative(connection, *photo);
        // Removed only once applied, so choices that could not be matched are kept.
        connection.execute("DELETE FROM carried_stack_choice WHERE archiveId = ? AND relativePath = ?",
                           archiveId, path);
    }
}

// Counts files, not memberships: a photo carried for three collections adds 1. The count has to
// come before the delete.
std::int64_t carryover::dropMemberships(Connection& connection, std::int64_t archiveId) {
    const auto gone =
        connection
            .fetchOne<std::int64_t>(
                "SELECT COUNT(DISTINCT relativePath) FROM carried_membership WHERE archiveId = ?", archiveId)
            .value_or(0);
    connection.execute("DELETE FROM carried_membership WHERE archiveId = ?", archiveId);
    return gone;
}

}  // namespace pax
