#pragma once

// Numbers written for machines, in the C locale whatever the process locale.
//
// The integer pair is the one form of the remote protocol's meta numbers
// ("photoID", "offset", "length", "maxPixel"): an optional "-" and decimal
// digits without leading zeros. The reader refuses anything else (signs,
// spaces, "007", "-0", "1e3", a value outside 64 bits).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pax {

std::string formatDecimal(std::int64_t value);
std::optional<std::int64_t> parseDecimal(std::string_view text);

// The shortest text that reads back to the same double ("0.5", "1e-07");
// nothing for a value that is not finite.
std::optional<std::string> formatDouble(double value);
// A finite double in plain C syntax ("-1.5", "2e3"); nothing for any other text.
std::optional<double> parseDouble(std::string_view text);

}  // namespace pax
