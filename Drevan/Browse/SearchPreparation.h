#pragma once

// The pieces of a search preparation that decide without waiting: where the
// relevance cut falls in a ranked list, and the id statements that narrow the
// kept hits by the filters in effect and order them by the browse sort.

#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "Database/SearchTypes.h"
#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

// Filter statements bind at most this many ids each.
inline constexpr std::size_t searchFilterChunkSize = 50'000;

// The number of leading hits of `ranked` (best first) whose score is at least
// `threshold`; a hit exactly at it stays. A bisection: the list is sorted.
std::int64_t relevanceCut(const std::vector<ScoredID>& ranked, float threshold);

// The filters a search is narrowed by; an absent set does not narrow.
struct SearchFilterValues {
    std::optional<std::set<QString>> extensions = {};
    std::optional<std::set<QString>> cameras = {};
    std::optional<std::set<QString>> lenses = {};
    std::optional<Date> capturedFrom = {};
    std::optional<Date> capturedTo = {};
    MediaFilter mediaType = MediaFilter::all;

    // A present set with no value lets nothing through.
    bool excludesEverything() const;
};

// A statement whose first argument, the id list, the read binds itself.
struct IDStatement {
    std::string sql;
    Arguments arguments;
};

// The ids of a chunk that pass the filters, newest file first. A stack is
// kept whole when one of its members has a selected extension.
IDStatement searchFilterStatement(const SearchFilterValues& values);
// The ids ordered as the browse sort orders them (relevance as newest added).
std::string searchSortStatement(PhotoSort sort);

}  // namespace pax
