#pragma once

#include <filesystem>

namespace pax {

// The application's read-only resources: "resources" beside the executable, else
// the source tree's (development builds and tests). PAXELLON_RESOURCES overrides both.
std::filesystem::path resourcesFolder();

}  // namespace pax
