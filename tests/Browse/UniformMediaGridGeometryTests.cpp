// The grid's arithmetic: columns and tile sides per width, content heights,
// the items a rectangle covers and the item under a point.

#include "Browse/UniformMediaGridGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pax {
namespace {

TEST(UniformMediaGridGeometry, ColumnsAndSidesFollowTheWidth) {
    struct Case {
        double width;
        std::int64_t columns;
        double side;
    };
    // These sides fit outer insets of 16 and gaps of 12 around tiles of at least 170. Width 1000
    // gives floor((1000 - 32 + 12) / 182) = 5 columns and a side of (1000 - 32 - 48) / 5 = 184. At
    // 1200 the exact side of 184.67 is rounded down. At 100 not even one tile fits, yet one column
    // of 170 remains.
    const Case cases[] = {{1000, 5, 184}, {1200, 6, 184}, {800, 4, 183},
                          {400, 2, 178},  {202, 1, 170},  {100, 1, 170}};
    for (const auto& c : cases) {
        const auto geometry = UniformMediaGridGeometry::make(10, c.width);
        EXPECT_EQ(geometry.columns, c.columns) << c.width;
        EXPECT_EQ(geometry.itemSide, c.side) << c.width;
    }
}

TEST(UniformMediaGridGeometry, ContentHeightAndFrames) {
    EXPECT_EQ(UniformMediaGridGeometry::make(23, 1000).contentHeight(), 1000);
    // 1000 items make 200 rows: 32 + 200 * 184 + 199 * 12 = 39220.
    EXPECT_EQ(UniformMediaGridGeometry::make(1000, 1000).contentHeight(), 39220);
    EXPECT_EQ(UniformMediaGridGeometry::make(0, 1000).contentHeight(), 0);
    const auto geometry = UniformMediaGridGeometry::make(23, 1000);
    EXPECT_EQ(geometry.frameOfItem(6), QRectF(16 + 196, 16 + 196, 184, 184));
    EXPECT_EQ(geometry.frameOfItem(23), QRectF());
    EXPECT_EQ(geometry.frameOfItem(-1), QRectF());
}

TEST(UniformMediaGridGeometry, RectanglesCoverWholeRows) {
    const auto geometry = UniformMediaGridGeometry::make(1000, 1000);
    using Range = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(geometry.itemRange(0, 700, 1), (Range{0, 25}));
    EXPECT_EQ(geometry.itemRange(0, 700, 0), (Range{0, 20}));
    // Row r starts at 16 + 196r, so y 5000 falls in row 25, and 5700 is exactly the top of row 29,
    // which still counts. Rows 25 to 29 are items 125 up to but not including 150; the third
    // argument widens that by one row at both ends.
    EXPECT_EQ(geometry.itemRange(5000, 5700, 1), (Range{120, 155}));
    EXPECT_EQ(geometry.itemRange(5000, 5700, 0), (Range{125, 150}));
    EXPECT_EQ(geometry.itemRange(0, 10, 0), (Range{0, 0}));         // above the top inset
    EXPECT_EQ(geometry.itemRange(40000, 41000, 0), (Range{0, 0}));  // below the content
    EXPECT_EQ(UniformMediaGridGeometry::make(0, 1000).itemRange(0, 700, 1), (Range{0, 0}));
}

TEST(UniformMediaGridGeometry, PointsMapToTheNearestTile) {
    const auto geometry = UniformMediaGridGeometry::make(23, 1000);
    EXPECT_EQ(geometry.indexAtPoint(20, 20), 0);
    EXPECT_EQ(geometry.indexAtPoint(16 + 184 + 5, 20), 0);  // in the gap: the tile to its left
    EXPECT_EQ(geometry.indexAtPoint(990, 1e9), 22);         // past a short last row: the last item
    EXPECT_EQ(geometry.indexAtPoint(-std::numeric_limits<double>::infinity(), 20), 0);
    // A NaN x ends in the last column, here 4.
    EXPECT_EQ(geometry.indexAtPoint(std::nan(""), 20), 4);
    EXPECT_EQ(geometry.rowAtY(std::numeric_limits<double>::infinity()), 4);
    EXPECT_EQ(UniformMediaGridGeometry::make(0, 1000).indexAtPoint(20, 20), std::nullopt);
}

}  // namespace
}  // namespace pax
