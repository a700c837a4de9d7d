#pragma once

// What kind of media a browse shows. Stored and exchanged (settings, remote
// requests) as the case name; parsing is exact and case-sensitive, and callers
// choose their own fallback when it gives nothing.

#include <optional>
#include <string_view>
#include <vector>

namespace pax {

enum class MediaFilter { all, photos, videos };

std::string_view rawValue(MediaFilter filter);
std::optional<MediaFilter> mediaFilterFromRawValue(std::string_view text);
// Every case, in declaration order.
const std::vector<MediaFilter>& allMediaFilters();

}  // namespace pax
