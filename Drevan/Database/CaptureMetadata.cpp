/*
 * Copies metadata onto a photo by plain assignment with no merging, so an absent value replaces
 * whatever the photo held before and nothing stale survives.
 */
#include "Database/CaptureMetadata.h"

#include "Database/Photo.h"

namespace pax {

void CaptureMetadata::applyTo(Photo& photo) const {
    photo.pixelWidth = pixelWidth;
    photo.pixelHeight = pixelHeight;
    photo.capturedAt = capturedAt;
    photo.cameraMake = cameraMake;
    photo.cameraModel = cameraModel;
    photo.lensModel = lensModel;
    photo.iso = iso;
    photo.aperture = aperture;
    photo.focalLength = focalLength;
    photo.shutterSeconds = shutterSeconds;
    photo.orientation = orientation;
    photo.metadataJSON = metadataJSON;
}

}  // namespace pax
