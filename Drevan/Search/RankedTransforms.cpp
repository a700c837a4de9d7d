#include "Search/RankedTransforms.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace pax {
namespace {

constexpr std::size_t checkEvery = 4096;

// True when the token is set at a check position.
bool stopAt(const CancellationToken& token, std::size_t position) {
    return position % checkEvery == 0 && token.isCancelled();
}

}  // namespace

std::vector<ScoredID> cancellableRankedPrefix(const CancellationToken& token,
                                              const std::vector<ScoredID>& ranked, std::int64_t limit) {
    if (token.isCancelled()) return {};
    const auto size = static_cast<std::int64_t>(ranked.size());
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, size));
    std::vector<ScoredID> result;
    if (count == 0) return result;
    result.reserve(count);
    for (std::size_t start = 0; start < count; start += checkEvery) {
        if (token.isCancelled()) return {};
        const std::size_t end = std::min(count, start + checkEvery);
        result.insert(result.end(), ranked.begin() + static_cast<std::ptrdiff_t>(start),
                      ranked.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return result;
}

std::vector<ScoredID> cancellableRankedFilter(const CancellationToken& token,
                                              const std::vector<std::int64_t>& allowed,
                                              const std::vector<ScoredID>& ranked) {
    if (token.isCancelled()) return {};
    std::unordered_set<std::int64_t> allowedSet;
    allowedSet.reserve(allowed.size());
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (stopAt(token, i)) return {};
        allowedSet.insert(allowed[i]);
    }
    std::vector<ScoredID> result;
    result.reserve(std::min(allowedSet.size(), ranked.size()));
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (stopAt(token, i)) return {};
        if (allowedSet.contains(ranked[i].id)) result.push_back(ranked[i]);
    }
    return result;
}

std::vector<std::int64_t> cancellableRankedIDs(const CancellationToken& token,
                                               const std::vector<ScoredID>& ranked) {
    if (token.isCancelled()) return {};
    std::vector<std::int64_t> result;
    result.reserve(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (stopAt(token, i)) return {};
        result.push_back(ranked[i].id);
    }
    return result;
}

std::vector<ScoredID> cancellableScoreMap(const CancellationToken& token, const std::vector<ScoredID>& hits,
                                          const std::vector<std::int64_t>& ids) {
    if (token.isCancelled()) return {};
    std::unordered_map<std::int64_t, float> scores;
    scores.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (stopAt(token, i)) return {};
        scores.try_emplace(hits[i].id, hits[i].score);  // the first score of an id stays
    }
    std::vector<ScoredID> result;
    result.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (stopAt(token, i)) return {};
        const auto found = scores.find(ids[i]);
        result.push_back({ids[i], found == scores.end() ? 0.0f : found->second});
    }
    return result;
}

}  // namespace pax
