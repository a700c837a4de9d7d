#pragma once

// The scratch database of one indexing run: which catalogued files the walk met
// (`seen`) and which are gone (`missing`), so that an archive of any size is
// compared with the catalogue without holding its paths in memory. It only
// reads the library database. The scratch file lives in a private folder made
// with mkdtemp under the temporary folder and is deleted when the workspace is
// closed; files a crashed process left behind are deleted by the first
// workspace of a later process once a day old and unlocked.
//
// Every operation blocks and runs under one recursive lock (the sweep calls
// back into recordMissing on the same thread).

#include "Database/Sqlite.h"
#include "Platform/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pax {

class AppDatabase;

class ScanWorkspace final {
public:
    // Thrown by every operation after close().
    class WorkspaceError : public Error {
    public:
        enum class Code { closed };
        explicit WorkspaceError(Code code);
        Code code() const noexcept { return code_; }
        bool operator==(const WorkspaceError& other) const noexcept { return code_ == other.code_; }

    private:
        Code code_;
    };

    // A folder of the archive's records, and whether it holds catalogued ones.
    using FolderPageEntry = std::pair<std::string, bool>;
    struct FolderScope {
        std::string filter;
        Arguments arguments;
    };

    // Reads the catalogue's highest id; throws what the read throws. Creates no file.
    ScanWorkspace(std::shared_ptr<AppDatabase> catalog, std::int64_t archiveID,
                  std::optional<std::string> subpath = std::nullopt);
    ~ScanWorkspace();
    ScanWorkspace(const ScanWorkspace&) = delete;
    ScanWorkspace& operator=(const ScanWorkspace&) = delete;

    AppDatabase& catalog() const noexcept { return *catalog_; }
    std::int64_t archiveID() const noexcept { return archiveID_; }
    std::int64_t maximumID() const noexcept { return maximumID_; }
    const std::optional<std::string>& subpath() const noexcept { return subpath_; }
    std::recursive_mutex& ownerLock() const noexcept { return ownerLock_; }
    bool isClosed() const;
    // The scratch database file; absent until something was written.
    std::optional<std::filesystem::path> temporaryPath() const;

    // Of the given paths, those the catalogue holds (id ≤ maximumID, not
    // skipped, not derived); records them as seen.
    std::unordered_set<std::string> markSeen(const std::vector<std::string>& paths);
    // The same answer as a flag for each path, in order (no path copied).
    std::vector<bool> markSeenInOrder(const std::vector<std::string>& paths);
    // Queues one gone path; written out 1024 at a time.
    void recordMissing(const std::string& path);
    // Missing paths after the cursor in byte order, page size clamped to 1…4096.
    std::vector<std::string> missingPaths(const std::string& after, int limit);
    // Deletes the scratch files; idempotent, never throws.
    void close() noexcept;

    // Hands each catalogued path of the sweep's scope that was not seen to
    // onCandidate(path, parentFolderIsMissing). keepGoing false ends it early.
    void sweepCatalog(bool final, const std::set<std::string>& listedFolders,
                      const std::set<std::string>& missingFolders, const std::function<bool()>& keepGoing,
                      const std::function<void(const std::string&, bool)>& onCandidate);

    FolderScope catalogFolderScope() const;
    // Up to 1024 distinct folders after the cursor, in ascending order; runs in
    // the caller's read of the library database.
    std::vector<FolderPageEntry> catalogFolderPage(Connection& connection, const std::string& where,
                                                   const Arguments& arguments,
                                                   const std::optional<std::string>& after) const;

    // Removes workspace files older than the cutoff whose lock nobody holds,
    // in the workspace folders under `temporaryFolder`. Errors are ignored.
    static void removeStaleWorkspaces(const std::filesystem::path& temporaryFolder,
                                      std::chrono::system_clock::time_point cutoff);
    static constexpr const char* folderPrefix = "paxellon-scan-";

private:
    Connection& openScratch();
    void flushPendingMissing();
    void throwIfClosed() const;

    std::shared_ptr<AppDatabase> catalog_;
    std::int64_t archiveID_;
    std::int64_t maximumID_ = 0;
    std::optional<std::string> subpath_;
    std::string fileName_;
    std::filesystem::path folder_;
    std::filesystem::path temporaryPath_;
    std::unique_ptr<Connection> scratch_;
    int leaseDescriptor_ = -1;
    mutable std::recursive_mutex ownerLock_;
    std::vector<std::string> pendingMissing_;
    bool closed_ = false;
};

// A JSON array of strings, for `json_each(?)`.
std::string jsonStringArray(const std::vector<std::string>& values);

}  // namespace pax
