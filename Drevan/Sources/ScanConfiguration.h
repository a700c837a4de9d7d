#pragma once

#include <set>
#include <string>

namespace pax {

// What a walk of an archive yields and which folders it leaves alone.
struct ScanConfiguration {
    // Lower-case extensions without the dot.
    std::set<std::string> allowedExtensions;
    // Single folder names, exact case, never entered.
    std::set<std::string> ignoredDirectoryNames;
    // Carried for the processing stage; the walk does not read it.
    bool ignoreNonCameraImages = false;
    // Folders under the root, no leading or trailing "/", left out with everything below.
    std::set<std::string> excludedRelativePaths;

    bool operator==(const ScanConfiguration&) const = default;
};

}  // namespace pax
