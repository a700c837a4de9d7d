// Search reads: the embedding matrix, centroid and evidence count of a scope,
// the projection from evidence rows to grid tiles, and the reads that turn
// scored hits into tiles, filter and order id lists, and find archives.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "Database/InterruptibleRead.h"
#include "Database/ProcessingStateSql.h"
#include "Database/SearchIDReads.h"
#include "Database/SearchTypes.h"
#include "Platform/HalfFloat.h"

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace pax {

namespace {

// With this cap a full row is 131072 bytes, since each component takes two bytes. Matrix and
// centroid loads reject a larger dimension before any query runs.
constexpr std::int64_t kMaximumDimension = 65536;
// SQLite limits how many parameters one statement may bind, so long id lists run in slices: 25000
// ids become statements of 10000, 10000 and 5000.
constexpr std::size_t kHitChunk = 10000;
// Loops that check for cancellation by this stride do so once per 4096 items, which keeps the
// check cheap and still bounds how long a stop can take.
constexpr std::int64_t kCancellationStride = 4096;

// A photo can stand for its stack in the whole library or only within its folder, and the two
// flags differ. An empty folder string counts as no folder, the same rule appendScope uses, so
// flag and filter stay in step.
std::string representativeColumn(const std::optional<std::string>& folder) {
    return folder && !folder->empty() ? "folderRepresentative" : "isRepresentative";
}

// Scope condition shared by the evidence statements: archive (or leaving out
// Photos-library archives) and folder subtree.
void appendScope(std::string& sql, Arguments& arguments, const std::optional<std::int64_t>& archive,
                 const std::optional<std::string>& folder, bool excludePhotos) {
    // A given archive wins over excludePhotos: asking for one archive returns its rows whatever
    // its kind. Each branch adds its text and its argument together, because the question marks
    // are bound by position.
    if (archive) {
        sql += " AND archiveId = ?";
        arguments.emplace_back(*archive);
    } else if (excludePhotos) {
        sql += " AND archiveId NOT IN (SELECT id FROM archive WHERE kind = ?)";
        arguments.emplace_back(std::int64_t{1});
    }
    if (folder && !folder->empty()) {
        // The subtree is a text range, not a LIKE, so wildcard characters in folder names need no
        // escaping. The character after '/' is '0', so folder "a/b" gives "a/b/" up to "a/b0":
        // "a/b/c.jpg" falls inside, while "a/bc.jpg" and "a/b.jpg" do not.
        sql += " AND relativePath >= ? AND relativePath < ?";
        arguments.emplace_back(*folder + "/");
        arguments.emplace_back(*folder + "0");
    }
}

// Returns the scope text for a statement that is put together in one expression. The arguments are
// appended to the caller's list in the order of the question marks, so anything bound earlier in
// the statement must already be in it.
std::string scopeFilter(Arguments& arguments, const std::optional<std::int64_t>& archive,
                        const std::optional<std::string>& folder, bool excludePhotos) {
    std::string text;
    appendScope(text, arguments, archive, folder, excludePhotos);
    return text;
}

}  // namespace

// ---- evidence ------------------------------------------------------------------

SqlFilter AppDatabase::embeddingMatrixStatement(const std::optional<std::int64_t>& archive,
                                                const std::optional<std::string>& folder, bool excludePhotos,
                                                bool visibleOnly) {
    // searchMatrix replaces the leading "SELECT id, embedding" of this text to build its count
    // query, so a change to the selected columns has to be made there too.
    SqlFilter statement;
    statement.text = "SELECT id, embedding FROM photo WHERE processingState = " PAX_STATE_SQL_COMPLETE
                     " AND embedding IS NOT NULL";
    // A row with a video time passes whatever its representative flag. The parentheses are needed
    // because AND binds tighter than OR; without them such rows would escape the state and
    // embedding conditions.
    if (visibleOnly)
        statement.text += " AND (" + representativeColumn(folder) + " = 1 OR videoTimeSeconds IS NOT NULL)";
    appendScope(statement.text, statement.arguments, archive, folder, excludePhotos);
    return statement;
}

// Loads the stored half-float bits of a scope into one flat array. Row i of the result has its id
// in ids[i] and its components at matrix[i * dimension] onwards. The rows are counted first, so an
// oversized scope fails before memory is reserved. The statement has no ORDER BY, so callers must
// go by ids and not by position.
SearchMatrixSnapshot AppDatabase::searchMatrix(const std::optional<std::int64_t>& archive,
                                               const std::optional<std::string>& folder, bool excludePhotos,
                                               bool visibleOnly, std::int64_t dimension, std::int64_t maxRows,
                                               const CancellationToken& cancellation) const {
    // The largest int64 is refused for maxRows because the count query binds maxRows + 1, which
    // would overflow. Zero is allowed and accepts only an empty scope.
    if (dimension < 1 || dimension > kMaximumDimension || maxRows < 0 ||
        maxRows == std::numeric_limits<std::int64_t>::max())
        throw SearchLoadError(SearchLoadError::Kind::invalidDimension);
    return dbWriter().read([&](Connection& connection) {
        cancellation.throwIfCancelled();
        const auto statement = embeddingMatrixStatement(archive, folder, excludePhotos, visibleOnly);
        static constexpr std::string_view selected = "SELECT id, embedding";
        // The inner LIMIT stops the count one row past the allowance. With maxRows 1000 the answer
        // is at most 1001, which is enough to tell that the scope is too big without walking the
        // rest of it.
        const auto capacityText =
            "SELECT COUNT(*) FROM (SELECT 1" + statement.text.substr(selected.size()) + " LIMIT ?)";
        // The LIMIT parameter comes last in the text, so its value goes after the scope arguments.
        // The copy leaves the statement's own list fit for the row query below.
        Arguments capacityArguments = statement.arguments;
        capacityArguments.emplace_back(maxRows + 1);
        const std::int64_t count =
            connection.fetchOneArguments<std::int64_t>(capacityText, capacityArguments).value_or(0);

        cancellation.throwIfCancelled();
        // Dividing the limit by the dimension tests whether count * dimension fits in int64
        // without doing the multiplication that could overflow. The reservation below relies on
        // it.
        if (count > maxRows || count > std::numeric_limits<std::int64_t>::max() / dimension)
            throw SearchLoadError(SearchLoadError::Kind::overCapacity);

        SearchMatrixSnapshot snapshot;
        snapshot.ids.reserve(static_cast<std::size_t>(count));
        snapshot.matrix.reserve(static_cast<std::size_t>(count * dimension));
        const auto rowBytes = static_cast<std::size_t>(2 * dimension);
        Statement& rows = connection.cached(statement.text);
        rows.bindArguments(statement.arguments);
        while (rows.step()) {
            cancellation.throwIfCancelled();
            const auto bytes = rows.blobView(1);
            // A blob of another length, such as one from a model with a different dimension, is
            // skipped whole. Pushing its id or its values alone would shift every later row
            // against its id.
            if (bytes.size() == rowBytes) {
                // Components are stored low byte first and kept as raw 16-bit patterns: bytes 00
                // 3C become 0x3C00, which is 1.0 as a half float.
                for (std::size_t i = 0; i < rowBytes; i += 2)
                    snapshot.matrix.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
                snapshot.ids.push_back(rows.int64(0));
            }
            cancellation.throwIfCancelled();
        }
        // The cached statement outlives this call. Left on a row it would keep its read open, so
        // it is reset once the rows are used up.
        rows.reset();
        cancellation.throwIfCancelled();
        return snapshot;
    });
}

// Sums the visible vectors of a scope and scales the sum to unit length. Dividing by the row count
// first would give the same direction, so that step is left out. For (1, 0) and (0, 1) the sum is
// (1, 1) and the result about (0.707, 0.707).
std::optional<std::vector<float>> AppDatabase::searchCentroid(const std::optional<std::int64_t>& archive,
                                                              const std::optional<std::string>& folder,
                                                              bool excludePhotos, std::int64_t dimension,
                                                              const CancellationToken& cancellation) const {
    if (dimension < 1 || dimension > kMaximumDimension)
        throw SearchLoadError(SearchLoadError::Kind::invalidDimension);
    return dbWriter().read([&](Connection& connection) -> std::optional<std::vector<float>> {
        cancellation.throwIfCancelled();
        // Visible rows only: a stack of near-identical photos then counts about once and does not
        // pull the centroid towards itself.
        const auto statement = embeddingMatrixStatement(archive, folder, excludePhotos, true);
        std::vector<float> sum(static_cast<std::size_t>(dimension), 0.0f);
        std::int64_t counted = 0;
        const auto rowBytes = static_cast<std::size_t>(2 * dimension);
        Statement& rows = connection.cached(statement.text);
        rows.bindArguments(statement.arguments);
        while (rows.step()) {
            cancellation.throwIfCancelled();
            const auto bytes = rows.blobView(1);
            // One vector that is not finite would make the whole centroid NaN.
            if (bytes.size() != rowBytes || !storedHalfsAreFinite(bytes)) continue;
            const auto values = ExternalImageQuery::floatVector(bytes);
            for (std::size_t i = 0; i < values.size(); ++i) sum[i] += values[i];
            ++counted;
        }
        rows.reset();
        cancellation.throwIfCancelled();
        // No usable vector means there is no centroid, which callers can tell apart from a vector
        // of zeros.
        if (counted == 0) return std::nullopt;
        float squares = 0;
        for (const auto v : sum) squares += v * v;
        // Vectors that cancel out exactly leave a zero sum. It is returned as it is, since
        // dividing by a zero norm would fill it with NaN.
        if (squares > 0) {
            const float norm = std::sqrt(squares);
            for (auto& v : sum) v /= norm;
        }
        return sum;
    });
}

std::int64_t AppDatabase::countSearchEvidence(Connection& connection,
                                              const std::optional<std::int64_t>& archive, bool excludePhotos,
                                              const std::optional<std::string>& folder) {
    // The same condition as the matrix statement with visibleOnly off, so hidden stack members
    // count as well. Blob length is not looked at, so the number can be higher than the rows a
    // matrix load keeps for one dimension.
    std::string sql = "SELECT COUNT(*) FROM photo WHERE processingState = " PAX_STATE_SQL_COMPLETE
                      " AND embedding IS NOT NULL";
    Arguments arguments;
    appendScope(sql, arguments, archive, folder, excludePhotos);
    return connection.fetchOneArguments<std::int64_t>(sql, arguments).value_or(0);
}

// Builds two parallel lists that map each evidence row to the photo shown for it in the grid. Two
// lookup tables are read first, stack to representative and stack to video tile, and then one pass
// over the evidence picks a tile per row. It has to agree with tileIDExpression, which expresses
// the same choice in SQL for single hits.
SearchProjection AppDatabase::searchProjection(const std::optional<std::int64_t>& archive,
                                               const std::optional<std::string>& folder,
                                               bool includeDuplicates, bool excludePhotos,
                                               const CancellationToken& cancellation) const {
    return dbWriter().read([&](Connection& connection) {
        cancellation.throwIfCancelled();
        const bool folderScoped = folder && !folder->empty();
        const auto representative = representativeColumn(folder);
        std::int64_t rowCounter = 0;
        // One counter runs through all three loops, so the stride covers the total work even when
        // each loop alone is short.
        const auto countRow = [&] {
            if (++rowCounter % kCancellationStride == 0) cancellation.throwIfCancelled();
        };

        // The key is the stack plus the folder path in a folder scope, because a stack spread over
        // two folders has a representative in each. Otherwise the path is left empty and the stack
        // alone decides.
        std::map<std::pair<std::int64_t, std::string>, std::int64_t> representatives;
        // With duplicates included each ordinary photo is its own tile, so the table would not be
        // used.
        if (!includeDuplicates) {
            Arguments arguments;
            const auto filter = scopeFilter(arguments, archive, folder, excludePhotos);
            Statement& statement = connection.cached(
                "SELECT id, stackId, folderPath FROM photo\nWHERE processingState = " PAX_STATE_SQL_COMPLETE
                "\n"
                "  AND sourceRelativePath IS NULL AND " +
                representative + " = 1 AND stackId IS NOT NULL " + filter);
            statement.bindArguments(arguments);
            while (statement.step()) {
                representatives.insert_or_assign(
                    {statement.int64(1), folderScoped ? statement.text(2) : std::string()},
                    statement.int64(0));
                countRow();
            }
            statement.reset();
        }

        // Rows derived from a video have no tile of their own and are shown as their stack's
        // representative. This table ignores the scope; the scope is applied when the evidence
        // rows are read.
        std::unordered_map<std::int64_t, std::int64_t> videoTiles;
        {
            Statement& statement = connection.cached(
                "SELECT s.id AS stackID, r.id AS tileID FROM stack s JOIN photo r ON r.id = "
                "s.representativePhotoId\n"
                "WHERE s.kind = 1 AND r.processingState = " PAX_STATE_SQL_COMPLETE
                "\n  AND r.sourceRelativePath IS NULL");
            while (statement.step()) {
                videoTiles.insert_or_assign(statement.int64(0), statement.int64(1));
                countRow();
            }
            statement.reset();
        }

        // SQLite refuses to prepare a statement whose INDEXED BY names a missing index, so the
        // index is looked up before the hint is used. The hint applies only to reads without an
        // archive or folder, where no narrower condition could lead to a better index.
        std::string hint;
        if (!archive && !folderScoped &&
            connection
                .fetchOne<std::int64_t>(
                    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND tbl_name = 'photo' AND name = ?",
                    std::string("idx_photo_search_routing"))
                .has_value())
            hint = " INDEXED BY idx_photo_search_routing";
        Arguments arguments;
        const auto filter = scopeFilter(arguments, archive, folder, excludePhotos);
        // Column positions matter here: 3 is the flag chosen for the scope and 4 tells whether the
        // row was derived from another file. Sorting by id gives evidenceIDs in ascending order.
        Statement& evidence = connection.cached(
            "SELECT id, stackId, folderPath, " + representative +
            " AS visible,\n       (sourceRelativePath IS NOT NULL) AS derived\n"
            "FROM photo" +
            hint + " WHERE processingState = " PAX_STATE_SQL_COMPLETE "\n  AND embedding IS NOT NULL " +
            filter + " ORDER BY id");
        evidence.bindArguments(arguments);
        std::vector<std::int64_t> evidenceIDs;
        std::vector<std::int64_t> tileIDs;
        while (evidence.step()) {
            const auto id = evidence.int64(0);
            const auto stackId = evidence.get<std::optional<std::int64_t>>(1);
            const bool visible = evidence.int64(3) != 0;
            const bool derived = evidence.int64(4) != 0;
            std::optional<std::int64_t> tile;
            // Derived rows are tested first and leave the choice here even when no video tile is
            // found, so a frame never becomes a tile through its own representative flag.
            if (derived) {
                if (stackId)
                    if (const auto it = videoTiles.find(*stackId); it != videoTiles.end()) tile = it->second;
            } else if (includeDuplicates || visible) {
                // A photo that is its own tile. Otherwise, say photo 12 hidden in stack 3 whose
                // representative is 10, the lookup below gives evidence 12 the tile 10.
                tile = id;
            } else if (stackId) {
                const auto it =
                    representatives.find({*stackId, folderScoped ? evidence.text(2) : std::string()});
                if (it != representatives.end()) tile = it->second;
            }
            // A row without a tile is dropped from both lists, which keeps them the same length.
            // This happens when a stack's representative is not complete or lies outside the
            // scope.
            if (tile) {
                evidenceIDs.push_back(id);
                tileIDs.push_back(*tile);
            }
            countRow();
        }
        evidence.reset();
        cancellation.throwIfCancelled();
        // The revision is read on the same connection as the rows, inside the same read, so it
        // belongs to the data the lists were built from.
        return SearchProjection::make(std::move(evidenceIDs), std::move(tileIDs),
                                      catalogProjectionRevision(connection));
    });
}

// ---- search results --------------------------------------------------------------

std::string AppDatabase::tileIDExpression(bool includeDuplicates, bool folderScoped) {
    // These texts refer to the hit row as p, so the enclosing query must use that alias for photo.
    // A subquery that finds no row gives NULL, which tilesForSearchHits treats as no tile.
    const std::string video =
        "(SELECT r.id FROM stack s JOIN photo r ON r.id = s.representativePhotoId WHERE s.id = p.stackId AND "
        "s.kind = 1 AND r.processingState = " PAX_STATE_SQL_COMPLETE " AND r.sourceRelativePath IS NULL)";
    if (includeDuplicates)
        return "CASE WHEN p.sourceRelativePath IS NOT NULL THEN " + video + " ELSE p.id END";
    const std::string r = folderScoped ? "folderRepresentative" : "isRepresentative";
    // In a folder scope the match is on stack and folder path, since each folder has its own
    // representative. Otherwise the stack row names the photo directly, and the flag test added
    // below must hold for it too.
    const std::string match =
        folderScoped ? "r.stackId = p.stackId AND r.folderPath = p.folderPath"
                     : "r.id = (SELECT s.representativePhotoId FROM stack s WHERE s.id = p.stackId)";
    // The order of the WHEN branches matters: a derived row takes the video tile before its own
    // flag is looked at, just as in searchProjection.
    return "CASE WHEN p.sourceRelativePath IS NOT NULL THEN " + video + " WHEN p." + r +
           " = 1 THEN p.id ELSE (\n         SELECT r.id FROM photo r\n          WHERE " + match + " AND r." +
           r +
           " = 1\n            AND r.processingState = " PAX_STATE_SQL_COMPLETE
           " AND r.sourceRelativePath IS NULL\n     ) END";
}

// Turns scored evidence into scored tiles while keeping the order of the hits. Tiles are looked up
// in slices into a map first, because IN returns rows in no promised order, and the hits are then
// walked once.
std::vector<ScoredID> AppDatabase::tilesForSearchHits(const std::vector<ScoredID>& hits,
                                                      const std::optional<std::string>& folder,
                                                      bool includeDuplicates,
                                                      const std::optional<std::int64_t>& excluding,
                                                      const CancellationToken& cancellation) const {
    if (hits.empty()) return {};
    return dbWriter().read([&](Connection& connection) {
        InterruptibleRead interruptible(connection, cancellation);
        const auto expression = tileIDExpression(includeDuplicates, folder && !folder->empty());
        std::unordered_map<std::int64_t, std::int64_t> tiles;
        for (std::size_t start = 0; start < hits.size(); start += kHitChunk) {
            const auto end = std::min(hits.size(), start + kHitChunk);
            Statement statement = connection.prepare(
                "SELECT p.id AS evidenceID, " + expression + " AS tileID FROM photo p\nWHERE p.id IN (" +
                placeholders(end - start) + ") AND p.processingState = " PAX_STATE_SQL_COMPLETE);
            // Parameters are numbered from 1 within each slice, so hit 10000 is parameter 1 of the
            // second statement.
            for (std::size_t i = start; i < end; ++i)
                statement.bind(static_cast<int>(i - start + 1), hits[i].id);
            while (statement.step())
                if (!statement.isNull(1)) tiles.insert_or_assign(statement.int64(0), statement.int64(1));
        }
        std::vector<ScoredID> result;
        std::unordered_set<std::int64_t> emitted;
        // The first hit of a tile sets its score, so hits sorted best first give each tile its
        // best score. With 11 (0.9) and 12 (0.8) both on tile 5 and 13 (0.7) on its own tile, the
        // result is 5 (0.9) and 13 (0.7).
        for (const auto& hit : hits) {
            const auto it = tiles.find(hit.id);
            if (it == tiles.end()) continue;
            // The excluded id is compared with the tile, not the evidence, so each hit that leads
            // to that tile drops out.
            if (excluding && *excluding == it->second) continue;
            if (!emitted.insert(it->second).second) continue;
            result.push_back({it->second, hit.score});
        }
        return result;
    });
}

// Runs a caller's query over an id list and returns its first column. The list is bound as JSON
// text to parameter 1, so its length never meets the parameter limit and the SQL stays the same
// for any number of ids. An empty list is bound as "[]".
std::vector<std::int64_t> readIDsCancellable(Connection& connection, const CancellationToken& token,
                                             const std::vector<std::int64_t>& ids, const std::string& sql,
                                             const Arguments& arguments) {
    token.throwIfCancelled();
    InterruptibleRead interruptible(connection, token);
    std::string json = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % kCancellationStride == 0) token.throwIfCancelled();
        if (i) json += ',';
        json += std::to_string(ids[i]);
    }
    json += ']';
    std::vector<std::int64_t> result;
    try {
        Statement statement = connection.prepare(sql);
        statement.bind(1, json);
        // Parameter 1 is the JSON list, so the caller's arguments start at 2.
        for (std::size_t i = 0; i < arguments.size(); ++i)
            statement.bind(static_cast<int>(i + 2), arguments[i]);
        while (true) {
            // The count is zero before the first step, so the token is checked before any row is
            // read and then after each 4096 rows.
            if (result.size() % kCancellationStride == 0) token.throwIfCancelled();
            if (!statement.step()) break;
            result.push_back(statement.int64(0));
        }
    } catch (const DatabaseError& error) {
        // The token stopped the statement: that is a cancellation, not a database fault.
        if (isInterruption(error) && token.isCancelled()) throw CancelledError();
        throw;
    }
    // A stop that came after the last row still ends as a cancellation, so callers do not go on
    // with a result nobody waits for.
    token.throwIfCancelled();
    return result;
}

std::set<std::int64_t> AppDatabase::archiveIDsOfPhotos(const std::vector<std::int64_t>& ids) const {
    if (ids.empty()) return {};
    return dbWriter().read([&](Connection& connection) {
        // DISTINCT works only within one slice. The set removes archives that turn up again in a
        // later slice.
        std::set<std::int64_t> archives;
        for (std::size_t start = 0; start < ids.size(); start += kHitChunk) {
            const auto end = std::min(ids.size(), start + kHitChunk);
            Statement statement = connection.prepare("SELECT DISTINCT archiveId FROM photo WHERE id IN (" +
                                                     placeholders(end - start) + ")");
            for (std::size_t i = start; i < end; ++i) statement.bind(static_cast<int>(i - start + 1), ids[i]);
            while (statement.step()) archives.insert(statement.int64(0));
        }
        return archives;
    });
}

std::unordered_map<std::int64_t, std::int64_t> AppDatabase::archiveIDsByPhoto(
    const std::vector<std::int64_t>& ids) const {
    if (ids.empty()) return {};
    return dbWriter().read([&](Connection& connection) {
        // Ids without a photo row are absent from the map, so callers must look up with find. An
        // id repeated in another slice changes nothing, since emplace keeps the entry already
        // there.
        std::unordered_map<std::int64_t, std::int64_t> archives;
        for (std::size_t start = 0; start < ids.size(); start += kHitChunk) {
            const auto end = std::min(ids.size(), start + kHitChunk);
            Statement statement = connection.prepare("SELECT id, archiveId FROM photo WHERE id IN (" +
                                                     placeholders(end - start) + ")");
            for (std::size_t i = start; i < end; ++i) statement.bind(static_cast<int>(i - start + 1), ids[i]);
            while (statement.step()) archives.emplace(statement.int64(0), statement.int64(1));
        }
        return archives;
    });
}

// Takes every photo row of the archive, derived rows and unfinished ones included, in no set
// order.
std::vector<std::int64_t> AppDatabase::photoIDsOfArchive(Connection& connection, std::int64_t archiveId) {
    return connection.fetchColumn<std::int64_t>("SELECT id FROM photo WHERE archiveId = ?", archiveId);
}

}  // namespace pax
