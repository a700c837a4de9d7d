/*
 * Builds the SQL text and arguments that narrow and order search hits, and counts the hits of a
 * ranked list that reach a score. Both statements grow from one base whose first placeholder takes
 * a JSON array of ids. Filter clauses and their arguments must be added in the same order, because
 * SQLite binds placeholders by position.
 */
#include "Browse/SearchPreparation.h"

namespace pax {

namespace {

constexpr const char* baseStatement = "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?))";

void appendValues(Arguments& arguments, const std::set<QString>& values) {
    for (const auto& value : values) arguments.emplace_back(value.toStdString());
}

// The id ends each order, so rows with equal dates, names or sizes still have a fixed sequence.
// Within a pair such as largest and smallest it runs opposite ways, which makes one the exact
// reverse of the other.
const char* ordering(PhotoSort sort) {
    switch (sort) {
        case PhotoSort::relevance:
        case PhotoSort::dateAddedNewest:
            return " ORDER BY fileModifiedAt DESC, id DESC";
        case PhotoSort::dateAddedOldest:
            return " ORDER BY fileModifiedAt ASC, id ASC";
        case PhotoSort::captureNewest:
            return " ORDER BY capturedAt DESC, id DESC";
        case PhotoSort::captureOldest:
            return " ORDER BY capturedAt ASC, id ASC";
        case PhotoSort::nameAZ:
            return " ORDER BY fileName ASC, id ASC";
        case PhotoSort::nameZA:
            return " ORDER BY fileName DESC, id DESC";
        case PhotoSort::largest:
            return " ORDER BY fileSize DESC, id ASC";
        case PhotoSort::smallest:
            return " ORDER BY fileSize ASC, id DESC";
    }
    return " ORDER BY fileModifiedAt DESC, id DESC";
}

}  // namespace

std::int64_t relevanceCut(const std::vector<ScoredID>& ranked, float threshold) {
    std::size_t lower = 0;
    std::size_t upper = ranked.size();
    // Hits before lower reach the threshold, hits from upper on do not. For scores 0.9, 0.7, 0.5
    // and threshold 0.7, lower moves to 2, then upper drops to 2, the result. An empty list gives
    // 0.
    while (lower < upper) {
        const auto middle = lower + (upper - lower) / 2;
        if (ranked[middle].score >= threshold)
            lower = middle + 1;
        else
            upper = middle;
    }
    return static_cast<std::int64_t>(lower);
}

bool SearchFilterValues::excludesEverything() const {
    return (extensions && extensions->empty()) || (cameras && cameras->empty()) ||
           (lenses && lenses->empty());
}

IDStatement searchFilterStatement(const SearchFilterValues& values) {
    IDStatement statement{baseStatement, {}};
    auto& sql = statement.sql;
    if (values.mediaType == MediaFilter::photos)
        sql += " AND videoTimeSeconds IS NULL";
    else if (values.mediaType == MediaFilter::videos)
        sql += " AND videoTimeSeconds IS NOT NULL";
    if (values.extensions) {
        const auto marks = placeholders(values.extensions->size());
        sql +=
            " AND (fileExtension IN (" + marks +
            ") OR (stackId IS NOT NULL AND stackId IN (SELECT stackId FROM photo WHERE stackId IS NOT NULL "
            "AND fileExtension IN (" +
            marks + "))))";
        // The marks appear twice in the clause, for the row itself and for its stack, so two
        // extensions need four arguments.
        appendValues(statement.arguments, *values.extensions);
        appendValues(statement.arguments, *values.extensions);
    }
    // An empty set adds no clause and so would not narrow; excludesEverything() has to be asked
    // beforehand.
    if (values.cameras && !values.cameras->empty()) {
        sql += " AND cameraModel IN (" + placeholders(values.cameras->size()) + ")";
        appendValues(statement.arguments, *values.cameras);
    }
    if (values.lenses && !values.lenses->empty()) {
        sql += " AND lensModel IN (" + placeholders(values.lenses->size()) + ")";
        appendValues(statement.arguments, *values.lenses);
    }
    // Dates in the form the catalogue writes capturedAt in, so they compare as stored.
    if (values.capturedFrom) {
        // A row whose capturedAt is NULL fails this comparison and drops out.
        sql += " AND capturedAt >= ?";
        statement.arguments.emplace_back(formatDatabaseDate(*values.capturedFrom));
    }
    if (values.capturedTo) {
        sql += " AND capturedAt <= ?";
        statement.arguments.emplace_back(formatDatabaseDate(*values.capturedTo));
    }
    sql += " ORDER BY fileModifiedAt DESC, id DESC";
    return statement;
}

std::string searchSortStatement(PhotoSort sort) {
    return std::string(baseStatement) + ordering(sort);
}

}  // namespace pax
