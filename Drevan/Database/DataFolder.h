#pragma once

#include <filesystem>

namespace pax {

// The application data folder (~/.local/share/Drevan), or the per-run test data
// folder under a test host; created with its parents when missing. Throws
// FileSystemError. Safe from any thread.
std::filesystem::path applicationDataDirectory();

// "VideoPlaybackProxies" inside the application data folder, created when missing.
std::filesystem::path videoPlaybackProxiesDirectory();

}  // namespace pax
