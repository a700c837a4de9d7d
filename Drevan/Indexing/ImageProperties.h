#pragma once

// The property dictionary of one image as the metadata rules read it: top-level
// values plus EXIF, TIFF and GPS sub-dictionaries, keyed by the decoder's usual
// names ("PixelWidth", "DateTimeOriginal", "Make", "Latitude", ...). A reader
// (ImagePropertyReader) fills it from the file's EXIF and XMP; the rules never
// look anywhere else, so tests can hand them any dictionary.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pax {

struct PropertyValue;
using PropertyArray = std::vector<double>;
using PropertyMap = std::map<std::string, PropertyValue>;

struct PropertyValue {
    // Integers and reals are both "numbers"; an integer read from a real only
    // when the real converts exactly.
    std::variant<std::int64_t, double, std::string, PropertyArray> value;

    PropertyValue() : value(std::int64_t{0}) {}
    PropertyValue(std::int64_t v) : value(v) {}
    PropertyValue(int v) : value(std::int64_t{v}) {}
    PropertyValue(double v) : value(v) {}
    PropertyValue(std::string v) : value(std::move(v)) {}
    PropertyValue(const char* v) : value(std::string(v)) {}
    PropertyValue(PropertyArray v) : value(std::move(v)) {}

    bool isNumber() const { return value.index() == 0 || value.index() == 1; }
    std::optional<double> number() const;
    std::optional<std::int64_t> exactInteger() const;
    const std::string* text() const { return std::get_if<std::string>(&value); }
    const PropertyArray* array() const { return std::get_if<PropertyArray>(&value); }
};

struct ImageProperties {
    PropertyMap top;
    // Absent and empty mean the same to the rules.
    std::optional<PropertyMap> exif;
    std::optional<PropertyMap> tiff;
    std::optional<PropertyMap> gps;
};

}  // namespace pax
