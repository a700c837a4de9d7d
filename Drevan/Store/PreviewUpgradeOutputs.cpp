/*
 * Makes one photo's upgraded preview and checks before and after that nothing moved underneath.
 * makeOutput reads the record on the main thread, picks one of three branches by archive kind and
 * video time, sends decoding and encoding to the background pool, then reads the record again and
 * compares. The file helpers do the same for the original, with a stamp taken before and after the
 * work. The context is held only between waits and locked anew after them, because the store may
 * close or the gate may shut meanwhile.
 */
#include "Store/PreviewUpgradeOutputs.h"

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PreviewUpgradePhotoSource.h"

#include <QColorSpace>
#include <QImage>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pax::PreviewUpgradeOutputs {

namespace {

// Size and modification time as the file system keeps them, from lstat: a
// link is examined itself, never followed.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool isRegularFile = false;
    bool operator==(const FileStamp&) const = default;
};

FileStamp examine(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        // Kept at once, before building the strings below can overwrite errno.
        const int error = errno;
        throw FileSystemError("The original file couldn't be examined.", file.string(), error,
                              std::strerror(error));
    }
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(status.st_size);
    // Seconds and the nanosecond rest become one number: 5 s and 250 ns give 5'000'000'250.
    stamp.modifiedNanoseconds =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    stamp.isRegularFile = S_ISREG(status.st_mode);
    return stamp;
}

// Date counts milliseconds, so 1'500 becomes 1'500'000'000 and can be compared with a FileStamp.
std::int64_t nanoseconds(Date date) {
    return static_cast<std::int64_t>(date.time_since_epoch().count()) * 1'000'000;
}

// The record's relative path joined to the root, refused when it would leave it.
std::optional<std::filesystem::path> underRoot(const std::string& root, const std::string& relative) {
    const std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute()) return std::nullopt;
    // Normalising first lets harmless dots through: "a/../b.jpg" becomes "b.jpg" and is accepted,
    // while "a/../../b.jpg" becomes "../b.jpg" and is refused. This works on the text of the path
    // and doesn't ask the disk.
    const auto normal = path.lexically_normal();
    for (const auto& part : normal)
        if (part == "..") return std::nullopt;
    return std::filesystem::path(root) / normal;
}

// What the original is looked up by: the source's own path where the record has one, else the
// relative path.
const std::string& identifierOf(const Photo& photo) {
    return photo.sourceRelativePath ? *photo.sourceRelativePath : photo.relativePath;
}

// The generator reports its own cancellation; the pass knows CancelledError.
template <class F>
auto translatingCancellation(F&& work) {
    try {
        return work();
    } catch (const OperationCancelled&) {
        throw CancelledError();
    }
}

ExecutionContext lowPriority() {
    return ExecutionContext::threadPool(&threadPool(Pool::background));
}

// An empty answer means the record is gone, for instance deleted while the preview was being made.
QCoro::Task<std::optional<Photo>> readPhoto(std::shared_ptr<AppDatabase> db, std::int64_t photoId) {
    auto reading = db->photosWithIDsAsync({photoId});
    auto photos = co_await reading;
    if (photos.empty()) co_return std::nullopt;
    co_return std::move(photos.front());
}

// One hook for the whole process, empty until setAfterPreviewMadeForTesting fills it.
std::function<void(const std::filesystem::path&)>& afterPreviewMade() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

// The kind of original the preview came from; it decides which fields unchanged() compares.
enum class Branch { photosVideo, photosStill, file };

// Every row of the comparison that applies to the branch must hold.
bool unchanged(Branch branch, const Photo& before, const Photo& after, std::int64_t archiveId,
               std::optional<double> timeUsed) {
    if (after.archiveId != archiveId) return false;
    // A library still is requested by relativePath, the other two by identifierOf, so each is
    // compared by the key that fetched it.
    if (branch == Branch::photosStill) {
        if (after.relativePath != before.relativePath) return false;
    } else if (identifierOf(after) != identifierOf(before)) {
        return false;
    }
    if (branch == Branch::photosVideo && after.videoTimeSeconds != timeUsed) return false;
    if (branch == Branch::file && after.videoTimeSeconds != before.videoTimeSeconds) return false;
    if (after.fileModifiedAt != before.fileModifiedAt) return false;
    // The recorded size doesn't count for a library video; its identifier, frame time and
    // modification date do.
    if (branch != Branch::photosVideo && after.fileSize != before.fileSize) return false;
    return true;
}

PreviewImage previewImageOf(QImage image) {
    // An image without a valid colour space is passed on with its values as they are, since there
    // is nothing to convert from.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    image = image.convertToFormat(QImage::Format_RGBX8888);
    // The line length is handed over separately because QImage may pad its lines beyond four bytes
    // a pixel.
    return PreviewImage::fromBytes(
        image.width(), image.height(), static_cast<int>(image.bytesPerLine()), PreviewPixelFormat::rgbx8,
        std::span<const std::uint8_t>(image.constBits(), std::size_t(image.sizeInBytes())));
}

}  // namespace

std::optional<PreviewUpgradeOutput> upgradeOutputFromArchiveFile(const Blob& rootBookmark, const Photo& photo,
                                                                 const PreviewGenerator& generator,
                                                                 const CancellationToken& cancellation) {
    if (cancellation.isCancelled()) return std::nullopt;
    const auto resolution = SecurityScopedBookmarkStore::resolve(rootBookmark, true);
    ScopedAccess access(resolution.url);
    // Ends the access on each way out, by return or by exception. It is declared after `access`
    // and so destroyed before it, while the reference still holds.
    struct StopOnExit {
        ScopedAccess& access;
        ~StopOnExit() { access.stop(); }
    } stopOnExit{access};

    const auto file = underRoot(resolution.url, identifierOf(photo));
    if (!file) return std::nullopt;
    const FileStamp first = examine(*file);
    if (!first.isRegularFile) return std::nullopt;
    // A recorded size of 0 means there is nothing to compare, and the check is skipped.
    if (photo.fileSize > 0 && first.size != photo.fileSize) return std::nullopt;
    // The record keeps milliseconds and the file nanoseconds, so a difference of up to 1 ms
    // passes. A record of 1'000 ms matches a file at 1'000'400'000 ns (400'000 apart) but not one
    // at 1'002'000'000 ns.
    if (photo.fileModifiedAt &&
        std::abs(first.modifiedNanoseconds - nanoseconds(*photo.fileModifiedAt)) > 1'000'000)
        return std::nullopt;
    if (cancellation.isCancelled()) return std::nullopt;

    Blob bytes = translatingCancellation([&] {
        // A record with a video time gets the frame at that second; otherwise the file is decoded
        // as a picture.
        if (photo.videoTimeSeconds)
            return generator.upgradedVideoFrameData(*file, *photo.videoTimeSeconds, cancellation);
        return generator.upgradedPreviewData(*file, true, photo.fileSize, cancellation);
    });

    if (afterPreviewMade()) afterPreviewMade()(*file);
    // Cancellation noticed here comes out as CancelledError, unlike the checks before the work,
    // which answer with nothing.
    cancellation.throwIfCancelled();
    const FileStamp second = examine(*file);
    if (cancellation.isCancelled()) return std::nullopt;
    // Changed while its preview was made: the preview may show neither version.
    if (second.size != first.size || second.modifiedNanoseconds != first.modifiedNanoseconds)
        return std::nullopt;
    return PreviewUpgradeOutput{std::move(bytes), photo.fileName};
}

// Like the archive variant, but with no record to compare with: the two stamps are held against
// each other, and makeOutput checks the record afterwards.
std::optional<Blob> upgradePreviewDataFromLocalVideo(const std::filesystem::path& file, double seconds,
                                                     const PreviewGenerator& generator,
                                                     const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    const FileStamp first = examine(file);
    if (!first.isRegularFile) return std::nullopt;
    Blob bytes = translatingCancellation(
        [&] { return generator.upgradedVideoFrameData(file, seconds, cancellation); });
    if (afterPreviewMade()) afterPreviewMade()(file);
    cancellation.throwIfCancelled();
    const FileStamp second = examine(file);
    if (second.size != first.size || second.modifiedNanoseconds != first.modifiedNanoseconds)
        return std::nullopt;
    return bytes;
}

void setAfterPreviewMadeForTesting(std::function<void(const std::filesystem::path&)> hook) {
    afterPreviewMade() = std::move(hook);
}

QCoro::Task<std::optional<PreviewUpgradeOutput>> makeOutput(
    std::weak_ptr<PreviewUpgradeOutputContext> weakContext, PreviewGenerator generator,
    PreviewUpgradeCandidate candidate, CancellationToken cancellation) {
    // The context may be asked on the main thread only, whichever thread the pass called from.
    co_await resumeOnMainThread();
    auto context = weakContext.lock();
    if (!context || !context->canRunPreviewUpgrade()) co_return std::nullopt;
    const auto db = context->database();
    if (!db) co_return std::nullopt;
    // Let go before the wait, so that a slow read doesn't keep the context alive. The database
    // stays held until the end for the second read.
    context.reset();

    auto reading = readPhoto(db, candidate.photoId);
    const auto photo = co_await reading;
    // The candidate may be out of date by now: a photo that moved to another archive or isn't
    // completely processed is left.
    if (!photo || photo->archiveId != candidate.archiveId ||
        photo->processingState != ProcessingState::complete)
        co_return std::nullopt;

    context = weakContext.lock();
    if (!context) co_return std::nullopt;
    const auto archives = context->archives();
    // `archive` points into the local copy of the list, so it stays valid across the waits below.
    const auto archive = std::find_if(archives.begin(), archives.end(),
                                      [&](const Archive& a) { return a.id == candidate.archiveId; });
    if (archive == archives.end()) co_return std::nullopt;

    Branch branch = Branch::file;
    std::optional<Blob> bytes;
    std::optional<PreviewUpgradeOutput> fileOutput;
    if (archive->kind == ArchiveKind::photosLibrary) {
        const auto photos = context->photoSource();
        if (!photos) co_return std::nullopt;
        context.reset();
        if (photo->videoTimeSeconds) {
            branch = Branch::photosVideo;
            auto asking = photos->video(identifierOf(*photo), cancellation);
            const auto video = co_await asking;
            if (!video) co_return std::nullopt;
            // Fetching the video may take long, so the gate is asked again before the costly
            // decoding starts.
            context = weakContext.lock();
            if (!context || !context->canRunPreviewUpgrade()) co_return std::nullopt;
            context.reset();
            auto work = [file = video->file, seconds = *photo->videoTimeSeconds, generator, cancellation] {
                return upgradePreviewDataFromLocalVideo(file, seconds, generator, cancellation);
            };
            auto making = runIn(lowPriority(), work);
            bytes = co_await making;
        } else {
            branch = Branch::photosStill;
            const auto& policy = generator.storedPreviewPolicy;
            // Checked before the photo library is asked, so no image is fetched that couldn't be
            // stored as AVIF.
            if (!policy.producesAVIF()) co_return std::nullopt;
            const int maxPixel = policy.maxPixelSize();
            auto asking = photos->image(photo->relativePath, maxPixel, cancellation);
            const auto image = co_await asking;
            if (!image) co_return std::nullopt;
            context = weakContext.lock();
            if (!context || !context->canRunPreviewUpgrade()) co_return std::nullopt;
            context.reset();
            // Refuses an image smaller than could be had. With maxPixel 1000, a 4000x3000 photo
            // needs a longer side of 1000, and a 600x400 photo needs 600, so a 512 pixel image is
            // turned down. A missing dimension counts as maxPixel, which demands the full 1000.
            const std::int64_t target =
                std::max(photo->pixelWidth.value_or(maxPixel), photo->pixelHeight.value_or(maxPixel));
            const std::int64_t longer = std::max(image->width(), image->height());
            if (longer < std::min<std::int64_t>(target, maxPixel)) co_return std::nullopt;
            auto work = [image = *image, quality = policy.quality(), cancellation] {
                // The job may have waited in the pool's queue; one cancelled meanwhile ends before
                // encoding.
                cancellation.throwIfCancelled();
                return TinyThumbnailEncoder::encodeAVIF(previewImageOf(image), quality);
            };
            auto encoding = runIn(lowPriority(), work);
            bytes = co_await encoding;
        }
        if (!bytes) co_return std::nullopt;
    } else {
        const auto offline = context->offlineArchiveIDs();
        const auto relink = context->needsRelinkArchiveIDs();
        const auto reachable = context->playbackReachableArchiveIDs();
        // A folder archive must be online, need no relinking, be reachable and have a saved
        // bookmark; failing one of these, the file isn't touched.
        if (offline.contains(candidate.archiveId) || relink.contains(candidate.archiveId) ||
            !reachable.contains(candidate.archiveId) || !archive->rootBookmark)
            co_return std::nullopt;
        context.reset();
        // The job gets copies of the bookmark and the record, so it needs neither the context nor
        // the main thread.
        auto work = [bookmark = *archive->rootBookmark, record = *photo, generator, cancellation] {
            return upgradeOutputFromArchiveFile(bookmark, record, generator, cancellation);
        };
        auto making = runIn(lowPriority(), work);
        fileOutput = co_await making;
        if (!fileOutput) co_return std::nullopt;
    }

    // The record must still be the one the original was read for.
    context = weakContext.lock();
    if (!context || !context->canRunPreviewUpgrade()) co_return std::nullopt;
    context.reset();
    auto rereading = readPhoto(db, candidate.photoId);
    const auto now = co_await rereading;
    // Compares the record used for the work with the one just read. A file modified and indexed
    // again in between has a new date or size, and its preview is dropped.
    if (!now || !unchanged(branch, *photo, *now, candidate.archiveId, photo->videoTimeSeconds))
        co_return std::nullopt;
    // The folder branch brings its output complete; the two library branches have bytes alone and
    // take the file name from the first read.
    if (fileOutput) co_return fileOutput;
    co_return PreviewUpgradeOutput{std::move(*bytes), photo->fileName};
}

}  // namespace pax::PreviewUpgradeOutputs
