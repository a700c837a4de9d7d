#pragma once

#include "Platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pax {

struct Photo;

// What an image file says about itself: its size, capture date, camera and
// exposure. Metadata readers fill it; a photo row stores it column for column.
struct CaptureMetadata {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<Date> capturedAt;
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lensModel;
    std::optional<std::int64_t> iso;
    std::optional<double> aperture;
    std::optional<double> focalLength;
    std::optional<double> shutterSeconds;
    std::optional<std::int64_t> orientation;
    std::optional<std::string> metadataJSON;

    // Writes every field into the photo's column of the same name, absent ones too.
    void applyTo(Photo& photo) const;
};

}  // namespace pax
