#pragma once

// The search of one remote-library tab: the search field's text, the scope
// searched, the ranked matches and the photo rows fetched for them page by
// page, suggestion chips, and the Find by Photo / Find Similar subject.
//
// Main thread only. Four counters make late answers harmless: a run applies
// its answer only while `requestGeneration` still has the value it started
// under; hydration and snapshot-page replies only while `generation` is
// unchanged; an image preparation only while `preparationGeneration` is. The
// model and its parts (the scored and the snapshot runs, the relevance cut,
// the hydration of rows, the preparation of a photo to search by, the
// following of the host's library) start their tasks in its task scope,
// queued to the main loop (a newer request made first wins); going, the model
// ends them at their next wait. Observers hear of a property only when its
// value changed.

#include "Browse/LibraryScope.h"
#include "Browse/RemoteHostSession.h"
#include "RemoteClient/SearchResultCache.h"

#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"

#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class HostSession;
class RemoteConnection;
class SearchHydration;
class SearchImagePreparation;
class SearchLibraryFollow;
class SearchRelevanceCut;
class SearchScoredRun;
class SearchSnapshotRun;
struct SearchAnswer;

class SearchModel final : public LibraryChangeObserver {
    Q_OBJECT
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool isPreparingImage READ isPreparingImage NOTIFY isPreparingImageChanged)
    Q_PROPERTY(int intentRevision READ intentRevision NOTIFY intentRevisionChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr std::int64_t pageSize = 200;
    static constexpr std::int64_t searchLimit = 5000;
    static constexpr std::int64_t snapshotTextLimit = 1000;
    static constexpr std::int64_t prefetchRows = 60;
    static constexpr std::int64_t suggestionCount = 8;
    static constexpr double requestRelevance = 0.3;
    static constexpr double defaultRelevance = 0.6;
    static constexpr double lowestRelevance = 0.3;
    static constexpr double highestRelevance = 0.95;

    using Subject = SearchResultCache::Subject;
    // File URL to query bytes; may fail with a RemoteError carrying the sentence to show.
    using ImageEncoder = std::function<QCoro::Task<Bytes>(QUrl, CancellationToken)>;

    struct ScoredAnswer {
        std::optional<SearchResultCache::Key> key;
        LibraryScope scope;
        std::vector<ScoredIDDTO> hits;
        std::optional<float> relevanceAnchor;
        std::optional<std::int64_t> depthCap;
    };
    // What a scored search gives back.
    struct ScoredResult {
        std::vector<std::int64_t> ids;
        std::optional<std::vector<ScoredIDDTO>> hits;
        std::optional<float> relevanceAnchor;
        std::optional<std::int64_t> depthCap;
    };
    // What a kept snapshot was opened for.
    struct SnapshotIntent {
        std::string text;
        LibraryScope scope;
        Subject subject;
        std::optional<bool> includePhotos;
        bool operator==(const SnapshotIntent&) const = default;
    };

    // Without an encoder, Find by Photo prepares files with the device-side query-image maker.
    SearchModel(std::shared_ptr<HostSession> session, bool preservesImageSearchScope = false,
                ImageEncoder encodeImageQuery = {}, QObject* parent = nullptr);
    ~SearchModel() override;

    // The model's work and its parts'; idle() ends once none of it runs.
    TaskScope& taskScope() const { return tasks_; }

    // --- What the browser reads
    const std::string& query() const { return query_; }
    const std::optional<std::string>& imageSubjectName() const { return imageSubjectName_; }
    bool isPreparingImage() const { return isPreparingImage_; }
    const LibraryScope& scope() const { return scope_; }
    const std::vector<std::string>& suggestions() const { return suggestions_; }
    const std::vector<PhotoDTO>& results() const { return results_; }
    // Counts the changes of results(); the latest change left its first
    // resultsKeptRows() rows as they were.
    std::uint64_t resultsRevision() const { return resultsRevision_; }
    std::size_t resultsKeptRows() const { return resultsKeptRows_; }
    const std::vector<std::int64_t>& rankedIDs() const { return rankedIDs_; }
    int intentRevision() const { return intentRevision_; }
    const std::optional<SearchSnapshotInfoDTO>& snapshotInfo() const { return snapshotInfo_; }
    bool isSearching() const { return isSearching_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    QString lastErrorText() const;
    const std::string& completedQuery() const { return completedQuery_; }
    PhotoSortDTO completedSort() const { return completedSort_; }
    bool completedSupportsRelevance() const { return completedSupportsRelevance_; }
    bool completedSupportsSnapshots() const { return completedSupportsSnapshots_; }
    bool hasResults() const;
    std::int64_t totalCount() const;

    // --- Internal state tests read
    const std::optional<ImageSearchRequestDTO>& imageQuery() const { return imageQuery_; }
    const Subject& imageSubject() const { return imageSubject_; }
    int preparationGeneration() const;
    const std::string& schedulingOwner() const { return schedulingOwner_; }
    int generation() const { return generation_; }
    int requestGeneration() const { return requestGeneration_; }
    const std::string& latestSubmittedText() const { return latestSubmittedText_; }
    const std::optional<ScoredAnswer>& scoredAnswer() const;
    const std::set<std::int64_t>& hydrating() const;
    const std::map<std::int64_t, std::vector<PhotoDTO>>& hydrated() const;
    const std::optional<std::vector<PhotoDTO>>& snapshotRetainedRows() const { return snapshotRetainedRows_; }
    const std::map<std::int64_t, std::vector<ScoredIDDTO>>& snapshotPages() const { return snapshotPages_; }
    const std::optional<SnapshotIntent>& snapshotIntent() const;
    const std::optional<double>& committedSnapshotRelevance() const;
    const std::optional<int>& snapshotRefreshInFlight() const { return snapshotRefreshInFlight_; }
    bool nextPageAfterSnapshotRecovery() const { return nextPageAfterSnapshotRecovery_; }
    const LibraryFiltersDTO& completedFilters() const { return completedFilters_; }
    // The deepest rank the host searched to for the answer shown, when it said.
    std::optional<std::int64_t> depthCap() const;

    // --- Operations of the browser
    void setQuery(std::string text);
    ScopedTask<> submit();
    void setScope(LibraryScope scope);
    void reset();
    ScopedTask<> loadSuggestions();
    void resumeAfterReconnect();
    void applySortChange();
    void applyCapabilityChange();
    void applyFilterChange();
    void applyRelevanceChange();
    void rowAppeared(std::int64_t row);
    void loadNextSnapshotPage();
    QCoro::Task<> findByImage(QUrl url, CancellationToken token = {});
    QCoro::Task<> findSimilar(PhotoDTO photo, CancellationToken token = {});

    // --- Shared operations
    ScopedTask<> runSearch(std::string text);
    ScopedTask<ScoredResult> fetchScoredSearch(std::string text, PhotoSortDTO sort);
    ScopedTask<> runSnapshotSearch(std::string text, int requestGeneration, bool recovering);
    void commitScoredResults(std::vector<std::int64_t> ids, std::string text, PhotoSortDTO sort);
    void cancelHydration(bool keepRecoveryState);
    std::optional<std::int64_t> lastContiguousHydratedPage() const;
    void hydratePage(std::int64_t page);
    void rebuildResults();
    void refreshSnapshot();
    void finishSnapshotRefresh(int requestGeneration);
    double effectiveRelevance() const;
    // `relevance` within what snapshot requests accept; the default when it is not a number.
    static double boundedRelevance(double relevance);
    std::vector<std::int64_t> idsAboveRelevance(const std::vector<ScoredIDDTO>& hits,
                                                std::optional<float> anchor) const;
    std::optional<SearchResultCache::Key> makeCacheKey(const std::string& text,
                                                       std::optional<PhotoSortDTO> sort = std::nullopt) const;
    std::set<std::int64_t> hostArchiveIDs() const;
    static std::string imageDigestHex(const Bytes& bytes);
    void libraryDidChange(const LibraryChange& change) override;
    ScopedTask<> requeryAfterIndexChange();

    // The text shown when the host cannot search by image.
    static const std::string& imageSearchUnsupportedText();
    static const std::string& imagePreparationFailedText();

Q_SIGNALS:
    void queryChanged();
    void imageSubjectNameChanged();
    void isPreparingImageChanged();
    void scopeChanged();
    void suggestionsChanged();
    void resultsChanged();
    void rankedIDsChanged();
    void intentRevisionChanged();
    void snapshotInfoChanged();
    void isSearchingChanged();
    void lastErrorChanged();
    void completedQueryChanged();
    void completedSortChanged();
    void completedSupportsRelevanceChanged();
    void completedSupportsSnapshotsChanged();

private:
    friend class SearchHydration;
    friend class SearchImagePreparation;
    friend class SearchLibraryFollow;
    friend class SearchRelevanceCut;
    friend class SearchScoredRun;
    friend class SearchSnapshotRun;

    // Observable setters that notify only on change.
    void setLastError(std::optional<std::string> text);
    void setSuggestions(std::vector<std::string> suggestions);
    void setResults(std::vector<PhotoDTO> results);
    void setRankedIDs(std::vector<std::int64_t> ids);
    void setSnapshotInfo(std::optional<SearchSnapshotInfoDTO> info);
    void setImageSubjectName(std::optional<std::string> name);
    void setIsPreparingImage(bool value);
    void storeScope(LibraryScope scope);
    void setIsSearching(bool value);
    void setCompletedQuery(std::string text);
    void setCompletedSort(PhotoSortDTO sort);
    void setCompletedSupportsRelevance(bool value);
    void setCompletedSupportsSnapshots(bool value);
    void bumpIntentRevision();

    // Session reads.
    bool helloLists(std::string_view feature) const;
    PhotoSortDTO searchSort() const;
    // The text a re-run searches: the running search's while one runs, else the completed one.
    std::string rerunText() const;
    void requestRerun(std::string text);

    std::string query_;
    std::optional<std::string> imageSubjectName_;
    bool isPreparingImage_ = false;
    std::optional<ImageSearchRequestDTO> imageQuery_;
    Subject imageSubject_ = SearchResultCache::Text{};
    LibraryScope scope_ = LibraryScope::all();
    std::vector<std::string> suggestions_;
    std::vector<PhotoDTO> results_;
    std::uint64_t resultsRevision_ = 0;
    std::size_t resultsKeptRows_ = 0;
    std::vector<std::int64_t> rankedIDs_;
    int intentRevision_ = 0;
    std::optional<SearchSnapshotInfoDTO> snapshotInfo_;
    std::string schedulingOwner_;
    std::optional<std::vector<PhotoDTO>> snapshotRetainedRows_;
    std::map<std::int64_t, std::vector<ScoredIDDTO>> snapshotPages_;
    bool isSearching_ = false;
    std::optional<std::string> lastError_;
    std::string completedQuery_;
    PhotoSortDTO completedSort_ = PhotoSortDTO::relevance;
    bool completedSupportsRelevance_ = false;
    bool completedSupportsSnapshots_ = false;
    std::shared_ptr<HostSession> session_;
    int generation_ = 0;
    int requestGeneration_ = 0;
    bool nextPageAfterSnapshotRecovery_ = false;
    std::optional<int> snapshotRefreshInFlight_;
    std::string latestSubmittedText_;
    LibraryFiltersDTO completedFilters_;
    bool completedSupportsFilters_ = false;
    bool preservesImageSearchScope_ = false;
    // The request generation whose lost snapshot was already recovered once.
    std::optional<int> notFoundRecovery_;

    // The parts, each over this model.
    std::unique_ptr<SearchHydration> hydration_;
    std::unique_ptr<SearchImagePreparation> image_;
    std::unique_ptr<SearchSnapshotRun> snapshots_;
    std::unique_ptr<SearchScoredRun> scored_;
    std::unique_ptr<SearchRelevanceCut> cut_;
    std::unique_ptr<SearchLibraryFollow> follow_;

    mutable TaskScope tasks_;
};

}  // namespace pax
