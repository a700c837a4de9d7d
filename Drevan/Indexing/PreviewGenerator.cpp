/*
 * Makes previews by opening a source, taking one decode at the largest edge needed and deriving
 * the renditions from it in generateFromImageSource. The entry points differ in how the bytes
 * arrive: from memory, by path, or through a reader that fetches a growing prefix of the file and
 * tries to decode after each step. A prefix that decodes too small counts as a failure, which
 * makes the sequential path read on. Cancellation is checked between steps and leaves as an
 * exception, while the reader itself merely stops early, so its callers check again after each
 * read.
 */
#include "Indexing/PreviewGenerator.h"

#include "Indexing/ImageDecoding.h"
#include "Indexing/RAWPreviewLocator.h"
#include "Platform/UserFile.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/MediaFileTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace pax {

PreviewError::PreviewError(PreviewErrorCode code, std::string detail)
    : Error(caseName(code), std::move(detail)), code_(code) {}

const char* PreviewError::caseName(PreviewErrorCode code) {
    switch (code) {
        case PreviewErrorCode::cannotOpen:
            return "cannotOpen";
        case PreviewErrorCode::cannotCreateThumbnail:
            return "cannotCreateThumbnail";
        case PreviewErrorCode::cannotEncode:
            return "cannotEncode";
        case PreviewErrorCode::cannotReplayVideoFrame:
            return "cannotReplayVideoFrame";
    }
    // Reached only by a value outside the four enumerators, since the switch returns for each of
    // them.
    return "cannotOpen";
}

OperationCancelled::OperationCancelled() : Error("The operation was cancelled.") {}

namespace {

void checkCancellation(const CancellationToken& cancelled) {
    if (cancelled.isCancelled()) throw OperationCancelled();
}

// Judged by the file extension alone; the content is not looked at.
bool isRawPath(const std::filesystem::path& file) {
    return MediaFileTypes::rawExtensions().count(
               MediaFileTypes::lowercasedExtension(file.filename().string())) > 0;
}

// Fills only the metadata part. The preview stays empty and the fingerprint absent, which is the
// form a skipped non-camera image is returned in.
PreviewResult resultFrom(const CaptureMetadata& m) {
    PreviewResult r;
    static_cast<CaptureMetadata&>(r) = m;
    return r;
}

}  // namespace

// The standard tier repeats the member defaults in the header, so a default-constructed generator
// and this one should change together.
PreviewGenerator PreviewGenerator::forQuality(PreviewQuality quality) {
    PreviewGenerator g;
    switch (quality) {
        case PreviewQuality::low:
            g.maxPixelSize = 192;
            g.jpegQuality = 0.45;
            g.storedPreviewPolicy = StoredPreviewPolicy::avif(256, 50);
            break;
        case PreviewQuality::standard:
            g.maxPixelSize = 256;
            g.jpegQuality = 0.5;
            g.storedPreviewPolicy = StoredPreviewPolicy::avif(384, 48);
            break;
        case PreviewQuality::high:
            g.maxPixelSize = 384;
            g.jpegQuality = 0.6;
            g.storedPreviewPolicy = StoredPreviewPolicy::avif(512, 60);
            break;
    }
    return g;
}

PreviewGenerator PreviewGenerator::forSearchQuery() {
    PreviewGenerator g;
    g.maxPixelSize = 256;
    g.jpegQuality = 0.5;
    g.storedPreviewPolicy = StoredPreviewPolicy::legacy();
    return g;
}

// Doubles as the switch for AVIF output: nullopt means that the JPEG is the only rendition made.
std::optional<std::int64_t> PreviewGenerator::usableAvifEdge() const {
    if (!storedPreviewPolicy.producesAVIF()) return std::nullopt;
    return storedPreviewPolicy.maxPixelSize();
}

// Checks the camera first, then decodes, then encodes, so that a skipped image costs no decode.
// With isPartial set, a result smaller than expected throws instead of being kept.
PreviewResult PreviewGenerator::generateFromImageSource(DecoderSource& source, bool isPartial,
                                                        bool requireCameraMetadata,
                                                        const CancellationToken& cancelled) const {
    checkCancellation(cancelled);
    const ImageProperties& properties = source.properties();
    std::optional<ParsedMetadata> metadata;
    if (requireCameraMetadata) {
        metadata = parseMetadata(properties);
        // Either field is enough to count as a camera. A tag that is present but blank passes too,
        // because trimmedText returns an empty string for it and not nullopt.
        if (!metadata->cameraMake && !metadata->cameraModel) return resultFrom(*metadata);
    }
    const auto avifEdge = usableAvifEdge();
    const std::int64_t edge = (displayOnly && avifEdge) ? *avifEdge : std::max<std::int64_t>(maxPixelSize, 1);
    // One decode serves both renditions: the larger is made first and the
    // smaller scaled down from it. Callers keep one image per worker in flight.
    std::int64_t decodeEdge = edge;
    // With a JPEG edge of 256 and an AVIF edge of 384 the decode is made at 384, and the JPEG is
    // shrunk from that.
    if (!displayOnly && avifEdge) decodeEdge = std::max(edge, *avifEdge);
    std::optional<Thumbnail> decoded = source.thumbnail(
        static_cast<int>(std::min<std::int64_t>(decodeEdge, 1 << 20)), ImageThreads::one);
    if (!decoded) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);

    // The size the image claims for itself; a value below 1 is taken as unknown, and then the
    // wanted edge alone decides.
    const std::int64_t declared = source.declaredLongEdge();
    // Guards against keeping a small image from an incomplete file. Wanting 256 from an image
    // declared as 6000, a 160 pixel result throws; from one declared as 200, a 200 pixel result
    // passes, as no more can be had.
    auto checkPartial = [&](const Thumbnail& thumb, std::int64_t wanted) {
        if (!isPartial) return;
        std::int64_t expected = wanted;
        if (declared >= 1 && declared < expected) expected = declared;
        if (thumb.longEdge() < expected) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    };
    Thumbnail thumb = decoded->shrunkTo(static_cast<int>(edge));
    if (!thumb.isValid()) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    checkPartial(thumb, edge);

    // Only the AVIF is made here, and it travels in previewJPEG despite that name. An encoder
    // error leaves this branch uncaught, as there is no JPEG to fall back on.
    if (displayOnly) {
        checkCancellation(cancelled);
        Blob avif =
            TinyThumbnailEncoder::encodeAVIF(thumb.toPreviewImage(), storedPreviewPolicy.avifQuality());
        PreviewResult result = resultFrom(parseMetadata(properties));
        result.previewJPEG = std::move(avif);
        return result;
    }

    // HEIC is not written here (no encoder worth its cost on this platform):
    // the rendition is JPEG at jpegQuality.
    Blob jpeg = thumb.encodeJPEG(jpegQuality);
    if (jpeg.empty()) throw PreviewError(PreviewErrorCode::cannotEncode);
    PreviewResult result = resultFrom(metadata ? *metadata : parseMetadata(properties));
    // Copied, not moved: the JPEG is still needed for the comparison at the end and perhaps as the
    // fingerprint.
    result.previewJPEG = jpeg;
    if (!avifEdge) return result;

    // The AVIF is optional once the JPEG exists. An Error while making it, including a partial
    // source too small for the AVIF edge, leaves the JPEG as the stored preview, and the call
    // still succeeds.
    Blob avif;
    try {
        Thumbnail stored = decoded->shrunkTo(static_cast<int>(*avifEdge));
        if (stored.isValid()) {
            checkPartial(stored, *avifEdge);
            avif =
                TinyThumbnailEncoder::encodeAVIF(stored.toPreviewImage(), storedPreviewPolicy.avifQuality());
        }
    } catch (const Error&) {
        avif.clear();
    }
    if (!avif.empty()) result.previewJPEG = std::move(avif);
    // Set only when the AVIF took the JPEG's place; otherwise both would hold the same bytes.
    if (result.previewJPEG != jpeg) result.fingerprintPreview = std::move(jpeg);
    return result;
}

// The bytes are treated as a whole image, so a small one is accepted at its own size, and no
// camera is required.
PreviewResult PreviewGenerator::generateFromImageData(std::span<const std::uint8_t> bytes,
                                                      const CancellationToken& cancelled) const {
    checkCancellation(cancelled);
    auto source = DecoderSource::fromBytes(bytes, false);
    if (!source) throw PreviewError(PreviewErrorCode::cannotOpen);
    return generateFromImageSource(*source, false, false, cancelled);
}

PreviewResult PreviewGenerator::generateFromURL(const std::filesystem::path& file, bool ignoreNonCameraImages,
                                                const CancellationToken& cancelled) const {
    checkCancellation(cancelled);
    bool raw = isRawPath(file);
    auto source = DecoderSource::fromFile(file, raw);
    if (!source) throw PreviewError(PreviewErrorCode::cannotOpen);
    // RAW files are exempt from the camera test, whatever the caller asked for.
    return generateFromImageSource(*source, false, ignoreNonCameraImages && !raw, cancelled);
}

// ---- reading originals in growing steps ---------------------------------

namespace {

// 128 MiB. Non-RAW files known to be larger are left to the decoder to read by path.
constexpr std::int64_t largestSequentialFile = 134'217'728;
// 512 KiB: the head of a RAW file in which the embedded preview is looked up.
constexpr std::int64_t rawHeadBytes = 524'288;
// 8 MiB. An embedded preview that ends later is not fetched specially; the ordinary steps take
// over.
constexpr std::int64_t latestEmbeddedEnd = 8'388'608;
constexpr std::int64_t embeddedMargin = 4'096;
// Totals counted from the start of the file, not increments: 8 MiB, then 24 MiB.
constexpr std::int64_t readSteps[] = {8'388'608, 25'165'824};
constexpr std::int64_t finalRead = 134'217'728;
// 4 MiB at most per read call, so a cancellation is noticed between chunks of a long step.
constexpr std::int64_t largestRequest = 4'194'304;

// Room a read is about to fill is not zeroed first.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    // No parentheses follow U, so a byte is left unset, where U() would zero it. Bytes added by
    // resize therefore have no value until read has filled them, and readUpTo trims away what was
    // not filled.
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
};

// Owns the descriptor and holds the file's first bytes in data, which grows from call to call so
// that no byte is read twice. Growth may move the buffer, so pointers into data must not be kept
// across readUpTo.
class SequentialReader {
public:
    static std::unique_ptr<SequentialReader> open(const std::filesystem::path& file) {
        // A file of an archive, which the walk found regular: a link or a
        // special file in its place now is not read.
        const int fd = UserFile::open(file, UserFile::Links::refuse).release();
        if (fd < 0) return nullptr;
        // The nearest thing to a read-ahead switch for one descriptor.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        struct stat status {};
        // Only a hint for reserving room. With 0 after a failed fstat the buffer grows in more
        // steps, but the same bytes are read.
        const std::int64_t size = ::fstat(fd, &status) == 0 ? status.st_size : 0;
        // The constructor is private, which rules out make_unique.
        return std::unique_ptr<SequentialReader>(new SequentialReader(fd, size));
    }
    ~SequentialReader() { ::close(fd_); }

    // Brings data up to target bytes in total and does nothing if it already holds them.
    // Cancellation ends it without a throw, leaving fewer bytes than asked for.
    void readUpTo(std::int64_t target, const CancellationToken& cancelled) {
        // Room for the step, or for the file and the read that finds its end,
        // taken at once: the bytes already read are not copied as it grows.
        const auto room = static_cast<std::size_t>(std::max<std::int64_t>(std::min(target, size_ + 1), 0));
        if (room > data.capacity()) data.reserve(room);
        // A file of exactly target bytes ends the loop with reachedEOF still false; only the next
        // call, reading nothing more, finds the end.
        while (static_cast<std::int64_t>(data.size()) < target && !reachedEOF && !cancelled.isCancelled()) {
            std::int64_t request = std::min(
                std::max<std::int64_t>(target - static_cast<std::int64_t>(data.size()), 1), largestRequest);
            // Stays within reserved room so that resize does not reallocate. A 1000-byte file gets
            // room for 1001: the first read returns 1000, and the next asks for the spare byte and
            // meets the end.
            if (const auto spare = static_cast<std::int64_t>(data.capacity() - data.size()); spare > 0)
                request = std::min(request, spare);
            std::size_t before = data.size();
            data.resize(before + static_cast<std::size_t>(request));
            ssize_t got;
            // A read interrupted by a signal is repeated, as it says nothing about the end of the
            // file.
            do {
                got = ::read(fd_, data.data() + before, static_cast<std::size_t>(request));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                data.resize(before);
                reachedEOF = true;
                break;
            }
            // A read may return less than requested; the unfilled tail is cut off and the loop
            // asks for the rest.
            data.resize(before + static_cast<std::size_t>(got));
        }
    }

    std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> data;
    bool reachedEOF = false;

private:
    SequentialReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::int64_t size_;  // when opened; the file may still grow or shrink
};

}  // namespace

// Looks for the start marker at offset and the end marker near the end, without parsing between
// them. A range that runs past the buffer is clipped to it.
bool PreviewGenerator::isCompleteJPEG(std::span<const std::uint8_t> bytes, std::int64_t offset,
                                      std::int64_t length) {
    if (offset < 0 || length < 0) return false;
    std::int64_t end = std::min(static_cast<std::int64_t>(bytes.size()), offset + length);
    // Also rejects an offset at or beyond the end of the buffer before it is indexed, and keeps
    // the 16-byte tail clear of the start marker.
    if (end - offset < 21) return false;
    if (bytes[static_cast<std::size_t>(offset)] != 0xFF ||
        bytes[static_cast<std::size_t>(offset + 1)] != 0xD8)
        return false;
    // Up to 14 bytes may follow the end marker. For offset 4096 and length 1000, end is 5096 and
    // the pairs starting at 5080 to 5094 are tested.
    for (std::int64_t i = end - 16; i + 1 < end; ++i)
        if (bytes[static_cast<std::size_t>(i)] == 0xFF && bytes[static_cast<std::size_t>(i + 1)] == 0xD9)
            return true;
    return false;
}

PreviewResult PreviewGenerator::correctDNGDimensions(PreviewResult result,
                                                     const std::filesystem::path& file) const {
    if (displayOnly || MediaFileTypes::lowercasedExtension(file.filename().string()) != "dng") return result;
    // Cleared first, so if the file cannot be opened the result has no dimensions instead of those
    // found earlier.
    result.pixelWidth.reset();
    result.pixelHeight.reset();
    if (auto source = DecoderSource::fromFile(file, true))
        std::tie(result.pixelWidth, result.pixelHeight) = pixelDimensions(source->properties());
    return result;
}

PreviewResult PreviewGenerator::generate(const std::filesystem::path& file, bool sequentialRead,
                                         std::optional<std::int64_t> fileSize, bool ignoreNonCameraImages,
                                         const CancellationToken& cancelled) const {
    checkCancellation(cancelled);
    if (!sequentialRead) return generateFromURL(file, ignoreNonCameraImages, cancelled);
    bool raw = isRawPath(file);
    // RAW files are read sequentially at any size, since their head may be enough. An unknown size
    // also goes that way, as does exactly 128 MiB.
    if (!raw && fileSize && *fileSize > largestSequentialFile)
        return generateFromURL(file, ignoreNonCameraImages, cancelled);
    return correctDNGDimensions(generateSequentially(file, raw, ignoreNonCameraImages, cancelled), file);
}

PreviewResult PreviewGenerator::generateSequentially(const std::filesystem::path& file, bool raw,
                                                     bool ignoreNonCameraImages,
                                                     const CancellationToken& cancelled) const {
    auto reader = SequentialReader::open(file);
    if (!reader) throw PreviewError(PreviewErrorCode::cannotOpen);

    // Decodes what has been read so far. Failure becomes nullopt, meaning that more bytes are
    // needed; the source is built anew each time because the buffer may have moved.
    auto attempt = [&]() -> std::optional<PreviewResult> {
        auto source = DecoderSource::fromBytes(reader->data, raw);
        if (!source) return std::nullopt;
        try {
            return generateFromImageSource(*source, !reader->reachedEOF, false, cancelled);
        } catch (const OperationCancelled&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    if (raw) {
        reader->readUpTo(rawHeadBytes, cancelled);
        checkCancellation(cancelled);
        if (auto located = RAWPreviewLocator::locate(reader->data)) {
            std::int64_t end = located->offset + located->length;
            if (end <= latestEmbeddedEnd) {
                // An offset of 100000 and a length of 2000000 give an end of 2100000, so 2104096
                // bytes are asked for. The margin may be missing at the end of the file; the test
                // below requires only the preview itself.
                reader->readUpTo(end + embeddedMargin, cancelled);
                checkCancellation(cancelled);
                if (static_cast<std::int64_t>(reader->data.size()) >= end &&
                    isCompleteJPEG(reader->data, located->offset, located->length)) {
                    if (auto result = attempt()) return std::move(*result);
                }
            }
        }
    }
    // Continues from the bytes already held, also when the embedded preview was not found or did
    // not decode.
    for (std::int64_t step : readSteps) {
        checkCancellation(cancelled);
        reader->readUpTo(step, cancelled);
        checkCancellation(cancelled);
        if (auto result = attempt()) return std::move(*result);
        if (reader->reachedEOF) break;
    }
    checkCancellation(cancelled);
    reader->readUpTo(finalRead, cancelled);
    checkCancellation(cancelled);
    // The whole file is in memory. An attempt may already have failed on these bytes, but it
    // swallowed the error; decoding outside it lets the real one reach the caller.
    if (reader->reachedEOF) {
        auto source = DecoderSource::fromBytes(reader->data, raw);
        if (!source) throw PreviewError(PreviewErrorCode::cannotOpen);
        return generateFromImageSource(*source, false, ignoreNonCameraImages && !raw, cancelled);
    }
    // The end was not met within 128 MiB, so the decoder opens the file itself. A file of exactly
    // that size comes here as well.
    return generateFromURL(file, ignoreNonCameraImages, cancelled);
}

Blob PreviewGenerator::upgradedPreviewData(const std::filesystem::path& file, bool sequentialRead,
                                           std::optional<std::int64_t> fileSize,
                                           const CancellationToken& cancelled) const {
    // Refused before any reading, because the display-only branch encodes AVIF without asking
    // whether the policy produces it.
    if (!usableAvifEdge()) throw PreviewError(PreviewErrorCode::cannotEncode);
    checkCancellation(cancelled);
    PreviewGenerator copy = *this;
    copy.displayOnly = true;
    // Works on a copy, as displayOnly must not change in a generator other threads may share. The
    // camera filter is off, so a missing camera does not yield an empty preview.
    PreviewResult result = copy.generate(file, sequentialRead, fileSize, false, cancelled);
    checkCancellation(cancelled);
    return std::move(result.previewJPEG);
}

}  // namespace pax
