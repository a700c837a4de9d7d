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
#include "Platform/Cancellation.h"
#include "Platform/Date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}  // namespace QCoro

namespace pax {

class BrowseSeekCache;
class Connection;
// catalogue reads: browse, facets, collections, search, grouping
struct BrowseQuery;
struct BrowseSortPlan;
struct BrowseWindow;
struct CollectionExportSnapshot;
struct CollectionReadMetadata;
struct CollectionReadPage;
struct CollectionSummary;
struct DuplicateGroupingResult;
class SearchVectorStore;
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
struct SqlFilter;
struct StackGroupingReport;
class DatabasePool;
class Migrator;
// catalogue writes: archives, stacks, scan state, queues, transcripts
struct Archive;
struct ScannedFile;
struct TranscriptWord;
struct VideoStackOutcome;
struct VideoStackRequest;
struct VideoTranscriptEntry;

class AppDatabase final : public std::enable_shared_from_this<AppDatabase> {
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
    // Gives the free pages back to the file system (VACUUM and a checkpoint).
    void vacuum() const;

    // ---- catalogue reads: browse, facets, collections, search, grouping ----
    // Browse pages, counts and positions read on browseReader; everything else
    // here on dbWriter. Functions taking a Connection& run inside the caller's
    // transaction.

    // Browse pages.
    std::vector<Photo> browsePage(const BrowseQuery& query) const;
    // The ids of rows query.offset ..< offset + limit of the whole browse list
    // as pages show it: the complete rows in the sort's order, then (outside a
    // collection) the rows still being processed, oldest first, all in one
    // read. A set token stops it with CancelledError.
    std::vector<std::int64_t> browseRangeIDs(const BrowseQuery& query,
                                             const CancellationToken& cancellation) const;
    // The complete rows of the query's page, as ids in the sort's order.
    std::vector<std::int64_t> completeBrowseIDs(Connection& connection, const BrowseQuery& query) const;
    // The rows still being processed that follow a browse query's complete rows.
    static PendingScope pendingScopeOf(const BrowseQuery& query);
    static std::optional<std::vector<std::int64_t>> browseArchiveIDs(
        const std::optional<std::int64_t>& archiveId,
        const std::optional<std::vector<std::int64_t>>& restriction);
    static bool datesNeedComposedQuery(PhotoSort sort, const std::optional<Date>& dateFrom,
                                       const std::optional<Date>& dateTo);
    static std::optional<SqlFilter> browseIndexedFilter(
        bool stacking, const std::optional<std::vector<std::int64_t>>& archiveIDs,
        const std::optional<std::string>& folderPath, const std::optional<std::set<std::string>>& extensions,
        const std::optional<std::set<std::string>>& cameras,
        const std::optional<std::set<std::string>>& lenses, const std::optional<Date>& dateFrom,
        const std::optional<Date>& dateTo, const std::optional<std::set<std::string>>& tags,
        MediaFilter media);
    static BrowseSortPlan browseSortPlan(PhotoSort sort, bool stacking, bool scoped);
    static SqlFilter precedingRowsFilter(const Photo& anchor, PhotoSort sort);
    // The query without sort and paging.
    static PhotoQuery browseRequest(const BrowseQuery& query);
    static PhotoQuery orderBrowseRequest(PhotoQuery query, PhotoSort sort);
    static SqlFilter browseIDStatement(const PhotoQuery& query, Connection& connection);
    std::vector<std::int64_t> browseComposedIDs(Connection& connection, const PhotoQuery& query,
                                                PhotoSort sort, std::int64_t limit, std::int64_t offset,
                                                const std::optional<std::string>& indexHint) const;

    // Browse seek paging.
    std::vector<std::int64_t> seekBrowseIDs(Connection& connection, const std::string& index,
                                            const std::string& order, const std::string& filter,
                                            const Arguments& arguments, std::int64_t limit,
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
    std::int64_t browseCountOn(Connection& connection, const BrowseQuery& query) const;
    // The list's length (outside a collection, with the rows still being
    // processed) and its page of `pageSize` rows holding `index`, clamped
    // into the list, in one read.
    BrowseWindow browseWindow(const BrowseQuery& query, std::int64_t index, std::int64_t pageSize) const;
    std::optional<std::int64_t> browsePosition(const BrowseQuery& query, const Photo& anchor) const;
    std::vector<Photo> pendingPage(const PendingScope& scope, std::int64_t limit, std::int64_t offset) const;
    std::int64_t pendingCount(const PendingScope& scope) const;
    std::optional<std::int64_t> pendingPosition(const PendingScope& scope, const Photo& anchor) const;
    static PhotoQuery pendingRequest(const PendingScope& scope);

    // Facets and folder counts.
    FilterOptions filterOptions(const FacetScope& scope) const;
    static std::vector<std::string> distinctColumnValues(std::string_view column,
                                                         const std::string& whereText,
                                                         const Arguments& arguments, Connection& connection);
    std::vector<std::string> distinctExtensions(const std::optional<std::int64_t>& archiveId,
                                                const std::optional<std::string>& folderPath) const;
    std::vector<std::string> distinctScopeValues(std::string_view column,
                                                 const std::optional<std::int64_t>& archiveId,
                                                 const std::optional<std::string>& folderPath) const;
    std::optional<std::vector<std::uint8_t>> embedding(std::int64_t photoId) const;
    std::map<std::string, std::int64_t> folderCounts(std::int64_t archiveId) const;

    // Collections.
    std::vector<CollectionSummary> collectionSummaries() const;
    std::int64_t createCollection(const std::string& name) const;
    void renameCollection(std::int64_t collectionId, const std::string& name) const;
    void deleteCollection(std::int64_t collectionId) const;
    std::int64_t addPhotosToCollection(const std::vector<std::int64_t>& photoIds,
                                       std::int64_t collectionId) const;
    // The memberships actually deleted.
    std::int64_t removePhotosFromCollection(const std::vector<std::int64_t>& photoIds,
                                            std::int64_t collectionId) const;
    std::set<std::int64_t> collectionIDsOfPhoto(std::int64_t photoId) const;
    std::vector<std::int64_t> collectionPhotoIDs(std::int64_t collectionId) const;

    // Collection reads (throw CollectionReadError).
    std::vector<CollectionReadMetadata> collectionsWithCovers() const;
    static CollectionReadMetadata collectionReadMetadata(Connection& connection, std::int64_t collectionId);
    CollectionReadPage collectionReadPage(std::int64_t collectionId, std::int64_t limit,
                                          std::int64_t offset) const;
    CollectionExportSnapshot collectionExportSnapshot(std::int64_t collectionId,
                                                      std::int64_t maximumItems) const;

    // Search evidence (throw SearchLoadError, CancelledError).
    SearchMatrixSnapshot searchMatrix(const std::optional<std::int64_t>& archive,
                                      const std::optional<std::string>& folder, bool excludePhotos,
                                      bool visibleOnly, std::int64_t dimension, std::int64_t maxRows,
                                      const CancellationToken& cancellation) const;
    std::optional<std::vector<float>> searchCentroid(const std::optional<std::int64_t>& archive,
                                                     const std::optional<std::string>& folder,
                                                     bool excludePhotos, std::int64_t dimension,
                                                     const CancellationToken& cancellation) const;
    static SqlFilter embeddingMatrixStatement(const std::optional<std::int64_t>& archive,
                                              const std::optional<std::string>& folder, bool excludePhotos,
                                              bool visibleOnly);
    static std::int64_t countSearchEvidence(Connection& connection,
                                            const std::optional<std::int64_t>& archive, bool excludePhotos,
                                            const std::optional<std::string>& folder);
    std::optional<SearchProjectionRevision> searchProjectionRevision() const;
    SearchProjection searchProjection(const std::optional<std::int64_t>& archive,
                                      const std::optional<std::string>& folder, bool includeDuplicates,
                                      bool excludePhotos, const CancellationToken& cancellation) const;

    // Search-index revision (throw SearchIndexRevisionError).
    SearchIndexRevision searchIndexRevision() const;
    static SearchIndexRevision readSearchIndexRevision(Connection& connection);
    SearchIndexAppendSnapshot searchIndexAppendSnapshot(const std::vector<std::int64_t>& ids,
                                                        std::int64_t dimension) const;
    SearchIndexRevision rebuildSearchIndexes(SearchVectorStore& evidence, SearchVectorStore& legacy) const;

    // Search result reads (interruptible by the token).
    std::vector<ScoredID> tilesForSearchHits(const std::vector<ScoredID>& hits,
                                             const std::optional<std::string>& folder, bool includeDuplicates,
                                             const std::optional<std::int64_t>& excluding,
                                             const CancellationToken& cancellation) const;
    static std::string tileIDExpression(bool includeDuplicates, bool folderScoped);
    std::set<std::int64_t> archiveIDsOfPhotos(const std::vector<std::int64_t>& ids) const;
    // Each known photo's archive, by photo id; unknown ids are left out.
    std::unordered_map<std::int64_t, std::int64_t> archiveIDsByPhoto(
        const std::vector<std::int64_t>& ids) const;
    static std::vector<std::int64_t> photoIDsOfArchive(Connection& connection, std::int64_t archiveId);

    // Stack grouping run, duplicate and burst grouping. A run in batches calls
    // `stacksCommitted` (on the writer's thread) after each batch that committed
    // stacks, while the run goes on.
    StackGroupingReport groupStacks(std::int64_t archiveId, bool recompute,
                                    const std::optional<std::vector<std::int64_t>>& changedPhotoIds,
                                    bool groupBursts, Date now, float cosineThreshold,
                                    double timeWindowSeconds,
                                    const std::function<void()>& stacksCommitted = {}) const;
    // A whole-archive regrouping of a large archive, in bounded write transactions
    // (groupStacks decides; `marks` are the pending marks it left and
    // `writerChanges` the writer's total_changes() when it committed).
    StackGroupingReport groupStacksInBatches(
        std::int64_t archiveId, bool recompute, bool groupBursts, Date now, float cosineThreshold,
        double timeWindowSeconds,
        const std::pair<std::optional<std::string>, std::optional<std::string>>& marks,
        std::int64_t writerChanges, const std::function<void()>& stacksCommitted = {}) const;
    void backfillFolderRepresentatives() const;
    static std::optional<GroupingFingerprint> parseGroupingFingerprint(
        Connection& connection, const std::optional<std::string>& value, const std::string& identity);
    static DuplicateGroupingResult groupDuplicates(Connection& connection, std::int64_t archiveId,
                                                   bool groupBursts, Date now,
                                                   const std::optional<std::set<std::int64_t>>& affected,
                                                   const std::string& identity);
    static std::optional<std::set<std::int64_t>> affectedStackPhotoIDs(
        Connection& connection, std::int64_t archiveId, const std::vector<std::int64_t>& changedIds,
        bool groupBursts);
    static std::optional<std::int64_t> stackDuplicateTotal(Connection& connection, std::int64_t archiveId,
                                                           const std::string& identity);
    static void assignBurstGroups(Connection& connection, std::int64_t archiveId,
                                  const std::optional<Date>& lower, const std::optional<Date>& upper,
                                  float cosineThreshold, double timeWindowSeconds);
    static std::optional<std::set<std::int64_t>> regroupBurstsAround(Connection& connection,
                                                                     std::int64_t archiveId,
                                                                     const std::set<std::int64_t>& photoIds,
                                                                     float cosineThreshold,
                                                                     double timeWindowSeconds);
    // ---- end of catalogue reads ----

    // ---- catalogue writes: archives, stacks, scan state, queues, transcripts ----
    // Member functions open one transaction on dbWriter (a write, or a read on a
    // reader connection); static ones taking a Connection& run in the caller's.
    // Id lists of any length are accepted: they go to SQLite in slices of at most
    // 500 ids or as one JSON array through json_each.

    // Archives. Sidebar order: sortOrder, then createdAt, ascending.
    std::vector<Archive> allArchives() const;
    std::optional<Archive> archiveWithID(std::int64_t archiveId) const;
    // Inserts the archive; it comes back with `id` and `sortOrder` set to the new row id.
    Archive insertArchive(Archive archive) const;
    // Throws DatabaseError (SQLITE_NOTFOUND) when no row has the archive's id.
    void saveArchive(const Archive& archive) const;
    void setArchiveOrder(const std::vector<std::int64_t>& archiveIds) const;
    void setCollectionSortOrder(const std::vector<std::int64_t>& collectionIds) const;
    // Recounts the totals in one statement; lastIndexedAt and updatedAt stay.
    void refreshArchiveTotals(std::int64_t archiveId) const;
    // Recounts the totals at the end of an indexing pass and stamps lastIndexedAt.
    void updateArchiveTotals(std::int64_t archiveId) const;
    std::vector<std::string> relativePathsInState(std::int64_t archiveId, std::int64_t limit) const;
    // Folds `source` into `target`, whose root holds the source root at relativePath.
    void mergeArchive(std::int64_t sourceArchiveId, std::int64_t targetArchiveId,
                      std::string_view relativePath) const;
    // Deletes every row under the folders (with their tags and collection
    // memberships); returns the removed ids in folder order.
    std::vector<std::int64_t> removePhotosUnderFolders(std::int64_t archiveId,
                                                       const std::vector<std::string>& folders) const;
    void deleteArchive(std::int64_t archiveId) const;
    void clearArchiveForRebuild(std::int64_t archiveId) const;

    // Processing counts, retries and settings flags.
    struct LibraryStatistics {
        std::int64_t count = 0;
        std::int64_t photos = 0;
        std::int64_t videos = 0;
        std::int64_t originalBytes = 0;
        std::int64_t embeddingBytes = 0;
        friend bool operator==(const LibraryStatistics&, const LibraryStatistics&) = default;
    };
    std::int64_t countPending(std::int64_t archiveId) const;
    std::int64_t countFailedPhotos(std::int64_t archiveId) const;
    std::int64_t countFailedBRAW() const;
    std::vector<std::int64_t> archivesWithFailedBRAW() const;
    std::int64_t retryFailedPhotos(std::int64_t archiveId) const;
    std::int64_t resetStatesForRetry(std::int64_t archiveId) const;
    std::int64_t deleteFailedPhotos(std::int64_t archiveId) const;
    // Writes "1" or "0" under the key. Switching a "stacksDirty-<archive>" key on
    // marks the whole archive for regrouping instead, so the pending ids and the
    // cached duplicate total agree with the flag.
    void setSettingFlag(std::string_view key, bool on) const;
    bool settingValue(std::string_view key) const;
    std::int64_t countDuplicates(std::int64_t archiveId) const;
    LibraryStatistics libraryStatistics() const;
    // The same figures for one archive, or one folder of it (complete rows only).
    LibraryStatistics storageStatistics(std::int64_t archiveId,
                                        const std::optional<std::string>& folder) const;
    std::int64_t embeddingBytes(std::int64_t archiveId) const;
    std::vector<std::int64_t> photoIDsUnderFolder(std::int64_t archiveId,
                                                  const std::optional<std::string>& folder) const;

    // Scan state and file records.
    struct PhotoIDsForPathResult {
        std::int64_t posterId = 0;
        std::vector<std::int64_t> frameIds;
        std::vector<std::int64_t> removedIds;
    };
    using VideoStackRequest = pax::VideoStackRequest;
    // Records one walk batch as pending rows and brings missing rows back;
    // returns the number of rows inserted or revived.
    static std::int64_t resetForRescan(Connection& connection, const std::vector<ScannedFile>& files,
                                       std::int64_t archiveId, Date now);
    std::vector<std::int64_t> insertPhotos(std::vector<Photo> photos) const;
    static std::unordered_set<std::string> knownRelativePaths(Connection& connection, std::int64_t archiveId,
                                                              const std::optional<std::string>& folderPrefix);
    void markPathsMissing(std::int64_t archiveId, const std::vector<std::string>& relativePaths) const;
    std::vector<Photo> pendingPhotos(std::int64_t archiveId, std::int64_t limit) const;
    static std::vector<std::int64_t> completePhotoIDsAfter(Connection& connection, std::int64_t archiveId,
                                                           std::int64_t afterId, std::int64_t limit);
    // Puts the photos back to pending.
    static void updateProcessingStates(Connection& connection, const std::vector<std::int64_t>& photoIds);
    // Marks the photos complete.
    static void setProcessingState(Connection& connection, const std::vector<std::int64_t>& photoIds);
    // Marks the photos failed with the message.
    static void markPhotosFailed(Connection& connection, const std::vector<std::int64_t>& photoIds,
                                 const std::string& message);
    static std::unordered_map<std::int64_t, std::int64_t> videoFrameRepresentatives(Connection& connection);
    static std::unordered_set<std::int64_t> videoPhotoIDs(Connection& connection);
    // Replaces every record of one Photos-library video by the poster and frames given.
    static PhotoIDsForPathResult photoIDsForPath(Connection& connection, Photo poster,
                                                 std::vector<Photo> frames, Date now);
    // Commits processed records and rebuilds the requested video stacks. A request
    // whose rebuild fails is rolled back alone and reported with `inserted` false.
    std::vector<VideoStackOutcome> saveProcessedPhotos(const std::vector<Photo>& photos,
                                                       const std::vector<VideoStackRequest>& requests,
                                                       Date now) const;

    // Folder state and scan-configuration fingerprint.
    static std::unordered_map<std::string, double> folderStates(Connection& connection,
                                                                std::int64_t archiveId);
    void updateFolderStates(std::int64_t archiveId, const std::unordered_map<std::string, double>& observed,
                            const std::vector<std::string>& removed,
                            const std::vector<std::string>& missing) const;
    static void clearFolderStates(Connection& connection, std::int64_t archiveId);
    static std::optional<std::string> scanConfigurationFingerprint(Connection& connection,
                                                                   std::int64_t archiveId);
    static void saveScanConfigurationFingerprint(Connection& connection, std::int64_t archiveId,
                                                 std::string_view fingerprint);

    // Work queues, embeddings and tags.
    struct PhotoNeedingTags {
        std::int64_t id = 0;
        std::int64_t archiveId = 0;
        std::vector<std::uint8_t> embedding;
    };
    struct TagEntry {
        std::int64_t photoId = 0;
        std::int64_t archiveId = 0;
        std::vector<std::pair<std::string, float>> tags;
    };
    static const std::string& needsTranscriptCondition();
    static std::vector<Photo> photosNeedingEmbedding(Connection& connection,
                                                     const std::vector<std::int64_t>& excludedIds,
                                                     std::int64_t limit);
    static std::int64_t countPhotosNeedingEmbedding(Connection& connection);
    void saveEmbeddings(
        const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& embeddings) const;
    // The photos' embeddings go: they wait to be embedded again.
    void discardEmbeddings(const std::vector<std::int64_t>& ids) const;
    // At most 256 rows, none of `excludedIds`.
    static std::vector<PhotoNeedingTags> photosNeedingTags(Connection& connection,
                                                           const std::vector<std::int64_t>& excludedIds = {});
    static std::int64_t countPhotosNeedingTags(Connection& connection);
    // Entries of photos deleted meanwhile are skipped: no tag rows without a photo.
    static void replaceTags(Connection& connection, const std::vector<TagEntry>& entries, Date now);
    static void clearAllTags(Connection& connection);
    static std::vector<std::string> topTags(Connection& connection, std::int64_t photoId, std::int64_t limit,
                                            double minimumScore);
    std::int64_t countVideosNeedingTranscript() const;
    std::vector<std::int64_t> archivesNeedingTranscripts() const;
    std::vector<std::pair<std::int64_t, std::string>> videosNeedingTranscript(
        std::int64_t archiveId, std::int64_t limit, const std::vector<std::int64_t>& excludedIds) const;

    // Video transcripts and full-text search.
    static constexpr std::int64_t transcriptionFailureLimit = 3;
    void saveTranscripts(const std::vector<VideoTranscriptEntry>& entries) const;
    // Returns the failure count afterwards (at most 3; 0 for an unknown id).
    std::int64_t recordTranscriptionFailure(std::int64_t photoId) const;
    static std::optional<std::string> transcriptText(Connection& connection, std::int64_t photoId);
    std::optional<std::vector<TranscriptWord>> transcriptWords(std::int64_t photoId) const;
    static bool hasTranscripts(Connection& connection);
    // FTS5 query of quoted prefix terms, "" when nothing searchable is left. No
    // operator, quote or column filter of the user's text reaches FTS5.
    static std::string fullTextPrefixQuery(std::string_view searchText);
    static std::vector<ScoredID> searchTranscripts(
        Connection& connection, const CancellationToken& cancellation, const std::string& matchExpression,
        const std::optional<std::int64_t>& archive, const std::optional<std::int64_t>& excludedArchive,
        const std::optional<std::string>& folder, std::int64_t limit);
    std::vector<ScoredID> searchFileNames(std::string_view searchText,
                                          const std::optional<std::int64_t>& archive,
                                          const std::optional<std::string>& folder,
                                          const std::optional<std::int64_t>& excludedArchive,
                                          bool includeDuplicates, std::int64_t limit,
                                          const CancellationToken& cancellation) const;

    // Stack bookkeeping: per-archive keys in `setting`.
    static constexpr std::size_t maximumPendingStackIDs = 8192;
    // Nothing: regroup the whole archive; an empty list: nothing waits.
    static std::optional<std::vector<std::int64_t>> pendingStackPhotoIDs(Connection& connection,
                                                                         std::int64_t archiveId);
    // Marks the photos (or with nothing, the whole archive) for regrouping.
    static void markStacksPending(Connection& connection, std::int64_t archiveId,
                                  const std::optional<std::vector<std::int64_t>>& photoIds);
    static void clearStacksPending(Connection& connection, std::int64_t archiveId);
    static void clearStackBurstReady(Connection& connection, std::int64_t archiveId);
    static void clearStackDuplicateTotal(Connection& connection, std::int64_t archiveId);
    static void deleteStackSettings(Connection& connection, std::int64_t archiveId);
    static void deleteEmptyStacks(Connection& connection, const std::set<std::int64_t>& stackIds);
    // "PRAGMA data_version"; throws DuplicateTotalError (missingDataVersion).
    static std::int64_t dataVersion(Connection& connection);
    // Throws DuplicateTotalError (invalidTotal) for a negative total.
    static void saveStackDuplicateTotal(Connection& connection, std::int64_t archiveId,
                                        const std::string& identity, std::int64_t total);
    static void markPhotosPendingForRegrouping(Connection& connection,
                                               const std::vector<std::int64_t>& photoIds);
    // `incoming`: the versions about to be written for these photos; a changed
    // capture time regroups the whole archive.
    static void markPhotosPendingForRegrouping(Connection& connection,
                                               const std::vector<std::int64_t>& photoIds,
                                               const std::vector<Photo>& incoming);
    static std::set<std::int64_t> dirtyStackArchiveIDs(Connection& connection);
    void markArchiveStacksDirty(std::int64_t archiveId) const;

    // Stack representatives and video stacks.
    static void setStackRepresentative(Connection& connection, std::int64_t photoId);
    static void refreshFolderRepresentatives(Connection& connection);
    static std::vector<Photo> stackMembers(Connection& connection, std::int64_t stackId);
    std::vector<Photo> photosWithIDs(const std::vector<std::int64_t>& photoIds) const;
    // Returns (new frame ids in sibling order, ids of the previous frames deleted).
    static std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> replaceVideoStack(
        Connection& connection, const VideoStackRequest& request, Date createdAt);
    // Frame: anything with `ext`, `camera`, `capturedAt` and `embedding` as the
    // burst grouping's frames have them.
    template <class Frame>
    static bool isBurstMatch(const Frame& a, const Frame& b, float cosineThreshold,
                             double timeWindowSeconds) {
        return isBurstMatch(a.ext, b.ext, a.camera, b.camera, a.capturedAt, b.capturedAt,
                            a.embedding ? &*a.embedding : nullptr, b.embedding ? &*b.embedding : nullptr,
                            cosineThreshold, timeWindowSeconds);
    }
    static bool isBurstMatch(std::string_view extensionA, std::string_view extensionB,
                             const std::optional<std::string>& cameraA,
                             const std::optional<std::string>& cameraB, const std::optional<Date>& capturedA,
                             const std::optional<Date>& capturedB, const std::vector<float>* embeddingA,
                             const std::vector<float>* embeddingB, float cosineThreshold,
                             double timeWindowSeconds);
    static std::int64_t countRecordedFiles(Connection& connection, std::int64_t archiveId);
    static std::int64_t countCompletedFiles(Connection& connection, std::int64_t archiveId);
    // ---- end of catalogue writes ----

    // ---- coroutine faces ----
    // What a main-thread model awaits: each runs the operation above of the same
    // name on the catalogue's pool (folder counts on the background pool), holds
    // the database until it ends, and finishes in the caller's context with its
    // result or its error. Faces taking a token do not start once it is
    // cancelled and stop the read with CancelledError. The database must be
    // owned by a shared_ptr (open() makes it so).

    // Archives and their totals.
    QCoro::Task<std::vector<Archive>> allArchivesAsync() const;
    QCoro::Task<Archive> insertArchiveAsync(Archive archive) const;
    QCoro::Task<void> saveArchiveAsync(Archive archive) const;
    QCoro::Task<void> setArchiveOrderAsync(std::vector<std::int64_t> archiveIds) const;
    QCoro::Task<void> setCollectionSortOrderAsync(std::vector<std::int64_t> collectionIds) const;
    QCoro::Task<void> refreshArchiveTotalsAsync(std::int64_t archiveId) const;
    QCoro::Task<void> updateArchiveTotalsAsync(std::int64_t archiveId) const;
    QCoro::Task<std::vector<std::string>> relativePathsInStateAsync(std::int64_t archiveId,
                                                                    std::int64_t limit) const;
    QCoro::Task<void> mergeArchiveAsync(std::int64_t sourceArchiveId, std::int64_t targetArchiveId,
                                        std::string relativePath) const;
    QCoro::Task<std::vector<std::int64_t>> removePhotosUnderFoldersAsync(
        std::int64_t archiveId, std::vector<std::string> folders) const;
    QCoro::Task<void> deleteArchiveAsync(std::int64_t archiveId) const;
    QCoro::Task<void> clearArchiveForRebuildAsync(std::int64_t archiveId) const;
    QCoro::Task<void> updateFolderStatesAsync(std::int64_t archiveId,
                                              std::unordered_map<std::string, double> observed,
                                              std::vector<std::string> removed,
                                              std::vector<std::string> missing) const;
    QCoro::Task<void> clearFolderStatesAsync(std::int64_t archiveId) const;

    // Processing counts, retries, settings flags and storage figures.
    QCoro::Task<std::int64_t> countPendingAsync(std::int64_t archiveId) const;
    QCoro::Task<std::int64_t> countFailedPhotosAsync(std::int64_t archiveId) const;
    QCoro::Task<std::int64_t> countFailedBRAWAsync() const;
    QCoro::Task<std::vector<std::int64_t>> archivesWithFailedBRAWAsync() const;
    QCoro::Task<std::int64_t> retryFailedPhotosAsync(std::int64_t archiveId) const;
    QCoro::Task<std::int64_t> resetStatesForRetryAsync(std::int64_t archiveId) const;
    QCoro::Task<std::int64_t> deleteFailedPhotosAsync(std::int64_t archiveId) const;
    QCoro::Task<void> setSettingFlagAsync(std::string key, bool on) const;
    QCoro::Task<bool> settingValueAsync(std::string key) const;
    QCoro::Task<LibraryStatistics> libraryStatisticsAsync() const;
    QCoro::Task<LibraryStatistics> storageStatisticsAsync(std::int64_t archiveId,
                                                          std::optional<std::string> folder) const;
    QCoro::Task<std::int64_t> embeddingBytesAsync(std::int64_t archiveId) const;
    QCoro::Task<std::vector<std::int64_t>> photoIDsUnderFolderAsync(std::int64_t archiveId,
                                                                    std::optional<std::string> folder) const;
    QCoro::Task<void> optimizeAsync() const;
    QCoro::Task<std::int64_t> freeListBytesAsync() const;
    QCoro::Task<void> vacuumAsync() const;

    // Processing queues: pages of complete ids, requeueing, work waiting.
    QCoro::Task<std::vector<std::int64_t>> completePhotoIDsAfterAsync(std::int64_t archiveId,
                                                                      std::int64_t afterId,
                                                                      std::int64_t limit) const;
    // Puts the photos back to pending.
    QCoro::Task<void> updateProcessingStatesAsync(std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::int64_t> countPhotosNeedingEmbeddingAsync() const;
    QCoro::Task<std::int64_t> countPhotosNeedingTagsAsync() const;
    QCoro::Task<bool> hasTranscriptsAsync() const;
    QCoro::Task<std::int64_t> countVideosNeedingTranscriptAsync() const;
    QCoro::Task<void> clearAllTagsAsync() const;
    QCoro::Task<std::unordered_map<std::int64_t, std::int64_t>> videoFrameRepresentativesAsync() const;
    QCoro::Task<std::unordered_set<std::int64_t>> videoPhotoIDsAsync() const;

    // Browse, facets and photos.
    QCoro::Task<std::vector<Photo>> browsePageAsync(BrowseQuery query) const;
    QCoro::Task<std::vector<std::int64_t>> browseRangeIDsAsync(BrowseQuery query,
                                                               CancellationToken cancellation) const;
    QCoro::Task<std::int64_t> browseCountAsync(BrowseQuery query) const;
    QCoro::Task<BrowseWindow> browseWindowAsync(BrowseQuery query, std::int64_t index,
                                                std::int64_t pageSize) const;
    QCoro::Task<std::optional<std::int64_t>> browsePositionAsync(BrowseQuery query, Photo anchor) const;
    QCoro::Task<std::vector<Photo>> pendingPageAsync(PendingScope scope, std::int64_t limit,
                                                     std::int64_t offset) const;
    QCoro::Task<std::int64_t> pendingCountAsync(PendingScope scope) const;
    QCoro::Task<std::optional<std::int64_t>> pendingPositionAsync(PendingScope scope, Photo anchor) const;
    QCoro::Task<std::vector<std::string>> distinctExtensionsAsync(
        std::optional<std::int64_t> archiveId, std::optional<std::string> folderPath) const;
    QCoro::Task<std::vector<std::string>> distinctScopeValuesAsync(
        std::string column, std::optional<std::int64_t> archiveId,
        std::optional<std::string> folderPath) const;
    QCoro::Task<std::optional<std::vector<std::uint8_t>>> embeddingAsync(std::int64_t photoId) const;
    QCoro::Task<std::map<std::string, std::int64_t>> folderCountsAsync(std::int64_t archiveId) const;
    QCoro::Task<std::vector<Photo>> photosWithIDsAsync(std::vector<std::int64_t> photoIds) const;
    // The photos in the order of the ids given; unknown ids are left out.
    QCoro::Task<std::vector<Photo>> photosInIDOrderAsync(std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::vector<Photo>> stackMembersAsync(std::int64_t stackId) const;
    QCoro::Task<std::set<std::int64_t>> archiveIDsOfPhotosAsync(std::vector<std::int64_t> ids) const;
    QCoro::Task<std::unordered_map<std::int64_t, std::int64_t>> archiveIDsByPhotoAsync(
        std::vector<std::int64_t> ids) const;

    // Collections.
    QCoro::Task<std::vector<CollectionSummary>> collectionSummariesAsync() const;
    QCoro::Task<std::int64_t> createCollectionAsync(std::string name) const;
    QCoro::Task<void> renameCollectionAsync(std::int64_t collectionId, std::string name) const;
    QCoro::Task<void> deleteCollectionAsync(std::int64_t collectionId) const;
    QCoro::Task<std::int64_t> addPhotosToCollectionAsync(std::vector<std::int64_t> photoIds,
                                                         std::int64_t collectionId) const;
    QCoro::Task<std::int64_t> removePhotosFromCollectionAsync(std::vector<std::int64_t> photoIds,
                                                              std::int64_t collectionId) const;
    QCoro::Task<std::set<std::int64_t>> collectionIDsOfPhotoAsync(std::int64_t photoId) const;
    QCoro::Task<std::vector<std::int64_t>> collectionPhotoIDsAsync(std::int64_t collectionId) const;

    // Stacks.
    QCoro::Task<StackGroupingReport> groupStacksAsync(
        std::int64_t archiveId, bool recompute, std::optional<std::vector<std::int64_t>> changedPhotoIds,
        bool groupBursts, Date now, float cosineThreshold, double timeWindowSeconds,
        std::function<void()> stacksCommitted = {}) const;
    QCoro::Task<void> backfillFolderRepresentativesAsync() const;
    QCoro::Task<std::set<std::int64_t>> dirtyStackArchiveIDsAsync() const;

    // Search reads.
    // Answers at once, without leaving the caller's thread, when nothing was
    // written since the revision was last read.
    QCoro::Task<std::optional<SearchProjectionRevision>> searchProjectionRevisionAsync() const;
    QCoro::Task<SearchProjection> searchProjectionAsync(std::optional<std::int64_t> archive,
                                                        std::optional<std::string> folder,
                                                        bool includeDuplicates, bool excludePhotos,
                                                        CancellationToken cancellation) const;
    QCoro::Task<std::int64_t> countSearchEvidenceAsync(std::optional<std::int64_t> archive,
                                                       bool excludePhotos,
                                                       std::optional<std::string> folder) const;
    QCoro::Task<std::vector<ScoredID>> tilesForSearchHitsAsync(std::vector<ScoredID> hits,
                                                               std::optional<std::string> folder,
                                                               bool includeDuplicates,
                                                               std::optional<std::int64_t> excluding,
                                                               CancellationToken cancellation) const;
    QCoro::Task<std::vector<ScoredID>> searchFileNamesAsync(std::string searchText,
                                                            std::optional<std::int64_t> archive,
                                                            std::optional<std::string> folder,
                                                            std::optional<std::int64_t> excludedArchive,
                                                            bool includeDuplicates, std::int64_t limit,
                                                            CancellationToken cancellation) const;
    QCoro::Task<std::vector<ScoredID>> searchTranscriptsAsync(std::string matchExpression,
                                                              std::optional<std::int64_t> archive,
                                                              std::optional<std::int64_t> excludedArchive,
                                                              std::optional<std::string> folder,
                                                              std::int64_t limit,
                                                              CancellationToken cancellation) const;
    // ---- end of coroutine faces ----

private:
    struct KnownProjectionRevision;
    std::optional<SearchProjectionRevision> knownSearchProjectionRevision() const;

    std::string readCacheIdentity_;
    std::unique_ptr<BrowseSeekCache> browseSeekCache_;
    std::unique_ptr<KnownProjectionRevision> knownProjectionRevision_;
    std::shared_ptr<DatabasePool> dbWriter_;
    std::shared_ptr<DatabasePool> browseReader_;
};

}  // namespace pax
