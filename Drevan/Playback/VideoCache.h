#pragma once

// The one disk cache of remote videos on this computer. Each clip (host, photo,
// variant) has a media file of the clip's full length, filled in place range by
// range by its transfer, and beside it a JSON sidecar naming the ranges present,
// when the entry was last used and the revision of the host's file it was made
// for. So a clip plays while it arrives, resumes after a restart, is handed to a
// save without a second transfer and replays later without one.
//
//   <root>/<host>/<photoID>-<variant>[.<ext>]        the media file (sparse)
//   <root>/<host>/<photoID>-<variant>[.<ext>].json   its sidecar
//   <root>/<host>/saving-<UUID>[.<ext>]              a copy handed to a saver
//
// Users pin an entry between open() and release(); a pinned entry is never
// evicted, and a removal asked for meanwhile happens at the last release. The
// covered bytes of all entries stay within the byte limit and the free-space
// reserve, least recently used first.
//
// A serial object: its state sits under one lock, and each operation runs whole
// on the blocking pool while holding it (none waits in the middle), so no
// operation sees another half done. Callers await the operations from any
// context. Only open() fails; the other operations absorb file-system failures.
// Nothing under the root is reached through a symbolic link, and a host or
// extension that could leave the root is refused.

#include "Playback/ByteRanges.h"
#include "Playback/CacheFiles.h"

#include "Platform/ContinuousTime.h"
#include "Platform/Error.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pax {

struct PhotoDTO;

struct VideoCacheLocation {
    std::filesystem::path root;

    // "RemoteClient/Videos" in the application's data folder.
    static VideoCacheLocation standard();
};

class VideoCache : public std::enable_shared_from_this<VideoCache> {
public:
    enum class Variant { original, playback };
    static std::string_view variantText(Variant variant);
    static std::optional<Variant> variantFromText(std::string_view text);

    struct Key {
        std::string host;
        std::int64_t photoID = 0;
        Variant variant = Variant::original;

        bool operator==(const Key&) const = default;
        auto operator<=>(const Key&) const = default;
    };

    struct Record {
        std::int64_t photoID = 0;
        Variant variant = Variant::original;
        std::string fileName;       // as the opener gave it; never part of a path
        std::string fileExtension;  // without a dot; may be empty
        std::int64_t totalLength = 0;
        ByteRanges ranges;
        std::chrono::system_clock::time_point lastUsed;
        bool sequentialOnly = false;
        std::optional<std::string> revision;

        bool operator==(const Record&) const = default;
        bool isComplete() const { return ranges.coversFile(totalLength); }
    };

    struct Opened {
        Key key;
        std::filesystem::path file;
        Record record;
    };

    // How much of the volume the cache leaves free.
    struct Pressure {
        std::int64_t reserve = standardReserve;
        // How long a sample of the free space stays valid.
        std::chrono::milliseconds refresh = standardRefresh;
        // Free bytes of the volume holding the root; none when unknown.
        std::function<std::optional<std::int64_t>(const VideoCacheLocation&)> probe;

        // Reads the volume's available capacity at the nearest existing folder.
        static Pressure standard();
    };

    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // open() refuses a host that is not 16 lower-case hexadecimal digits or an
    // extension that is not 0 to 16 characters of a-z and 0-9.
    class InvalidEntry : public Error {
    public:
        explicit InvalidEntry(std::string detail);
    };

    static constexpr std::int64_t standardLimit = 5'000'000'000;
    static constexpr std::int64_t standardReserve = 2'000'000'000;
    static constexpr std::chrono::milliseconds standardRefresh{60'000};
    // A sidecar is a few hundred bytes; anything this long is damaged.
    static constexpr std::int64_t longestSidecar = 1'048'576;

    // Touches no file. `time` paces the free-space samples; `wallClock` dates
    // lastUsed.
    VideoCache(VideoCacheLocation location, std::int64_t limit, Pressure pressure,
               ContinuousTime time = ContinuousTime::system(), WallClock wallClock = {});
    // The application's cache: the standard location, limit and pressure.
    static std::shared_ptr<VideoCache> makeStandard();

    const VideoCacheLocation& location() const { return location_; }
    TaskScope& taskScope() const { return tasks_; }

    // Finds or makes the key's entry for these values (a known entry with
    // another length, extension or revision, or whose media file is gone, is
    // replaced), cancels a pending removal and pins it once more. Throws
    // InvalidEntry or FileSystemError.
    QCoro::Task<Opened> open(Key key, std::string fileName, std::string fileExtension,
                             std::int64_t totalLength, bool sequentialOnly,
                             std::optional<std::string> revision);
    // Records the ranges now present; the media file's bytes reach the disk
    // before a sidecar that says they are there.
    QCoro::Task<> updateRanges(ByteRanges ranges, Key key);
    QCoro::Task<> markSequentialOnly(Key key);
    QCoro::Task<> release(Key key);
    // The same, for a holder that cannot wait (one going away).
    void releaseLater(Key key);
    QCoro::Task<std::optional<Record>> record(Key key);
    QCoro::Task<std::optional<std::filesystem::path>> completeFile(Key key);
    // A complete entry's file for the caller to keep: a "saving-" copy while
    // the entry is pinned, else the media file itself (the cache forgets it).
    QCoro::Task<std::optional<std::filesystem::path>> takeCompleteFile(Key key);
    QCoro::Task<> remove(Key key);
    QCoro::Task<std::set<std::int64_t>> completeOriginalIDs(std::string host);
    QCoro::Task<> forgetHost(std::string host);
    QCoro::Task<> loadIfNeeded();

    // The photo's modification time in whole milliseconds since 1970, rounded
    // half away from zero, in decimal; none without a modification time.
    static std::optional<std::string> revision(const PhotoDTO& photo);
    static bool isValidHost(std::string_view host);

    // The paths of an entry, for tests and the transfer.
    std::filesystem::path fileURL(const Key& key, std::string_view fileExtension) const;
    static std::string mediaFileName(const Key& key, std::string_view fileExtension);

private:
    template <class F>
    auto serially(F work);

    void loadNow();
    Opened openNow(const Key& key, const std::string& fileName, const std::string& fileExtension,
                   std::int64_t totalLength, bool sequentialOnly, const std::optional<std::string>& revision);
    void updateRangesNow(const ByteRanges& ranges, const Key& key);
    void markSequentialOnlyNow(const Key& key);
    void releaseNow(const Key& key);
    std::optional<std::filesystem::path> completeFileNow(const Key& key);
    std::optional<std::filesystem::path> takeCompleteFileNow(const Key& key);
    void removeNow(const Key& key);
    std::set<std::int64_t> completeOriginalIDsNow(const std::string& host);
    void forgetHostNow(const std::string& host);

    void writeRecord(const Record& record, const Key& key);
    void deleteEntry(const Key& key);
    void deleteHostFolder(const std::string& host);
    std::int64_t budget();
    std::optional<std::int64_t> freeSpace();
    void enforceLimit();
    std::chrono::system_clock::time_point now() const;
    // The host's folder under the root, never through a link.
    UniqueFd openHostFolder(const std::string& host) const;

    const VideoCacheLocation location_;
    const std::int64_t limit_;
    const Pressure pressure_;
    const ContinuousTime time_;
    const WallClock wallClock_;

    std::mutex mutex_;
    std::map<Key, Record> records_;
    std::map<Key, int> pinned_;
    std::set<Key> doomed_;
    std::set<std::string> forgottenHosts_;
    bool loaded_ = false;
    struct Sample {
        std::optional<std::int64_t> freeBytes;
        ContinuousClock::time_point takenAt;
    };
    std::optional<Sample> spare_;
    mutable TaskScope tasks_;
};

}  // namespace pax
