// Pointing an archive at a folder chosen again, and saving the folders its
// walks skip.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/ExclusionWrites.h"
#include "Database/SettingKeys.h"
#include "Database/StackGrouping.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/PathText.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewStore.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryArchives.h"
#include "Store/StoreTasks.h"

#include <filesystem>

namespace pax {

// Relinks in a fixed order: choose a folder, probe it, make a bookmark, look for photos the
// archive already knows, save the record, then bring the in-memory state in line. The store's sets
// are touched only after the save has succeeded, so a failure or a cancel at an earlier step
// leaves the archive as it was. The result goes back as an outcome and not as an exception from
// the bookmark or the save.
ScopedTask<LibraryStore::RelinkOutcome> LibraryArchives::relinkArchive(Archive archive) {
    assertMainThread();
    const auto database = db();
    if (!database || !archive.id) co_return RelinkOutcome::failed(QStringLiteral("Archive not ready."));
    const std::int64_t id = *archive.id;
    // The busy message waits until a folder is chosen, so a cancelled choice has no message to
    // clear.
    const auto chosen = co_await chooseLocation();
    if (!chosen) co_return RelinkOutcome::cancelled();
    context_.busyMessage.set(QStringLiteral("Relinking ") + QString::fromStdString(archive.name) +
                             QStringLiteral("…"));
    // Each return from here on goes through this helper; a bare co_return would leave the busy
    // message standing.
    auto finish = [this](RelinkOutcome outcome) {
        context_.busyMessage.set(std::nullopt);
        return outcome;
    };

    const QString notResponding = QStringLiteral(
        "That folder isn't responding. If it's on a network drive, check the connection and try again.");
    // On a drive that stopped answering even a look at the folder blocks for
    // good, so the folder must answer the shared probe in time before the
    // bookmark below looks at it on this thread. A folder that is not there
    // answers at once and fails with the bookmark's own reason.
    std::vector<std::string> folder;
    folder.push_back(*chosen);
    const auto answered = co_await probePaths(std::move(folder), links_.relinkProbeTimeoutSeconds.get());
    if (!answered) co_return finish(RelinkOutcome::failed(notResponding));

    Blob bookmark;
    try {
        bookmark = SecurityScopedBookmarkStore::makeBookmark(*chosen);
    } catch (const std::exception& error) {
        co_return finish(RelinkOutcome::failed(userText(error)));
    }

    std::vector<std::string> sample;
    try {
        // The sample holds paths relative to the archive's root, so they can be tried under the
        // new one.
        sample = co_await database->relativePathsInStateAsync(id, 8);
    } catch (const std::exception&) {
        // A sample that can't be read is treated like an empty one: the check below is skipped and
        // the relink goes on, as it does for an archive that has no such paths yet.
        sample.clear();
    }

    if (!sample.empty()) {
        std::string root;
        try {
            // The root comes from the new bookmark and not from the chosen path, so the check also
            // shows that the bookmark about to be saved can be resolved.
            root = SecurityScopedBookmarkStore::resolve(bookmark, false).url;
        } catch (const std::exception&) {
            co_return finish(RelinkOutcome::notFound());
        }
        std::optional<bool> found;
        {
            // Access to the root is held for the whole probe and given up straight after it. With
            // root /mnt/b and the relative path 2020/a.jpg, the path probed is /mnt/b/2020/a.jpg.
            auto access = std::make_shared<ScopedAccess>(root);
            std::vector<std::string> paths;
            for (const auto& relative : sample)
                paths.push_back((std::filesystem::path(root) / relative).string());
            found = co_await probePaths(paths, links_.relinkProbeTimeoutSeconds.get());
            access->stop();
        }
        // The probe has three results: no value means it got no answer in time, false means it
        // answered without finding the photos, and true lets the relink go on. The first two need
        // different messages, so test for a value before reading it.
        if (!found) co_return finish(RelinkOutcome::failed(notResponding));
        if (!*found) co_return finish(RelinkOutcome::notFound());
    }

    const auto identity = SecurityScopedBookmarkStore::volumeIdentity(*chosen);
    // The changes go into a copy. Bookmark, volume identity and path have to move together,
    // because the volume checks match an archive by its path or by its volume's UUID.
    Archive moved = archive;
    moved.rootBookmark = bookmark;
    moved.volumeUUID = identity.uuid;
    moved.volumeName = identity.name;
    moved.lastResolvedPath = *chosen;
    moved.updatedAt = now();
    try {
        co_await database->saveArchiveAsync(moved);
    } catch (const std::exception& error) {
        co_return finish(RelinkOutcome::failed(userText(error)));
    }

    // These properties hand out a value that is edited and set again; changing the local copy
    // alone would have no effect on the store.
    auto verified = links_.verifiedAccessBookmarks.get();
    verified[id] = std::string(bookmark.begin(), bookmark.end());
    links_.verifiedAccessBookmarks.set(verified);
    auto checked = links_.accessCheckDates.get();
    checked[id] = now();
    links_.accessCheckDates.set(checked);
    // The id has to leave the offline set here: recomputeMountedArchives starts from that set,
    // only adds to it, and drops an archive found in it from the reachable ones.
    for (const auto* set :
         {&links_.unavailableAccessIDs, &links_.offlineArchiveIDs, &links_.needsRelinkArchiveIDs}) {
        auto ids = set->get();
        ids.erase(id);
        set->set(ids);
    }
    auto reachable = links_.playbackReachableArchiveIDs.get();
    reachable.insert(id);
    links_.playbackReachableArchiveIDs.set(reachable);

    // The reload comes before the recompute, which reads each archive's path from the store's list
    // and would otherwise judge this one by its old place.
    co_await reloadArchives();
    recomputeMountedArchives();
    context_.moveLibraryRevision();
    // The availability hook is optional, and it is left out while an indexing run is present.
    if (!links_.indexing.get() && links_.refreshArchiveAvailabilityHook.get()) {
        co_await links_.refreshArchiveAvailabilityHook.get()();
    }
    co_return finish(RelinkOutcome::relinked());
}

// Saves a new list of skipped folders by working out what changed, stopping a run on this archive,
// and writing the list and the record removals together. Previews, stacks, totals and collections
// follow after that write, and a failure in the previews, stacks or totals doesn't undo it. At the
// end the stopped run is started again, or a scan looks for folders that are no longer skipped.
ScopedTask<> LibraryArchives::saveExclusions(std::int64_t archiveID, std::set<std::string> folders) {
    assertMainThread();
    const auto database = db();
    const auto previews = context_.previewStore.get();
    const Archive* found = context_.archiveWithID(archiveID);
    if (!database || !previews || !found) co_return;
    // A copy is taken because the archive list can be reloaded during the awaits below, which
    // would leave the pointer dangling.
    Archive archive = *found;

    std::set<std::string> chosen;
    for (const auto& folder : folders)
        if (auto trimmed = trimSlashes(folder); !trimmed.empty()) chosen.insert(trimmed);
    std::set<std::string> old;
    for (const auto& folder : archive.excludedPaths) old.insert(trimSlashes(folder));
    // Both lists go through the same trimming, so a difference that trimming takes away doesn't
    // count as a change and no run is stopped for it.
    if (chosen == old) co_return;
    std::set<std::string> added, removed;
    // Both differences need sorted input, which std::set gives. With old {a, b} and chosen {b, c},
    // added is {c} and removed is {a}.
    std::set_difference(chosen.begin(), chosen.end(), old.begin(), old.end(),
                        std::inserter(added, added.end()));
    std::set_difference(old.begin(), old.end(), chosen.begin(), chosen.end(),
                        std::inserter(removed, removed.end()));

    bool stopped = false;
    bool discoveryComplete = false;
    if (LibraryStore::isActiveRun(links_.indexing.get()) && links_.indexing.get()->archiveID() == archiveID) {
        try {
            const auto key = SettingKey::discoveryComplete(archiveID);
            // Read before the run is stopped, so the restart can be told whether discovery had
            // finished. A failed read counts as not finished.
            discoveryComplete = co_await database->settingValueAsync(key);
        } catch (const std::exception&) {
            discoveryComplete = false;
        }
        co_await links_.stopRunForChange(links_.indexing.get());
        stopped = true;
    }

    // The records under newly skipped folders go in the same transaction as
    // the list that skips them: either both are saved or neither is.
    archive.excludedPaths.assign(chosen.begin(), chosen.end());
    archive.updatedAt = now();
    std::vector<std::int64_t> ids;
    std::optional<QString> failure;
    {
        // The values are captured by copy because the closure runs on a pool thread, away from
        // this coroutine's locals.
        auto write = [database, archiveID, archive, added, removed]() {
            const std::vector<std::string> folders(added.begin(), added.end());
            const auto parents = parentFolderPaths(removed);
            return database->dbWriter().write([&](Connection& connection) {
                auto gone = exclusionwrites::removePhotosUnderFolders(connection, archiveID, folders);
                const std::unordered_map<std::string, double> observed;
                exclusionwrites::updateFolderStates(connection, archiveID, observed, folders, parents);
                archive.update(connection);
                return gone;
            });
        };
        try {
            ids = co_await runOnPool(Pool::blocking, write);
        } catch (const std::exception& error) {
            failure = userText(error);
        }
    }
    if (failure) {
        context_.noticeMessage.set(
            QStringLiteral("Couldn't save the excluded folders, so nothing was removed. ") + *failure);
        // A run stopped for the change resumes as it was.
        if (const Archive* current = stopped ? context_.archiveWithID(archiveID) : nullptr)
            links_.startIndexing(*current, database, previews, discoveryComplete, std::nullopt);
        co_return;
    }
    // No ids means no record went, so previews, stacks and collections have nothing to catch up
    // with.
    if (!ids.empty()) {
        try {
            co_await previews->deletePreviewsAsync(ids);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "deleting the previews of excluded folders failed:" << error.what();
        }
        const auto policy = LibraryStore::groupingPolicy(context_.settings->stackingLeniency());
        try {
            const std::optional<std::vector<std::int64_t>> everything;
            const Date at = now();
            co_await database->groupStacksAsync(archiveID, false, everything, policy.groupBursts, at,
                                                policy.cosineThreshold, policy.timeWindowSeconds);
        } catch (const std::exception&) {
            context_.noticeMessage.set(QStringLiteral(
                "Folder excluded. Photo grouping couldn't finish; scan the archive to retry."));
        }
    }

    try {
        co_await database->refreshArchiveTotalsAsync(archiveID);
    } catch (const std::exception&) {
    }
    co_await reloadArchives();
    // The removed records left their collections with them.
    if (!ids.empty()) {
        co_await links_.reloadCollections();
    }
    co_await links_.refreshPendingWorkCounts();
    context_.moveLibraryRevision();

    // Looked up afresh, since the reload may have replaced the list or dropped the archive.
    const Archive* current = context_.archiveWithID(archiveID);
    if (!current) co_return;
    if (stopped) {
        // A folder that is no longer skipped hasn't been walked, so an earlier finished discovery
        // counts only when removed is empty.
        links_.startIndexing(*current, database, previews, discoveryComplete && removed.empty(),
                             std::nullopt);
    } else if (!removed.empty()) {
        links_.scanForNewFiles(*current, false);
    }
}

}  // namespace pax
