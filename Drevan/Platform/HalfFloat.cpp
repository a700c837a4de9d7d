/*
 * Converts between float and raw 16-bit half precision, and scores rows of halfs against a float
 * query. The scalar conversions serve the portable loops and also finish the tails that the
 * eight-wide loops leave over. Each bulk entry point reads one flag, set during static
 * initialisation, and runs either the vector kernel or its portable twin. The functions for stored
 * bytes build on these conversions and fix the byte order to little-endian, whatever the host
 * uses.
 */
#include "Platform/HalfFloat.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pax {

float halfToFloat(std::uint16_t bits) noexcept {
    // The sign travels apart from the rest, from bit 15 to bit 31, so negative zero survives:
    // 0x8000 becomes 0x80000000.
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1fu;
    std::uint32_t mantissa = bits & 0x3ffu;
    std::uint32_t result;
    // An exponent of all ones means infinity or NaN in both formats. Keeping the mantissa keeps
    // the two apart: 0x7c00 becomes 0x7f800000, infinity.
    if (exponent == 0x1f) {
        result = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference between the exponent biases, 127 - 15. 0x3c00 has exponent 15,
        // which becomes 127, so the result is 1.0.
        result = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        result = sign;
    } else {
        // Subnormal half: normalise into a float exponent.
        exponent = 113;
        // Ends because the mantissa is not zero here. Each shift towards bit 10 costs one exponent
        // step: 0x0001 shifts ten times and leaves exponent 103, which is 2^-24. Bit 10 is then
        // masked off, as a float leaves its leading one implicit.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        result = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(result);
}

std::uint16_t floatToHalf(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {  // infinity or NaN (kept quiet)
        if (magnitude == 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
        // 0x7e00 sets the top mantissa bit, so a NaN whose payload lies wholly in the 13 dropped
        // bits cannot turn into infinity.
        return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
    }
    // 0x477ff000 is 65520, halfway between the largest half, 65504, and 65536. The tie goes to the
    // even side, which is infinity.
    if (magnitude >= 0x477ff000u)  // rounds to beyond the largest half
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (magnitude < 0x38800000u) {  // below the smallest normal half: subnormal or zero
        // 0x33000000 is 2^-25, a tie between zero and the smallest subnormal that the code below
        // rounds to zero. Returning early for less than that keeps the shift at 24 or below, so
        // the 32-bit shifts stay defined.
        if (magnitude < 0x33000000u)
            return static_cast<std::uint16_t>(sign);  // under half the smallest subnormal
        const std::uint32_t exponent = magnitude >> 23;
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        // Brings the 24-bit mantissa to units of 2^-24, the step between subnormal halfs. The
        // value 2^-24 has exponent 103, so it shifts by 23 and gives 1.
        const std::uint32_t shift = 126 - exponent;  // 14 … 24
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1);
        const std::uint32_t midpoint = 1u << (shift - 1);
        // Rounding 0x3ff up gives 0x400, which is the encoding of the smallest normal half, so
        // this carry needs no case of its own.
        if (remainder > midpoint || (remainder == midpoint && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    // Exponent and mantissa move together and one subtraction changes the bias: 1.0 is 0x3f800000,
    // so 0x1fc00 - 0x1c000 = 0x3c00.
    std::uint32_t half = ((magnitude >> 13) - (112u << 10));
    const std::uint32_t remainder = magnitude & 0x1fffu;
    // 0x3fffffff gives 0x3fff with remainder 0x1fff, and adding one makes 0x4000, exactly 2.0. The
    // range check above stops such a carry from reaching the infinity encoding.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
    return static_cast<std::uint16_t>(sign | half);
}

namespace {

void widenPortable(const std::uint16_t* source, float* destination, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

void narrowPortable(const float* source, std::uint16_t* destination, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void scorePortable(const std::uint16_t* rows, std::size_t rowCount, std::size_t dim, const float* query,
                   float* scores) noexcept {
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::uint16_t* row = rows + r * dim;
        // Eight running sums group the additions as the lanes of the vector kernel do. The values
        // past the last full group are added after the lanes are folded together.
        float lanes[8] = {};
        std::size_t k = 0;
        for (; k + 8 <= dim; k += 8)
            for (std::size_t j = 0; j < 8; ++j) lanes[j] += halfToFloat(row[k + j]) * query[k + j];
        float sum = 0;
        for (const float lane : lanes) sum += lane;
        for (; k < dim; ++k) sum += halfToFloat(row[k]) * query[k];
        scores[r] = sum;
    }
}

#if defined(__x86_64__)
// The target attribute allows these instructions in this function alone, so it may be called only
// once the processor check has passed.
__attribute__((target("avx2,f16c,fma"))) void widenAccelerated(const std::uint16_t* source,
                                                               float* destination,
                                                               std::size_t count) noexcept {
    std::size_t i = 0;
    // Takes whole groups of eight, so nothing past `count` is read or written: 19 values take two
    // vector steps and three scalar ones.
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(packed));
    }
    for (; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

__attribute__((target("avx2,f16c,fma"))) void narrowAccelerated(const float* source,
                                                                std::uint16_t* destination,
                                                                std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is part of the instruction, so ties go to even whatever mode the
        // calling thread has set.
        const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
    for (; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

// Folds eight lanes to four, then two, then one: the upper half is added to the lower, movehl
// brings lanes 2 and 3 onto 0 and 1, and the 0x55 shuffle brings lane 1 onto 0.
__attribute__((target("avx2,f16c,fma"))) inline float horizontalSum(__m256 v) noexcept {
    const __m128 low = _mm256_castps256_ps128(v);
    const __m128 high = _mm256_extractf128_ps(v, 1);
    __m128 sum = _mm_add_ps(low, high);
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 0x55));
    return _mm_cvtss_f32(sum);
}

__attribute__((target("avx2,f16c,fma"))) inline __m256 loadHalfs(const std::uint16_t* at) noexcept {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Four rows at a time share each load of the query.
__attribute__((target("avx2,f16c,fma"))) void scoreAccelerated(const std::uint16_t* rows,
                                                               std::size_t rowCount, std::size_t dim,
                                                               const float* query, float* scores) noexcept {
    // Rounds down to a multiple of eight: a dim of 10 gives 8 and leaves two values for the scalar
    // tail.
    const std::size_t body = dim & ~std::size_t{7};
    std::size_t r = 0;
    for (; r + 4 <= rowCount; r += 4) {
        const std::uint16_t* a = rows + r * dim;
        const std::uint16_t* b = a + dim;
        const std::uint16_t* c = b + dim;
        const std::uint16_t* d = c + dim;
        __m256 sa = _mm256_setzero_ps(), sb = _mm256_setzero_ps(), sc = _mm256_setzero_ps(),
               sd = _mm256_setzero_ps();
        for (std::size_t k = 0; k < body; k += 8) {
            const __m256 q = _mm256_loadu_ps(query + k);
            sa = _mm256_fmadd_ps(loadHalfs(a + k), q, sa);
            sb = _mm256_fmadd_ps(loadHalfs(b + k), q, sb);
            sc = _mm256_fmadd_ps(loadHalfs(c + k), q, sc);
            sd = _mm256_fmadd_ps(loadHalfs(d + k), q, sd);
        }
        float ta = horizontalSum(sa), tb = horizontalSum(sb), tc = horizontalSum(sc), td = horizontalSum(sd);
        for (std::size_t k = body; k < dim; ++k) {
            ta += halfToFloat(a[k]) * query[k];
            tb += halfToFloat(b[k]) * query[k];
            tc += halfToFloat(c[k]) * query[k];
            td += halfToFloat(d[k]) * query[k];
        }
        scores[r] = ta;
        scores[r + 1] = tb;
        scores[r + 2] = tc;
        scores[r + 3] = td;
    }
    // The last one to three rows take the same steps singly.
    for (; r < rowCount; ++r) {
        const std::uint16_t* a = rows + r * dim;
        __m256 sa = _mm256_setzero_ps();
        for (std::size_t k = 0; k < body; k += 8)
            sa = _mm256_fmadd_ps(loadHalfs(a + k), _mm256_loadu_ps(query + k), sa);
        float ta = horizontalSum(sa);
        for (std::size_t k = body; k < dim; ++k) ta += halfToFloat(a[k]) * query[k];
        scores[r] = ta;
    }
}

bool detectAccelerated() noexcept {
    // This runs during static initialisation, when the processor data that the next calls read may
    // not be filled in yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
}
#else
bool detectAccelerated() noexcept {
    return false;
}
#endif

// Constant once set, so threads read it without a lock. A static initialiser elsewhere that runs
// earlier sees false and gets the portable code.
const bool accelerated = detectAccelerated();

}  // namespace

bool halfKernelsAccelerated() noexcept {
    return accelerated;
}

void widenHalfs(const std::uint16_t* source, float* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (accelerated) return widenAccelerated(source, destination, count);
#endif
    widenPortable(source, destination, count);
}

void narrowFloats(const float* source, std::uint16_t* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (accelerated) return narrowAccelerated(source, destination, count);
#endif
    narrowPortable(source, destination, count);
}

void scoreHalfRows(const std::uint16_t* rows, std::size_t rowCount, std::size_t dim, const float* query,
                   float* scores) noexcept {
#if defined(__x86_64__)
    if (accelerated) return scoreAccelerated(rows, rowCount, dim, query, scores);
#endif
    scorePortable(rows, rowCount, dim, query, scores);
}

bool storedHalfsAreFinite(std::span<const std::uint8_t> bytes) noexcept {
    // The high byte of each little-endian value holds the sign and the five
    // exponent bits (0x7c).
    for (std::size_t i = 1; i < bytes.size(); i += 2)
        if ((bytes[i] & 0x7c) == 0x7c) return false;
    // Empty input passes. A trailing odd byte has an even index, so the loop does not look at it.
    return true;
}

std::vector<float> widenStoredHalfs(std::span<const std::uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 2);
    if constexpr (std::endian::native == std::endian::little) {
        std::vector<std::uint16_t> bits(values.size());
        // The bytes are copied because they may not be aligned for 16-bit reads. The check keeps
        // an empty vector's pointer, which may be null, away from memcpy.
        if (!bits.empty()) std::memcpy(bits.data(), bytes.data(), bits.size() * 2);
        widenHalfs(bits.data(), values.data(), values.size());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = halfToFloat(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return values;
}

std::vector<std::uint8_t> storedHalfs(std::span<const float> values) {
    std::vector<std::uint16_t> bits(values.size());
    narrowFloats(values.data(), bits.data(), values.size());
    std::vector<std::uint8_t> bytes(values.size() * 2);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Splitting by value rather than copying memory stores 0x3c00 as 00 3c on hosts of either
        // byte order.
        bytes[2 * i] = static_cast<std::uint8_t>(bits[i] & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(bits[i] >> 8);
    }
    return bytes;
}

}  // namespace pax
