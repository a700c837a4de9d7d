#pragma once

// The two SQL reads over a JSON list of search hits: which hits pass a
// device's filters, and the hits in a requested order. The id list is bound
// first by the reader; the arguments here follow it.

#include "Database/Sqlite.h"
#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"

#include <string>

namespace pax {

struct RemoteSearchQuery {
    std::string text;
    Arguments arguments;
};

// The ids of the list whose rows pass every present filter. An extension
// also admits every record of a stack one of whose members has it.
RemoteSearchQuery rankedFilterQuery(const LibraryFiltersDTO& filters);
// The ids of the list in the order of `sort` (not relevance); the size orders
// break ties against their direction, as the library's own size orders do.
RemoteSearchQuery rankedOrderQuery(PhotoSortDTO sort);

}  // namespace pax
