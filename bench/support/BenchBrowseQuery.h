#pragma once

// A device's browse query as the host's store reads it, for the benchmarks
// that set a page through a session beside the store's own read: its scope,
// folder, sort and window (the benchmarks set no filters).

#include "Database/BrowseQuery.h"
#include "PaxellonKit/Core/PhotoMessages.h"

namespace pax::bench {

inline PhotoSort storeSort(PhotoSortDTO sort) {
    switch (sort) {
        case PhotoSortDTO::relevance:
            return PhotoSort::relevance;
        case PhotoSortDTO::dateAddedNewest:
            return PhotoSort::dateAddedNewest;
        case PhotoSortDTO::dateAddedOldest:
            return PhotoSort::dateAddedOldest;
        case PhotoSortDTO::captureNewest:
            return PhotoSort::captureNewest;
        case PhotoSortDTO::captureOldest:
            return PhotoSort::captureOldest;
        case PhotoSortDTO::nameAZ:
            return PhotoSort::nameAZ;
        case PhotoSortDTO::nameZA:
            return PhotoSort::nameZA;
        case PhotoSortDTO::largest:
            return PhotoSort::largest;
        case PhotoSortDTO::smallest:
            return PhotoSort::smallest;
    }
    return PhotoSort::captureNewest;
}

inline BrowseQuery storeQuery(const BrowseQueryDTO& query) {
    BrowseQuery read;
    read.archiveId = query.scope;
    read.folderPath = query.folderPath;
    read.sort = storeSort(query.sort);
    read.limit = query.limit;
    read.offset = query.offset;
    return read;
}

}  // namespace pax::bench
