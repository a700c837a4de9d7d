// Video transcripts, the transcription failure budget, and the FTS5 searches of
// transcripts and file names ranked with bm25.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/SearchTypes.h"
#include "Database/TranscriptWord.h"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

namespace pax {

using namespace catalog;

namespace {

// searchText: the transcript without ASCII apostrophes and U+2019, so that a
// word matches however its apostrophe was written.
std::string withoutApostrophes(std::string_view text) {
    // The three UTF-8 bytes of the curly apostrophe, compared as bytes because the text is never
    // decoded here.
    static constexpr std::string_view rightQuote = "\xE2\x80\x99";
    std::string result;
    result.reserve(text.size());
    // No step in the loop header: each branch advances by the bytes it consumed, so "don't"
    // becomes "dont" with either apostrophe. Near the end substr yields fewer than three bytes,
    // which cannot equal the quote, so nothing is read past the text.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            ++i;
        } else if (text.substr(i, rightQuote.size()) == rightQuote) {
            i += rightQuote.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Marks count as part of a word, so a combining accent stays with its letter instead of splitting
// the word in two.
bool isAlphanumeric(char32_t codePoint) {
    return QChar::isLetter(codePoint) || QChar::isMark(codePoint) || QChar::isNumber(codePoint);
}

// Counts characters as a reader sees them, not UTF-16 units: "e" followed by a combining accent is
// 1. An empty string gives 0.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Makes the statement interruptible through the token while it lives; the
// progress handler goes with it whatever happened.
class Interruptible {
public:
    Interruptible(Connection& connection, const CancellationToken& token)
        : connection_(connection), installed_(token.canBeCancelled()) {
        if (!installed_) return;
        // Checked before the handler is installed: a token cancelled earlier throws here and no
        // SQL runs. The destructor does not run after this throw, and there is nothing to remove
        // yet.
        token.throwIfCancelled();
        // SQLite calls the handler about once per 10000 virtual machine instructions, and a true
        // result interrupts the running statement. The lambda holds its own copy of the token, so
        // it does not depend on the caller's reference.
        connection_.setProgressHandler(10000, [token] { return token.isCancelled(); });
    }
    ~Interruptible() {
        if (installed_) connection_.setProgressHandler(0, {});
    }
    // A copy would remove the handler in its destructor while the first object still relied on it.
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

private:
    Connection& connection_;
    bool installed_;
};

// Runs a query that must return columns named id and score, and keeps the rows in the order SQL
// delivers them. The score is narrowed from double to float.
std::vector<ScoredID> scoredRows(Connection& connection, const std::string& sql, const Arguments& arguments) {
    Statement statement = connection.prepare(sql);
    statement.bindArguments(arguments);
    std::vector<ScoredID> hits;
    while (statement.step())
        hits.push_back(
            {statement.get<std::int64_t>("id"), static_cast<float>(statement.get<double>("score"))});
    return hits;
}

}  // namespace

// Replaces the stored transcript of each entry and marks its photo as transcribed. An entry with
// empty text ends up with no transcript row but still gets transcribedAt, so "transcribed, nothing
// said" differs from "not transcribed yet". If a photoId occurs twice, the later entry wins.
void AppDatabase::saveTranscripts(const std::vector<VideoTranscriptEntry>& entries) const {
    if (entries.empty()) return;
    const Date stamp = now();
    dbWriter().write([&](Connection& connection) {
        for (const auto& entry : entries) {
            // Deleting first lets the plain INSERT serve new and repeated transcriptions alike,
            // and clears an old transcript when the new text is empty.
            connection.execute("DELETE FROM videotranscript WHERE photoId = ?", entry.photoId);
            if (!entry.text.empty())
                connection.execute(
                    "INSERT INTO videotranscript (photoId, text, language, words, searchText) VALUES (?, ?, "
                    "?, ?, ?)",
                    entry.photoId, entry.text, entry.language, entry.words, withoutApostrophes(entry.text));
            // Success also resets the failure count, so earlier failures no longer use up the
            // budget.
            connection.execute(
                "UPDATE photo SET transcribedAt = ?, transcriptionFailureCount = 0 WHERE id = ?", stamp,
                entry.photoId);
        }
    });
}

// Adds one failure, capped at transcriptionFailureLimit, and returns the resulting count. A photo
// that already has transcribedAt keeps its count, and an unknown photoId returns 0.
std::int64_t AppDatabase::recordTranscriptionFailure(std::int64_t photoId) const {
    return dbWriter().write([&](Connection& connection) {
        connection.execute(
            "UPDATE photo\nSET transcriptionFailureCount = MIN(transcriptionFailureCount + 1, ?)\nWHERE id = "
            "? AND "
            "transcribedAt IS NULL",
            transcriptionFailureLimit, photoId);
        // Read in the same write block as the update, so the result includes the failure just
        // recorded.
        return connection
            .fetchOne<std::int64_t>("SELECT transcriptionFailureCount FROM photo WHERE id = ?", photoId)
            .value_or(0);
    });
}

std::optional<std::string> AppDatabase::transcriptText(Connection& connection, std::int64_t photoId) {
    return connection.fetchOne<std::string>("SELECT text FROM videotranscript WHERE photoId = ?", photoId);
}

std::optional<std::vector<TranscriptWord>> AppDatabase::transcriptWords(std::int64_t photoId) const {
    return dbWriter().read([&](Connection& connection) -> std::optional<std::vector<TranscriptWord>> {
        const auto words =
            connection.fetchOne<std::string>("SELECT words FROM videotranscript WHERE photoId = ?", photoId);
        // No transcript row gives nullopt without any decoding.
        if (!words) return std::nullopt;
        return decodeTranscriptWords(*words);
    });
}

bool AppDatabase::hasTranscripts(Connection& connection) {
    // EXISTS stops at the first row, so the cost does not grow with the number of transcripts.
    return connection.fetchOne<std::int64_t>("SELECT EXISTS(SELECT 1 FROM videotranscript)").value_or(0) != 0;
}

// Turns typed text into an FTS5 expression in which every term must match as a prefix. "Don't
// stop, a 2nd" gives the pieces dont, stop, an empty one, a and 2nd, and the result "dont"*
// "stop"* "2nd"*. The result is empty when no term has two characters.
std::string AppDatabase::fullTextPrefixQuery(std::string_view searchText) {
    QString text = QString::fromUtf8(searchText.data(), static_cast<qsizetype>(searchText.size()));
    // The same apostrophes are dropped as in searchText; otherwise "don't" would split into "don"
    // and "t" and miss the stored "dont".
    text.remove(QChar(u'\'')).remove(QChar(u'\u2019'));
    text = text.toLower();

    std::vector<QString> pieces;
    QString piece;
    // Walks whole code points, so a letter outside the basic plane is not tested as two surrogate
    // halves.
    for (const char32_t codePoint : text.toUcs4()) {
        if (isAlphanumeric(codePoint)) {
            piece += QString::fromUcs4(&codePoint, 1);
        } else {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    // The last word has no separator after it to push it.
    pieces.push_back(piece);

    // Each term is an FTS5 string followed by "*": even a word FTS5 would read as
    // an operator or column name is only ever a prefix term.
    std::string query;
    for (const auto& word : pieces) {
        // Drops the empty pieces left by neighbouring separators, and single characters, whose
        // prefixes would match very many rows.
        if (graphemeCount(word) <= 1) continue;
        if (!query.empty()) query += ' ';
        // A piece holds only letters, marks and numbers, so it cannot contain a double quote that
        // would need escaping.
        query += '"';
        query += word.toStdString();
        query += "\"*";
    }
    return query;
}

std::vector<ScoredID> AppDatabase::searchTranscripts(
    Connection& connection, const CancellationToken& cancellation, const std::string& matchExpression,
    const std::optional<std::int64_t>& archive, const std::optional<std::int64_t>& excludedArchive,
    const std::optional<std::string>& folder, std::int64_t limit) {
    // Declared before the statement is prepared, so the handler covers the whole run and goes only
    // after the rows are read.
    Interruptible interruptible(connection, cancellation);
    // bm25 gives better matches lower values. The score is negated so that higher is better for
    // callers, while ORDER BY uses the raw value ascending to put the best first.
    std::string sql =
        std::string(
            "SELECT p.id AS id, -bm25(videotranscript_ft) AS score\nFROM videotranscript_ft\nJOIN photo "
            "p ON p.id = videotranscript_ft.rowid\nWHERE videotranscript_ft MATCH ? AND "
            "p.processingState = ") +
        "4";
    // Arguments are bound by position, so each condition added below must append its values in the
    // same order as its placeholders.
    Arguments arguments{matchExpression};
    if (archive) {
        sql += " AND p.archiveId = ?";
        arguments.emplace_back(*archive);
    }
    if (excludedArchive) {
        sql += " AND p.archiveId <> ?";
        arguments.emplace_back(*excludedArchive);
    }
    if (folder && !folder->empty()) {
        sql += " AND p.relativePath >= ? AND p.relativePath < ?";
        arguments.emplace_back(folderLowerBound(*folder));
        arguments.emplace_back(folderUpperBound(*folder));
    }
    sql += " ORDER BY bm25(videotranscript_ft) LIMIT ?";
    arguments.emplace_back(limit);
    return scoredRows(connection, sql, arguments);
}

std::vector<ScoredID> AppDatabase::searchFileNames(std::string_view searchText,
                                                   const std::optional<std::int64_t>& archive,
                                                   const std::optional<std::string>& folder,
                                                   const std::optional<std::int64_t>& excludedArchive,
                                                   bool includeDuplicates, std::int64_t limit,
                                                   const CancellationToken& cancellation) const {
    const std::string match = fullTextPrefixQuery(searchText);
    // Text without a usable term finds nothing and does not even start a read.
    if (match.empty()) return {};
    const bool folderScoped = folder && !folder->empty();
    return dbWriter().read([&](Connection& connection) {
        Interruptible interruptible(connection, cancellation);
        // Several matching rows can yield the same tile id, or none at all, so this inner query
        // only collects candidates and the outer one groups them.
        std::string inner = "SELECT " + tileIDExpression(includeDuplicates, folderScoped) +
                            " AS id,\n       -bm25(photo_ft) AS score\nFROM photo_ft\nJOIN photo p ON p.id = "
                            "photo_ft.rowid\nWHERE photo_ft MATCH ? AND p.processingState = " +
                            "4" + " AND p.sourceRelativePath IS NULL";
        Arguments arguments{match};
        if (archive) {
            inner += " AND p.archiveId = ?";
            arguments.emplace_back(*archive);
        }
        if (excludedArchive) {
            inner += " AND p.archiveId <> ?";
            arguments.emplace_back(*excludedArchive);
        }
        if (folderScoped) {
            inner += " AND p.relativePath >= ? AND p.relativePath < ?";
            arguments.emplace_back(folderLowerBound(*folder));
            arguments.emplace_back(folderUpperBound(*folder));
        }
        inner += " ORDER BY bm25(photo_ft) LIMIT ?";
        // Grouping can shrink the result, so without duplicates the inner query fetches eight
        // times as many: a limit of 50 reads up to 400 matches. The second limit belongs to the
        // outer query, whose placeholder comes last.
        arguments.emplace_back(includeDuplicates ? limit : 8 * limit);
        arguments.emplace_back(limit);
        // Each tile keeps the score of its best match, and the order is set again because grouping
        // does not preserve the inner one.
        const std::string sql = "SELECT id, MAX(score) AS score FROM (" + inner +
                                ")\nWHERE id IS NOT NULL GROUP BY id ORDER BY score DESC LIMIT ?";
        return scoredRows(connection, sql, arguments);
    });
}

}  // namespace pax
