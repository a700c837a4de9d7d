/*
 * Builds the pictures and TIFF files that the indexing tests feed to the code under test, and
 * measures pictures that come back. TiffBytes writes numbers in a chosen byte order at given
 * offsets and grows its buffer as needed; makeRawLikeTiff uses it to wrap a finished JPEG in
 * camera tags. The picture makers share one libvips pipeline whose brightness rises from left to
 * right, and columnThirdsMean reads that direction back after decoding. Functions that use libvips
 * call initialiseImageLibraries first, and the makers throw when libvips cannot save.
 */
#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"

#include <vips/vips.h>

#include <fstream>
#include <stdexcept>

namespace pax::testing {

TiffBytes::TiffBytes(bool littleEndian, std::size_t size) : bytes(size, 0), little_(littleEndian) {}

// Never shrinks, and fills gaps with zeros, so values can be written in any order of offsets.
void TiffBytes::grow(std::size_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
}

void TiffBytes::header(std::uint32_t firstDirectory) {
    grow(8);
    // Both bytes of the order mark are the same, "II" or "MM", so it reads alike before the byte
    // order is known.
    bytes[0] = bytes[1] = little_ ? 0x49 : 0x4D;
    u16(2, 42);
    u32(4, firstDirectory);
}

// Just the low 16 bits are stored; higher ones are dropped silently.
void TiffBytes::u16(std::size_t p, std::uint32_t v) {
    grow(p + 2);
    if (little_) {
        bytes[p] = v & 0xFF;
        bytes[p + 1] = (v >> 8) & 0xFF;
    } else {
        bytes[p] = (v >> 8) & 0xFF;
        bytes[p + 1] = v & 0xFF;
    }
}

void TiffBytes::u32(std::size_t p, std::uint32_t v) {
    grow(p + 4);
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the shifts run 0, 8, 16, 24 in little-endian order and give 04 03 02 01.
        // In big-endian order they run 24 down to 0 and give 01 02 03 04.
        int shift = little_ ? 8 * i : 8 * (3 - i);
        bytes[p + static_cast<std::size_t>(i)] = (v >> shift) & 0xFF;
    }
}

void TiffBytes::put(std::size_t p, const Bytes& data) {
    grow(p + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p));
}

void TiffBytes::ascii(std::size_t p, const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    put(p, data);
}

// Overwrites the two count bytes at the start of a directory. Call it after directory(), which
// writes the true count to the same place.
void TiffBytes::rawCount(std::size_t p, std::uint32_t count) {
    u16(p, count);
}

// Takes 2 + 12 * n + 4 bytes from p. Entries are written in the order given, so the caller has to
// sort them by tag as TIFF requires.
void TiffBytes::directory(std::size_t p, const std::vector<Entry>& entries, std::uint32_t next) {
    u16(p, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t e = p + 2 + 12 * i;
        u16(e, entries[i].tag);
        u16(e + 2, entries[i].type);
        u32(e + 4, entries[i].count);
        // A lone SHORT sits in the first two bytes of the value field. Written as a 32-bit number
        // in big-endian order, 3 would become 00 00 00 03 and read back as 0.
        if (entries[i].type == 3 && entries[i].count == 1) {
            u32(e + 8, 0);
            u16(e + 8, entries[i].value);
        } else {
            u32(e + 8, entries[i].value);
        }
    }
    u32(p + 2 + 12 * entries.size(), next);
}

namespace {

Bytes saveJPEG(VipsImage* image, int quality) {
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, nullptr))
        throw std::runtime_error(vips_error_buffer());
    // libvips hands over a buffer that the caller must release with g_free, hence the copy first.
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

// Dark on the left, bright on the right; noise on top when asked.
VipsImage* makePicture(int width, int height, bool noisy) {
    VipsImage* ramp = nullptr;
    // Each pixel holds its own coordinates: band 0 is x, band 1 is y.
    vips_xyz(&ramp, width, height, nullptr);
    VipsImage* x = nullptr;
    vips_extract_band(ramp, &x, 0, nullptr);
    // The extracted band keeps its own reference to its input, so ours can go at once. The same
    // holds for the later steps.
    g_object_unref(ramp);
    VipsImage* scaled = nullptr;
    // Brightness runs from 20 to just under 220, which leaves some room for noise at both ends. At
    // width 600, column 300 gets 300 * 200 / 600 + 20 = 120.
    vips_linear1(x, &scaled, 200.0 / std::max(1, width), 20.0, nullptr);
    g_object_unref(x);
    if (noisy) {
        VipsImage* noise = nullptr;
        vips_gaussnoise(&noise, width, height, "sigma", 25.0, "mean", 0.0, nullptr);
        VipsImage* sum = nullptr;
        vips_add(scaled, noise, &sum, nullptr);
        g_object_unref(noise);
        g_object_unref(scaled);
        scaled = sum;
    }
    VipsImage* three = nullptr;
    VipsImage* bands[3] = {scaled, scaled, scaled};
    vips_bandjoin(bands, &three, 3, nullptr);
    g_object_unref(scaled);
    VipsImage* cast = nullptr;
    // The sums are floating point, and noise can carry them out of range. The cast clips them to 0
    // to 255.
    vips_cast_uchar(three, &cast, nullptr);
    g_object_unref(three);
    VipsImage* srgb = nullptr;
    // Sets the colour space label on a copy; the pixel values are not converted.
    vips_copy(cast, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(cast);
    return srgb;
}

}  // namespace

Bytes makeJPEG(int width, int height, int quality, bool noisy) {
    initialiseImageLibraries();
    VipsImage* image = makePicture(width, height, noisy);
    Bytes bytes = saveJPEG(image, quality);
    g_object_unref(image);
    return bytes;
}

Bytes makeJPEGWithOrientation(int width, int height, int orientation) {
    initialiseImageLibraries();
    VipsImage* image = makePicture(width, height, false);
    // Only the tag changes. The pixels stay as they are, so a reader has to turn the picture
    // itself.
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr))
        throw std::runtime_error(vips_error_buffer());
    g_object_unref(image);
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

void writeImage(const std::filesystem::path& file, int width, int height) {
    initialiseImageLibraries();
    VipsImage* image = makePicture(width, height, false);
    if (vips_image_write_to_file(image, file.c_str(), nullptr)) throw std::runtime_error(vips_error_buffer());
    g_object_unref(image);
}

std::vector<double> columnThirdsMean(const Bytes& encoded, int& width, int& height) {
    initialiseImageLibraries();
    // The image refers to the caller's bytes without copying them, so encoded must stay alive
    // until the unref below.
    VipsImage* image = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr);
    if (!image) throw std::runtime_error(vips_error_buffer());
    width = image->Xsize;
    height = image->Ysize;
    std::vector<double> means;
    for (int third = 0; third < 3; ++third) {
        VipsImage* part = nullptr;
        // At width 256 the thirds start at 0, 85 and 170 and are 85 wide, leaving the last column
        // out. The minimum width of 1 keeps very narrow pictures valid.
        int left = third * width / 3;
        vips_extract_area(image, &part, left, 0, std::max(1, width / 3), height, nullptr);
        double mean = 0;
        vips_avg(part, &mean, nullptr);
        g_object_unref(part);
        means.push_back(mean);
    }
    g_object_unref(image);
    return means;
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty result, not an error.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes makeRawLikeTiff(const Bytes& jpeg, int width, int height, const std::string& make,
                      const std::string& model, const std::string& dateTimeOriginal, int orientation) {
    TiffBytes t(true);
    t.header(8);
    // The offsets are fixed, so the parts must fit between them. The first directory ends at 122
    // and the EXIF one at 854. Make, model and date have 100 bytes each with their NUL; a longer
    // text would run into the next part.
    const std::uint32_t makeAt = 600, modelAt = 700, exifAt = 800, dateAt = 1000, rationalsAt = 1100,
                        jpegAt = 4096;
    t.ascii(makeAt, make);
    t.ascii(modelAt, model);
    t.ascii(dateAt, dateTimeOriginal);
    t.u32(rationalsAt, 1);  // ExposureTime 1/250
    t.u32(rationalsAt + 4, 250);
    t.u32(rationalsAt + 8, 28);  // FNumber 2.8
    t.u32(rationalsAt + 12, 10);
    t.directory(8, {
                       {256, 4, 1, static_cast<std::uint32_t>(width)},
                       {257, 4, 1, static_cast<std::uint32_t>(height)},
                       {271, 2, static_cast<std::uint32_t>(make.size() + 1), makeAt},
                       {272, 2, static_cast<std::uint32_t>(model.size() + 1), modelAt},
                       {274, 3, 1, static_cast<std::uint32_t>(orientation)},
                       {513, 4, 1, jpegAt},
                       {514, 4, 1, static_cast<std::uint32_t>(jpeg.size())},
                       {34665, 4, 1, exifAt},
                   });
    // The ISO value is always 400; tests that read it back rely on this.
    t.directory(exifAt, {
                            {33434, 5, 1, rationalsAt},
                            {33437, 5, 1, rationalsAt + 8},
                            {34855, 3, 1, 400},
                            {36867, 2, static_cast<std::uint32_t>(dateTimeOriginal.size() + 1), dateAt},
                        });
    t.put(jpegAt, jpeg);
    return t.bytes;
}

}  // namespace pax::testing
