#pragma once

#include "Platform/Date.h"

#include <optional>

namespace pax {

// The window of dates the system believes for a capture or file date: not
// before 1826-01-12 00:00:00 UTC and not more than 3,650 days after the
// reference time, both ends included. Anything outside is absent.
std::optional<Date> plausibleCaptureDate(std::optional<Date> date, Date reference);

}  // namespace pax
