#pragma once

// The order of a browse. Stored and exchanged as the case name; parsing is exact
// and case-sensitive, and callers choose their own fallback when it gives nothing.

#include <optional>
#include <string_view>
#include <vector>

namespace pax {

enum class PhotoSort {
    relevance,
    dateAddedNewest,
    dateAddedOldest,
    captureNewest,
    captureOldest,
    nameAZ,
    nameZA,
    largest,
    smallest,
};

std::string_view rawValue(PhotoSort sort);
std::optional<PhotoSort> photoSortFromRawValue(std::string_view text);
// Every case, in declaration order.
const std::vector<PhotoSort>& allPhotoSorts();

}  // namespace pax
