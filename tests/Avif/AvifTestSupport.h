/*
 * Builds the inputs the AVIF tests feed to a codec or an external tool, and reads the results
 * back. Pixels start in a Bitmap, which can go to a codec directly or to disk as a PNG written
 * chunk by chunk with zlib. Colour profiles are made with lcms2, serialised to bytes and kept in
 * function-local statics, so each accessor hands out the same bytes for the whole run. Tools are
 * looked up by name first, then run to completion with a time limit, and files pass in and out as
 * plain byte vectors.
 */
#pragma once

// Images for the AVIF tests, made in the test: RGBA bitmaps, PNG files for
// avifenc, a Display P3 profile, and a way to run the libavif tools.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <lcms2.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace pax::testing {

// RGBA, four bytes a pixel, top row first. Row y is meant to start at y × rowBytes, which may
// exceed 4 × width when rows are padded.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;
    std::vector<std::uint8_t> pixels;
};

// Smooth colour ramps with a little texture: what a photo preview looks like to
// a codec, so that quality figures mean something.
inline Bitmap makeBitmap(int width, int height, std::size_t rowBytes = 0, std::uint8_t alpha = 255) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowBytes = rowBytes ? rowBytes : 4 * static_cast<std::size_t>(width);
    // Rows shorter than the pixels (a case the codec must refuse) still get room.
    const auto stored = std::max(bitmap.rowBytes, 4 * static_cast<std::size_t>(width));
    bitmap.pixels.assign(stored * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Steps by the stored row length, not by rowBytes. With width 10 and rowBytes 20, rows
            // lie 40 bytes apart while rowBytes still says 20.
            auto* p = bitmap.pixels.data() + y * stored + 4 * static_cast<std::size_t>(x);
            // The divisor is at least 1, so a bitmap one pixel wide does not divide by zero. At
            // width 256 the red value equals x.
            p[0] = static_cast<std::uint8_t>(255.0 * x / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(255.0 * y / std::max(1, height - 1));
            // Stays between 68 and 188, so the narrowing to a byte cannot wrap.
            p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x / 9.0) * std::cos(y / 7.0));
            p[3] = alpha;
        }
    }
    return bitmap;
}

// PSNR over R, G and B of two RGBA buffers of equal size (rows of 4 × width).
inline double psnr(const std::uint8_t* a, std::size_t aRowBytes, const std::uint8_t* b, std::size_t bRowBytes,
                   int width, int height) {
    double squared = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[y * aRowBytes + 4 * x + c]) - double(b[y * bRowBytes + 4 * x + c]);
                squared += d * d;
            }
    const double mse = squared / (3.0 * width * height);
    // Equal buffers would give an infinite ratio, so 99 stands for a perfect match. When every
    // channel is off by one, the mean square is 1 and the result is about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

namespace detail {
inline void pngChunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
    };
    // The length counts the data alone, while the checksum further down covers the four type
    // letters as well.
    be32(static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}
}  // namespace detail

// An 8-bit PNG of the bitmap, RGB (alpha dropped) or RGBA.
inline void writePNG(const std::filesystem::path& file, const Bitmap& bitmap, bool withAlpha) {
    const int channels = withAlpha ? 4 : 3;
    std::string raw;
    for (int y = 0; y < bitmap.height; ++y) {
        // Each PNG row begins with its filter type; 0 means the bytes follow unfiltered.
        raw.push_back(0);
        for (int x = 0; x < bitmap.width; ++x)
            for (int c = 0; c < channels; ++c)
                raw.push_back(static_cast<char>(bitmap.pixels[y * bitmap.rowBytes + 4 * x + c]));
    }
    // compressBound gives the worst case. compress then overwrites the length with the bytes
    // really used, and the buffer is cut to it, so no padding ends up in IDAT.
    uLongf compressedLength = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressedLength, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedLength,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    compressed.resize(compressedLength);

    std::string header;
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>((v >> s) & 0xff));
    };
    be32(static_cast<std::uint32_t>(bitmap.width));
    be32(static_cast<std::uint32_t>(bitmap.height));
    // Bit depth 8, colour type 6 (RGBA) or 2 (RGB), then the default compression, filter and no
    // interlacing. With the two sizes this makes the 13 bytes IHDR must have.
    header += std::string{8, static_cast<char>(withAlpha ? 6 : 2), 0, 0, 0};

    std::string png = "\x89PNG\r\n\x1a\n";
    detail::pngChunk(png, "IHDR", header);
    detail::pngChunk(png, "IDAT", compressed);
    detail::pngChunk(png, "IEND", "");
    std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
}

// Takes over the profile and closes it, so the caller must not use the handle afterwards. The
// first save, with no buffer, only reports the size needed.
inline std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile) {
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::vector<std::uint8_t> bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

// Display P3: P3 primaries, D65 white, the sRGB transfer curve. Made once: a
// profile carries its creation time.
inline std::vector<std::uint8_t> makeDisplayP3Profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // In lcms2's order for type 4: gamma, a, b, c, d. From d upwards the curve is (a·x + b)^gamma,
    // below it the straight line c·x.
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    // One curve serves all three channels, so it is freed once; the profile keeps its own copies.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsFreeToneCurve(curve);
    return saveProfile(profile);
}

// The static is filled on the first call, so tests that compare profile bytes see the same ones
// each time.
inline const std::vector<std::uint8_t>& displayP3Profile() {
    static const auto profile = makeDisplayP3Profile();
    return profile;
}

inline const std::vector<std::uint8_t>& srgbProfile() {
    static const auto profile = saveProfile(cmsCreate_sRGBProfile());
    return profile;
}

inline std::vector<std::uint8_t> makeGrayProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saveProfile(profile);
}

inline const std::vector<std::uint8_t>& grayProfile() {
    static const auto profile = makeGrayProfile();
    return profile;
}

inline std::optional<QString> findTool(const char* name) {
    const auto path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

struct ToolResult {
    // Stays -1 when the tool did not start, ran out of time or crashed.
    int exitCode = -1;
    QString output;
};

// Runs a tool with an argument list (no shell) and collects its output.
inline ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolResult result;
    // Two minutes at most. A tool that fails to start also lands here, with empty output.
    if (!process.waitForFinished(120'000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// A file that cannot be opened reads as an empty vector.
inline std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // tool is run on it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pax::testing
