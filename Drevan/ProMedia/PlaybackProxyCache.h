#pragma once

// Playback copies (H.264 MP4 "proxies") of videos the player cannot play
// smoothly, in one folder. A proxy is named by a key of the source's path, size
// and modification time (and an optional variant), so a changed source gets a
// new one. One build per key at a time, joined by every caller that asks
// meanwhile. The folder is held to a number of files, a number of bytes and a
// free-space floor; leased, requested and building files are never deleted.

#include "Platform/Cancellation.h"
#include "Sources/ScopedAccess.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pax {

class ProfessionalPlaybackProxyCache : public std::enable_shared_from_this<ProfessionalPlaybackProxyCache> {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        std::ptrdiff_t maxFiles = 20;
        std::int64_t maxBytes = 5'000'000'000;
        std::int64_t reserve = 2'000'000'000;
        Clock::duration capacityRefresh = std::chrono::seconds(60);
        std::function<Clock::time_point()> now;  // default: the monotonic clock
        // Bytes the user can still write on the folder's volume; none when unknown.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpace;
    };
    // Writes the whole proxy to `destination` or throws; stops when `cancellation` fires.
    using Make =
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const CancellationToken& cancellation)>;
    using Progress = std::function<void(std::int64_t partialBytes)>;

    // The process-wide cache in the application's data folder.
    static std::shared_ptr<ProfessionalPlaybackProxyCache> shared();
    static std::shared_ptr<ProfessionalPlaybackProxyCache> create(
        std::optional<std::filesystem::path> directoryOverride, Policy policy);

    // Throws FileSystemError when the folder cannot be made.
    std::filesystem::path directory() const;
    // The text the key digests, and the key (64 lower-case hex digits of its
    // SHA-256). Throws FileSystemError when the source cannot be looked at.
    static std::string cacheKeyText(const std::filesystem::path& source,
                                    const std::optional<std::string>& variant);
    static std::string cacheKey(const std::filesystem::path& source,
                                const std::optional<std::string>& variant);

    // A lease on the source's proxy, built (or joined) when missing. The
    // caller's cancellation does not stop a build others may want; it fails the
    // call once the build is over. Throws CancelledError, FileSystemError, or
    // the build's error.
    std::shared_ptr<ProfessionalPlaybackProxyLease> lease(const std::filesystem::path& source,
                                                          const std::optional<std::string>& variant,
                                                          const CancellationToken& cancellation = {},
                                                          Make make = {});
    // The proxy's path without a lease. With `cancelsWhenUnwanted`, a caller's
    // cancellation stops the build once no other caller waits for it.
    std::filesystem::path ensureProxy(const std::filesystem::path& source,
                                      const std::optional<std::string>& variant, bool cancelsWhenUnwanted,
                                      const CancellationToken& cancellation = {}, Progress progress = {},
                                      Make make = {});
    // A lease on a file directly in the folder, or null.
    std::shared_ptr<ProfessionalPlaybackProxyLease> leaseExisting(const std::filesystem::path& file);

    void prune(const std::filesystem::path& folder,
               const std::optional<std::filesystem::path>& protectedFile);

    // Outstanding leases and lease requests of a file (for watchers and tests).
    int retainedCount(const std::filesystem::path& file) const;
    bool isBuilding(const std::string& key) const;
    int waiterCount(const std::string& key) const;

    ProfessionalPlaybackProxyCache(std::optional<std::filesystem::path> directoryOverride, Policy policy);

private:
    struct Build;

    std::shared_ptr<Build> startBuild(const std::string& key, const std::filesystem::path& folder,
                                      const std::filesystem::path& source, const std::filesystem::path& file,
                                      Progress progress, Make make);
    std::filesystem::path awaitBuild(const std::shared_ptr<Build>& build, const std::string& key,
                                     bool cancelsWhenUnwanted, const CancellationToken& cancellation);
    std::filesystem::path obtain(const std::filesystem::path& source,
                                 const std::optional<std::string>& variant, bool cancelsWhenUnwanted,
                                 const CancellationToken& cancellation, Progress progress, Make make,
                                 const std::function<void(const std::filesystem::path&)>& retain, bool& built,
                                 bool& existed);
    void retain(const std::filesystem::path& file);
    void releaseRetention(const std::filesystem::path& file, const std::filesystem::path& folder);
    std::shared_ptr<ProfessionalPlaybackProxyLease> makeLease(const std::filesystem::path& file);
    std::optional<std::int64_t> sampledFreeSpace(const std::filesystem::path& folder, bool forceRefresh);
    void pruneLocked(const std::filesystem::path& folder,
                     const std::optional<std::filesystem::path>& protectedFile);

    const std::optional<std::filesystem::path> directoryOverride_;
    const Policy policy_;
    mutable std::mutex mutex_;  // the cache's state; never held across a build or a wait
    std::map<std::filesystem::path, int> retained_;
    struct CapacitySample {
        std::optional<std::int64_t> bytes;
        Clock::time_point at;
    };
    std::optional<CapacitySample> capacitySample_;
    std::map<std::string, std::shared_ptr<Build>> inFlight_;
    std::map<std::string, std::set<std::uint64_t>> waiters_;
    std::uint64_t nextWaiter_ = 0;
};

}  // namespace pax
