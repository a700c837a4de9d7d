// How a visual search of one scope is served: the on-disk vector index, the
// in-memory matrix of the search service, or not at all. The answer is cached
// for one scope and checked against the catalogue's projection revision;
// requests for one scope share one load, and at most two loads run at once.

#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Store/AppSettings.h"
#include "Store/LibrarySearch.h"
#include "Store/StoreTasks.h"

#include <algorithm>
#include <chrono>

namespace pax {

namespace {

// Above this many embedded records a partial scope is searched in the index.
constexpr std::int64_t residentLimit = 250'000;
constexpr std::chrono::milliseconds retryDelay{500};

// A failed read gives no token. resolveSearchRoute serves its cache only when both tokens exist,
// so without one the route is worked out anew.
QCoro::Task<std::optional<SearchProjectionRevision>> readToken(DatabaseRef database) {
    if (!database) co_return std::nullopt;
    try {
        co_return co_await database->searchProjectionRevisionAsync();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The database must not be null, which both callers check first. Errors pass through, and the
// callers answer them with the resident route.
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

// The default reads of the route logic; setRouteReads can put others in their place.
SearchRouteReads SearchRouteReads::database() {
    return SearchRouteReads{readToken, readEmbeddedCount, readProjection};
}

// The three read caches share the same limits for entries, bytes and flights and differ in how a
// value's cost is estimated: a count is taken as 8 bytes, lists and catalogues by their content.
LibrarySearch::LibrarySearch(store::Context context, Links links)
    : context_(std::move(context)),
      links_(std::move(links)),
      countReads_(std::make_unique<CountReadCache>(
          LibraryStore::readCacheMaxEntries, LibraryStore::readCacheMaxBytes,
          LibraryStore::readCacheMaxFlights, [](const std::int64_t&) { return 8; },
          [](const LibraryCountReadKey& key) { return key.estimatedCost(); })),
      nativeCatalogReads_(std::make_unique<NativeCatalogReadCache>(
          LibraryStore::readCacheMaxEntries, LibraryStore::readCacheMaxBytes,
          LibraryStore::readCacheMaxFlights,
          [](const std::vector<QString>& texts) { return estimatedStringListCost(texts); },
          [](const LibraryCatalogReadKey& key) { return key.estimatedCost(); })),
      remoteCatalogReads_(std::make_unique<RemoteCatalogReadCache>(
          LibraryStore::readCacheMaxEntries, LibraryStore::readCacheMaxBytes,
          LibraryStore::readCacheMaxFlights,
          [](const LibraryFilterCatalog& catalog) { return catalog.estimatedCost(); },
          [](const LibraryCatalogReadKey& key) { return key.estimatedCost(); })) {}

LibrarySearch::~LibrarySearch() = default;

void LibrarySearch::routeCacheWritten(const OptionalRouteCache& value) {
    // Storing a route changes nothing else; only clearing it invalidates.
    if (value) return;
    // Everything resolved or loading before now is stale.
    links_.searchProjectionRevision.set(*links_.searchProjectionRevision + 1);
    // The revision has already moved, so a waiter woken by the cancelled load sees the difference
    // and starts over. Emptying the list keeps new requests from joining a cancelled load and
    // frees both slots.
    for (const auto& [key, load] : *links_.routeLoads) load.task.cancel();
    links_.routeLoads.set({});
}

void LibrarySearch::forgetRoute() {
    assertMainThread();
    links_.routeCache.set(std::nullopt);
}

// Archive 4 with folder "2021/Rome" gives "4|2021/Rome|false|false"; the whole library without the
// Photos library gives "*||false|true". Whatever changes the projection of a scope has to be part
// of this text, or one scope would be served another's route.
QString LibrarySearch::searchScopeKey(OptionalID archiveID, const std::optional<std::string>& folder,
                                      bool showAll, bool excludePhotos) {
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return (archiveID ? QString::number(*archiveID) : QStringLiteral("*")) + u'|' +
           (folder ? QString::fromStdString(*folder) : QString()) + u'|' + flag(showAll) + u'|' +
           flag(excludePhotos);
}

bool LibrarySearch::excludesPhotos(OptionalID archiveID, std::optional<bool> includePhotosOverride) const {
    // An archive that was asked for by id is searched even if it is the Photos library. Otherwise
    // the caller's override goes before the setting.
    if (archiveID) return false;
    return !includePhotosOverride.value_or(context_.settings->includePhotosLibrary());
}

bool LibrarySearch::showsAllSearchResults() const {
    return context_.settings->showDuplicates() || !context_.settings->burstStacking();
}

// True only for a search of the whole library with stacked results and nothing left out, because
// loadSearchRoute then uses the index without a restriction.
bool LibrarySearch::isVectorIndexEligible(OptionalID archiveID, const std::optional<std::string>& folder,
                                          std::optional<bool> includePhotosOverride) {
    assertMainThread();
    if (archiveID || folder) return false;
    if (context_.settings->showDuplicates() || !context_.settings->burstStacking()) return false;
    // Leaving out the Photos library narrows the search only if there is such an archive.
    if (!includePhotosOverride.value_or(context_.settings->includePhotosLibrary()) &&
        links_.hasPhotosLibraryArchive())
        return false;
    if ((*context_.archives).empty()) return false;
    // One archive inside another's folder is enough to fail: three archives with one nested give
    // two roots.
    if (links_.rootArchiveCount() != (*context_.archives).size()) return false;
    return (*links_.embeddingIndex) && (*links_.embeddingIndex)->hasVectors();
}

void LibrarySearch::scheduleSearchRouteRetry() {
    assertMainThread();
    // One retry at a time; further requests rely on the one already waiting.
    if ((*links_.searchRouteRetryTask)) return;
    const TaskHandle task(tasks_.token());
    links_.searchRouteRetryTask.set(task);
    store::runHandled(tasks_, task, [this](TaskHandle task) -> ScopedTask<> {
        try {
            co_await sleepFor(retryDelay, task.token());
        } catch (const CancelledError&) {
            co_return;
        }
        if (task.isCancelled()) co_return;
        // The slot is emptied before the generation moves, so a search that reacts to the new
        // generation and fails again can schedule the next retry.
        links_.searchRouteRetryTask.set(std::nullopt);
        links_.searchIndexGeneration.set(*links_.searchIndexGeneration + 1);
    });
}

// Answers from the cache if it is current, otherwise joins or starts a load, then checks the
// result against the catalogue before caching it. The state may change at each wait, so
// cancellation and revision are checked again afterwards. A stale result starts the whole method
// over with the next attempt number.
ScopedTask<SearchRoute> LibrarySearch::resolveSearchRoute(OptionalID archiveID,
                                                          std::optional<std::string> folder,
                                                          std::optional<bool> includePhotosOverride,
                                                          CancellationToken caller, int attempt) {
    assertMainThread();
    if (caller.isCancelled()) co_return SearchRouteKind::unavailable;
    // A catalogue that keeps changing would make this start over without end. From attempt 3 on it
    // gives up and leaves the rest to the delayed retry.
    if (attempt > 2) {
        scheduleSearchRouteRetry();
        co_return SearchRouteKind::unavailable;
    }
    const auto reads = routeReads_;
    const bool excludePhotos = excludesPhotos(archiveID, includePhotosOverride);
    const bool showAll = showsAllSearchResults();

    // Without vectors in the index only the resident matrix is left: 250,000 records still use it,
    // 250,001 make the search unavailable. No database or a failed count also means resident.
    if (!(*links_.embeddingIndex) || !(*links_.embeddingIndex)->hasVectors()) {
        if (!db()) co_return SearchRouteKind::resident;
        try {
            const auto count = co_await reads.countEmbedded(db(), archiveID, folder, excludePhotos);
            co_return count <= residentLimit ? SearchRouteKind::resident : SearchRouteKind::unavailable;
        } catch (const std::exception&) {
            co_return SearchRouteKind::resident;
        }
    }

    const QString key = searchScopeKey(archiveID, folder, showAll, excludePhotos);
    const auto token = co_await reads.token(db());
    if ((*links_.routeCache) && (*links_.routeCache)->key == key && token && (*links_.routeCache)->token &&
        *(*links_.routeCache)->token == *token)
        co_return SearchRoute((*links_.routeCache)->route);  // a copy: the cache keeps its own
    // Clearing the cache moves the projection revision through routeCacheWritten. The revision is
    // therefore read after this line; read before it, this request would take its own change for
    // someone else's and start over.
    if ((*links_.routeCache) && (*links_.routeCache)->token != token) links_.routeCache.set(std::nullopt);
    const std::uint64_t revision = (*links_.searchProjectionRevision);
    const auto startOver = [&]() {
        return resolveSearchRoute(archiveID, folder, includePhotosOverride, caller, attempt + 1);
    };
    // Looked up anew after each wait, because writing the list makes earlier iterators invalid.
    const auto entry = [this](const QString& wanted) {
        return std::find_if((*links_.routeLoads).begin(), (*links_.routeLoads).end(),
                            [&](const auto& pair) { return pair.first == wanted; });
    };

    RouteLoad load;
    while (true) {
        auto found = entry(key);
        if (found == (*links_.routeLoads).end() && (*links_.routeLoads).size() >= 2) {
            // A third scope waits for the oldest load in flight.
            const RouteLoad oldest = (*links_.routeLoads).front().second;
            co_await oldest.task.state().ended();
            if (caller.isCancelled()) co_return SearchRouteKind::unavailable;
            if ((*links_.searchProjectionRevision) != revision) co_return co_await startOver();
            // Several requests may have waited for the same load. The first to wake removes it and
            // the others find nothing; comparing ids keeps them from removing a newer load of the
            // same scope.
            const auto stale = std::find_if((*links_.routeLoads).begin(), (*links_.routeLoads).end(),
                                            [&](const auto& pair) { return pair.second.id == oldest.id; });
            if (stale != (*links_.routeLoads).end()) {
                auto loads = (*links_.routeLoads);
                loads.erase(loads.begin() + (stale - (*links_.routeLoads).begin()));
                links_.routeLoads.set(loads);
            }
            // Another request may have resolved this scope meanwhile. The cache is tested again
            // after the token read, as it can change during that wait too.
            if ((*links_.routeCache) && (*links_.routeCache)->key == key) {
                const auto fresh = co_await reads.token(db());
                if ((*links_.routeCache) && (*links_.routeCache)->key == key && fresh &&
                    (*links_.routeCache)->token && *fresh == *(*links_.routeCache)->token)
                    co_return SearchRoute((*links_.routeCache)->route);  // a copy: the cache keeps its own
            }
            continue;
        }
        // A load from an earlier revision is not joined; the code below replaces it.
        if (found != (*links_.routeLoads).end() && found->second.revision == revision) {
            load = found->second;
            break;
        }
        load.id = QUuid::createUuid();
        load.task = TaskHandle(tasks_.token());
        load.revision = revision;
        // The copies of the load in the list, here and in the running task share this slot, which
        // is how the answer reaches every waiter.
        load.result = std::make_shared<std::optional<SearchRoute>>();
        const bool eligible = isVectorIndexEligible(archiveID, folder, includePhotosOverride);
        auto loads = (*links_.routeLoads);
        std::erase_if(loads, [&](const auto& pair) { return pair.first == key; });
        // New loads go to the back, so the front is the oldest. The list is written before the
        // load starts, so the next request for this scope finds it.
        loads.emplace_back(key, load);
        links_.routeLoads.set(loads);
        // The load belongs to the task scope, not to the caller, so a caller that cancels does not
        // stop it for the others.
        store::runHandled(tasks_, load.task,
                          [this, load, reads, database = db(), archiveID, folder, eligible, showAll,
                           excludePhotos](const TaskHandle&) {
                              return loadSearchRoute(load, reads, database, archiveID, folder, eligible,
                                                     showAll, excludePhotos);
                          });
        break;
    }

    co_await load.task.state().ended();
    const auto mine = entry(key);
    // Whichever waiter wakes first takes the load off the list; the id check spares a newer load
    // under the same key.
    if (mine != (*links_.routeLoads).end() && mine->second.id == load.id) {
        auto loads = (*links_.routeLoads);
        loads.erase(loads.begin() + (mine - (*links_.routeLoads).begin()));
        links_.routeLoads.set(loads);
    }
    if (caller.isCancelled()) co_return SearchRouteKind::unavailable;
    if ((*links_.searchProjectionRevision) != revision) co_return co_await startOver();

    // A load that ended without writing an answer counts as unavailable.
    const SearchRoute answer = load.result->value_or(SearchRoute(SearchRouteKind::unavailable));
    // An index route is checked against the revision its projection was read at, other routes
    // against the token from the start of this call. If the token was A and the projection was
    // read at B, the answer holds while the catalogue is still at B.
    const std::optional<SearchProjectionRevision> expected =
        answer.kind == SearchRouteKind::ann && answer.projection ? answer.projection->revision : token;
    const auto fresh = co_await reads.token(db());
    if (expected == fresh) {
        links_.routeCache.set(RouteCacheEntry{key, answer, expected});
        co_return answer;
    }
    // Clearing also moves the revision, so other requests waiting on this result start over as
    // well.
    links_.routeCache.set(std::nullopt);
    co_return co_await startOver();
}

// Chooses the route and leaves it in the shared result slot; the task itself returns nothing. Read
// errors are turned into a route here, so waiters get an answer instead of an exception.
ScopedTask<> LibrarySearch::loadSearchRoute(RouteLoad load, SearchRouteReads reads, DatabaseRef database,
                                            OptionalID archiveID, std::optional<std::string> folder,
                                            bool eligible, bool showAll, bool excludePhotos) {
    // Runs to its end even when nobody waits any more; its waiters check the
    // revision. Its handle is finished as it ends.
    const auto finish = [&](SearchRoute route) { *load.result = std::move(route); };
    const auto cancelled = [&] { return load.task.isCancelled(); };
    const auto project = [&](bool restricted) -> QCoro::Task<SearchRoute> {
        try {
            auto projection = co_await reads.projection(database, archiveID, folder, showAll, excludePhotos,
                                                        load.task.token());
            // A projection without records leaves nothing to search, so it gives no index route.
            if (cancelled() || projection.count < 1) co_return SearchRouteKind::unavailable;
            co_return SearchRoute::ann(std::make_shared<const SearchProjection>(std::move(projection)),
                                       restricted);
        } catch (const std::exception&) {
            co_return SearchRouteKind::unavailable;
        }
    };

    if (cancelled()) co_return finish(SearchRouteKind::unavailable);
    // An eligible scope is the whole library and goes to the index unrestricted, without a count.
    if (eligible) {
        if (!database) co_return finish(SearchRouteKind::unavailable);
        co_return finish(co_await project(false));
    }
    if (!database) co_return finish(cancelled() ? SearchRouteKind::unavailable : SearchRouteKind::resident);
    std::int64_t count = 0;
    try {
        count = co_await reads.countEmbedded(database, archiveID, folder, excludePhotos);
    } catch (const std::exception&) {
        // A failed count falls back to the resident route, but a cancelled load must not offer
        // one.
        co_return finish(cancelled() ? SearchRouteKind::unavailable : SearchRouteKind::resident);
    }
    if (cancelled()) co_return finish(SearchRouteKind::unavailable);
    // 250,000 records still go to the resident matrix; from 250,001 on the index is used, with the
    // route marked as restricted to this scope's projection.
    if (count > residentLimit) co_return finish(co_await project(true));
    finish(SearchRouteKind::resident);
}

}  // namespace pax
