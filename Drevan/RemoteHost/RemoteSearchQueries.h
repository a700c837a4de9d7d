#pragma once

// The two SQL reads over a JSON list of search hits: which hits pass a
// device's filters, and the hits in a requested order. The id list is bound
// first by the reader; the arguments here follow it.

#include "Database/Sqlite.h"
#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pax {

class AppDatabase;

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
// Both in one read: the ids that pass the filters in the order of `sort`
// (relevance reads in the order of date added).
// The ids `query` yields over the JSON list of `ids`, read on a worker.
QCoro::Task<std::vector<std::int64_t>> fetchRankedIDs(std::shared_ptr<AppDatabase> database,
                                                      std::vector<std::int64_t> ids, RemoteSearchQuery query);
RemoteSearchQuery rankedViewQuery(const LibraryFiltersDTO& filters, PhotoSortDTO sort);

}  // namespace pax
