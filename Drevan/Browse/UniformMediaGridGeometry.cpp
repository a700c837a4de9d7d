/*
 * Computes a grid of equal square tiles from a width and an item count, and maps between items,
 * rows and points. make() clamps the inputs and derives columns and tile side; the other methods
 * work from those fields, so changing one by hand leaves the rest stale. Positions convert to
 * cells by dividing by the pitch, one tile plus one gap.
 */
#include "Browse/UniformMediaGridGeometry.h"

#include <algorithm>
#include <cmath>

namespace pax {

namespace {

// floor((value − inset) / pitch) clamped into 0 ... limit; infinities and NaN to the ends.
std::int64_t clampedCell(double value, double inset, double pitch, std::int64_t limit) {
    // The special values and both limits are handled before the cast, since converting a double
    // that does not fit the integer type is undefined.
    if (std::isnan(value)) return limit;
    if (std::isinf(value)) return value < 0 ? 0 : limit;
    const double cell = std::floor((value - inset) / pitch);
    if (cell <= 0) return 0;
    if (cell >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(cell);
}

}  // namespace

UniformMediaGridGeometry UniformMediaGridGeometry::make(std::int64_t itemCount, double width,
                                                        double minimumItemSize, double spacing,
                                                        double inset) {
    UniformMediaGridGeometry geometry;
    geometry.width = std::max(width, 0.0);
    geometry.spacing = std::max(spacing, 0.0);
    geometry.minimumItemSize = std::max(minimumItemSize, 1.0);
    geometry.inset = std::max(inset, 0.0);
    geometry.itemCount = std::max<std::int64_t>(itemCount, 0);
    const double available = std::max(geometry.width - 2 * geometry.inset, geometry.minimumItemSize);
    // A row of n tiles has n - 1 gaps, so one extra spacing on top makes the division exact. Width
    // 805 with the defaults leaves 773 between the insets: 785 / 182 gives 4 columns, and (773 -
    // 36) / 4 floors to a side of 184.
    geometry.columns =
        std::max<std::int64_t>(1, static_cast<std::int64_t>((available + geometry.spacing) /
                                                            (geometry.minimumItemSize + geometry.spacing)));
    geometry.itemSide =
        std::floor((available - geometry.spacing * static_cast<double>(geometry.columns - 1)) /
                   static_cast<double>(geometry.columns));
    return geometry;
}

std::int64_t UniformMediaGridGeometry::rows() const {
    if (itemCount <= 0 || columns <= 0) return 0;
    // Rounds up, so 10 items in 4 columns take 3 rows.
    return (itemCount + columns - 1) / columns;
}

double UniformMediaGridGeometry::contentHeight() const {
    if (itemCount < 1) return 0;
    const auto r = static_cast<double>(rows());
    return std::max(0.0, 2 * inset + r * itemSide + (r - 1) * spacing);
}

QRectF UniformMediaGridGeometry::frameOfItem(std::int64_t index) const {
    if (index < 0 || index >= itemCount) return {};
    const auto column = static_cast<double>(index % columns);
    const auto row = static_cast<double>(index / columns);
    return {inset + pitch() * column, inset + pitch() * row, itemSide, itemSide};
}

std::int64_t UniformMediaGridGeometry::rowAtY(double y) const {
    const auto last = std::max<std::int64_t>(rows() - 1, 0);
    if (pitch() <= 0) return 0;
    // The gap below a tile counts to the row above it: with side 184, y = 205 is still row 0.
    return clampedCell(y, inset, pitch(), last);
}

std::pair<std::int64_t, std::int64_t> UniformMediaGridGeometry::itemRange(double top, double bottom,
                                                                          std::int64_t overscan) const {
    if (itemCount <= 0 || itemSide <= 0 || bottom < inset || top > contentHeight()) return {0, 0};
    const auto first = rowAtY(top);
    const auto last = rowAtY(bottom);
    overscan = std::max<std::int64_t>(overscan, 0);
    const auto lastRow = rows() - 1;
    const auto startRow = std::clamp<std::int64_t>(first - overscan, 0, lastRow);
    const auto endRow = std::max(std::min(last + overscan, lastRow), startRow);
    // The end is exclusive and stops at itemCount, as the last row may be partly filled: 10 items
    // in 4 columns end at 10, not 12.
    return {startRow * columns, std::min((endRow + 1) * columns, itemCount)};
}

std::optional<std::int64_t> UniformMediaGridGeometry::indexAtPoint(double x, double y) const {
    if (itemCount <= 0 || itemSide <= 0 || rows() <= 0) return std::nullopt;
    const auto row = clampedCell(y, inset, pitch(), rows() - 1);
    const auto column = clampedCell(x, inset, pitch(), columns - 1);
    // Points in gaps, margins or empty cells still yield an item; cell 11 of a 10-item grid
    // becomes 9.
    return std::min(column + columns * row, itemCount - 1);
}

}  // namespace pax
