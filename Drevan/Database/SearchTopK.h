#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pax {

// Bounded selection of the best hits with at most one hit per key. A hit is
// worse than another when its score is lower, or equal with a larger id. The
// entries stay in insertion order until the list first fills, then form a
// min-heap with the worst entry at the root. The owner reads `heap()` and puts
// it into its own final order.
class SearchTopK {
public:
    struct Entry {
        std::int64_t key = 0;
        std::int64_t id = 0;
        float score = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit SearchTopK(std::int64_t limit);

    void reserve(std::size_t count);
    // Offers one hit; non-finite scores and a limit of 0 or less keep nothing.
    void insert(std::int64_t key, std::int64_t id, float score);

    const std::vector<Entry>& heap() const { return heap_; }
    std::int64_t limit() const { return limit_; }
    bool heapified() const { return heapified_; }

private:
    static bool worse(const Entry& x, const Entry& y) {
        return x.score < y.score || (x.score == y.score && x.id > y.id);
    }
    void siftDown(std::size_t index);

    std::int64_t limit_;
    std::vector<Entry> heap_;
    std::unordered_map<std::int64_t, std::size_t> positions_;
    bool heapified_ = false;
};

}  // namespace pax
