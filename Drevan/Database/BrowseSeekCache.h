#pragma once

namespace pax {

// Seek anchors and totals of browse queries, valid for one browse revision.
class BrowseSeekCache {
public:
    BrowseSeekCache() = default;
    BrowseSeekCache(const BrowseSeekCache&) = delete;
    BrowseSeekCache& operator=(const BrowseSeekCache&) = delete;
};

}  // namespace pax
