#pragma once

// Transforms of ranked hit lists for the grid's cancellable search reads. Each
// gives up with an empty list as soon as the token is set; they check it once
// per 4,096 elements, never leaving a partial answer behind.

#include "Database/SearchTypes.h"
#include "Platform/Cancellation.h"

#include <cstdint>
#include <vector>

namespace pax {

// The first `limit` entries (a negative limit gives none).
std::vector<ScoredID> cancellableRankedPrefix(const CancellationToken& token,
                                              const std::vector<ScoredID>& ranked, std::int64_t limit);
// The ranked entries whose id is allowed, in their order, scores kept.
std::vector<ScoredID> cancellableRankedFilter(const CancellationToken& token,
                                              const std::vector<std::int64_t>& allowed,
                                              const std::vector<ScoredID>& ranked);
// The ids of the ranked entries, in order.
std::vector<std::int64_t> cancellableRankedIDs(const CancellationToken& token,
                                               const std::vector<ScoredID>& ranked);
// One entry per id, in the order of `ids`, with the first score the hits give it (0 when none).
std::vector<ScoredID> cancellableScoreMap(const CancellationToken& token, const std::vector<ScoredID>& hits,
                                          const std::vector<std::int64_t>& ids);

}  // namespace pax
