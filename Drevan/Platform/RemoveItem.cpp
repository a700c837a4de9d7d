/*
 * Deletes a file or folder tree without throwing on filesystem errors; an empty path does nothing.
 */
#include "Platform/RemoveItem.h"

#include <system_error>

namespace pax {

void removeItemIfPresent(const std::filesystem::path& item) noexcept {
    if (item.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(item, ignored);
}

}  // namespace pax
