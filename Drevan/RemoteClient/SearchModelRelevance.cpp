// The relevance cut: which of a scored answer's hits are shown, decided here
// from the relevance the user chose (or the host's own), and the cache key a
// search is remembered under, which does not depend on that choice.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

#include <algorithm>
#include <cmath>

namespace pax {

double SearchModel::effectiveRelevance() const {
    const std::optional<HostHello> hello = session_->hostHello();
    double relevance = defaultRelevance;
    if (hello && hello->features.count(std::string(RemoteProtocol::featureSearchRelevance)) &&
        session_->preferences().hasSearchRelevance())
        relevance = session_->preferences().chosenRelevance();
    else if (hello)
        relevance = hello->settings.searchRelevance;
    return boundedRelevance(relevance);
}

double SearchModel::boundedRelevance(double relevance) {
    // Snapshot requests accept only 0.3 to 0.95; a host's stored setting may lie outside.
    if (!std::isfinite(relevance)) return defaultRelevance;
    return std::clamp(relevance, lowestRelevance, highestRelevance);
}

std::vector<std::int64_t> SearchModel::idsAboveRelevance(const std::vector<ScoredIDDTO>& hits,
                                                         std::optional<float> anchor) const {
    // A score that is not a finite number says nothing about a match: it
    // neither anchors the cut nor is kept.
    std::optional<float> top = anchor;
    if (!top)
        for (const ScoredIDDTO& hit : hits)
            if (std::isfinite(hit.score) && (!top || hit.score > *top)) top = hit.score;
    if (!top || !(*top > 0.0f)) return {};
    const float cut = *top * float(effectiveRelevance());
    std::vector<std::int64_t> ids;
    for (const ScoredIDDTO& hit : hits)
        if (std::isfinite(hit.score) && hit.score >= cut) ids.push_back(hit.id);
    return ids;
}

std::optional<SearchResultCache::Key> SearchModel::makeCacheKey(const std::string& text,
                                                                std::optional<PhotoSortDTO> sort) const {
    const std::optional<LibrarySnapshotDTO> snapshot = session_->snapshot();
    if (!snapshot) return std::nullopt;
    SearchResultCache::Key key;
    key.query = std::holds_alternative<SearchResultCache::Text>(imageSubject_) ? text : std::string();
    key.scope = scope_;
    key.generation = snapshot->searchIndexGeneration;
    key.sort = sort ? *sort : searchSort();
    if (helloLists(RemoteProtocol::featureSearchRelevance)) key.relevance = requestRelevance;
    key.subject = imageSubject_;
    key.filters = session_->effectiveFilters();
    return key;
}

void SearchModel::applyRelevanceChange() {
    if (helloLists(RemoteProtocol::featureSearchSnapshots) && snapshotInfo_ && !isSearching_ &&
        !isPreparingImage_ && !completedQuery_.empty()) {
        if (committedSnapshotRelevance_ && *committedSnapshotRelevance_ == effectiveRelevance()) return;
        requestRerun(completedQuery_);
        return;
    }
    if (!helloLists(RemoteProtocol::featureSearchRelevance) || isPreparingImage_ || isSearching_ ||
        completedQuery_.empty() || !scoredAnswer_ || !(scoredAnswer_->scope == scope_))
        return;
    if (makeCacheKey(completedQuery_, completedSort_) != scoredAnswer_->key) return;
    std::vector<std::int64_t> ids = idsAboveRelevance(scoredAnswer_->hits, scoredAnswer_->relevanceAnchor);
    if (ids == rankedIDs_) return;
    commitScoredResults(std::move(ids), completedQuery_, completedSort_);
}

}  // namespace pax
