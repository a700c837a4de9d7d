// The search model's fields, counters and the operations the browser calls:
// query and scope changes, reset, re-run requests, the reactions to sort,
// filter, capability and connection changes, row paging and suggestions.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchHydration.h"
#include "RemoteClient/SearchImagePreparation.h"
#include "RemoteClient/SearchLibraryFollow.h"
#include "RemoteClient/SearchModelSupport.h"
#include "RemoteClient/SearchRelevanceCut.h"
#include "RemoteClient/SearchScoredRun.h"
#include "RemoteClient/SearchSnapshotRun.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/MainThread.h"

#include <algorithm>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

// The parts get a reference to a model still under construction, so their constructors may store
// it but must not use the model. The random owner name keeps the suggestion requests of two models
// apart.
SearchModel::SearchModel(std::shared_ptr<HostSession> session, bool preservesImageSearchScope,
                         ImageEncoder encodeImageQuery, QObject* parent)
    : LibraryChangeObserver(parent),
      schedulingOwner_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      session_(std::move(session)),
      preservesImageSearchScope_(preservesImageSearchScope),
      hydration_(std::make_unique<SearchHydration>(*this)),
      image_(std::make_unique<SearchImagePreparation>(*this, std::move(encodeImageQuery))),
      snapshots_(std::make_unique<SearchSnapshotRun>(*this)),
      scored_(std::make_unique<SearchScoredRun>(*this)),
      cut_(std::make_unique<SearchRelevanceCut>(*this)),
      follow_(std::make_unique<SearchLibraryFollow>(*this)) {
    // Registered last, since a library change is passed on to follow_, which has to exist by then.
    session_->addLibraryObserver(this);
}

// Defined here, where the part types are complete, as destroying their unique_ptrs requires.
SearchModel::~SearchModel() = default;

// --- Reading

QString SearchModel::lastErrorText() const {
    return lastError_ ? QString::fromStdString(*lastError_) : QString();
}

// Rows retained from an earlier snapshot count as results even while no ranked id is known.
bool SearchModel::hasResults() const {
    if (!rankedIDs_.empty()) return true;
    if (snapshotRetainedRows_) return !results_.empty();
    return false;
}

std::int64_t SearchModel::totalCount() const {
    // A snapshot's ids arrive page by page, so the ranking may be shorter than the search. With
    // 1000 hits and page 0 read, 200 ids are known, yet the total of 1000 lets hydrate() go on to
    // page 1.
    if (snapshotInfo_) return snapshotInfo_->total;
    return std::int64_t(rankedIDs_.size());
}

std::optional<std::int64_t> SearchModel::depthCap() const {
    return cut_->depthCap();
}

const std::optional<SearchModel::ScoredAnswer>& SearchModel::scoredAnswer() const {
    return cut_->answer();
}

const std::string& SearchModel::imageSearchUnsupportedText() {
    static const std::string text = "Update Paxellon on your computer to use Find by Photo and Find Similar.";
    return text;
}

const std::string& SearchModel::imagePreparationFailedText() {
    static const std::string text = "This photo couldn't be prepared for Find by Photo. Try another image.";
    return text;
}

std::string SearchModel::imageDigestHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const Bytes digest = crypto::sha256(bytes);
    std::string hex;
    hex.reserve(digest.size() * 2);
    // Each byte gives two digits, the high half first: 0xa7 becomes "a7", and the 32 bytes of a
    // SHA-256 digest become 64 characters.
    for (const std::uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

// False as well while the host has sent no hello, so an unconnected host counts as lacking the
// feature.
bool SearchModel::helloLists(std::string_view feature) const {
    const std::optional<HostHello> hello = session_->hostHello();
    return hello && hello->features.count(std::string(feature));
}

PhotoSortDTO SearchModel::searchSort() const {
    return session_->sortsSearch() ? session_->preferences().sort() : PhotoSortDTO::relevance;
}

// Empty when there is nothing to repeat, which the callers test before they ask for a rerun.
std::string SearchModel::rerunText() const {
    return isSearching_ ? latestSubmittedText_ : completedQuery_;
}

// --- Setters

void SearchModel::setLastError(std::optional<std::string> text) {
    // The signal is sent on a real change alone, here and in the setters like it, so setting an
    // equal value again costs the views nothing.
    if (!assignIfChanged(lastError_, std::move(text))) return;
    Q_EMIT lastErrorChanged();
}

void SearchModel::setSuggestions(std::vector<std::string> suggestions) {
    if (!assignIfChanged(suggestions_, std::move(suggestions))) return;
    Q_EMIT suggestionsChanged();
}

void SearchModel::setResults(std::vector<PhotoDTO> results) {
    // Counts the leading rows that are equal in both lists. Going from rows 1, 2, 3 to 1, 2, 3, 4,
    // 5 keeps 3, so a view can insert two rows instead of resetting; a row whose content changed
    // ends the count even if its id is the same.
    const std::size_t keptRows =
        std::size_t(std::mismatch(results_.begin(), results_.end(), results.begin(), results.end()).first -
                    results_.begin());
    // Both sizes are compared, because a list that was merely shortened or extended also matches
    // up to its shorter end.
    if (keptRows == results_.size() && keptRows == results.size()) return;
    results_ = std::move(results);
    ++resultsRevision_;
    // Revision and kept rows are set before the signal, so that a slot reads values that belong to
    // the new rows.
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

// Stores and announces the scope, nothing more; setScope() adds the cancelling and the rerun.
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

void SearchModel::requestRerun(std::string text) {
    // The number is raised at once and the search starts in a task. If two requests follow each
    // other with numbers 5 and 6, the first task finds 6 and ends without searching.
    const int g = ++requestGeneration_;
    tasks_.post([this, g, text]() -> ScopedTask<> {
        if (requestGeneration_ == g) co_await runSearch(text);
    });
}

// --- Operations of the browser

void SearchModel::setQuery(std::string text) {
    assertMainThread("SearchModel");
    // An unchanged text returns here and leaves a running preparation alone.
    if (!assignIfChanged(query_, std::move(text))) return;
    Q_EMIT queryChanged();
    // Comes before the flag is cleared, since the flag tells whether the name shown is that of an
    // unfinished preparation. Typing then brings back the earlier subject, while the image query
    // itself stays until submit().
    if (isPreparingImage_) setImageSubjectName(image_->previousName());
    image_->abandon();
    setIsPreparingImage(false);
}

ScopedTask<> SearchModel::submit() {
    assertMainThread("SearchModel");
    // An empty field in image mode means repeating the image search, not searching for nothing.
    if (imageQuery_ && trimmed(query_).empty()) {
        co_await runSearch(latestSubmittedText_);
        co_return;
    }
    image_->abandon();
    setIsPreparingImage(false);
    // A typed text leaves image mode, so query, subject and name are dropped together before the
    // search reads them.
    imageQuery_.reset();
    imageSubject_ = SearchResultCache::Text{};
    setImageSubjectName(std::nullopt);
    co_await runSearch(query_);
}

void SearchModel::setScope(LibraryScope scope) {
    assertMainThread("SearchModel");
    // A collection is not kept as a search scope. It is replaced before the comparison, so
    // choosing one while everything is already searched does nothing.
    if (scope.asCollection()) scope = LibraryScope::all();
    if (scope == scope_) return;
    // Cancelling and raising the generation keep pages of the old scope from landing later. The
    // rows already shown are not cleared here.
    cancelHydration(false);
    ++generation_;
    ++requestGeneration_;
    storeScope(std::move(scope));
    setSuggestions({});
    const std::string text = rerunText();
    if (!isPreparingImage_ && !text.empty()) requestRerun(text);
}

// Empties the search but leaves scope and suggestions; libraryDidChange() clears the suggestions
// itself when access is gone.
void SearchModel::reset() {
    assertMainThread("SearchModel");
    bumpIntentRevision();
    cancelHydration(false);
    // Raised before the fields are emptied, so that work still waiting finds itself outdated when
    // it resumes.
    ++generation_;
    ++requestGeneration_;
    latestSubmittedText_.clear();
    image_->abandon();
    // Must be false before setQuery() below, which would otherwise bring back the name that is
    // removed here.
    setIsPreparingImage(false);
    imageQuery_.reset();
    imageSubject_ = SearchResultCache::Text{};
    setImageSubjectName(std::nullopt);
    cut_->forget();
    setSnapshotInfo(std::nullopt);
    snapshotRetainedRows_.reset();
    snapshotPages_.clear();
    snapshots_->forget();
    setQuery({});
    setCompletedQuery({});
    setCompletedSort(PhotoSortDTO::relevance);
    setResults({});
    setRankedIDs({});
    hydration_->clear();
    setIsSearching(false);
    setLastError(std::nullopt);
}

void SearchModel::resumeAfterReconnect() {
    assertMainThread("SearchModel");
    // A failed image search has no rows to continue from, so it is submitted again as a whole.
    if (imageQuery_ && lastError_ && !isPreparingImage_ && !isSearching_ && !latestSubmittedText_.empty()) {
        requestRerun(latestSubmittedText_);
        return;
    }
    if (completedQuery_.empty()) return;
    const auto p = lastContiguousHydratedPage();
    // The first row not held without a gap. With pages 0 and 1 of 450 rows held this is 400, and
    // page 2 is loaded; with page 2 held as well it is 600, and nothing is left to do.
    const std::int64_t next = p ? (*p + 1) * pageSize : 0;
    if (next < totalCount()) loadNextSnapshotPage();
}

void SearchModel::applySortChange() {
    assertMainThread("SearchModel");
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    // Compared with the sort the shown results were made with, so switching away and back before a
    // rerun is asked for causes none.
    if (searchSort() != completedSort_) requestRerun(text);
}

void SearchModel::applyCapabilityChange() {
    assertMainThread("SearchModel");
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    const bool relevance = helloLists(RemoteProtocol::featureSearchRelevance);
    const bool snapshots = helloLists(RemoteProtocol::featureSearchSnapshots);
    // Compared with what the completed search found, so a reconnect to a host with the same two
    // features keeps the results.
    if (relevance == completedSupportsRelevance_ && snapshots == completedSupportsSnapshots_) return;
    requestRerun(text);
}

void SearchModel::applyFilterChange() {
    assertMainThread("SearchModel");
    const std::string text = rerunText();
    if (isPreparingImage_ || text.empty()) return;
    // The second test catches a host that began or ceased to list the feature while the filters
    // stayed the same.
    if (completedFilters_ == session_->effectiveFilters() &&
        completedSupportsFilters_ == helloLists(RemoteProtocol::featureLibraryFilters))
        return;
    requestRerun(text);
}

void SearchModel::rowAppeared(std::int64_t row) {
    assertMainThread("SearchModel");
    if (row < 0) return;
    // Retained rows come first and repeated ones are left out, so a row's position no longer tells
    // its page. The distance to the end of the list decides instead.
    if (snapshotRetainedRows_) {
        if (row >= std::int64_t(results_.size()) - prefetchRows) loadNextSnapshotPage();
        return;
    }
    hydratePage(row / pageSize);
    // With 200 rows a page, row 350 lies on page 1, and page 2 is asked for once the row is at
    // least 400 less prefetchRows. hydrate() turns down pages past the end, so no bound is tested
    // here.
    const std::int64_t next = row / pageSize + 1;
    if (row >= next * pageSize - prefetchRows) hydratePage(next);
}

void SearchModel::loadNextSnapshotPage() {
    assertMainThread("SearchModel");
    // A refresh for the current request is about to replace the snapshot, so the wish is noted and
    // run() fulfils it after page 0. A refresh for an older request does not hold the page back.
    if (snapshotRefreshInFlight_ && *snapshotRefreshInFlight_ == requestGeneration_) {
        nextPageAfterSnapshotRecovery_ = true;
        return;
    }
    const auto p = lastContiguousHydratedPage();
    // Page 0 is still on its way, and asking for it again would have no effect; the note makes
    // page 1 follow it.
    if (snapshotInfo_ && !p && hydration_->hydrating().count(0)) {
        nextPageAfterSnapshotRecovery_ = true;
        return;
    }
    hydratePage(p ? *p + 1 : 0);
}

// Replaces the shown search in one go, without a wait in between. Old pages are cancelled and the
// generation is raised first, because a page finishing afterwards would put rows of the old
// ranking into the new one.
void SearchModel::commitScoredResults(std::vector<std::int64_t> ids, std::string text, PhotoSortDTO sort) {
    bumpIntentRevision();
    cancelHydration(false);
    ++generation_;
    // Has to be gone before hydratePage(0), which would otherwise ask the snapshot for ids instead
    // of taking them from the new ranking.
    setSnapshotInfo(std::nullopt);
    snapshotRetainedRows_.reset();
    snapshotPages_.clear();
    snapshots_->forget();
    setRankedIDs(std::move(ids));
    setResults({});
    // Page 0 of the old search would otherwise count as held, and the new one would never be
    // fetched.
    hydration_->clear();
    setCompletedQuery(std::move(text));
    setCompletedSort(sort);
    // These record the conditions the results were made under; the apply...Change() operations
    // compare them with the current ones.
    setCompletedSupportsRelevance(helloLists(RemoteProtocol::featureSearchRelevance));
    setCompletedSupportsSnapshots(helloLists(RemoteProtocol::featureSearchSnapshots));
    completedFilters_ = session_->effectiveFilters();
    completedSupportsFilters_ = helloLists(RemoteProtocol::featureLibraryFilters);
    setIsSearching(false);
    // With no ids the total is 0, so no request is made and the results stay empty.
    hydratePage(0);
}

ScopedTask<> SearchModel::loadSuggestions() {
    assertMainThread("SearchModel");
    // Suggestions already there are kept, so a caller that wants new ones has to clear them first,
    // as a change of scope does.
    if (!suggestions_.empty() || !session_->canSearch()) co_return;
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
    // An answer for another scope, or one overtaken by a newer request, is dropped.
    if (requestGeneration_ != g || !(scope_ == scope)) co_return;
    const ConnectionState& state = session_->state();
    // A late answer must not bring back suggestions from a library this device may no longer see.
    if (state.is(ConnectionState::Case::denied) && state.reason.which == DenialReason::Case::accessRemoved)
        co_return;
    setSuggestions(std::move(answer));
}

// --- Hydration (SearchHydration)

const std::set<std::int64_t>& SearchModel::hydrating() const {
    return hydration_->hydrating();
}

const std::map<std::int64_t, std::vector<PhotoDTO>>& SearchModel::hydrated() const {
    return hydration_->hydrated();
}

void SearchModel::hydratePage(std::int64_t page) {
    assertMainThread("SearchModel");
    hydration_->hydrate(page);
}

std::optional<std::int64_t> SearchModel::lastContiguousHydratedPage() const {
    return hydration_->lastContiguousPage();
}

void SearchModel::cancelHydration(bool keepRecoveryState) {
    // The note about the next page and the mark of a running refresh belong to the search being
    // left. Keeping them is for a caller that ends the pages but goes on with the recovery.
    if (!keepRecoveryState) {
        nextPageAfterSnapshotRecovery_ = false;
        snapshotRefreshInFlight_.reset();
    }
    hydration_->cancel();
}

void SearchModel::rebuildResults() {
    std::vector<PhotoDTO> rows = hydration_->contiguousRows();
    if (!snapshotRetainedRows_) {
        setResults(std::move(rows));
        return;
    }
    // Retained rows keep their places and new ones follow: 5, 7 retained and 7, 9 from the pages
    // give 5, 7, 9. The retained copy of row 7 stays, even if the fetched one differs.
    std::vector<PhotoDTO> results = *snapshotRetainedRows_;
    std::unordered_set<std::int64_t> retained;
    for (const PhotoDTO& row : results) retained.insert(row.id);
    for (PhotoDTO& row : rows)
        if (!retained.count(row.id)) results.push_back(std::move(row));
    setResults(std::move(results));
}

// --- Scored searches (SearchScoredRun)

ScopedTask<> SearchModel::runSearch(std::string text) {
    return scored_->run(std::move(text));
}

ScopedTask<SearchModel::ScoredResult> SearchModel::fetchScoredSearch(std::string text, PhotoSortDTO sort) {
    return scored_->fetch(std::move(text), sort);
}

// --- The relevance cut (SearchRelevanceCut)

double SearchModel::effectiveRelevance() const {
    return cut_->effective();
}

double SearchModel::boundedRelevance(double relevance) {
    return SearchRelevanceCut::bounded(relevance);
}

std::vector<std::int64_t> SearchModel::idsAboveRelevance(const std::vector<ScoredIDDTO>& hits,
                                                         std::optional<float> anchor) const {
    return cut_->idsAbove(hits, anchor);
}

// No key means that the answer is not cached. The requery also builds the key again after its
// waits to notice that the conditions have changed.
std::optional<SearchResultCache::Key> SearchModel::makeCacheKey(const std::string& text,
                                                                std::optional<PhotoSortDTO> sort) const {
    return cut_->cacheKey(text, sort);
}

void SearchModel::applyRelevanceChange() {
    cut_->applyChange();
}

// --- Following the host's library (SearchLibraryFollow)

void SearchModel::libraryDidChange(const LibraryChange& change) {
    assertMainThread("SearchModel");
    follow_->libraryDidChange(change);
}

// Starts without the request check of the posted task in libraryDidChange(); requery() itself ends
// at once while a search or a preparation runs.
ScopedTask<> SearchModel::requeryAfterIndexChange() {
    return follow_->requery();
}

// --- Searches kept as snapshots (SearchSnapshotRun)

const std::optional<SearchModel::SnapshotIntent>& SearchModel::snapshotIntent() const {
    return snapshots_->intent();
}

const std::optional<double>& SearchModel::committedSnapshotRelevance() const {
    return snapshots_->committedRelevance();
}

ScopedTask<> SearchModel::runSnapshotSearch(std::string text, int requestGeneration, bool recovering) {
    return snapshots_->run(std::move(text), requestGeneration, recovering);
}

void SearchModel::refreshSnapshot() {
    snapshots_->refresh();
}

void SearchModel::finishSnapshotRefresh(int requestGeneration) {
    snapshots_->finishRefresh(requestGeneration);
}

std::set<std::int64_t> SearchModel::hostArchiveIDs() const {
    return snapshots_->hostArchiveIDs();
}

// --- Find by Photo and Find Similar (SearchImagePreparation)

int SearchModel::preparationGeneration() const {
    // A change of this number means that a preparation begun before it can no longer alter the
    // model.
    return image_->generation();
}

// The part tests token and host feature itself and reports a missing feature through the last
// error, so callers of this and of findSimilar() need no test beforehand.
QCoro::Task<> SearchModel::findByImage(QUrl url, CancellationToken token) {
    assertMainThread("SearchModel");
    return image_->findByImage(std::move(url), std::move(token));
}

QCoro::Task<> SearchModel::findSimilar(PhotoDTO photo, CancellationToken token) {
    assertMainThread("SearchModel");
    return image_->findSimilar(std::move(photo), std::move(token));
}

}  // namespace pax
