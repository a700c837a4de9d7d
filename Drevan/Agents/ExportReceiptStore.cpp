/*
 * Keeps a durable SQLite history of export jobs and their items, so that what happened to each
 * item survives a restart. A job is created as running with pending items; items go to running and
 * then to an outcome, finishRemaining settles leftovers and moves the job to finalizing,
 * recordManifest stores the manifest's result, and finishJob derives the final state from the item
 * counts. That order matters, since the final state depends on both settled items and the manifest
 * error. Public calls open their own transaction, while readReceipt relies on its caller's.
 * Opening the store marks unfinished work as interrupted.
 */
#include "Agents/ExportReceiptStore.h"

#include "Database/Sqlite.h"
#include "PaxellonKit/Core/Crypto.h"

#include "AgentProtocol.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <set>

namespace pax {

using nlohmann::json;

namespace {

// Shared by readReceipt and items, so an unknown job gives the same message from both.
const char* const notFound = "Export job not found";

std::string isoSeconds(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds < 0 ? seconds - 1 : seconds);
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Keeps SQL NULL apart from an empty string, which lets the JSON objects omit a missing value.
std::optional<std::string> optionalText(const Statement& row, std::string_view column) {
    const int index = row.columnIndex(column);
    if (row.isNull(index)) return std::nullopt;
    return row.text(index);
}

std::optional<std::int64_t> optionalInteger(const Statement& row, std::string_view column) {
    const int index = row.columnIndex(column);
    if (row.isNull(index)) return std::nullopt;
    return row.int64(index);
}

// Shortens error texts before they are stored; no error stays no error.
std::optional<std::string> cut(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return firstCharacters(*text);
}

// One write transaction; rolled back when the body throws.
template <class F>
void inWrite(Connection& db, F body) {
    // Takes the write lock at the start, so a body that reads before it writes, as finishJob does,
    // cannot lose the lock race halfway. It stands outside the try because a failed begin leaves
    // nothing to roll back. Transactions do not nest, so a body must not call a method that opens
    // its own.
    db.beginImmediate();
    try {
        body();
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

// The manifest's writer escapes "/" inside strings, as readers of the format
// expect; outside strings JSON text has no "/".
std::string withEscapedSlashes(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '/') result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

// The order of the tests sets the precedence: one interrupted item outweighs cancelled ones, and
// one cancelled item outweighs failures. With 5 items and 2 failures the result is "partial"; with
// no failures but a manifest error it is "partial" too. Pending and running items are not counted
// here, so they must be settled first.
std::string finalState(const ExportReceipt& receipt) {
    if (receipt.interrupted >= 1) return "interrupted";
    if (receipt.cancelled >= 1) return "cancelled";
    if (receipt.failed == receipt.total) return "failed";
    if (receipt.failed == 0 && !receipt.manifestError) return "completed";
    return "partial";
}

}  // namespace

// Counts user-perceived characters, so an accented letter or a joined emoji is not split.
std::string firstCharacters(std::string_view text, std::size_t limit) {
    // A character takes at least one byte, so a text with no more bytes than the limit cannot
    // exceed it, and ICU is not needed.
    if (text.size() <= limit) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text.substr(0, limit));
    breaks->setText(unicode);
    // Each boundary from next() ends one character, and end trails at the last one accepted. For
    // "abcd" with limit 3 the boundaries are 1, 2, 3, 4; the loop stops on seeing 4 and end stays
    // 3, giving "abc". The offsets are UTF-16 units, so the cut is made on the converted string,
    // not on the UTF-8 input.
    std::size_t count = 0;
    int32_t end = breaks->first();
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE; next = breaks->next()) {
        if (count == limit) break;
        end = next;
        ++count;
    }
    if (count < limit) return std::string(text);
    std::string result;
    unicode.tempSubString(0, end).toUTF8String(result);
    return result;
}

// Hashes the IDs as a compact list such as "[3,5]". Order and repeats count: 5,3 gives a different
// signature from 3,5. Stored signatures are compared with fresh ones in lookup, so changing this
// text form would make earlier requests look like different exports.
std::string exportSignature(const std::vector<std::int64_t>& photoIDs) {
    std::string text = "[";
    for (std::size_t i = 0; i < photoIDs.size(); ++i) {
        if (i) text.push_back(',');
        text += std::to_string(photoIDs[i]);
    }
    text.push_back(']');
    return hexDigestString(crypto::sha256(std::string_view(text)));
}

// Optional values are left out when absent. Path and bytes appear at job level only for jobs of
// one item, because readReceipt fills them only then.
json ExportReceipt::jobObject() const {
    json object = {{"job_id", id},
                   {"sequence", sequence},
                   {"format", format},
                   {"state", state},
                   {"total", total},
                   {"completed", completed},
                   {"failed", failed},
                   {"cancelled", cancelled},
                   {"interrupted", interrupted},
                   {"created_at", isoSeconds(created)}};
    if (photoID) object["photo_id"] = *photoID;
    if (collectionID) object["collection_id"] = *collectionID;
    if (path) object["path"] = *path;
    if (bytes) object["bytes"] = *bytes;
    if (manifestPath) object["manifest_path"] = *manifestPath;
    if (manifestBytes) object["manifest_bytes"] = *manifestBytes;
    if (manifestError) object["manifest_error"] = *manifestError;
    if (error) object["error"] = *error;
    return object;
}

json ExportItemReceipt::itemObject() const {
    json object = {{"index", index}, {"photo_id", photoID}, {"state", state}};
    if (path) object["path"] = *path;
    if (bytes) object["bytes"] = *bytes;
    if (error) object["error"] = *error;
    return object;
}

// Every statement uses IF NOT EXISTS, so the script can run each time the store opens. The unique
// id keeps one request ID from naming two jobs, and AUTOINCREMENT never reuses a sequence, which
// history relies on for paging. Items are keyed by position, so the same photo may occur twice in
// a job.
const std::string& ExportReceiptStore::schemaScript() {
    static const std::string script =
        "CREATE TABLE IF NOT EXISTS export_jobs (\n"
        "  sequence INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, format TEXT NOT NULL,\n"
        "  collection_id INTEGER, photo_id INTEGER, signature TEXT NOT NULL, total INTEGER NOT NULL,\n"
        "  state TEXT NOT NULL, created REAL NOT NULL, error TEXT, manifest_path TEXT, manifest_bytes "
        "INTEGER, "
        "manifest_error TEXT);\n"
        "CREATE TABLE IF NOT EXISTS export_items (\n"
        "  job_id TEXT NOT NULL REFERENCES export_jobs(id), item_index INTEGER NOT NULL, photo_id INTEGER "
        "NOT NULL,\n"
        "  state TEXT NOT NULL, path TEXT, bytes INTEGER, error TEXT, PRIMARY KEY(job_id,item_index));\n"
        "CREATE INDEX IF NOT EXISTS export_job_states ON export_jobs(state);\n"
        "CREATE INDEX IF NOT EXISTS export_item_states ON export_items(job_id,state);";
    return script;
}

ExportReceiptStore::ExportReceiptStore(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw FileSystemError("The export history folder could not be created.", folder.string(),
                              error.value(), error.message());
    ::chmod(folder.c_str(), 0700);
    ConnectionOptions options;
    options.foreignKeys = true;
    db_ = std::make_unique<Connection>(file, options);
    // Done before WAL mode is switched on, because SQLite gives the -wal and -shm files the
    // permissions of the main file.
    if (::chmod(file.c_str(), 0600) != 0)
        throw FileSystemError("The export history could not be protected.", file.string(), errno,
                              std::strerror(errno));
    db_->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    db_->execute(schemaScript());
    // Runs at each open: work still marked unfinished belongs to a run that ended early. Items
    // come first because their subquery finds jobs by the running or finalizing state, which the
    // second update removes; swapped, no item would match. Completed items keep their receipts. A
    // job that stopped in finalizing becomes interrupted even if all its items were settled.
    inWrite(*db_, [&] {
        db_->execute(
            "UPDATE export_items SET state='interrupted', error='App stopped before a completion receipt was "
            "saved; "
            "a file may already exist. No automatic retry.' WHERE state IN ('pending','running') AND job_id "
            "IN "
            "(SELECT id FROM export_jobs WHERE state IN ('running','finalizing'))");
        db_->execute(
            "UPDATE export_jobs SET state='interrupted', error='App stopped before export finished. "
            "Completed item "
            "receipts are preserved; nothing was automatically retried.' WHERE state IN "
            "('running','finalizing')");
    });
}

ExportReceiptStore::~ExportReceiptStore() = default;

// Opens no transaction itself, so lookup, history, receipt and finishJob can call it inside
// theirs. The caller's transaction is what makes the job row and the item counts belong to the
// same moment.
ExportReceipt ExportReceiptStore::readReceipt(const std::string& jobID) {
    Statement job = db_->prepare("SELECT * FROM export_jobs WHERE id=?");
    job.bindAll(jobID);
    if (!job.step()) throw AgentError(notFound);
    ExportReceipt receipt;
    receipt.sequence = job.int64(job.columnIndex("sequence"));
    receipt.id = job.text(job.columnIndex("id"));
    receipt.format = job.text(job.columnIndex("format"));
    receipt.state = job.text(job.columnIndex("state"));
    receipt.collectionID = optionalInteger(job, "collection_id");
    receipt.photoID = optionalInteger(job, "photo_id");
    receipt.total = job.int64(job.columnIndex("total"));
    receipt.manifestPath = optionalText(job, "manifest_path");
    receipt.manifestBytes = optionalInteger(job, "manifest_bytes");
    receipt.manifestError = optionalText(job, "manifest_error");
    receipt.error = optionalText(job, "error");
    receipt.created = job.real(job.columnIndex("created"));

    // A comparison yields 0 or 1 in SQLite, so each SUM counts the matching items. For a job
    // without items SUM is NULL, which is read as 0.
    Statement counts = db_->prepare(
        "SELECT SUM(state='completed') AS completed,SUM(state='failed') AS failed,SUM(state='cancelled') AS "
        "cancelled,SUM(state='interrupted') AS interrupted FROM export_items WHERE job_id=?");
    counts.bindAll(jobID);
    if (counts.step()) {
        auto count = [&](int index) { return counts.isNull(index) ? std::int64_t{0} : counts.int64(index); };
        receipt.completed = count(0);
        receipt.failed = count(1);
        receipt.cancelled = count(2);
        receipt.interrupted = count(3);
    }
    // Only a one-item job has a single file to name; for larger jobs the paths come from items.
    if (receipt.total == 1) {
        Statement first = db_->prepare("SELECT path,bytes FROM export_items WHERE job_id=? AND item_index=0");
        first.bindAll(jobID);
        if (first.step()) {
            receipt.path = optionalText(first, "path");
            receipt.bytes = optionalInteger(first, "bytes");
        }
    }
    return receipt;
}

// Makes a repeated request harmless to send: the same ID with the same export returns the existing
// receipt, an unknown ID returns nothing, and the same ID for something else throws. A collection
// job is matched by format and collection ID alone, so a retry still matches after the
// collection's photos change. A job from a photo list is matched by its signature and must not
// name a collection.
std::optional<ExportReceipt> ExportReceiptStore::lookup(
    const std::string& requestID, const std::string& format, std::optional<std::int64_t> collectionID,
    const std::optional<std::vector<std::int64_t>>& photoIDs) {
    const char* const reused = "request_id was already used for a different export";
    db_->beginDeferred();
    try {
        std::optional<ExportReceipt> result;
        Statement stored =
            db_->prepare("SELECT format, collection_id, signature FROM export_jobs WHERE id=?");
        stored.bindAll(requestID);
        if (stored.step()) {
            if (stored.text(0) != format) throw AgentError(reused);
            const bool storedCollection = !stored.isNull(1);
            if (!storedCollection) {
                if (collectionID || !photoIDs || exportSignature(*photoIDs) != stored.text(2))
                    throw AgentError(reused);
            } else if (!collectionID || *collectionID != stored.int64(1)) {
                throw AgentError(reused);
            }
            // A SELECT left unfinished would keep its read transaction open past the commit.
            stored.reset();
            result = readReceipt(requestID);
        }
        db_->commit();
        return result;
    } catch (...) {
        db_->rollback();
        throw;
    }
}

// Job and items are written in one transaction, so no reader sees a job with some of its items
// missing. The job row goes first because items refer to it by foreign key. The signature is
// stored as given and must come from exportSignature over the same IDs, or a later lookup will not
// match.
void ExportReceiptStore::create(const std::string& requestID, const std::string& format,
                                std::optional<std::int64_t> collectionID,
                                const std::vector<std::int64_t>& photoIDs, const std::string& signature) {
    inWrite(*db_, [&] {
        const double created =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::optional<std::int64_t> single;
        // Only a one-photo job records photo_id; larger jobs leave it NULL and list their photos
        // as items.
        if (photoIDs.size() == 1) single = photoIDs.front();
        db_->execute(
            "INSERT INTO export_jobs(id,format,collection_id,photo_id,signature,total,state,created) "
            "VALUES(?,?,?,?,?,?,'running',?)",
            requestID, format, collectionID, single, signature, static_cast<std::int64_t>(photoIDs.size()),
            created);
        Statement item = db_->prepare(
            "INSERT INTO export_items(job_id,item_index,photo_id,state) VALUES(?,?,?,'pending')");
        for (std::size_t i = 0; i < photoIDs.size(); ++i) {
            item.bindAll(requestID, static_cast<std::int64_t>(i), photoIDs[i]);
            item.run();
            item.reset();
        }
    });
}

// In WAL mode NORMAL skips the disk sync on commit, which makes this frequent small update cheap.
// Losing it in a power cut costs little: the item reads as pending again, and opening the store
// treats pending and running alike. SQLite does not allow the setting to change inside a
// transaction, so it is switched around the write, and restored on failure too, because the
// outcome writes depend on FULL.
void ExportReceiptStore::markRunning(const std::string& jobID, std::int64_t index) {
    db_->execute("PRAGMA synchronous=NORMAL");
    try {
        inWrite(*db_, [&] {
            // The pending condition keeps an item that has already been settled from going back to
            // running.
            db_->execute(
                "UPDATE export_items SET state='running' WHERE job_id=? AND item_index=? AND state='pending'",
                jobID, index);
        });
    } catch (...) {
        db_->execute("PRAGMA synchronous=FULL");
        throw;
    }
    db_->execute("PRAGMA synchronous=FULL");
}

void ExportReceiptStore::finishItem(const std::string& jobID, std::int64_t index, const std::string& state,
                                    const std::optional<AgentExportResult>& result,
                                    const std::optional<std::string>& error) {
    finishItems(jobID, {ItemOutcome{index, state, result, error}});
}

// Stores a batch of outcomes in one transaction, so either all of them are recorded or none. An
// empty batch returns before taking the write lock.
void ExportReceiptStore::finishItems(const std::string& jobID, const std::vector<ItemOutcome>& outcomes) {
    if (outcomes.empty()) return;
    inWrite(*db_, [&] {
        for (const auto& outcome : outcomes) {
            std::optional<std::string> path;
            std::optional<std::int64_t> bytes;
            if (outcome.result) {
                path = outcome.result->path;
                bytes = outcome.result->bytes;
            }
            // Only a running item accepts an outcome. One that finishRemaining has already
            // cancelled keeps that state when a late result arrives, and an item must pass through
            // markRunning before its result can be stored.
            db_->execute(
                "UPDATE export_items SET state=?,path=?,bytes=?,error=? WHERE job_id=? AND item_index=? AND "
                "state='running'",
                outcome.state, path, bytes, cut(outcome.error), jobID, outcome.index);
        }
    });
}

void ExportReceiptStore::finishRemaining(const std::string& jobID, const std::string& state,
                                         const std::optional<std::string>& error) {
    // Any state other than "cancelled" settles the leftovers as interrupted.
    const std::string itemState = state == "cancelled" ? "cancelled" : "interrupted";
    const std::string itemError =
        error ? *error
              : (itemState == "cancelled" ? "Export cancelled before completion" : "Export interrupted");
    // Settles what is pending or running and moves the job to finalizing in the same step, even
    // when nothing was left over. Without an error the items get the default text, while the job's
    // own error is set to NULL.
    inWrite(*db_, [&] {
        db_->execute(
            "UPDATE export_items SET state=?,error=? WHERE job_id=? AND state IN ('pending','running')",
            itemState, firstCharacters(itemError), jobID);
        db_->execute("UPDATE export_jobs SET state='finalizing',error=? WHERE id=?", error, jobID);
    });
}

// Writes all three columns each time, so a success clears an earlier error and a failure clears an
// earlier path. It leaves the job's state alone; finishJob reads the error, so this has to come
// first.
void ExportReceiptStore::recordManifest(const std::string& jobID,
                                        const std::optional<AgentExportResult>& result,
                                        const std::optional<std::string>& error) {
    std::optional<std::string> path;
    std::optional<std::int64_t> bytes;
    if (result) {
        path = result->path;
        bytes = result->bytes;
    }
    const auto text = cut(error);
    inWrite(*db_, [&] {
        db_->execute("UPDATE export_jobs SET manifest_path=?,manifest_bytes=?,manifest_error=? WHERE id=?",
                     path, bytes, text, jobID);
    });
}

// Reads the counts and writes the state under one write lock, so no item can change in between.
void ExportReceiptStore::finishJob(const std::string& jobID) {
    inWrite(*db_, [&] {
        const auto receipt = readReceipt(jobID);
        db_->execute("UPDATE export_jobs SET state=? WHERE id=?", finalState(receipt), jobID);
    });
}

// A read transaction around the job row and its counts gives both from one snapshot.
ExportReceipt ExportReceiptStore::receipt(const std::string& jobID) {
    db_->beginDeferred();
    try {
        auto result = readReceipt(jobID);
        db_->commit();
        return result;
    } catch (...) {
        db_->rollback();
        throw;
    }
}

// Returns jobs newest first. The cursor is a sequence number, not an offset, so jobs added between
// two calls do not shift the pages. Without a cursor the largest integer stands in, and the
// listing starts at the newest job.
ReceiptPage<ExportReceipt> ExportReceiptStore::history(std::int64_t limit,
                                                       std::optional<std::int64_t> before) {
    if (limit < 1 || limit > 100) throw AgentError("History limit must be between 1 and 100");
    db_->beginDeferred();
    try {
        ReceiptPage<ExportReceipt> page;
        std::vector<std::pair<std::string, std::int64_t>> rows;
        {
            Statement select = db_->prepare(
                "SELECT id,sequence FROM export_jobs WHERE sequence < ? ORDER BY sequence DESC LIMIT ?");
            // Asks for one row more than wanted, to learn whether another page exists without a
            // second query.
            select.bindAll(before.value_or(std::numeric_limits<std::int64_t>::max()), limit + 1);
            while (select.step()) rows.emplace_back(select.text(0), select.int64(1));
        }
        const std::size_t shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
        for (std::size_t i = 0; i < shown; ++i) page.rows.push_back(readReceipt(rows[i].first));
        // The cursor is the last row shown, as the query takes sequences strictly below it. With
        // limit 2 and sequences 9, 8, 7, the page holds 9 and 8, next is 8, and the following call
        // starts at 7. The limit is at least 1, so shown - 1 is a valid index here.
        if (rows.size() > static_cast<std::size_t>(limit)) page.next = rows[shown - 1].second;
        db_->commit();
        return page;
    } catch (...) {
        db_->rollback();
        throw;
    }
}

// The offset is an item_index. Indexes run from 0 without gaps, as create assigns them, so the
// next offset is simply offset plus limit.
ReceiptPage<ExportItemReceipt> ExportReceiptStore::items(const std::string& jobID, std::int64_t limit,
                                                         std::int64_t offset) {
    if (limit < 1 || limit > 100 || offset < 0)
        throw AgentError("Item limit must be 1...100 and offset nonnegative");
    db_->beginDeferred();
    try {
        // Tells an unknown job, which is an error, from a known one with no items at this offset,
        // which is an empty page.
        if (!db_->fetchOne<std::int64_t>("SELECT EXISTS(SELECT 1 FROM export_jobs WHERE id=?)", jobID)
                 .value_or(0))
            throw AgentError(notFound);
        ReceiptPage<ExportItemReceipt> page;
        Statement select = db_->prepare(
            "SELECT * FROM export_items WHERE job_id=? AND item_index>=? ORDER BY item_index LIMIT ?");
        select.bindAll(jobID, offset, limit + 1);
        std::int64_t count = 0;
        while (select.step()) {
            // The extra row only proves that more follow. With limit 100 and offset 0, the 101st
            // row sets next to 100 and is not added.
            if (++count > limit) {
                page.next = offset + limit;
                break;
            }
            ExportItemReceipt item;
            item.index = select.int64(select.columnIndex("item_index"));
            item.photoID = select.int64(select.columnIndex("photo_id"));
            item.state = select.text(select.columnIndex("state"));
            item.path = optionalText(select, "path");
            item.bytes = optionalInteger(select, "bytes");
            item.error = optionalText(select, "error");
            page.rows.push_back(std::move(item));
        }
        select.reset();
        db_->commit();
        return page;
    } catch (...) {
        db_->rollback();
        throw;
    }
}

// Builds the manifest text from the stored receipts. The receipt and each page of items are read
// in separate transactions, so the head and the entries agree only once the items have stopped
// changing.
std::string ExportReceiptStore::manifest(const std::string& jobID) {
    const ExportReceipt stored = receipt(jobID);
    json head = stored.jobObject();
    // The stored state stays running or finalizing until finishJob, so the outcome is worked out
    // here from the counts.
    head["state"] = finalState(stored);
    if (stored.collectionID) {
        head["order"] = "added_to_collection_desc";
        head["orderTieBreak"] = "membership_rowid_desc";
        head["coverSource"] = "derived_first_in_collection_order";
        head["designatedCoverPhotoID"] = nullptr;
        // The item at index 0 is the first photo in the job's order, which is what the cover is
        // derived from; a job without items gets no coverPhotoID.
        const auto first = items(jobID, 1, 0);
        if (!first.rows.empty()) head["coverPhotoID"] = first.rows.front().photoID;
    } else {
        head["order"] = "requested_photo_ids";
    }
    head["schema_version"] = 1;
    std::string text;
    if (!AgentProtocol::tryWriteJson(head, text)) throw AgentError("Export manifest could not be written");
    text = withEscapedSlashes(text);
    // Removes the closing brace so that the entries can be appended as text, page by page. The
    // head always has fields, so the comma that follows is valid, and the brace is put back after
    // the last entry.
    text.pop_back();
    text += ",\"entries\":[";
    bool first = true;
    std::int64_t offset = 0;
    for (;;) {
        const auto page = items(jobID, 100, offset);
        for (const auto& item : page.rows) {
            if (!first) text.push_back(',');
            first = false;
            std::string entry;
            if (!AgentProtocol::tryWriteJson(item.itemObject(), entry))
                throw AgentError("Export manifest could not be written");
            text += withEscapedSlashes(entry);
            // Measured after slashes are escaped, so the added backslashes count towards the cap.
            // Exceeding it loses only the manifest text; the receipts in the database are
            // untouched.
            if (text.size() > manifestCap)
                throw AgentError("Export manifest exceeds 16 MiB; durable item receipts remain available");
        }
        if (!page.next) break;
        offset = *page.next;
    }
    text += "]}";
    return text;
}

}  // namespace pax
