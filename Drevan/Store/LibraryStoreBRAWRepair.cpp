// Indexing Blackmagic RAW clips again once their decoder is available, one
// archive at a time, behind whatever run is active.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <algorithm>

namespace pax {

// Adds the archives with failed clips to brawRepairQueue_ and starts the first through
// startNextBRAWRepair, unless a run is active. Does nothing when no failures are counted or no
// database is open.
void LibraryStore::repairBRAWIndexing() {
    assertMainThread();
    const auto database = db_;
    if (failedBRAWCount_ <= 0 || !database) return;
    if (!settings_.indexVideo()) {
        setNoticeMessage(QStringLiteral("Turn on Index video files before repairing BRAW indexing."));
        return;
    }
    // Asking the decoder again lets one installed since the launch be used.
    setBrawSDKAvailable(services_.brawSDKAvailable ? services_.brawSDKAvailable() : false);
    // Marking the prompt as shown keeps refreshFailedBRAWCount from raising it again this session,
    // now that the user has already acted.
    setDidShowBRAWSupportPromptThisSession(true);
    setShowBRAWSupportPrompt(false);
    tasks_.start([this, database]() -> ScopedTask<> {
        std::vector<std::int64_t> candidates;
        try {
            candidates = co_await database->archivesWithFailedBRAWAsync();
        } catch (const std::exception&) {
            // A failed read counts as no candidates; archives queued earlier can still be
            // repaired.
            candidates.clear();
        }
        // Starting from the stored queue keeps earlier requests in their place, and the search
        // below keeps an id from being added twice.
        IDList queue = brawRepairQueue_;
        for (const std::int64_t id : candidates) {
            const Archive* archive = archiveWithID(id);
            if (!archive || archive->kind == ArchiveKind::photosLibrary || offlineArchiveIDs_.contains(id) ||
                needsRelinkArchiveIDs_.contains(id))
                continue;
            if (std::find(queue.begin(), queue.end(), id) == queue.end()) queue.push_back(id);
        }
        // Stored before the check for an active run, so the queue survives when this call stops
        // there with only a notice.
        setBrawRepairQueue(queue);
        if (queue.empty()) {
            setNoticeMessage(
                QStringLiteral("The archive containing the BRAW files is offline. Reconnect or "
                               "relink it, then try Repair BRAW Indexing again."));
            co_return;
        }
        if (isActiveRun(indexing_)) {
            setNoticeMessage(QStringLiteral("BRAW repair is queued and will start when ") +
                             QString::fromStdString(indexing_->archive().name) +
                             QStringLiteral(" finishes."));
            co_return;
        }
        const bool started = co_await startNextBRAWRepair();
        if (!started)
            setNoticeMessage(QStringLiteral("No connected BRAW files are currently available to repair."));
    });
}

// Starts at most one archive and returns true if it did; the rest stay queued for the next call.
// With the queue 4, 7, 9, where 4 is offline and 7 has clips to reset, it drops 4, starts 7 and
// leaves 9.
ScopedTask<bool> LibraryStore::startNextBRAWRepair() {
    assertMainThread();
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return false;
    if (isActiveRun(indexing_)) co_return false;
    while (!brawRepairQueue_.empty()) {
        IDList queue = brawRepairQueue_;
        const std::int64_t id = queue.front();
        queue.erase(queue.begin());
        // The id leaves the queue before it is examined, so an archive that is skipped or fails to
        // reset cannot hold up the others or be tried endlessly.
        setBrawRepairQueue(queue);
        const Archive* found = archiveWithID(id);
        // Checked again here because an archive may have gone offline or been removed since it was
        // queued.
        if (!found || found->kind == ArchiveKind::photosLibrary || offlineArchiveIDs_.contains(id) ||
            needsRelinkArchiveIDs_.contains(id))
            continue;
        // A copy, because the pointer refers to a record of the store that may be replaced during
        // the await below.
        const Archive archive = *found;
        std::int64_t changed = 0;
        try {
            changed = co_await database->resetStatesForRetryAsync(id);
        } catch (const std::exception&) {
            changed = 0;
        }
        // Zero means nothing was reset or the reset failed; either way the loop goes on to the
        // next archive.
        if (changed > 0) {
            startIndexing(archive, database, previews, true, std::nullopt);
            co_return true;
        }
    }
    // The queue is empty by now. The count is refreshed with prompting off, so ending a repair
    // does not open the support prompt.
    co_await refreshFailedBRAWCount(false);
    co_return false;
}

}  // namespace pax
