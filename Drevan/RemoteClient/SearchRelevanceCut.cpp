/*
 * Turns a scored answer into the ids to show, and cuts the kept answer again when the relevance
 * changes. effective() supplies the fraction, idsAbove() applies it to the best score, and
 * cacheKey() names the search without that fraction, so one stored answer can serve different
 * settings. applyChange() can cut again only what keep() was last given, and does so only while
 * the key made from the model's present state still equals the kept one.
 */
#include "RemoteClient/SearchRelevanceCut.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchSnapshotRun.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

#include <algorithm>
#include <cmath>

namespace pax {

double SearchRelevanceCut::effective() const {
    const HostSession& session = *model_.session_;
    const std::optional<HostHello> hello = session.hostHello();
    double relevance = SearchModel::defaultRelevance;
    // The user's own choice counts only while the host lists the feature. Otherwise the host's
    // setting is used, and before any hello the default stands.
    if (hello && hello->features.count(std::string(RemoteProtocol::featureSearchRelevance)) &&
        session.preferences().hasSearchRelevance())
        relevance = session.preferences().chosenRelevance();
    else if (hello)
        relevance = hello->settings.searchRelevance;
    return bounded(relevance);
}

double SearchRelevanceCut::bounded(double relevance) {
    // Snapshot requests accept only 0.3 to 0.95; a host's stored setting may lie outside.
    if (!std::isfinite(relevance)) return SearchModel::defaultRelevance;
    return std::clamp(relevance, SearchModel::lowestRelevance, SearchModel::highestRelevance);
}

std::vector<std::int64_t> SearchRelevanceCut::idsAbove(const std::vector<ScoredIDDTO>& hits,
                                                       std::optional<float> anchor) const {
    // A score that is not a finite number says nothing about a match: it
    // neither anchors the cut nor is kept.
    std::optional<float> top = anchor;
    // With no anchor the best finite score is looked for through the whole list, so the hits need
    // not be in score order.
    if (!top)
        for (const ScoredIDDTO& hit : hits)
            if (std::isfinite(hit.score) && (!top || hit.score > *top)) top = hit.score;
    // Written as a negation so that a NaN anchor ends here too. A top of 0 would give a cut of 0
    // and let hits scoring 0 through.
    if (!top || !(*top > 0.0f)) return {};
    // The cut is relative to the best score: a top of 0.8 at relevance 0.5 cuts at 0.4, so 0.41
    // stays and 0.39 goes.
    const float cut = *top * float(effective());
    std::vector<std::int64_t> ids;
    for (const ScoredIDDTO& hit : hits)
        if (std::isfinite(hit.score) && hit.score >= cut) ids.push_back(hit.id);
    return ids;
}

std::optional<SearchResultCache::Key> SearchRelevanceCut::cacheKey(const std::string& text,
                                                                   std::optional<PhotoSortDTO> sort) const {
    const SearchModel& m = model_;
    const std::optional<LibrarySnapshotDTO> snapshot = m.session_->snapshot();
    if (!snapshot) return std::nullopt;
    SearchResultCache::Key key;
    // A picture search is told apart by its subject, so the text passed in must not split its
    // entries.
    key.query = std::holds_alternative<SearchResultCache::Text>(m.imageSubject_) ? text : std::string();
    key.scope = m.scope_;
    key.generation = snapshot->searchIndexGeneration;
    key.sort = sort ? *sort : m.searchSort();
    // This is the fixed relevance sent with scored requests, not effective(). Using effective()
    // here would make each change of the setting miss the cache.
    if (m.helloLists(RemoteProtocol::featureSearchRelevance)) key.relevance = SearchModel::requestRelevance;
    key.subject = m.imageSubject_;
    key.filters = m.session_->effectiveFilters();
    return key;
}

void SearchRelevanceCut::applyChange() {
    SearchModel& m = model_;
    if (m.helloLists(RemoteProtocol::featureSearchSnapshots) && m.snapshotInfo_ && !m.isSearching_ &&
        !m.isPreparingImage_ && !m.completedQuery_.empty()) {
        const std::optional<double>& committed = m.snapshots_->committedRelevance();
        // The kept snapshot was already cut at this relevance, so another run would bring nothing
        // new.
        if (committed && *committed == effective()) return;
        m.requestRerun(m.completedQuery_);
        return;
    }
    if (!m.helloLists(RemoteProtocol::featureSearchRelevance) || m.isPreparingImage_ || m.isSearching_ ||
        m.completedQuery_.empty() || !answer_ || !(answer_->scope == m.scope_))
        return;
    // The completed sort is passed, not the one chosen now. A change of filters or index
    // generation makes the keys differ, and the kept hits then belong to another search.
    if (cacheKey(m.completedQuery_, m.completedSort_) != answer_->key) return;
    std::vector<std::int64_t> ids = idsAbove(answer_->hits, answer_->relevanceAnchor);
    if (ids == m.rankedIDs_) return;
    m.commitScoredResults(std::move(ids), m.completedQuery_, m.completedSort_);
}

void SearchRelevanceCut::keep(const std::optional<SearchResultCache::Key>& key,
                              const std::optional<std::vector<ScoredIDDTO>>& hits,
                              std::optional<float> relevanceAnchor, std::optional<std::int64_t> depthCap) {
    if (hits)
        answer_ = SearchModel::ScoredAnswer{key, model_.scope_, *hits, relevanceAnchor, depthCap};
    else
        answer_.reset();
    // Held outside the answer as well, so that depthCap() still has a value when the answer came
    // without hits.
    shownDepthCap_ = depthCap;
}

void SearchRelevanceCut::forget() {
    answer_.reset();
    shownDepthCap_.reset();
}

std::optional<std::int64_t> SearchRelevanceCut::depthCap() const {
    if (answer_) return answer_->depthCap;
    return shownDepthCap_;
}

}  // namespace pax
