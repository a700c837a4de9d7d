#include "Platform/HalfFloat.h"
#include "Search/SearchService.h"

#include <algorithm>

namespace pax {

std::vector<ScoredID> SearchService::score(const SearchMatrixSnapshot& snapshot, std::span<const float> query,
                                           std::optional<std::int64_t> excluded,
                                           const CancellationToken& cancellation, std::int64_t blockRows) {
    const std::size_t rows = snapshot.ids.size();
    constexpr auto width = static_cast<std::size_t>(dimension);
    if (rows == 0 || query.size() != width) return {};
    // A snapshot whose matrix is shorter than its ids would be read past its end.
    if (snapshot.matrix.size() < rows * width) return {};
    const auto block = static_cast<std::size_t>(std::max<std::int64_t>(1, blockRows));

    // The kernel widens and multiplies in one pass, so no block buffer is held;
    // blocks remain the unit of cancellation.
    std::vector<float> scores(rows, 0.0f);
    for (std::size_t start = 0; start < rows; start += block) {
        if (cancellation.isCancelled()) return {};
        const std::size_t count = std::min(block, rows - start);
        scoreHalfRows(snapshot.matrix.data() + start * width, count, width, query.data(),
                      scores.data() + start);
    }
    if (cancellation.isCancelled()) return {};

    std::vector<ScoredID> hits;
    hits.reserve(std::min<std::size_t>(rows, 4096));
    for (std::size_t i = 0; i < rows; ++i) {
        // NaN fails the comparison and so never passes.
        if (!(scores[i] >= scoreFloor)) continue;
        if (excluded && snapshot.ids[i] == *excluded) continue;
        hits.push_back({snapshot.ids[i], scores[i]});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const ScoredID& a, const ScoredID& b) { return a.score > b.score; });
    return hits;
}

}  // namespace pax
