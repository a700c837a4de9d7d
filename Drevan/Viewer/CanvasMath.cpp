/*
 * Computes where the image lands in the view from the caller's State, the only thing kept between
 * calls. Sizes build on fitScale, so zoom 1 means fitted. setZoom ends in clampPan, which measures
 * the new rectangle through imageRect.
 */
#include "Viewer/CanvasMath.h"

#include <algorithm>
#include <cmath>

namespace pax::canvas {

double fitScale(QSizeF image, QSizeF bounds) {
    // Negated so that a NaN side also gives 1.
    if (!(image.width() > 0) || !(image.height() > 0)) return 1;
    return std::min(bounds.width() / image.width(), bounds.height() / image.height());
}

QRectF imageRect(const State& state, QSizeF image, QSizeF bounds) {
    if (!image.isValid()) return {};
    const double fit = fitScale(image, bounds);
    const double width = image.width() * fit * state.zoom;
    const double height = image.height() * fit * state.zoom;
    return {(bounds.width() - width) / 2 + state.pan.x(), (bounds.height() - height) / 2 + state.pan.y(),
            width, height};
}

double actualSizeZoom(QSizeF image, QSizeF bounds, double devicePixelRatio) {
    const double scale = fitScale(image, bounds) * (devicePixelRatio > 0 ? devicePixelRatio : 1);
    if (!(scale > 0)) return 1;
    return std::max(1.0 / scale, 1.0);
}

void clampPan(State& state, QSizeF image, QSizeF bounds) {
    const QRectF rect = imageRect(state, image, bounds);
    // Half the overhang: a 300-wide rectangle in a 100-wide view may pan 100 either way; one that
    // fits stays centred.
    const double m = std::max(0.0, (rect.width() - bounds.width()) / 2);
    const double n = std::max(0.0, (rect.height() - bounds.height()) / 2);
    state.pan = QPointF(std::clamp(state.pan.x(), -m, m), std::clamp(state.pan.y(), -n, n));
}

void setZoom(State& state, double requested, QPointF anchor, QSizeF image, QSizeF bounds) {
    const double zoom = std::isnan(requested) ? minimumZoom : std::clamp(requested, minimumZoom, maximumZoom);
    const double ratio = zoom / state.zoom;
    const QPointF offset = anchor - QPointF(bounds.width() / 2, bounds.height() / 2);
    // The ratio needs the old zoom, so state.zoom changes afterwards. From 1 to 2 with offset 100
    // and pan 0, pan becomes -100.
    state.pan = offset - (offset - state.pan) * ratio;
    state.zoom = zoom;
    clampPan(state, image, bounds);
}

double wheelFactor(double pixelDeltaY, double angleDeltaY, bool hasPixelDelta) {
    // Exponential, so opposite deltas cancel when their factors are multiplied; one notch gives
    // about 1.105.
    return hasPixelDelta ? std::exp(pixelDeltaY * 0.01) : std::exp(angleDeltaY / 120.0 * 0.1);
}

}  // namespace pax::canvas
