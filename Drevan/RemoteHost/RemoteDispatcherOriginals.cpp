// "media.original": a photo's original streamed whole or from a byte range,
// opened beneath its archive's folder, at most two streams host-wide.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "RemoteHost/PhotosOriginalExport.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteOriginalProducer.h"
#include "Sources/OpenBeneath.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

// Used by both ways of opening an original, by path in producerForPath and by already opened file
// at the end of producer().
constexpr std::int64_t originalChunkBytes = 61'440;

// The file at `path` for the range; any failure to open or fit it is 400.
std::unique_ptr<FileBodyProducer> producerForPath(const std::filesystem::path& path,
                                                  const OriginalReads::ByteRange& range) {
    try {
        return std::make_unique<FileBodyProducer>(path, range.offset, range.length, originalChunkBytes);
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << "an original could not be opened for its range:" << error.what();
        throw DispatchError(400, RemoteReason::malformed);
    }
}

}  // namespace

// Shared with MediaRequests::playback. A missing offset means 0 and a missing length leaves
// range.length unset. Whether the range fits the file is not known here; that shows when the
// FileBodyProducer is built.
OriginalReads::ByteRange OriginalReads::byteRange(const RemoteRequest& request) {
    ByteRange range;
    range.offset = request.integer("offset").value_or(0);
    if (range.offset < 0) throw DispatchError(400, RemoteReason::malformed);
    // Presence is tested apart from the value, so a length that is there but does not read as an
    // integer is refused instead of being taken for no length. Zero is refused too.
    if (request.meta.contains("length")) {
        const auto length = request.integer("length");
        if (!length || *length <= 0) throw DispatchError(400, RemoteReason::malformed);
        range.length = *length;
    }
    return range;
}

ScopedTask<RemoteReply> OriginalReads::original(const RemoteRequest& request) {
    if (!request.integer("photoID")) throw DispatchError(400, RemoteReason::malformed);
    const auto range = byteRange(request);
    const auto photo = co_await context_.requestedPhoto(request);
    const Archive archive = context_.archiveOf(photo);
    // Only a length is refused for the Photos library; an offset alone goes on and is applied to
    // the exported file. Refusing before the permit is asked for means such a request never waits
    // for a slot or holds one.
    if (range.length && archive.kind == ArchiveKind::photosLibrary)
        throw DispatchError(501, RemoteReason::sentWholeOnly);
    auto permit = co_await originalTransferBudget().permit();
    // A failure here gives the permit back as it goes.
    auto stream = co_await producer(photo, archive, range, std::move(permit));
    // Read before the stream is moved into the reply, because the order in which constructor
    // arguments are evaluated is not fixed.
    const auto total = stream->totalBytes();
    co_return RemoteReply(std::move(stream), originalFileMeta(photo, total));
}

// Picks one of three sources: the host's override, an export from the Photos library, or the file
// in the archive's folder. The permit stays in this coroutine's parameter until a finished stream
// takes it, so each throw on the way frees the slot.
ScopedTask<std::shared_ptr<ScopedOriginalProducer>> OriginalReads::producer(Photo photo, Archive archive,
                                                                            ByteRange range,
                                                                            AsyncLimiter::Permit permit) {
    auto& library = context_.library();
    // Asked before the archive's kind, so an override also replaces a Photos library export. No
    // folder is passed along, so the override file is not removed with the stream.
    if (const auto stand = context_.host().playbackSourceOverride(photo)) {
        auto inner = producerForPath(*stand, range);
        co_return std::make_shared<ScopedOriginalProducer>(std::move(inner), nullptr, std::nullopt,
                                                           std::move(permit));
    }
    if (archive.kind == ArchiveKind::photosLibrary) {
        const bool network = library.settings().photosNetworkFetch();
        const std::string scratch = library.photosTemporaryFolder();
        const auto exported = co_await PhotosOriginalExport::write(
            library.photosLibraryFile(), photo.relativePath, photo.fileName, network, scratch);
        // An export that yields nothing is a missing file, 404, kept apart from the 400 for a
        // range that does not fit.
        if (!exported) throw DispatchError(404, RemoteReason::fileUnavailable);
        // The export's own folder goes with the stream, or now if the range does not fit.
        const auto folder = exported->parent_path();
        std::unique_ptr<FileBodyProducer> inner;
        // No stream owns the export's folder yet, so a failure here has to remove it. The
        // error_code overload keeps a failed removal from replacing the DispatchError, which is
        // then rethrown unchanged.
        try {
            inner = producerForPath(*exported, range);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            throw;
        }
        co_return std::make_shared<ScopedOriginalProducer>(std::move(inner), nullptr, folder,
                                                           std::move(permit));
    }

    // Kept outside the try below: what clipSource throws reaches the caller as it is and is not
    // turned into the 400 meant for ranges.
    const auto source = co_await context_.clipSource(photo, archive);
    std::unique_ptr<FileBodyProducer> inner;
    try {
        // release() gives up the source's hold on the opened file and hands it to the producer, so
        // the source must not be used for reading afterwards.
        inner = std::make_unique<FileBodyProducer>(source.opened->release(), source.file, range.offset,
                                                   range.length, originalChunkBytes);
    } catch (const std::exception& error) {
        // The file is there; the range does not fit it.
        qCInfo(lcRemoteHost) << "an original's range does not fit it:" << error.what();
        throw DispatchError(400, RemoteReason::malformed);
    }
    // source.access travels with the stream, so it is held for as long as the stream reads. The
    // folder stays empty because this file is the user's own original and must not be deleted
    // afterwards.
    co_return std::make_shared<ScopedOriginalProducer>(std::move(inner), source.access, std::nullopt,
                                                       std::move(permit));
}

}  // namespace pax
