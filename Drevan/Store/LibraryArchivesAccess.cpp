// Whether an archive's saved access still reaches readable files, and the
// reconnection of archives whose drive came back.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Sources/ArchiveAccessProbe.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/LibraryArchives.h"

#include <QCoro/QCoroFuture>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

namespace pax {

namespace {

// Decides whether an archive can be used through its saved bookmark, and records the answer in the
// store's sets of offline, relink-needing, unavailable and playable archives. verifyArchiveAccess
// checks one archive on demand, with a short-lived cached answer and one check at a time for each
// archive. handleVolumeMounted goes through the archives a mount may have brought back and lets
// attemptReconnect test each one before it writes the result. The disk work of a reconnect runs on
// a pool, while the sets are changed on the main thread. They can change during any wait, so they
// are copied afresh after it, just before each change.
constexpr double accessProbeSeconds = 3.0;
// An unforced check within this time reuses the last answer: one made at second 100 still serves
// at 129, but at 130 the archive is probed again.
constexpr std::int64_t accessCacheSeconds = 30;
// How many of an archive's relative paths are asked for; finding one of them on the drive is
// enough.
constexpr std::int64_t reconnectSamples = 8;

std::string bytesOf(const Blob& blob) {
    return std::string(blob.begin(), blob.end());
}

// A stat that fails for whatever reason, a denied folder or a broken link included, counts as
// absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The result starts as gone, so an empty one means unreachable. The path, bookmark and volume
// fields are filled only for ok.
struct Resolved {
    enum class Kind { ok, gone, mismatch };
    Kind kind = Kind::gone;
    std::string path;
    Blob bookmark;
    std::optional<std::string> uuid;
    std::optional<std::string> name;
};

// Makes blocking disk calls, so attemptReconnect runs it on the probes pool. A bookmark that does
// not resolve is gone; a folder that opens but holds none of the samples is a mismatch. Without
// samples, opening the folder is enough.
Resolved resolveForReconnect(const Blob& bookmark, const std::vector<std::string>& samples) {
    SecurityScopedBookmarkStore::Resolution resolution;
    try {
        resolution = SecurityScopedBookmarkStore::resolve(bookmark, false);
    } catch (const std::exception&) {
        return {};
    }
    // Lives until the function returns, so it spans the folder check, the sample lookups and the
    // volume identity.
    ScopedAccess access(resolution.url);
    // A folder needs read permission to be listed and execute permission for the files in it to be
    // reached.
    if (::access(resolution.url.c_str(), R_OK | X_OK) != 0) return {};
    const bool matches =
        samples.empty() || std::any_of(samples.begin(), samples.end(), [&](const std::string& sample) {
            return exists(resolution.url + "/" + sample);
        });
    if (!matches) return {Resolved::Kind::mismatch, {}, {}, {}, {}};
    const auto identity = SecurityScopedBookmarkStore::volumeIdentity(resolution.url);
    return {Resolved::Kind::ok, resolution.url, resolution.refreshedBookmark.value_or(bookmark),
            identity.uuid, identity.name};
}

}  // namespace

// Answers true only for an archive usable now. After the early exits it joins a running check,
// tries the cached answer, and otherwise probes the bookmark and records the outcome.
ScopedTask<bool> LibraryArchives::verifyArchiveAccess(Archive archive, bool force) {
    assertMainThread();
    if (archive.kind == ArchiveKind::photosLibrary) co_return true;
    if (!archive.id) co_return false;
    const std::int64_t id = *archive.id;
    if (!archive.rootBookmark) {
        auto relink = links_.needsRelinkArchiveIDs.get();
        relink.insert(id);
        links_.needsRelinkArchiveIDs.set(relink);
        co_return false;
    }
    // This copy is what the probe tests, and the list is compared with it after the wait.
    const Blob bookmark = *archive.rootBookmark;
    const auto verifiedMatches = [&] {
        const auto verified = links_.verifiedAccessBookmarks->find(id);
        return verified != links_.verifiedAccessBookmarks->end() && verified->second == bytesOf(bookmark);
    };
    // A check of this archive already running answers this caller too: it
    // waits for that check's end and takes its recorded answer.
    bool joined = false;
    // The set changes for other archives' checks too, so each wake looks for this id again.
    while (links_.accessChecksInFlight->contains(id)) {
        joined = true;
        co_await links_.accessChecksInFlightChange(tasks_.token());
    }
    // A forced caller that joined a running check also takes the cached answer. If that check
    // recorded no date, this caller goes on to probe for itself.
    if (!force || joined) {
        const auto checked = links_.accessCheckDates->find(id);
        if (checked != links_.accessCheckDates->end() &&
            secondsSince1970(now()) - secondsSince1970(checked->second) < accessCacheSeconds) {
            if (!verifiedMatches()) co_return false;
            if (links_.needsRelinkArchiveIDs->contains(id)) co_return false;
            co_return !links_.unavailableAccessIDs->contains(id);
        }
    }
    {
        // Nothing waits between the loop's last look and this insert, so two callers cannot both
        // start a check. Each return below takes the id out again.
        auto inFlight = links_.accessChecksInFlight.get();
        inFlight.insert(id);
        links_.accessChecksInFlight.set(inFlight);
    }
    // An offline archive comes back only as a reconnect would take it: its
    // root must hold some of its files, not just open. Otherwise a drive that
    // looks like it (the same volume identity) but lacks its files, which the
    // reconnect left offline, would be taken online by the next check.
    std::vector<std::string> samples;
    if (links_.offlineArchiveIDs->contains(id)) {
        if (const auto database = db()) {
            try {
                // If the paths cannot be read, the samples stay empty and opening the root decides
                // alone.
                samples = co_await database->relativePathsInStateAsync(id, reconnectSamples);
            } catch (const std::exception&) {
                samples.clear();
            }
        }
    }
    const auto probe = links_.accessProbe.get();
    // Captures copies only, so the probe needs nothing of this object while the coroutine waits.
    auto operation = [probe, bookmark, samples] {
        auto outcome = probe ? probe(bookmark) : ArchiveAccessProbe::probe(bookmark);
        const bool holdsFiles =
            samples.empty() || std::any_of(samples.begin(), samples.end(), [&](const std::string& sample) {
                return exists(outcome.url + "/" + sample);
            });
        // Turned into unavailable, the outcome takes the last failure branch below, which leaves
        // the archive in the offline set.
        if (outcome.kind == ArchiveAccessProbe::Outcome::Kind::available && !holdsFiles)
            return ArchiveAccessProbe::Outcome::unavailable();
        return outcome;
    };
    const auto outcome = co_await ArchiveAccessProbe::run(bookmark, accessProbeSeconds, operation);
    // Changing the set is also what wakes the callers waiting to join, so this must come after the
    // answer is recorded; earlier, they would read a half-written one.
    const auto leaveFlight = [&] {
        auto inFlight = links_.accessChecksInFlight.get();
        inFlight.erase(id);
        links_.accessChecksInFlight.set(inFlight);
    };
    const auto current = std::find_if(links_.archives->begin(), links_.archives->end(),
                                      [&](const Archive& a) { return a.id == id; });
    // The archive may have been removed or relinked during the probe. The outcome then belongs to
    // an old bookmark and is dropped without a date.
    if (current == links_.archives->end() || !current->rootBookmark || *current->rootBookmark != bookmark) {
        leaveFlight();
        co_return false;
    }
    {
        // Dated for good and bad outcomes alike, so a failure is also answered from the cache
        // until it expires.
        auto dates = links_.accessCheckDates.get();
        dates[id] = now();
        links_.accessCheckDates.set(dates);
    }
    if (outcome.kind != ArchiveAccessProbe::Outcome::Kind::available) {
        bool wentOffline = false;
        // The three failures go to different sets: needsAccess asks for a relink, gone means
        // offline, and anything else is unavailable. The first two also clear the unavailable
        // mark.
        if (outcome.kind == ArchiveAccessProbe::Outcome::Kind::needsAccess) {
            auto relink = links_.needsRelinkArchiveIDs.get();
            relink.insert(id);
            links_.needsRelinkArchiveIDs.set(relink);
            auto unavailable = links_.unavailableAccessIDs.get();
            unavailable.erase(id);
            links_.unavailableAccessIDs.set(unavailable);
        } else if (outcome.kind == ArchiveAccessProbe::Outcome::Kind::gone) {
            // Its folder is not there: not connected, as a drive that went
            // away, until a later check or a reconnection finds its files.
            auto offline = links_.offlineArchiveIDs.get();
            // True only when the id was not yet in the set, so a repeated check of an offline
            // archive does not cancel indexing again.
            wentOffline = offline.insert(id).second;
            links_.offlineArchiveIDs.set(offline);
            auto unavailable = links_.unavailableAccessIDs.get();
            unavailable.erase(id);
            links_.unavailableAccessIDs.set(unavailable);
        } else {
            auto unavailable = links_.unavailableAccessIDs.get();
            unavailable.insert(id);
            links_.unavailableAccessIDs.set(unavailable);
        }
        // This makes the cached answer false after a failure. An archive that is gone enters
        // neither the relink nor the unavailable set, so without this step a matching old entry
        // would let the next unforced check return true.
        auto verified = links_.verifiedAccessBookmarks.get();
        verified.erase(id);
        links_.verifiedAccessBookmarks.set(verified);
        auto reachable = links_.playbackReachableArchiveIDs.get();
        reachable.erase(id);
        links_.playbackReachableArchiveIDs.set(reachable);
        // Emitted after the sets are written, so a handler called directly already finds the
        // archive unplayable.
        Q_EMIT AppNotifications::instance().playbackSourceBecameUnavailable(id);
        if (wentOffline) cancelIndexingOfOfflineArchive();
        leaveFlight();
        co_return false;
    }

    // A copy, because the iterator may not survive the list changing during the save below.
    Archive updated = *current;
    if (outcome.refreshedBookmark) updated.rootBookmark = *outcome.refreshedBookmark;
    // An archive without a stored path also counts as changed, so its first resolved path is
    // saved.
    const bool pathChanged = updated.lastResolvedPath != outcome.url;
    updated.lastResolvedPath = outcome.url;
    if (outcome.refreshedBookmark || pathChanged) {
        updated.updatedAt = now();
        // The save comes before the list is changed: if it fails, the list and the availability
        // sets stay as they were and the check answers false. Without a database only the list in
        // memory is updated.
        if (const auto database = db()) {
            bool saved = true;
            try {
                co_await database->saveArchiveAsync(updated);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "saving an archive's renewed access failed:" << error.what();
                saved = false;
            }
            if (!saved) {
                leaveFlight();
                co_return false;
            }
        }
        auto list = links_.archives.get();
        for (auto& entry : list)
            if (entry.id == id) entry = updated;
        links_.archives.set(list);  // also drops the tree and sidebar caches
    }
    auto verified = links_.verifiedAccessBookmarks.get();
    if (updated.rootBookmark)
        verified[id] = bytesOf(*updated.rootBookmark);
    else
        verified.erase(id);
    links_.verifiedAccessBookmarks.set(verified);
    // Takes the id out of the three sets that mark an archive as unusable. The address tells which
    // set is in hand, so get() must return the same object on each call.
    for (auto* set : {&links_.needsRelinkArchiveIDs.get(), &links_.unavailableAccessIDs.get(),
                      &links_.offlineArchiveIDs.get()}) {
        auto copy = *set;
        copy.erase(id);
        if (set == &links_.needsRelinkArchiveIDs.get()) links_.needsRelinkArchiveIDs.set(copy);
        if (set == &links_.unavailableAccessIDs.get()) links_.unavailableAccessIDs.set(copy);
        if (set == &links_.offlineArchiveIDs.get()) links_.offlineArchiveIDs.set(copy);
    }
    auto reachable = links_.playbackReachableArchiveIDs.get();
    reachable.insert(id);
    links_.playbackReachableArchiveIDs.set(reachable);
    leaveFlight();
    co_return true;
}

// Only tests and reports: it saves nothing and changes no set, which is left to the caller. On
// success the outcome carries a copy of the given archive with its path, bookmark, volume and date
// renewed.
ScopedTask<LibraryStore::ReconnectOutcome> LibraryArchives::attemptReconnect(Archive archive) {
    assertMainThread();
    const auto database = db();
    if (!database || !archive.id || !archive.rootBookmark) co_return ReconnectOutcome{};
    const std::int64_t id = *archive.id;
    std::vector<std::string> samples;
    try {
        samples = co_await database->relativePathsInStateAsync(id, reconnectSamples);
    } catch (const std::exception&) {
        samples.clear();
    }
    const Blob bookmark = *archive.rootBookmark;
    auto check = [bookmark, samples] { return resolveForReconnect(bookmark, samples); };
    const Resolved resolved = co_await runOnPool(Pool::probes, check);
    switch (resolved.kind) {
        case Resolved::Kind::gone:
            co_return ReconnectOutcome{};
        case Resolved::Kind::mismatch:
            co_return ReconnectOutcome{ReconnectOutcome::Kind::wrongContent, {}};
        case Resolved::Kind::ok:
            break;
    }
    Archive updated = archive;
    updated.lastResolvedPath = resolved.path;
    updated.rootBookmark = resolved.bookmark;
    updated.volumeUUID = resolved.uuid;
    updated.volumeName = resolved.name;
    updated.updatedAt = now();
    co_return ReconnectOutcome{ReconnectOutcome::Kind::reconnected, updated};
}

// With a path, considers the archives that may belong to that volume; without one, those whose
// last path lies on a mounted volume. Archives neither offline nor in need of a relink are passed
// over.
ScopedTask<> LibraryArchives::handleVolumeMounted(std::optional<QString> volumePath) {
    assertMainThread();
    const auto database = db();
    if (!database || (links_.offlineArchiveIDs->empty() && links_.needsRelinkArchiveIDs->empty())) co_return;
    const auto all = mountedVolumeRoots(links_.mountInfoPath.get()).all;
    std::optional<std::string> volumeUUID;
    if (volumePath) {
        const std::string path = volumePath->toStdString();
        auto identify = [path] { return SecurityScopedBookmarkStore::volumeIdentity(path).uuid; };
        volumeUUID = co_await runOnPool(Pool::probes, identify);
    }
    // A copy, as the list may be replaced during the waits in the loop.
    const auto snapshot = links_.archives.get();
    bool cameBack = false;
    for (const auto& archive : snapshot) {
        if (!archive.id) continue;
        const std::int64_t id = *archive.id;
        // Read again for each archive, because one may have left both sets while an earlier one
        // was being tested.
        if (!links_.offlineArchiveIDs->contains(id) && !links_.needsRelinkArchiveIDs->contains(id)) continue;
        const QString path = QString::fromStdString(archive.lastResolvedPath.value_or(std::string()));
        bool candidate = false;
        if (!volumePath) {
            candidate = !path.isEmpty() && pathIsOnMountedVolume(path, all);
        } else {
            // The added slash keeps a similar name from matching: for a volume at /media/A,
            // /media/A/Photos is a candidate and /media/AB/Photos is not. A matching volume UUID
            // finds a drive mounted at another place, and counts only when both UUIDs are known.
            candidate = (!path.isEmpty() && (path == *volumePath || path.startsWith(*volumePath + u'/'))) ||
                        (archive.volumeUUID && volumeUUID && *archive.volumeUUID == *volumeUUID);
        }
        if (!candidate) continue;
        const auto outcome = co_await attemptReconnect(archive);
        switch (outcome.kind) {
            case ReconnectOutcome::Kind::reconnected: {
                try {
                    const Archive updated = *outcome.archive;
                    co_await database->saveArchiveAsync(updated);
                } catch (const std::exception& error) {
                    qCWarning(lcStore) << "saving a reconnected archive failed:" << error.what();
                }
                auto offline = links_.offlineArchiveIDs.get();
                offline.erase(id);
                links_.offlineArchiveIDs.set(offline);
                auto relink = links_.needsRelinkArchiveIDs.get();
                relink.erase(id);
                links_.needsRelinkArchiveIDs.set(relink);
                // The reconnect just resolved the renewed bookmark and read the
                // folder: that is the access check, so the drive is not left
                // "checking" (and unplayable) until the cached check expires.
                const Archive& updated = *outcome.archive;
                auto verified = links_.verifiedAccessBookmarks.get();
                if (updated.rootBookmark) verified[id] = bytesOf(*updated.rootBookmark);
                links_.verifiedAccessBookmarks.set(verified);
                auto dates = links_.accessCheckDates.get();
                dates[id] = now();
                links_.accessCheckDates.set(dates);
                auto unavailable = links_.unavailableAccessIDs.get();
                unavailable.erase(id);
                links_.unavailableAccessIDs.set(unavailable);
                auto reachable = links_.playbackReachableArchiveIDs.get();
                reachable.insert(id);
                links_.playbackReachableArchiveIDs.set(reachable);
                cameBack = true;
                break;
            }
            case ReconnectOutcome::Kind::wrongContent:
                context_.noticeMessage.set(
                    QStringLiteral("A drive that looks like ") + QString::fromStdString(archive.name) +
                    QStringLiteral(" reconnected, but it doesn't contain the archive's files, so it was "
                                   "left offline. If the archive moved, use Relink to Folder."));
                break;
            case ReconnectOutcome::Kind::unreachable:
                break;
        }
    }
    if (!cameBack) co_return;
    // The list is reloaded before the revision moves, so whoever reacts to the revision finds the
    // archives as just read. A wrong or unreachable drive does not lead here.
    co_await reloadArchives();
    context_.moveLibraryRevision();
    // Skipped while an indexing run is held, even one that has ended.
    if (!links_.indexing.get() && links_.refreshArchiveAvailabilityHook.get())
        co_await links_.refreshArchiveAvailabilityHook.get()();
}

}  // namespace pax
