// The searches once the route of a scope is known: text (file names
// pinned above the visual hits), transcripts, photos like a library photo or
// an image file, and keyword suggestions from the scope's centroid. Nothing
// here fails outward except the image-file search; a failed or cancelled step
// gives fewer or no hits.

#include "Store/LibrarySearch.h"
#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/Coroutines.h"
#include "Platform/HalfFloat.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Search/ExternalImageQuery.h"
#include "Search/SearchService.h"
#include "Sources/ScopedAccess.h"
#include "Store/AppSettings.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace pax {

namespace {

constexpr std::int64_t fileNameMatchLimit = 200;
constexpr std::int64_t transcriptMatchLimit = 500;
// Caps what one index search is asked for. The score floor below is applied afterwards, so fewer
// hits than this usually remain.
constexpr std::int64_t vectorIndexHitLimit = 50'000;
constexpr float vectorIndexScoreFloor = 0.08f;
// Counts searches, the first one included: at most three passes over the index with two reloads of
// the projection between them.
constexpr int vectorIndexAttempts = 3;

// Used for the visual search only; the file-name search gets the query with its spaces as typed.
std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

// The search service is given no folder at all instead of an empty path. Database reads in this
// class receive the folder path as the caller passed it.
std::optional<std::string> nonEmpty(const std::optional<std::string>& folder) {
    if (folder && folder->empty()) return std::nullopt;
    return folder;
}

}  // namespace

// Holds the idle preview upgrade off for as long as a search runs. A search
// that its scope ended (the store went) leaves the count alone.
class LibrarySearch::SearchInProgress {
public:
    // The guard keeps its own copy of the scope's token, because the destructor must be able to
    // ask it after the search object itself may be gone.
    explicit SearchInProgress(LibrarySearch* search) : scope_(search->tasks_.token()), search_(search) {
        search->links_.beginSearch();
    }
    ~SearchInProgress() {
        // The token is asked before search_ is touched. Swapping the two would reach through a
        // pointer that is no longer valid once the scope has ended.
        if (!scope_.isCancelled()) search_->links_.endSearch();
    }
    // A copy would report the end of one search twice and put the count out of step with the
    // searches that really run.
    SearchInProgress(const SearchInProgress&) = delete;
    SearchInProgress& operator=(const SearchInProgress&) = delete;

private:
    CancellationToken scope_;
    LibrarySearch* search_;
};

// Gives the first archive of that kind, or nothing when there is none; callers then exclude no
// archive.
OptionalID LibrarySearch::photosLibraryArchiveID() const {
    for (const auto& archive : (*context_.archives))
        if (archive.kind == ArchiveKind::photosLibrary) return archive.id;
    return std::nullopt;
}

// ---- file names and the query vector ----

ScopedTask<std::vector<ScoredID>> LibrarySearch::fileNameMatches(QString query, OptionalID archiveID,
                                                                 std::optional<std::string> folderPath,
                                                                 std::optional<bool> includePhotosLibrary,
                                                                 CancellationToken cancellation) {
    assertMainThread();
    auto database = db();
    if (!database) co_return std::vector<ScoredID>{};
    OptionalID excludedArchive;
    // A named archive wins over the setting, so searching inside the Photos library itself works
    // even when it is left out of whole-library searches. Without an archive, the caller's choice
    // counts first and the stored setting only when the caller made none.
    if (!archiveID && !includePhotosLibrary.value_or(context_.settings->includePhotosLibrary()))
        excludedArchive = photosLibraryArchiveID();
    const bool showAll = showsAllSearchResults();
    const std::string text = query.toStdString();
    try {
        co_return co_await database->searchFileNamesAsync(text, archiveID, folderPath, excludedArchive,
                                                          showAll, fileNameMatchLimit, cancellation);
    } catch (const std::exception& error) {
        // A cancelled read is expected and stays out of the log. Either way the result is an empty
        // list, so the visual hits of the same text search can still be shown.
        if (!cancellation.isCancelled()) qCWarning(lcStore) << "file-name search failed:" << error.what();
    }
    co_return std::vector<ScoredID>{};
}

// Looks the text up in the embedder's vector cache and runs the model only on a miss, both on the
// blocking pool so that the main thread stays free. The result is empty when there is no embedder
// or the model throws; callers treat that as no visual hits.
QCoro::Task<std::optional<std::vector<float>>> LibrarySearch::queryEmbedding(EmbedderRef embedder,
                                                                             QString text) {
    if (!embedder) co_return std::nullopt;
    auto embed = [embedder, key = text.toStdString()]() -> std::optional<std::vector<float>> {
        auto* cache = embedder->textVectorCache();
        if (cache) {
            if (auto cached = cache->lookup(key)) return cached;
        }
        try {
            auto vector = embedder->embedText(key);
            // Reached only after a successful embedding. A failed text is not stored, so the next
            // search for it runs the model again.
            if (cache) cache->insert(vector, key);
            return vector;
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "the query text could not be embedded:" << error.what();
            return std::nullopt;
        }
    };
    co_return co_await runOnPool(Pool::blocking, embed);
}

// ---- tiles, frames and the vector index ----

ScopedTask<std::vector<ScoredID>> LibrarySearch::runCancellableSearchRead(
    std::vector<ScoredID> hits, std::optional<std::string> folderPath, OptionalID excludedID,
    CancellationToken cancellation) {
    assertMainThread();
    auto database = db();
    // With no hits there is nothing to look up, so the database is not asked. The resident path
    // relies on this when the typed text was blank and no visual search ran.
    if (!database || hits.empty()) co_return std::vector<ScoredID>{};
    const bool showAll = showsAllSearchResults();
    try {
        // The hits are moved in, while the show-all setting is the one read on the main thread
        // before the wait.
        co_return co_await database->tilesForSearchHitsAsync(std::move(hits), folderPath, showAll, excludedID,
                                                             cancellation);
    } catch (const std::exception&) {
        // A cancelled or failed read shows nothing.
    }
    co_return std::vector<ScoredID>{};
}

// Replaces each video frame by the photo that represents its video and keeps one hit per id, the
// first. With frames 11 and 12 standing for 10, the hits 11 (0.9), 7 (0.8), 12 (0.7) become 10
// (0.9), 7 (0.8). The order of the input decides which score survives, so hits should arrive best
// first.
std::vector<ScoredID> LibrarySearch::collapseVideoFrames(const std::vector<ScoredID>& hits) const {
    assertMainThread();
    if ((*links_.videoFrameToRep).empty()) return hits;
    std::vector<ScoredID> folded;
    folded.reserve(hits.size());
    std::set<std::int64_t> kept;
    for (const auto& hit : hits) {
        const auto found = (*links_.videoFrameToRep).find(hit.id);
        // An id that is not a known frame stands for itself.
        const std::int64_t id = found == (*links_.videoFrameToRep).end() ? hit.id : found->second;
        if (kept.insert(id).second) folded.push_back(ScoredID{id, hit.score});
    }
    return folded;
}

ScopedTask<std::optional<std::vector<ScoredID>>> LibrarySearch::searchVectorIndex(
    std::vector<float> query, OptionalID excludedID, std::shared_ptr<const SearchProjection> projection,
    bool restricted, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    // Searches the index off the main thread, then checks that nothing it relied on has changed
    // meanwhile, and repeats with a freshly loaded projection if something has. No value means the
    // index could not be used: no database, no projection or no vectors. An empty list means that
    // the search was cancelled, gave up or found nothing above the floor.
    assertMainThread();
    using Hits = std::vector<ScoredID>;
    if (!db() || !projection) co_return std::nullopt;
    const auto reads = routeReads_;

    auto index = (*links_.embeddingIndex);
    if (!index || !index->hasVectors()) co_return std::nullopt;
    if (cancellation.isCancelled()) co_return Hits{};
    // These three values are noted before the search starts and compared after it. Reading them
    // later would hide a change that happened while the pool was searching.
    auto generation = (*links_.searchIndexGeneration);
    auto showAll = showsAllSearchResults();
    auto excludePhotos = excludesPhotos(archiveID, includePhotosLibrary);

    for (int attempt = 0;; ++attempt) {
        // The query is copied into the task, not moved, because another attempt may need it again.
        // The task touches no member of this object from the pool thread.
        auto search = [index, query, projection, excludedID, restricted, cancellation] {
            return index->search(query, vectorIndexHitLimit, *projection, excludedID, restricted,
                                 EmbeddingIndex::Report::keys, cancellation);
        };
        const auto found = co_await runOnPool(Pool::blocking, search);
        // Back on the main thread, a cancelled search must not go on to judge freshness, since
        // that could drop the route cache for a result nobody waits for.
        if (cancellation.isCancelled()) co_return Hits{};

        Hits kept;
        for (const auto& [id, score] : found) {
            // A score that is not a number fails the comparison and is dropped.
            if (!(score >= vectorIndexScoreFloor)) continue;
            // The index was already given the excluded id; this check guarantees that the photo
            // searched from is not among its own matches.
            if (excludedID && id == *excludedID) continue;
            kept.push_back(ScoredID{id, score});
        }
        // Without a revision there is nothing to compare with the database. The hits go through a
        // database read instead, with the folder and the show-all setting, and the loop ends here.
        if (!projection->revision)
            co_return co_await runCancellableSearchRead(std::move(kept), folderPath, excludedID,
                                                        cancellation);

        std::optional<SearchProjectionRevision> current;
        try {
            current = co_await reads.token(db());
        } catch (const std::exception&) {
            // A revision that could not be read counts as changed, so unverified hits are not
            // returned.
            current.reset();
        }
        // Hits are returned only if the database revision, the index generation and the settings
        // are all as they were. Whether Photos are excluded matters only without a named archive:
        // with one, a change of that setting during the search does not force another pass.
        const bool fresh = current && *current == *projection->revision &&
                           generation == (*links_.searchIndexGeneration) &&
                           showAll == showsAllSearchResults() &&
                           (archiveID || excludePhotos == excludesPhotos(archiveID, includePhotosLibrary));
        if (fresh) co_return kept;

        // The index or the settings moved while it searched: load the scope again.
        links_.routeCache.set(std::nullopt);
        // The attempts are numbered 0, 1 and 2, so the third stale search ends here, as 2 + 1
        // reaches 3. It returns no hits rather than outdated ones. Raising the generation also
        // makes any other search still running in this function see that its own noted value has
        // passed.
        if (attempt + 1 >= vectorIndexAttempts) {
            links_.searchIndexGeneration.set((*links_.searchIndexGeneration) + 1);
            co_return Hits{};
        }
        // The index may have been replaced or emptied during the waits, so it is fetched and
        // tested anew instead of reusing the old one.
        index = (*links_.embeddingIndex);
        if (!index || !index->hasVectors()) co_return std::nullopt;
        if (cancellation.isCancelled()) co_return Hits{};
        // Noted again before the projection is loaded, not after it. A change that arrives during
        // the load then differs from these values and is caught by the check after the next
        // search.
        generation = (*links_.searchIndexGeneration);
        showAll = showsAllSearchResults();
        excludePhotos = excludesPhotos(archiveID, includePhotosLibrary);
        try {
            auto loaded =
                co_await reads.projection(db(), archiveID, folderPath, showAll, excludePhotos, cancellation);
            // Replaces the projection handed in by the route; the next pass searches it and
            // compares against its revision.
            projection = std::make_shared<const SearchProjection>(std::move(loaded));
        } catch (const std::exception&) {
            co_return Hits{};
        }
        if (cancellation.isCancelled()) co_return Hits{};
        // The settings may have changed since the route was resolved, so whether the search is
        // restricted is worked out again for the new projection.
        restricted = !isVectorIndexEligible(archiveID, folderPath, includePhotosLibrary);
    }
}

// ---- the searches the search session asks for ----

ScopedTask<std::vector<ScoredID>> LibrarySearch::searchByText(QString query, OptionalID archiveID,
                                                              std::optional<std::string> folderPath,
                                                              std::optional<bool> includePhotosLibrary,
                                                              CancellationToken cancellation) {
    // Runs the file-name search beside one visual search, chosen by the route: the resident
    // service embeds and searches by itself, while the vector index needs the query embedded here
    // first. Without a search service the file names alone are returned.
    assertMainThread();
    SearchInProgress counted(this);
    // Started first: it runs while the route is resolved and the visual search runs.
    auto fileNames = fileNameMatches(query, archiveID, folderPath, includePhotosLibrary, cancellation);

    std::vector<ScoredID> visual;
    const std::string text = trimmed(query);
    if ((*links_.searchService)) {
        const auto route =
            co_await resolveSearchRoute(archiveID, folderPath, includePhotosLibrary, cancellation, 0);
        // The service is tested a second time because it can go away while the route is being
        // resolved; the local copy then serves the rest of this branch.
        if (route.kind == SearchRouteKind::resident && (*links_.searchService)) {
            auto service = (*links_.searchService);
            std::optional<std::vector<ScoredID>> hits;
            if (!text.empty()) {
                SearchService::Scope scope;
                scope.archive = archiveID;
                scope.folder = nonEmpty(folderPath);
                scope.excludePhotos = excludesPhotos(archiveID, includePhotosLibrary);
                hits = co_await service->searchText(text, scope, cancellation);
            }
            // Asked even when the text was blank and no search ran, so a retry that the service
            // has noted is still taken up and scheduled.
            const bool retry = co_await service->takeRevisionRetryNeeded();
            if (retry) scheduleSearchRouteRetry();
            auto found = hits.value_or(std::vector<ScoredID>{});
            visual =
                co_await runCancellableSearchRead(std::move(found), folderPath, std::nullopt, cancellation);
        } else if (route.kind == SearchRouteKind::ann && !text.empty() && (*links_.embedder)) {
            const QString words = QString::fromStdString(text);
            const auto vector = co_await queryEmbedding((*links_.embedder), words);
            if (vector) {
                const auto hits =
                    co_await searchVectorIndex(*vector, std::nullopt, route.projection, route.restricted,
                                               archiveID, folderPath, includePhotosLibrary, cancellation);
                // No value from the index leaves the visual list empty, and the file-name hits
                // still appear.
                if (hits) visual = *hits;
            }
        }
    }
    // Folding comes after merging, so a video found both by its file name and by one of its frames
    // shows up once, in the place of its first hit.
    const auto pinned = co_await std::move(fileNames);
    co_return collapseVideoFrames(mergePinnedMatches(pinned, visual));
}

// Resolves a real route for the archive as a whole, without a folder and with the stored Photos
// setting, under a token that nobody cancels. It does not count as a running search.
ScopedTask<bool> LibrarySearch::visualSearchAvailable(OptionalID archiveID) {
    assertMainThread();
    if (!(*links_.searchService)) co_return false;
    const CancellationToken never;
    const auto route = co_await resolveSearchRoute(archiveID, std::nullopt, std::nullopt, never, 0);
    co_return route.kind != SearchRouteKind::unavailable;
}

ScopedTask<std::vector<ScoredID>> LibrarySearch::searchTranscripts(QString query, OptionalID archiveID,
                                                                   std::optional<std::string> folderPath,
                                                                   CancellationToken cancellation) {
    assertMainThread();
    SearchInProgress counted(this);
    auto database = db();
    if (!database) co_return std::vector<ScoredID>{};
    OptionalID excludedArchive;
    // Unlike the text search, this one takes no choice from the caller: only the setting decides,
    // and only when no archive is named.
    if (!archiveID && !context_.settings->includePhotosLibrary()) excludedArchive = photosLibraryArchiveID();
    const std::string match = AppDatabase::fullTextPrefixQuery(query.toStdString());
    // Text that yields no full-text expression ends here without a database read.
    if (match.empty()) co_return std::vector<ScoredID>{};
    std::vector<ScoredID> hits;
    try {
        hits = co_await database->searchTranscriptsAsync(match, archiveID, excludedArchive, folderPath,
                                                         transcriptMatchLimit, cancellation);
    } catch (const std::exception&) {
        co_return std::vector<ScoredID>{};
    }
    co_return collapseVideoFrames(hits);
}

// The common end of both similarity searches, which differ only in where the vector comes from. It
// does not count itself as a search in progress, because both callers already hold that guard for
// as long as they wait on it. No value means visual search is unavailable; an empty list means it
// gave no matches.
ScopedTask<std::optional<std::vector<ScoredID>>> LibrarySearch::searchSimilarToVector(
    std::vector<float> query, OptionalID excludedID, OptionalID archiveID,
    std::optional<std::string> folderPath, std::optional<bool> includePhotosLibrary,
    CancellationToken cancellation) {
    using Hits = std::vector<ScoredID>;
    const auto route =
        co_await resolveSearchRoute(archiveID, folderPath, includePhotosLibrary, cancellation, 0);
    switch (route.kind) {
        case SearchRouteKind::unavailable:
            co_return std::nullopt;
        case SearchRouteKind::ann: {
            const auto hits =
                co_await searchVectorIndex(std::move(query), excludedID, route.projection, route.restricted,
                                           archiveID, folderPath, includePhotosLibrary, cancellation);
            // Once the route has chosen the index, an index that turns out unusable is reported as
            // no matches, not as unavailable.
            co_return collapseVideoFrames(hits.value_or(Hits{}));
        }
        case SearchRouteKind::resident:
            break;
    }
    auto service = (*links_.searchService);
    // The service may have gone while the route was resolved, which counts as unavailable, like
    // the route of that kind.
    if (!service) co_return std::nullopt;
    SearchService::Scope scope;
    scope.archive = archiveID;
    scope.folder = nonEmpty(folderPath);
    scope.excludePhotos = excludesPhotos(archiveID, includePhotosLibrary);
    const auto hits = co_await service->searchVector(std::move(query), scope, excludedID, cancellation);
    const bool retry = co_await service->takeRevisionRetryNeeded();
    if (retry) scheduleSearchRouteRetry();
    auto found = hits.value_or(Hits{});
    const auto tiles =
        co_await runCancellableSearchRead(std::move(found), folderPath, excludedID, cancellation);
    co_return collapseVideoFrames(tiles);
}

ScopedTask<std::optional<std::vector<ScoredID>>> LibrarySearch::searchSimilarToPhoto(
    Photo photo, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    assertMainThread();
    SearchInProgress counted(this);
    // A record that carries its embedding needs no database read. Records from photos() come
    // without one, so they take the path below and must have an id.
    std::optional<std::vector<std::uint8_t>> stored = photo.embedding;
    if (!stored) {
        auto database = db();
        if (!database || !photo.id) co_return std::nullopt;
        try {
            const std::int64_t id = *photo.id;
            stored = co_await database->embeddingAsync(id);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    }
    // A vector that is not finite is no embedding: nothing is like it.
    if (!stored || !storedHalfsAreFinite(*stored)) co_return std::nullopt;
    // The photo's own id is excluded, as it would otherwise be its own best match.
    co_return co_await searchSimilarToVector(ExternalImageQuery::floatVector(stored), photo.id, archiveID,
                                             std::move(folderPath), includePhotosLibrary, cancellation);
}

ScopedTask<std::optional<std::vector<ScoredID>>> LibrarySearch::searchSimilarToImageFile(
    QUrl url, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    assertMainThread();
    SearchInProgress counted(this);
    auto embedder = (*links_.embedder);
    if (!embedder) co_return std::nullopt;
    // Ended on every way out, the thrown errors included.
    const auto access = std::make_shared<ScopedAccess>(
        (url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString());
    std::vector<float> query;
    try {
        // The embedder is held by the task itself, so it does not depend on the link still
        // pointing to it while the image is read.
        auto embed = [url, embedder, cancellation] {
            return ExternalImageQuery::embedImage(url, *embedder, cancellation);
        };
        query = co_await runOnPool(Pool::blocking, embed);
    } catch (const ExternalImageQuery::QueryError&) {
        access->stop();
        // A cancelled embedding is no fault of the file.
        if (cancellation.isCancelled()) co_return std::vector<ScoredID>{};
        throw;
    }
    // An embedding can finish normally although the search was cancelled in the meantime; the
    // result is then an empty list and the library is not searched.
    if (cancellation.isCancelled()) {
        access->stop();
        co_return std::vector<ScoredID>{};
    }
    // There is no id to exclude, so a library photo with the same picture may appear among the
    // hits.
    auto hits = co_await searchSimilarToVector(std::move(query), std::nullopt, archiveID,
                                               std::move(folderPath), includePhotosLibrary, cancellation);
    access->stop();
    co_return hits;
}

ScopedTask<std::vector<Photo>> LibrarySearch::photos(std::vector<std::int64_t> ids) {
    assertMainThread();
    auto database = db();
    if (!database || ids.empty()) co_return std::vector<Photo>{};
    try {
        auto records = co_await database->photosWithIDsAsync(ids);
        // Embeddings are cleared before the records are handed out; a later similarity search
        // reads the one it needs by id.
        for (auto& record : records) record.embedding.reset();
        co_return records;
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "photo records could not be read:" << error.what();
    }
    co_return std::vector<Photo>{};
}

// ---- keyword suggestions ----

const std::vector<QString>& LibrarySearch::keywordVocabulary() {
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid. Initialisation of a local static is thread-safe, which matters because the ranking
    // below calls this from a pool thread.
    static const std::vector<QString> words = [] {
        const char* const list[] = {"mountains",
                                    "rock formations",
                                    "rock climbing",
                                    "desert",
                                    "canyon",
                                    "cliffs",
                                    "forest",
                                    "trees",
                                    "beach",
                                    "ocean",
                                    "waves",
                                    "lake",
                                    "river",
                                    "waterfall",
                                    "snow",
                                    "fog",
                                    "clouds",
                                    "sunset",
                                    "sunrise",
                                    "golden hour",
                                    "blue hour",
                                    "night sky",
                                    "stars",
                                    "milky way",
                                    "autumn leaves",
                                    "wildflowers",
                                    "open field",
                                    "rolling hills",
                                    "valley",
                                    "glacier",
                                    "trail",
                                    "portrait",
                                    "candid portrait",
                                    "group of people",
                                    "wedding",
                                    "bride and groom",
                                    "family",
                                    "children",
                                    "couple",
                                    "crowd",
                                    "silhouette of a person",
                                    "musician",
                                    "dancer",
                                    "city skyline",
                                    "street photography",
                                    "architecture",
                                    "modern building",
                                    "old town",
                                    "bridge",
                                    "neon lights",
                                    "cafe",
                                    "market",
                                    "graffiti",
                                    "hiking",
                                    "backpacking",
                                    "skiing",
                                    "snowboarding",
                                    "surfing",
                                    "camping",
                                    "concert",
                                    "festival",
                                    "sports",
                                    "running",
                                    "cycling",
                                    "road trip",
                                    "wildlife",
                                    "bird",
                                    "dog",
                                    "cat",
                                    "horse",
                                    "marine life",
                                    "food",
                                    "coffee",
                                    "cocktail",
                                    "flowers",
                                    "car",
                                    "boat",
                                    "campfire",
                                    "black and white",
                                    "long exposure",
                                    "macro",
                                    "aerial view",
                                    "drone shot",
                                    "bokeh",
                                    "reflection",
                                    "minimalist",
                                    "moody lighting",
                                    "vibrant colors",
                                    "rain",
                                    "storm",
                                    "winter",
                                    "summer"};
        std::vector<QString> made;
        for (const char* word : list) made.push_back(QString::fromUtf8(word));
        return made;
    }();
    return words;
}

// Scores each vocabulary word against the centroid of the scope and returns the best labels,
// highest first. The word vectors are made once and then kept in the shared link, so later calls
// need only the centroid and a sort.
ScopedTask<std::vector<QString>> LibrarySearch::rankKeywordSuggestions(OptionalID archiveID,
                                                                       std::optional<std::string> folderPath,
                                                                       std::int64_t limit,
                                                                       bool includePhotosLibrary) {
    assertMainThread();
    using Labels = std::vector<QString>;
    auto embedder = *links_.embedder;
    auto service = *links_.searchService;
    if (!embedder || !service) co_return Labels{};
    if (!*links_.candidateKeywordVectors) {
        auto embedAll = [embedder] {
            std::vector<KeywordVector> vectors;
            auto* cache = embedder->textVectorCache();
            for (const auto& word : LibrarySearch::keywordVocabulary()) {
                // The prompt, not the bare word, is the cache key, so a typed search for "beach"
                // and this keyword do not share an entry. The label shown stays the bare word.
                const std::string prompt = "a photo " + word.toStdString();
                std::optional<std::vector<float>> vector;
                if (cache) vector = cache->lookup(prompt);
                if (!vector) {
                    try {
                        vector = embedder->embedText(prompt);
                    } catch (const std::exception&) {
                        // A word that cannot be embedded is left out, and the others are still
                        // ranked.
                        continue;
                    }
                    // Must come before the vector is moved into the list below.
                    if (cache) cache->insert(*vector, prompt);
                }
                vectors.push_back(KeywordVector{word, std::move(*vector)});
            }
            return vectors;
        };
        auto vectors = co_await runOnPool(Pool::blocking, embedAll);
        links_.candidateKeywordVectors.set(std::move(vectors));
    }
    // Copied, because the wait for the centroid lets other main-thread work replace the linked
    // list.
    const auto candidates = **links_.candidateKeywordVectors;
    if (candidates.empty() || limit <= 0) co_return Labels{};
    std::optional<bool> excludePhotos;
    // Left unset for a named archive. Otherwise the caller's flag decides, and the stored setting
    // is not consulted.
    if (!archiveID) excludePhotos = !includePhotosLibrary;
    const auto folder = nonEmpty(folderPath);
    const auto centroid = co_await service->scopeCentroid(archiveID, folder, excludePhotos);
    // Without a centroid there is nothing to compare the words with.
    if (!centroid) co_return Labels{};

    std::vector<std::pair<QString, float>> scored;
    scored.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        // Only the part that both vectors have is compared, so differing lengths cannot read past
        // either end.
        const std::size_t length = std::min(candidate.vector.size(), centroid->size());
        float score = 0.0f;
        // A dot product: a word at (0.6, 0.8) and a centroid at (0.5, 0.5) give 0.3 + 0.4 = 0.7.
        for (std::size_t i = 0; i < length; ++i) score += candidate.vector[i] * (*centroid)[i];
        scored.emplace_back(candidate.label, score);
    }
    // Stable, so words with equal scores keep their vocabulary order and the suggestions do not
    // change places between calls.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Labels labels;
    for (const auto& [label, score] : scored) {
        // A limit above the number of candidates simply returns them all.
        if (static_cast<std::int64_t>(labels.size()) >= limit) break;
        labels.push_back(label);
    }
    co_return labels;
}

}  // namespace pax
