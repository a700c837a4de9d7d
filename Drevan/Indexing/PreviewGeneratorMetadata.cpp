// The rules that turn an image's property dictionary into catalogue facts.

#include "Indexing/PreviewGenerator.h"
#include "Sources/PlausibleDate.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>

namespace pax {

// Text and arrays give nothing. Integers beyond 2^53 may be rounded, so whole numbers that must
// stay exact go through exactInteger.
std::optional<double> PropertyValue::number() const {
    if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// Accepts a double only when nothing is lost: 3.0 gives 3, while 3.5, NaN and infinity give
// nothing.
std::optional<std::int64_t> PropertyValue::exactInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (auto* d = std::get_if<double>(&value)) {
        // 2^63 itself is not representable; everything below it converts.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
            *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

namespace {

// The pointer leads into the map and is valid only as long as that entry is; null means the key is
// absent.
const PropertyValue* lookup(const PropertyMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A missing group reads the same as a missing key, so callers need not test for the group.
const PropertyValue* lookup(const std::optional<PropertyMap>& map, const char* key) {
    return map ? lookup(*map, key) : nullptr;
}

// A template so that it takes both the plain top-level map and the optional groups, with lookup
// choosing the overload. Zero and negative values count as missing, since they cannot be a size.
template <class Map>
std::optional<std::int64_t> positiveInteger(const Map& map, const char* key) {
    const PropertyValue* value = lookup(map, key);
    if (!value) return std::nullopt;
    auto integer = value->exactInteger();
    if (!integer || *integer <= 0) return std::nullopt;
    return integer;
}

// Strips a fixed ASCII set at both ends, independent of the locale. Text made only of such
// characters becomes an empty string.
std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A blank tag yields an empty string and an absent or non-text one nullopt. The generator's camera
// test depends on that difference, so folding the two together would change which images are
// skipped.
std::optional<std::string> trimmedText(const std::optional<PropertyMap>& map, const char* key) {
    const PropertyValue* value = lookup(map, key);
    if (!value || !value->text()) return std::nullopt;
    return trimmed(*value->text());
}

std::optional<double> numberValue(const std::optional<PropertyMap>& map, const char* key) {
    const PropertyValue* value = lookup(map, key);
    if (!value) return std::nullopt;
    return value->number();
}

}  // namespace

// Prefers a complete pair from one group over mixing two. With a top-level width of 4000 and
// height 0, an EXIF pair of 4000 x 3000 is used; without a full EXIF pair the result is 4000 and
// no height.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> PreviewGenerator::pixelDimensions(
    const ImageProperties& properties) {
    auto width = positiveInteger(properties.top, "PixelWidth");
    auto height = positiveInteger(properties.top, "PixelHeight");
    if (width && height) return {width, height};
    auto exifWidth = positiveInteger(properties.exif, "PixelXDimension");
    auto exifHeight = positiveInteger(properties.exif, "PixelYDimension");
    if (exifWidth && exifHeight) return {exifWidth, exifHeight};
    return {width, height};
}

std::optional<Date> PreviewGenerator::plausibleCaptureDate(std::optional<Date> date, Date reference) {
    return pax::plausibleCaptureDate(date, reference);
}

// Collects the first six whole numbers between colons and spaces: "2023:07:14 09:05:30" gives
// 2023, 7, 14, 9, 5, 30. A piece that is not a whole number is skipped, so "30.5" in last place
// leaves five and the result is nothing, as for a date without a time. Text after the sixth number
// is ignored.
std::optional<Date> PreviewGenerator::exifCaptureDate(std::string_view text, Date reference) {
    std::vector<std::int64_t> numbers;
    std::size_t position = 0;
    while (position < text.size() && numbers.size() < 6) {
        std::size_t end = position;
        while (end < text.size() && text[end] != ':' && text[end] != ' ') ++end;
        if (end > position) {
            std::string_view piece = text.substr(position, end - position);
            std::string_view digits = piece;
            // from_chars does not take a leading plus, so it is removed here. The test below then
            // refuses "+-5", which would otherwise pass as -5.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            std::int64_t value = 0;
            auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (!digits.empty() && error == std::errc() && ptr == digits.data() + digits.size() &&
                !(piece.front() == '+' && !digits.empty() && digits.front() == '-'))
                numbers.push_back(value);
        }
        // Steps over the separator; after the last piece this lies past the end and stops the
        // loop. Runs of separators give empty pieces, which add nothing.
        position = end + 1;
    }
    if (numbers.size() < 6) return std::nullopt;
    // Bounds the values before the subtractions and the casts to int, which could otherwise
    // overflow or change the number.
    for (std::int64_t n : numbers)
        if (n < INT_MIN / 2 || n > INT_MAX / 2) return std::nullopt;
    if (numbers[0] - 1900 < INT_MIN / 2 || numbers[0] - 1900 > INT_MAX / 2) return std::nullopt;

    // EXIF times carry no zone: they are local wall-clock times. mktime resolves
    // out-of-range fields leniently the way a calendar does (month 13 is next January).
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so July 2023 becomes 123 and 6.
    fields.tm_year = static_cast<int>(numbers[0] - 1900);
    fields.tm_mon = static_cast<int>(numbers[1] - 1);
    fields.tm_mday = static_cast<int>(numbers[2]);
    fields.tm_hour = static_cast<int>(numbers[3]);
    fields.tm_min = static_cast<int>(numbers[4]);
    fields.tm_sec = static_cast<int>(numbers[5]);
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    fields.tm_isdst = -1;
    // A marker for the failure test: mktime sets the weekday to 0 to 6 on success. Its return
    // value of -1 is not proof by itself, as it is also the valid second before the epoch.
    fields.tm_wday = -1;
    std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) && fields.tm_wday == -1) return std::nullopt;
    Date date{std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000)};
    return plausibleCaptureDate(date, reference);
}

// Writes only the values that exist, in the fixed order latitude, longitude, software, because
// ordered_json keeps insertion order. Nothing to write gives nullopt and not an empty object.
std::optional<std::string> PreviewGenerator::makeMetadataJSON(const ImageProperties& properties) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto coordinate = [&](const char* valueKey, const char* referenceKey, const char* negative,
                          const char* name) {
        const PropertyValue* value = lookup(properties.gps, valueKey);
        if (!value || !value->number()) return;
        double number = *value->number();
        const PropertyValue* reference = lookup(properties.gps, referenceKey);
        // Only an exact match changes the sign: 33.9 with "S" becomes -33.9, while a missing or
        // different reference leaves the number as stored.
        if (reference && reference->text() && *reference->text() == negative) number = -number;
        // JSON cannot express NaN or infinity, so such a coordinate is left out. Zero is a valid
        // position and is kept.
        if (!std::isfinite(number)) return;
        object[name] = number;
    };
    coordinate("Latitude", "LatitudeRef", "S", "gpsLatitude");
    coordinate("Longitude", "LongitudeRef", "W", "gpsLongitude");
    if (auto software = trimmedText(properties.tiff, "Software"); software && !software->empty())
        object["software"] = *software;
    if (object.empty()) return std::nullopt;
    try {
        // Compact, on one line. Strict handling throws when the software text is not valid UTF-8,
        // and then the whole JSON is given up, coordinates included.
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Fills each field on its own, so a missing or unusable property leaves just that field empty. The
// reference date serves only the plausibility window of the capture date.
PreviewGenerator::ParsedMetadata PreviewGenerator::parseMetadata(const ImageProperties& properties,
                                                                 Date reference) {
    ParsedMetadata parsed;
    std::tie(parsed.pixelWidth, parsed.pixelHeight) = pixelDimensions(properties);
    if (const PropertyValue* date = lookup(properties.exif, "DateTimeOriginal"); date && date->text())
        parsed.capturedAt = exifCaptureDate(*date->text(), reference);
    parsed.cameraMake = trimmedText(properties.tiff, "Make");
    parsed.cameraModel = trimmedText(properties.tiff, "Model");
    parsed.lensModel = trimmedText(properties.exif, "LensModel");
    if (const PropertyValue* ratings = lookup(properties.exif, "ISOSpeedRatings");
        ratings && ratings->array() && !ratings->array()->empty()) {
        // The integer value of a number, truncated as a platform number's
        // integer value is.
        double value = ratings->array()->front();
        // Converting a double outside the int64 range is undefined, so the limits sit just inside
        // 2^63. Only the first rating is used, and 125.9 becomes 125.
        if (std::isfinite(value) && value >= -9.2e18 && value <= 9.2e18)
            parsed.iso = static_cast<std::int64_t>(value);
    }
    parsed.aperture = numberValue(properties.exif, "FNumber");
    parsed.focalLength = numberValue(properties.exif, "FocalLength");
    parsed.shutterSeconds = numberValue(properties.exif, "ExposureTime");
    if (const PropertyValue* orientation = lookup(properties.top, "Orientation"))
        parsed.orientation = orientation->exactInteger();
    parsed.metadataJSON = makeMetadataJSON(properties);
    return parsed;
}

}  // namespace pax
