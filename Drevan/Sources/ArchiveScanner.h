#pragma once

// The folder walk: turns an archive root, or one folder of it, into a stream
// of ScannedFile elements (media files, interleaved with progress marks), and
// leaves folder observations behind for the caller to store. Without stored
// folder states it enumerates the whole tree; with them it stats every known
// folder and lists only those whose modification time changed. Afterwards it
// looks for catalogued files that are provably gone.
//
// The walk runs as a task of the stream (on a Platform pool); it waits at the
// caller's pause gate and stops when the caller's token is cancelled or the
// consumer terminates the stream.

#include "Database/ScannedFile.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"
#include "Platform/PauseGate.h"
#include "Sources/ScanConfiguration.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace pax {

class ScanStream;
class ScanWorkspace;
class WalkFileSystem;

struct FileIdentity {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What a walk leaves for its caller; every access holds `lock`.
class FolderObservations {
public:
    mutable std::mutex lock;
    // Relative folder path → modification time (seconds since 1970).
    std::map<std::string, double> observed;
    // Folders whose stored state must be dropped (may repeat).
    std::vector<std::string> removed;
    // Catalogued files found gone, by a walk without a workspace.
    std::vector<std::string> missing;
};

// Part of the tree could not be read. The indexing run reads the fields.
class ScanIncomplete : public Error {
public:
    ScanIncomplete(std::int64_t skippedFolders, std::vector<std::string> sample);
    std::int64_t skippedFolders;
    std::vector<std::string> sample;  // at most five folder names
};

// The walk stopped because it was cancelled or its consumer went away.
class ScanCancelled : public Error {
public:
    ScanCancelled();
};

struct ScanRequest {
    std::optional<std::string> subpath = {};
    std::unordered_set<std::string> known = {};
    std::filesystem::path root = {};
    std::shared_ptr<ScanWorkspace> workspace = {};
    std::shared_ptr<FolderObservations> observations = {};
    std::shared_ptr<const PauseGate> pause = {};
    CancellationToken cancellation = {};
    // Stored folder states; empty for a full walk.
    std::unordered_map<std::string, double> knownFolders = {};
    // The root's identity when its access was saved or last resolved. A root
    // that is now another folder (the empty mount point an unmounted drive
    // leaves behind) is walked, but nothing is declared missing.
    std::optional<FileIdentity> expectedRootIdentity = {};
};

// A whole walk as a coroutine sees it.
struct ScanResult {
    std::vector<ScannedFile> files;  // the media files, in the order walked
    std::int64_t filesTraversed = 0;
    std::int64_t bytesTraversed = 0;
    // Folders that could not be read (the walk ended with ScanIncomplete).
    std::int64_t skippedFolders = 0;
    std::vector<std::string> skippedSample;
};

class ArchiveScanner {
public:
    ScanConfiguration configuration;
    // How the walk reaches the file system; POSIX when empty.
    std::shared_ptr<WalkFileSystem> fileSystem;

    // Starts the walk as the task of `stream` and returns at once.
    void scan(ScanStream& stream, ScanRequest request) const;
    // The walk for a coroutine: run and read to its end on the blocking pool,
    // finishing in the caller's context. Folder observations land in the
    // request's as with scan(); an incomplete walk gives what it found,
    // anything else that ends it (its token: ScanCancelled) is rethrown.
    QCoro::Task<ScanResult> scanAsync(ScanRequest request) const;

    // True when a walk must leave the relative path out.
    static bool isExcluded(std::string_view relativePath, const std::set<std::string>& ignoredDirectoryNames,
                           const std::set<std::string>& excludedRelativePaths);
    static std::string configurationFingerprint(const ScanConfiguration& configuration);

    // Device and inode of a folder (following links), for `expectedRootIdentity`:
    // take it right after the saved root was resolved.
    static std::optional<FileIdentity> fileIdentity(const std::string& path);

    struct Missing {};
    struct Unreadable {};
    using FolderTime = std::variant<double, Missing, Unreadable>;
    // The folder's time, or Missing (gone, not a folder, or a link stands in
    // its way), or Unreadable (any other failure).
    static FolderTime folderModificationTime(WalkFileSystem& fileSystem, const std::string& root,
                                             const std::string& relative);
};

}  // namespace pax
