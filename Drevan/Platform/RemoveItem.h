#pragma once

#include <filesystem>

namespace pax {

// Deletes a temporary file or folder (with its contents); every error is
// ignored, a missing item included.
void removeItemIfPresent(const std::filesystem::path& item) noexcept;

}  // namespace pax
