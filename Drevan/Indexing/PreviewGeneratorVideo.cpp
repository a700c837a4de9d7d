// Video frames re-rendered as AVIF stored previews for the preview upgrade.

#include "Indexing/PreviewGenerator.h"

#include "Indexing/ImageDecoding.h"
#include "Platform/Uuid.h"
#include "Previews/PreviewImage.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/MediaFileTypes.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/RawBridge.h"
#include "Video/VideoDecoding.h"
#include "Video/VideoFrames.h"

#include <QDir>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace pax {

namespace {

// Seconds a delivered frame may lie from the requested time, limit excluded: for a request at
// 10.000 s, a frame at 10.001 s passes and one at 10.003 s is refused.
constexpr double acceptedDistance = 0.002;
constexpr double watchdogSeconds = 15.0;
constexpr double mediaToolTimeout = 15.0;

// Turns a cancellation into an exception, so that work is dropped between two expensive steps
// instead of running to the end.
void checkCancellation(const CancellationToken& cancelled) {
    if (cancelled.isCancelled()) throw OperationCancelled();
}

// A private scratch folder that removes itself (and the frame file in it).
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::path(QDir::tempPath().toStdString()) / "paxellon-XXXXXX").string();
        // mkdtemp fills in the XXXXXX within the string itself, so the path is taken only
        // afterwards. If it fails, path_ stays empty, and the user of the class has to test for
        // that.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The frame of a Blackmagic RAW clip at `seconds`, rendered by the decoder
// plugin's frame reader at the AVIF edge.
Blob rawFrameData(const std::filesystem::path& file, double seconds, std::int64_t edge, int quality,
                  const CancellationToken& cancelled) {
    const auto reader = RawBridgeRegistry::installed()->openFrameReader(file, edge);
    const double rate = reader->frameRate();
    const std::int64_t count = reader->frameCount();
    if (!std::isfinite(rate) || rate <= 0 || count <= 0)
        throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    // Nearest frame number: 2 s at 25 frames per second gives 50, which a clip of 50 frames
    // rejects below because its last index is 49. The range test comes before the cast, since
    // casting a double outside the 64-bit range is undefined.
    const double index = std::round(seconds * rate);
    // 2^63: the first double past the signed 64-bit range.
    if (!(index >= 0 && index < 9223372036854775808.0) || static_cast<std::int64_t>(index) > count - 1)
        throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    const std::int64_t width = reader->outputWidth();
    const std::int64_t height = reader->outputHeight();
    // Checked before the sizes are narrowed to int and used to allocate.
    if (!isDecodablePreviewSize(width, height)) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    PreviewImage image =
        PreviewImage::allocate(static_cast<int>(width), static_cast<int>(height), PreviewPixelFormat::rgbx8);
    if (image.isNull()) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    checkCancellation(cancelled);
    reader->renderFrame(static_cast<std::int64_t>(index), image.mutableRow(0), image.stride);
    checkCancellation(cancelled);
    // BGRA as the decoder writes it, to R, G, B and an ignored fourth byte.
    for (int y = 0; y < image.height; ++y) {
        // The row start is looked up for each row, because the stride may be wider than four bytes
        // times the width.
        std::uint8_t* pixel = image.mutableRow(y);
        for (int x = 0; x < image.width; ++x, pixel += 4) std::swap(pixel[0], pixel[2]);
    }
    checkCancellation(cancelled);
    return TinyThumbnailEncoder::encodeAVIF(image, quality);
}

}  // namespace

// Clips with the extension braw go to the decoder plugin alone, and its errors reach the caller
// directly. Other files are tried with VideoReader first and with ffmpeg second, but cancellation,
// encoding errors and a frame at the wrong time end the attempt without the second try.
Blob PreviewGenerator::upgradedVideoFrameData(const std::filesystem::path& file, double seconds,
                                              const CancellationToken& cancelled) const {
    const auto edge = usableAvifEdge();
    if (!edge || !std::isfinite(seconds) || seconds < 0)
        throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    checkCancellation(cancelled);
    const int quality = storedPreviewPolicy.avifQuality();
    if (MediaFileTypes::lowercasedExtension(file.filename().string()) == "braw")
        return rawFrameData(file, seconds, static_cast<std::int64_t>(*edge), quality, cancelled);

    // Keeps the reader's error, so that it is the one reported when ffmpeg or a scratch folder is
    // not available.
    std::exception_ptr failure;
    try {
        VideoReader reader(file, watchdogSeconds, cancelled);
        std::optional<DecodedVideoFrame> frame = reader.frameAt(seconds, static_cast<int>(*edge));
        checkCancellation(cancelled);
        if (!frame) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
        if (!std::isfinite(frame->deliveredSeconds) ||
            std::abs(frame->deliveredSeconds - seconds) >= acceptedDistance)
            throw PreviewError(PreviewErrorCode::cannotReplayVideoFrame);
        return TinyThumbnailEncoder::encodeAVIF(frame->image, quality);
    } catch (const OperationCancelled&) {
        throw;
    } catch (const PreviewError& error) {
        // A failure that follows a cancellation is reported as the cancellation and must not start
        // ffmpeg.
        checkCancellation(cancelled);
        // Here a frame was decoded but lies too far from the requested time, which is final.
        if (error.code() == PreviewErrorCode::cannotReplayVideoFrame) throw;
        failure = std::current_exception();
    } catch (const TinyThumbnailEncoder::EncodeError&) {
        // The ffmpeg route ends in the same encoder, so a frame that failed to encode is not
        // fetched again.
        throw;
    } catch (const std::exception&) {
        checkCancellation(cancelled);
        failure = std::current_exception();
    }
    if (!ProfessionalMediaTool::isAvailable()) std::rethrow_exception(failure);

    // Lives until the function returns, so the JPEG is deleted on success and on each throw below.
    ScratchFolder scratch;
    if (scratch.path().empty()) std::rethrow_exception(failure);
    const std::filesystem::path output = scratch.path() / ("preview-upgrade-" + makeUuidString() + ".jpg");
    ProfessionalMediaTool::run(ProfessionalMediaTool::Tool::ffmpeg,
                               ProfessionalMediaTool::frameArguments(
                                   seconds, file.string(), static_cast<int>(*edge), output.string()),
                               mediaToolTimeout, cancelled);
    std::error_code missing;
    // A run that returns without leaving a file is reported as having no video track.
    if (!std::filesystem::exists(output, missing))
        throw ProfessionalMediaTool::ToolError(ProfessionalMediaTool::ToolError::Code::noVideoTrack);
    checkCancellation(cancelled);
    std::ifstream in(output, std::ios::binary);
    Blob bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = decodeImageBytes(bytes);
    if (!image) throw PreviewError(PreviewErrorCode::cannotCreateThumbnail);
    checkCancellation(cancelled);
    return TinyThumbnailEncoder::encodeAVIF(image->toPreviewImage(), quality);
}

}  // namespace pax
