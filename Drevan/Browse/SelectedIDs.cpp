#include "Browse/SelectedIDs.h"

#include <algorithm>
#include <bit>

namespace pax {

SelectedIDs::SelectedIDs(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    if (ids_.empty()) return;
    // About 16 bits per id: roughly one unselected cell in 16 goes on to the search.
    const std::size_t bits = std::bit_ceil(std::max<std::size_t>(64, ids_.size() * 16));
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(bits));
    filter_.assign(bits / 64, 0);
    for (const auto id : ids_) {
        const auto slot = slotOf(id);
        filter_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
}

bool SelectedIDs::containsExactly(std::int64_t id) const {
    return std::binary_search(ids_.begin(), ids_.end(), id);
}

}  // namespace pax
