// Large images for the viewer, the grid's settled tiles and the remote host,
// decoded straight to size from the original (or taken from the Photos
// library) on two serial decode queues, through the process-wide cache of
// decoded originals.

#include "Indexing/ImageDecoding.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryOriginals.h"

#include <algorithm>

namespace pax {

namespace {

// The viewer's queue never waits behind the grid's, which runs at low priority.
SerialExecutor& viewerDecodeExecutor() {
    // Created on first use and then shared by the whole process. Being serial, it decodes one
    // viewer image at a time, however many callers ask.
    static SerialExecutor executor(&threadPool(Pool::imageDecode));
    return executor;
}
SerialExecutor& gridQualityDecodeExecutor() {
    static SerialExecutor executor(&threadPool(Pool::background));
    return executor;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A file that cannot be opened, a thumbnail that is missing or invalid and an empty picture all
// end as null, so callers have a single failure to handle.
LibraryStore::DecodedImage decodeWithLibraries(const std::filesystem::path& file, bool raw, int maxPixel) {
    auto source = DecoderSource::fromFile(file, raw);
    if (!source) return nullptr;
    auto thumbnail = source->thumbnail(maxPixel);
    if (!thumbnail || !thumbnail->isValid()) return nullptr;
    auto image = thumbnail->toPreviewImage();
    if (image.isNull()) return nullptr;
    return std::make_shared<const PreviewImage>(std::move(image));
}

PreviewImage fromQImage(const QImage& picture) {
    // Brings whatever layout Qt delivers to four bytes a pixel, matching the format named below.
    // The row length is passed along with the bytes, and converted must live until they have been
    // taken.
    const QImage converted = picture.convertToFormat(QImage::Format_RGBX8888);
    return PreviewImage::fromBytes(
        converted.width(), converted.height(), static_cast<int>(converted.bytesPerLine()),
        PreviewPixelFormat::rgbx8,
        std::span<const std::uint8_t>(converted.constBits(),
                                      static_cast<std::size_t>(converted.sizeInBytes())));
}

}  // namespace

// Runs on a decode queue and takes plain values, so it needs no store state. The token is checked
// before the bookmark is resolved, around the cache lookup and after the decode, since the decode
// itself is not given it.
LibraryOriginals::DecodedImage LibraryOriginals::decodeOriginal(const CancellationToken& token,
                                                                const Blob& rootBookmark,
                                                                const std::string& relativePath,
                                                                std::int64_t archiveID, int maxPixel,
                                                                bool raw) {
    if (token.isCancelled()) return nullptr;
    std::string root;
    try {
        root = SecurityScopedBookmarkStore::resolve(rootBookmark, false).url;
    } catch (const std::exception&) {
        return nullptr;
    }
    // Lives until the method returns, so it covers both key lookups as well as the decode.
    ScopedAccess access(root);
    const std::filesystem::path file = std::filesystem::path(root) / relativePath;
    auto& cache = sharedOriginalPreviewCache();
    // Built from the file before it is read and again afterwards; comparing the two shows whether
    // the file changed in between. Without a key nothing is decoded.
    const auto key = OriginalPreviewKey::make(archiveID, file, maxPixel);
    if (!key) return nullptr;
    if (auto cached = cache.value(*key)) return token.isCancelled() ? nullptr : cached;
    if (token.isCancelled()) return nullptr;
    // Read before the decode and passed to insert, so the cache is told the epoch in which the
    // work began and not the one in which it ended.
    const auto epoch = cache.currentEpoch();
    DecodedImage image = LibraryStore::originalDecoderForTesting
                             ? LibraryStore::originalDecoderForTesting(file, raw, maxPixel)
                             : decodeWithLibraries(file, raw, maxPixel);
    // An image finished after a cancel is dropped here, before it can reach the cache.
    if (!image || token.isCancelled()) return nullptr;
    // A file that changed while it was read is shown but never cached.
    const auto after = OriginalPreviewKey::make(archiveID, file, maxPixel);
    if (after && *after == *key) cache.insert(image, *key, epoch);
    return image;
}

// Answers from state already known, without a wait. Grid decodes are refused while the viewer is
// open, for videos, for photos not fully processed and for the Photos library.
bool LibraryOriginals::canLoadGridQualityPreview(const Photo& photo) const {
    assertMainThread();
    if ((*links_.isViewerPresented)) return false;
    if (photo.videoTimeSeconds || photo.processingState != ProcessingState::complete) return false;
    const Archive* archive = context_.archiveWithID(photo.archiveId);
    if (!archive || archive->kind == ArchiveKind::photosLibrary) return false;
    // Relies on the order of the enum: whatever ranks above unavailable is good enough for a grid
    // tile.
    return links_.driveConnection(*archive) > DriveConnection::unavailable;
}

// Every failure and every cancel ends as a null image, never as an exception from the fetch or the
// decode. Photos library items are fetched on the blocking pool; drive files go to one of the two
// serial queues.
ScopedTask<LibraryOriginals::DecodedImage> LibraryOriginals::highResImage(Photo photo, int maxPixel,
                                                                          bool gridPreview,
                                                                          CancellationToken token) {
    assertMainThread();
    if (token.isCancelled()) co_return DecodedImage();
    const Archive* found = context_.archiveWithID(photo.archiveId);
    if (!found) co_return DecodedImage();
    const std::int64_t archiveID = photo.archiveId;
    if (gridPreview) {
        if (!canLoadGridQualityPreview(photo)) co_return DecodedImage();
    } else if (found->kind != ArchiveKind::photosLibrary) {
        if ((*links_.offlineArchiveIDs).contains(archiveID)) co_return DecodedImage();
        const Archive checked = *found;
        // An archive flagged for relinking asks for a fresh check instead of being turned away, so
        // one that works again can pass. The flag is read once more further down.
        const bool fresh = (*links_.needsRelinkArchiveIDs).contains(archiveID);
        const bool allowed = co_await links_.verifyArchiveAccess(checked, fresh);
        if (!allowed) co_return DecodedImage();
    }
    // Looked up again because the access check may have waited, and the archive can be gone or
    // replaced by then.
    found = context_.archiveWithID(archiveID);
    if (!found) co_return DecodedImage();
    const Archive archive = *found;

    if (archive.kind == ArchiveKind::photosLibrary) {
        const bool network = context_.settings->photosNetworkFetch();
        if (token.isCancelled()) co_return DecodedImage();
        const std::string identifier = photo.relativePath;
        const auto libraryFile = (*links_.photosLibraryFile);
        // Up to three tries. The pause grows with each failure, one unit after the first and two
        // after the second, and there is none after the third.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto fetch = [libraryFile, identifier, maxPixel, network]() -> DecodedImage {
                auto picture = PhotosLibraryService(libraryFile).image(identifier, maxPixel, network);
                if (!picture || picture->isNull()) return nullptr;
                return std::make_shared<const PreviewImage>(fromQImage(*picture));
            };
            DecodedImage image;
            try {
                image = co_await runOnPool(Pool::blocking, fetch);
            } catch (const std::exception&) {
                image = nullptr;
            }
            if (image) co_return image;
            if (attempt == 2) break;
            // A cancel during the pause may surface as an exception. It is swallowed here because
            // the token check that follows ends the method.
            try {
                co_await sleepFor(LibraryStore::photosRetryPause * (attempt + 1), token);
            } catch (const std::exception&) {
            }
            if (token.isCancelled()) co_return DecodedImage();
        }
        co_return DecodedImage();
    }

    // Judged after the access check and not before, since that wait leaves time for a drive to go
    // offline or change its relink state.
    if ((*links_.offlineArchiveIDs).contains(archiveID) ||
        (*links_.needsRelinkArchiveIDs).contains(archiveID) || !archive.rootBookmark)
        co_return DecodedImage();
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    const bool raw = MediaFileTypes::rawExtensions().contains(lowercased(photo.fileExtension));
    const Blob bookmark = *archive.rootBookmark;
    auto decode = [token, bookmark, relative, archiveID, maxPixel, raw] {
        return decodeOriginal(token, bookmark, relative, archiveID, maxPixel, raw);
    };
    // The choice of queue keeps a long run of grid tiles from delaying the picture open in the
    // viewer.
    auto& executor = gridPreview ? gridQualityDecodeExecutor() : viewerDecodeExecutor();
    DecodedImage image;
    try {
        image = co_await executor.run(decode);
    } catch (const std::exception&) {
        image = nullptr;
    }
    co_return image;
}

// Takes the viewer's path through highResImage, then encodes on the background pool. A cancel is
// honoured up to the start of encoding; after that the JPEG is finished and returned.
ScopedTask<std::optional<Blob>> LibraryOriginals::highResJPEG(Photo photo, int maxPixel,
                                                              CancellationToken token) {
    auto image = co_await highResImage(std::move(photo), maxPixel, false, token);
    if (!image || token.isCancelled()) co_return std::nullopt;
    auto encodeJPEG = [image]() -> std::optional<Blob> {
        try {
            auto bytes = TinyThumbnailEncoder::encode(*image, PreviewFileType::jpeg, 0.85);
            // Empty output counts as a failure, so a caller never receives a blob without bytes.
            if (bytes.empty()) return std::nullopt;
            return Blob(bytes.begin(), bytes.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    co_return co_await runOnPool(Pool::background, encodeJPEG);
}

}  // namespace pax
