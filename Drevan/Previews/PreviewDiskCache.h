#pragma once

// The client's disk cache of the previews remote hosts sent: one folder per host
// (the namespace) under the root, one file per photo ("<id>.jpg", the bytes as
// received), the host's library record ".library.json", and ".removed<host>"
// markers for forgotten hosts. Bounded by a byte limit and by the volume's free
// space: when the counted bytes pass the budget, a background pass deletes the
// least recently used previews. Write epochs keep data fetched before a forget
// from being written after it.
//
// A serial object: one operation at a time under its lock; writers and forgets
// wait (without the lock) while a maintenance pass runs on the background pool.
// Calls block; keep them off the main thread. Nothing is ever reported: failed reads are misses, failed
// writes are skipped. A namespace that is not a plain file name is never made
// into a path: it reads as empty and is never written. Nothing outside the root
// is deleted.

#include "Database/Blob.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pax {

// Free space of the volume holding the folder, for ordinary (non-root) use;
// none when it cannot be read.
std::optional<std::int64_t> availableCapacity(const std::filesystem::path& folder);
// The same for the nearest existing folder at or above the path.
std::optional<std::int64_t> nearestAvailableCapacity(const std::filesystem::path& path);

struct PreviewCacheLocation {
    static constexpr const char* cacheDirectoryTagName = "CACHEDIR.TAG";

    std::filesystem::path root;

    // "RemoteClient/Previews" in the data folder; when that cannot be had, a new
    // private folder under the temporary folder. Throws FileSystemError when
    // neither can be made.
    static PreviewCacheLocation standard();
    // Creates the root with its parents and tags it as a cache folder that
    // backups skip (CACHEDIR.TAG, never counted or evicted); failures are ignored.
    void prepareDirectory() const;
};

class PreviewDiskCache {
public:
    using FileTime = std::filesystem::file_time_type;

    struct WriteEpoch {
        std::int64_t host = 0;
        bool operator==(const WriteEpoch&) const = default;
    };

    struct Pressure {
        std::int64_t reserve = 1'000'000'000;
        std::int64_t critical = 250'000'000;
        std::int64_t floor = 64'000'000;
        std::chrono::steady_clock::duration refresh = std::chrono::seconds(60);
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> probe = availableCapacity;
    };

    struct Entry {
        std::filesystem::path url;
        std::int64_t size = 0;
        FileTime lastUsed;
    };

    // Reads of a running pass, so that the pass spares files used meanwhile.
    struct MaintenanceTouches {
        std::mutex lock;
        std::unordered_map<std::string, FileTime> dates;
    };

    static constexpr std::int64_t maximumLibraryDataBytes = 16'000'000;

    PreviewDiskCache(PreviewCacheLocation location, std::int64_t limit);
    // With another disk-pressure policy (tests).
    PreviewDiskCache(PreviewCacheLocation location, std::int64_t limit, Pressure pressure);
    // Waits for a running pass.
    ~PreviewDiskCache();
    PreviewDiskCache(const PreviewDiskCache&) = delete;
    PreviewDiskCache& operator=(const PreviewDiskCache&) = delete;

    WriteEpoch writeEpoch(const std::string& nameSpace);
    std::map<std::int64_t, Blob> cachedPreviews(const std::string& nameSpace,
                                                const std::vector<std::int64_t>& photoIds);
    void storePreviews(const std::string& nameSpace, const std::map<std::int64_t, Blob>& previews,
                       WriteEpoch epoch);
    std::optional<Blob> libraryData(const std::string& nameSpace, WriteEpoch epoch);
    void storeLibraryData(const Blob& bytes, const std::string& nameSpace, WriteEpoch epoch);
    void forget(const std::string& nameSpace);

    // The same for a coroutine (a main-thread model): on the blocking pool,
    // continuing in the caller's context. The cache must outlive the call.
    QCoro::Task<std::map<std::int64_t, Blob>> cachedPreviewsAsync(std::string nameSpace,
                                                                  std::vector<std::int64_t> photoIds);
    QCoro::Task<> storePreviewsAsync(std::string nameSpace, std::map<std::int64_t, Blob> previews,
                                     WriteEpoch epoch);
    QCoro::Task<> forgetAsync(std::string nameSpace);
    QCoro::Task<WriteEpoch> writeEpochAsync(std::string nameSpace);
    QCoro::Task<std::optional<Blob>> libraryDataAsync(std::string nameSpace, WriteEpoch epoch);
    QCoro::Task<> storeLibraryDataAsync(Blob bytes, std::string nameSpace, WriteEpoch epoch);

    // For tests and diagnostics.
    std::int64_t total();
    bool ready();
    void waitForMaintenance();
    const std::filesystem::path& root() const noexcept { return root_; }

    // A host identifier usable as one folder name: letters, digits, "-", "_" and
    // "." only, not starting with ".", at most 200 characters.
    static bool isPlainName(std::string_view nameSpace) noexcept;
    static std::int64_t budget(std::int64_t used, std::optional<std::int64_t> free, std::int64_t limit,
                               const Pressure& pressure) noexcept;
    // The path's last two components joined by "/".
    static std::string relativeKey(std::string_view path);
    static std::vector<Entry> scan(const std::filesystem::path& folder);
    // The bytes a pass would count in one host's folder.
    static std::int64_t directorySize(const std::filesystem::path& folder);
    static std::int64_t evict(std::vector<Entry> entries, std::int64_t budget, MaintenanceTouches& touches);

private:
    using Lock = std::unique_lock<std::mutex>;

    static std::vector<Entry> scanCounted(const std::filesystem::path& folder, bool isRoot);

    bool isCurrent(const std::string& nameSpace, WriteEpoch epoch) const;
    void prepareIfNeeded(Lock& lock);
    void maintainIfNeeded(Lock& lock);
    void waitForMaintenance(Lock& lock);
    void maintenanceCheck(Lock& lock);
    void startMaintenance(Lock& lock, std::function<std::int64_t()> work);
    void finishMaintenance(std::uint64_t id, std::int64_t count);
    std::optional<std::int64_t> availableSpace();
    // None when the namespace's folder is not a real folder.
    std::optional<std::filesystem::path> namespaceDirectory(const std::string& nameSpace);
    void touch(const std::filesystem::path& file, FileTime now, const std::string& key);
    std::filesystem::path markerPath(const std::string& nameSpace) const;

    const std::filesystem::path root_;
    const std::int64_t limit_;
    std::int64_t total_ = -1;
    bool ready_ = false;
    std::optional<std::uint64_t> maintenance_;
    std::uint64_t nextMaintenance_ = 0;
    std::shared_ptr<MaintenanceTouches> maintenanceTouches_;
    std::unordered_map<std::string, std::int64_t> hostEpochs_;
    std::set<std::string> known_;
    struct Probe {
        std::optional<std::int64_t> bytes;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Probe> spare_;
    const Pressure pressure_;

    std::mutex mutex_;
    std::condition_variable maintenanceEnded_;
    // Callers asleep until the running pass ends, for tests (PreviewDiskCacheProbe.h).
    std::size_t passWaiters_ = 0;
    std::condition_variable passWaitersChanged_;

    friend struct PreviewDiskCacheProbe;
};

}  // namespace pax
