#pragma once

// The selected record ids as the grids read them: once per visible cell, for
// its key and its marks. Nearly every cell is unselected, so a bit per hashed
// id answers most of them at once; only a set bit goes on to a search of the
// ids. A hash set's probe (a division and a chain walk whose length the
// processor cannot guess) cost about as much as the record lookup every search
// key also makes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pax {

class SelectedIDs {
public:
    SelectedIDs() = default;
    explicit SelectedIDs(std::vector<std::int64_t> ids);
    SelectedIDs(std::initializer_list<std::int64_t> ids) : SelectedIDs(std::vector<std::int64_t>(ids)) {}

    bool contains(std::int64_t id) const {
        if (ids_.empty()) return false;
        const auto slot = slotOf(id);
        if (((filter_[slot / 64] >> (slot % 64)) & 1) == 0) return false;
        return containsExactly(id);
    }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }

private:
    std::size_t slotOf(std::int64_t id) const {
        // Fibonacci hashing: the product's top bits, so neighbouring ids spread.
        return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    bool containsExactly(std::int64_t id) const;

    std::vector<std::int64_t> ids_;  // sorted, no repeats
    std::vector<std::uint64_t> filter_;
    unsigned shift_ = 63;
};

}  // namespace pax
