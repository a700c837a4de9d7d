#pragma once

// LibrarySearch: the store's reads of the catalogue that views and the remote
// host wait on. The route of a visual search (vector index, resident matrix
// or none) with its loads, the searches themselves, the filter choices and
// counts of a scope, the browse list's pages, and the three read caches that
// serve counts and filter catalogues once per library revision.
//
// Main thread, like the store that owns it. Its coroutines belong to its task
// scope: once it is gone (with the store) they end at their next wait. Only
// the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

#include "Platform/TaskScope.h"

namespace pax {

class LibrarySearch {
public:
    // What search reads and writes of the store beyond the shared context.
    struct Links {
        store::Observed<OptionalRouteCache> routeCache;
        store::Observed<RouteLoads> routeLoads;
        store::Observed<quint64> searchProjectionRevision;
        store::Observed<qint64> searchIndexGeneration;
        store::Observed<OptionalTask> searchRouteRetryTask;
        store::Observed<OptionalKeywordVectors> candidateKeywordVectors;
        store::Observed<FolderCounts> folderCountsByArchive;
        store::Observed<OptionalDate> lastFolderReload;
        store::Observed<bool> folderReloadInFlight;
        store::Watched<EmbeddingIndexRef> embeddingIndex;
        store::Watched<EmbedderRef> embedder;
        store::Watched<SearchServiceRef> searchService;
        store::Watched<IDMap> videoFrameToRep;
        store::Watched<qint64> collectionsRevision;
        std::function<bool()> hasPhotosLibraryArchive;
        // How many archives are not inside another archive's folder.
        std::function<std::size_t()> rootArchiveCount;
        // A search in flight holds the idle preview upgrade off.
        std::function<void()> beginSearch;
        std::function<void()> endSearch;
    };

    using CountReadCache = LibraryStore::CountReadCache;
    using NativeCatalogReadCache = LibraryStore::NativeCatalogReadCache;
    using RemoteCatalogReadCache = LibraryStore::RemoteCatalogReadCache;

    LibrarySearch(store::Context context, Links links);
    ~LibrarySearch();
    LibrarySearch(const LibrarySearch&) = delete;
    LibrarySearch& operator=(const LibrarySearch&) = delete;

    // The route loads, the retry and every read of the catalogue.
    TaskScope& taskScope() const { return tasks_; }

    // ---- read caches ----
    CountReadCache& countReads() const { return *countReads_; }
    NativeCatalogReadCache& nativeCatalogReads() const { return *nativeCatalogReads_; }
    RemoteCatalogReadCache& remoteCatalogReads() const { return *remoteCatalogReads_; }

    // ---- route ----
    void setRouteReads(SearchRouteReads reads) { routeReads_ = std::move(reads); }
    // After every write of routeCache: clearing it makes everything resolved or loading stale.
    void routeCacheWritten(const OptionalRouteCache& value);
    // Drops the cached route (this concern alone writes it).
    void forgetRoute();
    static QString searchScopeKey(OptionalID archiveID, const std::optional<std::string>& folder,
                                  bool showAll, bool excludePhotos);
    bool excludesPhotos(OptionalID archiveID, std::optional<bool> includePhotosOverride) const;
    bool showsAllSearchResults() const;
    bool isVectorIndexEligible(OptionalID archiveID, const std::optional<std::string>& folder,
                               std::optional<bool> includePhotosOverride);
    void scheduleSearchRouteRetry();
    ScopedTask<SearchRoute> resolveSearchRoute(OptionalID archiveID, std::optional<std::string> folder,
                                               std::optional<bool> includePhotosOverride,
                                               CancellationToken caller, int attempt);

    // ---- searches ----
    ScopedTask<std::vector<ScoredID>> searchByText(QString query, OptionalID archiveID,
                                                   std::optional<std::string> folderPath,
                                                   std::optional<bool> includePhotosLibrary,
                                                   CancellationToken cancellation);
    ScopedTask<std::vector<ScoredID>> searchTranscripts(QString query, OptionalID archiveID,
                                                        std::optional<std::string> folderPath,
                                                        CancellationToken cancellation);
    ScopedTask<std::optional<std::vector<ScoredID>>> searchSimilarToPhoto(
        Photo photo, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation);
    ScopedTask<std::optional<std::vector<ScoredID>>> searchSimilarToImageFile(
        QUrl url, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation);
    ScopedTask<std::vector<Photo>> photos(std::vector<std::int64_t> ids);
    ScopedTask<bool> visualSearchAvailable(OptionalID archiveID);
    ScopedTask<std::vector<ScoredID>> fileNameMatches(QString query, OptionalID archiveID,
                                                      std::optional<std::string> folderPath,
                                                      std::optional<bool> includePhotosLibrary,
                                                      CancellationToken cancellation);
    static QCoro::Task<std::optional<std::vector<float>>> queryEmbedding(EmbedderRef embedder, QString text);
    ScopedTask<std::vector<ScoredID>> runCancellableSearchRead(std::vector<ScoredID> hits,
                                                               std::optional<std::string> folderPath,
                                                               OptionalID excludedID,
                                                               CancellationToken cancellation);
    std::vector<ScoredID> collapseVideoFrames(const std::vector<ScoredID>& hits) const;
    ScopedTask<std::optional<std::vector<ScoredID>>> searchVectorIndex(
        std::vector<float> query, OptionalID excludedID, std::shared_ptr<const SearchProjection> projection,
        bool restricted, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation);
    ScopedTask<std::vector<QString>> rankKeywordSuggestions(OptionalID archiveID,
                                                            std::optional<std::string> folderPath,
                                                            std::int64_t limit, bool includePhotosLibrary);
    static const std::vector<QString>& keywordVocabulary();

    // ---- counts, filter choices and folder counts ----
    static QCoro::Task<std::int64_t> countBrowsePhotos(
        DatabaseRef database, OptionalID collectionID, OptionalID archiveID, std::optional<IDList> roots,
        std::optional<std::string> folder, bool duplicates, std::optional<std::set<std::string>> extensions,
        std::optional<std::set<std::string>> cameras, std::optional<std::set<std::string>> lenses,
        std::optional<Date> capturedAfter, std::optional<Date> capturedBefore,
        std::optional<std::set<std::string>> tags, MediaFilter media);
    // kind: "extensions", "cameras" or "lenses".
    ScopedTask<std::vector<QString>> loadCatalog(QString kind, OptionalID archiveID,
                                                 std::optional<std::string> folder);
    ScopedTask<LibraryFilterCatalog> remoteFilterCatalog(IDSet roots, OptionalID scope,
                                                         std::optional<std::string> folderPath,
                                                         OptionalID collection);
    static QCoro::Task<FolderCounts> loadFolderCounts(IDList archiveIDs, DatabaseRef database);
    ScopedTask<> reloadFolderCounts();
    void mergeFolderCounts(const FolderCounts& counts);
    // Forgets the counts of every archive (the library was cleared).
    void clearFolderCounts();
    static std::vector<ScoredID> mergePinnedMatches(const std::vector<ScoredID>& pinned,
                                                    const std::vector<ScoredID>& ranked);

    // ---- the browse list ----
    ScopedTask<std::vector<Photo>> browsePage(BrowseQuery query);
    ScopedTask<std::vector<std::int64_t>> browseRangeIDs(BrowseQuery query, CancellationToken cancellation);
    ScopedTask<std::int64_t> browseTotal(BrowseQuery query, CancellationToken cancellation);
    ScopedTask<std::optional<std::int64_t>> browsePosition(BrowseQuery query, Photo photo);

private:
    class SearchInProgress;
    ScopedTask<> loadSearchRoute(RouteLoad load, SearchRouteReads reads, DatabaseRef database,
                                 OptionalID archiveID, std::optional<std::string> folder, bool eligible,
                                 bool showAll, bool excludePhotos);
    ScopedTask<std::optional<std::vector<ScoredID>>> searchSimilarToVector(
        std::vector<float> query, OptionalID excludedID, OptionalID archiveID,
        std::optional<std::string> folderPath, std::optional<bool> includePhotosLibrary,
        CancellationToken cancellation);
    OptionalID photosLibraryArchiveID() const;
    DatabaseRef db() const { return *context_.db; }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
    SearchRouteReads routeReads_ = SearchRouteReads::database();
    std::unique_ptr<CountReadCache> countReads_;
    std::unique_ptr<NativeCatalogReadCache> nativeCatalogReads_;
    std::unique_ptr<RemoteCatalogReadCache> remoteCatalogReads_;
    // Last: it goes first, so that no coroutine of this concern outlives it.
    mutable TaskScope tasks_;
};

}  // namespace pax
