/*
 * Decodes encoded previews on a thread pool into images of limited size, each with its memory
 * cost. decode runs decodePreview on each item. AVIF data goes to the AVIF decoder first; when
 * that fails, and for other data, decodeThumbnail checks the declared size before decoding pixels,
 * then tries the quick JPEG route and last the general decoder. Successful routes end in finished,
 * which settles the pixel format and the cost. Input that cannot be decoded gives an empty
 * optional, not an error.
 */
#include "RemoteClient/PreviewDecoder.h"

#include "Indexing/ImageDecoding.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewQImage.h"

#include <QByteArray>
#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pax {

namespace {

// An 8 × 8 grey AVIF still image (avifenc, 4:2:0, 305 bytes): the probe of
// whether this computer decodes AVIF at all.
constexpr const char* avifProbeSample =
    "AAAAIGZ0eXBhdmlmAAAAAGF2aWZtaWYxbWlhZk1BMUIAAADybWV0YQAAAAAAAAAoaGRscgAAAAAAAAAAcGljdAAAAAAAAAAAAAAAAGxp"
    "YmF2aWYAAAAADnBpdG0AAAAAAAEAAAAeaWxvYwAAAABEAAABAAEAAAABAAABGgAAABcAAAAoaWluZgAAAAAAAQAAABppbmZlAgAAAAAB"
    "AABhdjAxQ29sb3IAAAAAamlwcnAAAABLaXBjbwAAABRpc3BlAAAAAAAAAAgAAAAIAAAAEHBpeGkAAAAAAwgICAAAAAxhdjFDgQAMAAAA"
    "ABNjb2xybmNseAABAA0ABoAAAAAXaXBtYQAAAAAAAAABAAEEAQKDBAAAAB9tZGF0EgAKCBgIv2CAhoNCMgkWQAYYYYQABUg=";

// Neither this nor the readers below check the length; the caller must know the bytes are there.
// The bytes 01 02 give 258 here and 513 in le16.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
// False when the data is too short, so a match also proves that those bytes can be read.
bool startsWith(std::span<const std::uint8_t> b, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    return b.size() >= at + length && std::memcmp(b.data() + at, text, length) == 0;
}

using HeaderSize = PreviewDecoder::HeaderSize;

HeaderSize sized(std::int64_t width, std::int64_t height) {
    return {HeaderSize::Kind::size, width, height};
}
constexpr HeaderSize malformed{HeaderSize::Kind::malformed, 0, 0};

// Steps from segment to segment up to the frame header, which holds the size. Starts at 2 because
// the caller has matched the two-byte start marker.
HeaderSize jpegSize(std::span<const std::uint8_t> b) {
    std::size_t i = 2;
    while (true) {
        if (i >= b.size() || b[i] != 0xFF) return malformed;
        while (i < b.size() && b[i] == 0xFF) ++i;
        if (i >= b.size()) return malformed;
        const std::uint8_t marker = b[i++];
        // These markers stand alone, with no length field to skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        // Scan data or the end before any frame header: no size was declared.
        if (marker == 0xD9 || marker == 0xDA) return malformed;
        if (i + 2 > b.size()) return malformed;
        const std::uint32_t length = be16(b, i);
        if (length < 2) return malformed;
        // 0xC4, 0xC8 and 0xCC lie in the range of the frame headers but are not: they are Huffman
        // tables, a reserved code and arithmetic coding conditions.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (i + 7 > b.size()) return malformed;
            // From i the bytes are length (2), sample precision (1), height (2) and width (2),
            // height first. So 00 11 08 03 00 04 00 is 1024 wide and 768 high.
            return sized(be16(b, i + 5), be16(b, i + 3));
        }
        // The length counts its own two bytes, where i stands, so this lands on the next marker. A
        // length reaching past the end is caught at the top of the loop.
        i += length;
    }
}

// Skips a chain of GIF sub-blocks; false when the data ends inside it.
bool skipSubBlocks(std::span<const std::uint8_t> b, std::size_t& i) {
    while (i < b.size()) {
        const std::size_t length = b[i++];
        if (length == 0) return true;
        // May step past the end; the loop test then stops and the result is false.
        i += length;
    }
    return false;
}

HeaderSize gifSize(std::span<const std::uint8_t> b) {
    if (b.size() < 13) return malformed;
    // A frame may reach past the logical screen; decoders grow the canvas to hold it.
    std::int64_t width = le16(b, 6);
    std::int64_t height = le16(b, 8);
    std::size_t i = 13;
    // The top bit announces a colour table, and the low three bits n give it 2^(n + 1) entries of
    // three bytes: n = 7 means 768 bytes to skip.
    if (b[10] & 0x80) i += 3 * (std::size_t{1} << ((b[10] & 7) + 1));
    while (i < b.size()) {
        const std::uint8_t block = b[i];
        if (block == 0x3B) break;
        if (block == 0x21) {
            // Passes the block's introducer and label; its sub-blocks follow.
            i += 2;
            if (!skipSubBlocks(b, i)) break;
        } else if (block == 0x2C) {
            if (i + 10 > b.size()) break;
            // Offset plus width gives the frame's right edge: on a screen 100 wide, a frame 50
            // wide at 60 makes the width 110.
            width = std::max<std::int64_t>(width, std::int64_t{le16(b, i + 1)} + le16(b, i + 5));
            height = std::max<std::int64_t>(height, std::int64_t{le16(b, i + 3)} + le16(b, i + 7));
            const std::uint8_t flags = b[i + 9];
            i += 10;
            if (flags & 0x80) i += 3 * (std::size_t{1} << ((flags & 7) + 1));
            i += 1;  // the LZW code size
            if (!skipSubBlocks(b, i)) break;
        } else {
            break;
        }
    }
    // Damaged or shortened data ends up here too, with the largest size found so far and at least
    // that of the logical screen.
    return sized(width, height);
}

HeaderSize webpSize(std::span<const std::uint8_t> b) {
    if (startsWith(b, 12, "VP8X")) {
        if (b.size() < 30) return malformed;
        // The extended format stores each side less one in three bytes, so a stored 799 means 800.
        return sized(std::int64_t{le24(b, 24)} + 1, std::int64_t{le24(b, 27)} + 1);
    }
    if (startsWith(b, 12, "VP8 ")) {
        // The three fixed bytes are the start code of a key frame; the sizes stand right after it.
        if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return malformed;
        // Only the low 14 bits are the size; the upper two are a scaling hint.
        return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    if (startsWith(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2F) return malformed;
        // Joins four bytes, lowest first. Bits 0 to 13 are the width less one and bits 14 to 27
        // the height less one.
        const std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
        return sized(std::int64_t{bits & 0x3FFF} + 1, std::int64_t{(bits >> 14) & 0x3FFF} + 1);
    }
    return malformed;
}

// The EXIF orientation of a JPEG (1 when it has none); 0 when its markers or
// its EXIF block cannot be read.
int jpegOrientation(std::span<const std::uint8_t> b) {
    std::size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const std::uint8_t marker = b[i + 1];
        // The pixel data starts, or the file ends, with no EXIF block seen, so the picture counts
        // as upright.
        if (marker == 0xDA || marker == 0xD9) return 1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        const std::size_t length = be16(b, i + 2);
        // Here the whole segment must lie within the data, as its content may be read next.
        if (length < 2 || i + 2 + length > b.size()) return 0;
        if (marker == 0xE1 && length >= 8 && startsWith(b, i + 4, "Exif")) {
            // The TIFF data begins ten bytes on: marker (2), length (2) and the EXIF signature
            // (6). The length includes its own two bytes and the signature, hence 8 less; the test
            // for at least 8 above keeps this from going below zero.
            const std::span<const std::uint8_t> tiff = b.subspan(i + 10, length - 8);
            if (tiff.size() < 8) return 0;
            const bool little = tiff[0] == 'I';
            if (!little && tiff[0] != 'M') return 0;
            const auto u16 = [&](std::size_t at) { return little ? le16(tiff, at) : be16(tiff, at); };
            const auto u32 = [&](std::size_t at) {
                return little ? (le16(tiff, at) | (le16(tiff, at + 2) << 16)) : be32(tiff, at);
            };
            // Offsets in the block count from the start of the TIFF data, not of the file.
            const std::size_t ifd = u32(4);
            if (ifd + 2 > tiff.size()) return 0;
            const std::size_t entries = u16(ifd);
            for (std::size_t e = 0; e < entries; ++e) {
                // Entries are 12 bytes each after a two-byte count: with the directory at 8, entry
                // 0 is at 10 and entry 1 at 22.
                const std::size_t at = ifd + 2 + 12 * e;
                if (at + 12 > tiff.size()) return 0;
                // Tag 0x0112 is the orientation. Its value is short enough to stand in the entry
                // itself, 8 bytes in.
                if (u16(at) == 0x0112) return static_cast<int>(u16(at + 8));
            }
            return 1;
        }
        i += 2 + length;
    }
    return 0;
}

// An upright JPEG no larger than a stored preview decodes straight through
// libjpeg-turbo, much faster than the general thumbnail route; a file cut short
// (no end marker) or turned by its EXIF block takes the general route.
std::optional<QImage> fastJPEG(std::span<const std::uint8_t> bytes, const HeaderSize& header) {
    if (header.width > 1'024 || header.height > 1'024) return std::nullopt;
    if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9)
        return std::nullopt;
    // This also turns away 0, so a file whose markers cannot be read is left to the general
    // decoder.
    if (jpegOrientation(bytes) != 1) return std::nullopt;
    const std::optional<PreviewImage> decoded = PreviewJPEG::decode(bytes);
    // The size limits were tested against the header, so a decoder that finds another size is not
    // believed.
    if (!decoded || decoded->width != header.width || decoded->height != header.height) return std::nullopt;
    QImage image = qImageFromPreview(*decoded);
    if (image.isNull()) return std::nullopt;
    QColorSpace space;
    if (decoded->iccProfile)
        space =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(decoded->iccProfile->data()),
                                                   static_cast<qsizetype>(decoded->iccProfile->size())));
    // A missing or unreadable profile counts as sRGB.
    image.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    return PreviewDecoder::scaledToFit(image);
}

bool declaredSizeIsDecodable(DecoderSource& source) {
    const ImageProperties& properties = source.properties();
    const auto integer = [&](const char* key) -> std::int64_t {
        // A property that is missing or not a whole number counts as 0.
        const auto found = properties.top.find(key);
        if (found == properties.top.end()) return 0;
        return found->second.exactInteger().value_or(0);
    };
    return isDecodablePreviewSize(integer("PixelWidth"), integer("PixelHeight"));
}

// Held as the grid draws it: four bytes a pixel, the fourth unused. A
// preview kept at three (or one, in grey) is widened each time it is drawn,
// and the budget would count a quarter of its drawn size short.
DecodedPreview finished(QImage image, std::size_t encodedBytes) {
    // Has to come before the cost, which is taken from the converted image. At 512 × 384 that is
    // 2,048 bytes a line and 786,432 in all, where three bytes a pixel would give 589,824.
    if (image.format() != QImage::Format_RGB32) image.convertTo(QImage::Format_RGB32);
    // Widened to 64 bits before multiplying, so a large image cannot overflow an int.
    const std::int64_t cost = static_cast<std::int64_t>(image.bytesPerLine()) * image.height() +
                              static_cast<std::int64_t>(encodedBytes) + PreviewDecoder::costAllowance;
    return {std::move(image), cost};
}

std::optional<DecodedPreview> decodeAVIF(std::span<const std::uint8_t> bytes) {
    const std::optional<PreviewImage> decoded = PreviewAVIF::decode(bytes);
    if (!decoded) return std::nullopt;
    QImage image = qImageFromPreview(*decoded);
    if (image.isNull()) return std::nullopt;
    if (decoded->iccProfile) {
        const QColorSpace space =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(decoded->iccProfile->data()),
                                                   static_cast<qsizetype>(decoded->iccProfile->size())));
        image.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    } else {
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    // The colour space is set before scaling, as scaledToFit carries it over to the smaller image.
    image = PreviewDecoder::scaledToFit(image);
    if (image.isNull()) return std::nullopt;
    return finished(std::move(image), bytes.size());
}

std::optional<DecodedPreview> decodeThumbnail(std::span<const std::uint8_t> bytes) {
    const HeaderSize header = PreviewDecoder::headerSize(bytes);
    if (header.kind == HeaderSize::Kind::malformed) return std::nullopt;
    if (header.kind == HeaderSize::Kind::size && !isDecodablePreviewSize(header.width, header.height))
        return std::nullopt;
    // Of the formats headerSize can measure, only JPEG starts with 0xFF. When the quick route
    // declines, the general one below still gets its turn.
    if (header.kind == HeaderSize::Kind::size && bytes[0] == 0xFF)
        if (auto image = fastJPEG(bytes, header); image && !image->isNull())
            return finished(std::move(*image), bytes.size());
    const std::unique_ptr<DecoderSource> source = DecoderSource::fromBytes(bytes, false);
    if (!source) return std::nullopt;
    // Formats read here by no header of ours: the decoder's own header decides.
    if (header.kind == HeaderSize::Kind::unknown && !declaredSizeIsDecodable(*source)) return std::nullopt;
    const std::optional<Thumbnail> thumbnail = source->thumbnail(PreviewDecoder::previewSide);
    if (!thumbnail || !thumbnail->isValid()) return std::nullopt;
    QImage image = qImageFromPreview(thumbnail->toPreviewImage());
    if (image.isNull()) return std::nullopt;
    // Thumbnails come out in sRGB (or untagged, which is taken as sRGB).
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return finished(std::move(image), bytes.size());
}

}  // namespace

PreviewDecoder::PreviewDecoder() : queue_(&threadPool(Pool::remotePreviewDecode)) {}

PreviewDecoder& PreviewDecoder::shared() {
    // Never deleted, so no destructor runs at exit while other code might still use it.
    static PreviewDecoder* decoder = new PreviewDecoder;  // lives as long as the process
    return *decoder;
}

QCoro::Task<std::vector<PreviewDecoder::Result>> PreviewDecoder::decode(std::vector<Item> items) {
    if (items.empty()) co_return std::vector<Result>{};
    // Capturing by reference works because items belongs to the coroutine and lives until the
    // awaited run is over.
    auto work = [&items] {
        std::vector<Result> results;
        // An item that cannot be decoded is left out, so there may be fewer results than items.
        // Match them by id, not by position.
        for (const auto& [id, bytes] : items)
            if (auto decoded = decodePreview(bytes)) results.emplace_back(id, std::move(*decoded));
        return results;
    };
    co_return co_await queue_.run(work);
}

bool PreviewDecoder::isAVIF(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 16) return false;
    // Limits the brand search to the first 256 bytes, however large a box the file declares.
    const std::span<const std::uint8_t> head = bytes.first(std::min<std::size_t>(bytes.size(), 256));
    if (!startsWith(head, 4, "ftyp")) return false;
    const std::uint32_t boxSize = be32(head, 0);
    // A box below 16 bytes has no room for its header, major brand and version. This also refuses
    // the special sizes 0 and 1.
    if (boxSize < 16) return false;
    const std::size_t limit = std::min<std::size_t>(boxSize, head.size());
    // Looks at the major brand at 8, skips the version number at 12 and goes on with the
    // compatible brands from 16. A 28-byte box is searched at 8, 16, 20 and 24.
    for (std::size_t slot = 8; slot + 4 <= limit; slot += slot == 8 ? 8 : 4)
        if (std::memcmp(head.data() + slot, "avif", 4) == 0) return true;
    return false;
}

bool PreviewDecoder::canDecodeAVIF() {
    // Worked out on the first call and kept for the life of the process. Initialising a local
    // static is thread-safe, so callers arriving together share one probe.
    static const bool decodes = [] {
        const QByteArray sample = QByteArray::fromBase64(avifProbeSample);
        // Takes the same way as a real preview, so either decoder that can read the sample makes
        // the answer true.
        return decodePreview({reinterpret_cast<const std::uint8_t*>(sample.constData()),
                              static_cast<std::size_t>(sample.size())})
            .has_value();
    }();
    return decodes;
}

std::optional<DecodedPreview> PreviewDecoder::decodePreview(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    // A failure here is not final: the general decoder may still read the file.
    if (isAVIF(bytes))
        if (auto decoded = decodeAVIF(bytes)) return decoded;
    return decodeThumbnail(bytes);
}

QImage PreviewDecoder::scaledToFit(const QImage& image) {
    if (image.isNull()) return {};
    const int longer = std::max(image.width(), image.height());
    // Smaller images are returned as they are, never enlarged.
    if (longer <= previewSide) return image;
    const double scale = static_cast<double>(previewSide) / longer;
    // The short side of a very narrow image could round to 0, which would give a null image; it
    // keeps at least one pixel.
    const int width = std::max(1, static_cast<int>(std::lround(scale * image.width())));
    const int height = std::max(1, static_cast<int>(std::lround(scale * image.height())));
    // Both sides already carry the proportions, so Qt need not work them out again.
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setColorSpace(image.colorSpace());
    return scaled;
}

PreviewDecoder::HeaderSize PreviewDecoder::headerSize(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpegSize(bytes);
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1a\n")) {
        // IHDR must be the first chunk: after the 8-byte signature come its length at 8, its name
        // at 12, the width at 16 and the height at 20.
        if (bytes.size() < 24 || !startsWith(bytes, 12, "IHDR")) return malformed;
        return sized(be32(bytes, 16), be32(bytes, 20));
    }
    // Both versions of the format lay out their blocks alike, so one reader serves them.
    if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return gifSize(bytes);
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return webpSize(bytes);
    return {};
}

}  // namespace pax
