#pragma once

// The photo canvas's geometry as plain functions: the fitted scale, the
// image's rectangle, zooming around an anchor and keeping the pan inside the
// image's edges. View coordinates with y growing downwards; `pan` is the
// image centre's offset from the view centre.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace pax::canvas {

constexpr double minimumZoom = 1;
constexpr double maximumZoom = 32;

struct State {
    double zoom = 1;
    QPointF pan;
};

// min(bounds / image) per axis; 1 without a usable image size.
double fitScale(QSizeF image, QSizeF bounds);
QRectF imageRect(const State& state, QSizeF image, QSizeF bounds);
// The zoom at which one image pixel covers one device pixel, never below fit.
double actualSizeZoom(QSizeF image, QSizeF bounds, double devicePixelRatio);
void clampPan(State& state, QSizeF image, QSizeF bounds);
// Zooms to `requested` (limited to 1 ... 32; not a number gives 1) keeping the
// image point under `anchor` in place.
void setZoom(State& state, double requested, QPointF anchor, QSizeF image, QSizeF bounds);
// The factor of one wheel event: pixel deltas (trackpads) at 0.01 per pixel,
// angle deltas in notches of 120 at 0.1 per notch.
double wheelFactor(double pixelDeltaY, double angleDeltaY, bool hasPixelDelta);

}  // namespace pax::canvas
