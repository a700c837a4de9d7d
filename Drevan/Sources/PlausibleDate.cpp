/*
 * Passes a date through unchanged or turns it into nothing; the lower limit is fixed, the upper
 * one moves with the reference time.
 */
#include "Sources/PlausibleDate.h"

namespace pax {

std::optional<Date> plausibleCaptureDate(std::optional<Date> date, Date reference) {
    using namespace std::chrono;
    if (!date) return std::nullopt;
    static constexpr Date earliest{duration_cast<milliseconds>(seconds(-4'543'257'600LL))};
    const Date latest = reference + duration_cast<milliseconds>(seconds(315'360'000LL));
    if (*date < earliest || *date > latest) return std::nullopt;
    return date;
}

}  // namespace pax
