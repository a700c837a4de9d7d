// "media.original": a photo's original streamed whole or from a byte range,
// opened beneath its archive's folder, at most two streams host-wide.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteOriginalProducer.h"
#include "Sources/OpenBeneath.h"
#include "Store/AppSettings.h"
#include "Store/ArchiveOpener.h"
#include "Store/LibraryStore.h"

#include <QPointer>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pax {

namespace {

constexpr std::int64_t originalChunkBytes = 61'440;

// The file at `path` for the range; any failure to open or fit it is 400.
std::unique_ptr<FileBodyProducer> producerForPath(const std::filesystem::path& path,
                                                  const RemoteDispatcher::ByteRange& range) {
    try {
        return std::make_unique<FileBodyProducer>(path, range.offset, range.length, originalChunkBytes);
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << "an original could not be opened for its range:" << error.what();
        throw RemoteDispatcher::DispatchError(400, RemoteReason::malformed);
    }
}

}  // namespace

RemoteDispatcher::ByteRange RemoteDispatcher::byteRange(const RemoteRequest& request) {
    ByteRange range;
    range.offset = request.integer("offset").value_or(0);
    if (range.offset < 0) throw DispatchError(400, RemoteReason::malformed);
    if (request.meta.contains("length")) {
        const auto length = request.integer("length");
        if (!length || *length <= 0) throw DispatchError(400, RemoteReason::malformed);
        range.length = *length;
    }
    return range;
}

QCoro::Task<RemoteReply> RemoteDispatcher::mediaOriginal(const RemoteRequest& request) {
    if (!request.integer("photoID")) throw DispatchError(400, RemoteReason::malformed);
    const auto range = byteRange(request);
    const auto photo = co_await requestedPhoto(request);
    std::optional<Archive> listed;
    for (const auto& candidate : library_.archives())
        if (candidate.id == photo.archiveId) listed = candidate;
    if (!listed) throw DispatchError(404, RemoteReason::notAvailable);
    const Archive archive = *listed;
    if (range.length && archive.kind == ArchiveKind::photosLibrary)
        throw DispatchError(501, RemoteReason::sentWholeOnly);
    auto permit = co_await originalTransferBudget().permit();
    // A failure here gives the permit back as it goes.
    auto producer = co_await makeOriginalProducer(photo, archive, range, std::move(permit));
    const auto total = producer->totalBytes();
    co_return RemoteReply(std::move(producer), originalFileMeta(photo, total));
}

QCoro::Task<std::shared_ptr<ScopedOriginalProducer>> RemoteDispatcher::makeOriginalProducer(
    Photo photo, Archive archive, ByteRange range, AsyncLimiter::Permit permit) {
    if (const auto stand = host_.playbackSourceOverride(photo)) {
        auto inner = producerForPath(*stand, range);
        co_return std::make_shared<ScopedOriginalProducer>(std::move(inner), nullptr, std::nullopt,
                                                           std::move(permit));
    }
    QPointer<LibraryStore> library(&library_);
    if (archive.kind == ArchiveKind::photosLibrary) {
        const bool network = library_.settings().photosNetworkFetch();
        std::optional<std::string> exported;
        if (photo.videoTimeSeconds)
            exported = co_await library_.exportPhotosVideoToTemp(photo, network);
        else
            exported = co_await library_.exportPhotosItemToTemp(photo, network);
        if (!exported) throw DispatchError(404, RemoteReason::fileUnavailable);
        std::unique_ptr<FileBodyProducer> inner;
        try {
            inner = producerForPath(*exported, range);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(*exported, ignored);
            throw;
        }
        // The exported copy is the stream's own: deleted when it closes.
        co_return std::make_shared<ScopedOriginalProducer>(
            std::move(inner), nullptr, std::filesystem::path(*exported), std::move(permit));
    }

    const auto id = archive.id.value_or(0);
    if (library_.offlineArchiveIDs().contains(id) || library_.needsRelinkArchiveIDs().contains(id) ||
        !archive.rootBookmark)
        throw DispatchError(404, RemoteReason::fileUnavailable);
    const Blob bookmark = *archive.rootBookmark;
    const auto opened = co_await openArchiveFolder(bookmark, true);
    if (!library || !opened.isOpen()) throw DispatchError(404, RemoteReason::fileUnavailable);
    // The catalogue's path comes from a walk of a drive anyone may write to:
    // opened a component at a time beneath the root, no link, regular files only.
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    const std::string root = opened.root;
    auto open = [root, relative] { return openBeneath(root, relative).release(); };
    int descriptor = -1;
    try {
        descriptor = co_await runOnPool(Pool::probes, open);
    } catch (const std::exception& error) {
        // Missing, outside the folder, a link or not a regular file: not there for devices.
        qCInfo(lcRemoteHost) << "an original is not available:" << error.what();
        throw DispatchError(404, RemoteReason::fileUnavailable);
    }
    std::unique_ptr<FileBodyProducer> inner;
    try {
        inner = std::make_unique<FileBodyProducer>(descriptor, std::filesystem::path(root) / relative,
                                                   range.offset, range.length, originalChunkBytes);
    } catch (const std::exception& error) {
        // The file is there; the range does not fit it.
        qCInfo(lcRemoteHost) << "an original's range does not fit it:" << error.what();
        throw DispatchError(400, RemoteReason::malformed);
    }
    co_return std::make_shared<ScopedOriginalProducer>(std::move(inner), opened.access, std::nullopt,
                                                       std::move(permit));
}

}  // namespace pax
