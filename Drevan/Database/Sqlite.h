#pragma once

// A thin layer over the SQLite C API: connections, prepared statements with
// positional arguments, typed column reads by index or by name, and errors that
// keep SQLite's result code and message. Records decode themselves from a
// Statement row by column name (see Photo::decode).

#include "Database/Blob.h"
#include "Platform/Date.h"
#include "Platform/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pax {

// A failing SQLite call: the result code (extended), SQLite's message, and the
// statement text when there was one. SQLITE_FULL, and an I/O error whose
// system error is ENOSPC or EDQUOT, read as the disk holding the database
// (`databasePath`) being full.
class DatabaseError : public Error {
public:
    DatabaseError(int resultCode, std::string message, std::string sql = {},
                  const std::string& databasePath = {}, int systemError = 0);
    // The last failure of the connection's handle, with its file and system error.
    static DatabaseError lastOf(sqlite3* database, std::string message, std::string sql);

    int resultCode() const noexcept { return resultCode_; }
    int primaryResultCode() const noexcept { return resultCode_ & 0xff; }
    // The statement's values were refused (a constraint, a datatype, a size),
    // not the database: the same statement may well take other values.
    bool refusedTheValues() const noexcept;
    const std::string& message() const noexcept { return message_; }
    const std::string& sql() const noexcept { return sql_; }

private:
    int resultCode_;
    std::string message_;
    std::string sql_;
};

// A column that did not hold what the record expected (NULL in a required
// field, a missing column, text where a number belongs).
class DecodingError : public Error {
public:
    explicit DecodingError(std::string detail);
};

// A value bound or read without knowing its type up front; used where
// statements are composed at run time.
using DatabaseValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Arguments = std::vector<DatabaseValue>;

class Connection;

namespace detail {
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
}  // namespace detail

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Positional binding, 1-based like SQLite.
    void bind(int index, std::nullptr_t);
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, unsigned value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, long long value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, float value) { bind(index, static_cast<double>(value)); }
    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, std::span<const std::uint8_t> value);
    void bind(int index, const Blob& value) { bind(index, std::span<const std::uint8_t>(value)); }
    void bind(int index, Date value);
    void bind(int index, const DatabaseValue& value);
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value)
            bind(index, *value);
        else
            bind(index, nullptr);
    }

    // Binds all arguments from position 1 on, after clearing earlier bindings.
    template <class... A>
    Statement& bindAll(const A&... args) {
        reset();
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }
    Statement& bindArguments(const Arguments& arguments);

    // Advances to the next row; false when done. Throws DatabaseError.
    bool step();
    // Runs to completion, ignoring rows.
    void run();
    void reset();

    int columnCount() const;
    std::string_view columnName(int index) const;
    // Index of the named column; throws DecodingError when absent.
    int columnIndex(std::string_view name) const;
    std::optional<int> findColumn(std::string_view name) const;

    bool isNull(int index) const;
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string text(int index) const;
    std::string_view textView(int index) const;
    Blob blob(int index) const;
    std::span<const std::uint8_t> blobView(int index) const;
    DatabaseValue value(int index) const;

    // Typed read: T is one of int64_t, int, bool, double, float, std::string,
    // Blob, Date, DatabaseValue, or std::optional of one of them.
    template <class T>
    T get(int index) const;
    template <class T>
    T get(std::string_view name) const {
        return get<T>(columnIndex(name));
    }

    const std::string& sql() const noexcept { return sql_; }
    sqlite3_stmt* handle() const noexcept { return statement_; }

private:
    void check(int resultCode) const;

    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    std::string sql_;
    mutable std::unordered_map<std::string, int> columnIndexes_;
};

struct ConnectionOptions {
    bool readOnly = false;
    bool create = true;
    int busyTimeoutMilliseconds = 5000;
    bool foreignKeys = true;
    // Run in order after opening, e.g. "PRAGMA cache_size = -16384".
    std::vector<std::string> prepareStatements;
};

// One SQLite connection. Not thread-safe: a pool hands it to one thread at a time.
class Connection {
public:
    Connection(const std::filesystem::path& path, const ConnectionOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without arguments.
    void execute(std::string_view sql);

    // Runs one statement with positional arguments; returns the number of rows changed.
    template <class... A>
    int execute(std::string_view sql, const A&... args) {
        Statement& statement = cached(sql);
        statement.bindAll(args...);
        statement.run();
        return changes();
    }
    int executeArguments(std::string_view sql, const Arguments& arguments);

    // A fresh prepared statement owned by the caller.
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }
    // A prepared statement kept with the connection, reset and ready. The reference
    // stays valid until the connection goes back to its pool.
    Statement& cached(std::string_view sql);
    void releaseRetiredStatements() noexcept;

    // First column of the first row, or nothing when there is no row or it is NULL.
    template <class T, class... A>
    std::optional<T> fetchOne(std::string_view sql, const A&... args) {
        Statement& statement = cached(sql);
        statement.bindAll(args...);
        std::optional<T> result;
        if (statement.step() && !statement.isNull(0)) result = statement.get<T>(0);
        statement.reset();
        return result;
    }

    // The same, with arguments bound from a list (statements composed at run time).
    template <class T>
    std::optional<T> fetchOneArguments(std::string_view sql, const Arguments& arguments) {
        Statement& statement = cached(sql);
        statement.bindArguments(arguments);
        std::optional<T> result;
        if (statement.step() && !statement.isNull(0)) result = statement.get<T>(0);
        statement.reset();
        return result;
    }

    // First column of every row (NULLs skipped unless T is optional).
    template <class T, class... A>
    std::vector<T> fetchColumn(std::string_view sql, const A&... args) {
        Statement& statement = cached(sql);
        statement.bindAll(args...);
        std::vector<T> result;
        while (statement.step()) {
            if constexpr (!detail::isOptional<T>) {
                if (statement.isNull(0)) continue;
            }
            result.push_back(statement.get<T>(0));
        }
        statement.reset();
        return result;
    }

    // Decodes every row with Record::decode(const Statement&).
    template <class Record, class... A>
    std::vector<Record> fetchRecords(std::string_view sql, const A&... args) {
        Statement& statement = cached(sql);
        statement.bindAll(args...);
        std::vector<Record> result;
        while (statement.step()) result.push_back(Record::decode(statement));
        statement.reset();
        return result;
    }

    template <class Record, class... A>
    std::optional<Record> fetchRecord(std::string_view sql, const A&... args) {
        Statement& statement = cached(sql);
        statement.bindAll(args...);
        std::optional<Record> result;
        if (statement.step()) result = Record::decode(statement);
        statement.reset();
        return result;
    }

    // Transactions. Nested use goes through savepoints.
    void beginDeferred() { execute("BEGIN DEFERRED"); }
    void beginImmediate() { execute("BEGIN IMMEDIATE"); }
    void commit() { execute("COMMIT"); }
    void rollback() noexcept;
    bool inTransaction() const;

    // Runs body inside SAVEPOINT name; rolls back to it on exception and rethrows.
    template <class F>
    decltype(auto) savepoint(std::string_view name, F&& body) {
        execute("SAVEPOINT \"" + std::string(name) + "\"");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                body();
                execute("RELEASE \"" + std::string(name) + "\"");
            } else {
                auto result = body();
                execute("RELEASE \"" + std::string(name) + "\"");
                return result;
            }
        } catch (...) {
            rollbackToSavepoint(name);
            throw;
        }
    }

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool tableExists(std::string_view table);

    // Calls check every `instructions` virtual-machine steps; a true return interrupts
    // the running statement with SQLITE_INTERRUPT. Pass an empty function to remove.
    void setProgressHandler(int instructions, std::function<bool()> check);

    const std::filesystem::path& path() const noexcept { return path_; }
    bool isReadOnly() const noexcept { return readOnly_; }
    sqlite3* handle() const noexcept { return database_; }

    [[noreturn]] void throwLastError(std::string_view sql = {}) const;

private:
    void rollbackToSavepoint(std::string_view name) noexcept;
    static int progressTrampoline(void* context);

    sqlite3* database_ = nullptr;
    std::filesystem::path path_;
    bool readOnly_ = false;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statementCache_;
    std::vector<std::unique_ptr<Statement>> retiredStatements_;
    std::function<bool()> progressCheck_;
};

// ---- typed reads ---------------------------------------------------------

namespace detail {
template <class T>
struct ColumnReader;
template <>
struct ColumnReader<std::int64_t> {
    static std::int64_t read(const Statement& s, int i) { return s.int64(i); }
};
template <>
struct ColumnReader<int> {
    static int read(const Statement& s, int i) { return static_cast<int>(s.int64(i)); }
};
template <>
struct ColumnReader<bool> {
    static bool read(const Statement& s, int i) { return s.int64(i) != 0; }
};
template <>
struct ColumnReader<double> {
    static double read(const Statement& s, int i) { return s.real(i); }
};
template <>
struct ColumnReader<float> {
    static float read(const Statement& s, int i) { return static_cast<float>(s.real(i)); }
};
template <>
struct ColumnReader<std::string> {
    static std::string read(const Statement& s, int i) { return s.text(i); }
};
template <>
struct ColumnReader<Blob> {
    static Blob read(const Statement& s, int i) { return s.blob(i); }
};
template <>
struct ColumnReader<DatabaseValue> {
    static DatabaseValue read(const Statement& s, int i) { return s.value(i); }
};
template <>
struct ColumnReader<Date> {
    static Date read(const Statement& s, int i);
};
template <class T>
struct ColumnReader<std::optional<T>> {
    static std::optional<T> read(const Statement& s, int i) {
        if (s.isNull(i)) return std::nullopt;
        return ColumnReader<T>::read(s, i);
    }
};
template <>
struct ColumnReader<std::optional<Date>> {
    // A date column holding something that is not a date reads as absent.
    static std::optional<Date> read(const Statement& s, int i);
};
}  // namespace detail

template <class T>
T Statement::get(int index) const {
    if constexpr (!std::is_same_v<T, DatabaseValue>) {
        if constexpr (!detail::isOptional<T>) {
            if (isNull(index))
                throw DecodingError("NULL in non-optional column " + std::string(columnName(index)));
        }
    }
    return detail::ColumnReader<T>::read(*this, index);
}

// Strict reads for records: SQLite converts between kinds silently (the text "abc"
// reads as the integer 0), which would hide a damaged row. These refuse a value of
// another kind with DecodingError; NULL reads as absent.
std::optional<std::int64_t> strictInteger(const Statement& row, int index);
std::optional<double> strictReal(const Statement& row, int index);
std::optional<std::string> strictText(const Statement& row, int index);
// A blob, or the bytes of a text value.
std::optional<Blob> strictBytes(const Statement& row, int index);
// As above, with NULL refused.
std::int64_t requiredInteger(const Statement& row, int index);
std::string requiredText(const Statement& row, int index);
inline std::int64_t requiredInteger(const Statement& row, std::string_view column) {
    return requiredInteger(row, row.columnIndex(column));
}
inline std::string requiredText(const Statement& row, std::string_view column) {
    return requiredText(row, row.columnIndex(column));
}

// Binds a list of ids as "?,?,?" text; an empty list gives "NULL" so IN () stays valid.
std::string placeholders(std::size_t count);

}  // namespace pax
