// exiv2 behind the property dictionary: EXIF, TIFF and GPS values under the
// decoder's usual names, with XMP filling what EXIF lacks.

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

#include "Indexing/ImagePropertyReader.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/UserFile.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

namespace pax {

namespace {

// Turns the metadata that exiv2 finds in a file, in encoded bytes, or in bare EXIF and XMP blocks
// into an ImageProperties dictionary. The three public readers differ in how they obtain an
// Exiv2::Image; fromImage then does the shared work of reading it, converting XMP to EXIF keys and
// filling the maps. The put helpers accept a null datum and leave their key out when the value
// cannot be used. Exiv2 needs its process-wide setup first, so each reader begins by running it
// once. Exceptions derived from std::exception end in empty properties, not in an error for the
// caller.
void initialiseExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit is not thread-safe by itself: exiv2 takes this lock around it.
        static std::mutex toolkit;
        // Exiv2 keeps this pointer and calls back with it later, so the mutex has static storage
        // and outlives the lambda.
        Exiv2::XmpParser::initialize(
            [](void* data, bool lock) {
                auto* mutex = static_cast<std::mutex*>(data);
                if (lock)
                    mutex->lock();
                else
                    mutex->unlock();
            },
            &toolkit);
    });
}

bool isRational(Exiv2::TypeId type) {
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// These types hold at most 32 bits, which a double represents exactly, so numberAt can return them
// as doubles and putNumber can cast them back without loss.
bool isInteger(Exiv2::TypeId type) {
    switch (type) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
            return true;
        default:
            return false;
    }
}

// Gives nothing for an index past the end, a zero denominator, a non-finite float or a type that
// is not numeric. A rational 28/10 gives 2.8, while 0/0 gives nothing. The index must not be
// negative.
std::optional<double> numberAt(const Exiv2::Exifdatum& datum, long index) {
    if (index >= static_cast<long>(datum.count())) return std::nullopt;
    Exiv2::TypeId type = datum.typeId();
    if (isRational(type)) {
        Exiv2::Rational r = datum.toRational(index);
        if (r.second == 0) return std::nullopt;
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    if (isInteger(type)) return static_cast<double>(datum.toLong(index));
    if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) {
        double value = datum.toFloat(index);
        if (std::isfinite(value)) return value;
    }
    return std::nullopt;
}

// The returned pointer refers into `data` and is valid only while that container lives unchanged.
// A key exiv2 rejects counts as absent.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key) {
    try {
        auto it = data.findKey(Exiv2::ExifKey(key));
        if (it == data.end()) return nullptr;
        return &*it;
    } catch (const Exiv2::AnyError&) {
        return nullptr;
    }
}

// Holds references, so it must not outlive the two containers in fromImage. Presence decides, not
// usability: an EXIF entry wins over XMP even if a put helper then drops its value, such as an
// FNumber of 0/0.
struct Sources {
    const Exiv2::ExifData& exif;
    const Exiv2::ExifData& fromXmp;
    const Exiv2::Exifdatum* get(const char* key) const {
        if (auto* d = find(exif, key)) return d;
        return find(fromXmp, key);
    }
};

// Values of other types are skipped, not formatted as text. An empty string, or one starting with
// NUL, is still stored as empty text.
void putText(PropertyMap& map, const char* name, const Exiv2::Exifdatum* datum) {
    if (!datum) return;
    Exiv2::TypeId type = datum->typeId();
    if (type != Exiv2::asciiString && type != Exiv2::string && type != Exiv2::xmpText &&
        type != Exiv2::comment)
        return;
    std::string text = datum->toString();
    // ASCII values end at their first NUL.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    map[name] = PropertyValue(std::move(text));
}

// Reads the first component alone. The stored variant follows the datum's type, not its value: a
// rational 50/1 becomes the real 50.0, a short 50 the integer 50.
void putNumber(PropertyMap& map, const char* name, const Exiv2::Exifdatum* datum) {
    if (!datum) return;
    auto value = numberAt(*datum, 0);
    if (!value) return;
    if (isInteger(datum->typeId()))
        map[name] = PropertyValue(static_cast<std::int64_t>(*value));
    else
        map[name] = PropertyValue(*value);
}

// Sums degrees, minutes and seconds: 48/1, 30/1, 36/1 gives 48 + 0.5 + 0.01 = 48.51. Fewer than
// three parts are accepted, but one unusable part drops the whole coordinate, since a partial sum
// would name a different place.
void putCoordinate(PropertyMap& map, const char* name, const Exiv2::Exifdatum* datum) {
    if (!datum || datum->count() == 0) return;
    double degrees = 0;
    const double scale[3] = {1.0, 60.0, 3600.0};
    for (long i = 0; i < 3 && i < static_cast<long>(datum->count()); ++i) {
        auto part = numberAt(*datum, i);
        if (!part) return;
        degrees += *part / scale[i];
    }
    map[name] = PropertyValue(degrees);
}

// The result holds copies, so the image may go away afterwards. Errors from readMetadata pass
// through to the public readers, which then return nothing of what was gathered.
ImageProperties fromImage(Exiv2::Image& image) {
    ImageProperties properties;
    image.readMetadata();
    const Exiv2::ExifData& exif = image.exifData();
    Exiv2::ExifData fromXmp;
    if (!image.xmpData().empty()) {
        // XMP is converted into its own container so that it cannot overwrite EXIF entries. If the
        // conversion throws, the EXIF values are still used.
        try {
            Exiv2::copyXmpToExif(image.xmpData(), fromXmp);
        } catch (const Exiv2::AnyError&) {
        }
    }
    Sources sources{exif, fromXmp};

    putNumber(properties.top, "Orientation", sources.get("Exif.Image.Orientation"));
    // The first directory's own size, which a RAW container without a decoder falls back on.
    putNumber(properties.top, "ImageWidth", find(exif, "Exif.Image.ImageWidth"));
    // Like the width above, this asks EXIF alone; an XMP size is not taken as a substitute.
    putNumber(properties.top, "ImageLength", find(exif, "Exif.Image.ImageLength"));

    PropertyMap tiff;
    putText(tiff, "Make", sources.get("Exif.Image.Make"));
    putText(tiff, "Model", sources.get("Exif.Image.Model"));
    putText(tiff, "Software", sources.get("Exif.Image.Software"));
    if (!tiff.empty()) properties.tiff = std::move(tiff);

    PropertyMap exifMap;
    putText(exifMap, "DateTimeOriginal", sources.get("Exif.Photo.DateTimeOriginal"));
    putText(exifMap, "LensModel", sources.get("Exif.Photo.LensModel"));
    putNumber(exifMap, "FNumber", sources.get("Exif.Photo.FNumber"));
    putNumber(exifMap, "FocalLength", sources.get("Exif.Photo.FocalLength"));
    putNumber(exifMap, "ExposureTime", sources.get("Exif.Photo.ExposureTime"));
    putNumber(exifMap, "PixelXDimension", sources.get("Exif.Photo.PixelXDimension"));
    putNumber(exifMap, "PixelYDimension", sources.get("Exif.Photo.PixelYDimension"));
    // Stored as an array even for a single rating, so one short of 400 becomes {400}. A datum of a
    // non-integer type is left out.
    if (const Exiv2::Exifdatum* iso = sources.get("Exif.Photo.ISOSpeedRatings");
        iso && isInteger(iso->typeId())) {
        PropertyArray ratings;
        for (long i = 0; i < static_cast<long>(iso->count()); ++i)
            if (auto value = numberAt(*iso, i)) ratings.push_back(*value);
        exifMap["ISOSpeedRatings"] = PropertyValue(std::move(ratings));
    }
    if (!exifMap.empty()) properties.exif = std::move(exifMap);

    PropertyMap gps;
    // Coordinates carry no hemisphere sign here; the reference letters are stored beside them for
    // the reader of the map to apply.
    putCoordinate(gps, "Latitude", sources.get("Exif.GPSInfo.GPSLatitude"));
    putText(gps, "LatitudeRef", sources.get("Exif.GPSInfo.GPSLatitudeRef"));
    putCoordinate(gps, "Longitude", sources.get("Exif.GPSInfo.GPSLongitude"));
    putText(gps, "LongitudeRef", sources.get("Exif.GPSInfo.GPSLongitudeRef"));
    if (!gps.empty()) properties.gps = std::move(gps);
    return properties;
}

}  // namespace

ImageProperties readImageProperties(const std::filesystem::path& file) {
    initialiseExiv2();
    // Exiv2 opens the path itself: nothing but a regular file reaches it.
    if (!UserFile::isReadable(file)) return {};
    try {
        // The false argument keeps exiv2 from using curl for the path.
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        if (!image.get()) return {};
        return fromImage(*image);
    } catch (const std::exception&) {
        return {};
    }
}

// The image is local and the result owns its values, so the bytes need to live only for this call.
ImageProperties readImageProperties(std::span<const std::uint8_t> bytes) {
    initialiseExiv2();
    if (bytes.empty()) return {};
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (!image.get()) return {};
        return fromImage(*image);
    } catch (const std::exception&) {
        return {};
    }
}

// Either block may be empty, in which case the other is used alone. An EXIF block of just the six
// prefix bytes becomes empty and is not decoded.
ImageProperties readExifBlockProperties(std::span<const std::uint8_t> exifBlock,
                                        std::span<const std::uint8_t> xmpBlock) {
    initialiseExiv2();
    // A JPEG's APP1 block starts with "Exif\0\0" before the TIFF header.
    if (exifBlock.size() >= 6 && std::equal(exifBlock.begin(), exifBlock.begin() + 6, "Exif\0\0"))
        exifBlock = exifBlock.subspan(6);
    try {
        // A tiny in-memory JPEG-less container: decode the TIFF structure directly.
        Exiv2::ExifData exif;
        if (!exifBlock.empty())
            Exiv2::ExifParser::decode(exif, exifBlock.data(), static_cast<std::uint32_t>(exifBlock.size()));
        Exiv2::XmpData xmp;
        if (!xmpBlock.empty()) {
            std::string packet(reinterpret_cast<const char*>(xmpBlock.data()), xmpBlock.size());
            // Cuts the packet at its first NUL, so a terminator or padding after the XML does not
            // reach the parser.
            if (auto nul = packet.find('\0'); nul != std::string::npos) packet.resize(nul);
            Exiv2::XmpParser::decode(xmp, packet);
        }
        // Wraps data that is already decoded so that fromImage can treat it like an opened image.
        // The base class takes ownership of the empty MemIo.
        class Holder : public Exiv2::Image {
        public:
            Holder(Exiv2::ExifData exif, Exiv2::XmpData xmp)
                : Exiv2::Image(Exiv2::ImageType::none, 0, Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo)) {
                exifData_ = std::move(exif);
                xmpData_ = std::move(xmp);
            }
            // Must stay empty: fromImage calls it before reading, and clearing or reloading here
            // would lose what the constructor stored.
            void readMetadata() override {}
            void writeMetadata() override {}
            std::string mimeType() const override { return "application/octet-stream"; }
        };
        Holder holder(std::move(exif), std::move(xmp));
        return fromImage(holder);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace pax
