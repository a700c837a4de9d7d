/*
 * Holds text vectors in a hash map, each entry with its cost and the clock value of its last use.
 * Lookups and inserts advance that one clock under the mutex, so the smallest access value marks
 * the entry to evict. An insert checks the vector before it takes the lock, removes an older entry
 * for the same text, then evicts until the new one fits.
 */
#include "Embeddings/TextVectorCache.h"

#include <algorithm>
#include <cmath>

namespace pax {

std::optional<std::vector<float>> TextVectorCache::lookup(std::string_view text) {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(std::string(text));
    if (it == entries_.end()) return std::nullopt;
    it->second.access = ++clock_;
    return it->second.vector;
}

void TextVectorCache::insert(const std::vector<float>& vector, std::string_view text) {
    if (!std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); })) return;
    // A 20-byte text with 512 values costs 20 + 4 × 512 = 2068 bytes.
    const std::int64_t cost =
        static_cast<std::int64_t>(text.size()) + 4 * static_cast<std::int64_t>(vector.size());
    if (cost > byteLimit_) return;
    std::lock_guard guard(lock_);
    const std::string key(text);
    // The old entry leaves before the limits are checked, so its bytes do not count against its
    // own replacement.
    if (const auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= it->second.cost;
        entries_.erase(it);
    }
    while (!entries_.empty() &&
           (bytes_ + cost > byteLimit_ || static_cast<std::int64_t>(entries_.size()) >= countLimit_)) {
        // A linear scan, cheap while the count limit is small.
        const auto oldest =
            std::min_element(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) { return a.second.access < b.second.access; });
        bytes_ -= oldest->second.cost;
        entries_.erase(oldest);
    }
    entries_[key] = Entry{vector, cost, ++clock_};
    bytes_ += cost;
}

std::int64_t TextVectorCache::count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(entries_.size());
}

std::int64_t TextVectorCache::bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

}  // namespace pax
