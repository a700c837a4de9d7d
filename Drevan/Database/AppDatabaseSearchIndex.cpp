// The search-index revision: reading the counters, append snapshots and the
// rebuild of both vector stores from one read snapshot.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/ProcessingStateSql.h"
#include "Database/SearchIndexRevision.h"
#include "Database/SearchTypes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pax {

namespace {

// The largest dimension whose byte length, 2 * dimension, still fits in int64: twice this value is
// 2^63 - 2.
constexpr std::int64_t kMaximumIndexDimension = (std::int64_t{1} << 62) - 1;
// A full slice binds 501 parameters: 500 ids and the expected blob length.
constexpr std::size_t kSnapshotChunk = 500;
constexpr std::int64_t kClusterThreshold = 50000;

// Any kind other than missingRevision gets the second name, so a new kind needs its own branch
// here.
const char* revisionErrorName(SearchIndexRevisionError::Kind kind) {
    return kind == SearchIndexRevisionError::Kind::missingRevision ? "missingRevision"
                                                                   : "incompatibleDimensions";
}

}  // namespace

SearchIndexRevisionError::SearchIndexRevisionError(Kind kind)
    : Error({}, revisionErrorName(kind)), kind_(kind) {}

// The keys are what fromJSON looks for, so both must change together. The library writes them in
// alphabetical order, for example {"destructiveRevision":1,"identity":"a","revision":5}.
std::string SearchIndexRevision::toJSON() const {
    return nlohmann::json{
        {"identity", identity}, {"revision", revision}, {"destructiveRevision", destructiveRevision}}
        .dump();
}

SearchIndexRevision SearchIndexRevision::fromJSON(std::string_view json) {
    // With exceptions off, text that does not parse gives a discarded value. That is not an object
    // either, so broken text and a plain array both end in the same DecodingError.
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) throw DecodingError("search index revision is not a JSON object");
    const auto field = [&](const char* key) -> const nlohmann::json& {
        const auto it = parsed.find(key);
        if (it == parsed.end()) throw DecodingError(std::string("search index revision lacks ") + key);
        return *it;
    };
    // These are references into parsed, so the values are copied out before it goes away. Keys not
    // asked for here are ignored.
    const auto& identity = field("identity");
    const auto& revision = field("revision");
    const auto& destructive = field("destructiveRevision");
    // A number such as 3.0 is a float to the parser and is refused, even though its value is
    // whole.
    if (!identity.is_string() || !revision.is_number_integer() || !destructive.is_number_integer())
        throw DecodingError("search index revision has a value of the wrong kind");
    return {identity.get<std::string>(), revision.get<std::int64_t>(), destructive.get<std::int64_t>()};
}

SearchIndexRevision AppDatabase::readSearchIndexRevision(Connection& connection) {
    Statement& statement = connection.cached(
        "SELECT identity, revision, destructiveRevision FROM search_index_revision WHERE singleton = 1");
    // The statement is shared through the cache, and an earlier use may have left it partway. The
    // reset makes the step below start at the first row.
    statement.reset();
    if (!statement.step()) {
        statement.reset();
        throw SearchIndexRevisionError(SearchIndexRevisionError::Kind::missingRevision);
    }
    // The values are copied before the reset, because column data does not outlive the row. The
    // missing row above also resets first, so that the throw leaves no open read behind.
    SearchIndexRevision revision{statement.text(0), statement.int64(1), statement.int64(2)};
    statement.reset();
    return revision;
}

SearchIndexRevision AppDatabase::searchIndexRevision() const {
    return dbWriter().read([](Connection& connection) { return readSearchIndexRevision(connection); });
}

SearchIndexAppendSnapshot AppDatabase::searchIndexAppendSnapshot(const std::vector<std::int64_t>& ids,
                                                                 std::int64_t dimension) const {
    if (dimension < 1 || dimension > kMaximumIndexDimension)
        throw SearchIndexRevisionError(SearchIndexRevisionError::Kind::incompatibleDimensions);
    // Sorting and removing repeats before slicing means no id can fall into two slices. Slices run
    // upwards and each is read in id order, so both result lists are ascending without repeats.
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return dbWriter().read([&](Connection& connection) {
        SearchIndexAppendSnapshot snapshot;
        // Read in the same read as the rows, so the snapshot says which revision its vectors
        // belong to. An empty id list still returns the revision.
        snapshot.revision = readSearchIndexRevision(connection);
        for (std::size_t start = 0; start < sorted.size(); start += kSnapshotChunk) {
            const auto end = std::min(sorted.size(), start + kSnapshotChunk);
            Statement& statement = connection.cached(
                "SELECT id, embedding, processingState, isRepresentative, videoTimeSeconds FROM photo\nWHERE "
                "id IN (" +
                placeholders(end - start) +
                ") AND embedding IS NOT NULL AND LENGTH(embedding) = ? ORDER BY id");
            statement.reset();
            int index = 1;
            for (std::size_t i = start; i < end; ++i) statement.bind(index++, sorted[i]);
            // The length is the last parameter, after the ids. Rows of another size are left out
            // by the query: for dimension 512 only blobs of 1024 bytes come back.
            statement.bind(index, 2 * dimension);
            while (statement.step()) {
                const auto id = statement.int64(0);
                // The number has to select the same rows as the state condition in
                // rebuildSearchIndexes. Otherwise an append and a rebuild would fill the evidence
                // store differently.
                const bool evidence = statement.int64(2) == 4;
                const bool legacy = statement.int64(3) != 0 || !statement.isNull(4);
                if (!evidence && !legacy) continue;
                auto bytes = statement.blob(1);
                // One row can belong to both lists. Evidence takes a copy first, and only then may
                // the legacy list move the bytes away.
                if (evidence) snapshot.evidence.emplace_back(id, bytes);
                if (legacy) snapshot.legacy.emplace_back(id, std::move(bytes));
            }
            statement.reset();
        }
        return snapshot;
    });
}

SearchIndexRevision AppDatabase::rebuildSearchIndexes(SearchVectorStore& evidence,
                                                      SearchVectorStore& legacy) const {
    // Both stores are filled with one expected blob length, so they must agree on the dimension.
    // The check comes before either is touched.
    const auto dimension = evidence.dimension();
    if (dimension != legacy.dimension() || dimension < 1 || dimension > kMaximumIndexDimension)
        throw SearchIndexRevisionError(SearchIndexRevisionError::Kind::incompatibleDimensions);
    return dbWriter().read([&](Connection& connection) {
        // The revision and the rows come from one snapshot, so the result
        // describes exactly what was written whatever the writer does meanwhile.
        const auto revision = readSearchIndexRevision(connection);
        // Hands the store a function that yields one row per call and nullopt at the end, so the
        // vectors never have to be held in memory together by this method. The function refers to
        // the local cursor, so it must not be called after rebuild returns. The condition is
        // pasted into the SQL and has to be fixed text.
        const auto rebuildStore = [&](SearchVectorStore& store, const char* condition) {
            Statement cursor =
                connection.prepare(std::string("SELECT id, embedding FROM photo WHERE embedding IS NOT "
                                               "NULL\n  AND LENGTH(embedding) = ? "
                                               "AND ") +
                                   condition + " ORDER BY id");
            cursor.bind(1, 2 * dimension);
            store.rebuild(
                [&]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
                    if (!cursor.step()) return std::nullopt;
                    return std::make_pair(cursor.int64(0), cursor.blob(1));
                },
                kClusterThreshold);
        };
        rebuildStore(evidence, "processingState = " PAX_STATE_SQL_COMPLETE);
        // The parentheses keep the OR inside the condition. Without them rows with a video time
        // would get past the null and length checks. The caller receives the revision only after
        // both stores are done; if this second rebuild throws, the first store has already been
        // rebuilt.
        rebuildStore(legacy, "(isRepresentative = 1 OR videoTimeSeconds IS NOT NULL)");
        return revision;
    });
}

}  // namespace pax
