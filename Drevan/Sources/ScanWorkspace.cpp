/*
 * Remembers which catalogued photos a scan has met, so that the sweep can report the rest. The
 * marking calls ask the catalogue which of the walk's paths it holds and store the hits in a
 * private scratch SQLite file; sweepCatalog later pages through the catalogue and hands over the
 * records that are not in that table. Paths given to recordMissing go to a second table and come
 * back in pages. The scratch file, its folder and its lock appear at the first write and go with
 * close(), after which marking, recording and sweeping throw. One mutex guards this state.
 */
#include "Sources/ScanWorkspace.h"
#include "Database/ProcessingStateSql.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Platform/PathText.h"
#include "Platform/Uuid.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pax {

namespace {

// The most folders catalogFolderPage returns at once. The sweep's queries carry their own literal
// LIMIT 1024, so a change here does not reach them.
constexpr int kPageSize = 1024;
// Missing paths gather in memory up to this many, so that one transaction covers the whole group.
constexpr int kMissingFlushSize = 1024;

std::filesystem::path temporaryFolder() {
    return std::filesystem::path(QDir::tempPath().toStdString());
}

// Accepts the 8-4-4-4-12 layout in either letter case. The version digits are not checked.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

[[noreturn]] void throwPosix(const std::string& path, int error) {
    throw FileSystemError("Couldn't create the scan's scratch file.", path, error, std::strerror(error));
}

// Applies the stale rule to the entries of one workspace folder; true when it
// deleted a workspace there.
bool removeStaleEntries(const std::filesystem::path& folder, std::chrono::system_clock::time_point cutoff) {
    // The names are read in full before anything is deleted, because POSIX leaves open whether
    // readdir still reports entries removed during the listing.
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* item = ::readdir(directory)) names.emplace_back(item->d_name);
        ::closedir(directory);
    } else {
        return false;
    }
    bool removed = false;
    const std::string prefix = ScanWorkspace::folderPrefix;
    for (const std::string& name : names) {
        // A database and its lock file both lead to the same pair: cutting the 5 characters of
        // ".lock" from "x.sqlite.lock" gives "x.sqlite". A lock whose database is already gone is
        // therefore cleaned up too.
        std::string databaseName;
        if (endsWith(name, ".sqlite.lock"))
            databaseName = name.substr(0, name.size() - 5);
        else if (endsWith(name, ".sqlite"))
            databaseName = name;
        else
            continue;
        // Cuts the 7 characters of ".sqlite". What remains must be exactly the prefix and a UUID,
        // the form the constructor gives to fileName_; change both together or abandoned files
        // stay behind.
        const std::string stem = databaseName.substr(0, databaseName.size() - 7);
        if (stem.rfind(prefix, 0) != 0 || !isUuidText(std::string_view(stem).substr(prefix.size()))) continue;

        struct stat values;
        const auto entryPath = folder / name;
        // When the pair was deleted through its other name a moment ago, lstat fails here and the
        // entry is passed over.
        if (::lstat(entryPath.c_str(), &values) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(values.st_mtim.tv_sec) +
                std::chrono::nanoseconds(values.st_mtim.tv_nsec)));
        if (modified >= cutoff) continue;

        const auto databasePath = folder / databaseName;
        const std::string lockPath = databasePath.string() + ".lock";
        // O_CREAT supplies a lock file when only the database was left, so there is always
        // something to lock before deleting. O_NOFOLLOW refuses a symbolic link at that name.
        const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) continue;
        // A running scan holds this lock until close(), so its files survive however old they
        // look; the system drops the lock when a process dies. LOCK_NB makes the cleanup move on
        // instead of waiting for a scan to end.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(databasePath.c_str());
            ::unlink(lockPath.c_str());
            ::flock(descriptor, LOCK_UN);
            removed = true;
        }
        ::close(descriptor);
    }
    return removed;
}

// Limits the cleanup to the first workspace constructed in the process.
std::once_flag staleCleanupOnce;

}  // namespace

namespace {
// Runs shorter than this are looked up path by path.
constexpr std::size_t kFolderRunMinimum = 4;

// "a/b/c.jpg" gives "a/b", and a name without a slash gives an empty view. The result points into
// the argument, which must outlive it.
std::string_view parentFolderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}
}  // namespace

// Builds the text that json_each unpacks in the queries below, so one bound parameter carries any
// number of paths and the SQL text stays the same for the statement cache.
std::string jsonStringArray(const std::vector<std::string>& values) {
    std::string json;
    std::size_t length = 2;
    // Two quotes and a comma for each value, on top of the two brackets. "ab" and "c" reserve
    // 2+5+4 = 11 bytes for the 10 of ["ab","c"]; escapes may still make the string grow.
    for (const auto& value : values) length += value.size() + 3;
    json.reserve(length);
    json.push_back('[');
    bool first = true;
    for (const auto& value : values) {
        if (!first) json.push_back(',');
        first = false;
        json.push_back('"');
        // The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
        // negative, pass the test for control characters and be escaped instead of copied.
        for (const unsigned char c : value) {
            switch (c) {
                case '"':
                    json += "\\\"";
                    break;
                case '\\':
                    json += "\\\\";
                    break;
                case '\n':
                    json += "\\n";
                    break;
                case '\r':
                    json += "\\r";
                    break;
                case '\t':
                    json += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                        json += escaped;
                    } else {
                        json.push_back(static_cast<char>(c));
                    }
            }
        }
        json.push_back('"');
    }
    json.push_back(']');
    return json;
}

ScanWorkspace::WorkspaceError::WorkspaceError(Code code)
    : Error("The scan was already finished.", "scan workspace closed"), code_(code) {}

ScanWorkspace::ScanWorkspace(std::shared_ptr<AppDatabase> catalog, std::int64_t archiveID,
                             std::optional<std::string> subpath)
    : catalog_(std::move(catalog)), archiveID_(archiveID) {
    // Workspaces abandoned more than 86,400 seconds (one day) ago are removed before this one
    // makes its own files.
    std::call_once(staleCleanupOnce, [] {
        removeStaleWorkspaces(temporaryFolder(),
                              std::chrono::system_clock::now() - std::chrono::seconds(86400));
    });
    if (subpath) {
        // A subpath that trims to nothing counts as none, so the scan covers the whole archive.
        if (auto trimmed = trimSlashes(*subpath); !trimmed.empty()) subpath_ = std::move(trimmed);
    }
    // Records with a higher id than this do not count as catalogued for this scan, so photos added
    // while it runs are not reported by the sweep. The maximum is taken over the whole table, not
    // just this archive. An archive without photos gives 0, which lets marking and sweeping return
    // at once.
    maximumID_ = catalog_->dbWriter().read([&](Connection& connection) -> std::int64_t {
        const bool any =
            connection
                .fetchOne<bool>("SELECT EXISTS(SELECT 1 FROM photo WHERE archiveId=? LIMIT 1)", archiveID_)
                .value_or(false);
        if (!any) return 0;
        return connection.fetchOne<std::int64_t>("SELECT MAX(id) FROM photo").value_or(0);
    });
    fileName_ = std::string(folderPrefix) + makeUuidString() + ".sqlite";
}

ScanWorkspace::~ScanWorkspace() {
    close();
}

bool ScanWorkspace::isClosed() const {
    std::lock_guard lock(ownerLock_);
    return closed_;
}

// Nothing until openScratch has made the folder. After close() the old path is still returned,
// although the file has been unlinked.
std::optional<std::filesystem::path> ScanWorkspace::temporaryPath() const {
    std::lock_guard lock(ownerLock_);
    if (temporaryPath_.empty()) return std::nullopt;
    return temporaryPath_;
}

// Reads closed_ without locking, so the caller must already hold ownerLock_.
void ScanWorkspace::throwIfClosed() const {
    if (closed_) throw WorkspaceError(WorkspaceError::Code::closed);
}

// The caller holds ownerLock_. The folder, the lock and the connection are made in that order, and
// a folder left by a failed call is used again by the next one.
Connection& ScanWorkspace::openScratch() {
    if (scratch_) return *scratch_;
    if (folder_.empty()) {
        // A private folder per workspace: nobody else can place a file or a
        // link at the name we are about to open.
        std::string pattern = (temporaryFolder() / (std::string(folderPrefix) + "XXXXXX")).string();
        // mkdtemp replaces the six X in place, so pattern holds the real name afterwards, and the
        // folder is open to its owner only. removeStaleWorkspaces relies on that suffix length to
        // recognise the folder.
        if (!::mkdtemp(pattern.data())) throwPosix(pattern, errno);
        folder_ = pattern;
        temporaryPath_ = folder_ / fileName_;
    }
    // The lock is taken before the database file exists, so a cleanup in another process finds it
    // held by the time there is a database to delete.
    if (leaseDescriptor_ < 0) {
        const std::string lockPath = temporaryPath_.string() + ".lock";
        leaseDescriptor_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (leaseDescriptor_ < 0) throwPosix(lockPath, errno);
        if (::flock(leaseDescriptor_, LOCK_EX | LOCK_NB) != 0) throwPosix(lockPath, errno);
    }
    auto connection = std::make_unique<Connection>(temporaryPath_, ConnectionOptions{});
    // No later run reads this file, so it needs neither a journal nor syncing to disk. A negative
    // cache size counts KiB, which makes this 2 MiB.
    connection->execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-2048");
    // WITHOUT ROWID stores the rows in the key's own tree, in path order. The sweep's range count
    // and the paging in missingPaths read along that order, and the key keeps each path single.
    connection->execute(
        "CREATE TABLE seen(path TEXT PRIMARY KEY) WITHOUT ROWID; "
        "CREATE TABLE missing(path TEXT PRIMARY KEY) WITHOUT ROWID");
    // Set last, so a connection whose tables could not be created is dropped and not handed out by
    // a later call.
    scratch_ = std::move(connection);
    return *scratch_;
}

// Same lookup and same recording as markSeenInOrder, with the answer as a set, so duplicate paths
// collapse into one entry.
std::unordered_set<std::string> ScanWorkspace::markSeen(const std::vector<std::string>& paths) {
    const auto flags = markSeenInOrder(paths);
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (flags[i]) seen.insert(paths[i]);
    return seen;
}

// Flag i says whether paths[i] is a catalogued record: id within maximumID_, not in the missing
// state and without a sourceRelativePath. Just those paths are written to the seen table; a path
// the catalogue does not hold gets false and leaves no trace.
std::vector<bool> ScanWorkspace::markSeenInOrder(const std::vector<std::string>& paths) {
    std::lock_guard lock(ownerLock_);
    throwIfClosed();
    std::vector<bool> flags(paths.size(), false);
    if (maximumID_ < 1 || paths.empty()) return flags;
    // Views into `paths`: no path is copied.
    std::unordered_set<std::string_view> seen;
    catalog_->dbWriter().read([&](Connection& connection) {
        // A walk hands a folder's files over together. For such a run, one
        // range of the folder index gives every catalogued file of the folder
        // with the rows side by side, where a lookup per path descends the path
        // index once for each; the read stops at twice the run, so a run that
        // is a small part of a large folder costs little. Whatever the ranges
        // did not find is looked up path by path, so the answer is the same.
        Statement& folderRows = connection.cached(
            "SELECT relativePath FROM photo INDEXED BY idx_photo_archive_folder\n"
            "  WHERE archiveId=? AND folderPath=? AND id<=?\n"
            "  AND processingState!=" PAX_STATE_SQL_MISSING " AND sourceRelativePath IS NULL LIMIT ?");
        std::vector<std::string> unresolved;
        std::unordered_set<std::string_view> run;
        std::size_t begin = 0;
        while (begin < paths.size()) {
            const std::string_view folder = parentFolderOf(paths[begin]);
            // Only neighbours form a run. With a/1, a/2, a/3, a/4, b/1 the first four are read as
            // one folder range, while b/1 is too short a run and goes to the lookup by path.
            std::size_t end = begin + 1;
            while (end < paths.size() && parentFolderOf(paths[end]) == folder) ++end;
            const std::size_t count = end - begin;
            std::size_t found = 0;
            if (count >= kFolderRunMinimum) {
                run.clear();
                for (std::size_t i = begin; i < end; ++i) run.insert(paths[i]);
                // The limit is twice the run plus 16: a run of 4 reads at most 24 rows, a run of
                // 100 at most 216.
                folderRows.bindAll(archiveID_, std::string(folder), maximumID_,
                                   static_cast<std::int64_t>(2 * count + 16));
                while (folderRows.step()) {
                    const auto member = run.find(folderRows.textView(0));
                    // The view into paths is stored, not the column's text, which is valid only
                    // until the next step.
                    if (member != run.end() && seen.insert(*member).second) ++found;
                }
                folderRows.reset();
            }
            // A run with duplicates stays below count even when every path was found; the check
            // against seen then keeps the loop from adding anything.
            if (found < count)
                for (std::size_t i = begin; i < end; ++i)
                    if (!seen.count(paths[i])) unresolved.push_back(paths[i]);
            begin = end;
        }
        if (unresolved.empty()) return;
        // Maps the text of a result row back to a view into paths, which outlives the statement.
        std::unordered_set<std::string_view> asked;
        for (const auto& path : paths) asked.insert(path);
        Statement& statement = connection.cached(
            "SELECT relativePath FROM photo WHERE archiveId=? AND id<=?\n"
            "  AND processingState!=" PAX_STATE_SQL_MISSING
            " AND sourceRelativePath IS NULL\n"
            "  AND relativePath IN (SELECT value FROM json_each(?))");
        statement.bindAll(archiveID_, maximumID_, jsonStringArray(unresolved));
        while (statement.step()) {
            const auto member = asked.find(statement.textView(0));
            if (member != asked.end()) seen.insert(*member);
        }
        statement.reset();
    });
    // Without a hit no scratch file is made, so a first scan of new folders does not touch the
    // temporary folder here.
    if (seen.empty()) return flags;
    for (std::size_t i = 0; i < paths.size(); ++i) flags[i] = seen.count(paths[i]) > 0;
    // The catalogue read has ended by now, so its connection is not held during the inserts.
    Connection& scratch = openScratch();
    // In path order: each insert lands beside the last one in the table's
    // pages instead of anywhere in a file larger than the page cache.
    std::vector<std::string_view> ordered(seen.begin(), seen.end());
    std::sort(ordered.begin(), ordered.end());
    scratch.execute("BEGIN");
    try {
        // IGNORE lets a path be marked again in a later batch. The count in sweepCatalog depends
        // on one row for each path.
        Statement& insert = scratch.cached("INSERT OR IGNORE INTO seen VALUES (?)");
        for (const auto path : ordered) {
            insert.bindAll(path);
            insert.run();
        }
        insert.reset();
        scratch.execute("COMMIT");
    } catch (...) {
        scratch.rollback();
        throw;
    }
    return flags;
}

void ScanWorkspace::recordMissing(const std::string& path) {
    std::lock_guard lock(ownerLock_);
    throwIfClosed();
    pendingMissing_.push_back(path);
    if (pendingMissing_.size() >= static_cast<std::size_t>(kMissingFlushSize)) flushPendingMissing();
}

// The caller holds ownerLock_.
void ScanWorkspace::flushPendingMissing() {
    if (pendingMissing_.empty()) return;
    Connection& scratch = openScratch();
    scratch.execute("BEGIN");
    try {
        for (const auto& path : pendingMissing_)
            scratch.execute("INSERT OR IGNORE INTO missing VALUES (?)", path);
        scratch.execute("COMMIT");
    } catch (...) {
        scratch.rollback();
        throw;
    }
    // Cleared only after the commit: if a flush throws, the paths stay pending and the next flush
    // inserts them again, with IGNORE passing over those already stored.
    pendingMissing_.clear();
}

// Pass the last path received as `after` to get the next page; an empty answer is the end. A path
// recorded between two calls that sorts before `after` does not appear in that pass.
std::vector<std::string> ScanWorkspace::missingPaths(const std::string& after, int limit) {
    std::lock_guard lock(ownerLock_);
    throwIfClosed();
    // Paths still waiting in memory must reach the table first, or the page would lack them.
    flushPendingMissing();
    if (!scratch_) return {};
    // A limit of 0 or less still reads one row, and 5,000 is cut to 4,096.
    const int pageSize = std::clamp(limit, 1, 4096);
    return scratch_->fetchColumn<std::string>("SELECT path FROM missing WHERE path>? ORDER BY path LIMIT ?",
                                              after, pageSize);
}

// Repeated calls do nothing. It waits for ownerLock_, so a sweep in progress on another thread
// finishes first.
void ScanWorkspace::close() noexcept {
    std::lock_guard lock(ownerLock_);
    if (closed_) return;
    closed_ = true;
    // The connection closes before its file is unlinked, and the lock is released only after both
    // files have been unlinked, so no cleanup takes the lock while the database is still in use.
    scratch_.reset();
    pendingMissing_.clear();
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    if (leaseDescriptor_ >= 0) {
        const std::string lockPath = temporaryPath_.string() + ".lock";
        ::unlink(lockPath.c_str());
        ::flock(leaseDescriptor_, LOCK_UN);
        ::close(leaseDescriptor_);
        leaseDescriptor_ = -1;
    }
    // rmdir removes only an empty folder, so this has to come after both unlinks.
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

// Reports catalogued records that were not marked as seen. A final sweep covers the subpath or the
// whole archive; any other covers the files directly in the listed folders and everything below
// the missing ones. Both callbacks run with ownerLock_ held, so they must not call a method of
// this workspace that takes it, close() included: the thread would wait for itself.
void ScanWorkspace::sweepCatalog(bool final, const std::set<std::string>& listedFolders,
                                 const std::set<std::string>& missingFolders,
                                 const std::function<bool()>& keepGoing,
                                 const std::function<void(const std::string&, bool)>& onCandidate) {
    std::lock_guard lock(ownerLock_);
    throwIfClosed();
    if (maximumID_ <= 0) return;

    enum class Kind { prefix, folder, all };
    struct Scope {
        Kind kind;
        std::string path;
    };
    std::vector<Scope> scopes;
    if (final) {
        scopes.push_back(subpath_ ? Scope{Kind::prefix, *subpath_} : Scope{Kind::all, {}});
    } else {
        for (const auto& folder : missingFolders) scopes.push_back({Kind::prefix, folder});
        // A folder in both sets is already covered by its prefix scope; a second scope would
        // report its files twice.
        for (const auto& folder : listedFolders)
            if (!missingFolders.count(folder)) scopes.push_back({Kind::folder, folder});
    }

    static const std::string base =
        "SELECT id,relativePath FROM photo WHERE archiveId=? AND id<=? AND "
        "processingState!=" PAX_STATE_SQL_MISSING
        " AND "
        "sourceRelativePath "
        "IS NULL";
    // The character after "/" in ASCII is "0", so the range from "a/b/" up to but not including
    // "a/b0" holds just what lies below a/b: "a/b/x.jpg" is in, "a/b-2/x.jpg" and "a/bc.jpg" are
    // out. The third comparison is the page cursor.
    const std::string prefixSql =
        base + " AND relativePath>=? AND relativePath<? AND relativePath>? ORDER BY relativePath LIMIT 1024";
    // This scope pages by id, while the other two page by path.
    const std::string folderSql = base + " AND folderPath=? AND id>? ORDER BY id LIMIT 1024";
    const std::string allSql = base + " AND relativePath>? ORDER BY relativePath LIMIT 1024";

    // A whole scope whose catalogued records were all seen has no candidate.
    // Seen paths were catalogued when the walk met them, so equal counts mean
    // equal sets; counting both costs a fraction of paging through every
    // record. Should the counts differ, the pages below find the rest.
    auto everyRecordSeen = [&] {
        if (!final || !scratch_) return false;
        static const std::string countSql =
            "SELECT COUNT(*) FROM photo WHERE archiveId=? AND id<=? AND "
            "processingState!=" PAX_STATE_SQL_MISSING " AND sourceRelativePath IS NULL";
        const std::int64_t catalogued = catalog_->dbWriter().read([&](Connection& connection) {
            return subpath_
                       ? connection
                             .fetchOne<std::int64_t>(countSql + " AND relativePath>=? AND relativePath<?",
                                                     archiveID_, maximumID_, *subpath_ + "/", *subpath_ + "0")
                             .value_or(0)
                       : connection.fetchOne<std::int64_t>(countSql, archiveID_, maximumID_).value_or(0);
        });
        // Seen paths may lie outside the subpath, so they are counted over the same range as the
        // catalogue's records.
        const std::int64_t seen =
            subpath_ ? scratch_
                           ->fetchOne<std::int64_t>("SELECT COUNT(*) FROM seen WHERE path>=? AND path<?",
                                                    *subpath_ + "/", *subpath_ + "0")
                           .value_or(0)
                     : scratch_->fetchOne<std::int64_t>("SELECT COUNT(*) FROM seen").value_or(0);
        return seen == catalogued;
    };

    for (const Scope& scope : scopes) {
        if (!keepGoing()) continue;
        if (everyRecordSeen()) continue;
        std::string cursorPath;
        std::int64_t cursorId = 0;
        for (;;) {
            // The page is copied out and the read ended before onCandidate runs. Paging goes by
            // the last key, not by an offset: if the callback changes 10 of 1,024 rows so that
            // they leave the query, an offset of 1,024 would skip 10 unread rows, while the key
            // continues at the right place.
            std::vector<std::pair<std::int64_t, std::string>> rows;
            catalog_->dbWriter().read([&](Connection& connection) {
                Statement* statement = nullptr;
                switch (scope.kind) {
                    case Kind::prefix:
                        statement = &connection.cached(prefixSql);
                        statement->bindAll(archiveID_, maximumID_, scope.path + "/", scope.path + "0",
                                           cursorPath);
                        break;
                    case Kind::folder:
                        statement = &connection.cached(folderSql);
                        statement->bindAll(archiveID_, maximumID_, scope.path, cursorId);
                        break;
                    case Kind::all:
                        statement = &connection.cached(allSql);
                        statement->bindAll(archiveID_, maximumID_, cursorPath);
                        break;
                }
                while (statement->step()) rows.emplace_back(statement->int64(0), statement->text(1));
                statement->reset();
            });
            // Only an empty page ends the scope, so a short page costs one more query.
            if (rows.empty()) break;
            cursorPath = rows.back().second;
            cursorId = rows.back().first;

            std::unordered_set<std::string> seen;
            // Without a scratch file nothing was marked, and each row of the page is a candidate.
            if (scratch_) {
                std::vector<std::string> paths;
                paths.reserve(rows.size());
                for (const auto& row : rows) paths.push_back(row.second);
                Statement& statement =
                    scratch_->cached("SELECT path FROM seen WHERE path IN (SELECT value FROM json_each(?))");
                statement.bindAll(jsonStringArray(paths));
                while (statement.step()) seen.insert(statement.text(0));
                statement.reset();
            }
            for (const auto& row : rows) {
                const std::string& path = row.second;
                if (seen.count(path)) continue;
                // Asked before each candidate, so once the answer is no, the whole sweep ends
                // without reporting another.
                if (!keepGoing()) return;
                const auto slash = path.rfind('/');
                const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
                // The flag looks at the direct parent alone. With "a" missing, "a/x.jpg" gets
                // true, but "a/b/x.jpg" gets false unless "a/b" is in the set as well.
                onCandidate(path, missingFolders.count(parent) > 0);
            }
            if (!keepGoing()) break;
        }
    }
}

// Gives the condition and its arguments in the order of the question marks, for use as `where` in
// catalogFolderPage.
ScanWorkspace::FolderScope ScanWorkspace::catalogFolderScope() const {
    FolderScope scope{"archiveId=?", {DatabaseValue(archiveID_)}};
    if (subpath_) {
        // The parentheses matter, because more conditions are joined with AND: without them the
        // archive test would bind to the first alternative only. For "trips" this matches the
        // folder itself and the range from "trips/" to "trips0".
        scope.filter += " AND (folderPath=? OR (folderPath>=? AND folderPath<?))";
        scope.arguments.emplace_back(*subpath_);
        scope.arguments.emplace_back(*subpath_ + "/");
        scope.arguments.emplace_back(*subpath_ + "0");
    }
    return scope;
}

// Steps from one distinct folder to the next with a query for each, instead of reading all of
// their records. Each entry pairs a folder with whether it holds a catalogued record. Pass the
// last folder of a page as `after`; fewer than 1,024 entries mean the end, while a full page may
// be followed by an empty one.
std::vector<ScanWorkspace::FolderPageEntry> ScanWorkspace::catalogFolderPage(
    Connection& connection, const std::string& where, const Arguments& arguments,
    const std::optional<std::string>& after) const {
    // The step to a folder also says whether its first record is catalogued,
    // as it mostly is; only when it is not is the rest of the folder asked.
    static const std::string firstRecordCatalogued =
        "SELECT folderPath, id<=? AND processingState!=" PAX_STATE_SQL_MISSING
        " AND sourceRelativePath IS NULL FROM photo INDEXED BY idx_photo_archive_folder WHERE ";
    Statement next =
        connection.prepare(firstRecordCatalogued + where + " AND folderPath>? ORDER BY folderPath LIMIT 1");
    Statement first = connection.prepare(firstRecordCatalogued + where + " ORDER BY folderPath LIMIT 1");
    Statement& hasCatalogued = connection.cached(
        "SELECT EXISTS(SELECT 1 FROM photo INDEXED BY idx_photo_archive_folder WHERE archiveId=? AND "
        "folderPath=? "
        "AND id<=? AND processingState!=" PAX_STATE_SQL_MISSING " AND sourceRelativePath IS NULL LIMIT 1)");

    struct Step {
        std::string folder;
        bool firstCatalogued = false;
    };
    auto readFolder = [](Statement& statement) -> std::optional<Step> {
        std::optional<Step> step;
        // The text is copied out before the reset, which invalidates the column.
        if (statement.step() && !statement.isNull(0)) step = Step{statement.text(0), statement.int64(1) != 0};
        statement.reset();
        return step;
    };
    // Follows the order of the question marks: maximumID_ stands in the SELECT list and comes
    // first, then the arguments of `where`, then the cursor.
    auto bound = [&](const std::string* cursor) {
        Arguments values;
        values.reserve(arguments.size() + 2);
        values.emplace_back(maximumID_);
        values.insert(values.end(), arguments.begin(), arguments.end());
        if (cursor) values.emplace_back(*cursor);
        return values;
    };
    auto nextAfter = [&](const std::string& cursor) {
        next.bindArguments(bound(&cursor));
        return readFolder(next);
    };

    std::optional<Step> current;
    if (after) {
        current = nextAfter(*after);
    } else {
        first.bindArguments(bound(nullptr));
        current = readFolder(first);
    }
    std::vector<FolderPageEntry> page;
    while (current) {
        bool catalogued = current->firstCatalogued;
        // The folder's first record may be new, missing or have a sourceRelativePath while a later
        // one is catalogued, so the whole folder is asked.
        if (!catalogued) {
            hasCatalogued.bindAll(archiveID_, current->folder, maximumID_);
            catalogued = hasCatalogued.step() && hasCatalogued.int64(0) != 0;
            hasCatalogued.reset();
        }
        page.emplace_back(current->folder, catalogued);
        if (page.size() >= static_cast<std::size_t>(kPageSize)) return page;
        current = nextAfter(page.back().first);
    }
    return page;
}

// Deletes workspaces whose files are older than the cutoff and whose lock nobody holds. Folders
// that cannot be opened are passed over.
void ScanWorkspace::removeStaleWorkspaces(const std::filesystem::path& temporaryFolder,
                                          std::chrono::system_clock::time_point cutoff) {
    std::vector<std::string> folders;
    if (DIR* directory = ::opendir(temporaryFolder.c_str())) {
        const std::string prefix = folderPrefix;
        while (const dirent* item = ::readdir(directory)) {
            const std::string name = item->d_name;
            // The prefix and the six characters mkdtemp fills in.
            if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) folders.push_back(name);
        }
        ::closedir(directory);
    } else {
        return;
    }
    for (const auto& name : folders) {
        const auto folder = temporaryFolder / name;
        struct stat values;
        // Only our own private folders, never a link planted in a shared folder.
        if (::lstat(folder.c_str(), &values) != 0 || !S_ISDIR(values.st_mode) || values.st_uid != ::geteuid())
            continue;
        const bool removed = removeStaleEntries(folder, cutoff);
        // This time was read before the entries were deleted, which would have renewed it.
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::seconds(values.st_mtim.tv_sec));
        // A young empty folder stays, since a scan may have just made it and not yet placed its
        // lock. A folder that still holds files survives, because rmdir fails on it.
        if (removed || modified < cutoff) ::rmdir(folder.c_str());
    }
}

}  // namespace pax
