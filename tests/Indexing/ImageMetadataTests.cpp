/*
 * Checks how PreviewGenerator turns an image's property maps into capture dates, pixel sizes,
 * camera facts and a JSON text of extra metadata. Nothing is decoded here: the tests hand-build
 * strings and ImageProperties and compare the results with fixed numbers. A fixed reference date
 * stands in for the present, so the plausible-date window doesn't move with the clock. EXIF times
 * are read as local time, so the date test pins the process's TZ through a scope guard.
 */
#include "Indexing/PreviewGenerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

using namespace pax;

namespace {

// Runs the body with TZ set, restoring it afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The old value is copied into a string before setenv, because the pointer from getenv may
        // no longer be valid once the environment changes.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // The C library caches the zone, so tzset has to follow each change of TZ.
        tzset();
    }
    ~TimeZone() {
        // saved_ stays empty when TZ was not set. Setting TZ to an empty string would mean UTC
        // rather than the system's own zone, so the variable is removed.
        if (saved_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_.c_str(), 1);
        tzset();
    }

private:
    std::string saved_;
};

Date utc(std::int64_t seconds) {
    return Date{std::chrono::milliseconds(seconds * 1000)};
}
const Date reference = utc(1'700'000'000);  // 2023-11-14

}  // namespace

TEST(ImageMetadata, ExifDatesAreLocalTimeAndNeedSixNumbers) {
    // POSIX zone strings count hours west of UTC, so "-2" lies two hours east: 18:30:05 local is
    // 16:30:05 UTC.
    TimeZone zone("EET-2");  // UTC+2 all year
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;  // seconds since 1970 UTC
    } cases[] = {
        {"2021:07:04 18:30:05", 1625416205},        // 16:30:05 UTC
        {"2021:07:04", std::nullopt},               // three numbers only
        {"0000:00:00 00:00:00", std::nullopt},      // resolves far before 1826
        {"2021:07:04 18:30:05+02:00", 1625416200},  // "05+02" is skipped: seconds 0 from the next piece
        {"2021:13:01 00:00:00", 1640988000},        // month 13 is next January
        {"  2021:07:04   18:30:05  ", 1625416205},  // empty pieces dropped
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        auto date = PreviewGenerator::exifCaptureDate(c.text, reference);
        if (c.expected)
            EXPECT_EQ(date, utc(*c.expected)) << c.text;
        else
            EXPECT_FALSE(date.has_value()) << c.text;
    }
}

// The upper end is 315,360,000 seconds, or 3,650 days, after the reference. One second outside
// either end is refused, and so is an absent date.
TEST(ImageMetadata, PlausibleWindowIncludesBothEnds) {
    const std::int64_t lower = -4'543'257'600;
    EXPECT_FALSE(PreviewGenerator::plausibleCaptureDate(utc(lower - 1), reference));
    EXPECT_TRUE(PreviewGenerator::plausibleCaptureDate(utc(lower), reference));
    EXPECT_TRUE(
        PreviewGenerator::plausibleCaptureDate(reference + std::chrono::seconds(315'360'000), reference));
    EXPECT_FALSE(
        PreviewGenerator::plausibleCaptureDate(reference + std::chrono::seconds(315'360'001), reference));
    EXPECT_FALSE(PreviewGenerator::plausibleCaptureDate(std::nullopt, reference));
}

// EXIF replaces the top-level pair only as a whole. With width 6000 alone on top and only
// PixelXDimension in EXIF, the width stays 6000 and the height stays absent. Each value must be a
// positive whole number: 640.0 passes, while 480.5, 0, -1 and the text "640" do not.
TEST(ImageMetadata, PixelSizeFallsBackToExifOnlyWhenBothAreThere) {
    struct Case {
        PropertyMap top;
        std::optional<PropertyMap> exif;
        std::optional<std::int64_t> width, height;
    } cases[] = {
        {{{"PixelWidth", 6000}, {"PixelHeight", 4000}},
         PropertyMap{{"PixelXDimension", 10}, {"PixelYDimension", 10}},
         6000,
         4000},
        {{{"PixelWidth", 6000}},
         PropertyMap{{"PixelXDimension", 6000}, {"PixelYDimension", 4000}},
         6000,
         4000},
        {{{"PixelWidth", 6000}}, PropertyMap{{"PixelXDimension", 6000}}, 6000, std::nullopt},
        {{{"PixelWidth", 0}, {"PixelHeight", -1}}, std::nullopt, std::nullopt, std::nullopt},
        {{{"PixelWidth", 640.0}, {"PixelHeight", 480.5}}, std::nullopt, 640, std::nullopt},
        {{{"PixelWidth", "640"}, {"PixelHeight", 480}}, std::nullopt, std::nullopt, 480},
    };
    for (const auto& c : cases) {
        ImageProperties p;
        p.top = c.top;
        p.exif = c.exif;
        auto [w, h] = PreviewGenerator::pixelDimensions(p);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(ImageMetadata, ParsesCameraFactsAndTrimsTexts) {
    ImageProperties p;
    p.top = {{"Orientation", 6}};
    p.tiff = PropertyMap{{"Make", "  Canon \n"}, {"Model", "   "}, {"Software", "  "}};
    // Values of the wrong kind are dropped without failing the parse: a numeric LensModel gives no
    // lens, and a numeric DateTimeOriginal gives no capture date. The ISO list yields its first
    // element, 100.
    p.exif = PropertyMap{{"LensModel", 42},       {"ISOSpeedRatings", PropertyArray{100, 200}},
                         {"FNumber", 2.8},        {"FocalLength", 50},
                         {"ExposureTime", 0.004}, {"DateTimeOriginal", 20210704}};
    auto m = PreviewGenerator::parseMetadata(p, reference);
    EXPECT_EQ(m.cameraMake, "Canon");
    EXPECT_EQ(m.cameraModel, "");  // empty, not absent
    EXPECT_FALSE(m.lensModel);     // wrong kind
    EXPECT_EQ(m.iso, 100);
    EXPECT_EQ(m.aperture, 2.8);
    EXPECT_EQ(m.focalLength, 50.0);
    EXPECT_EQ(m.shutterSeconds, 0.004);
    EXPECT_EQ(m.orientation, 6);
    EXPECT_FALSE(m.capturedAt);
    EXPECT_FALSE(m.metadataJSON);  // software of spaces, no GPS

    // An empty list has no first element, so the ISO must come out absent.
    p.exif->at("ISOSpeedRatings") = PropertyArray{};
    EXPECT_FALSE(PreviewGenerator::parseMetadata(p, reference).iso);
}

TEST(ImageMetadata, MetadataJSONCarriesSignedCoordinatesAndSoftware) {
    // Only a capital S or W makes a coordinate negative; the lowercase "s" and "w" rows keep their
    // positive sign.
    struct Case {
        const char* latitudeRef;
        const char* longitudeRef;
        double latitude, longitude;
    } cases[] = {{"S", "W", -48.8584, -2.2945}, {"s", "E", 48.8584, 2.2945}, {"N", "w", 48.8584, 2.2945}};
    for (const auto& c : cases) {
        ImageProperties p;
        p.gps = PropertyMap{{"Latitude", 48.8584},
                            {"LatitudeRef", c.latitudeRef},
                            {"Longitude", 2.2945},
                            {"LongitudeRef", c.longitudeRef}};
        p.tiff = PropertyMap{{"Software", " GIMP 2.4.5 "}};
        auto json = PreviewGenerator::makeMetadataJSON(p);
        ASSERT_TRUE(json);
        // Parsing the text back compares values, so key order and number formatting don't matter.
        auto object = nlohmann::json::parse(*json);
        EXPECT_DOUBLE_EQ(object["gpsLatitude"].get<double>(), c.latitude);
        EXPECT_DOUBLE_EQ(object["gpsLongitude"].get<double>(), c.longitude);
        EXPECT_EQ(object["software"], "GIMP 2.4.5");
    }
}
