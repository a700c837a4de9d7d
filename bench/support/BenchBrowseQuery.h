#pragma once

// A device's browse query as the host's store reads it, for the benchmarks
// that time a page through a session beside the store's own read: its scope,
// folder, sort and window (the benchmarks set no filters).

#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "RemoteHost/RemoteDispatcherSupport.h"

namespace pax::bench {

inline BrowseQuery storeQuery(const BrowseQueryDTO& query) {
    BrowseQuery read;
    read.archiveId = query.scope;
    read.folderPath = query.folderPath;
    read.sort = photoSortOf(query.sort);
    read.limit = query.limit;
    read.offset = query.offset;
    return read;
}

}  // namespace pax::bench
