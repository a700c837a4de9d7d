#pragma once

#include "Database/Sqlite.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pax {

// Seek anchors and totals of browse queries, valid for one browse revision
// ("<identity>:<browse counter>" of catalog_read_revision). Every operation holds
// the lock for its whole length and does no database work under it; the first
// anchor or total operation under a new revision empties the cache.
class BrowseSeekCache final {
public:
    // The row just before an anchored position: its id and sort-column value.
    struct Anchor {
        std::int64_t id = 0;
        DatabaseValue value;
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };

    static constexpr std::size_t maximumAnchors = 512;
    static constexpr std::size_t maximumCounts = 128;

    BrowseSeekCache() = default;
    BrowseSeekCache(const BrowseSeekCache&) = delete;
    BrowseSeekCache& operator=(const BrowseSeekCache&) = delete;

    std::optional<Anchor> anchor(const std::string& key, const std::string& revision);
    void storeAnchor(const Anchor& anchor, const std::string& key, const std::string& revision);
    std::optional<std::int64_t> count(const std::string& key, const std::string& revision);
    void storeCount(std::int64_t total, const std::string& key, const std::string& revision);

    // Page numbers covering rows [lower, upper), nearest the middle first, equal
    // distances smaller page first.
    static std::vector<std::int64_t> pagesNearestFirst(std::int64_t lower, std::int64_t upper,
                                                       std::int64_t pageSize);
    // The pages that are not protected and lie more than radius pages from centre.
    static std::set<std::int64_t> pagesBeyondRadius(const std::set<std::int64_t>& pages,
                                                    const std::set<std::int64_t>& protectedPages,
                                                    std::int64_t centre, std::int64_t radius);

    // For tests and diagnostics.
    std::size_t anchorCount() const;
    std::size_t totalCount() const;

private:
    void adopt(const std::string& revision);

    mutable std::mutex lock_;
    std::unordered_map<std::string, Anchor> entries_;
    std::deque<std::string> order_;
    std::optional<std::string> revision_;
    std::unordered_map<std::string, std::int64_t> counts_;
};

// Text form of statement arguments inside cache keys: every value carries its
// type and, for texts and blobs, its length, so that different argument lists
// never render alike (a text holding "," or "|" cannot pose as two values).
std::string argumentsKeyText(const Arguments& arguments);

}  // namespace pax
