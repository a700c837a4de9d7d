#include "Database/PhotoSort.h"

namespace pax {

std::string_view rawValue(PhotoSort sort) {
    switch (sort) {
        case PhotoSort::relevance:
            return "relevance";
        case PhotoSort::dateAddedNewest:
            return "dateAddedNewest";
        case PhotoSort::dateAddedOldest:
            return "dateAddedOldest";
        case PhotoSort::captureNewest:
            return "captureNewest";
        case PhotoSort::captureOldest:
            return "captureOldest";
        case PhotoSort::nameAZ:
            return "nameAZ";
        case PhotoSort::nameZA:
            return "nameZA";
        case PhotoSort::largest:
            return "largest";
        case PhotoSort::smallest:
            return "smallest";
    }
    return "relevance";
}

const std::vector<PhotoSort>& allPhotoSorts() {
    static const std::vector<PhotoSort> all{
        PhotoSort::relevance,     PhotoSort::dateAddedNewest, PhotoSort::dateAddedOldest,
        PhotoSort::captureNewest, PhotoSort::captureOldest,   PhotoSort::nameAZ,
        PhotoSort::nameZA,        PhotoSort::largest,         PhotoSort::smallest};
    return all;
}

std::optional<PhotoSort> photoSortFromRawValue(std::string_view text) {
    for (const auto sort : allPhotoSorts())
        if (rawValue(sort) == text) return sort;
    return std::nullopt;
}

}  // namespace pax
