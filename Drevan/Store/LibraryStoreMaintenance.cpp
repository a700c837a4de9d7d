// One-time backfills guarded by version marks, stack regrouping, launch
// repairs, and reclaiming the disk space of free database pages.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/SettingKeys.h"
#include "Database/StackGrouping.h"
#include "Platform/ByteCount.h"
#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pax {

namespace {

constexpr std::int64_t currentTagAlgorithmVersion = 2;
// Written by regroupStacks after a clean pass over all archives. resumeStackRegrouping compares
// the stored value with its own literal 4, so raising this number needs that bound raised as well
// if older stacks are to be rebuilt.
constexpr std::int64_t currentStackAlgorithmVersion = 5;

}  // namespace

// Leniency lowers the similarity needed and widens the time window: 0 gives 0.98 and 3 seconds,
// 0.5 gives 0.93 and 16.5, 1 gives 0.88 and 30.
LibraryStore::StackGroupingPolicy LibraryStore::groupingPolicy(double leniency) {
    return {static_cast<float>(0.98 - 0.1 * leniency), 3 + 27 * leniency, true};
}

// Clears the tags once per algorithm version. A missing mark reads as 0, so it and a stored 1 both
// lead to a reset, while 2 or more returns at once.
ScopedTask<> LibraryStore::runTagBackfillIfNeeded() {
    assertMainThread();
    auto defaults = settings_.defaults();
    if (defaults.integerValue("tagAlgorithmVersion", 0) >= currentTagAlgorithmVersion) co_return;
    const auto database = db_;
    if (!database) {
        defaults.setInteger("tagAlgorithmVersion", currentTagAlgorithmVersion);
        co_return;
    }
    try {
        co_await database->clearAllTagsAsync();
    } catch (const std::exception& error) {
        // Old tags would otherwise stay for good: the mark waits for a reset
        // that committed, so the next launch tries again.
        qCWarning(lcStore) << "resetting the tags failed:" << error.what();
        co_return;
    }
    defaults.setInteger("tagAlgorithmVersion", currentTagAlgorithmVersion);
}

// Merges requests: however many arrive during a pass, they set one flag and cause one further pass
// over all archives.
void LibraryStore::requestRestack() {
    assertMainThread();
    if (isRestacking_) {
        setRegroupAgainRequested(true);
        return;
    }
    setIsRestacking(true);
    tasks_.start([this]() -> ScopedTask<> {
        setRegroupAgainRequested(false);
        co_await regroupStacks(true, std::nullopt, std::nullopt);
        // A loop, because a request can also arrive during the extra pass. The flag is cleared
        // before each pass; clearing it afterwards would lose a request made meanwhile. Nothing
        // waits between the last check and clearing isRestacking_, so no request falls between
        // them.
        while (regroupAgainRequested_) {
            setRegroupAgainRequested(false);
            co_await regroupStacks(true, std::nullopt, std::nullopt);
        }
        setIsRestacking(false);
    });
}

// Regroups the named archives, or all of them when archiveIDs is empty of a value, and goes on to
// the next archive when one fails. An empty set is different from no set: it matches no archive.
ScopedTask<> LibraryStore::regroupStacks(bool force, std::optional<IDSet> archiveIDs,
                                         std::optional<IDList> photoIDs) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    const auto policy = groupingPolicy(settings_.stackingLeniency());
    // A long regrouping commits its stacks as it goes (batch by batch, archive
    // by archive): the library views follow them at the live refresh's pace
    // rather than count photos the run has already stacked until it ends.
    auto committed = std::make_shared<std::atomic<std::int64_t>>(0);
    CancellationSource following;
    // Cancels the follower on every way out of this coroutine, exceptions included; otherwise it
    // would go on sleeping and polling. Declared after the source it refers to, so it is destroyed
    // first.
    struct StopFollowing {
        CancellationSource& source;
        ~StopFollowing() { source.cancel(); }
    } stopFollowing{following};
    // Polls the counter and raises the revision at most once per interval: seven batches committed
    // during one sleep cause one refresh, and none cause no refresh. It shares ownership of the
    // counter because it may still be waking up when the regrouping has returned.
    tasks_.start([this, committed = std::shared_ptr<const std::atomic<std::int64_t>>(committed),
                  pace = liveRefreshTiming.pass, token = following.token()]() -> ScopedTask<> {
        std::int64_t shown = 0;
        while (true) {
            try {
                co_await sleepFor(pace, token);
            } catch (const std::exception&) {
                co_return;
            }
            if (token.isCancelled()) co_return;
            const auto count = committed->load();
            if (count == shown) continue;
            shown = count;
            setLibraryRevision(libraryRevision_ + 1);
        }
    });

    // Named, not built inside the co_await: GCC 12 would destroy it twice.
    const std::function<void()> noteBatch = [committed] { committed->fetch_add(1); };
    bool clean = true;
    // Iterates over a copy, since archives_ can be replaced during the waits below.
    const auto list = archives_;
    for (const auto& archive : list) {
        if (!archive.id || (archiveIDs && !archiveIDs->contains(*archive.id))) continue;
        const std::int64_t id = *archive.id;
        try {
            const Date at = now();
            co_await database->groupStacksAsync(id, force, photoIDs, policy.groupBursts, at,
                                                policy.cosineThreshold, policy.timeWindowSeconds, noteBatch);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "regrouping an archive's stacks failed:" << error.what();
            clean = false;
        }
        // Counted after a failure too, so whatever was committed before the error is still shown.
        committed->fetch_add(1);
    }
    // A partial pass or one failed archive leaves the old mark, so the library is not recorded as
    // regrouped when it isn't.
    if (!archiveIDs && clean)
        settings_.defaults().setInteger("stackAlgorithmVersion", currentStackAlgorithmVersion);
    forgetSearchRoute();
    // Raised without looking at the counter, to cover batches committed after the follower's last
    // look.
    setLibraryRevision(libraryRevision_ + 1);
}

// A stored version of 4 or lower regroups everything; a newer one regroups only the archives
// marked dirty, which finishes work that was left over.
ScopedTask<> LibraryStore::resumeStackRegrouping(std::int64_t storedVersion) {
    assertMainThread();
    if (storedVersion <= 4) {
        co_await regroupStacks(true, std::nullopt, std::nullopt);
        co_return;
    }
    const auto database = db_;
    if (!database) co_return;
    IDSet dirty;
    try {
        dirty = co_await database->dirtyStackArchiveIDsAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the archives to regroup failed:" << error.what();
        co_return;
    }
    if (dirty.empty()) co_return;
    co_await regroupStacks(true, dirty, std::nullopt);
}

// Recomputes totals for file system archives that still have pending items, then reloads the list
// once at the end. The reload happens even if a recount threw, and an archive whose pending count
// can't be read is passed over.
ScopedTask<> LibraryStore::refreshTotalsOfUnfinishedArchives() {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    bool rewritten = false;
    const auto list = archives_;
    for (const auto& archive : list) {
        if (!archive.id || archive.kind != ArchiveKind::fileSystem) continue;
        const std::int64_t id = *archive.id;
        try {
            if (co_await database->countPendingAsync(id) > 0) {
                rewritten = true;
                try {
                    co_await database->refreshArchiveTotalsAsync(id);
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
    if (rewritten) co_await reloadArchives();
}

ScopedTask<> LibraryStore::backfillFolderRepresentativesIfNeeded() {
    assertMainThread();
    const auto database = db_;
    if (!database || indexing_) co_return;
    try {
        // One step on the pool: the check, the backfill and its mark together.
        auto backfill = [database] {
            bool done = false;
            try {
                done = database->settingValue("folderRepresentativesBackfilled");
            } catch (const std::exception&) {
            }
            if (done) return false;
            database->backfillFolderRepresentatives();
            database->setSettingFlag("folderRepresentativesBackfilled", true);
            return true;
        };
        const bool ran = co_await runOnPool(Pool::blocking, backfill);
        if (ran) setLibraryRevision(libraryRevision_ + 1);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "choosing folder representatives failed:" << error.what();
    }
}

// Compacts both databases once their free pages together reach the threshold. With a threshold of
// 500, 300 in one and 250 in the other are enough.
ScopedTask<> LibraryStore::reclaimDiskSpace(std::int64_t threshold) {
    assertMainThread();
    const auto blocked = [this] {
        return !db_ || !previewStore_ || indexing_ || photosIndexProgress_ || embeddingTask_;
    };
    if (blocked()) co_return;
    const auto database = db_;
    const auto previews = previewStore_;
    std::int64_t freeBytes = 0;
    try {
        freeBytes = co_await database->freeListBytesAsync();
        freeBytes += co_await previews->freeListBytesAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the free database pages failed:" << error.what();
        co_return;
    }
    // Checked a second time because indexing or embedding may have started while the free pages
    // were being read.
    if (freeBytes < threshold || blocked()) co_return;
    const auto previousBusy = busyMessage_;
    setBusyMessage(QStringLiteral("Reclaiming ") + formattedByteCount(freeBytes) +
                   QStringLiteral(" of disk space…"));
    try {
        co_await database->vacuumAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "compacting the library database failed:" << error.what();
    }
    // Has its own try block, so a failure in the library database does not keep the preview
    // database from being compacted.
    try {
        co_await previews->vacuumAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "compacting the preview database failed:" << error.what();
    }
    if (!previousBusy) setBusyMessage(std::nullopt);
}

}  // namespace pax
