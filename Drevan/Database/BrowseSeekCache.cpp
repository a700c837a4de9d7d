/*
 * Keeps seek anchors and row totals in memory under a mutex, tied to one revision string, and
 * holds the page arithmetic and key text that go with them. Storing either kind of value, or
 * looking up an anchor, first passes through adopt, which drops everything held for another
 * revision. Anchors leave one at a time in insertion order, while totals are dropped all together
 * when full. The page functions and argumentsKeyText touch no shared state and take no lock.
 */
#include "Database/BrowseSeekCache.h"

#include <algorithm>
#include <charconv>

namespace pax {

// The caller must already hold lock_: the mutex is not recursive, so locking here again would
// deadlock.
void BrowseSeekCache::adopt(const std::string& revision) {
    if (revision_ && *revision_ == revision) return;
    entries_.clear();
    order_.clear();
    counts_.clear();
    revision_ = revision;
}

std::optional<BrowseSeekCache::Anchor> BrowseSeekCache::anchor(const std::string& key,
                                                               const std::string& revision) {
    std::lock_guard guard(lock_);
    adopt(revision);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void BrowseSeekCache::storeAnchor(const Anchor& anchor, const std::string& key, const std::string& revision) {
    std::lock_guard guard(lock_);
    adopt(revision);
    const auto [it, inserted] = entries_.insert_or_assign(key, anchor);
    // Only a new key joins the queue, so order_ lists each key of entries_ once. Overwriting an
    // anchor keeps its old place, and lookups do not move it either: eviction is first in, first
    // out.
    if (inserted) order_.push_back(key);
    while (order_.size() > maximumAnchors) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

std::optional<std::int64_t> BrowseSeekCache::count(const std::string& key, const std::string& revision) {
    std::lock_guard guard(lock_);
    // Compares without adopting, so asking under another revision misses but leaves the stored
    // entries in place.
    if (!revision_ || *revision_ != revision) return std::nullopt;
    const auto it = counts_.find(key);
    if (it == counts_.end()) return std::nullopt;
    return it->second;
}

void BrowseSeekCache::storeCount(std::int64_t total, const std::string& key, const std::string& revision) {
    std::lock_guard guard(lock_);
    adopt(revision);
    // A new key arriving at the limit empties the map; replacing a known key does not grow it and
    // so spares the others.
    if (counts_.size() >= maximumCounts && !counts_.contains(key)) counts_.clear();
    counts_[key] = total;
}

std::size_t BrowseSeekCache::anchorCount() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::size_t BrowseSeekCache::totalCount() const {
    std::lock_guard guard(lock_);
    return counts_.size();
}

std::vector<std::int64_t> BrowseSeekCache::pagesNearestFirst(std::int64_t lower, std::int64_t upper,
                                                             std::int64_t pageSize) {
    if (pageSize < 1 || lower < 0 || upper <= lower) return {};
    // The last covered row is upper - 1. Rows [100, 500) with pages of 100 give middle 299, centre
    // 2 and the order 2, 1, 3, 4.
    const std::int64_t middle = lower + (upper - lower - 1) / 2;
    const std::int64_t centre = middle / pageSize;
    std::vector<std::int64_t> pages;
    for (std::int64_t page = lower / pageSize; page <= (upper - 1) / pageSize; ++page) pages.push_back(page);
    std::stable_sort(pages.begin(), pages.end(), [centre](std::int64_t a, std::int64_t b) {
        const auto da = a > centre ? a - centre : centre - a;
        const auto db = b > centre ? b - centre : centre - b;
        return da != db ? da < db : a < b;
    });
    return pages;
}

std::set<std::int64_t> BrowseSeekCache::pagesBeyondRadius(const std::set<std::int64_t>& pages,
                                                          const std::set<std::int64_t>& protectedPages,
                                                          std::int64_t centre, std::int64_t radius) {
    std::set<std::int64_t> result;
    for (const auto page : pages) {
        if (protectedPages.contains(page)) continue;
        const auto distance = page > centre ? page - centre : centre - page;
        // A page at exactly the radius is kept out of the result.
        if (distance > radius) result.insert(page);
    }
    return result;
}

// An integer 5, the text "a,b" and a null render as "3[i5;t3:a,b;n;]".
std::string argumentsKeyText(const Arguments& arguments) {
    std::string text;
    text += std::to_string(arguments.size());
    text += '[';
    for (const auto& argument : arguments) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    text += "n";
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    text += "i";
                    text += std::to_string(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    // Hexadecimal float: exact and independent of the locale.
                    char buffer[64];
                    const auto end =
                        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::hex).ptr;
                    text += "r";
                    // to_chars writes no terminating zero, so the end pointer bounds the text.
                    text.append(buffer, end);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    text += "t";
                    text += std::to_string(v.size());
                    text += ':';
                    text += v;
                } else {
                    static const char* digits = "0123456789abcdef";
                    text += "b";
                    text += std::to_string(v.size());
                    text += ':';
                    for (const auto byte : v) {
                        // High half of the byte first, two digits each; the length before the
                        // colon counts bytes, not digits.
                        text += digits[byte >> 4];
                        text += digits[byte & 0xf];
                    }
                }
            },
            argument);
        text += ';';
    }
    text += ']';
    return text;
}

}  // namespace pax
