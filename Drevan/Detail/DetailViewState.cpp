/*
 * Maps the shared view choices onto settings and pane filters. The two write functions and
 * resetView save the settings after each change, while isNonDefaultView and resetView work as a
 * pair: one tells whether there is anything to undo, the other undoes it.
 */
#include "Detail/DetailViewState.h"

#include "Browse/BrowsePager.h"
#include "Database/PhotoSort.h"
#include "Database/ScannedFile.h"
#include "Store/AppSettings.h"

namespace pax {

std::vector<QString> extensionsForMediaType(const std::vector<QString>& available, MediaFilter mediaType) {
    if (mediaType == MediaFilter::all) return available;
    const auto& videos = videoFileExtensions();
    std::vector<QString> result;
    for (const auto& extension : available) {
        // Only the lookup is lower-cased; the entry is returned as spelled, since selections match
        // on the exact text. For photos the test reads "video == false", so one comparison serves
        // both types.
        const bool video = videos.contains(extension.toLower().toStdString());
        if (video == (mediaType == MediaFilter::videos)) result.push_back(extension);
    }
    return result;
}

void writeMediaType(AppSettings& settings, MediaFilter mediaType) {
    settings.setBrowseMediaType(mediaType);
    settings.save();
}

void writeIncludePhotosLibrary(AppSettings& settings, bool include) {
    settings.setIncludePhotosLibrary(include);
    settings.save();
}

bool isNonDefaultView(const BrowsePager& pane, const AppSettings& settings) {
    if (pane.hasActiveFilters()) return true;
    if (!settings.includePhotosLibrary()) return true;
    const auto sort = settings.browseSort();
    // Relevance is the default while searching; outside a search, captureNewest counts as default
    // too.
    if (pane.isSearching()) return sort != PhotoSort::relevance;
    return sort != PhotoSort::relevance && sort != PhotoSort::captureNewest;
}

void resetView(BrowsePager& pane, AppSettings& settings) {
    settings.setBrowseSort(PhotoSort::relevance);
    settings.save();
    settings.setBrowseMediaType(MediaFilter::all);
    settings.save();
    settings.setIncludePhotosLibrary(true);
    settings.save();
    const auto& extensions = pane.availableExtensions();
    const auto& cameras = pane.availableCameras();
    const auto& lenses = pane.availableLenses();
    // No filter means all available values selected, not an empty set.
    pane.setSelectedExtensions({extensions.begin(), extensions.end()});
    pane.setSelectedCameras({cameras.begin(), cameras.end()});
    pane.setSelectedLenses({lenses.begin(), lenses.end()});
    pane.setDateRange(std::nullopt, std::nullopt);
}

}  // namespace pax
