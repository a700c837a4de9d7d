#pragma once

#include <QString>

#include <cstdint>

namespace pax {

// The one way a byte count is shown to users: decimal units (1 kB = 1000
// bytes), one decimal below 10 of a unit and none above, the locale's decimal
// separator:
// "0 bytes", "1 byte", "999 bytes", "1 kB", "1.5 MB", "500 MB", "12 GB".
// Negative counts show as their magnitude with a minus sign.
QString formattedByteCount(std::int64_t bytes);

}  // namespace pax
