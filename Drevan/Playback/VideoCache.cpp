/*
 * Keeps videos on disk while they arrive in pieces: each entry is a media file and a JSON sidecar
 * in its host's folder. The public coroutines pass their work to a blocking pool, where the
 * methods ending in Now read and change the shared records, pins and removal marks under one
 * mutex. Opening an entry pins it, and each successful open needs one release; eviction passes
 * over pinned entries, and a requested removal waits for the last release. Sidecars are read once,
 * on the first call that loads, after which the map in memory leads and the sidecars follow it.
 */
#include "Playback/VideoCache.h"

#include "Playback/CacheFiles.h"
#include "Playback/HostFileExtension.h"
#include "Playback/TransferLocation.h"

#include "Database/DataFolder.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/Uuid.h"
#include "Previews/PreviewDiskCache.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pax {

namespace fs = std::filesystem;

namespace {

constexpr double secondsFrom1970To2001 = 978'307'200.0;
constexpr const char* sidecarSuffix = ".json";

// Sidecar dates count from the start of 2001, so a Unix time of 978,307,260 is written as 60.
double secondsSince2001(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    return duration<double>(time.time_since_epoch()).count() - secondsFrom1970To2001;
}

std::chrono::system_clock::time_point fromSecondsSince2001(double seconds) {
    using namespace std::chrono;
    const double since1970 = seconds + secondsFrom1970To2001;
    // A damaged date far outside the clock's range reads as the distant past,
    // so the entry is the first to go.
    constexpr double reach = 9.0e9;
    // A 64-bit count of nanoseconds ends near 9.22e9 seconds, so a value within this reach still
    // converts without overflow. The finite test comes along because a NaN would pass the
    // comparison.
    if (!std::isfinite(since1970) || std::fabs(since1970) > reach) return system_clock::time_point::min();
    return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(since1970)));
}

// The library calls unsigned numbers integers too, and reading one above the signed maximum as
// int64 would wrap: 9223372036854775808 is refused here instead of turning negative.
bool isJSONInteger(const nlohmann::json& value) {
    if (!value.is_number_integer()) return false;
    return !value.is_number_unsigned() ||
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::string encodeRecord(const VideoCache::Record& record) {
    nlohmann::json json = nlohmann::json::object();
    json["photoID"] = record.photoID;
    json["variant"] = std::string(VideoCache::variantText(record.variant));
    json["fileName"] = record.fileName;
    json["fileExtension"] = record.fileExtension;
    json["totalLength"] = record.totalLength;
    nlohmann::json ranges;
    toJSON(ranges, record.ranges);
    json["ranges"] = std::move(ranges);
    json["lastUsed"] = secondsSince2001(record.lastUsed);
    json["sequentialOnly"] = record.sequentialOnly;
    // Left out instead of written as null: decodeRecord takes a missing key as no revision but
    // refuses one that is not a string.
    if (record.revision) json["revision"] = *record.revision;
    // A file name from a host that is not valid UTF-8 is kept readable.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts a sidecar whole or not at all; revision is the one field that may be missing. When this
// gives none, loadNow deletes the sidecar, and its media file follows because nothing vouches for
// it any more.
std::optional<VideoCache::Record> decodeRecord(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto field = [&](const char* name) -> const nlohmann::json* {
        const auto found = json.find(name);
        return found == json.end() ? nullptr : &*found;
    };
    const auto* photoID = field("photoID");
    const auto* variant = field("variant");
    const auto* fileName = field("fileName");
    const auto* fileExtension = field("fileExtension");
    const auto* totalLength = field("totalLength");
    const auto* ranges = field("ranges");
    const auto* lastUsed = field("lastUsed");
    const auto* sequentialOnly = field("sequentialOnly");
    const auto* revision = field("revision");
    if (!photoID || !isJSONInteger(*photoID) || !variant || !variant->is_string() || !fileName ||
        !fileName->is_string() || !fileExtension || !fileExtension->is_string() || !totalLength ||
        !isJSONInteger(*totalLength) || !ranges || !lastUsed || !lastUsed->is_number() || !sequentialOnly ||
        !sequentialOnly->is_boolean() || (revision && !revision->is_string()))
        return std::nullopt;
    VideoCache::Record record;
    const auto parsedVariant = VideoCache::variantFromText(variant->get<std::string>());
    if (!parsedVariant) return std::nullopt;
    record.photoID = photoID->get<std::int64_t>();
    record.variant = *parsedVariant;
    record.fileName = fileName->get<std::string>();
    record.fileExtension = fileExtension->get<std::string>();
    // A sidecar naming an extension that could leave the folder is damaged.
    if (!isHostFileExtension(record.fileExtension)) return std::nullopt;
    record.totalLength = totalLength->get<std::int64_t>();
    try {
        fromJSON(*ranges, record.ranges);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    record.lastUsed = fromSecondsSince2001(lastUsed->get<double>());
    record.sequentialOnly = sequentialOnly->get<bool>();
    if (revision) record.revision = revision->get<std::string>();
    return record;
}

bool isLowerHex(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
}

// True when `ranges` holds a byte that `recorded` lacks.
bool addsBytes(const ByteRanges& recorded, const ByteRanges& ranges) {
    // Comparing totals is enough because the merge starts from the recorded bytes and can only
    // grow. With the first 100 bytes recorded and the first 150 passed in, 150 exceeds 100; ranges
    // that merely drop bytes give false.
    ByteRanges merged = recorded;
    for (const ByteSpan& span : ranges.ranges()) merged.insert(span);
    return merged.totalBytes() > recorded.totalBytes();
}

}  // namespace

VideoCacheLocation VideoCacheLocation::standard() {
    return {applicationDataDirectory() / "RemoteClient" / "Videos"};
}

// These words go into both file names and sidecars. Changing one would make decodeRecord refuse
// the sidecars already on disk, and the next load would delete those entries.
std::string_view VideoCache::variantText(Variant variant) {
    return variant == Variant::playback ? "playback" : "original";
}

std::optional<VideoCache::Variant> VideoCache::variantFromText(std::string_view text) {
    if (text == "original") return Variant::original;
    if (text == "playback") return Variant::playback;
    return std::nullopt;
}

VideoCache::Pressure VideoCache::Pressure::standard() {
    Pressure pressure;
    pressure.probe = [](const VideoCacheLocation& location) {
        return nearestAvailableCapacity(location.root);
    };
    return pressure;
}

VideoCache::InvalidEntry::InvalidEntry(std::string detail)
    : Error("This video can't be kept on this computer.", std::move(detail)) {}

VideoCache::VideoCache(VideoCacheLocation location, std::int64_t limit, Pressure pressure,
                       ContinuousTime time, WallClock wallClock)
    : location_(std::move(location)),
      limit_(limit),
      pressure_(std::move(pressure)),
      time_(std::move(time)),
      wallClock_(std::move(wallClock)) {}

std::shared_ptr<VideoCache> VideoCache::makeStandard() {
    return std::make_shared<VideoCache>(VideoCacheLocation::standard(), standardLimit, Pressure::standard());
}

bool VideoCache::isValidHost(std::string_view host) {
    // Sixteen characters from 0-9 and a-f leave no room for a dot or a slash, so a host that
    // passes names a single folder directly under the root.
    return host.size() == 16 && std::all_of(host.begin(), host.end(), isLowerHex);
}

// A text for the modification time, rounded to milliseconds, that openNow compares for equality:
// 12.3456 seconds becomes "12346". The reach keeps llround within 64 bits. A photo without a
// usable date gives none, and two nones count as the same revision.
std::optional<std::string> VideoCache::revision(const PhotoDTO& photo) {
    if (!photo.fileModifiedAt) return std::nullopt;
    const double milliseconds = remoteSeconds(*photo.fileModifiedAt) * 1000.0;
    constexpr double reach = 9.0e18;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > reach) return std::nullopt;
    return std::to_string(std::llround(milliseconds));
}

// Photo 42 for playback with extension "mp4" becomes "42-playback.mp4", and its sidecar
// "42-playback.mp4.json". The extension is part of both names, so it must be known before either
// file can be found.
std::string VideoCache::mediaFileName(const Key& key, std::string_view fileExtension) {
    std::string name = std::to_string(key.photoID) + "-" + std::string(variantText(key.variant));
    if (!fileExtension.empty()) name += "." + std::string(fileExtension);
    return name;
}

fs::path VideoCache::fileURL(const Key& key, std::string_view fileExtension) const {
    return location_.root / key.host / mediaFileName(key, fileExtension);
}

// Goes through the root's descriptor one step at a time. The result is empty when either folder
// cannot be opened, which most callers take as nothing to do.
UniqueFd VideoCache::openHostFolder(const std::string& host) const {
    const UniqueFd root = openFolder(location_.root);
    if (!root) return {};
    return openFolderAt(root.get(), host);
}

// Wall-clock time, because lastUsed is saved and compared with dates from earlier runs. The age of
// a free-space reading is measured with time_ instead.
std::chrono::system_clock::time_point VideoCache::now() const {
    return wallClock_ ? wallClock_() : std::chrono::system_clock::now();
}

// Runs `work` on the blocking pool with the mutex held, so waiting for the lock costs a pool
// thread and not the caller. The job holds a shared pointer to the cache, which keeps it alive
// until the work ends; the cache must therefore be owned by a shared_ptr. Work passed in must not
// call a method that takes the mutex itself.
template <class F>
auto VideoCache::serially(F work) {
    auto self = shared_from_this();
    auto job = [self, work = std::move(work)]() mutable {
        std::lock_guard lock(self->mutex_);
        return work(*self);
    };
    return runOnPool(Pool::blocking, job);
}

// --- Operations

QCoro::Task<VideoCache::Opened> VideoCache::open(Key key, std::string fileName, std::string fileExtension,
                                                 std::int64_t totalLength, bool sequentialOnly,
                                                 std::optional<std::string> revision) {
    return serially([key = std::move(key), fileName = std::move(fileName),
                     fileExtension = std::move(fileExtension), totalLength, sequentialOnly,
                     revision = std::move(revision)](VideoCache& cache) {
        return cache.openNow(key, fileName, fileExtension, totalLength, sequentialOnly, revision);
    });
}

// Does not go through serially, which would hold the mutex during the disk flush; updateRangesNow
// takes the lock itself, in two short stretches.
QCoro::Task<> VideoCache::updateRanges(ByteRanges ranges, Key key) {
    auto self = shared_from_this();
    auto job = [self, ranges = std::move(ranges), key = std::move(key)] {
        self->updateRangesNow(ranges, key);
    };
    return runOnPool(Pool::blocking, job);
}

QCoro::Task<> VideoCache::markSequentialOnly(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) { cache.markSequentialOnlyNow(key); });
}

QCoro::Task<> VideoCache::release(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) { cache.releaseNow(key); });
}

// Returns at once. The pin stays until the pool gets to the release, and until then eviction still
// passes over the entry.
void VideoCache::releaseLater(Key key) {
    tasks_.start([this, key]() -> ScopedTask<> { co_await release(key); });
}

QCoro::Task<std::optional<VideoCache::Record>> VideoCache::record(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) -> std::optional<Record> {
        cache.loadNow();
        const auto found = cache.records_.find(key);
        if (found == cache.records_.end()) return std::nullopt;
        return found->second;
    });
}

QCoro::Task<std::optional<fs::path>> VideoCache::completeFile(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) { return cache.completeFileNow(key); });
}

QCoro::Task<std::optional<fs::path>> VideoCache::takeCompleteFile(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) { return cache.takeCompleteFileNow(key); });
}

QCoro::Task<> VideoCache::remove(Key key) {
    return serially([key = std::move(key)](VideoCache& cache) { cache.removeNow(key); });
}

QCoro::Task<std::set<std::int64_t>> VideoCache::completeOriginalIDs(std::string host) {
    return serially(
        [host = std::move(host)](VideoCache& cache) { return cache.completeOriginalIDsNow(host); });
}

QCoro::Task<> VideoCache::forgetHost(std::string host) {
    return serially([host = std::move(host)](VideoCache& cache) { cache.forgetHostNow(host); });
}

QCoro::Task<> VideoCache::loadIfNeeded() {
    return serially([](VideoCache& cache) { cache.loadNow(); });
}

// --- Under the lock

void VideoCache::loadNow() {
    if (loaded_) return;
    // Set before the work, so a root that cannot be opened leaves an empty map and is not tried
    // again by later calls.
    loaded_ = true;
    TransferLocation{location_.root}.prepareDirectory();
    const UniqueFd root = openFolder(location_.root);
    if (!root) return;
    for (const std::string& host : listNames(root.get())) {
        // A folder that is not a host's (another name, or a link) is not the
        // cache's to read or clean.
        if (!isValidHost(host)) continue;
        const UniqueFd folder = openFolderAt(root.get(), host);
        if (!folder) continue;
        // Partial sidecars and copies a killed run left behind; nothing else
        // writes here while the cache holds its lock.
        for (const std::string& name : listNames(folder.get(), true))
            if (FilePublisher::isPartialName(name)) removeItemAt(folder.get(), name);
        const std::vector<std::string> names = listNames(folder.get());
        // Media and sidecar count only as a pair. A media file without its sidecar may have holes
        // that nothing records, so it is deleted in the second loop; a sidecar without its media
        // is deleted in the first.
        std::set<std::string> keep;
        for (const std::string& name : names) {
            if (name.size() <= std::strlen(sidecarSuffix) || !name.ends_with(sidecarSuffix)) continue;
            const auto text = readSmallFileAt(folder.get(), name, longestSidecar);
            const auto record = text ? decodeRecord(*text) : std::nullopt;
            if (!record) {
                removeItemAt(folder.get(), name);
                continue;
            }
            // The key is built from the folder's name and the sidecar's contents, not from the
            // sidecar's own file name.
            const Key key{host, record->photoID, record->variant};
            const std::string media = mediaFileName(key, record->fileExtension);
            if (isRegularFileAt(folder.get(), media)) {
                records_[key] = *record;
                keep.insert(media);
                keep.insert(name);
            } else {
                removeItemAt(folder.get(), name);
            }
        }
        for (const std::string& name : names)
            if (!keep.contains(name)) removeItemAt(folder.get(), name);
    }
    // The free space may have shrunk since the last run. No pins exist yet, as openNow loads
    // before it adds one, so any loaded entry may go.
    enforceLimit();
}

// Reuses the entry when it still matches, otherwise starts an empty one, and pins it either way. A
// call that throws has added no pin and needs no release.
VideoCache::Opened VideoCache::openNow(const Key& key, const std::string& fileName,
                                       const std::string& fileExtension, std::int64_t totalLength,
                                       bool sequentialOnly, const std::optional<std::string>& revision) {
    // Both values become parts of paths, so they are checked before anything is read or made on
    // disk.
    if (!isValidHost(key.host)) throw InvalidEntry("host id is not 16 lower-case hexadecimal digits");
    if (!isHostFileExtension(fileExtension)) throw InvalidEntry("file extension is not a plain short name");
    loadNow();
    const fs::path file = fileURL(key, fileExtension);
    const std::string media = mediaFileName(key, fileExtension);

    if (const auto found = records_.find(key); found != records_.end()) {
        const Record& known = found->second;
        // Any difference means other content: a video edited on its host may keep its length and
        // extension but has a new revision, and adding its bytes to the old file would mix two
        // versions.
        const bool reusable = known.totalLength == totalLength && known.fileExtension == fileExtension &&
                              known.revision == revision &&
                              isRegularFileAt(openHostFolder(key.host).get(), media);
        // Stale: gone now, also while others hold it (their pins carry over).
        if (!reusable) deleteEntry(key);
    }
    // Opening cancels a removal that was waiting for the last release; otherwise that release
    // would delete the entry the new holder relies on.
    doomed_.erase(key);

    if (!records_.contains(key)) {
        const UniqueFd root = openFolder(location_.root);
        if (!root)
            throw FileSystemError("Couldn't create a folder for the video.", location_.root.string(), errno,
                                  std::strerror(errno));
        makeFolderAt(root.get(), key.host, location_.root / key.host);
        // Never through a link put where the host's folder belongs.
        const UniqueFd folder = openFolderAt(root.get(), key.host);
        if (!folder)
            throw FileSystemError("Couldn't create a folder for the video.",
                                  (location_.root / key.host).string(), errno, std::strerror(errno));
        // The file is made for the full length at once, so its size tells nothing about what has
        // arrived; only the record's ranges do. A negative length makes an empty file.
        createSizedFileAt(folder.get(), media, std::max<std::int64_t>(totalLength, 0), file);
        Record fresh;
        fresh.photoID = key.photoID;
        fresh.variant = key.variant;
        fresh.fileName = fileName;
        fresh.fileExtension = fileExtension;
        fresh.totalLength = totalLength;
        fresh.sequentialOnly = sequentialOnly;
        fresh.revision = revision;
        // Stored only once the file exists, so a failure above leaves no record without media.
        records_[key] = std::move(fresh);
    }
    Record& record = records_[key];
    record.lastUsed = now();
    // The mark only ever goes on: a later open that passes false does not clear it, and only a
    // fresh entry starts without it.
    record.sequentialOnly = record.sequentialOnly || sequentialOnly;
    // A missing count starts at zero. Two opens of one key make it 2, and it then takes two
    // releases to free the entry.
    pinned_[key] += 1;
    // A failed write does not fail the open. The entry then works from memory, but a later run
    // that finds no sidecar deletes the media.
    writeRecord(record, key);
    return Opened{key, file, record};
}

// Takes the mutex itself, so it must not be called with the lock held.
void VideoCache::updateRangesNow(const ByteRanges& ranges, const Key& key) {
    // The bytes the new ranges add must be on the disk before a sidecar says
    // so: after a power cut the entry would count as complete and a save would
    // hand the user a damaged original. The flush runs outside the lock.
    std::optional<fs::path> grownFile;
    {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(key);
        if (found == records_.end()) return;
        if (addsBytes(found->second.ranges, ranges)) grownFile = fileURL(key, found->second.fileExtension);
    }
    const bool flushed = !grownFile || flushFileData(*grownFile);
    std::lock_guard lock(mutex_);
    // Looked up afresh, because the entry may have been deleted or replaced while the lock was
    // open and the earlier iterator may no longer be valid.
    const auto found = records_.find(key);
    if (found == records_.end()) return;
    // Replaces the recorded set instead of adding to it, so the caller passes everything stored so
    // far and not just the newest piece.
    found->second.ranges = ranges;
    found->second.lastUsed = now();
    // Unflushed bytes stay out of the sidecar until a later flush succeeds.
    if (flushed) writeRecord(found->second, key);
    enforceLimit();
}

void VideoCache::markSequentialOnlyNow(const Key& key) {
    const auto found = records_.find(key);
    if (found == records_.end() || found->second.sequentialOnly) return;
    found->second.sequentialOnly = true;
    writeRecord(found->second, key);
}

void VideoCache::releaseNow(const Key& key) {
    const auto pin = pinned_.find(key);
    if (pin == pinned_.end()) return;
    if (pin->second > 1) {
        pin->second -= 1;
    } else {
        pinned_.erase(pin);
    }
    // The order of the two tests matters: while pins remain, the erase does not run and the mark
    // survives. With two holders, the first release takes the count from 2 to 1 and deletes
    // nothing; the second finds no pin, clears the mark and deletes the entry.
    if (!pinned_.contains(key) && doomed_.erase(key) > 0) {
        deleteEntry(key);
        // The folder of a forgotten host goes with its last entry. If two of its videos were still
        // open, the first to be released deletes only its own files and the second takes the
        // folder as well.
        if (forgottenHosts_.contains(key.host) &&
            std::none_of(records_.begin(), records_.end(),
                         [&](const auto& entry) { return entry.first.host == key.host; })) {
            forgottenHosts_.erase(key.host);
            deleteHostFolder(key.host);
        }
        return;
    }
    if (const auto found = records_.find(key); found != records_.end()) {
        // Counted from the release, so a long playback does not make the entry look old the moment
        // it ends.
        found->second.lastUsed = now();
        writeRecord(found->second, key);
    }
    // This entry may just have become evictable, which can let a cache that was over its budget
    // shrink.
    enforceLimit();
}

// The file is checked on disk as well, since it may have gone while the record stayed. The path
// comes without a pin and lastUsed is not touched, so a later eviction may delete the file.
std::optional<fs::path> VideoCache::completeFileNow(const Key& key) {
    loadNow();
    const auto found = records_.find(key);
    if (found == records_.end() || !found->second.isComplete()) return std::nullopt;
    const std::string media = mediaFileName(key, found->second.fileExtension);
    if (!isRegularFileAt(openHostFolder(key.host).get(), media)) return std::nullopt;
    return fileURL(key, found->second.fileExtension);
}

// Hands the caller a file that the cache no longer tracks. A pinned entry is copied, because its
// holders still need the original; an unpinned one leaves the cache and its own media file is
// handed over. Either file lies in the host's folder without a sidecar, so a later run's load
// deletes it if it is still there.
std::optional<fs::path> VideoCache::takeCompleteFileNow(const Key& key) {
    const auto finished = completeFileNow(key);
    if (!finished) return std::nullopt;
    if (pinned_.contains(key)) {
        std::string copyName = "saving-" + makeUuidString();
        if (const auto extension = finished->extension().string(); !extension.empty()) copyName += extension;
        const UniqueFd folder = openHostFolder(key.host);
        if (!folder) return std::nullopt;
        const UniqueFd source(
            ::openat(folder.get(), finished->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source) return std::nullopt;
        try {
            // Flushed before it takes its name, and never over another file.
            FilePublisher publisher(location_.root / key.host, FilePublisher::Sweep::none);
            const fs::path copy =
                publisher.publishCopy(source.get(), copyName, {PublishOptions::Existing::refuse, {}, 0600});
            return location_.root / key.host / copy.filename();
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    // Copied before the erase because the sidecar's name needs the extension. Only the sidecar is
    // deleted, as the media now belongs to the caller.
    const Record record = records_.at(key);
    records_.erase(key);
    doomed_.erase(key);
    if (const UniqueFd folder = openHostFolder(key.host))
        removeItemAt(folder.get(), mediaFileName(key, record.fileExtension) + sidecarSuffix);
    return finished;
}

void VideoCache::removeNow(const Key& key) {
    loadNow();
    if (!records_.contains(key)) return;
    if (pinned_.contains(key)) {
        // Until the last release the entry stays in the map and is still found by lookups,
        // completeFileNow among them.
        doomed_.insert(key);
    } else {
        deleteEntry(key);
    }
}

// Answers from the records alone, without checking each file on disk as completeFileNow does.
std::set<std::int64_t> VideoCache::completeOriginalIDsNow(const std::string& host) {
    loadNow();
    std::set<std::int64_t> ids;
    for (const auto& [key, record] : records_)
        if (key.host == host && key.variant == Variant::original && record.isComplete())
            ids.insert(key.photoID);
    return ids;
}

void VideoCache::forgetHostNow(const std::string& host) {
    loadNow();
    bool anyPinned = false;
    // Keys are copied out first because deleteEntry erases from the map, which would break a loop
    // running over it.
    std::vector<Key> keys;
    for (const auto& [key, record] : records_)
        if (key.host == host) keys.push_back(key);
    for (const Key& key : keys) {
        if (pinned_.contains(key)) {
            doomed_.insert(key);
            anyPinned = true;
        } else {
            deleteEntry(key);
        }
    }
    // One pinned entry holds back the whole folder, and releaseNow finishes the job. With none
    // pinned the folder goes now, along with files that have no record.
    if (anyPinned) {
        forgottenHosts_.insert(host);
    } else {
        deleteHostFolder(host);
    }
}

void VideoCache::writeRecord(const Record& record, const Key& key) {
    // Never through a link put where the host's folder belongs.
    const UniqueFd folder = openHostFolder(key.host);
    if (!folder) return;
    const std::string text = encodeRecord(record);
    try {
        // The sidecar is flushed before it replaces the last one.
        FilePublisher publisher(location_.root / key.host, FilePublisher::Sweep::none);
        publisher.publishBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               mediaFileName(key, record.fileExtension) + sidecarSuffix,
                               {PublishOptions::Existing::replace, {}, 0600});
    } catch (const Error&) {
        // The record in memory stays; the sidecar keeps what it held.
    }
}

void VideoCache::deleteEntry(const Key& key) {
    const auto found = records_.find(key);
    if (found == records_.end()) return;
    const std::string media = mediaFileName(key, found->second.fileExtension);
    // `key` is used again after this erase, so callers must pass a copy and not a reference to the
    // map's own key. The pins are left as they are, which lets openNow replace a stale entry that
    // others still hold.
    records_.erase(found);
    const UniqueFd folder = openHostFolder(key.host);
    if (!folder) return;
    removeItemAt(folder.get(), media);
    removeItemAt(folder.get(), media + sidecarSuffix);
}

void VideoCache::deleteHostFolder(const std::string& host) {
    // Only a host's own folder, never what a link there points to.
    if (!isValidHost(host)) return;
    if (const UniqueFd root = openFolder(location_.root)) removeItemAt(root.get(), host);
}

std::optional<std::int64_t> VideoCache::freeSpace() {
    const auto reading = time_.now();
    // Within the refresh interval the last reading is used again, even if it was none, so frequent
    // range updates do not query the volume each time.
    if (spare_ && reading - spare_->takenAt < pressure_.refresh) return spare_->freeBytes;
    std::optional<std::int64_t> free = pressure_.probe ? pressure_.probe(location_) : std::nullopt;
    spare_ = Sample{free, reading};
    return free;
}

// The bytes the cache may hold now: what would be free if it were empty, less the reserve, but at
// most the limit. With 4 GB stored, 1 GB free, a 2 GB reserve and a 10 GB limit, the result is 3
// GB, so 1 GB has to go. Without a reading only the limit counts.
std::int64_t VideoCache::budget() {
    std::int64_t stored = 0;
    for (const auto& [key, record] : records_) {
        // The builtin stores a wrapped sum on overflow, so the maximum is put in its place.
        if (__builtin_add_overflow(stored, record.ranges.totalBytes(), &stored))
            stored = std::numeric_limits<std::int64_t>::max();
    }
    const auto free = freeSpace();
    if (!free) return limit_;
    std::int64_t available = 0;
    if (__builtin_add_overflow(stored, *free, &available))
        available = std::numeric_limits<std::int64_t>::max();
    const std::int64_t room = available - pressure_.reserve;
    // A shortage greater than the reserve allows for gives 0 and not a negative budget, and then
    // every unpinned entry that holds bytes is up for eviction.
    return std::clamp<std::int64_t>(room, 0, limit_);
}

// Needs the lock held. Pinned entries count towards the total but are not candidates, so the cache
// can stay above its budget until they are released.
void VideoCache::enforceLimit() {
    std::int64_t total = 0;
    for (const auto& [key, record] : records_) {
        if (__builtin_add_overflow(total, record.ranges.totalBytes(), &total))
            total = std::numeric_limits<std::int64_t>::max();
    }
    // Worked out once, before the deletions: each deleted byte moves from stored to free, so their
    // sum, and with it the budget, would stay about the same.
    const std::int64_t allowed = budget();
    if (total <= allowed) return;
    std::vector<std::pair<Key, std::chrono::system_clock::time_point>> candidates;
    for (const auto& [key, record] : records_)
        if (!pinned_.contains(key)) candidates.emplace_back(key, record.lastUsed);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 3, 2 and 2 GB, least recently used first, and 3 GB allowed, the first deletion leaves 4
    // GB and the second 2 GB, so the newest entry stays.
    for (const auto& [key, lastUsed] : candidates) {
        if (allowed >= total) break;
        total -= records_.at(key).ranges.totalBytes();
        deleteEntry(key);
    }
}

}  // namespace pax
