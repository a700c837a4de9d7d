/*
 * Keeps preview files on disk and deletes old ones when their counted bytes exceed a budget. The
 * first read or store starts a pass on the background pool that scans the folder, evicts and
 * reports the new total; later ones start another when total_ outgrows the budget. Reads go on
 * during a pass and tell it through MaintenanceTouches what they served, while stores and forgets
 * wait for its end, since it replaces total_. A writer takes a WriteEpoch before fetching and
 * hands it back when storing; a forget in between makes it stale.
 */
#include "Previews/PreviewDiskCache.h"
#include "Previews/PreviewDiskCacheProbe.h"

#include "Database/DataFolder.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace fs = std::filesystem;

namespace pax {

namespace {

// Reads until a short count, which means end of file or an error; ferror tells the two apart. A
// file of exactly 65,536 bytes takes a second read that returns 0. An empty file gives an empty
// Blob, not none.
std::optional<Blob> readWholeFile(const fs::path& file, std::optional<std::int64_t> maximum = std::nullopt) {
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (!handle) return std::nullopt;
    Blob bytes;
    std::uint8_t buffer[65536];
    bool ok = true;
    while (true) {
        const auto count = std::fread(buffer, 1, sizeof buffer, handle);
        bytes.insert(bytes.end(), buffer, buffer + count);
        if (maximum && static_cast<std::int64_t>(bytes.size()) > *maximum) {
            ok = false;
            break;
        }
        if (count < sizeof buffer) {
            ok = !std::ferror(handle);
            break;
        }
    }
    std::fclose(handle);
    if (!ok) return std::nullopt;
    return bytes;
}

// Writes through a hidden temporary file in the same folder and renames it into
// place, so that readers see the old bytes or the new ones, never a mixture.
bool writeAtomically(const fs::path& file, std::span<const std::uint8_t> bytes) {
    // The same folder keeps the rename within one file system, and the leading dot keeps scans
    // from counting a leftover. mkstemp writes the final name into pattern.
    std::string pattern = (file.parent_path() / ".write-XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // close can report a write error that came late, so the file counts as complete only once it
    // succeeds.
    const bool complete = written == bytes.size() && ::close(descriptor) == 0;
    if (!complete || ::rename(pattern.c_str(), file.c_str()) != 0) {
        // After a short write the && above never reached close, so the descriptor is still open
        // here. Otherwise close has already been called and must not be called twice.
        if (written != bytes.size()) ::close(descriptor);
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

// Gives the bytes a replaced file takes off the count, with 0 for a missing file, a link or an
// error. Replacing 40,000 bytes by 55,000 thus adds 15,000 to total_.
std::int64_t fileSizeOrZero(const fs::path& file) {
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return 0;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

bool isHidden(const fs::path& path) {
    // Copies the string, because filename() returns a temporary path that is gone after this line.
    const auto name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

std::string fileNameFor(std::int64_t photoId) {
    return std::to_string(photoId) + ".jpg";
}

}  // namespace

std::optional<std::int64_t> availableCapacity(const fs::path& folder) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

// Climbs one parent at a time: for /a/b/c with only /a present it measures /a. A relative path
// that runs out of parents gives none.
std::optional<std::int64_t> nearestAvailableCapacity(const fs::path& path) {
    fs::path current = path;
    std::error_code error;
    while (!fs::exists(current, error)) {
        const auto parent = current.parent_path();
        if (parent == current || parent.empty()) return std::nullopt;
        current = parent;
    }
    return availableCapacity(current);
}

PreviewCacheLocation PreviewCacheLocation::standard() {
    try {
        return {applicationDataDirectory() / "RemoteClient" / "Previews"};
    } catch (const std::exception&) {
        // A fixed name in the shared temporary folder could be made first, and
        // filled, by another local user: a private folder of this process instead.
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "paxellon-previews-XXXXXX").string();
        // The error test comes first: without a temporary folder the pattern would be a relative
        // path, and mkdtemp would make the folder in the working directory.
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            const int code = error ? error.value() : errno;
            throw FileSystemError("Couldn't create a folder for cached previews.", pattern, code,
                                  std::generic_category().message(code));
        }
        return {fs::path(pattern)};
    }
}

void PreviewCacheLocation::prepareDirectory() const {
    std::error_code ignored;
    fs::create_directories(root, ignored);
    // Backup tools that honour the cache-directory tag leave the folder out.
    const auto tag = root / cacheDirectoryTagName;
    if (!fs::exists(fs::symlink_status(tag, ignored))) {
        static constexpr std::string_view signature =
            "Signature: 8a477f597d28d172789f06886806bc55\n"
            "# This file marks the Paxellon preview cache; backups may skip this folder.\n";
        writeAtomically(tag,
                        std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
    }
}

PreviewDiskCache::PreviewDiskCache(PreviewCacheLocation location, std::int64_t limit)
    : PreviewDiskCache(std::move(location), limit, Pressure{}) {}

PreviewDiskCache::PreviewDiskCache(PreviewCacheLocation location, std::int64_t limit, Pressure pressure)
    : root_(std::move(location.root)), limit_(limit), pressure_(std::move(pressure)) {}

// The task of a running pass holds a bare this pointer, so the members must outlive it.
PreviewDiskCache::~PreviewDiskCache() {
    Lock lock(mutex_);
    waitForMaintenance(lock);
}

// Refusing a leading dot rules out "." and ".." as well as clashes with the markers, and without
// "/" a name stays one component. With ".removed" in front, 200 characters become 208, below the
// usual limit of 255.
bool PreviewDiskCache::isPlainName(std::string_view nameSpace) noexcept {
    if (nameSpace.empty() || nameSpace.size() > 200 || nameSpace.front() == '.') return false;
    return std::all_of(nameSpace.begin(), nameSpace.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

// The cache may keep what it holds plus the free space beyond the reserve, but at least the floor
// and at most the limit. With the default pressure and a limit of 500 MB, 300 MB used and 900 MB
// free give 200 MB; with 500 MB free the sum is -200 MB and the floor of 64 MB applies. A limit
// below the floor wins.
std::int64_t PreviewDiskCache::budget(std::int64_t used, std::optional<std::int64_t> free, std::int64_t limit,
                                      const Pressure& pressure) noexcept {
    if (!free) return limit;
    return std::min(limit, std::max(pressure.floor, used + *free - pressure.reserve));
}

// "/root/host/42.jpg" becomes "host/42.jpg", the form in which touch() receives its keys; evict()
// finds a touch only while the two agree. A path with too few slashes to cut comes back whole.
std::string PreviewDiskCache::relativeKey(std::string_view path) {
    const auto last = path.rfind('/');
    if (last == std::string_view::npos || last == 0) return std::string(path);
    const auto previous = path.rfind('/', last - 1);
    if (previous == std::string_view::npos) return std::string(path);
    return std::string(path.substr(previous + 1));
}

std::vector<PreviewDiskCache::Entry> PreviewDiskCache::scan(const fs::path& folder) {
    return scanCounted(folder, true);
}

std::vector<PreviewDiskCache::Entry> PreviewDiskCache::scanCounted(const fs::path& folder, bool isRoot) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return entries;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const auto& item = *it;
        if (isHidden(item.path())) {
            // Skipping the entry alone would still descend into a hidden folder.
            if (item.is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (isRoot && it.depth() == 0 &&
            item.path().filename() == PreviewCacheLocation::cacheDirectoryTagName)
            continue;
        // Symbolic links are neither followed nor counted.
        std::error_code statusError;
        const auto status = item.symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status)) continue;
        Entry entry;
        entry.url = item.path();
        const auto size = item.file_size(statusError);
        entry.size = statusError ? 0 : static_cast<std::int64_t>(size);
        statusError.clear();
        const auto modified = item.last_write_time(statusError);
        // A file whose time cannot be read sorts as the oldest and is evicted first.
        entry.lastUsed = statusError ? FileTime::min() : modified;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::int64_t PreviewDiskCache::directorySize(const fs::path& folder) {
    // Counted exactly as passes count (hidden files and links left out), or a
    // forget would take off bytes the count never held.
    std::error_code error;
    // A host folder that is a link counts as 0, as iterating it would measure files elsewhere.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return 0;
    std::int64_t size = 0;
    for (const auto& entry : scanCounted(folder, false)) size += entry.size;
    return size;
}

// Deletes the oldest files until the total is at most 90 % of the budget and returns what is left.
// The gap keeps the next few stores from starting another pass at once: with a budget of 200 MB,
// 230 MB shrink to about 180 MB, while 195 MB are left alone. A file that cannot be removed stays
// counted.
std::int64_t PreviewDiskCache::evict(std::vector<Entry> entries, std::int64_t budget,
                                     MaintenanceTouches& touches) {
    auto oldestFirst = [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; };
    std::stable_sort(entries.begin(), entries.end(), oldestFirst);
    std::int64_t total = 0;
    for (const auto& entry : entries) total += entry.size;
    if (budget >= total) return total;
    const auto target = static_cast<std::int64_t>(static_cast<double>(budget) * 0.9);

    std::vector<Entry> deferred;
    for (const auto& entry : entries) {
        if (total <= target) break;
        std::optional<FileTime> touched;
        {
            std::lock_guard guard(touches.lock);
            if (const auto found = touches.dates.find(relativeKey(entry.url.native()));
                found != touches.dates.end())
                touched = found->second;
        }
        // The scan's time is out of date for this file, so it moves to the second round with its
        // newer time.
        if (touched && *touched > entry.lastUsed) {
            Entry later = entry;
            later.lastUsed = *touched;
            deferred.push_back(std::move(later));
            continue;
        }
        std::error_code error;
        if (fs::remove(entry.url, error) && !error) total -= entry.size;
    }
    std::stable_sort(deferred.begin(), deferred.end(), oldestFirst);
    // Files used during the pass are spared only as long as the others suffice to reach the
    // target.
    for (const auto& entry : deferred) {
        if (total <= target) break;
        std::error_code error;
        if (fs::remove(entry.url, error) && !error) total -= entry.size;
    }
    return total;
}

// The marker lies beside the host's folder, so deleting the folder leaves it in place, and its dot
// hides it from scans.
fs::path PreviewDiskCache::markerPath(const std::string& nameSpace) const {
    return root_ / (".removed" + nameSpace);
}

// A host without an entry counts as epoch 0, so data fetched before its first forget carries 0 and
// no longer matches the 1 that follows.
bool PreviewDiskCache::isCurrent(const std::string& nameSpace, WriteEpoch epoch) const {
    const auto found = hostEpochs_.find(nameSpace);
    return epoch.host == (found == hostEpochs_.end() ? 0 : found->second);
}

PreviewDiskCache::WriteEpoch PreviewDiskCache::writeEpoch(const std::string& nameSpace) {
    Lock lock(mutex_);
    const auto found = hostEpochs_.find(nameSpace);
    return {found == hostEpochs_.end() ? 0 : found->second};
}

void PreviewDiskCache::waitForMaintenance(Lock& lock) {
    if (!maintenance_) return;
    // Counted under the lock that decides to sleep: whoever reads the count
    // knows this caller is asleep and that the pass's end reaches it.
    ++passWaiters_;
    passWaitersChanged_.notify_all();
    // Sleeping releases the lock, so whatever a caller checked before this call may have changed.
    // On return the lock is held and no pass runs.
    maintenanceEnded_.wait(lock, [this] { return !maintenance_.has_value(); });
    --passWaiters_;
    passWaitersChanged_.notify_all();
}

// The first wait makes total_ current, a pass then starts if it exceeds the budget, and the second
// wait sees that pass through. The caller can write afterwards without a pass replacing total_
// underneath.
void PreviewDiskCache::maintenanceCheck(Lock& lock) {
    waitForMaintenance(lock);
    maintainIfNeeded(lock);
    waitForMaintenance(lock);
}

void PreviewDiskCache::prepareIfNeeded(Lock& lock) {
    if (ready_ || maintenance_) return;
    auto touches = std::make_shared<MaintenanceTouches>();
    maintenanceTouches_ = touches;
    // The pass runs without the lock, so it gets copies and the shared touches instead of reading
    // members.
    const PreviewCacheLocation location{root_};
    const auto limit = limit_;
    const auto pressure = pressure_;
    startMaintenance(lock, [location, limit, pressure, touches] {
        location.prepareDirectory();
        auto entries = scan(location.root);
        std::int64_t used = 0;
        for (const auto& entry : entries) used += entry.size;
        const auto free = pressure.probe ? pressure.probe(location.root) : std::nullopt;
        return evict(std::move(entries), budget(used, free, limit, pressure), *touches);
    });
}

// Starts a pass only when total_ is above the budget. The pass counts the files anew, since total_
// is a running sum, but uses the free space obtained here.
void PreviewDiskCache::maintainIfNeeded(Lock& lock) {
    if (!ready_ || maintenance_) return;
    if (budget(std::max<std::int64_t>(total_, 0), availableSpace(), limit_, pressure_) >= total_) return;
    const auto free = availableSpace();
    auto touches = std::make_shared<MaintenanceTouches>();
    maintenanceTouches_ = touches;
    const auto root = root_;
    const auto limit = limit_;
    const auto pressure = pressure_;
    startMaintenance(lock, [root, limit, free, pressure, touches] {
        auto entries = scan(root);
        std::int64_t used = 0;
        for (const auto& entry : entries) used += entry.size;
        return evict(std::move(entries), budget(used, free, limit, pressure), *touches);
    });
}

void PreviewDiskCache::startMaintenance(Lock&, std::function<std::int64_t()> work) {
    const auto id = ++nextMaintenance_;
    maintenance_ = id;
    threadPool(Pool::background).start([this, id, work = std::move(work)] {
        std::int64_t count = 0;
        try {
            count = work();
        } catch (const std::exception& error) {
            qCWarning(lcPreviews) << "preview cache pass failed:" << error.what();
        }
        // Reached after a logged failure too, with a count of 0; otherwise the waiters would sleep
        // for good.
        finishMaintenance(id, count);
    });
}

void PreviewDiskCache::finishMaintenance(std::uint64_t id, std::int64_t count) {
    // Notified under the lock: once a waiter sees the pass ended, the owner may
    // be destroyed, and this pool task touches it no more.
    std::lock_guard guard(mutex_);
    if (!maintenance_ || *maintenance_ != id) return;
    maintenance_.reset();
    maintenanceTouches_.reset();
    // Replaces the running sum, which works only because stores and forgets hold off their changes
    // during a pass.
    total_ = count;
    ready_ = true;
    maintenanceEnded_.notify_all();
}

// The probe's answer, none included, is reused for pressure_.refresh, 60 seconds by default, so a
// burst of calls costs one look at the volume.
std::optional<std::int64_t> PreviewDiskCache::availableSpace() {
    const auto now = std::chrono::steady_clock::now();
    if (spare_ && now - spare_->at < pressure_.refresh) return spare_->bytes;
    const auto bytes = pressure_.probe ? pressure_.probe(root_) : std::nullopt;
    spare_ = Probe{bytes, now};
    return bytes;
}

std::optional<fs::path> PreviewDiskCache::namespaceDirectory(const std::string& nameSpace) {
    const auto folder = root_ / nameSpace;
    std::error_code error;
    // insert reports true only for a name not yet in known_, so creation is tried once until
    // forget() drops the name.
    if (known_.insert(nameSpace).second) fs::create_directories(folder, error);
    // A folder replaced by a link would lead writes out of the cache.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return std::nullopt;
    return folder;
}

void PreviewDiskCache::touch(const fs::path& file, FileTime now, const std::string& key) {
    std::error_code error;
    const auto modified = fs::last_write_time(file, error);
    // Spares a disk write for each read: a file marked 59 minutes ago keeps its time, one marked
    // 61 minutes ago gets a new one. Eviction order is therefore only exact to about an hour.
    if (!error && now - modified <= std::chrono::seconds(3600)) return;
    fs::last_write_time(file, now, error);
    if (error) return;
    if (maintenanceTouches_) {
        std::lock_guard guard(maintenanceTouches_->lock);
        maintenanceTouches_->dates[key] = now;
    }
}

// Photos without a usable file are absent from the result. The call may start a pass but never
// waits for one, so a file can vanish between two steps and then counts as a miss.
std::map<std::int64_t, Blob> PreviewDiskCache::cachedPreviews(const std::string& nameSpace,
                                                              const std::vector<std::int64_t>& photoIds) {
    std::map<std::int64_t, Blob> found;
    if (!isPlainName(nameSpace)) return found;
    Lock lock(mutex_);
    std::error_code error;
    // The marker hides files that a forget has yet to delete, and holds until storeLibraryData
    // removes it.
    if (fs::exists(fs::symlink_status(markerPath(nameSpace), error))) return found;
    prepareIfNeeded(lock);
    const auto now = FileTime::clock::now();
    const auto folder = root_ / nameSpace;
    // Reads touch what they serve; through a link that would reach files outside
    // the cache, so only real folders and files count.
    const bool realFolder = fs::is_directory(fs::symlink_status(folder, error));
    for (const auto id : photoIds) {
        if (!realFolder) break;
        const auto file = folder / fileNameFor(id);
        if (!fs::is_regular_file(fs::symlink_status(file, error))) continue;
        auto bytes = readWholeFile(file);
        if (!bytes || bytes->empty()) continue;
        found[id] = std::move(*bytes);
        touch(file, now, nameSpace + "/" + fileNameFor(id));
    }
    maintainIfNeeded(lock);
    return found;
}

void PreviewDiskCache::storePreviews(const std::string& nameSpace,
                                     const std::map<std::int64_t, Blob>& previews, WriteEpoch epoch) {
    if (!isPlainName(nameSpace)) return;
    Lock lock(mutex_);
    if (!isCurrent(nameSpace, epoch)) return;
    prepareIfNeeded(lock);
    maintenanceCheck(lock);
    // A forget during the waits makes the epoch stale.
    if (!isCurrent(nameSpace, epoch)) return;
    // At or below the critical mark, 250 MB by default, nothing is written. Unknown free space
    // does not stop the store.
    if (const auto space = availableSpace(); space && *space <= pressure_.critical) {
        maintenanceCheck(lock);
        return;
    }
    const auto folder = namespaceDirectory(nameSpace);
    for (const auto& [id, bytes] : previews) {
        if (bytes.empty() || !folder) continue;
        const auto file = *folder / fileNameFor(id);
        const auto oldSize = fileSizeOrZero(file);
        // Only a completed write changes the count, and by the difference to the file it replaced.
        if (writeAtomically(file, bytes)) total_ += static_cast<std::int64_t>(bytes.size()) - oldSize;
    }
    maintenanceCheck(lock);
}

std::optional<Blob> PreviewDiskCache::libraryData(const std::string& nameSpace, WriteEpoch epoch) {
    if (!isPlainName(nameSpace)) return std::nullopt;
    Lock lock(mutex_);
    if (!isCurrent(nameSpace, epoch)) return std::nullopt;
    std::error_code error;
    if (fs::exists(fs::symlink_status(markerPath(nameSpace), error))) return std::nullopt;
    const auto file = root_ / nameSpace / ".library.json";
    const auto size = fs::file_size(file, error);
    if (error || size > static_cast<std::uintmax_t>(maximumLibraryDataBytes)) return std::nullopt;
    return readWholeFile(file, maximumLibraryDataBytes);
}

void PreviewDiskCache::storeLibraryData(const Blob& bytes, const std::string& nameSpace, WriteEpoch epoch) {
    if (!isPlainName(nameSpace)) return;
    Lock lock(mutex_);
    if (!isCurrent(nameSpace, epoch) || static_cast<std::int64_t>(bytes.size()) > maximumLibraryDataBytes)
        return;
    prepareIfNeeded(lock);
    maintenanceCheck(lock);
    if (!isCurrent(nameSpace, epoch)) return;
    std::error_code error;
    fs::create_directories(root_ / nameSpace, error);
    if (!fs::is_directory(fs::symlink_status(root_ / nameSpace, error))) return;
    if (!writeAtomically(root_ / nameSpace / ".library.json", bytes)) return;
    // Removed last: if the record could not be written, the marker stays and the host still reads
    // as forgotten. The record itself is hidden from scans, so total_ does not change.
    fs::remove(markerPath(nameSpace), error);
}

// The order matters: raising the epoch makes pending stores stale and the marker hides the files
// before the wait gives up the lock. Without the wait, a running pass could later replace total_
// with a count that still holds the deleted files.
void PreviewDiskCache::forget(const std::string& nameSpace) {
    Lock lock(mutex_);
    ++hostEpochs_[nameSpace];
    if (!isPlainName(nameSpace)) return;
    std::error_code error;
    fs::create_directories(root_, error);
    writeAtomically(markerPath(nameSpace), {});
    waitForMaintenance(lock);
    const auto folder = root_ / nameSpace;
    // Has to be measured before the folder goes. Before the first pass has ended total_ holds no
    // count yet, so nothing is subtracted then.
    const auto measured = directorySize(folder);
    fs::remove_all(folder, error);
    known_.erase(nameSpace);
    if (ready_) total_ = std::max<std::int64_t>(0, total_ - measured);
}

std::int64_t PreviewDiskCache::total() {
    std::lock_guard guard(mutex_);
    return total_;
}

bool PreviewDiskCache::ready() {
    std::lock_guard guard(mutex_);
    return ready_;
}

void PreviewDiskCache::waitForMaintenance() {
    Lock lock(mutex_);
    waitForMaintenance(lock);
}

// Each callable is named before co_await (see Platform/Coroutines.h).
QCoro::Task<std::map<std::int64_t, Blob>> PreviewDiskCache::cachedPreviewsAsync(
    std::string nameSpace, std::vector<std::int64_t> photoIds) {
    // The arguments come by value and move into the callable, which lives in the coroutine frame,
    // so they last while the coroutine is suspended.
    auto work = [this, nameSpace = std::move(nameSpace), photoIds = std::move(photoIds)] {
        return cachedPreviews(nameSpace, photoIds);
    };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewDiskCache::storePreviewsAsync(std::string nameSpace,
                                                   std::map<std::int64_t, Blob> previews, WriteEpoch epoch) {
    auto work = [this, nameSpace = std::move(nameSpace), previews = std::move(previews), epoch] {
        storePreviews(nameSpace, previews, epoch);
    };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewDiskCache::forgetAsync(std::string nameSpace) {
    auto work = [this, nameSpace = std::move(nameSpace)] { forget(nameSpace); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<PreviewDiskCache::WriteEpoch> PreviewDiskCache::writeEpochAsync(std::string nameSpace) {
    auto work = [this, nameSpace = std::move(nameSpace)] { return writeEpoch(nameSpace); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::optional<Blob>> PreviewDiskCache::libraryDataAsync(std::string nameSpace, WriteEpoch epoch) {
    auto work = [this, nameSpace = std::move(nameSpace), epoch] { return libraryData(nameSpace, epoch); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewDiskCache::storeLibraryDataAsync(Blob bytes, std::string nameSpace, WriteEpoch epoch) {
    auto work = [this, bytes = std::move(bytes), nameSpace = std::move(nameSpace), epoch] {
        storeLibraryData(bytes, nameSpace, epoch);
    };
    co_await runOnPool(Pool::blocking, work);
}

std::size_t PreviewDiskCacheProbe::heldByPass(PreviewDiskCache& cache) {
    std::lock_guard guard(cache.mutex_);
    return cache.passWaiters_;
}

// Waits until exactly count callers are asleep and answers false when the limit runs out first.
// The wait releases mutex_, which those callers need in order to fall asleep.
bool PreviewDiskCacheProbe::waitForHeldByPass(PreviewDiskCache& cache, std::size_t count,
                                              std::chrono::milliseconds limit) {
    PreviewDiskCache::Lock lock(cache.mutex_);
    return cache.passWaitersChanged_.wait_for(lock, limit, [&] { return cache.passWaiters_ == count; });
}

}  // namespace pax
