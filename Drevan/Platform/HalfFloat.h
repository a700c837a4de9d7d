#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// IEEE 754 half precision, as the stored embeddings and vector stores keep
// their values, and the kernels that widen and score them. The bulk kernels
// pick F16C/FMA/AVX2 code at run time when the processor has it, portable
// code otherwise; both give the same results for conversions, and scores
// that differ only by the order of additions.
namespace pax {

// Exact widening of one half-precision value (raw bits).
float halfToFloat(std::uint16_t bits) noexcept;
// Nearest half-precision value, ties to even; overflow gives infinity, NaN stays NaN.
std::uint16_t floatToHalf(float value) noexcept;

// Widens `count` values.
void widenHalfs(const std::uint16_t* source, float* destination, std::size_t count) noexcept;
// Rounds `count` values to half precision (nearest, ties to even).
void narrowFloats(const float* source, std::uint16_t* destination, std::size_t count) noexcept;

// Widens little-endian stored half floats (2 bytes each; a trailing odd byte is ignored).
std::vector<float> widenStoredHalfs(std::span<const std::uint8_t> bytes);
// The stored encoding of a vector: 2 bytes per value, little-endian, rounded to nearest even.
std::vector<std::uint8_t> storedHalfs(std::span<const float> values);
// False when a stored value is NaN or an infinity (every exponent bit set): a
// vector holding one scores NaN against everything and is no embedding.
bool storedHalfsAreFinite(std::span<const std::uint8_t> bytes) noexcept;

// scores[r] = Σ widen(rows[r·dim + k]) · query[k] for r in 0 … rowCount − 1,
// widening and multiplying in one pass over the rows.
void scoreHalfRows(const std::uint16_t* rows, std::size_t rowCount, std::size_t dim, const float* query,
                   float* scores) noexcept;

// True when the processor runs the F16C/FMA/AVX2 kernels (for benchmarks and logs).
bool halfKernelsAccelerated() noexcept;

}  // namespace pax
