#pragma once

// The relevance cut: which of a scored answer's hits are shown, decided here
// from the relevance the user chose (or the host's own), the cache key a
// search is remembered under, which does not depend on that choice, and the
// scored answer shown, kept so that a change of relevance cuts it again
// without asking the host. A part of its SearchModel. Main thread only.

#include "RemoteClient/SearchModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class SearchRelevanceCut {
public:
    explicit SearchRelevanceCut(SearchModel& model) : model_(model) {}
    SearchRelevanceCut(const SearchRelevanceCut&) = delete;
    SearchRelevanceCut& operator=(const SearchRelevanceCut&) = delete;

    double effective() const;
    static double bounded(double relevance);
    std::vector<std::int64_t> idsAbove(const std::vector<ScoredIDDTO>& hits,
                                       std::optional<float> anchor) const;
    std::optional<SearchResultCache::Key> cacheKey(const std::string& text,
                                                   std::optional<PhotoSortDTO> sort) const;
    // Cuts the answer shown again, or runs the search again for a kept snapshot.
    void applyChange();

    // The answer shown: its hits when it came with them, and how deep the host searched.
    void keep(const std::optional<SearchResultCache::Key>& key,
              const std::optional<std::vector<ScoredIDDTO>>& hits, std::optional<float> relevanceAnchor,
              std::optional<std::int64_t> depthCap);
    void forget();
    const std::optional<SearchModel::ScoredAnswer>& answer() const { return answer_; }
    std::optional<std::int64_t> depthCap() const;

private:
    SearchModel& model_;
    std::optional<SearchModel::ScoredAnswer> answer_;
    // The depth cap of the answer shown when it came without kept hits.
    std::optional<std::int64_t> shownDepthCap_;
};

}  // namespace pax
