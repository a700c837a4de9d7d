// Scan state and file records: what a walk records, revives and marks missing,
// pending work, committing processed records, and per-archive folder times and
// scan-configuration fingerprints.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/ExclusionWrites.h"
#include "Database/Photo.h"
#include "Database/ProcessingStateSql.h"
#include "Database/ScannedFile.h"
#include "Database/Stack.h"
#include "Database/VideoStack.h"

#include <sqlite3.h>

namespace pax {

using namespace catalog;

namespace {

// Gives "2020/May" for "2020/May/a.jpg" and an empty string for "a.jpg", so the archive root is
// represented by an empty folder path.
std::string parentFolder(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relativePath.substr(0, slash));
}

// Writes the columns that processing fills, and only those.
void writeProcessedColumns(Connection& connection, const Photo& photo) {
    if (!photo.id) throw DatabaseError(SQLITE_NOTFOUND, "a processed photo record has no id");
    // Columns missing from this list, such as embedding, stackId and contentHash, keep their
    // stored values even if the passed record carries older ones. A record can therefore be read,
    // processed for a while and written back without undoing what other jobs stored meanwhile.
    const int changed = connection.execute(
        "UPDATE photo SET capturedAt = ?, pixelWidth = ?, pixelHeight = ?, cameraMake = ?, cameraModel = ?, "
        "lensModel = ?, iso = ?, aperture = ?, focalLength = ?, shutterSeconds = ?, orientation = ?, "
        "metadataJSON = ?, perceptualHash = ?, processingState = ?, errorMessage = ?, updatedAt = ? WHERE id "
        "= ?",
        photo.capturedAt, photo.pixelWidth, photo.pixelHeight, photo.cameraMake, photo.cameraModel,
        photo.lensModel, photo.iso, photo.aperture, photo.focalLength, photo.shutterSeconds,
        photo.orientation, photo.metadataJSON, photo.perceptualHash, storedValue(photo.processingState),
        photo.errorMessage, photo.updatedAt, *photo.id);
    // Zero changed rows means the photo was deleted after its record was read. Throwing keeps the
    // caller from taking the result as stored.
    if (changed == 0)
        throw DatabaseError(SQLITE_NOTFOUND, "no photo row with id " + std::to_string(*photo.id));
}

}  // namespace

// ---- file records -------------------------------------------------------------

std::int64_t AppDatabase::resetForRescan(Connection& connection, const std::vector<ScannedFile>& files,
                                         std::int64_t archiveId, Date now) {
    // Counts the files that now need processing: rows newly inserted plus missing rows revived.
    // Given one unknown path, one marked missing and one known in any other state, the result is
    // 2, and the third row is left as it was.
    std::int64_t count = 0;
    if (files.empty()) return count;
    Statement& insert = connection.cached("INSERT OR IGNORE INTO photo (" + Photo::columnList() +
                                          ") VALUES (" + placeholders(Photo::columnNames().size()) + ")");
    for (const auto& file : files) {
        Photo photo;
        photo.archiveId = archiveId;
        photo.relativePath = file.relativePath;
        photo.fileName = file.fileName;
        photo.fileExtension = file.fileExtension;
        photo.fileSize = file.fileSize;
        photo.folderPath = parentFolder(file.relativePath);
        photo.fileModifiedAt = file.modifiedAt;
        photo.isRepresentative = true;
        photo.stackOrder = 0;
        photo.processingState = ProcessingState::pending;
        photo.createdAt = now;
        photo.updatedAt = now;
        // The one cached statement serves every file, and SQLite accepts new bindings only after a
        // reset.
        insert.reset();
        photo.bindColumns(insert);
        insert.run();
        // OR IGNORE turns a conflict with an existing row into zero changes instead of an error,
        // so this tells a new path from a known one without a separate lookup.
        if (connection.changes() > 0) {
            ++count;
            continue;
        }
        // State 7 is what markPathsMissing writes, so only rows marked that way are revived. The
        // file may have come back with different content, so the embedding, hashes and burst group
        // derived from the old content are cleared along with the old error.
        count += connection.execute(
            "UPDATE photo SET processingState = ?, errorMessage = NULL, fileSize = ?,\n"
            "    fileModifiedAt = ?, updatedAt = ?, burstGroupId = NULL,\n"
            "    embedding = NULL, perceptualHash = NULL, contentHash = NULL\n"
            "WHERE archiveId = ? AND relativePath = ? AND processingState = ?",
            std::int64_t{0}, file.fileSize, file.modifiedAt, now, archiveId, file.relativePath,
            std::int64_t{7});
    }
    insert.reset();
    return count;
}

// The vector is taken by value because insert fills in each record's id. The returned ids are in
// the order of the input.
std::vector<std::int64_t> AppDatabase::insertPhotos(std::vector<Photo> photos) const {
    if (photos.empty()) return {};
    return dbWriter().write([&](Connection& connection) {
        std::vector<std::int64_t> ids;
        ids.reserve(photos.size());
        for (auto& photo : photos) {
            photo.insert(connection);
            ids.push_back(*photo.id);
        }
        // Has to follow the inserts, because the ids do not exist before them.
        markPhotosPendingForRegrouping(connection, ids);
        return ids;
    });
}

// Missing rows are left out, so a file that reappears counts as unknown and can go through
// resetForRescan to be revived. Rows with a sourceRelativePath are left out too, since they hang
// on another file's path, as the deletes in photoIDsForPath show.
std::unordered_set<std::string> AppDatabase::knownRelativePaths(
    Connection& connection, std::int64_t archiveId, const std::optional<std::string>& folderPrefix) {
    std::vector<std::string> paths;
    // No prefix and an empty prefix both mean the whole archive. Otherwise the folder is matched
    // as a half-open range of relativePath, which can use an index on that column and treats
    // characters such as % and _ literally, unlike a LIKE pattern.
    if (folderPrefix && !folderPrefix->empty())
        paths = connection.fetchColumn<std::string>(
            "SELECT relativePath FROM photo WHERE processingState != " PAX_STATE_SQL_MISSING
            " AND sourceRelativePath IS NULL AND "
            "archiveId = "
            "? AND relativePath >= ? AND relativePath < ?",
            archiveId, folderLowerBound(*folderPrefix), folderUpperBound(*folderPrefix));
    else
        paths = connection.fetchColumn<std::string>(
            "SELECT relativePath FROM photo WHERE processingState != " PAX_STATE_SQL_MISSING
            " AND sourceRelativePath IS NULL AND "
            "archiveId = "
            "?",
            archiveId);
    return {std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end())};
}

void AppDatabase::markPathsMissing(std::int64_t archiveId,
                                   const std::vector<std::string>& relativePaths) const {
    if (relativePaths.empty()) return;
    dbWriter().write([&](Connection& connection) {
        for (const auto& path : relativePaths) {
            // The statement is cached and used again for the next path, so it is reset on both
            // ways out: before skipping an unknown path, and before the updates once its values
            // have been copied out.
            Statement& select = connection.cached(
                "SELECT id, videoTimeSeconds, stackId FROM photo WHERE archiveId = ? AND relativePath = ?");
            select.bindAll(archiveId, path);
            if (!select.step()) {
                select.reset();
                continue;
            }
            const auto id = select.get<std::int64_t>(0);
            const bool video = !select.isNull(1);
            const auto stackId = select.get<std::optional<std::int64_t>>(2);
            select.reset();
            // A video that belongs to a stack takes all the rows of that stack with it, since its
            // frames come from the same file. A still marks only itself, so the other photos in
            // its stack keep their state.
            if (video && stackId)
                connection.execute("UPDATE photo SET processingState = ? WHERE stackId = ?", std::int64_t{7},
                                   *stackId);
            else
                connection.execute("UPDATE photo SET processingState = ? WHERE id = ?", std::int64_t{7}, id);
        }
        // Runs once after the loop for the whole archive rather than once per path, so a long list
        // of missing files queues the stack work a single time.
        markStacksPending(connection, archiveId, std::nullopt);
    });
}

// Selects by range, so every state stored below 4 counts as pending work, not just the first one.
// Renumbering the states would change what this returns.
std::vector<Photo> AppDatabase::pendingPhotos(std::int64_t archiveId, std::int64_t limit) const {
    return dbWriter().read([&](Connection& connection) {
        return connection.fetchRecords<Photo>(std::string("SELECT * FROM photo INDEXED BY idx_photo_pending "
                                                          "WHERE archiveId = ? AND processingState < ") +
                                                  "4" + " LIMIT ?",
                                              archiveId, limit);
    });
}

// Pages by id instead of by offset: the caller passes the last id it received, so rows changed
// between calls do not shift the next page. A page holds at most 4096 ids, so a request for 10000
// can return 4096 with more to come. A page shorter than the request is therefore no proof of the
// end, but an empty one is.
std::vector<std::int64_t> AppDatabase::completePhotoIDsAfter(Connection& connection, std::int64_t archiveId,
                                                             std::int64_t afterId, std::int64_t limit) {
    return connection.fetchColumn<std::int64_t>(
        "SELECT id FROM photo WHERE archiveId = ? AND id > ?\n  AND processingState = " PAX_STATE_SQL_COMPLETE
        " AND "
        "sourceRelativePath IS "
        "NULL\nORDER BY id LIMIT ?",
        archiveId, afterId, std::min<std::int64_t>(limit, 4096));
}

// Sends photos back to pending. The regrouping marks are made before burstGroupId is cleared,
// while the rows still show which group they belonged to.
void AppDatabase::updateProcessingStates(Connection& connection, const std::vector<std::int64_t>& photoIds) {
    markPhotosPendingForRegrouping(connection, photoIds);
    executeForIDs(connection,
                  std::string("UPDATE photo SET processingState = ") + PAX_STATE_SQL_PENDING +
                      ", burstGroupId = NULL, errorMessage = NULL WHERE id IN (",
                  ")", photoIds);
}

// Sets the given photos to complete and changes no other column, so an earlier errorMessage stays
// in the row.
void AppDatabase::setProcessingState(Connection& connection, const std::vector<std::int64_t>& photoIds) {
    executeForIDs(
        connection,
        std::string("UPDATE photo SET processingState = ") + PAX_STATE_SQL_COMPLETE + " WHERE id IN (", ")",
        photoIds);
}

void AppDatabase::markPhotosFailed(Connection& connection, const std::vector<std::int64_t>& photoIds,
                                   const std::string& message) {
    // The message is passed as a bound argument rather than joined into the SQL, so quotes in an
    // error text cannot break the statement.
    executeForIDs(connection,
                  "UPDATE photo SET processingState = " PAX_STATE_SQL_FAILED
                  ", errorMessage = ? WHERE id IN (",
                  ")", photoIds, Arguments{message});
}

// Maps each non-representative row of a video stack to the photo that stands for it.
// Representatives are not keys themselves, so a lookup that finds nothing means the id already
// stands for itself or is not in such a stack.
std::unordered_map<std::int64_t, std::int64_t> AppDatabase::videoFrameRepresentatives(
    Connection& connection) {
    Statement& statement = connection.cached(
        "SELECT p.id AS frameId, s.representativePhotoId AS repId\nFROM photo p JOIN stack s ON p.stackId = "
        "s.id\n"
        "WHERE s.kind = ? AND p.isRepresentative = 0 AND s.representativePhotoId IS NOT NULL");
    statement.bindAll(static_cast<std::int64_t>(StackKind::video));
    std::unordered_map<std::int64_t, std::int64_t> representatives;
    while (statement.step())
        representatives[statement.get<std::int64_t>("frameId")] = statement.get<std::int64_t>("repId");
    statement.reset();
    return representatives;
}

// Returns one kind of video row only: those with no sourceRelativePath, which leaves out rows that
// were taken from another file.
std::unordered_set<std::int64_t> AppDatabase::videoPhotoIDs(Connection& connection) {
    const auto ids = connection.fetchColumn<std::int64_t>(
        "SELECT id FROM photo WHERE videoTimeSeconds IS NOT NULL AND sourceRelativePath IS NULL");
    return {ids.begin(), ids.end()};
}

// Replaces everything stored for one video path with a new poster, stack and frames. Several steps
// depend on earlier ones and no transaction is opened here, so the caller must supply one, or a
// failure partway would leave the old rows gone and the new ones incomplete.
AppDatabase::PhotoIDsForPathResult AppDatabase::photoIDsForPath(Connection& connection, Photo poster,
                                                                std::vector<Photo> frames, Date now) {
    const auto archiveId = poster.archiveId;
    const std::string path = poster.relativePath;
    PhotoIDsForPathResult result;
    // The ids are read before anything is deleted, because they are needed for the tag cleanup and
    // are returned to the caller.
    result.removedIds = connection.fetchColumn<std::int64_t>(
        "SELECT id FROM photo WHERE archiveId = ? AND (relativePath = ? OR sourceRelativePath = ?)",
        archiveId, path, path);
    if (!result.removedIds.empty())
        executeForIDs(connection, "DELETE FROM phototag WHERE photoId IN (", ")", result.removedIds);
    // The stack is reachable only through the old poster's stackId, so it has to go before the
    // photo rows do. The test on kind keeps a stack of another kind from being deleted if the row
    // happened to belong to one.
    if (const auto oldStack = connection.fetchOne<std::int64_t>(
            "SELECT stackId FROM photo WHERE archiveId = ? AND relativePath = ?", archiveId, path))
        connection.execute("DELETE FROM stack WHERE id = ? AND kind = ?", *oldStack,
                           static_cast<std::int64_t>(StackKind::video));
    connection.execute(
        "DELETE FROM photo WHERE archiveId = ? AND (relativePath = ? OR sourceRelativePath = ?)", archiveId,
        path, path);

    // Poster and stack refer to each other, so neither can be written complete in one step. The
    // poster goes in first to get an id, the stack is created with that id as its representative,
    // and the poster is then updated with the stack's id.
    poster.insert(connection);
    result.posterId = *poster.id;

    Stack stack;
    stack.archiveId = archiveId;
    stack.representativePhotoId = result.posterId;
    // The poster is counted with its frames, so four frames give a photoCount of 5.
    stack.photoCount = static_cast<std::int64_t>(frames.size()) + 1;
    stack.kind = StackKind::video;
    stack.createdAt = now;
    stack.insert(connection);
    connection.execute("UPDATE photo SET stackId = ? WHERE id = ?", *stack.id, result.posterId);

    result.frameIds.reserve(frames.size());
    for (auto& frame : frames) {
        // The stack exists by now, so frames get its id before their insert and need no second
        // update, unlike the poster.
        frame.stackId = stack.id;
        frame.insert(connection);
        result.frameIds.push_back(*frame.id);
    }
    return result;
}

// Saves finished records and rebuilds the requested video stacks in one write call. A failure
// among the plain photos ends the whole call, while a failed stack is contained and reported
// through its outcome.
std::vector<VideoStackOutcome> AppDatabase::saveProcessedPhotos(
    const std::vector<Photo>& photos, const std::vector<VideoStackRequest>& requests, Date now) const {
    if (photos.empty() && requests.empty()) return {};
    return dbWriter().write([&](Connection& connection) {
        std::vector<std::int64_t> ids;
        ids.reserve(photos.size());
        for (const auto& photo : photos)
            if (photo.id) ids.push_back(*photo.id);
        // Called before the new columns are written and given the new records as well, so it can
        // compare the stored values with the incoming ones. Once the loop below has run, the old
        // values are gone.
        markPhotosPendingForRegrouping(connection, ids, photos);
        for (const auto& photo : photos) writeProcessedColumns(connection, photo);

        std::vector<VideoStackOutcome> outcomes;
        outcomes.reserve(requests.size());
        for (const auto& request : requests) {
            VideoStackOutcome outcome;
            // Set before the attempt, so the outcome of a failed request still names its poster.
            outcome.posterId = request.poster.id;
            try {
                // A rebuild that fails halfway is undone alone, so no half-built
                // stack is committed with the rest of the batch.
                auto [frameIds, orphanedIds] = connection.savepoint(
                    "video_stack", [&] { return replaceVideoStack(connection, request, now); });
                outcome.frameIds = std::move(frameIds);
                outcome.orphanedIds = std::move(orphanedIds);
                outcome.inserted = true;
            } catch (const Error&) {
                // An error that ended the whole transaction (a full disk, an I/O error)
                // cannot stay with this request: what follows would be committed alone.
                if (!connection.inTransaction()) throw;
                // When the stack could not be built, the poster's own processed columns are still
                // saved. This has its own savepoint, so a second failure is undone and dropped
                // without harming the batch, as long as the transaction is still open.
                try {
                    connection.savepoint("video_stack_poster",
                                         [&] { writeProcessedColumns(connection, request.poster); });
                } catch (const Error&) {
                    if (!connection.inTransaction()) throw;
                }
            }
            // Pushed on success and on failure alike, so outcomes[i] belongs to requests[i].
            // Callers tell the two apart by inserted, which is set to true only after a successful
            // rebuild.
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    });
}

// ---- folder state and scan fingerprint -----------------------------------------

std::unordered_map<std::string, double> AppDatabase::folderStates(Connection& connection,
                                                                  std::int64_t archiveId) {
    Statement& statement =
        connection.cached("SELECT relativePath, mtime FROM folder_state WHERE archiveId = ?");
    statement.bindAll(archiveId);
    std::unordered_map<std::string, double> states;
    while (statement.step()) states[statement.get<std::string>(0)] = statement.get<double>(1);
    statement.reset();
    return states;
}

// A stored time vouches for a folder's contents, so forgetting too much only costs another look,
// while keeping too much could hide a change. Deletions therefore come first, and an observed time
// is stored only if no removal touches that folder.
void exclusionwrites::updateFolderStates(Connection& connection, std::int64_t archiveId,
                                         const std::unordered_map<std::string, double>& observed,
                                         const std::vector<std::string>& removed,
                                         const std::vector<std::string>& missing) {
    if (observed.empty() && removed.empty() && missing.empty()) return;

    // Every folder above a removed one lost part of its subtree.
    std::set<std::string> ancestors;
    for (const auto& path : removed) {
        if (path.empty()) continue;
        std::vector<std::string_view> components;
        std::string_view rest = path;
        // Empty components are dropped, so doubled or trailing slashes do not matter: "a//b/"
        // gives a and b.
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const auto component = rest.substr(0, slash);
            if (!component.empty()) components.push_back(component);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        // The last component is dropped before the first join, so the removed folder itself is not
        // an ancestor. For "a/b/c" this adds "a/b", "a" and the empty string, which is the archive
        // root.
        while (!components.empty()) {
            components.pop_back();
            std::string joined;
            for (std::size_t i = 0; i < components.size(); ++i) {
                if (i) joined += '/';
                joined += components[i];
            }
            ancestors.insert(std::move(joined));
        }
    }

    for (const auto& path : removed) {
        // An empty path means the root was removed, so all of the archive's rows go. Any other
        // path takes its own row and the range of everything beneath it.
        if (path.empty())
            connection.execute("DELETE FROM folder_state WHERE archiveId = ?", archiveId);
        else
            connection.execute(
                "DELETE FROM folder_state WHERE archiveId = ? AND (relativePath = ? OR (relativePath >= "
                "? AND "
                "relativePath < ?))",
                archiveId, path, folderLowerBound(path), folderUpperBound(path));
    }
    std::set<std::string> forgotten(missing.begin(), missing.end());
    forgotten.insert(ancestors.begin(), ancestors.end());
    for (const auto& path : forgotten)
        connection.execute("DELETE FROM folder_state WHERE archiveId = ? AND relativePath = ?", archiveId,
                           path);
    for (const auto& [path, mtime] : observed) {
        // The observed time of such a folder is not stored even though it was just read, because
        // its row was deleted above and must stay absent for the folder to be looked at again.
        if (ancestors.contains(path)) continue;
        bool underRemoved = false;
        for (const auto& gone : removed) {
            // The slash test stops a match on a mere name prefix: with "a/b" removed, "a/b/c" is
            // skipped but "a/bc" is kept. The length check comes first, so path[gone.size()] is
            // within the string.
            if (gone.empty() || gone == path ||
                (path.size() > gone.size() && path.starts_with(gone) && path[gone.size()] == '/')) {
                underRemoved = true;
                break;
            }
        }
        if (underRemoved) continue;
        connection.execute(
            "INSERT OR REPLACE INTO folder_state (archiveId, relativePath, mtime) VALUES (?, ?, ?)",
            archiveId, path, mtime);
    }
}

void AppDatabase::updateFolderStates(std::int64_t archiveId,
                                     const std::unordered_map<std::string, double>& observed,
                                     const std::vector<std::string>& removed,
                                     const std::vector<std::string>& missing) const {
    // Repeats the check made by the shared function, so that an empty update does not take the
    // writer at all.
    if (observed.empty() && removed.empty() && missing.empty()) return;
    dbWriter().write([&](Connection& connection) {
        exclusionwrites::updateFolderStates(connection, archiveId, observed, removed, missing);
    });
}

// Drops every remembered folder time of the archive, so folderStates returns an empty map for it
// until new times are stored.
void AppDatabase::clearFolderStates(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM folder_state WHERE archiveId = ?", archiveId);
}

// Returns no value when no fingerprint is stored for the archive, which callers must tell apart
// from a stored one that differs.
std::optional<std::string> AppDatabase::scanConfigurationFingerprint(Connection& connection,
                                                                     std::int64_t archiveId) {
    return connection.fetchOne<std::string>("SELECT fingerprint FROM archive_scan_config WHERE archiveId = ?",
                                            archiveId);
}

void AppDatabase::saveScanConfigurationFingerprint(Connection& connection, std::int64_t archiveId,
                                                   std::string_view fingerprint) {
    connection.execute("INSERT OR REPLACE INTO archive_scan_config (archiveId, fingerprint) VALUES (?, ?)",
                       archiveId, fingerprint);
}

}  // namespace pax
