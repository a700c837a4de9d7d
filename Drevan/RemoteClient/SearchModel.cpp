// The search model's fields, counters and the operations the browser calls:
// query and scope changes, reset, re-run requests, the reactions to sort,
// filter, capability and connection changes, row paging and suggestions.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/HostSessionSupport.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/AssignIfChanged.h"

#include <QPointer>

#include <algorithm>

namespace pax {

using namespace searchdetail;

SearchModel::SearchModel(std::shared_ptr<HostSession> session, bool preservesImageSearchScope,
                         ImageEncoder encodeImageQuery, QObject* parent)
    : LibraryChangeObserver(parent),
      encodeImageQuery_(encodeImageQuery ? std::move(encodeImageQuery) : defaultImageEncoder()),
      schedulingOwner_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      session_(std::move(session)),
      preservesImageSearchScope_(preservesImageSearchScope) {
    session_->addLibraryObserver(this);
}

SearchModel::~SearchModel() = default;

// --- Reading

QString SearchModel::lastErrorText() const {
    return lastError_ ? QString::fromStdString(*lastError_) : QString();
}

bool SearchModel::hasResults() const {
    if (!rankedIDs_.empty()) return true;
    if (snapshotRetainedRows_) return !results_.empty();
    return false;
}

std::int64_t SearchModel::totalCount() const {
    if (snapshotInfo_) return snapshotInfo_->total;
    return std::int64_t(rankedIDs_.size());
}

std::optional<std::int64_t> SearchModel::depthCap() const {
    if (scoredAnswer_) return scoredAnswer_->depthCap;
    return shownDepthCap_;
}

bool SearchModel::helloLists(std::string_view feature) const {
    const std::optional<HostHello> hello = session_->hostHello();
    return hello && hello->features.count(std::string(feature));
}

PhotoSortDTO SearchModel::searchSort() const {
    return session_->sortsSearch() ? session_->preferences().sort() : PhotoSortDTO::relevance;
}

std::string SearchModel::rerunText() const {
    return isSearching_ ? latestSubmittedText_ : completedQuery_;
}

// --- Setters

void SearchModel::setLastError(std::optional<std::string> text) {
    if (!assignIfChanged(lastError_, std::move(text))) return;
    Q_EMIT lastErrorChanged();
}

void SearchModel::setSuggestions(std::vector<std::string> suggestions) {
    if (!assignIfChanged(suggestions_, std::move(suggestions))) return;
    Q_EMIT suggestionsChanged();
}

void SearchModel::setResults(std::vector<PhotoDTO> results) {
    const std::size_t keptRows = std::size_t(
        std::mismatch(results_.begin(), results_.end(), results.begin(), results.end()).first - results_.begin());
    if (keptRows == results_.size() && keptRows == results.size()) return;
    results_ = std::move(results);
    ++resultsRevision_;
    resultsKeptRows_ = keptRows;
    Q_EMIT resultsChanged();
}

void SearchModel::setRankedIDs(std::vector<std::int64_t> ids) {
    if (!assignIfChanged(rankedIDs_, std::move(ids))) return;
    Q_EMIT rankedIDsChanged();
}

void SearchModel::setSnapshotInfo(std::optional<SearchSnapshotInfoDTO> info) {
    if (!assignIfChanged(snapshotInfo_, std::move(info))) return;
    Q_EMIT snapshotInfoChanged();
}

void SearchModel::setImageSubjectName(std::optional<std::string> name) {
    if (!assignIfChanged(imageSubjectName_, std::move(name))) return;
    Q_EMIT imageSubjectNameChanged();
}

void SearchModel::setIsPreparingImage(bool value) {
    if (!assignIfChanged(isPreparingImage_, value)) return;
    Q_EMIT isPreparingImageChanged();
}

void SearchModel::storeScope(LibraryScope scope) {
    if (!assignIfChanged(scope_, std::move(scope))) return;
    Q_EMIT scopeChanged();
}

void SearchModel::setIsSearching(bool value) {
    if (!assignIfChanged(isSearching_, value)) return;
    Q_EMIT isSearchingChanged();
}

void SearchModel::setCompletedQuery(std::string text) {
    if (!assignIfChanged(completedQuery_, std::move(text))) return;
    Q_EMIT completedQueryChanged();
}

void SearchModel::setCompletedSort(PhotoSortDTO sort) {
    if (!assignIfChanged(completedSort_, sort)) return;
    Q_EMIT completedSortChanged();
}

void SearchModel::setCompletedSupportsRelevance(bool value) {
    if (!assignIfChanged(completedSupportsRelevance_, value)) return;
    Q_EMIT completedSupportsRelevanceChanged();
}

void SearchModel::setCompletedSupportsSnapshots(bool value) {
    if (!assignIfChanged(completedSupportsSnapshots_, value)) return;
    Q_EMIT completedSupportsSnapshotsChanged();
}

void SearchModel::bumpIntentRevision() {
    ++intentRevision_;
    Q_EMIT intentRevisionChanged();
}

// --- Tasks

std::shared_ptr<SearchModel::TaskHandle> SearchModel::startTask(
    std::function<QCoro::Task<>(CancellationToken)> body) {
    auto handle = std::make_shared<TaskHandle>();
    QPointer<SearchModel> self(this);
    ExecutionContext::mainThread().post([self, handle, body = std::move(body)] {
        if (!self || handle->source.isCancelled()) return;
        runDetached(body, handle->source.token());
    });
    return handle;
}

void SearchModel::requestRerun(std::string text) {
    const int g = ++requestGeneration_;
    QPointer<SearchModel> self(this);
    startTask([self, g, text](CancellationToken) -> QCoro::Task<> {
        if (!self || self->requestGeneration_ != g) co_return;
        co_await self->runSearch(text);
    });
}

// --- Operations of the browser

void SearchModel::setQuery(std::string text) {
    if (!assignIfChanged(query_, std::move(text))) return;
    Q_EMIT queryChanged();
    if (isPreparingImage_) setImageSubjectName(preparationPreviousName_);
    ++preparationGeneration_;
    if (preparationTask_) preparationTask_->source.cancel();
    preparationTask_.reset();
    setIsPreparingImage(false);
}

QCoro::Task<> SearchModel::submit() {
    QPointer<SearchModel> self(this);
    if (imageQuery_ && trimmed(query_).empty()) {
        co_await runSearch(latestSubmittedText_);
        co_return;
    }
    ++preparationGeneration_;
    if (preparationTask_) preparationTask_->source.cancel();
    preparationTask_.reset();
    setIsPreparingImage(false);
    imageQuery_.reset();
    imageSubject_ = SearchResultCache::Text{};
    setImageSubjectName(std::nullopt);
    co_await runSearch(query_);
}

void SearchModel::setScope(LibraryScope scope) {
    if (scope.asCollection()) scope = LibraryScope::all();
    if (scope == scope_) return;
    cancelHydration(false);
    ++generation_;
    ++requestGeneration_;
    storeScope(std::move(scope));
    setSuggestions({});
    const std::string text = rerunText();
    if (!isPreparingImage_ && !text.empty()) requestRerun(text);
}

void SearchModel::reset() {
    bumpIntentRevision();
    cancelHydration(false);
    ++generation_;
    ++requestGeneration_;
    latestSubmittedText_.clear();
    ++preparationGeneration_;
    if (preparationTask_) preparationTask_->source.cancel();
    preparationTask_.reset();
    setIsPreparingImage(false);
    imageQuery_.reset();
    imageSubject_ = SearchResultCache::Text{};
    setImageSubjectName(std::nullopt);
    scoredAnswer_.reset();
    shownDepthCap_.reset();
    setSnapshotInfo(std::nullopt);
    snapshotRetainedRows_.reset();
    snapshotPages_.clear();
    snapshotIntent_.reset();
    setQuery({});
    setCompletedQuery({});
    setCompletedSort(PhotoSortDTO::relevance);
    setResults({});
    setRankedIDs({});
    hydrating_.clear();
    hydrated_.clear();
    setIsSearching(false);
    setLastError(std::nullopt);
}

void SearchModel::resumeAfterReconnect() {
    if (imageQuery_ && lastError_ && !isPreparingImage_ && !isSearching_ && !latestSubmittedText_.empty()) {
        requestRerun(latestSubmittedText_);
        return;
    }
    if (completedQuery_.empty()) return;
    const auto p = lastContiguousHydratedPage();
    const std::int64_t next = p ? (*p + 1) * pageSize : 0;
    if (next < totalCount()) loadNextSnapshotPage();
}

void SearchModel::applySortChange() {
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    if (searchSort() != completedSort_) requestRerun(text);
}

void SearchModel::applyCapabilityChange() {
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    const bool relevance = helloLists(RemoteProtocol::featureSearchRelevance);
    const bool snapshots = helloLists(RemoteProtocol::featureSearchSnapshots);
    if (relevance == completedSupportsRelevance_ && snapshots == completedSupportsSnapshots_) return;
    requestRerun(text);
}

void SearchModel::applyFilterChange() {
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    if (completedFilters_ == session_->effectiveFilters() &&
        completedSupportsFilters_ == helloLists(RemoteProtocol::featureLibraryFilters))
        return;
    requestRerun(text);
}

void SearchModel::rowAppeared(std::int64_t row) {
    if (row < 0) return;
    if (snapshotRetainedRows_) {
        if (row >= std::int64_t(results_.size()) - prefetchRows) loadNextSnapshotPage();
        return;
    }
    hydratePage(row / pageSize);
    const std::int64_t next = row / pageSize + 1;
    if (row >= next * pageSize - prefetchRows) hydratePage(next);
}

void SearchModel::loadNextSnapshotPage() {
    if (snapshotRefreshInFlight_ && *snapshotRefreshInFlight_ == requestGeneration_) {
        nextPageAfterSnapshotRecovery_ = true;
        return;
    }
    const auto p = lastContiguousHydratedPage();
    if (snapshotInfo_ && !p && hydrating_.count(0)) {
        nextPageAfterSnapshotRecovery_ = true;
        return;
    }
    hydratePage(p ? *p + 1 : 0);
}

std::optional<std::int64_t> SearchModel::lastContiguousHydratedPage() const {
    std::optional<std::int64_t> last;
    for (std::int64_t page = 0; hydrated_.count(page); ++page) last = page;
    return last;
}

void SearchModel::cancelHydration(bool keepRecoveryState) {
    if (!keepRecoveryState) {
        nextPageAfterSnapshotRecovery_ = false;
        snapshotRefreshInFlight_.reset();
    }
    for (auto& [page, task] : hydrationTasks_) task->source.cancel();
    hydrationTasks_.clear();
    hydrationTaskTokens_.clear();
    hydrating_.clear();
}

void SearchModel::commitScoredResults(std::vector<std::int64_t> ids, std::string text, PhotoSortDTO sort) {
    bumpIntentRevision();
    cancelHydration(false);
    ++generation_;
    setSnapshotInfo(std::nullopt);
    snapshotRetainedRows_.reset();
    snapshotPages_.clear();
    snapshotIntent_.reset();
    setRankedIDs(std::move(ids));
    setResults({});
    hydrating_.clear();
    hydrated_.clear();
    setCompletedQuery(std::move(text));
    setCompletedSort(sort);
    setCompletedSupportsRelevance(helloLists(RemoteProtocol::featureSearchRelevance));
    setCompletedSupportsSnapshots(helloLists(RemoteProtocol::featureSearchSnapshots));
    completedFilters_ = session_->effectiveFilters();
    completedSupportsFilters_ = helloLists(RemoteProtocol::featureLibraryFilters);
    setIsSearching(false);
    hydratePage(0);
}

QCoro::Task<> SearchModel::loadSuggestions() {
    if (!suggestions_.empty() || !session_->canSearch()) co_return;
    QPointer<SearchModel> self(this);
    const LibraryScope scope = scope_;
    const int g = requestGeneration_;
    const RemoteRequestScheduling scheduling{RemoteRequestScheduling::Priority::background,
                                             "suggestions." + schedulingOwner_};
    const LibraryScope::RequestFields fields = scope.requestFields();
    std::function<QCoro::Task<std::vector<std::string>>(std::shared_ptr<RemoteConnection>)> ask =
        [fields,
         scheduling](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::vector<std::string>> {
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.suggestions(fields.scope, fields.folderPath, suggestionCount, scheduling);
    };
    std::vector<std::string> answer;
    try {
        std::shared_ptr<HostSession> session = session_;
        answer = co_await session->require<std::vector<std::string>>(session->libraryConnection(), ask);
    } catch (...) {
        co_return;  // suggestions never show an error; a later call tries again
    }
    if (!self || self->requestGeneration_ != g || !(self->scope_ == scope)) co_return;
    const ConnectionState& state = self->session_->state();
    if (state.is(ConnectionState::Case::denied) && state.reason.which == DenialReason::Case::accessRemoved)
        co_return;
    self->setSuggestions(std::move(answer));
}

}  // namespace pax
