// Stack bookkeeping (pending marks, dirty flags, cached duplicate totals) and
// stack representatives and video stacks.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/ProcessingStateSql.h"
#include "Database/SettingKeys.h"
#include "Database/Stack.h"
#include "Database/StackBookkeeping.h"
#include "Database/VideoStack.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>

namespace pax {

using namespace catalog;

DuplicateTotalError::DuplicateTotalError(Kind kind)
    : Error("The library's stack bookkeeping could not be updated.",
            kind == Kind::invalidTotal ? "negative duplicate total" : "PRAGMA data_version returned no row"),
      kind_(kind) {}

namespace {

// A key that has no row gives nullopt, which is how callers tell an absent setting from a stored
// one.
std::optional<std::string> settingText(Connection& connection, const std::string& key) {
    return connection.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?", key);
}

// Reads a stored id list. Text that is not a list of whole numbers, or is longer than the cap,
// gives nullopt, and pendingStackPhotoIDs passes that on as the whole archive. Damaged text thus
// costs extra regrouping and loses no pending photo.
std::optional<std::vector<std::int64_t>> decodePendingIDs(const std::string& value) {
    const auto parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array() || parsed.size() > AppDatabase::maximumPendingStackIDs) return std::nullopt;
    std::vector<std::int64_t> ids;
    ids.reserve(parsed.size());
    for (const auto& element : parsed) {
        // The unsigned test must come first, because the library also reports unsigned numbers as
        // integers. 9223372036854775808 would otherwise turn negative when read as int64; here it
        // makes the list unreadable.
        if (element.is_number_unsigned()) {
            if (element.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            ids.push_back(static_cast<std::int64_t>(element.get<std::uint64_t>()));
        } else if (element.is_number_integer()) {
            ids.push_back(element.get<std::int64_t>());
        } else {
            return std::nullopt;
        }
    }
    return ids;
}

}  // namespace

std::optional<std::vector<std::int64_t>> AppDatabase::pendingStackPhotoIDs(Connection& connection,
                                                                           std::int64_t archiveId) {
    // The answer has three forms: nullopt for the whole archive, an empty list for nothing
    // pending, and otherwise the pending photos. A stored list takes precedence over the dirty
    // flag, and "*" is the stored form of the whole archive.
    if (const auto value =
            settingText(connection, StackSettingKey::forArchive(StackSettingKey::pendingIDs, archiveId))) {
        if (*value == "*") return std::nullopt;
        return decodePendingIDs(*value);
    }
    // A raised flag without a list does not say which photos changed, so the whole archive is
    // taken.
    const auto dirty = settingText(connection, SettingKey::stacksDirty(archiveId));
    if (dirty && *dirty == "1") return std::nullopt;
    return std::vector<std::int64_t>{};
}

void AppDatabase::markStacksPending(Connection& connection, std::int64_t archiveId,
                                    const std::optional<std::vector<std::int64_t>>& photoIds) {
    // Adds photos to the archive's pending list, or marks the whole archive when photoIds is null.
    // List and flag are written by separate statements, so the caller's write transaction is what
    // keeps them in agreement. The burst-ready setting goes first, since it no longer holds once
    // there is new work.
    clearStackBurstReady(connection, archiveId);
    std::string value = "*";
    if (photoIds) {
        // Without a readable current list the value stays "*", so a whole-archive mark is not
        // narrowed by later photos and lasts until clearStacksPending. Otherwise the lists are
        // merged: [3,7] with 5 and 7 added becomes [3,5,7].
        if (auto current = pendingStackPhotoIDs(connection, archiveId)) {
            std::set<std::int64_t> merged(current->begin(), current->end());
            merged.insert(photoIds->begin(), photoIds->end());
            // A list past the cap falls back to the whole archive. decodePendingIDs refuses longer
            // lists by the same constant, so what is written here can be read back.
            if (merged.size() <= maximumPendingStackIDs) {
                const std::vector<std::int64_t> sorted(merged.begin(), merged.end());
                value = jsonIDArray(sorted);
            }
        }
    } else {
        // When the whole archive is to be regrouped, its cached duplicate total can no longer be
        // relied on and is removed.
        clearStackDuplicateTotal(connection, archiveId);
    }
    connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)",
                       StackSettingKey::forArchive(StackSettingKey::pendingIDs, archiveId), value);
    // Written for an empty photoIds as well, so even that call raises the flag that
    // dirtyStackArchiveIDs looks for.
    connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, '1')",
                       SettingKey::stacksDirty(archiveId));
}

// Ends a regrouping. With the list gone and the flag at '0', pendingStackPhotoIDs returns an empty
// list. The list has to be deleted as well, because it is read before the flag. The cached
// duplicate total is left alone.
void AppDatabase::clearStacksPending(Connection& connection, std::int64_t archiveId) {
    clearStackBurstReady(connection, archiveId);
    connection.execute("DELETE FROM setting WHERE key = ?",
                       StackSettingKey::forArchive(StackSettingKey::pendingIDs, archiveId));
    connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, '0')",
                       SettingKey::stacksDirty(archiveId));
}

void AppDatabase::clearStackBurstReady(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM setting WHERE key = ?",
                       StackSettingKey::forArchive(StackSettingKey::burstReady, archiveId));
}

// Deleting a key that is not there changes nothing, so this can be called without checking first.
void AppDatabase::clearStackDuplicateTotal(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM setting WHERE key = ?",
                       StackSettingKey::forArchive(StackSettingKey::duplicateTotal, archiveId));
}

// Removes the per-archive stack settings when none of them should remain. A new setting of this
// kind needs its key added here and one more placeholder in the list.
void AppDatabase::deleteStackSettings(Connection& connection, std::int64_t archiveId) {
    connection.execute("DELETE FROM setting WHERE key IN (?, ?, ?, ?, ?)",
                       StackSettingKey::forArchive(StackSettingKey::pendingIDs, archiveId),
                       SettingKey::stacksDirty(archiveId),
                       StackSettingKey::forArchive(StackSettingKey::groupingFingerprint, archiveId),
                       StackSettingKey::forArchive(StackSettingKey::burstReady, archiveId),
                       StackSettingKey::forArchive(StackSettingKey::duplicateTotal, archiveId));
}

void AppDatabase::deleteEmptyStacks(Connection& connection, const std::set<std::int64_t>& stackIds) {
    // The ids are only candidates. The NOT EXISTS test runs inside the delete itself, so a stack
    // that still has a photo survives, and callers can pass each stack they touched.
    for (const auto stackId : stackIds)
        connection.execute(
            "DELETE FROM stack WHERE id = ?\nAND NOT EXISTS (SELECT 1 FROM photo WHERE stackId = stack.id)",
            stackId);
}

std::int64_t AppDatabase::dataVersion(Connection& connection) {
    // SQLite changes this number when another connection commits to the database, not for commits
    // made on this one. Two values can therefore be compared only if both were read on the same
    // connection.
    Statement& statement = connection.cached("PRAGMA data_version");
    if (!statement.step()) {
        statement.reset();
        throw DuplicateTotalError(DuplicateTotalError::Kind::missingDataVersion);
    }
    const auto version = statement.get<std::int64_t>(0);
    statement.reset();
    return version;
}

void AppDatabase::saveStackDuplicateTotal(Connection& connection, std::int64_t archiveId,
                                          const std::string& identity, std::int64_t total) {
    // Zero is a valid total. A negative one is refused before anything is stored.
    if (total < 0) throw DuplicateTotalError(DuplicateTotalError::Kind::invalidTotal);
    const auto version = dataVersion(connection);
    // The data version is stored beside the total, so a later reader can tell whether another
    // connection has written since. For identity "abc", version 7 and total 12 the value is
    // "2:abc:7:12".
    connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)",
                       StackSettingKey::forArchive(StackSettingKey::duplicateTotal, archiveId),
                       "2:" + identity + ":" + std::to_string(version) + ":" + std::to_string(total));
}

void AppDatabase::markPhotosPendingForRegrouping(Connection& connection,
                                                 const std::vector<std::int64_t>& photoIds) {
    // With no incoming photos there are no capture times to compare, so only the given ids are
    // marked and no archive is marked as a whole.
    markPhotosPendingForRegrouping(connection, photoIds, {});
}

void AppDatabase::markPhotosPendingForRegrouping(Connection& connection,
                                                 const std::vector<std::int64_t>& photoIds,
                                                 const std::vector<Photo>& incoming) {
    // Points into incoming, which must stay unchanged while the map is in use. Photos without an
    // id are left out, and the last one wins if an id occurs twice.
    std::unordered_map<std::int64_t, const Photo*> incomingById;
    for (const auto& photo : incoming)
        if (photo.id) incomingById[*photo.id] = &photo;

    std::map<std::int64_t, std::vector<std::int64_t>> idsByArchive;
    std::set<std::int64_t> wholeArchives;
    forEachSlice(photoIds, idSliceSize, [&](std::span<const std::int64_t> slice) {
        // Compares with the capture times in the table, so this must run before the incoming
        // photos are saved; afterwards both sides would be equal. Rows with a video time are
        // skipped, and so are ids without a row.
        Statement statement =
            connection.prepare("SELECT id, archiveId, capturedAt FROM photo WHERE id IN (" +
                               placeholders(slice.size()) + ") AND videoTimeSeconds IS NULL");
        int index = 1;
        for (const auto id : slice) statement.bind(index++, id);
        while (statement.step()) {
            const auto id = statement.get<std::int64_t>(0);
            const auto archiveId = statement.get<std::int64_t>(1);
            idsByArchive[archiveId].push_back(id);
            const auto stored = statement.get<std::optional<Date>>(2);
            // A photo that had no capture time in the table is marked by its id alone, even if the
            // incoming one now has a time.
            if (!stored) continue;
            const auto found = incomingById.find(id);
            // A changed capture time widens the mark to the archive, because the photo may leave
            // neighbours at its old time and gain others at the new one.
            if (found != incomingById.end() && found->second->capturedAt != stored)
                wholeArchives.insert(archiveId);
        }
    });
    // Marking waits until all slices are read, so an archive spread over several slices is marked
    // once with its full list. A whole-archive mark replaces the list.
    for (const auto& [archiveId, ids] : idsByArchive) {
        if (wholeArchives.contains(archiveId))
            markStacksPending(connection, archiveId, std::nullopt);
        else
            markStacksPending(connection, archiveId, ids);
    }
}

std::set<std::int64_t> AppDatabase::dirtyStackArchiveIDs(Connection& connection) {
    // Finds the flags by a key range that covers the prefix, so no list of archives is needed.
    // Only the value '1' counts; the '0' left by clearStacksPending does not.
    const auto keys = connection.fetchColumn<std::string>(
        "SELECT key FROM setting WHERE key >= ? AND key < ? AND value = '1'",
        std::string(SettingKey::stacksDirtyPrefix), SettingKey::stacksDirtyUpperBound());
    std::set<std::int64_t> archives;
    const std::size_t prefix = SettingKey::stacksDirtyPrefix.size();
    for (const auto& key : keys) {
        if (key.size() <= prefix) continue;
        std::int64_t value = 0;
        const char* first = key.data() + prefix;
        const char* last = key.data() + key.size();
        // The rest of the key must be a number to its very end. After the prefix "12" gives
        // archive 12, while "12x" stops early and is ignored, as is a number too large for int64.
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc{} && end == last) archives.insert(value);
    }
    return archives;
}

void AppDatabase::markArchiveStacksDirty(std::int64_t archiveId) const {
    // Opens its own write, so the settings changed by markStacksPending are stored together. Code
    // that already holds a write connection should call markStacksPending directly.
    dbWriter().write([&](Connection& connection) { markStacksPending(connection, archiveId, std::nullopt); });
}

// ---- representatives and video stacks ---------------------------------------

void AppDatabase::setStackRepresentative(Connection& connection, std::int64_t photoId) {
    // Makes one photo the face of its stack and then works out the folder flags again. The order
    // is fixed: the folder choice reads isRepresentative, so that flag has to be updated first.
    // Without a stack nothing is changed.
    const auto stackId = connection.fetchOne<std::int64_t>("SELECT stackId FROM photo WHERE id = ?", photoId);
    if (!stackId) return;
    // The comparison yields 1 for the chosen photo and 0 for the others, so one statement both
    // sets the new flag and clears the old one.
    connection.execute("UPDATE photo SET isRepresentative = (id = ?) WHERE stackId = ?", photoId, *stackId);
    connection.execute("UPDATE stack SET representativePhotoId = ? WHERE id = ?", photoId, *stackId);
    // All members are raised first, and the next statement lowers those that are not chosen. Rows
    // with a video time are not part of that choice and keep 1.
    connection.execute("UPDATE photo SET folderRepresentative = 1 WHERE stackId = ?", *stackId);
    // Picks one photo per folder: the stack's representative if it is there, otherwise the highest
    // id. With representative 7 and photo 42 the maximum is 1000000000007, and the remainder
    // brings back 7; without a representative 42 wins. This needs ids below 1000000000000.
    connection.execute(
        "UPDATE photo SET folderRepresentative = 0\n WHERE stackId = ? AND videoTimeSeconds IS NULL\n   AND "
        "id NOT IN (\n"
        "     SELECT MAX(isRepresentative * 1000000000000 + id) % 1000000000000\n       FROM photo\n"
        "      WHERE stackId = ? AND videoTimeSeconds IS NULL\n      GROUP BY folderPath)",
        *stackId, *stackId);
}

void AppDatabase::refreshFolderRepresentatives(Connection& connection) {
    // The same choice as in setStackRepresentative, made for all stacks at once and therefore
    // grouped by stack as well as folder. It only lowers flags, so the rows must hold 1 beforehand
    // for a winner to keep it.
    connection.execute(
        std::string("UPDATE photo SET folderRepresentative = 0\n WHERE ") +
        " videoTimeSeconds IS NULL AND stackId IS NOT NULL\n   AND id NOT IN (\n"
        "     SELECT MAX(isRepresentative * 1000000000000 + id) % 1000000000000\n       FROM photo\n      "
        "WHERE " +
        " videoTimeSeconds IS NULL AND stackId IS NOT NULL\n      GROUP BY stackId, folderPath)");
}

std::vector<Photo> AppDatabase::stackMembers(Connection& connection, std::int64_t stackId) {
    // Ties in stackOrder are settled by capture time and then by file name. SQLite puts NULL first
    // in ascending order, so members without an order or a time lead their group.
    return connection.fetchRecords<Photo>(
        "SELECT * FROM photo WHERE stackId = ? AND processingState != " PAX_STATE_SQL_MISSING
        " ORDER BY stackOrder ASC, capturedAt "
        "ASC, "
        "fileName ASC",
        stackId);
}

std::vector<Photo> AppDatabase::photosWithIDs(const std::vector<std::int64_t>& photoIds) const {
    if (photoIds.empty()) return {};
    // Slices would each return an id named twice in the list; one IN list would not.
    const std::set<std::int64_t> uniqueIds(photoIds.begin(), photoIds.end());
    // The photos come back without regard to the order asked for, and ids without a row are
    // missing. Callers must match by id, not by position.
    const std::vector<std::int64_t> ids(uniqueIds.begin(), uniqueIds.end());
    return dbWriter().read([&](Connection& connection) {
        std::vector<Photo> photos;
        forEachSlice(ids, idSliceSize, [&](std::span<const std::int64_t> slice) {
            // The last slice is usually shorter, so the placeholder count follows the slice and
            // the statement is prepared for each one.
            Statement statement =
                connection.prepare("SELECT * FROM photo WHERE id IN (" + placeholders(slice.size()) + ")");
            int index = 1;
            for (const auto id : slice) statement.bind(index++, id);
            while (statement.step()) photos.push_back(Photo::decode(statement));
        });
        return photos;
    });
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> AppDatabase::replaceVideoStack(
    Connection& connection, const VideoStackRequest& request, Date createdAt) {
    // Replaces what is stored for one video: old frames and their tags go first, then the old
    // stack, and then a new stack is written with the poster and the new frames. Returns the new
    // frame ids followed by the removed ones. A poster without an id changes nothing and gives two
    // empty lists. The steps depend on each other, so they belong in one write transaction.
    const Photo& poster = request.poster;
    if (!poster.id) return {};
    // The old frame ids must be read before the rows are deleted. They are needed to remove the
    // tags and are part of the result.
    const auto orphaned = connection.fetchColumn<std::int64_t>(
        "SELECT id FROM photo WHERE archiveId = ? AND sourceRelativePath = ?", poster.archiveId,
        poster.relativePath);
    if (!orphaned.empty())
        executeForIDs(connection, "DELETE FROM phototag WHERE photoId IN (", ")", orphaned);
    connection.execute("DELETE FROM photo WHERE archiveId = ? AND sourceRelativePath = ?", poster.archiveId,
                       poster.relativePath);
    // The old stack is looked up in the table and not taken from the request, whose copy may be
    // out of date. The kind condition leaves a stack of another kind in place even if the poster
    // belongs to it.
    if (const auto oldStack =
            connection.fetchOne<std::int64_t>("SELECT stackId FROM photo WHERE id = ?", *poster.id))
        connection.execute("DELETE FROM stack WHERE id = ? AND kind = ?", *oldStack,
                           static_cast<std::int64_t>(StackKind::video));

    Stack stack;
    stack.archiveId = poster.archiveId;
    stack.representativePhotoId = *poster.id;
    // The poster is a member too, so five siblings make a count of six.
    stack.photoCount = static_cast<std::int64_t>(request.siblings.size()) + 1;
    stack.kind = StackKind::video;
    stack.createdAt = createdAt;
    // The insert has to come before the poster and the frames are written, because they take their
    // stackId from the new row.
    stack.insert(connection);

    // The request is read-only, so the stack id is set on a copy. The poster keeps its row and id
    // and is only updated.
    Photo updatedPoster = poster;
    updatedPoster.stackId = stack.id;
    updatedPoster.update(connection);

    std::vector<std::int64_t> frameIds;
    frameIds.reserve(request.siblings.size());
    // Each sibling is copied on purpose: the insert fills in its id, which is then collected.
    // frameIds therefore follows the order of request.siblings.
    for (auto sibling : request.siblings) {
        sibling.stackId = stack.id;
        sibling.insert(connection);
        frameIds.push_back(*sibling.id);
    }
    return {std::move(frameIds), orphaned};
}

bool AppDatabase::isBurstMatch(std::string_view extensionA, std::string_view extensionB,
                               const std::optional<std::string>& cameraA,
                               const std::optional<std::string>& cameraB,
                               const std::optional<Date>& capturedA, const std::optional<Date>& capturedB,
                               const std::vector<float>* embeddingA, const std::vector<float>* embeddingB,
                               float cosineThreshold, double timeWindowSeconds) {
    // Two photos match only if each test passes; the cheap ones come first and the vector product
    // last. Extensions are compared exactly, so "jpg" and "JPG" differ unless the caller has
    // brought them to one case.
    if (extensionA != extensionB) return false;
    // Two photos without a camera name count as equal here. A named and an unnamed one do not.
    if (cameraA != cameraB) return false;
    if (!capturedA || !capturedB) return false;
    // The difference is counted in milliseconds and taken without its sign, so the order of the
    // photos does not matter. 1500 becomes 1.5 seconds, and a gap exactly as long as the window
    // still passes.
    const double apart = std::abs(static_cast<double>((*capturedA - *capturedB).count())) / 1000.0;
    if (apart > timeWindowSeconds) return false;
    // Without both vectors there is no evidence of likeness, so the answer is no. The equal size
    // also keeps the loop below within both vectors.
    if (!embeddingA || !embeddingB || embeddingA->size() != embeddingB->size()) return false;
    // The plain dot product equals the cosine only for vectors of unit length, so callers must
    // pass normalised ones. (0.6, 0.8) and (1, 0) give 0.6, which passes a threshold of 0.5 but
    // not 0.9.
    float dot = 0;
    for (std::size_t i = 0; i < embeddingA->size(); ++i) dot += (*embeddingA)[i] * (*embeddingB)[i];
    return dot >= cosineThreshold;
}

std::int64_t AppDatabase::countRecordedFiles(Connection& connection, std::int64_t archiveId) {
    // Counts files, not rows: frames derived from a video carry a sourceRelativePath and are left
    // out, so a video with ten frames counts once. Files in the missing state do not count.
    return connection
        .fetchOne<std::int64_t>(
            "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND sourceRelativePath IS NULL AND "
            "processingState != " PAX_STATE_SQL_MISSING,
            archiveId)
        .value_or(0);
}

std::int64_t AppDatabase::countCompletedFiles(Connection& connection, std::int64_t archiveId) {
    // Uses the same rule for derived rows as countRecordedFiles, so the two numbers can be set
    // against each other as progress.
    return connection
        .fetchOne<std::int64_t>(
            "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND processingState = " PAX_STATE_SQL_COMPLETE
            " AND sourceRelativePath "
            "IS NULL",
            archiveId)
        .value_or(0);
}

}  // namespace pax
