// The three video operations the media services answer: playback
// preparation, the playable copy's stream and the clip's description.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Database/ScannedFile.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemoteOriginalProducer.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

// Handed to FileBodyProducer as its last argument. The originals have a constant of their own with
// the same value, so a change here leaves their streams as they are.
constexpr std::int64_t playbackChunkBytes = 61'440;

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each char goes through
    // unsigned char first; a non-ASCII byte in an extension could otherwise be negative.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Either sign is enough: a clip with a recorded length counts even when its extension is not in
// the list. The extension must already be lowered, as both callers do.
bool countsAsVideo(const Photo& photo, const std::string& extension) {
    return photo.videoTimeSeconds.has_value() || videoFileExtensions().contains(extension);
}

}  // namespace

// Refusals that depend on the photo's kind or archive are ordinary replies with state unsupported
// and a message to show; only the missing media service is thrown, as 501. The service is looked
// up last, so a host without one still gives those replies.
ScopedTask<RemoteReply> MediaRequests::prepare(const RemoteRequest& request, std::string peer) {
    const auto photo = co_await context_.requestedPhoto(request);
    const Archive archive = context_.archiveOf(photo);
    const auto extension = lowered(photo.fileExtension);
    PlaybackStatusDTO status;
    status.state = PlaybackStatusDTO::State::unsupported;
    // Camera raw files are let through here although they are no videos, so that the next check
    // can answer them with their own message.
    if (!countsAsVideo(photo, extension) && !PlaybackFormats::isCameraRaw(extension)) {
        status.message = "This isn't a video.";
        co_return RemoteReply::json(status);
    }
    if (PlaybackFormats::isCameraRaw(extension)) {
        status.message = PlaybackDecision::cameraRawMessage(extension);
        co_return RemoteReply::json(status);
    }
    if (archive.kind == ArchiveKind::photosLibrary) {
        status.message = "This clip can't be converted from the Photos library. Save it to watch it.";
        co_return RemoteReply::json(status);
    }
    auto* media = context_.host().media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    // Asked only while this request waits for the conversions, so the context
    // is there; its scope may be cancelled by then, which ends the resolution.
    DispatchContext& context = context_;
    // The photo and archive are copied into the closure, so it does not lean on this coroutine's
    // locals. The lambda is itself a coroutine and reads its captures from the closure, which must
    // therefore outlive the task it returns.
    RemoteMediaServices::SourceResolver source = [&context, photo, archive]() -> QCoro::Task<ClipSource> {
        co_return co_await context.clipSource(photo, archive);
    };
    const auto id = photo.id.value_or(0);
    const auto duration = photo.durationSeconds();
    co_return RemoteReply::json(
        co_await media->preparePlayback(id, std::move(peer), duration, std::move(source)));
}

ScopedTask<RemoteReply> MediaRequests::playback(const RemoteRequest& request) {
    if (!request.integer("photoID")) throw DispatchError(400, RemoteReason::malformed);
    // Throws 400 itself for a negative offset or a bad length, before the photo is looked up.
    const auto range = OriginalReads::byteRange(request);
    const auto photo = co_await context_.requestedPhoto(request);
    auto* media = context_.host().media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    auto copy = media->readyPlayableCopy(photo.id.value_or(0));
    if (!copy) throw DispatchError(404, RemoteReason::playableNotReady);
    // Taken from the same budget as the originals, so both kinds of stream count against one
    // limit. Until the producer takes it over, the permit is a local that any throw below
    // releases.
    auto permit = co_await originalTransferBudget().permit();
    std::error_code missing;
    // Looked at after the wait for a permit, during which the file may have gone. The open below
    // would report any failure as a malformed request, while a vanished copy should read as not
    // ready. With the error_code overload a failed lookup also ends in this 404.
    if (!std::filesystem::exists(copy->file, missing))
        throw DispatchError(404, RemoteReason::playableNotReady);
    std::unique_ptr<FileBodyProducer> inner;
    try {
        inner =
            std::make_unique<FileBodyProducer>(copy->file, range.offset, range.length, playbackChunkBytes);
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << "a playable copy could not be opened for its range:" << error.what();
        throw DispatchError(400, RemoteReason::malformed);
    }
    // The stream takes over the permit and the copy's retention, so both last as long as it does.
    // No folder is passed, as there is no export to remove with it.
    auto producer = std::make_shared<ScopedOriginalProducer>(std::move(inner), nullptr, std::nullopt,
                                                             std::move(permit), std::move(copy->retention));
    // The meta starts from the original photo but takes its size from the copy, then name and type
    // are replaced: "trip.day1.MOV" becomes "trip.day1.mp4", since stem() drops only the last
    // extension. The size has to be read before the producer is moved into the reply.
    auto meta = originalFileMeta(photo, producer->totalBytes());
    meta["filename"] = std::filesystem::path(photo.fileName).stem().string() + ".mp4";
    meta["contentType"] = "public.mpeg-4";
    co_return RemoteReply(std::move(producer), std::move(meta));
}

ScopedTask<RemoteReply> MediaRequests::describe(const RemoteRequest& request) {
    const auto photo = co_await context_.requestedPhoto(request);
    const Archive archive = context_.archiveOf(photo);
    const auto extension = lowered(photo.fileExtension);
    MediaDescriptionDTO description;
    description.container = MediaCodecNames::containerName(extension, std::nullopt);
    // Must come before the video check, which would turn a raw file without a clip length into a
    // notAVideo error. The extension alone decides here; the file is not opened.
    if (PlaybackFormats::isCameraRaw(extension)) {
        description.videoCodec = extension;
        description.probed = true;
        description.canConvert = false;
        description.message = PlaybackDecision::cameraRawMessage(extension);
        co_return RemoteReply::json(description);
    }
    if (!countsAsVideo(photo, extension)) throw DispatchError(400, RemoteReason::notAVideo);
    if (archive.kind == ArchiveKind::photosLibrary) {
        description.probed = false;
        description.canConvert = true;
        co_return RemoteReply::json(description);
    }
    auto* media = context_.host().media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    // The key is made from the photo, so a cached description is returned without opening the
    // source. The same key goes to describe() when nothing is cached.
    const auto key = media->descriptionKey(photo);
    if (auto cached = media->cachedDescription(key)) co_return RemoteReply::json(*cached);
    const auto source = co_await context_.clipSource(photo, archive);
    // The source stays open and its folder readable until the description is made.
    co_return RemoteReply::json(co_await media->describe(key, source.file, extension));
}

}  // namespace pax
