#pragma once

// The pane's view choices that the toolbar and the filter popover share: the
// media type and sources bindings, the extensions offered for a media type,
// whether the view differs from the default one, and the reset back to it.

#include "Database/MediaFilter.h"

#include <QString>

#include <vector>

namespace pax {

class AppSettings;
class BrowsePager;

// The extensions of `available` that fit the media type, in their order;
// compared lower-cased against the video extensions.
std::vector<QString> extensionsForMediaType(const std::vector<QString>& available, MediaFilter mediaType);
// Writes when different, saves in every case.
void writeMediaType(AppSettings& settings, MediaFilter mediaType);
void writeIncludePhotosLibrary(AppSettings& settings, bool include);
// The view is not "all media, no filters, newest first".
bool isNonDefaultView(const BrowsePager& pane, const AppSettings& settings);
// Back to the default view; the settings are saved once after each of the three.
void resetView(BrowsePager& pane, AppSettings& settings);

}  // namespace pax
