#pragma once

#include <string>
#include <string_view>

namespace pax {

// The path without its leading and trailing slashes ("/a/b/" → "a/b"; "///" → "").
std::string trimSlashes(std::string_view path);

}  // namespace pax
