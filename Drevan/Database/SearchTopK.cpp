/*
 * Keeps the best hits, one per key, by updating a key's entry in place or evicting the worst.
 * positions_ maps each key to its index in heap_, so the two must change together.
 */
#include "Database/SearchTopK.h"

#include <cmath>

namespace pax {

SearchTopK::SearchTopK(std::int64_t limit) : limit_(limit) {}

void SearchTopK::reserve(std::size_t count) {
    heap_.reserve(count);
    positions_.reserve(count);
}

void SearchTopK::insert(std::int64_t key, std::int64_t id, float score) {
    if (limit_ <= 0 || !std::isfinite(score)) return;
    const Entry offered{key, id, score};
    if (const auto it = positions_.find(key); it != positions_.end()) {
        const std::size_t at = it->second;
        if (worse(heap_[at], offered)) {
            heap_[at] = offered;
            // A replacement is better than what it replaces, so in a worst-first heap it can only
            // move down. Before the heap is formed, order does not matter.
            if (heapified_) siftDown(at);
        }
        return;
    }
    if (static_cast<std::int64_t>(heap_.size()) < limit_) {
        positions_[key] = heap_.size();
        heap_.push_back(offered);
        return;
    }
    if (!heapified_) {
        // Starts at the last parent, as leaves are already heaps: 5 entries sift index 1, then 0.
        for (std::size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
        heapified_ = true;
    }
    if (worse(heap_[0], offered)) {
        positions_.erase(heap_[0].key);
        heap_[0] = offered;
        positions_[key] = 0;
        siftDown(0);
    }
}

void SearchTopK::siftDown(std::size_t index) {
    const Entry entry = heap_[index];
    const std::size_t count = heap_.size();
    std::size_t child = 2 * index + 1;
    while (child < count) {
        if (child + 1 < count && worse(heap_[child + 1], heap_[child])) ++child;
        if (!worse(heap_[child], entry)) break;
        heap_[index] = heap_[child];
        positions_[heap_[index].key] = index;
        index = child;
        child = 2 * index + 1;
    }
    heap_[index] = entry;
    positions_[entry.key] = index;
}

}  // namespace pax
