/*
 * Keeps what lies between the first and last characters that are not slashes; inner slashes stay.
 */
#include "Platform/PathText.h"

namespace pax {

std::string trimSlashes(std::string_view path) {
    const auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = path.find_last_not_of('/');
    return std::string(path.substr(first, last - first + 1));
}

}  // namespace pax
