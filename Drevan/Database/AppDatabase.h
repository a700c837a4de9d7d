#pragma once

// The one access object of the library database "index.sqlite".
//
// Two pools on the same file: `dbWriter` (one writer, up to 5 readers) for every
// write and every read except grid browsing, and `browseReader` (read-only, up to
// 2 readers) for the grid's page, count and position reads.
//
// Operations come in two forms. Member functions open their own transaction on
// the right pool and block until done: call them off the main thread. Static
// functions that take a Connection& run inside the caller's transaction and never
// open one. Database errors reach the caller unchanged (DatabaseError,
// DecodingError).

#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <set>
#include <optional>
#include <map>

namespace pax {

class BrowseSeekCache;
class Connection;
// catalogue reads: browse, facets, collections, search, grouping
struct BrowseQuery;
struct BrowseSortPlan;
struct CollectionExportSnapshot;
struct CollectionReadMetadata;
struct CollectionReadPage;
struct CollectionSummary;
struct DuplicateGroupingResult;
struct EmbeddingIndex;
struct FacetScope;
struct FilterOptions;
struct GroupingFingerprint;
struct PendingScope;
struct Photo;
struct PhotoQuery;
struct ScoredID;
struct SearchIndexAppendSnapshot;
struct SearchIndexRevision;
struct SearchMatrixSnapshot;
struct SearchProjection;
struct SearchProjectionRevision;
struct SearchReadCancellation;
struct SqlFilter;
struct StackGroupingReport;
class DatabasePool;
class Migrator;

class AppDatabase final {
public:
    // Opens <applicationDataDirectory>/index.sqlite: the writer pool, then the
    // migrations, then the browse pool. Throws the error of the failing step.
    static std::shared_ptr<AppDatabase> open();
    // The same on an explicit file (benchmarks, tools).
    static std::shared_ptr<AppDatabase> open(const std::filesystem::path& file);

    // The 40 schema migrations in order.
    static Migrator migrator();

    AppDatabase(std::shared_ptr<DatabasePool> writer, std::shared_ptr<DatabasePool> browseReader);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // New at every opening; stored grouping values carry it so that values
    // written under an earlier opening lapse.
    const std::string& readCacheIdentity() const noexcept { return readCacheIdentity_; }
    BrowseSeekCache& browseSeekCache() const noexcept { return *browseSeekCache_; }
    DatabasePool& dbWriter() const noexcept { return *dbWriter_; }
    DatabasePool& browseReader() const noexcept { return *browseReader_; }

    // ---- maintenance ------------------------------------------------------
    // "PRAGMA optimize" in a write.
    void optimize() const;
    // Bytes held by free pages: freelist_count × page_size, read on dbWriter.
    std::int64_t freeListBytes() const;

    // ---- catalogue reads: browse, facets, collections, search, grouping ----
    // Browse pages, counts and positions read on browseReader; everything else
    // here on dbWriter. Functions taking a Connection& run inside the caller's
    // transaction.

    // Browse pages.
    std::vector<Photo> browsePage(const BrowseQuery& query) const;
    static std::optional<std::vector<std::int64_t>> browseArchiveIDs(
        const std::optional<std::int64_t>& archiveId, const std::optional<std::vector<std::int64_t>>& restriction);
    static bool datesNeedComposedQuery(PhotoSort sort, const std::optional<Date>& dateFrom,
                                       const std::optional<Date>& dateTo);
    static std::optional<SqlFilter> browseIndexedFilter(
        bool stacking, const std::optional<std::vector<std::int64_t>>& archiveIDs,
        const std::optional<std::string>& folderPath, const std::optional<std::set<std::string>>& extensions,
        const std::optional<std::set<std::string>>& cameras, const std::optional<std::set<std::string>>& lenses,
        const std::optional<Date>& dateFrom, const std::optional<Date>& dateTo,
        const std::optional<std::set<std::string>>& tags, MediaFilter media);
    static BrowseSortPlan browseSortPlan(PhotoSort sort, bool stacking, bool scoped);
    static SqlFilter precedingRowsFilter(const Photo& anchor, PhotoSort sort);
    // The query without sort and paging.
    static PhotoQuery browseRequest(const BrowseQuery& query);
    static PhotoQuery orderBrowseRequest(PhotoQuery query, PhotoSort sort);
    static SqlFilter browseIDStatement(const PhotoQuery& query, Connection& connection);
    std::vector<Photo> browseComposedPage(Connection& connection, const PhotoQuery& query, PhotoSort sort,
                                          std::int64_t limit, std::int64_t offset,
                                          const std::optional<std::string>& indexHint) const;

    // Browse seek paging.
    std::vector<Photo> seekBrowsePage(Connection& connection, const std::string& index, const std::string& order,
                                      const std::string& filter, const Arguments& arguments, std::int64_t limit,
                                      std::int64_t offset, bool allowReverse) const;
    std::optional<std::int64_t> cachedBrowseCount(Connection& connection, const std::string& filter,
                                                  const Arguments& arguments) const;
    // "<identity>:<browse>" of catalog_read_revision, or nothing without the row.
    static std::optional<std::string> browseRevision(Connection& connection);
    static std::optional<SearchProjectionRevision> catalogProjectionRevision(Connection& connection);
    static std::vector<Photo> photosInIDOrder(const std::vector<std::int64_t>& ids, Connection& connection);
    static std::string reversedOrderTerm(std::string_view term);

    // Browse counts and positions; records still being processed.
    std::int64_t browseCount(const BrowseQuery& query) const;
    std::optional<std::int64_t> browsePosition(const BrowseQuery& query, const Photo& anchor) const;
    std::vector<Photo> pendingPage(const PendingScope& scope, std::int64_t limit, std::int64_t offset) const;
    std::int64_t pendingCount(const PendingScope& scope) const;
    std::optional<std::int64_t> pendingPosition(const PendingScope& scope, const Photo& anchor) const;
    static PhotoQuery pendingRequest(const PendingScope& scope);

    // Facets and folder counts.
    FilterOptions filterOptions(const FacetScope& scope) const;
    static std::vector<std::string> distinctColumnValues(std::string_view column, const std::string& whereText,
                                                         const Arguments& arguments, Connection& connection);
    std::vector<std::string> distinctExtensions(const std::optional<std::int64_t>& archiveId,
                                                const std::optional<std::string>& folderPath) const;
    std::vector<std::string> distinctScopeValues(std::string_view column, const std::optional<std::int64_t>& archiveId,
                                                 const std::optional<std::string>& folderPath) const;
    std::optional<std::vector<std::uint8_t>> embedding(std::int64_t photoId) const;
    std::map<std::string, std::int64_t> folderCounts(std::int64_t archiveId) const;

    // Collections.
    std::vector<CollectionSummary> collectionSummaries() const;
    std::int64_t createCollection(const std::string& name) const;
    void renameCollection(std::int64_t collectionId, const std::string& name) const;
    void deleteCollection(std::int64_t collectionId) const;
    std::int64_t addPhotosToCollection(const std::vector<std::int64_t>& photoIds, std::int64_t collectionId) const;
    void removePhotosFromCollection(const std::vector<std::int64_t>& photoIds, std::int64_t collectionId) const;
    std::set<std::int64_t> collectionIDsOfPhoto(std::int64_t photoId) const;
    std::vector<std::int64_t> collectionPhotoIDs(std::int64_t collectionId) const;

    // Collection reads (throw CollectionReadError).
    std::vector<CollectionReadMetadata> collectionsWithCovers() const;
    static CollectionReadMetadata collectionReadMetadata(Connection& connection, std::int64_t collectionId);
    CollectionReadPage collectionReadPage(std::int64_t collectionId, std::int64_t limit, std::int64_t offset) const;
    CollectionExportSnapshot collectionExportSnapshot(std::int64_t collectionId, std::int64_t maximumItems) const;

    // Search evidence (throw SearchLoadError, SearchCancelledError).
    SearchMatrixSnapshot searchMatrix(const std::optional<std::int64_t>& archive,
                                      const std::optional<std::string>& folder, bool excludePhotos,
                                      bool visibleOnly, std::int64_t dimension, std::int64_t maxRows,
                                      SearchReadCancellation& cancellation) const;
    std::optional<std::vector<float>> searchCentroid(const std::optional<std::int64_t>& archive,
                                                     const std::optional<std::string>& folder, bool excludePhotos,
                                                     std::int64_t dimension,
                                                     SearchReadCancellation& cancellation) const;
    static SqlFilter embeddingMatrixStatement(const std::optional<std::int64_t>& archive,
                                              const std::optional<std::string>& folder, bool excludePhotos,
                                              bool visibleOnly);
    static std::int64_t countSearchEvidence(Connection& connection, const std::optional<std::int64_t>& archive,
                                            bool excludePhotos, const std::optional<std::string>& folder);
    std::optional<SearchProjectionRevision> searchProjectionRevision() const;
    SearchProjection searchProjection(const std::optional<std::int64_t>& archive,
                                      const std::optional<std::string>& folder, bool includeDuplicates,
                                      bool excludePhotos, SearchReadCancellation* cancellation) const;

    // Search-index revision (throw SearchIndexRevisionError).
    SearchIndexRevision searchIndexRevision() const;
    static SearchIndexRevision readSearchIndexRevision(Connection& connection);
    SearchIndexAppendSnapshot searchIndexAppendSnapshot(const std::vector<std::int64_t>& ids,
                                                        std::int64_t dimension) const;
    SearchIndexRevision rebuildSearchIndexes(EmbeddingIndex& evidence, EmbeddingIndex& legacy) const;

    // Search result reads (interruptible by the token).
    std::vector<ScoredID> tilesForSearchHits(const std::vector<ScoredID>& hits,
                                             const std::optional<std::string>& folder, bool includeDuplicates,
                                             const std::optional<std::int64_t>& excluding,
                                             SearchReadCancellation* cancellation) const;
    static std::string tileIDExpression(bool includeDuplicates, bool folderScoped);
    std::vector<std::int64_t> filterSearchIDs(const std::vector<std::int64_t>& ids,
                                              const std::optional<std::set<std::string>>& extensions,
                                              const std::optional<std::set<std::string>>& cameras,
                                              const std::optional<std::set<std::string>>& lenses,
                                              const std::optional<Date>& capturedAfter,
                                              const std::optional<Date>& capturedBefore, MediaFilter mediaFilter,
                                              PhotoSort sort, SearchReadCancellation* cancellation) const;
    std::set<std::int64_t> archiveIDsOfPhotos(const std::vector<std::int64_t>& ids) const;
    static std::vector<std::int64_t> photoIDsOfArchive(Connection& connection, std::int64_t archiveId);

    // Stack grouping run, duplicate and burst grouping.
    StackGroupingReport groupStacks(std::int64_t archiveId, bool recompute,
                                    const std::optional<std::vector<std::int64_t>>& changedPhotoIds,
                                    bool groupBursts, Date now, float cosineThreshold,
                                    double timeWindowSeconds) const;
    void backfillFolderRepresentatives() const;
    static std::optional<GroupingFingerprint> parseGroupingFingerprint(Connection& connection,
                                                                      const std::optional<std::string>& value,
                                                                      const std::string& identity);
    static DuplicateGroupingResult groupDuplicates(Connection& connection, std::int64_t archiveId,
                                                   bool groupBursts, Date now,
                                                   const std::optional<std::set<std::int64_t>>& affected,
                                                   const std::string& identity);
    static std::optional<std::set<std::int64_t>> affectedStackPhotoIDs(Connection& connection,
                                                                       std::int64_t archiveId,
                                                                       const std::vector<std::int64_t>& changedIds,
                                                                       bool groupBursts);
    static std::optional<std::int64_t> stackDuplicateTotal(Connection& connection, std::int64_t archiveId,
                                                           const std::string& identity);
    static std::string idListClause(std::size_t count);
    static void assignBurstGroups(Connection& connection, std::int64_t archiveId,
                                  const std::optional<Date>& lower, const std::optional<Date>& upper,
                                  float cosineThreshold, double timeWindowSeconds);
    static std::optional<std::set<std::int64_t>> regroupBurstsAround(Connection& connection, std::int64_t archiveId,
                                                                     const std::set<std::int64_t>& photoIds,
                                                                     float cosineThreshold,
                                                                     double timeWindowSeconds);
    // ---- end of catalogue reads ----

private:
    std::string readCacheIdentity_;
    std::unique_ptr<BrowseSeekCache> browseSeekCache_;
    std::shared_ptr<DatabasePool> dbWriter_;
    std::shared_ptr<DatabasePool> browseReader_;
};

}  // namespace pax
