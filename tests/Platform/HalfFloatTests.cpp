/*
 * Checks conversion between 32-bit floats and 16-bit halves, one value at a time and in bulk. A
 * table of known bit patterns pins the scalar narrowing, and the scalar functions then serve as
 * the reference for bulk widening and narrowing, for the stored byte form and for the row scores.
 * Half has just 65536 patterns, so two of the tests go through every one.
 */
#include "Platform/HalfFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace pax {
namespace {

TEST(HalfFloat, BulkWideningEqualsScalarForEveryValue) {
    std::vector<std::uint16_t> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i);
    std::vector<float> wide(all.size());
    widenHalfs(all.data(), wide.data(), all.size());
    // Numbers are compared by their bits, which tells -0 from 0. A NaN has many bit patterns, so
    // there it is enough that both results are NaN.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float scalar = halfToFloat(all[i]);
        if (std::isnan(scalar))
            EXPECT_TRUE(std::isnan(wide[i])) << i;
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(wide[i]), std::bit_cast<std::uint32_t>(scalar)) << i;
    }
}

TEST(HalfFloat, KnownValuesAndRoundingToNearestEven) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},  // largest half
        {65519.0f, 0x7bff},  // just under the rounding point
        {65520.0f, 0x7c00},  // ties away to infinity (odd mantissa)
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {std::ldexp(1.0f, -24), 0x0001},             // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},             // tie to even: zero
        {std::ldexp(1.5f, -25), 0x0001},             // above the tie
        {std::ldexp(3.0f, -25), 0x0002},             // 1.5 subnormal units: tie to even 2
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // halfway between 1 and next: even (down)
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // halfway, odd below: up
        {std::ldexp(1.0f, -14), 0x0400},             // smallest normal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
        // Eight equal values go through the bulk path, and its first and last places must both
        // agree with the scalar result.
        std::uint16_t bulk[8];
        float values[8];
        for (auto& v : values) v = c.value;
        narrowFloats(values, bulk, 8);
        EXPECT_EQ(bulk[0], c.bits) << c.value;
        EXPECT_EQ(bulk[7], c.bits) << c.value;
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfFloat, BulkNarrowingEqualsScalarOnRandomFloats) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    // 100003 is not a multiple of 4, 8 or 16, so a conversion that works in such blocks also has a
    // remainder to handle.
    std::vector<float> values(100003);
    for (auto& value : values) {
        value = std::bit_cast<float>(bits(random));
        // Narrowing a NaN need not give one fixed pattern, so NaNs are replaced before the exact
        // comparison.
        if (std::isnan(value)) value = 0.5f;
    }
    std::vector<std::uint16_t> bulk(values.size());
    narrowFloats(values.data(), bulk.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(bulk[i], floatToHalf(values[i])) << values[i];
}

TEST(HalfFloat, StoredEncodingIsLittleEndianAndOddTailIgnored) {
    const std::vector<float> values{1.0f, -2.0f, 0.5f};
    const auto bytes = storedHalfs(values);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x3c, 0x00, 0xc0, 0x00, 0x38}));
    auto odd = bytes;
    // A single byte is half a value. It must be dropped, giving the same three floats as before.
    odd.push_back(0x3c);
    EXPECT_EQ(widenStoredHalfs(odd), values);
}

TEST(HalfFloat, StoredValuesAreFiniteExactlyWhenTheyWidenToFiniteFloats) {
    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
        // Low byte first, as in the stored form: 0x3c00 becomes 00 3c.
        const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(bits & 0xff),
                                            static_cast<std::uint8_t>(bits >> 8)};
        ASSERT_EQ(storedHalfsAreFinite(one), std::isfinite(halfToFloat(static_cast<std::uint16_t>(bits))))
            << bits;
    }
    // One value anywhere is enough; an odd trailing byte is no value.
    auto vector = storedHalfs(std::vector<float>{1.0f, 0.5f, std::numeric_limits<float>::infinity()});
    EXPECT_FALSE(storedHalfsAreFinite(vector));
    vector = storedHalfs(std::vector<float>{1.0f, 0.5f, -2.0f});
    // 0x7c would be the high byte of infinity (0x7c00). As a lone trailing byte it must not make
    // the data count as infinite.
    vector.push_back(0x7c);
    EXPECT_TRUE(storedHalfsAreFinite(vector));
}

TEST(HalfFloat, RowScoresMatchAPlainDotProduct) {
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    // 512 and 8 are multiples of eight, 13 leaves five values over, and 1 is less than one such
    // block.
    for (const std::size_t dim : {512u, 13u, 8u, 1u}) {
        const std::size_t rows = 7;
        std::vector<std::uint16_t> matrix(rows * dim);
        std::vector<float> query(dim);
        for (auto& v : matrix) v = floatToHalf(normal(random));
        for (auto& v : query) v = normal(random);
        std::vector<float> scores(rows);
        scoreHalfRows(matrix.data(), rows, dim, query.data(), scores.data());
        for (std::size_t r = 0; r < rows; ++r) {
            // Summed in double, so the reference adds little rounding error of its own.
            double expected = 0;
            for (std::size_t k = 0; k < dim; ++k)
                expected += static_cast<double>(halfToFloat(matrix[r * dim + k])) * query[k];
            // The tolerance grows with the square root of the length: about 0.023 for 512 values
            // and 0.001 for one.
            EXPECT_NEAR(scores[r], expected, 1e-3 * std::sqrt(static_cast<double>(dim))) << dim << " " << r;
        }
    }
}

}  // namespace
}  // namespace pax
