// How a visual search of one scope is served: the on-disk vector index, the
// in-memory matrix of the search service, or not at all. The answer is cached
// for one scope and checked against the catalogue's projection revision;
// requests for one scope share one load, and at most two loads run at once.

#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/StoreTasks.h"

#include <algorithm>
#include <chrono>

namespace pax {

namespace {

// Above this many embedded records a partial scope is searched in the index.
constexpr std::int64_t residentLimit = 250'000;
// How long a request that ran out of attempts waits before scheduleSearchRouteRetry raises the
// search index generation.
constexpr std::chrono::milliseconds retryDelay{500};

// A null database and a failed read both come back as an empty token. The cache lookup in
// resolveSearchRoute refuses an empty token, because nothing then shows that the stored answer is
// still current.
QCoro::Task<std::optional<SearchProjectionRevision>> readToken(DatabaseRef database) {
    if (!database) co_return std::nullopt;
    try {
        co_return co_await database->searchProjectionRevisionAsync();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Errors pass through here, unlike in readToken. Both places that count catch them and settle on
// the resident matrix. The parameters are taken by value so that they live in the coroutine's own
// frame while it is suspended.
QCoro::Task<std::int64_t> readEmbeddedCount(DatabaseRef database, OptionalID archiveID,
                                            std::optional<std::string> folder, bool excludePhotos) {
    co_return co_await database->countSearchEvidenceAsync(archiveID, excludePhotos, folder);
}

QCoro::Task<SearchProjection> readProjection(DatabaseRef database, OptionalID archiveID,
                                             std::optional<std::string> folder, bool showAll,
                                             bool excludePhotos, CancellationToken cancellation) {
    co_return co_await database->searchProjectionAsync(archiveID, folder, showAll, excludePhotos,
                                                       cancellation);
}

}  // namespace

SearchRouteReads SearchRouteReads::database() {
    return SearchRouteReads{readToken, readEmbeddedCount, readProjection};
}

// Storing an entry only replaces the old one, while storing nothing also drops the work in flight.
// Raising the revision is what makes requests already waiting on a load start over instead of
// using its result.
void LibraryStore::setRouteCache(const OptionalRouteCache& value) {
    assertMainThread();
    routeCache_ = value;
    Q_EMIT routeCacheChanged();
    if (value) return;
    // Everything resolved or loading before now is stale.
    setSearchProjectionRevision(searchProjectionRevision_ + 1);
    // Cancelling only sets a request on the load. It still runs to its finish call, so its waiters
    // wake up.
    for (const auto& [key, load] : routeLoads_) load.task.cancel();
    setRouteLoads({});
}

// The key holds everything that can change the answer apart from the catalogue's content. Archive
// 7 with folder 2021/May and both flags off gives "7|2021/May|false|false"; the whole library with
// showAll set gives "*||true|false".
QString LibraryStore::searchScopeKey(OptionalID archiveID, const std::optional<std::string>& folder,
                                     bool showAll, bool excludePhotos) {
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return (archiveID ? QString::number(*archiveID) : QStringLiteral("*")) + u'|' +
           (folder ? QString::fromStdString(*folder) : QString()) + u'|' + flag(showAll) + u'|' +
           flag(excludePhotos);
}

// Naming an archive overrides both the setting and the override, so a search inside the Photos
// archive itself is never emptied by the exclusion.
bool LibraryStore::excludesPhotos(OptionalID archiveID, std::optional<bool> includePhotosOverride) const {
    if (archiveID) return false;
    return !includePhotosOverride.value_or(settings_.includePhotosLibrary());
}

bool LibraryStore::showsAllSearchResults() const {
    return settings_.showDuplicates() || !settings_.burstStacking();
}

// True only for a search of the whole library with nothing filtered out and stacks shown. False
// does not rule the index out: loadSearchRoute then counts the scope and still uses the index,
// restricted, when the scope is too large for the matrix.
bool LibraryStore::isVectorIndexEligible(OptionalID archiveID, const std::optional<std::string>& folder,
                                         std::optional<bool> includePhotosOverride) {
    assertMainThread();
    if (archiveID || folder) return false;
    if (settings_.showDuplicates() || !settings_.burstStacking()) return false;
    // Leaving Photos out narrows the scope only when there is a Photos archive to leave out.
    if (!includePhotosOverride.value_or(settings_.includePhotosLibrary()) && hasPhotosLibraryArchive())
        return false;
    if (archives_.empty()) return false;
    if (rootArchiveIDs().size() != archives_.size()) return false;
    return embeddingIndex_ && embeddingIndex_->hasVectors();
}

// At most one retry is pending, so calls made during the pause share it.
void LibraryStore::scheduleSearchRouteRetry() {
    assertMainThread();
    if (searchRouteRetryTask_) return;
    const TaskHandle task;
    searchRouteRetryTask_ = task;
    // The lambda captures nothing and takes the store and handle as parameters. They are copied
    // into the coroutine frame, which outlives this temporary lambda.
    [](QPointer<LibraryStore> store, TaskHandle task) -> QCoro::Task<> {
        try {
            co_await sleepFor(retryDelay, task.token());
        } catch (const CancelledError&) {
            task.state().finish();
            co_return;
        }
        // The store may be destroyed during the pause, hence the guarded pointer. The handle is
        // cleared before the generation rises, so a search set off by that change can schedule
        // another retry.
        if (store && !task.isCancelled()) {
            store->setSearchRouteRetryTask(std::nullopt);
            store->setSearchIndexGeneration(store->searchIndexGeneration() + 1);
        }
        task.state().finish();
    }(QPointer<LibraryStore>(this), task);
}

// Tries the cache first, then joins or starts a load, and accepts the result only if the catalogue
// has not moved meanwhile. Otherwise it calls itself with a higher attempt. Attempts 0, 1 and 2 do
// the work; attempt 3 schedules a retry and answers unavailable.
QCoro::Task<SearchRoute> LibraryStore::resolveSearchRoute(OptionalID archiveID,
                                                          std::optional<std::string> folder,
                                                          std::optional<bool> includePhotosOverride,
                                                          CancellationToken caller, int attempt) {
    assertMainThread();
    if (caller.isCancelled()) co_return SearchRouteKind::unavailable;
    if (attempt > 2) {
        scheduleSearchRouteRetry();
        co_return SearchRouteKind::unavailable;
    }
    QPointer<LibraryStore> self(this);
    const auto reads = searchRouteReads_;
    const bool excludePhotos = excludesPhotos(archiveID, includePhotosOverride);
    const bool showAll = showsAllSearchResults();

    // Without vectors the index cannot serve anything, so size alone decides: 250,000 records are
    // resident, 250,001 are unavailable. These answers are not cached.
    if (!embeddingIndex_ || !embeddingIndex_->hasVectors()) {
        if (!db_) co_return SearchRouteKind::resident;
        try {
            const auto count = co_await reads.countEmbedded(db_, archiveID, folder, excludePhotos);
            co_return count <= residentLimit ? SearchRouteKind::resident : SearchRouteKind::unavailable;
        } catch (const std::exception&) {
            co_return SearchRouteKind::resident;
        }
    }

    const QString key = searchScopeKey(archiveID, folder, showAll, excludePhotos);
    const auto token = co_await reads.token(db_);
    // Each wait may outlast the store, so the guarded pointer is tested before members are touched
    // again.
    if (!self) co_return SearchRouteKind::unavailable;
    if (routeCache_ && routeCache_->key == key && token && routeCache_->token &&
        *routeCache_->token == *token)
        co_return SearchRoute(routeCache_->route);  // a copy: QCoro moves from lvalues
    // The token covers the catalogue and not one scope, so a changed token discards the entry even
    // when it belongs to another key.
    if (routeCache_ && routeCache_->token != token) setRouteCache(std::nullopt);
    // Must be read after the possible clearing above, which raises this number. Read earlier, it
    // would differ at the next check and force a needless restart.
    const std::uint64_t revision = searchProjectionRevision_;
    const auto startOver = [&]() {
        return resolveSearchRoute(archiveID, folder, includePhotosOverride, caller, attempt + 1);
    };
    // Looks the key up anew each time, because setRouteLoads replaces the list and an iterator
    // kept across a wait could dangle.
    const auto entry = [this](const QString& wanted) {
        return std::find_if(routeLoads_.begin(), routeLoads_.end(),
                            [&](const auto& pair) { return pair.first == wanted; });
    };

    RouteLoad load;
    while (true) {
        auto found = entry(key);
        if (found == routeLoads_.end() && routeLoads_.size() >= 2) {
            // A third scope waits for the oldest load in flight.
            const RouteLoad oldest = routeLoads_.front().second;
            co_await store::waitForTask(oldest.task);
            if (!self || caller.isCancelled()) co_return SearchRouteKind::unavailable;
            if (searchProjectionRevision_ != revision) co_return co_await startOver();
            // The load's own requester may have removed it already. Matching by id and not by key
            // keeps a newer load of the same scope in the list.
            const auto stale = std::find_if(routeLoads_.begin(), routeLoads_.end(),
                                            [&](const auto& pair) { return pair.second.id == oldest.id; });
            if (stale != routeLoads_.end()) {
                auto loads = routeLoads_;
                loads.erase(loads.begin() + (stale - routeLoads_.begin()));
                setRouteLoads(loads);
            }
            // Another request may have stored this scope's answer during the wait. The token is
            // read again because the earlier one predates that wait.
            if (routeCache_ && routeCache_->key == key) {
                const auto fresh = co_await reads.token(db_);
                if (!self) co_return SearchRouteKind::unavailable;
                if (routeCache_ && routeCache_->key == key && fresh && routeCache_->token &&
                    *fresh == *routeCache_->token)
                    co_return SearchRoute(routeCache_->route);  // a copy: QCoro moves from lvalues
            }
            continue;
        }
        // Only a load begun under the current revision may be joined, since an older one may
        // describe a catalogue that has changed.
        if (found != routeLoads_.end() && found->second.revision == revision) {
            load = found->second;
            break;
        }
        load.id = QUuid::createUuid();
        load.revision = revision;
        // The result is shared, so the copies of this load held by the list, the loading coroutine
        // and the waiters all see the one answer.
        load.result = std::make_shared<std::optional<SearchRoute>>();
        const bool eligible = isVectorIndexEligible(archiveID, folder, includePhotosOverride);
        auto loads = routeLoads_;
        std::erase_if(loads, [&](const auto& pair) { return pair.first == key; });
        loads.emplace_back(key, load);
        // Registered before the load starts, so that requests arriving while it is suspended find
        // it and join.
        setRouteLoads(loads);
        loadSearchRoute(load, reads, db_, archiveID, folder, eligible, showAll, excludePhotos);
        break;
    }

    co_await store::waitForTask(load.task);
    if (!self) co_return SearchRouteKind::unavailable;
    const auto mine = entry(key);
    // The first waiter to resume removes the entry and later ones find it gone. The id check
    // spares a successor registered under the same key.
    if (mine != routeLoads_.end() && mine->second.id == load.id) {
        auto loads = routeLoads_;
        loads.erase(loads.begin() + (mine - routeLoads_.begin()));
        setRouteLoads(loads);
    }
    // A cancelled caller gives up only its own answer; the load is left alone because others may
    // share it.
    if (caller.isCancelled()) co_return SearchRouteKind::unavailable;
    if (searchProjectionRevision_ != revision) co_return co_await startOver();

    const SearchRoute answer = load.result->value_or(SearchRoute(SearchRouteKind::unavailable));
    // An index answer is checked against the revision its projection was read at, which can be
    // newer than the token taken at the start. Other answers are checked against that starting
    // token.
    const std::optional<SearchProjectionRevision> expected =
        answer.kind == SearchRouteKind::ann && answer.projection ? answer.projection->revision : token;
    const auto fresh = co_await reads.token(db_);
    if (!self) co_return SearchRouteKind::unavailable;
    if (expected == fresh) {
        setRouteCache(RouteCacheEntry{key, answer, expected});
        co_return answer;
    }
    // Clearing also raises the revision, so other requests waiting on this load start over too.
    setRouteCache(std::nullopt);
    co_return co_await startOver();
}

// An eligible scope goes straight to an unrestricted projection; any other is counted first. Every
// path must end in finish, or the waiters would never be released.
QCoro::Task<> LibraryStore::loadSearchRoute(RouteLoad load, SearchRouteReads reads, DatabaseRef database,
                                            OptionalID archiveID, std::optional<std::string> folder,
                                            bool eligible, bool showAll, bool excludePhotos) {
    // Runs to its end even when nobody waits any more; its waiters check the revision.
    const auto finish = [&](SearchRoute route) {
        *load.result = std::move(route);
        // Comes after the result is written, because waiters read it as soon as they wake.
        load.task.state().finish();
    };
    const auto cancelled = [&] { return load.task.isCancelled(); };
    const auto project = [&](bool restricted) -> QCoro::Task<SearchRoute> {
        try {
            auto projection = co_await reads.projection(database, archiveID, folder, showAll, excludePhotos,
                                                        load.task.token());
            // An empty projection counts as unavailable, so an index route always has at least one
            // row to search.
            if (cancelled() || projection.count < 1) co_return SearchRouteKind::unavailable;
            co_return SearchRoute::ann(std::make_shared<const SearchProjection>(std::move(projection)),
                                       restricted);
        } catch (const std::exception&) {
            co_return SearchRouteKind::unavailable;
        }
    };

    if (cancelled()) co_return finish(SearchRouteKind::unavailable);
    if (eligible) {
        if (!database) co_return finish(SearchRouteKind::unavailable);
        co_return finish(co_await project(false));
    }
    if (!database) co_return finish(cancelled() ? SearchRouteKind::unavailable : SearchRouteKind::resident);
    std::int64_t count = 0;
    try {
        count = co_await reads.countEmbedded(database, archiveID, folder, excludePhotos);
    } catch (const std::exception&) {
        co_return finish(cancelled() ? SearchRouteKind::unavailable : SearchRouteKind::resident);
    }
    if (cancelled()) co_return finish(SearchRouteKind::unavailable);
    // A scope of exactly 250,000 records stays in the matrix; one more moves it to the index,
    // restricted to the projection.
    if (count > residentLimit) co_return finish(co_await project(true));
    finish(SearchRouteKind::resident);
}

}  // namespace pax
