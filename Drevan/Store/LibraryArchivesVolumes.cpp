// Which archives are on a mounted volume, which of them can be played, and
// what happens when volumes come and go. The mount list is read from
// /proc/self/mountinfo only: asking a mount itself (statfs) can hang on a
// network share that stopped answering.

#include "Indexing/IndexCoordinator.h"
#include "Platform/Clocks.h"
#include "Platform/Logging.h"
#include "Sources/MountTable.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryArchives.h"
#include "Store/StoreTasks.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace pax {

namespace {

// Measured from the start of one reachability pass to the start of the next, not as a pause
// between them.
constexpr std::chrono::seconds reachabilityInterval{6};
constexpr double unmountCancelSeconds = 10;

// Kernel and virtual file systems: never a place photos live.
bool isPseudoFileSystem(std::string_view type) {
    static constexpr std::array<std::string_view, 24> pseudo = {
        "proc",    "sysfs",       "devpts",   "devtmpfs",   "tmpfs",  "tracefs",   "debugfs",   "securityfs",
        "cgroup",  "cgroup2",     "pstore",   "bpf",        "autofs", "mqueue",    "hugetlbfs", "configfs",
        "fusectl", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",   "selinuxfs", "ramfs",     "overlay"};
    // Catches any type that begins with cgroup, beyond the two names in the table; the others must
    // match exactly.
    if (type.starts_with("cgroup")) return true;
    return std::find(pseudo.begin(), pseudo.end(), type) != pseudo.end();
}

// The character after the folder has to be a slash: /proc/1 is under /proc, /process isn't. The
// size test comes first, so the index stays within the path.
bool isUnder(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Mounts that belong to the system rather than to volumes.
bool skipsMount(const MountedVolume& mount) {
    const std::string_view point = mount.mountPoint;
    if (point.empty()) return true;
    if (isUnder(point, "/proc") || isUnder(point, "/sys") || isUnder(point, "/dev")) return true;
    // tmpfs under /run and the like; "/" itself is always listed. A file
    // system mounted where drives go is a drive, whatever its type (an
    // archive may well live on a tmpfs or an overlay there).
    const std::string_view type = mount.fileSystemType;
    const bool mayHoldFiles = type == "tmpfs" || type == "ramfs" || type == "overlay";
    // This test has to come before the one for pseudo file systems, which would drop a tmpfs or an
    // overlay wherever it is mounted.
    if (mayHoldFiles && isInDriveMountFolder(point)) return false;
    if (point != "/" && isPseudoFileSystem(type)) return true;
    return false;
}

// Without a run, or with one whose phase is terminal, there is nothing to cancel.
bool isRunActive(const IndexingRef& indexing) {
    return indexing && !indexing->progress().phase.isTerminal();
}

QString standardized(const QString& path) {
    return QDir::cleanPath(path);
}

std::vector<MountedVolume> listedMounts(const std::string& mountInfoPath) {
    std::vector<MountedVolume> mounts;
    for (auto& mount : mountedVolumes(mountInfoPath))
        if (!skipsMount(mount)) mounts.push_back(std::move(mount));
    return mounts;
}

}  // namespace

// Gathers the mount points twice: all of them, and those not on a network file system. Points are
// kept once each, since several mounts can share one point, and / is added to both lists if the
// mount list didn't give it, so a path on the system volume finds a root even when the list can't
// be read.
LibraryStore::VolumeRoots LibraryArchives::mountedVolumeRoots(const std::string& mountInfoPath) {
    VolumeRoots roots;
    for (const auto& mount : listedMounts(mountInfoPath)) {
        const QString point = QString::fromStdString(mount.mountPoint);
        if (std::find(roots.all.begin(), roots.all.end(), point) == roots.all.end())
            roots.all.push_back(point);
        if (!isNetworkFileSystemType(mount.fileSystemType) &&
            std::find(roots.local.begin(), roots.local.end(), point) == roots.local.end())
            roots.local.push_back(point);
    }
    const QString slash = QStringLiteral("/");
    if (std::find(roots.all.begin(), roots.all.end(), slash) == roots.all.end()) roots.all.push_back(slash);
    if (std::find(roots.local.begin(), roots.local.end(), slash) == roots.local.end())
        roots.local.push_back(slash);
    return roots;
}

// The longest root that holds the path decides. While /media/u/disk is mounted, /media/u/disk/a
// belongs to it and counts as mounted; once the drive is gone only / holds the path, and the test
// for drive folders gives the answer.
bool LibraryArchives::pathIsOnMountedVolume(const QString& path, const TextList& roots) {
    const QString* longest = nullptr;
    for (const auto& root : roots) {
        // The root / needs its own test, because adding a slash to it would give // and match no
        // ordinary path.
        const bool holds = root == QStringLiteral("/") || root == path || path.startsWith(root + u'/');
        if (holds && (!longest || root.size() > longest->size())) longest = &root;
    }
    if (!longest) return false;
    if (*longest != QStringLiteral("/")) return true;
    // Removable drives mount below these folders: a path there on the system
    // volume itself is a drive that is not mounted now.
    return !isInDriveMountFolder(path.toStdString());
}

// Reads the mount table anew on each call and passes it on whole, without the filter of
// listedMounts.
bool LibraryArchives::pathIsOnLocalVolume(const QString& path) const {
    return isOnLocalVolume(mountedVolumes(links_.mountInfoPath.get()), path.toStdString());
}

// The path is tried first. The UUID then catches an archive whose saved path lies elsewhere, for
// example after its drive was mounted at another point, but only when both sides know theirs.
bool LibraryArchives::isArchiveOnVolume(const Archive& archive, const QString& volumePath,
                                        const std::optional<std::string>& volumeUUID) {
    const QString volume = standardized(volumePath);
    if (archive.lastResolvedPath && !archive.lastResolvedPath->empty()) {
        const QString path = standardized(QString::fromStdString(*archive.lastResolvedPath));
        if (path == volume || path.startsWith(volume + u'/')) return true;
    }
    return volumeUUID && archive.volumeUUID && *volumeUUID == *archive.volumeUUID;
}

// Brings the sets in line with the mount list without touching the drives. It can mark an archive
// offline but not bring one back: an id already in the offline set stays there even if its path is
// mounted. Clearing it is left to others, such as relinkArchive.
void LibraryArchives::recomputeMountedArchives() {
    assertMainThread();
    const auto roots = mountedVolumeRoots(links_.mountInfoPath.get());
    links_.localVolumePaths.set(roots.local);
    IDSet offline = links_.offlineArchiveIDs.get();
    // Ids of archives that have left the library are dropped here, so the reachable set doesn't
    // keep them for good.
    IDSet reachable;
    for (const auto id : links_.playbackReachableArchiveIDs.get())
        if (std::any_of(links_.archives->begin(), links_.archives->end(),
                        [&](const Archive& a) { return a.id == id; }))
            reachable.insert(id);
    for (const auto& archive : links_.archives.get()) {
        if (!archive.id || archive.kind == ArchiveKind::photosLibrary) continue;
        const std::int64_t id = *archive.id;
        const QString path = QString::fromStdString(archive.lastResolvedPath.value_or(std::string()));
        if (!path.isEmpty() && pathIsOnMountedVolume(path, roots.all)) {
            if (offline.contains(id)) {
                reachable.erase(id);
            } else if (driveConnection(archive) >= DriveConnection::local) {
                // A mounted local path is enough to count as reachable. A path on a network share
                // keeps the state it had, since being in the mount list doesn't prove that the
                // server answers; refreshReachability decides after its access check.
                if (pathIsOnLocalVolume(path)) reachable.insert(id);
            } else {
                reachable.erase(id);
            }
        } else {
            offline.insert(id);
            reachable.erase(id);
        }
    }
    publishReachability(reachable, offline);
}

// Players of a source that left the reachable set hear of it; an archive gone
// offline stops its indexing run.
void LibraryArchives::publishReachability(const IDSet& reachable, const IDSet& offline) {
    // The old set is kept for comparison and the new one stored before the signals go out, so a
    // direct listener that reads the property sees the new state.
    const IDSet previous = links_.playbackReachableArchiveIDs.get();
    links_.playbackReachableArchiveIDs.set(reachable);
    for (const auto id : previous)
        if (!reachable.contains(id)) Q_EMIT AppNotifications::instance().playbackSourceBecameUnavailable(id);
    // An unchanged offline set is neither stored again nor made a reason to cancel.
    if (offline != links_.offlineArchiveIDs.get()) {
        links_.offlineArchiveIDs.set(offline);
        cancelIndexingOfOfflineArchive();
    }
}

// Works in two passes: first it awaits an access check for each archive that may be there, then it
// works out the sets from the results. Archives on volumes that aren't mounted are left out of the
// first pass, so no time goes into checking them.
ScopedTask<> LibraryArchives::refreshReachability() {
    assertMainThread();
    const auto all = mountedVolumeRoots(links_.mountInfoPath.get()).all;
    // A copy, because the checks are awaited and the archive list may change meanwhile.
    const auto snapshot = links_.archives.get();
    for (const auto& archive : snapshot) {
        if (archive.kind == ArchiveKind::photosLibrary) continue;
        const QString path = QString::fromStdString(archive.lastResolvedPath.value_or(std::string()));
        // No place resolved yet: the saved bookmark is resolved (off this
        // thread), or the archive would stay not connected for good.
        if (path.isEmpty() ? !archive.rootBookmark : !pathIsOnMountedVolume(path, all)) continue;
        // A recent check's cached answer would leave the place unresolved.
        co_await verifyArchiveAccess(archive, path.isEmpty());
    }
    // Read after the checks and not before, since these may have changed the sets and filled in
    // paths; older copies would overwrite that when published.
    IDSet offline = links_.offlineArchiveIDs.get();
    IDSet reachable = links_.playbackReachableArchiveIDs.get();
    for (const auto& archive : links_.archives.get()) {
        if (!archive.id || archive.kind == ArchiveKind::photosLibrary) continue;
        const std::int64_t id = *archive.id;
        const QString path = QString::fromStdString(archive.lastResolvedPath.value_or(std::string()));
        if (driveConnection(archive) < DriveConnection::local) {
            // A weaker connection takes the archive out of the reachable set but doesn't add it to
            // the offline one, so it doesn't by itself stop an indexing run.
            reachable.erase(id);
        } else if (!path.isEmpty() && pathIsOnMountedVolume(path, all)) {
            reachable.insert(id);
        } else {
            offline.insert(id);
            reachable.erase(id);
        }
    }
    publishReachability(reachable, offline);
}

// Does nothing unless the active run has an archive and that archive is in the offline set. The
// cancel is only asked for here, not waited for, which lets publishReachability stay synchronous.
void LibraryArchives::cancelIndexingOfOfflineArchive() {
    assertMainThread();
    if (!isRunActive(links_.indexing.get()) || !links_.indexing.get()->archiveID() ||
        !links_.offlineArchiveIDs->contains(*links_.indexing.get()->archiveID()))
        return;
    if (auto coordinator = links_.indexing.get()->coordinator()) coordinator->cancel();
}

// Lets go of a volume before, or just after, it disappears. Share accesses and exports end for any
// volume, while transcription and indexing stop only if an archive lies on this one. Without a
// path nothing is done, even if a UUID is given.
ScopedTask<> LibraryArchives::prepareForVolumeUnmount(std::optional<QString> volumePath,
                                                      std::optional<std::string> volumeUUID) {
    assertMainThread();
    if (!volumePath) co_return;
    Q_EMIT AppNotifications::instance().volumeWillUnmount(*volumePath);
    const bool onVolume =
        std::any_of(links_.archives->begin(), links_.archives->end(), [&](const Archive& archive) {
            return archive.kind != ArchiveKind::photosLibrary &&
                   isArchiveOnVolume(archive, *volumePath, volumeUUID);
        });
    links_.releaseShareAccesses();
    if (onVolume && links_.transcriptionProgress->phase == TranscriptionProgress::Phase::transcribing)
        if (auto coordinator = links_.transcriptionCoordinator.get()) coordinator->cancel();
    if (links_.exportTask.get()) links_.exportTask.get()->cancel();
    if (links_.exportSourceTask.get()) links_.exportSourceTask.get()->cancel();

    // The reference is kept in a local, so the run being awaited stays the same one even if the
    // store's current run is replaced meanwhile.
    const auto indexing = links_.indexing.get();
    if (!isRunActive(indexing) || !isArchiveOnVolume(indexing->archive(), *volumePath, volumeUUID)) co_return;
    // The wait has a limit, so a run stuck on a dead drive doesn't hold up the mount events queued
    // behind this one.
    co_await indexing->cancelAndWait(unmountCancelSeconds);
}

// Starts two watchers: one reacts to changes in the mount list, the other checks reachability at
// an interval. Each has its own handle in links_, so a second call starts only what isn't there
// yet.
void LibraryArchives::startDriveObservation() {
    assertMainThread();
    if (!links_.driveObserver.get()) {
        // This first list is what noteMountTableChanged compares against. The UUIDs are looked up
        // now, while the devices are present, because the event for a removed volume can use only
        // what was stored.
        knownMounts_ = listedMounts(links_.mountInfoPath.get());
        for (auto& mount : knownMounts_)
            if (!mount.uuid) mount.uuid = volumeUUIDOfDevice(mount.device);
        const int descriptor = ::open(links_.mountInfoPath->c_str(), O_RDONLY | O_CLOEXEC);
        const TaskHandle observer;
        if (descriptor >= 0) {
            auto* watch = new QObject(context_.owner);
            // The kernel reports a changed mount table as an exceptional condition on an open
            // mountinfo descriptor, not as new data to read, hence the Exception type.
            auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Exception, watch);
            QObject::connect(notifier, &QSocketNotifier::activated, context_.owner,
                             [this] { noteMountTableChanged(); });
            // The descriptor belongs to the watch object and is closed with it. The watch goes
            // when the observer's task finishes or when the owner is destroyed.
            QObject::connect(watch, &QObject::destroyed, [descriptor] { ::close(descriptor); });
            mountWatch_ = watch;
            QObject::connect(&observer.state(), &StoreTaskState::finished, watch, &QObject::deleteLater);
        } else {
            qCWarning(lcStore) << "the mount list cannot be watched:" << links_.mountInfoPath->c_str();
        }
        // Set even when the list couldn't be opened, so later calls don't try again; the periodic
        // check below then still notices missing volumes.
        links_.driveObserver.set(observer);
    }
    if (!links_.reachabilityTask.get()) {
        const TaskHandle task(tasks_.token());
        links_.reachabilityTask.set(task);
        store::runHandled(tasks_, task, [this](TaskHandle task) -> ScopedTask<> {
            while (!task.isCancelled()) {
                const auto started = ContinuousClock::now();
                co_await refreshReachability();
                try {
                    // Counted from the start of the pass: a check of 2 seconds is followed by a
                    // sleep of 4, and one of 8 seconds by no sleep at all. Cancelling the task
                    // ends the sleep with an exception, which leaves the loop.
                    co_await sleepUntil(started + reachabilityInterval, task.token());
                } catch (const CancelledError&) {
                    break;
                }
            }
        });
    }
}

// Turns two states of the mount list into events. A point that is new gives a mount, a point that
// is gone gives an unmount, and a point that now has another device gives an unmount followed by a
// mount.
void LibraryArchives::noteMountTableChanged() {
    assertMainThread();
    auto current = listedMounts(links_.mountInfoPath.get());
    const auto has = [](const std::vector<MountedVolume>& list, const std::string& point) {
        return std::any_of(list.begin(), list.end(),
                           [&](const MountedVolume& m) { return m.mountPoint == point; });
    };
    for (auto& mount : current) {
        const auto known =
            std::find_if(knownMounts_.begin(), knownMounts_.end(),
                         [&](const MountedVolume& m) { return m.mountPoint == mount.mountPoint; });
        // Same point and same device means the same volume, so its UUID is carried over without
        // another lookup.
        if (known != knownMounts_.end() && known->device == mount.device) {
            mount.uuid = known->uuid;
            continue;
        }
        mount.uuid = volumeUUIDOfDevice(mount.device);
        // The old volume's event is queued first and with its own UUID, so its archives are
        // released before the new volume is handled.
        if (known != knownMounts_.end())
            pendingMountEvents_.push_back({false, QString::fromStdString(known->mountPoint), known->uuid});
        pendingMountEvents_.push_back({true, QString::fromStdString(mount.mountPoint), mount.uuid});
    }
    for (const auto& known : knownMounts_)
        if (!has(current, known.mountPoint))
            pendingMountEvents_.push_back({false, QString::fromStdString(known.mountPoint), known.uuid});
    // Replaced only after both comparisons, which still need the old list.
    knownMounts_ = std::move(current);
    // While a drain is running, new events are only queued; its loop picks them up, and a second
    // drain would handle events side by side.
    if (!drainingMountEvents_ && !pendingMountEvents_.empty()) drainMountEvents();
}

// Handles queued events one at a time and in order, awaiting each, so a mount isn't handled before
// the unmount ahead of it is done.
ScopedTask<> LibraryArchives::drainMountEvents() {
    assertMainThread();
    drainingMountEvents_ = true;
    while (!pendingMountEvents_.empty()) {
        // The event is copied and taken off the queue before any await, because
        // noteMountTableChanged may append meanwhile and move the vector's storage.
        const MountEvent event = pendingMountEvents_.front();
        pendingMountEvents_.erase(pendingMountEvents_.begin());
        if (event.mounted) {
            co_await handleVolumeMounted(event.path);
            links_.previewUpgradeSourcesChanged();
        } else {
            co_await prepareForVolumeUnmount(event.path, event.uuid);
            // The mounted state is worked out after the work on the volume was told to stop, and
            // this marks its archives offline.
            recomputeMountedArchives();
        }
    }
    // Nothing is awaited between the last look at the queue and this line, so on the main thread
    // no event can slip in unseen.
    drainingMountEvents_ = false;
}

}  // namespace pax
