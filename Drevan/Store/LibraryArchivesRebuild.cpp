// Rebuilding an archive's index from scratch, and the reachability check it
// and the availability refresh use.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/RebuildCarryover.h"
#include "Database/Sqlite.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewStore.h"
#include "Search/SearchService.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryArchives.h"
#include "Store/StoreTasks.h"

#include <QCoro/QCoroFuture>

#include <unistd.h>

namespace pax {

// Clears an archive's index and builds it again, after making sure that its folder answers and no
// run is active. The probe helpers end in a plain yes or no, with silence counting as no. A file
// archive is then followed until its run ends, and only a completed run lets go of the collection
// memberships still carried over. The Photos library takes a shorter path: it is not probed, and
// its scan is handed to its own routine.
bool LibraryArchives::pathsExist(const std::vector<std::string>& paths) {
    if (LibraryStore::pathExistenceForTesting) return LibraryStore::pathExistenceForTesting(paths);
    // One existing path is enough; an empty list gives false.
    for (const auto& path : paths)
        if (::access(path.c_str(), F_OK) == 0) return true;
    return false;
}

QCoro::Task<std::optional<bool>> LibraryArchives::probePaths(std::vector<std::string> paths,
                                                             double timeoutSeconds) {
    // The check holds its own copy of the paths, so it does not depend on this coroutine's
    // argument staying alive.
    std::function<bool()> exists = [paths] { return pathsExist(paths); };
    auto answer = FilesystemReachabilityProbe::shared().check(paths, timeoutSeconds, exists);
    co_return co_await answer;
}

// An empty path is refused without a probe, and a probe that brings no answer counts as not
// reachable.
QCoro::Task<bool> LibraryArchives::checkPathReachable(std::string path, double timeoutSeconds) {
    if (path.empty()) co_return false;
    std::vector<std::string> paths;
    paths.push_back(std::move(path));
    const auto answer = co_await probePaths(std::move(paths), timeoutSeconds);
    co_return answer.value_or(false);
}

QString LibraryArchives::activeRunRefusal() const {
    const QString running =
        links_.indexing.get() ? QString::fromStdString(links_.indexing.get()->archive().name) : QString();
    return QStringLiteral("Indexing is running (") + running +
           QStringLiteral(
               "). Let it finish or cancel it, then rebuild \u2014 a rebuild deletes this archive's "
               "previews and search data first, and doing that under a live run isn't safe.");
}

// Makes the checks that need no waiting. The id must be tested here, because rebuild() reads it
// without a test of its own.
void LibraryArchives::rebuildIndex(const Archive& archive) {
    assertMainThread();
    const auto database = db();
    const auto previews = context_.previewStore.get();
    if (!database || !previews || !archive.id) return;
    if (LibraryStore::isActiveRun(links_.indexing.get())) {
        links_.rebuildBlockedMessage.set(activeRunRefusal());
        return;
    }
    rebuild(archive, database, previews);
}

// The arguments are taken by value because the coroutine outlives the call that starts it, and the
// caller's archive may be gone by the time it resumes.
ScopedTask<> LibraryArchives::rebuild(Archive archive, DatabaseRef database, PreviewStoreRef previews) {
    const std::int64_t id = *archive.id;
    const QString name = QString::fromStdString(archive.name);
    const bool photosLibrary = archive.kind == ArchiveKind::photosLibrary;
    // The probe comes before anything is deleted, since a rebuild of a disconnected drive would
    // clear the index with no files there to fill it again.
    if (!photosLibrary) {
        const bool reachable = co_await LibraryArchives::checkPathReachable(
            archive.lastResolvedPath.value_or(std::string()), 3.0);
        if (!reachable) {
            links_.rebuildBlockedMessage.set(name +
                                             QStringLiteral(" isn't connected right now, so its index "
                                                            "was left untouched. Reconnect the drive or "
                                                            "folder, then rebuild."));
            co_return;
        }
    }
    // A run may have started while the folder was probed (a queued scan):
    // deleting its rows under it is what the refusal guards against.
    if (LibraryStore::isActiveRun(links_.indexing.get())) {
        links_.rebuildBlockedMessage.set(activeRunRefusal());
        co_return;
    }
    // Each clearing step has its own catch, so one that fails does not keep the next from running.
    try {
        co_await database->clearArchiveForRebuildAsync(id);
    } catch (const std::exception&) {
    }
    try {
        co_await database->clearFolderStatesAsync(id);
    } catch (const std::exception&) {
    }
    try {
        co_await previews->deleteArchiveAsync(id);
    } catch (const std::exception&) {
    }
    if (const auto search = links_.searchService.get()) co_await search->invalidateCaches();
    if (photosLibrary) {
        co_await reloadArchives();
        context_.moveLibraryRevision();
        co_await links_.scanPhotosLibrary();
        co_return;
    }
    links_.startIndexing(archive, database, previews, false, std::nullopt);
    // Collection memberships come back as the walk adds each file again;
    // those still carried once the whole walk is done are of files gone.
    const IndexingRef run = links_.indexing.get();
    // The current run may be missing or belong to another archive, and then there is no walk of
    // this archive to wait for.
    if (!run || run->archiveID() != archive.id) co_return;
    // The state is tested again after each progress signal, because a signal alone does not mean
    // that the run has ended.
    while (LibraryStore::isActiveRun(run)) {
        co_await store::nextEmission(run.get(), &IndexingViewModel::progressChanged, tasks_.token());
    }
    // A run that did not end whole keeps them for a later scan to restore.
    if (run->progress().phase.kind != IndexPhase::Kind::completed) co_return;
    std::int64_t gone = 0;
    try {
        // The write runs on the blocking pool, which keeps the main thread free. The lambda
        // captures the database reference and id by value for use on that other thread.
        auto drop = [database, id] {
            return database->dbWriter().write(
                [&](Connection& connection) { return carryover::dropMemberships(connection, id); });
        };
        gone = co_await runOnPool(Pool::blocking, drop);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "forgetting the collection places of files gone failed:" << error.what();
        co_return;
    }
    // The user is told only when memberships were really dropped; a failed drop has already
    // returned above without a notice.
    if (gone == 0) co_return;
    context_.noticeMessage.set(
        gone == 1 ? QStringLiteral("1 photo of ") + name +
                        QStringLiteral(" is no longer in its collections: its file wasn't found when the "
                                       "archive was rebuilt.")
                  : QString::number(gone) + QStringLiteral(" photos of ") + name +
                        QStringLiteral(" are no longer in their collections: their files weren't found "
                                       "when the archive was rebuilt."));
}

}  // namespace pax
