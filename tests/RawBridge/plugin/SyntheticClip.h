#pragma once

// The synthetic clip format that the test decoder plugin reads (README.md
// beside this file describes it). Header-only: the plugin, the clip generator
// and the tests share one definition of the file, the pictures and the sound.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace pxbtest {

inline constexpr char magic[8] = {'P', 'X', 'B', 'R', 'A', 'W', 'T', '1'};

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

// One switch per way the decoder can fail; frame switches apply from
// `failFromFrame` on.
enum Failure : std::uint64_t {
    failOpen = 1ull << 0,
    failWidth = 1ull << 1,
    failHeight = 1ull << 2,
    failFrameRate = 1ull << 3,
    failFrameCount = 1ull << 4,
    failCameraType = 1ull << 5,
    failSetCallback = 1ull << 6,
    failCreateReadJob = 1ull << 7,
    failSubmitReadJob = 1ull << 8,
    failFlush = 1ull << 9,
    failReadResult = 1ull << 10,
    failMissingFrame = 1ull << 11,
    failSetScale = 1ull << 12,
    failSetFormat = 1ull << 13,
    failCreateDecodeJob = 1ull << 14,
    failSubmitDecodeJob = 1ull << 15,
    failProcessResult = 1ull << 16,
    failMissingImage = 1ull << 17,
    failImageAttribute = 1ull << 18,
    failShortResource = 1ull << 19,
    failQueryAudio = 1ull << 20,
    failAudioAttribute = 1ull << 21,
    failReadSamples = 1ull << 22,
    failReadTooManyFrames = 1ull << 23,
    failReadWrongByteCount = 1ull << 24,
    failReadNothing = 1ull << 25,
};

struct ClipSpec {
    std::uint32_t width = 64;
    std::uint32_t height = 36;
    float frameRate = 24;
    std::uint64_t frameCount = 48;
    std::string cameraModel = "Test Camera";  // empty: the decoder reports none
    // Sound: a sine tone, phase-shifted per channel.
    bool hasAudio = true;
    std::uint32_t audioFormat = fourcc('p', 'c', 'm', 'l');
    std::uint32_t bitDepth = 16;
    std::uint32_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint64_t sampleCount = 96000;
    float toneHz = 440;
    std::uint64_t failures = 0;
    std::uint64_t failFromFrame = 0;
    std::uint32_t slowFrameMilliseconds = 0;
};

// ---- the file ---------------------------------------------------------------------

namespace detail {
template <typename T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the format is little-endian, as is every host we build for
    out.append(bytes, sizeof(T));
}
template <typename T>
bool take(const std::string& in, size_t& at, T& value) {
    if (in.size() - at < sizeof(T) || at > in.size()) return false;
    std::memcpy(&value, in.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}
}  // namespace detail

inline std::string encodeClip(const ClipSpec& c) {
    std::string out(magic, sizeof magic);
    detail::put(out, c.width);
    detail::put(out, c.height);
    detail::put(out, c.frameRate);
    detail::put(out, c.frameCount);
    detail::put(out, static_cast<std::uint8_t>(c.hasAudio));
    detail::put(out, c.audioFormat);
    detail::put(out, c.bitDepth);
    detail::put(out, c.channels);
    detail::put(out, c.sampleRate);
    detail::put(out, c.sampleCount);
    detail::put(out, c.toneHz);
    detail::put(out, c.failures);
    detail::put(out, c.failFromFrame);
    detail::put(out, c.slowFrameMilliseconds);
    detail::put(out, static_cast<std::uint32_t>(c.cameraModel.size()));
    out += c.cameraModel;
    return out;
}

inline std::optional<ClipSpec> decodeClip(const std::string& in) {
    if (in.size() < sizeof magic || std::memcmp(in.data(), magic, sizeof magic) != 0) return std::nullopt;
    size_t at = sizeof magic;
    ClipSpec c;
    std::uint8_t hasAudio = 0;
    std::uint32_t modelLength = 0;
    const bool ok = detail::take(in, at, c.width) && detail::take(in, at, c.height) &&
                    detail::take(in, at, c.frameRate) && detail::take(in, at, c.frameCount) &&
                    detail::take(in, at, hasAudio) && detail::take(in, at, c.audioFormat) &&
                    detail::take(in, at, c.bitDepth) && detail::take(in, at, c.channels) &&
                    detail::take(in, at, c.sampleRate) && detail::take(in, at, c.sampleCount) &&
                    detail::take(in, at, c.toneHz) && detail::take(in, at, c.failures) &&
                    detail::take(in, at, c.failFromFrame) && detail::take(in, at, c.slowFrameMilliseconds) &&
                    detail::take(in, at, modelLength);
    if (!ok || in.size() - at != modelLength) return std::nullopt;
    c.hasAudio = hasAudio != 0;
    c.cameraModel = in.substr(at);
    return c;
}

inline bool writeClip(const std::filesystem::path& file, const ClipSpec& c) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string bytes = encodeClip(c);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::optional<ClipSpec> readClip(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodeClip(bytes);
}

// ---- the pictures -----------------------------------------------------------------

// Frame n's flat colour carries n in steps of 16 per channel (4 bits each), so
// it survives JPEG and scaling; the top quarter carries bars whose contrast
// grows with n % 4, so detail scores order the frames.
inline std::array<std::uint8_t, 3> frameColour(std::uint64_t n) {
    return {static_cast<std::uint8_t>(8 + 16 * (n & 15)), static_cast<std::uint8_t>(8 + 16 * ((n >> 4) & 15)),
            static_cast<std::uint8_t>(8 + 16 * ((n >> 8) & 15))};
}

inline std::uint64_t frameFromColour(int r, int g, int b) {
    auto nibble = [](int v) { return static_cast<std::uint64_t>(std::clamp(v / 16, 0, 15)); };
    return nibble(r) | (nibble(g) << 4) | (nibble(b) << 8);
}

inline int detailLevel(std::uint64_t n) {
    return static_cast<int>(n % 4);
}

// The frame as decoded at the given size: 4 bytes a pixel, R G B or B G R then 255.
inline void drawFrame(std::uint64_t n, std::uint32_t width, std::uint32_t height, bool bgra,
                      std::uint8_t* out) {
    const auto colour = frameColour(n);
    const int contrast = 60 * detailLevel(n);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::array<int, 3> c{colour[0], colour[1], colour[2]};
            if (y < height / 4 && (x * 8 / width) % 2 == 1)
                for (int& v : c) v = v + contrast > 255 ? v - contrast : v + contrast;
            std::uint8_t* p = out + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(bgra ? c[2] : c[0]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(bgra ? c[0] : c[2]);
            p[3] = 255;
        }
    }
}

// The decoded size at a resolution scale: one in `divisor` pixels, rounded up.
inline std::uint32_t scaledSide(std::uint32_t side, std::uint32_t divisor) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(side) + divisor - 1) / divisor);
}

// ---- the sound --------------------------------------------------------------------

// The exact bytes of `count` sample frames from `first`, as the decoder reads them.
inline std::vector<std::uint8_t> samples(const ClipSpec& c, std::uint64_t first, std::uint64_t count) {
    const std::uint32_t bytes = c.bitDepth / 8;
    std::vector<std::uint8_t> out;
    if (bytes == 0 || c.sampleRate == 0) return out;
    out.reserve(static_cast<size_t>(count * c.channels * bytes));
    const double full = std::ldexp(1.0, static_cast<int>(c.bitDepth) - 1) - 1;
    for (std::uint64_t i = first; i < first + count; ++i) {
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            const double phase =
                2 * std::numbers::pi * c.toneHz * static_cast<double>(i) / c.sampleRate + 0.5 * ch;
            const auto value = static_cast<std::int64_t>(std::llround(0.5 * full * std::sin(phase)));
            for (std::uint32_t b = 0; b < bytes; ++b)
                out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    return out;
}

// ---- what the plugin counts (paxellon_braw_test_counters) ----------------------------

struct Counters {
    std::atomic<std::int64_t> liveObjects{0};
    std::atomic<std::int64_t> factoriesCreated{0};
    std::atomic<std::int64_t> clipsOpened{0};
    std::atomic<std::int64_t> readJobs{0};
    std::atomic<std::int64_t> decodeJobs{0};
    std::atomic<std::int64_t> sampleReads{0};
    std::atomic<std::int64_t> decodingNow{0};
    std::atomic<std::int64_t> mostDecodingAtOnce{0};
    std::atomic<std::uint32_t> lastScale{0};
};

inline constexpr const char* countersEntry = "paxellon_braw_test_counters";
using CountersEntry = Counters* (*)();
// Set to "factory" or "codec" to make that step fail.
inline constexpr const char* failEnvironment = "PAXELLON_TEST_BRAW_FAIL";

}  // namespace pxbtest
