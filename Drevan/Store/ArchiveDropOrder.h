#pragma once

// Where a drop of sidebar rows puts archives in the stored order.

#include "Store/StoreRecords.h"

#include <cstddef>
#include <set>

namespace pax {

// The stored order after dropping the rows at `sourceOffsets` at
// `destinationOffset`: exactly the dropped rows' archives move, in stored
// order, in front of the first row at or after the destination that stays put,
// else to the end. Archives that are no row (nested ones) keep their place.
// topLevel: the rows' archive ids in row order.
IDList archiveOrderAfterDrop(const IDList& stored, const IDList& topLevel,
                             const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset);

}  // namespace pax
