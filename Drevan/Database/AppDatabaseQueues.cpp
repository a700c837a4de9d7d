// Work queues of the background jobs (embedding, tags, transcripts), stored
// embeddings and tags. Each queue is a partial index over photo; every read
// repeats its condition literally and forces the index.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/ProcessingStateSql.h"

namespace pax {

using namespace catalog;

// The text is built once and shared by the three transcript queries, so their conditions cannot
// drift apart. SQLite refuses to prepare a statement whose INDEXED BY index cannot serve it, so a
// changed term that no longer implies the index's own WHERE clause makes these queries fail rather
// than run slowly. The failure comparison is strict: a video drops out as soon as its count
// reaches transcriptionFailureLimit.
const std::string& AppDatabase::needsTranscriptCondition() {
    static const std::string condition = std::string("processingState = ") + PAX_STATE_SQL_COMPLETE +
                                         " AND transcribedAt IS NULL\nAND videoTimeSeconds IS NOT NULL AND "
                                         "sourceRelativePath IS NULL\nAND transcriptionFailureCount < " +
                                         std::to_string(transcriptionFailureLimit);
    return condition;
}

// Rows come back in no promised order, since there is no ORDER BY. A row stays in this queue until
// its embedding column is filled, so a caller that asks again before saving must pass the ids it
// already holds or it may get them twice.
std::vector<Photo> AppDatabase::photosNeedingEmbedding(Connection& connection,
                                                       const std::vector<std::int64_t>& excludedIds,
                                                       std::int64_t limit) {
    std::string sql =
        std::string("SELECT * FROM photo INDEXED BY idx_photo_need_embed WHERE processingState = ") +
        PAX_STATE_SQL_COMPLETE + " AND embedding IS NULL";
    // One JSON argument, so any number of excluded ids fits one statement.
    if (!excludedIds.empty())
        return connection.fetchRecords<Photo>(sql + " AND id NOT IN (SELECT value FROM json_each(?)) LIMIT ?",
                                              jsonIDArray(excludedIds), limit);
    return connection.fetchRecords<Photo>(sql + " LIMIT ?", limit);
}

// Uses the same terms as photosNeedingEmbedding but takes no exclusions, so ids a caller is
// holding back are still counted.
std::int64_t AppDatabase::countPhotosNeedingEmbedding(Connection& connection) {
    return connection
        .fetchOne<std::int64_t>(
            std::string("SELECT COUNT(*) FROM photo INDEXED BY idx_photo_need_embed WHERE "
                        "processingState = ") +
            "4" + " AND embedding IS NULL")
        .value_or(0);
}

void AppDatabase::saveEmbeddings(
    const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& embeddings) const {
    if (embeddings.empty()) return;
    dbWriter().write([&](Connection& connection) {
        std::vector<std::int64_t> ids;
        ids.reserve(embeddings.size());
        for (const auto& [id, bytes] : embeddings) ids.push_back(id);
        // Marking takes the whole batch at once, which is why the ids are collected first. It
        // shares one write call with the updates below, so the regrouping work is queued together
        // with the vectors that cause it.
        markPhotosPendingForRegrouping(connection, ids);
        for (const auto& [id, bytes] : embeddings)
            connection.execute("UPDATE photo SET embedding = ? WHERE id = ?", bytes, id);
    });
}

// Setting the column back to NULL returns a complete photo to the embedding queue and takes it out
// of the tag queue, which requires an embedding. taggedAt is not touched, so a photo that was
// already tagged is not queued for tags again.
void AppDatabase::discardEmbeddings(const std::vector<std::int64_t>& ids) const {
    if (ids.empty()) return;
    dbWriter().write([&](Connection& connection) {
        for (const auto id : ids) connection.execute("UPDATE photo SET embedding = NULL WHERE id = ?", id);
    });
}

// A photo can enter this queue only once its embedding is stored. Stills qualify whatever their
// isRepresentative value, while rows with a videoTimeSeconds must be representative: a video with
// one representative row and nine others yields one row here, not ten.
std::vector<AppDatabase::PhotoNeedingTags> AppDatabase::photosNeedingTags(
    Connection& connection, const std::vector<std::int64_t>& excludedIds) {
    std::string sql =
        std::string(
            "SELECT id, archiveId, embedding FROM photo INDEXED BY idx_photo_need_tags\nWHERE "
            "processingState = ") +
        "4" +
        " AND embedding IS NOT NULL AND taggedAt IS NULL\nAND (videoTimeSeconds IS NULL OR isRepresentative "
        "= 1)\n";
    // One JSON argument, so any number of excluded ids fits one statement.
    if (!excludedIds.empty()) sql += "AND id NOT IN (SELECT value FROM json_each(?))\n";
    Statement& statement = connection.cached(sql + "LIMIT ?");
    // The placeholder for the JSON array precedes the one for LIMIT, so the bindings must keep
    // that order. Each call returns at most 256 rows.
    if (excludedIds.empty())
        statement.bindAll(std::int64_t{256});
    else
        statement.bindAll(jsonIDArray(excludedIds), std::int64_t{256});
    std::vector<PhotoNeedingTags> rows;
    while (statement.step())
        rows.push_back(
            {statement.get<std::int64_t>(0), statement.get<std::int64_t>(1), statement.get<Blob>(2)});
    statement.reset();
    return rows;
}

std::int64_t AppDatabase::countPhotosNeedingTags(Connection& connection) {
    return connection
        .fetchOne<std::int64_t>(
            std::string(
                "SELECT COUNT(*) FROM photo INDEXED BY idx_photo_need_tags\nWHERE processingState = ") +
            "4" +
            " AND embedding IS NOT NULL AND taggedAt IS NULL\nAND (videoTimeSeconds IS NULL OR "
            "isRepresentative = 1)")
        .value_or(0);
}

// Opens no transaction of its own, so the caller's must cover the whole list. Old rows are deleted
// first, so tags absent from the new result disappear, as do leftovers of a photo that no longer
// exists.
void AppDatabase::replaceTags(Connection& connection, const std::vector<TagEntry>& entries, Date now) {
    for (const auto& entry : entries) {
        connection.execute("DELETE FROM phototag WHERE photoId = ?", entry.photoId);
        // The job read its batch in an earlier transaction; a photo deleted since
        // gets no tag rows, which nothing would ever remove.
        if (!connection.fetchOne<std::int64_t>("SELECT 1 FROM photo WHERE id = ?", entry.photoId)) continue;
        for (const auto& [tag, score] : entry.tags)
            connection.execute(
                "INSERT OR REPLACE INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, ?, ?)",
                entry.photoId, entry.archiveId, tag, static_cast<double>(score));
        // Written even when entry.tags is empty. Otherwise a photo that earned no tags would stay
        // in the tag queue and be handed out again.
        connection.execute("UPDATE photo SET taggedAt = ? WHERE id = ?", now, entry.photoId);
    }
}

// The two statements belong together: with the rows deleted but taggedAt kept, photos would have
// no tags and still never return to the tag queue.
void AppDatabase::clearAllTags(Connection& connection) {
    connection.execute("DELETE FROM phototag");
    connection.execute("UPDATE photo SET taggedAt = NULL");
}

std::vector<std::string> AppDatabase::topTags(Connection& connection, std::int64_t photoId,
                                              std::int64_t limit, double minimumScore) {
    // Scores are stored as 32-bit floats widened to double; the minimum is narrowed
    // the same way so that a score given as exactly the minimum still counts.
    const double minimum = static_cast<double>(static_cast<float>(minimumScore));
    // With a minimum of 0.7, the nearest float is about 0.69999999. A stored score of 0.7f widens
    // to that same value and passes, whereas a comparison with the double 0.7 would drop it.
    return connection.fetchColumn<std::string>(
        "SELECT tag FROM phototag WHERE photoId = ? AND score >= ? ORDER BY score DESC LIMIT ?", photoId,
        minimum, limit);
}

std::int64_t AppDatabase::countVideosNeedingTranscript() const {
    return dbWriter().read([](Connection& connection) {
        return connection
            .fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo INDEXED BY idx_photo_need_transcript WHERE " +
                                    needsTranscriptCondition())
            .value_or(0);
    });
}

std::vector<std::int64_t> AppDatabase::archivesNeedingTranscripts() const {
    return dbWriter().read([](Connection& connection) {
        return connection.fetchColumn<std::int64_t>(
            "SELECT DISTINCT archiveId FROM photo INDEXED BY idx_photo_need_transcript WHERE " +
            needsTranscriptCondition());
    });
}

std::vector<std::pair<std::int64_t, std::string>> AppDatabase::videosNeedingTranscript(
    std::int64_t archiveId, std::int64_t limit, const std::vector<std::int64_t>& excludedIds) const {
    return dbWriter().read([&](Connection& connection) {
        std::string sql = "SELECT id, relativePath FROM photo INDEXED BY idx_photo_need_transcript WHERE " +
                          needsTranscriptCondition() + " AND archiveId = ?";
        // Arguments are bound by position, so they are appended in the order their placeholders
        // appear in the text: archive, optional JSON array, limit.
        Arguments arguments{archiveId};
        if (!excludedIds.empty()) {
            sql += " AND id NOT IN (SELECT value FROM json_each(?))";
            arguments.emplace_back(jsonIDArray(excludedIds));
        }
        sql += " LIMIT ?";
        arguments.emplace_back(limit);
        Statement& statement = connection.cached(sql);
        statement.bindArguments(arguments);
        std::vector<std::pair<std::int64_t, std::string>> videos;
        while (statement.step())
            videos.emplace_back(statement.get<std::int64_t>(0), statement.get<std::string>(1));
        statement.reset();
        return videos;
    });
}

}  // namespace pax
