#include "Database/MediaFilter.h"

namespace pax {

std::string_view rawValue(MediaFilter filter) {
    switch (filter) {
        case MediaFilter::all:
            return "all";
        case MediaFilter::photos:
            return "photos";
        case MediaFilter::videos:
            return "videos";
    }
    return "all";
}

const std::vector<MediaFilter>& allMediaFilters() {
    static const std::vector<MediaFilter> all{MediaFilter::all, MediaFilter::photos, MediaFilter::videos};
    return all;
}

std::optional<MediaFilter> mediaFilterFromRawValue(std::string_view text) {
    for (const auto filter : allMediaFilters())
        if (rawValue(filter) == text) return filter;
    return std::nullopt;
}

}  // namespace pax
