#pragma once

// The media grid's layout as arithmetic: every tile is the same square, so the
// frame of any item, the items a rectangle covers and the item under a point
// follow from seven numbers, with nothing stored per item.

#include <QRectF>

#include <cstdint>
#include <optional>
#include <utility>

namespace pax {

struct UniformMediaGridGeometry {
    static constexpr double defaultMinimumItemSize = 170;
    static constexpr double defaultSpacing = 12;
    static constexpr double defaultInset = 16;

    std::int64_t itemCount = 0;
    double width = 0;
    double minimumItemSize = defaultMinimumItemSize;
    double spacing = defaultSpacing;
    double inset = defaultInset;
    std::int64_t columns = 1;
    double itemSide = defaultMinimumItemSize;

    // Columns as many as fit `width` with tiles at least `minimumItemSize`,
    // their side a whole number of points; the leftover stays at the right.
    static UniformMediaGridGeometry make(std::int64_t itemCount, double width, double minimumItemSize = 170,
                                         double spacing = 12, double inset = 16);

    std::int64_t rows() const;
    double pitch() const { return itemSide + spacing; }
    double contentHeight() const;
    // The zero rectangle outside 0 ..< itemCount.
    QRectF frameOfItem(std::int64_t index) const;
    std::int64_t rowAtY(double y) const;
    // Items of the rows that y ∈ [top, bottom] covers, widened by `overscan` rows.
    std::pair<std::int64_t, std::int64_t> itemRange(double top, double bottom, std::int64_t overscan) const;
    std::optional<std::int64_t> indexAtPoint(double x, double y) const;

    friend bool operator==(const UniformMediaGridGeometry&, const UniformMediaGridGeometry&) = default;
};

}  // namespace pax
