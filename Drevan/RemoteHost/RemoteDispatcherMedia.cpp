// A clip's original checked for the media services, and the three video
// operations they answer: playback preparation, the playable copy's stream
// and the clip's description.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Database/ScannedFile.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemoteOriginalProducer.h"
#include "Sources/OpenBeneath.h"
#include "Store/ArchiveOpener.h"
#include "Store/LibraryStore.h"

#include <QPointer>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace pax {

namespace {

constexpr std::int64_t playbackChunkBytes = 61'440;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool countsAsVideo(const Photo& photo, const std::string& extension) {
    return photo.videoTimeSeconds.has_value() || videoFileExtensions().contains(extension);
}

}  // namespace

QCoro::Task<ClipSource> RemoteDispatcher::clipSource(Photo photo, Archive archive) {
    if (const auto stand = host_.playbackSourceOverride(photo))
        co_return ClipSource{*stand, nullptr, nullptr};
    const auto id = archive.id.value_or(0);
    if (library_.offlineArchiveIDs().contains(id) || library_.needsRelinkArchiveIDs().contains(id) ||
        !archive.rootBookmark)
        throw DispatchError(404, RemoteReason::fileUnavailable);
    QPointer<LibraryStore> library(&library_);
    const Blob bookmark = *archive.rootBookmark;
    const auto opened = co_await openArchiveFolder(bookmark, true);
    if (!library || !opened.isOpen()) throw DispatchError(404, RemoteReason::fileUnavailable);
    // The catalogue's path comes from a walk of a drive anyone may write to:
    // opened a component at a time beneath the root, no link, regular files only.
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    const std::string root = opened.root;
    auto open = [root, relative] { return std::make_shared<OpenFile>(openBeneath(root, relative)); };
    std::shared_ptr<OpenFile> file;
    try {
        file = co_await runOnPool(Pool::probes, open);
    } catch (const std::exception& error) {
        // Missing, outside the folder, a link or not a regular file: not there for devices.
        qCInfo(lcRemoteHost) << "an original is not available:" << error.what();
        throw DispatchError(404, RemoteReason::fileUnavailable);
    }
    co_return ClipSource{std::filesystem::path(root) / relative, opened.access, std::move(file)};
}

QCoro::Task<RemoteReply> RemoteDispatcher::playbackPrepare(const RemoteRequest& request, std::string peer) {
    const auto photo = co_await requestedPhoto(request);
    std::optional<Archive> archive;
    for (const auto& candidate : library_.archives())
        if (candidate.id == photo.archiveId) archive = candidate;
    if (!archive) throw DispatchError(404, RemoteReason::notAvailable);
    const auto extension = lowered(photo.fileExtension);
    PlaybackStatusDTO status;
    status.state = PlaybackStatusDTO::State::unsupported;
    if (!countsAsVideo(photo, extension) && !PlaybackFormats::isCameraRaw(extension)) {
        status.message = "This isn't a video.";
        co_return RemoteReply::json(status);
    }
    if (PlaybackFormats::isCameraRaw(extension)) {
        status.message = PlaybackDecision::cameraRawMessage(extension);
        co_return RemoteReply::json(status);
    }
    if (archive->kind == ArchiveKind::photosLibrary) {
        status.message = "This clip can't be converted from the Photos library. Save it to watch it.";
        co_return RemoteReply::json(status);
    }
    auto* media = host_.media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    // The dispatcher lives for this request only: the resolver holds what it needs.
    QPointer<LibraryStore> library(&library_);
    auto& host = host_;
    RemoteMediaServices::SourceResolver source = [library, &host, photo,
                                                  archive = *archive]() -> QCoro::Task<ClipSource> {
        if (!library) throw DispatchError(404, RemoteReason::fileUnavailable);
        RemoteDispatcher resolver(*library, host);
        co_return co_await resolver.clipSource(photo, archive);
    };
    const auto id = photo.id.value_or(0);
    const auto duration = photo.durationSeconds();
    co_return RemoteReply::json(
        co_await media->preparePlayback(id, std::move(peer), duration, std::move(source)));
}

QCoro::Task<RemoteReply> RemoteDispatcher::mediaPlayback(const RemoteRequest& request) {
    if (!request.integer("photoID")) throw DispatchError(400, RemoteReason::malformed);
    const auto range = byteRange(request);
    const auto photo = co_await requestedPhoto(request);
    auto* media = host_.media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    auto copy = media->readyPlayableCopy(photo.id.value_or(0));
    if (!copy) throw DispatchError(404, RemoteReason::playableNotReady);
    auto permit = co_await originalTransferBudget().permit();
    std::error_code missing;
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
    auto producer = std::make_shared<ScopedOriginalProducer>(std::move(inner), nullptr, std::nullopt,
                                                             std::move(permit), std::move(copy->retention));
    auto meta = originalFileMeta(photo, producer->totalBytes());
    meta["filename"] = std::filesystem::path(photo.fileName).stem().string() + ".mp4";
    meta["contentType"] = "public.mpeg-4";
    co_return RemoteReply(std::move(producer), std::move(meta));
}

QCoro::Task<RemoteReply> RemoteDispatcher::mediaDescribe(const RemoteRequest& request) {
    const auto photo = co_await requestedPhoto(request);
    std::optional<Archive> archive;
    for (const auto& candidate : library_.archives())
        if (candidate.id == photo.archiveId) archive = candidate;
    if (!archive) throw DispatchError(404, RemoteReason::notAvailable);
    const auto extension = lowered(photo.fileExtension);
    MediaDescriptionDTO description;
    description.container = MediaCodecNames::containerName(extension, std::nullopt);
    if (PlaybackFormats::isCameraRaw(extension)) {
        description.videoCodec = extension;
        description.probed = true;
        description.canConvert = false;
        description.message = PlaybackDecision::cameraRawMessage(extension);
        co_return RemoteReply::json(description);
    }
    if (!countsAsVideo(photo, extension)) throw DispatchError(400, RemoteReason::notAVideo);
    if (archive->kind == ArchiveKind::photosLibrary) {
        description.probed = false;
        description.canConvert = true;
        co_return RemoteReply::json(description);
    }
    auto* media = host_.media();
    if (!media) throw DispatchError(501, RemoteReason::unsupported);
    const auto key = media->descriptionKey(photo);
    if (auto cached = media->cachedDescription(key)) co_return RemoteReply::json(*cached);
    const auto source = co_await clipSource(photo, *archive);
    // The source stays open and its folder readable until the description is made.
    co_return RemoteReply::json(co_await media->describe(key, source.file, extension));
}

}  // namespace pax
