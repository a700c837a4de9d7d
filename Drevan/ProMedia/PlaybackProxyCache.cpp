/*
 * Finds, builds, shares and evicts playback copies stored as key-named ".mp4" files in one folder.
 * A request goes through obtain(), which under mutex_ either returns the file already there, joins
 * the running build for that key or starts one on a pool thread, then waits in awaitBuild()
 * without the lock. The build task reports through its shared Build object and never touches the
 * cache, so it takes no cache lock and may outlive the cache. Retention counts, running builds,
 * waiters and the free-space sample share mutex_. pruneLocked() reads them to decide what may be
 * deleted, oldest first.
 */
#include "ProMedia/PlaybackProxyCache.h"

#include "Database/DataFolder.h"
#include "Platform/Error.h"
#include "Platform/FilePublisher.h"
#include "Platform/ThreadPools.h"
#include "Platform/Uuid.h"
#include "ProMedia/ProMediaTool.h"

#include <QThreadPool>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace pax {

namespace fs = std::filesystem;

namespace {

// Retention counts and eviction candidates are matched by path, so both sides must be spelled
// alike. The work is purely lexical and resolves no symbolic links: "/a/x/../b/" first becomes
// "/a/b/".
fs::path standardized(const fs::path& path) {
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    fs::path normal = absolute.lexically_normal();
    // A trailing slash leaves an empty filename, and taking the parent drops it: "/a/b/" becomes
    // "/a/b". The root is left as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Gives the shortest fixed-notation text that reads back as the same double, with a decimal point
// in any finite value: 1700000000 becomes "1700000000.0" and 1700000000.5 stays "1700000000.5".
// The text is part of the cache key, so a change of format makes every existing copy unfindable.
std::string shortestDouble(double value) {
    char buffer[512];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = error == std::errc() ? std::string(buffer, end) : "0";
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// No value means unknown, which pruneLocked() does not treat as low space.
std::optional<std::int64_t> volumeFreeSpace(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The product is
    // formed in 128 bits and then capped, so a huge volume cannot wrap to a small or negative
    // figure and set off deletions.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return static_cast<std::int64_t>(std::min<unsigned __int128>(
        bytes, static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())));
}

void touch(const fs::path& file) {
    // Its last use: the newest is evicted last.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
}

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool itemExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Outcome of one build, shared by the pool task and the callers waiting for it. Shared pointers
// keep it alive until the last of them is through, even after it has left inFlight_.
struct ProfessionalPlaybackProxyCache::Build {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    fs::path result;
    std::exception_ptr error;
    CancellationSource cancellation;

    // Returns at once when the build is already over, so a late joiner misses nothing. Each waiter
    // of a failed build gets the same exception rethrown.
    fs::path wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done; });
        if (error) std::rethrow_exception(error);
        return result;
    }
    // Called once per build, on success and on failure alike; a path through the task that skipped
    // it would leave the waiters blocked for good. Result and error are set under the mutex
    // together with done, so a woken waiter sees them complete.
    void finish(fs::path path, std::exception_ptr failure) {
        std::lock_guard lock(mutex);
        result = std::move(path);
        error = std::move(failure);
        done = true;
        finished.notify_all();
    }
};

ProfessionalPlaybackProxyCache::ProfessionalPlaybackProxyCache(std::optional<fs::path> directoryOverride,
                                                               Policy policy)
    : directoryOverride_(std::move(directoryOverride)), policy_(std::move(policy)) {
    // These checks vanish when NDEBUG is defined, so a policy must satisfy them on its own.
    assert(policy_.maxFiles >= 1 && policy_.maxBytes >= 0 && policy_.reserve >= 0 &&
           policy_.capacityRefresh >= Clock::duration::zero());
}

std::shared_ptr<ProfessionalPlaybackProxyCache> ProfessionalPlaybackProxyCache::create(
    std::optional<fs::path> directoryOverride, Policy policy) {
    // The cache must be owned by a shared_ptr: leases and cancellation handlers reach it through
    // weak_from_this(), which yields an empty pointer for an object without such an owner.
    return std::make_shared<ProfessionalPlaybackProxyCache>(std::move(directoryOverride), std::move(policy));
}

std::shared_ptr<ProfessionalPlaybackProxyCache> ProfessionalPlaybackProxyCache::shared() {
    static std::shared_ptr<ProfessionalPlaybackProxyCache> cache = create(std::nullopt, Policy{});
    return cache;
}

// Creates the folder on each call, so one that was removed while the program runs comes back with
// the next request. A folder that already exists is no error.
fs::path ProfessionalPlaybackProxyCache::directory() const {
    const fs::path folder = directoryOverride_ ? *directoryOverride_ : videoPlaybackProxiesDirectory();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FileSystemError("The folder of playback copies couldn't be created.", folder.string(),
                              error.value(), error.message());
    return standardized(folder);
}

std::string ProfessionalPlaybackProxyCache::cacheKeyText(const fs::path& source,
                                                         const std::optional<std::string>& variant) {
    // stat follows links, so size and time come from a link's target while the path in the key
    // remains the link's own.
    const fs::path path = standardized(source);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        throw FileSystemError("The video couldn't be read.", path.string(), error, std::strerror(error));
    }
    // Seconds and nanoseconds merge into one number: 1700000000 s and 500000000 ns give
    // 1700000000.5. For "/v/a.mov" of 1000 bytes the text is then "/v/a.mov", "1000" and
    // "1700000000.5" on three lines, and a variant adds a fourth.
    const double modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    std::string text = path.string() + "\n" + std::to_string(static_cast<long long>(info.st_size)) + "\n" +
                       shortestDouble(modified);
    if (variant) text += "\n" + *variant;
    return text;
}

std::string ProfessionalPlaybackProxyCache::cacheKey(const fs::path& source,
                                                     const std::optional<std::string>& variant) {
    const std::string text = cacheKeyText(source, variant);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char hex[] = "0123456789abcdef";
    std::string key;
    // High half first, then low half: the byte 0x3f becomes "3f". The 32 digest bytes thus give 64
    // characters.
    for (unsigned char byte : digest) {
        key += hex[byte >> 4];
        key += hex[byte & 15];
    }
    return key;
}

// The caller must hold mutex_. Each call needs one matching releaseRetention(), or the file can
// never be evicted.
void ProfessionalPlaybackProxyCache::retain(const fs::path& file) {
    ++retained_[file];
}

// Takes mutex_ itself, so it must not be called with the lock held. A count of 2 drops to 1, while
// a count of 1 removes the entry, because pruneLocked() takes mere presence in the map as a hold.
void ProfessionalPlaybackProxyCache::releaseRetention(const fs::path& file, const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto it = retained_.find(file);
    if (it != retained_.end()) {
        if (it->second >= 2)
            --it->second;
        else
            retained_.erase(it);
    }
    // The file just released may be what keeps the folder over its limits, so pruning runs again
    // with nothing specially protected.
    pruneLocked(folder, std::nullopt);
}

// Does not count the retention itself: the caller must already have called retain(), and the
// callback given to the lease undoes that one count. The callback holds the cache weakly, so a
// lease neither keeps the cache alive nor fails when it has gone.
std::shared_ptr<ProfessionalPlaybackProxyLease> ProfessionalPlaybackProxyCache::makeLease(
    const fs::path& file) {
    std::weak_ptr<ProfessionalPlaybackProxyCache> weak = weak_from_this();
    return std::make_shared<ProfessionalPlaybackProxyLease>(file, [weak, file] {
        if (auto cache = weak.lock()) cache->releaseRetention(file, file.parent_path());
    });
}

// obtain() calls this with mutex_ held, so it only queues the work and returns. Everything the
// task needs is captured by value, as the calling frame may be gone by the time it runs.
std::shared_ptr<ProfessionalPlaybackProxyCache::Build> ProfessionalPlaybackProxyCache::startBuild(
    const std::string& key, const fs::path& folder, const fs::path& source, const fs::path& file,
    Progress progress, Make make) {
    auto build = std::make_shared<Build>();
    (void)key;
    threadPool(Pool::blocking)
        .start([build, folder, source, file, progress = std::move(progress), make = std::move(make)] {
            const CancellationToken token = build->cancellation.token();
            // The copy is made under a hidden partial name that keeps ".mp4"
            // for the tool, flushed, and only then given its name, so a quit
            // mid-build never leaves a cut copy under a playable name.
            std::optional<FilePublisher::Partial> partial;
            try {
                FilePublisher publisher(folder, FilePublisher::Sweep::none);
                PublishOptions options;
                options.existing = PublishOptions::Existing::refuse;
                options.partialKeepsExtension = true;
                partial.emplace(publisher.begin(file.filename().string(), options));
            } catch (...) {
                // A failure this early must reach the waiters too. No monitor is running yet, so
                // there is nothing to stop.
                build->finish({}, std::current_exception());
                return;
            }
            const fs::path partialPath = partial->partialPath();
            // The monitor reports the partial file's size every half second until the build ends.
            struct Monitor {
                std::mutex mutex;
                std::condition_variable wake;
                bool stop = false;
                bool stopped = false;
            };
            // Shared by both tasks, since the monitor may still be leaving its lock when the build
            // task has already returned.
            auto monitor = std::make_shared<Monitor>();
            if (progress) {
                threadPool(Pool::background).start([monitor, progress, partialPath] {
                    std::unique_lock lock(monitor->mutex);
                    // The predicate is checked before sleeping, so a monitor that gets its thread
                    // only after the build has ended leaves at once without a report. A build
                    // shorter than 500 ms may report nothing.
                    while (!monitor->wake.wait_for(lock, std::chrono::milliseconds(500),
                                                   [&] { return monitor->stop; })) {
                        // The callback runs unlocked, so a slow one does not keep stopMonitor()
                        // from setting the flag. A size that cannot be read is reported as 0.
                        lock.unlock();
                        std::error_code error;
                        const auto size = fs::file_size(partialPath, error);
                        progress(error ? 0 : static_cast<std::int64_t>(size));
                        lock.lock();
                    }
                    monitor->stopped = true;
                    monitor->wake.notify_all();
                });
            }
            // Waits until the monitor has left its loop, so no progress call is under way or still
            // to come once it returns. Without a progress callback no monitor was started, and
            // waiting for one would never end.
            auto stopMonitor = [&] {
                std::unique_lock lock(monitor->mutex);
                monitor->stop = true;
                monitor->wake.notify_all();
                if (progress) monitor->wake.wait(lock, [&] { return monitor->stopped; });
            };
            try {
                if (make)
                    make(source, partialPath, token);
                else
                    ProfessionalMediaTool::makePlaybackProxy(source, partialPath, 3600, token);
                // A maker may return normally although it was cancelled; its output is then not
                // published and the waiters get CancelledError.
                if (token.isCancelled()) throw CancelledError();
                try {
                    partial->publish();
                } catch (const PublishError& error) {
                    // A proxy another build finished meanwhile stays as it is.
                    if (error.errorCode() != EEXIST)
                        throw FileSystemError("The playback copy couldn't be saved.", file.string(),
                                              error.errorCode(), std::strerror(error.errorCode()));
                }
                // The monitor stops before finish() wakes the waiters, so a caller never gets
                // progress after its call has returned, when data its callback refers to may be
                // gone.
                stopMonitor();
                build->finish(file, nullptr);
            } catch (...) {
                stopMonitor();
                partial.reset();  // removes what is left of the partial
                build->finish({}, std::current_exception());
            }
        });
    return build;
}

// Registers the caller as a waiter, blocks until the build ends and takes the registration back on
// both ways out. Callers that don't cancel when unwanted are counted as well, so their presence
// keeps a build alive when others give up.
fs::path ProfessionalPlaybackProxyCache::awaitBuild(const std::shared_ptr<Build>& build,
                                                    const std::string& key, bool cancelsWhenUnwanted,
                                                    const CancellationToken& cancellation) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++nextWaiter_;
        waiters_[key].insert(id);
    }
    CancellationRegistration registration;
    if (cancelsWhenUnwanted) {
        std::weak_ptr<ProfessionalPlaybackProxyCache> weak = weak_from_this();
        // With waiters 1 and 2 on a key, cancelling 1 leaves {2} and the build goes on; cancelling
        // 2 empties the set and stops it. The handler only drops the waiter: the call itself stays
        // blocked until the build finishes.
        registration = cancellation.onCancel([weak, id, key, build] {
            auto cache = weak.lock();
            if (!cache) return;
            std::lock_guard lock(cache->mutex_);
            auto waiting = cache->waiters_.find(key);
            // Nothing erased means the caller has already been forgotten, so its late cancellation
            // must not affect the build.
            if (waiting == cache->waiters_.end() || waiting->second.erase(id) == 0) return;
            if (!waiting->second.empty()) return;  // another caller still wants it
            cache->waiters_.erase(waiting);
            build->cancellation.cancel();
            // Taking the cancelled build out of the map lets the next request start afresh instead
            // of joining it. The comparison spares a newer build under the same key.
            if (auto it = cache->inFlight_.find(key); it != cache->inFlight_.end() && it->second == build)
                cache->inFlight_.erase(it);
        });
    }
    auto forget = [&] {
        // The registration goes before mutex_ is taken, because its handler locks the same mutex.
        registration.reset();
        std::lock_guard lock(mutex_);
        // The handler may have removed the id or the whole set already, so both lookups tolerate
        // absence. Empty sets are erased to keep the map from growing with each key ever asked
        // for.
        if (auto it = waiters_.find(key); it != waiters_.end()) {
            it->second.erase(id);
            if (it->second.empty()) waiters_.erase(it);
        }
    };
    try {
        fs::path path = build->wait();
        forget();
        return path;
    } catch (...) {
        forget();
        throw;
    }
}

// Common path of lease() and ensureProxy(). A caller that joins a running build has its own make
// and progress ignored, since those of the starter are in use.
fs::path ProfessionalPlaybackProxyCache::obtain(
    const fs::path& source, const std::optional<std::string>& variant, bool cancelsWhenUnwanted,
    const CancellationToken& cancellation, Progress progress, Make make,
    const std::function<void(const fs::path&)>& retainFile, bool& built, bool& existed) {
    const std::string key = cacheKey(source, variant);
    const fs::path folder = directory();
    const fs::path file = folder / (key + ".mp4");
    std::shared_ptr<Build> build;
    bool started = false;
    {
        // Retaining, looking for the file, looking for a build and entering a new one form a
        // single step under the lock. Split up, two callers could both start a build for one key,
        // or a prune could delete the file between finding and retaining it.
        std::lock_guard lock(mutex_);
        if (retainFile) retainFile(file);
        if (itemExists(file)) {
            touch(file);
            // Even a hit enforces the limits. The returned file is named as protected because a
            // caller without a lease has no other hold on it.
            pruneLocked(folder, file);
            existed = true;
            return file;
        }
        if (auto it = inFlight_.find(key); it != inFlight_.end()) {
            build = it->second;
        } else {
            build = startBuild(key, folder, source, file, std::move(progress), std::move(make));
            inFlight_[key] = build;
            started = true;
        }
    }
    built = started;
    // Only the caller that started the build removes its entry, and only if the entry still is
    // that build: a cancellation may have cleared it and a later request put another there.
    auto forgetBuild = [&] {
        if (!started) return;
        std::lock_guard lock(mutex_);
        if (auto it = inFlight_.find(key); it != inFlight_.end() && it->second == build) inFlight_.erase(it);
    };
    fs::path path;
    try {
        path = awaitBuild(build, key, cancelsWhenUnwanted, cancellation);
    } catch (...) {
        forgetBuild();
        throw;
    }
    // The entry goes on failure as well as success; left behind, it would hand the old error to
    // every later request for the key.
    forgetBuild();
    // The starter alone prunes for the new file, so joiners don't repeat the folder scan.
    if (started) {
        std::lock_guard lock(mutex_);
        pruneLocked(folder, path);
    }
    return path;
}

std::shared_ptr<ProfessionalPlaybackProxyLease> ProfessionalPlaybackProxyCache::lease(
    const fs::path& source, const std::optional<std::string>& variant, const CancellationToken& cancellation,
    Make make) {
    cancellation.throwIfCancelled();
    // Stays empty until obtain() has really counted the file, so a failure before that, such as an
    // unreadable source, releases nothing.
    std::optional<fs::path> retainedFile;
    bool built = false, existed = false;
    try {
        fs::path path = obtain(
            source, variant, false, cancellation, {}, std::move(make),
            [&](const fs::path& file) {
                retain(file);
                retainedFile = file;
            },
            built, existed);
        cancellation.throwIfCancelled();
        return makeLease(path);
    } catch (...) {
        // Gives back the count taken inside obtain(), as no lease exists to do it. The lock held
        // there has been released by the unwinding, so releaseRetention() can take it.
        if (retainedFile) releaseRetention(*retainedFile, retainedFile->parent_path());
        throw;
    }
}

fs::path ProfessionalPlaybackProxyCache::ensureProxy(const fs::path& source,
                                                     const std::optional<std::string>& variant,
                                                     bool cancelsWhenUnwanted,
                                                     const CancellationToken& cancellation, Progress progress,
                                                     Make make) {
    // No retention is taken here, so a later prune may delete the file once the call has returned.
    bool built = false, existed = false;
    return obtain(source, variant, cancelsWhenUnwanted, cancellation, std::move(progress), std::move(make),
                  {}, built, existed);
}

std::shared_ptr<ProfessionalPlaybackProxyLease> ProfessionalPlaybackProxyCache::leaseExisting(
    const fs::path& file) {
    const fs::path folder = directory();
    const fs::path path = standardized(file);
    // Only direct children qualify: for the folder "/p", "/p/a.mp4" passes and "/p/sub/a.mp4"
    // gives null. Both sides are standardized, so the comparison does not trip over spelling.
    if (path.parent_path() != folder || !itemExists(path)) return nullptr;
    {
        std::lock_guard lock(mutex_);
        retain(path);
    }
    touch(path);
    return makeLease(path);
}

void ProfessionalPlaybackProxyCache::prune(const fs::path& folder,
                                           const std::optional<fs::path>& protectedFile) {
    std::lock_guard lock(mutex_);
    pruneLocked(folder, protectedFile);
}

// The caller must hold mutex_. Readings are reused while younger than capacityRefresh, unknown
// ones included; a refresh time of zero reads anew on each call.
std::optional<std::int64_t> ProfessionalPlaybackProxyCache::sampledFreeSpace(const fs::path& folder,
                                                                             bool forceRefresh) {
    const Clock::time_point t = policy_.now ? policy_.now() : Clock::now();
    if (!forceRefresh && capacitySample_ && t - capacitySample_->at < policy_.capacityRefresh)
        return capacitySample_->bytes;
    std::optional<std::int64_t> reading =
        policy_.freeSpace ? policy_.freeSpace(folder) : volumeFreeSpace(folder);
    capacitySample_ = CapacitySample{reading, t};
    return reading;
}

// The caller must hold mutex_. Errors are not reported: a folder that can't be opened ends the
// pass, and a file that can't be removed is passed over.
void ProfessionalPlaybackProxyCache::pruneLocked(const fs::path& folder,
                                                 const std::optional<fs::path>& protectedFile) {
    struct Candidate {
        fs::path path;
        std::int64_t size;
        fs::file_time_type modified;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // Hidden names are skipped, which leaves partial files of running builds alone, and so is
        // anything but ".mp4".
        if (name.empty() || name.front() == '.' || path.extension() != ".mp4") continue;
        std::error_code statusError;
        // The link itself is examined, so a symbolic link is never a candidate.
        const fs::file_status status = fs::symlink_status(path, statusError);
        if (statusError || !fs::is_regular_file(status)) continue;
        std::error_code sizeError, timeError;
        const auto size = fs::file_size(path, sizeError);
        const auto modified = fs::last_write_time(path, timeError);
        // A file with unreadable size counts as 0 bytes, and one with unreadable time sorts as the
        // oldest.
        candidates.push_back({standardized(path), sizeError ? 0 : static_cast<std::int64_t>(size),
                              timeError ? fs::file_time_type::min() : modified});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        // Equal times are ordered by path, so the choice does not depend on the order of the
        // directory listing.
        return a.path.string() < b.path.string();
    });
    if (candidates.empty()) {
        sampledFreeSpace(folder, false);
        return;
    }
    std::ptrdiff_t count = static_cast<std::ptrdiff_t>(candidates.size());
    std::int64_t bytes = 0;
    // The sum stops at the largest value instead of overflowing, which would turn it negative and
    // hide that the limit is exceeded.
    for (const Candidate& c : candidates)
        bytes = c.size > std::numeric_limits<std::int64_t>::max() - bytes
                    ? std::numeric_limits<std::int64_t>::max()
                    : bytes + c.size;
    std::optional<std::int64_t> free = sampledFreeSpace(folder, false);
    // With 22 files, a limit of 20 and bytes and space within bounds, the two oldest go. Files
    // that are skipped still count, so if the oldest is leased, the second and third go in its
    // stead.
    for (const Candidate& c : candidates) {
        const bool lowSpace = free && *free < policy_.reserve;
        if (count <= policy_.maxFiles && bytes <= policy_.maxBytes && !lowSpace) return;
        if (protectedFile && c.path == *protectedFile) continue;
        if (retained_.count(c.path)) continue;
        // A copy is named key plus ".mp4", so its stem is the key under which a build is listed.
        if (inFlight_.count(c.path.stem().string())) continue;
        std::error_code removeError;
        if (!fs::remove(c.path, removeError) || removeError) continue;
        --count;
        bytes -= c.size;
        // After a deletion for lack of space a fresh reading is forced; with the old sample the
        // figure would stay low and every unprotected copy would be deleted.
        if (lowSpace) free = sampledFreeSpace(folder, true);
    }
}

int ProfessionalPlaybackProxyCache::retainedCount(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    auto it = retained_.find(standardized(file));
    return it == retained_.end() ? 0 : it->second;
}

// Follows the map, not the pool task: it turns false as soon as the last waiter cancels, even if
// the task is still winding down.
bool ProfessionalPlaybackProxyCache::isBuilding(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return inFlight_.count(key) > 0;
}

int ProfessionalPlaybackProxyCache::waiterCount(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = waiters_.find(key);
    return it == waiters_.end() ? 0 : static_cast<int>(it->second.size());
}

}  // namespace pax
