/*
 * Wraps the SQLite C API in owning objects: a Connection holds the database handle, a Statement
 * one prepared statement. A query runs from Connection::cached or a Statement constructor through
 * binding to step, and its columns are read after a step that returned true, before the next step
 * or reset. SQLite failures surface as DatabaseError, values of the wrong kind as DecodingError.
 * Statements are finalized before their connection closes, and a connection must not be used by
 * two threads at once, because it is opened without SQLite's own mutex.
 */
#include "Database/Sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace pax {

// The base class is initialised before the members, so message and sql are still whole when the
// text is composed and are moved from afterwards.
DatabaseError::DatabaseError(int resultCode, std::string message, std::string sql,
                             const std::string& databasePath, int systemError)
    : Error("The library database reported an error.",
            "SQLite error " + std::to_string(resultCode) + ": " + message + (sql.empty() ? "" : " - " + sql)),
      resultCode_(resultCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {
    // SQLite reports ENOSPC as SQLITE_FULL, but a quota's EDQUOT as a plain write error.
    const int primary = resultCode & 0xff;
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10,
    // SQLITE_IOERR. The system error is consulted for I/O errors alone.
    if (primary == SQLITE_FULL ||
        (primary == SQLITE_IOERR && (systemError == ENOSPC || systemError == EDQUOT)))
        markDiskFull(databasePath);
}

// Has to run before another call on the same handle, since the code and system error it reads
// describe the latest failure. A null file name becomes an empty path.
DatabaseError DatabaseError::lastOf(sqlite3* database, std::string message, std::string sql) {
    const char* file = sqlite3_db_filename(database, "main");
    return DatabaseError(sqlite3_extended_errcode(database), std::move(message), std::move(sql),
                         file ? std::string(file) : std::string(), sqlite3_system_errno(database));
}

// Separates failures tied to what the statement was given (constraint, type, size, parameter
// index) from those of the surroundings, such as a busy or full database, which take the default
// branch.
bool DatabaseError::refusedTheValues() const noexcept {
    switch (primaryResultCode()) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

DecodingError::DecodingError(std::string detail)
    : Error("The library database holds a value that could not be read.", std::move(detail)) {}

// ---- Statement -------------------------------------------------------------

Statement::Statement(Connection& connection, std::string_view sql)
    : database_(connection.handle()), sql_(sql) {
    const char* tail = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused, so it avoids
    // the small lookaside memory meant for short-lived objects.
    const int rc = sqlite3_prepare_v3(database_, sql_.data(), static_cast<int>(sql_.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement_, &tail);
    if (rc != SQLITE_OK) connection.throwLastError(sql_);
    // Text holding nothing but blanks or comments prepares without an error yet yields a null
    // handle. Refusing it here lets the other methods count on a handle.
    if (!statement_) throw DatabaseError(SQLITE_MISUSE, "empty statement", sql_);
}

Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

// Taking the handle with exchange leaves null behind, so the destructor of the moved-from object
// does not finalize a statement that now belongs here.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_),
      statement_(std::exchange(other.statement_, nullptr)),
      sql_(std::move(other.sql_)),
      columnIndexes_(std::move(other.columnIndexes_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Overwriting the handle without finalizing it would leak the old statement. The
        // self-assignment test keeps this from destroying the statement that is to be kept.
        if (statement_) sqlite3_finalize(statement_);
        database_ = other.database_;
        statement_ = std::exchange(other.statement_, nullptr);
        sql_ = std::move(other.sql_);
        columnIndexes_ = std::move(other.columnIndexes_);
    }
    return *this;
}

// Covers the bind calls, where parameters count from 1: an index outside the statement's
// parameters gives SQLITE_RANGE and throws here.
void Statement::check(int resultCode) const {
    if (resultCode != SQLITE_OK) throw DatabaseError::lastOf(database_, sqlite3_errmsg(database_), sql_);
}

void Statement::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(statement_, index));
}
void Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
}
void Statement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
}
void Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // away before the statement runs.
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bind(int index, std::span<const std::uint8_t> value) {
    // An empty blob is still a blob, not NULL.
    static const std::uint8_t empty = 0;
    // SQLite binds NULL when the pointer is null, which an empty span's may be, so the static byte
    // lends a valid address with length 0.
    check(sqlite3_bind_blob64(statement_, index, value.empty() ? &empty : value.data(), value.size(),
                              SQLITE_TRANSIENT));
}
void Statement::bind(int index, Date value) {
    // The formatted text is a temporary that dies at the end of this line; the text overload's
    // copy is what makes that work.
    bind(index, formatDatabaseDate(value));
}
void Statement::bind(int index, const DatabaseValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                bind(index, nullptr);
            else
                bind(index, v);
        },
        value);
}

Statement& Statement::bindArguments(const Arguments& arguments) {
    // SQLite refuses to bind while a statement is part-way through its rows, so it is reset first.
    // That also clears old bindings, so a parameter past the end of the list is NULL, not a value
    // from the previous run.
    reset();
    int index = 1;
    for (const auto& argument : arguments) bind(index++, argument);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is captured before the reset makes another call on the handle. The reset then lets
    // the failed statement be run again.
    DatabaseError error = DatabaseError::lastOf(database_, sqlite3_errmsg(database_), sql_);
    sqlite3_reset(statement_);
    throw error;
}

void Statement::run() {
    while (step()) {
    }
    // Ends the statement's hold on its read snapshot. The bindings stay, so a further run would
    // use the same values.
    sqlite3_reset(statement_);
}

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

std::string_view Statement::columnName(int index) const {
    const char* name = sqlite3_column_name(statement_, index);
    return name ? std::string_view(name) : std::string_view();
}

std::optional<int> Statement::findColumn(std::string_view name) const {
    // The name map is filled on the first lookup, even though the method is const; later lookups
    // by name skip the walk over the columns.
    if (columnIndexes_.empty()) {
        const int count = columnCount();
        for (int i = 0; i < count; ++i) columnIndexes_.emplace(std::string(columnName(i)), i);
    }
    auto it = columnIndexes_.find(std::string(name));
    if (it == columnIndexes_.end()) return std::nullopt;
    return it->second;
}

int Statement::columnIndex(std::string_view name) const {
    if (auto index = findColumn(name)) return *index;
    throw DecodingError("no column " + std::string(name) + " in " + sql_);
}

bool Statement::isNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}
std::int64_t Statement::int64(int index) const {
    return sqlite3_column_int64(statement_, index);
}
double Statement::real(int index) const {
    return sqlite3_column_double(statement_, index);
}

std::string_view Statement::textView(int index) const {
    // The text call must come before the size call, because it may convert the value and the size
    // has to describe the converted bytes. The view belongs to SQLite and ends with the next step
    // or reset; text() copies it. NULL gives an empty view.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::string Statement::text(int index) const {
    return std::string(textView(index));
}

std::span<const std::uint8_t> Statement::blobView(int index) const {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty span; isNull tells them apart.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    return data ? std::span<const std::uint8_t>(data, static_cast<std::size_t>(size))
                : std::span<const std::uint8_t>();
}

Blob Statement::blob(int index) const {
    auto view = blobView(index);
    return Blob(view.begin(), view.end());
}

DatabaseValue Statement::value(int index) const {
    // Asks for the stored kind before any getter runs, since a getter that converts can change
    // what the type call reports. NULL falls to the default.
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            return int64(index);
        case SQLITE_FLOAT:
            return real(index);
        case SQLITE_TEXT:
            return text(index);
        case SQLITE_BLOB:
            return blob(index);
        default:
            return std::monostate{};
    }
}

namespace detail {
Date ColumnReader<Date>::read(const Statement& s, int i) {
    if (auto date = parseDatabaseDate(s.textView(i))) return *date;
    throw DecodingError("not a date in column " + std::string(s.columnName(i)) + ": " + s.text(i));
}
// Text that does not parse gives nothing, just as NULL does, whereas the non-optional reader
// throws.
std::optional<Date> ColumnReader<std::optional<Date>>::read(const Statement& s, int i) {
    if (s.isNull(i)) return std::nullopt;
    return parseDatabaseDate(s.textView(i));
}
}  // namespace detail

// ---- Connection ------------------------------------------------------------

namespace {
// A write that fires triggers keeps a statement journal with the old content of
// every page it touches; a photo insert touches one page per index, some forty.
// Past SQLite's default of 64 KiB that journal goes to a temporary file and each
// row write costs ~160 KB of file writes. Keep statement journals in memory. A
// spill threshold above 64 KiB is not an option: SQLite 3.40 then fails the
// spill itself with "database or disk is full" once a statement's journal
// outgrows it (a 50,000-row UPDATE under triggers does). Has effect only before
// SQLite initialises, that is before the first connection of the process.
void configureSqliteOnce() {
    static std::once_flag once;
    // Threads opening their first connections together wait here until the setting is made, so
    // none of them initialises SQLite ahead of it.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1); });
}
}  // namespace

Connection::Connection(const std::filesystem::path& path, const ConnectionOptions& options)
    : path_(path), readOnly_(options.readOnly) {
    configureSqliteOnce();
    // Without SQLite's mutex, callers must keep a connection to one thread at a time. The second
    // flag makes even the open call report extended codes.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (options.readOnly)
        flags |= SQLITE_OPEN_READONLY;
    else
        flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &database_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the details and has to be
        // closed. Everything is read from it before the close; a null handle leaves just the plain
        // result code.
        const int code = database_ ? sqlite3_extended_errcode(database_) : rc;
        std::string message = database_ ? sqlite3_errmsg(database_) : sqlite3_errstr(rc);
        const int systemError = database_ ? sqlite3_system_errno(database_) : 0;
        sqlite3_close_v2(database_);
        database_ = nullptr;
        throw DatabaseError(code, message + " (" + path.string() + ")", {}, path.string(), systemError);
    }
    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to finalize the statements and close the handle itself.
    try {
        sqlite3_extended_result_codes(database_, 1);
        sqlite3_busy_timeout(database_, options.busyTimeoutMilliseconds);
        // Foreign key enforcement belongs to the connection, not the database file, so it is set
        // explicitly either way on each open.
        execute(options.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
        for (const auto& statement : options.prepareStatements) {
            Statement prepared(*this, statement);
            prepared.run();
        }
    } catch (...) {
        statementCache_.clear();
        retiredStatements_.clear();
        sqlite3_close_v2(database_);
        database_ = nullptr;
        throw;
    }
}

void Connection::releaseRetiredStatements() noexcept {
    // Ends the life of statements that cached() moved aside, so no reference obtained before that
    // move may be used after this call.
    retiredStatements_.clear();
}

Connection::~Connection() {
    // Statements go first: with one still alive, sqlite3_close_v2 would keep the database open in
    // the background until the last was finalized.
    statementCache_.clear();
    retiredStatements_.clear();
    if (database_) sqlite3_close_v2(database_);
}

void Connection::throwLastError(std::string_view sql) const {
    throw DatabaseError::lastOf(database_, sqlite3_errmsg(database_), std::string(sql));
}

void Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a view does not promise. It runs all
    // statements in the text and stops at the first failure; outside a transaction, those already
    // completed stay in effect.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string detail = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DatabaseError::lastOf(database_, std::move(detail), text);
    }
}

int Connection::executeArguments(std::string_view sql, const Arguments& arguments) {
    Statement& statement = cached(sql);
    statement.bindArguments(arguments);
    statement.run();
    // Counts rows changed directly by the latest INSERT, UPDATE or DELETE, not those changed by
    // triggers. A statement of another kind leaves the earlier count standing.
    return changes();
}

// Equal text gives the same Statement, so asking for it again while still stepping through its
// rows resets the outer loop. Nested reads need different text or a Statement of their own.
Statement& Connection::cached(std::string_view sql) {
    auto it = statementCache_.find(std::string(sql));
    if (it == statementCache_.end()) {
        // Composed statement texts (one "?" per id) could grow this without bound.
        // Statements a caller may still hold are retired, not destroyed, until the
        // pool takes the connection back.
        if (statementCache_.size() >= 512) {
            // Ownership moves but the Statement keeps its address, so references handed out
            // earlier stay usable.
            for (auto& entry : statementCache_) retiredStatements_.push_back(std::move(entry.second));
            statementCache_.clear();
        }
        it = statementCache_.emplace(std::string(sql), std::make_unique<Statement>(*this, sql)).first;
    }
    // A reused statement may have been left mid-row or with old bindings, so it is returned
    // rewound and with its parameters NULL.
    it->second->reset();
    return *it->second;
}

void Connection::rollback() noexcept {
    // A statement left mid-step (say, by a row that failed to decode) would keep
    // its read snapshot past the rollback, and the next transaction with it.
    for (sqlite3_stmt* s = sqlite3_next_stmt(database_, nullptr); s; s = sqlite3_next_stmt(database_, s))
        sqlite3_reset(s);
    // SQLite may already have rolled back by itself after an error such as a full disk, and a
    // second ROLLBACK would then fail.
    if (inTransaction()) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::rollbackToSavepoint(std::string_view name) noexcept {
    // Built by appending: prepending to a temporary string draws GCC 12's false
    // -Wrestrict at -O3 (GCC PR 105329).
    std::string quoted = "\"";
    quoted.append(name).append("\"");
    // ROLLBACK TO undoes the work but leaves the savepoint open; the RELEASE after it removes the
    // savepoint as well.
    sqlite3_exec(database_, ("ROLLBACK TO " + quoted).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(database_, ("RELEASE " + quoted).c_str(), nullptr, nullptr, nullptr);
}

bool Connection::inTransaction() const {
    // Autocommit is off from BEGIN until COMMIT or ROLLBACK, and also while an outermost savepoint
    // is open.
    return sqlite3_get_autocommit(database_) == 0;
}

std::int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(database_);
}
int Connection::changes() const {
    return sqlite3_changes(database_);
}

bool Connection::tableExists(std::string_view table) {
    // The comparison is case-sensitive, and views and temporary tables are not found by it.
    return fetchOne<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table)
        .has_value();
}

int Connection::progressTrampoline(void* context) {
    auto* self = static_cast<Connection*>(context);
    // A non-zero answer makes SQLite stop the running statement with SQLITE_INTERRUPT, which
    // step() throws and isInterruption recognises. The check is called through SQLite's C code, so
    // it must not throw.
    return self->progressCheck_ && self->progressCheck_() ? 1 : 0;
}

void Connection::setProgressHandler(int instructions, std::function<bool()> check) {
    // The check is stored before SQLite is told about it, as the trampoline reads it from here. An
    // empty function removes the handler. SQLite calls it about once per the given number of
    // virtual machine instructions, so a smaller number reacts sooner and costs more.
    progressCheck_ = std::move(check);
    if (progressCheck_)
        sqlite3_progress_handler(database_, instructions, &Connection::progressTrampoline, this);
    else
        sqlite3_progress_handler(database_, 0, nullptr, nullptr);
}

namespace {
// SQLite converts between kinds silently (text "abc" reads as the integer 0),
// which would hide a damaged row; records refuse instead.
[[noreturn]] void wrongKind(const Statement& row, int index, std::string_view expected) {
    throw DecodingError("column " + std::string(row.columnName(index)) + " holds no " +
                        std::string(expected) + " in " + row.sql());
}

int typeOf(const Statement& row, int index) {
    return sqlite3_column_type(row.handle(), index);
}
}  // namespace

std::optional<std::int64_t> strictInteger(const Statement& row, int index) {
    switch (typeOf(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return row.int64(index);
        case SQLITE_FLOAT: {
            const double value = row.real(index);
            // Accepts 3.0 as 3 and refuses 3.5. The upper bound is exclusive because 2^63 exists
            // as a double but not as an int64, and casting it would be undefined. NaN fails the
            // first comparison, infinities the range.
            if (std::trunc(value) == value && value >= -9223372036854775808.0 &&
                value < 9223372036854775808.0)
                return static_cast<std::int64_t>(value);
            break;
        }
        default:
            break;
    }
    wrongKind(row, index, "integer");
}

std::optional<double> strictReal(const Statement& row, int index) {
    switch (typeOf(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        // Integers are accepted because a whole number may be stored as one; the conversion to
        // double is exact up to 2^53.
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return row.real(index);
        default:
            wrongKind(row, index, "number");
    }
}

std::optional<std::string> strictText(const Statement& row, int index) {
    switch (typeOf(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_TEXT:
            return row.text(index);
        default:
            wrongKind(row, index, "text");
    }
}

std::optional<Blob> strictBytes(const Statement& row, int index) {
    switch (typeOf(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_BLOB:
            return row.blob(index);
        // Text is taken as its UTF-8 bytes, while numbers are refused.
        case SQLITE_TEXT: {
            const auto text = row.textView(index);
            return Blob(text.begin(), text.end());
        }
        default:
            wrongKind(row, index, "bytes");
    }
}

std::int64_t requiredInteger(const Statement& row, int index) {
    // The strict reader has already thrown for a wrong kind, so an empty result here means NULL.
    if (auto value = strictInteger(row, index)) return *value;
    throw DecodingError("NULL in non-optional column " + std::string(row.columnName(index)));
}

std::string requiredText(const Statement& row, int index) {
    if (auto value = strictText(row, index)) return std::move(*value);
    throw DecodingError("NULL in non-optional column " + std::string(row.columnName(index)));
}

std::string placeholders(std::size_t count) {
    // An id list of 3 gives "?,?,?". For none, "IN (NULL)" is valid SQL and matches no row; "NOT
    // IN (NULL)" matches none either, so a negated list needs its own empty case.
    if (count == 0) return "NULL";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += '?';
    }
    return text;
}

}  // namespace pax
