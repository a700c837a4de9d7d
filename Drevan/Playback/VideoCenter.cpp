#include "Playback/VideoCenter.h"

#include "Playback/LoopbackMediaServer.h"
#include "Playback/RemoteVideo.h"
#include "Playback/SharedResult.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RemoteBody.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewDiskCache.h"
#include "Shell/NetworkMonitor.h"

#include <algorithm>

namespace pax {

namespace fs = std::filesystem;

struct VideoCenter::Active {
    std::shared_ptr<VideoTransfer> transfer;
    fs::path file;
    std::optional<std::string> revision;
    std::int64_t totalLength = 0;
    std::string fileExtension;
    QUuid id;
    int users = 0;
    int saving = 0;
    bool running = false;
    ByteRanges coverage;
    Stop recording;
};

struct VideoCenter::Opening {
    std::shared_ptr<SharedResult<std::shared_ptr<Active>>> task;
    CancellationSource cancel;
    int users = 0;
    std::optional<std::string> revision;
    std::int64_t totalLength = 0;
    std::string fileExtension;

    bool matches(const RemoteVideoTarget& target) const {
        return revision == target.revision && totalLength == target.totalLength &&
               fileExtension == target.fileExtension;
    }
};

namespace {

RemoteError accessRemoved() {
    return RemoteError::denied(403, VideoCenter::accessRemovedReason);
}

bool sameEntry(const std::optional<std::string>& revision, std::int64_t totalLength,
               const std::string& extension, const RemoteVideoTarget& target) {
    return revision == target.revision && totalLength == target.totalLength &&
           extension == target.fileExtension;
}

bool isFileChanged(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const VideoTransfer::FileChanged&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Waits for work whose failure is not this caller's to handle.
QCoro::Task<> settled(std::shared_ptr<SharedResult<Finished>> work) {
    if (!work) co_return;
    try {
        co_await work->wait();
    } catch (...) {
    }
}

QCoro::Task<> recordAfter(std::shared_ptr<SharedResult<Finished>> previous, std::shared_ptr<VideoCache> cache,
                          ByteRanges ranges, VideoCache::Key key) {
    co_await settled(previous);
    co_await cache->updateRanges(std::move(ranges), std::move(key));
}

QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> fetchThroughHooks(
    std::weak_ptr<VideoCenter> weak, VideoCache::Variant variant, std::int64_t photoID, std::int64_t start,
    std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    // The session's hooks are called on the main thread.
    auto request = [weak, variant, photoID, start, length,
                    sink]() -> QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> {
        const auto center = weak.lock();
        if (!center || !center->hooks().fetch) throw RemoteError(RemoteError::Case::disconnected);
        co_return co_await center->hooks().fetch(variant, photoID, start, length, sink);
    };
    co_return co_await runIn(ExecutionContext::mainThread(), request);
}

QCoro::Task<> markSequential(std::shared_ptr<VideoCache> cache, VideoCache::Key key) {
    co_await cache->markSequentialOnly(std::move(key));
}

}  // namespace

std::shared_ptr<VideoCenter> VideoCenter::make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                               NetworkPathSource& network, Hooks hooks,
                                               PlaybackCapabilities capabilities, Options options) {
    auto center =
        std::make_shared<VideoCenter>(Passkey{}, std::move(hostID), std::move(cache), network,
                                      std::move(hooks), std::move(capabilities), std::move(options));
    loadCompleteOriginals(center);
    return center;
}

std::shared_ptr<VideoCenter> VideoCenter::make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                               NetworkPathSource& network, Hooks hooks,
                                               PlaybackCapabilities capabilities) {
    return make(std::move(hostID), std::move(cache), network, std::move(hooks), std::move(capabilities),
                Options{});
}

VideoCenter::VideoCenter(Passkey, std::string hostID, std::shared_ptr<VideoCache> cache,
                         NetworkPathSource& network, Hooks hooks, PlaybackCapabilities capabilities,
                         Options options)
    : hostID_(std::move(hostID)),
      cache_(std::move(cache)),
      network_(&network),
      hooks_(std::move(hooks)),
      capabilities_(std::move(capabilities)),
      options_(std::move(options)),
      server_(options_.server ? options_.server
                              : (options_.useSharedServer ? &LoopbackMediaServer::shared() : nullptr)) {}

VideoCenter::~VideoCenter() = default;

std::string VideoCenter::nativeFailureKey(const PhotoDTO& photo) {
    return std::to_string(photo.id) + "|" + VideoCache::revision(photo).value_or("");
}

std::optional<std::int64_t> VideoCenter::volumeAvailableCapacity(const fs::path& folder) const {
    if (options_.volumeAvailableCapacity) return options_.volumeAvailableCapacity(folder);
    return nearestAvailableCapacity(folder);
}

QCoro::Task<> VideoCenter::loadCompleteOriginals(std::weak_ptr<VideoCenter> weak) {
    std::shared_ptr<VideoCache> cache;
    std::string host;
    if (const auto center = weak.lock()) {
        cache = center->cache_;
        host = center->hostID_;
    } else {
        co_return;
    }
    const std::set<std::int64_t> ids = co_await cache->completeOriginalIDs(host);
    const auto center = weak.lock();
    if (!center || center->revoked_) co_return;
    for (const std::int64_t id : ids) center->setCompleteOriginal(id, true);
}

void VideoCenter::setDownloaded(const VideoCache::Key& key, std::int64_t bytes) {
    const auto found = downloaded_.find(key);
    if (found != downloaded_.end() && found->second == bytes) return;
    downloaded_[key] = bytes;
    Q_EMIT downloadedChanged();
}

void VideoCenter::setCompleteOriginal(std::int64_t photoID, bool complete) {
    const bool changed =
        complete ? completeOriginals_.insert(photoID).second : completeOriginals_.erase(photoID) > 0;
    if (changed) Q_EMIT completeOriginalsChanged();
}

void VideoCenter::checkUsable(const CancellationToken& token) const {
    token.throwIfCancelled();
    if (revoked_) throw accessRemoved();
}

bool VideoCenter::isTransferring() const {
    return std::any_of(active_.begin(), active_.end(),
                       [](const auto& entry) { return entry.second->running && entry.second->transfer; });
}

void VideoCenter::idleIfQuiet() {
    if (!isTransferring() && hooks_.onIdle) hooks_.onIdle();
}

void VideoCenter::registerVideo(RemoteVideo* video) {
    std::erase_if(clips_, [](const QPointer<RemoteVideo>& clip) { return clip.isNull(); });
    clips_.emplace_back(video);
}

QCoro::Task<> VideoCenter::waitForStop(const VideoCache::Key& key) {
    if (active_.contains(key)) co_return;
    const auto found = stopping_.find(key);
    if (found == stopping_.end()) co_return;
    co_await settled(found->second);
}

VideoCenter::Lease VideoCenter::leaseOf(const VideoCache::Key& key, const Active& entry) const {
    return Lease{key,
                 entry.id,
                 entry.file,
                 entry.transfer,
                 entry.totalLength,
                 LoopbackMediaServer::contentType(entry.fileExtension),
                 entry.fileExtension};
}

QCoro::Task<VideoCenter::Lease> VideoCenter::lease(VideoCache::Key key, RemoteVideoTarget target,
                                                   CancellationToken token) {
    auto self = shared_from_this();
    checkUsable(token);
    co_await waitForStop(key);
    checkUsable(token);
    if (const auto found = active_.find(key); found != active_.end()) {
        Active& entry = *found->second;
        if (!sameEntry(entry.revision, entry.totalLength, entry.fileExtension, target))
            throw VideoTransfer::FileChanged();
        entry.users += 1;
        co_return leaseOf(key, entry);
    }
    if (const auto found = opening_.find(key); found != opening_.end()) {
        if (!found->second->matches(target)) throw VideoTransfer::FileChanged();
        co_return co_await joinOpening(found->second, key, token);
    }
    auto opening = std::make_shared<Opening>();
    opening->revision = target.revision;
    opening->totalLength = target.totalLength;
    opening->fileExtension = target.fileExtension;
    opening_[key] = opening;
    opening->task =
        SharedResult<std::shared_ptr<Active>>::of(openEntry(weak_from_this(), cache_, key, opening, target));
    co_return co_await joinOpening(opening, key, token);
}

QCoro::Task<VideoCenter::Lease> VideoCenter::joinOpening(std::shared_ptr<Opening> opening,
                                                         VideoCache::Key key, CancellationToken token) {
    auto self = shared_from_this();
    opening->users += 1;
    const std::shared_ptr<Active> entry = co_await opening->task->wait();
    const Lease held = leaseOf(key, *entry);
    if (token.isCancelled() || revoked_) {
        returnLease(held);
        checkUsable(token);
    }
    co_return held;
}

QCoro::Task<std::shared_ptr<VideoCenter::Active>> VideoCenter::openEntry(std::weak_ptr<VideoCenter> weak,
                                                                         std::shared_ptr<VideoCache> cache,
                                                                         VideoCache::Key key,
                                                                         std::shared_ptr<Opening> opening,
                                                                         RemoteVideoTarget target) {
    const auto forget = [&] {
        if (const auto center = weak.lock()) {
            const auto found = center->opening_.find(key);
            if (found != center->opening_.end() && found->second == opening) center->opening_.erase(found);
        }
    };
    std::optional<VideoCache::Opened> opened;
    std::exception_ptr failure;
    try {
        opened = co_await cache->open(key, target.fileName, target.fileExtension, target.totalLength,
                                      target.sequentialOnly, target.revision);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        forget();
        std::rethrow_exception(failure);
    }
    const auto center = weak.lock();
    if (!center || opening->cancel.isCancelled() || center->revoked_) {
        failure = center && center->revoked_ && !opening->cancel.isCancelled()
                      ? std::make_exception_ptr(accessRemoved())
                      : std::make_exception_ptr(CancelledError());
    }
    std::shared_ptr<Active> entry;
    if (!failure) {
        try {
            entry = center->makeActive(*opened);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        co_await cache->release(key);
        forget();
        std::rethrow_exception(failure);
    }
    entry->users = opening->users;
    center->active_[key] = entry;
    if (entry->transfer) entry->transfer->startIfNeeded();
    forget();
    co_return entry;
}

std::shared_ptr<VideoCenter::Active> VideoCenter::makeActive(const VideoCache::Opened& opened) {
    const VideoCache::Key& key = opened.key;
    const VideoCache::Record& record = opened.record;
    setDownloaded(key, record.ranges.totalBytes());
    auto entry = std::make_shared<Active>();
    entry->id = QUuid::createUuid();
    const bool original = key.variant == VideoCache::Variant::original;
    if (record.isComplete()) {
        if (original) setCompleteOriginal(key.photoID, true);
    } else {
        if (original) setCompleteOriginal(key.photoID, false);
        std::weak_ptr<VideoCenter> weak = weak_from_this();
        VideoTransfer::Setup setup;
        setup.file = opened.file;
        setup.totalLength = record.totalLength;
        setup.contentType = LoopbackMediaServer::contentType(record.fileExtension);
        setup.ranges = record.ranges;
        setup.ranged = !record.sequentialOnly;
        setup.retryDelay = options_.retryDelay;
        setup.time = options_.time;
        const QUuid id = entry->id;
        setup.onChange = [weak, key, id](const ByteRanges& ranges) {
            ExecutionContext::mainThread().post([weak, key, id, ranges] {
                if (const auto center = weak.lock()) center->coverageChanged(ranges, key, id);
            });
        };
        setup.onSequential = [cache = cache_, key] {
            ExecutionContext::mainThread().post([cache, key] { markSequential(cache, key); });
        };
        setup.fetch = [weak, variant = key.variant, photoID = key.photoID](
                          std::int64_t start, std::optional<std::int64_t> length,
                          std::shared_ptr<RemoteBodySink> sink) {
            return fetchThroughHooks(weak, variant, photoID, start, length, std::move(sink));
        };
        entry->transfer = VideoTransfer::create(std::move(setup));
    }
    entry->file = opened.file;
    entry->revision = record.revision;
    entry->totalLength = record.totalLength;
    entry->fileExtension = record.fileExtension;
    entry->running = entry->transfer != nullptr;
    entry->coverage = record.ranges;
    return entry;
}

void VideoCenter::record(Active& entry, const VideoCache::Key& key) {
    entry.recording = shareEnd(recordAfter(entry.recording, cache_, entry.coverage, key));
}

void VideoCenter::coverageChanged(const ByteRanges& ranges, const VideoCache::Key& key,
                                  const QUuid& entryID) {
    const auto found = active_.find(key);
    if (found == active_.end() || found->second->id != entryID) return;
    const std::shared_ptr<Active> entry = found->second;
    if (ranges.totalBytes() > entry->coverage.totalBytes()) {
        entry->coverage = ranges;
        record(*entry, key);
    }
    setDownloaded(key, entry->coverage.totalBytes());
    if (entry->transfer && entry->running && entry->transfer->isComplete()) {
        entry->running = false;
        if (key.variant == VideoCache::Variant::original) setCompleteOriginal(key.photoID, true);
        idleIfQuiet();
    }
}

void VideoCenter::returnLease(const Lease& lease) {
    const auto found = active_.find(lease.key);
    if (found == active_.end() || found->second->id != lease.entryID) return;
    found->second->users -= 1;
    retireIfUnused(lease.key);
}

void VideoCenter::retireIfUnused(const VideoCache::Key& key) {
    const auto found = active_.find(key);
    if (found == active_.end() || found->second->users >= 1 || found->second->saving >= 1) return;
    const std::shared_ptr<Active> entry = found->second;
    active_.erase(found);
    entry->running = false;
    Stop previous;
    if (const auto pending = stopping_.find(key); pending != stopping_.end()) previous = pending->second;
    const Stop stop = shareEnd(stopEntry(weak_from_this(), cache_, entry, key, previous));
    stopping_[key] = stop;
    forgetStop(weak_from_this(), key, stop);
}

QCoro::Task<> VideoCenter::stopEntry(std::weak_ptr<VideoCenter> weak, std::shared_ptr<VideoCache> cache,
                                     std::shared_ptr<Active> entry, VideoCache::Key key, Stop previous) {
    co_await settled(previous);
    if (entry->transfer) {
        co_await entry->transfer->stop();
        const ByteRanges ranges = entry->transfer->ranges();
        if (ranges.totalBytes() > entry->coverage.totalBytes()) {
            entry->coverage = ranges;
            entry->recording = shareEnd(recordAfter(entry->recording, cache, entry->coverage, key));
        }
        co_await settled(entry->recording);
        // The host's file changed: this file is deleted once released.
        if (isFileChanged(entry->transfer->failure())) co_await cache->remove(key);
    }
    co_await cache->release(key);
    if (const auto center = weak.lock()) center->idleIfQuiet();
}

QCoro::Task<> VideoCenter::forgetStop(std::weak_ptr<VideoCenter> weak, VideoCache::Key key, Stop stop) {
    co_await settled(stop);
    const auto center = weak.lock();
    if (!center) co_return;
    const auto found = center->stopping_.find(key);
    if (found != center->stopping_.end() && found->second == stop) center->stopping_.erase(found);
}

QCoro::Task<PlaybackRoute> VideoCenter::route(PhotoDTO photo, bool describe) {
    auto self = shared_from_this();
    const std::string key = nativeFailureKey(photo);
    const bool cameraRaw = PlaybackFormats::isCameraRaw(photo.fileExtension);
    if (failedNatively_.contains(key)) {
        co_return cameraRaw
            ? PlaybackRoute::unsupported(PlaybackDecision::cameraRawMessage(photo.fileExtension))
            : PlaybackRoute::convert();
    }
    std::optional<MediaDescriptionDTO> description;
    if (const auto found = descriptions_.find(key); found != descriptions_.end()) description = found->second;
    if (describe && !description && !cameraRaw && hooks_.describe) {
        try {
            description = co_await hooks_.describe(photo.id);
        } catch (...) {
            description.reset();
        }
        if (description) descriptions_[key] = *description;
    }
    co_return PlaybackDecision::route(description, photo.fileExtension, capabilities_);
}

QCoro::Task<> VideoCenter::reportProgress(std::weak_ptr<VideoCenter> weak, VideoCache::Key key,
                                          std::function<void(std::int64_t)> progress,
                                          CancellationToken token) {
    while (!token.isCancelled()) {
        const auto center = weak.lock();
        if (!center) co_return;
        if (const auto found = center->downloaded_.find(key); found != center->downloaded_.end() && progress)
            progress(found->second);
        const ContinuousTime time = center->options_.time;
        const auto interval = center->options_.progressInterval;
        try {
            co_await time.sleep(interval, token);
        } catch (const CancelledError&) {
            co_return;
        }
    }
}

QCoro::Task<std::optional<fs::path>> VideoCenter::saveOriginal(std::int64_t photoID,
                                                               std::function<void(std::int64_t)> progress,
                                                               CancellationToken token) {
    auto self = shared_from_this();
    const VideoCache::Key key{hostID_, photoID, VideoCache::Variant::original};
    checkUsable(token);
    co_await waitForStop(key);
    std::optional<Lease> held;
    if (!active_.contains(key)) {
        if (const auto found = opening_.find(key); found != opening_.end())
            held = co_await joinOpening(found->second, key, token);
    }
    if (!active_.contains(key)) {
        const std::optional<VideoCache::Record> record = co_await cache_->record(key);
        if (!record) co_return std::nullopt;
        if (!record->isComplete()) {
            const RemoteVideoTarget target{VideoCache::Variant::original, record->fileName,
                                           record->fileExtension,         record->totalLength,
                                           record->sequentialOnly,        record->revision};
            held = co_await lease(key, target, token);
        }
    }
    if (const auto found = active_.find(key); found != active_.end()) {
        const std::shared_ptr<Active> entry = found->second;
        entry->saving += 1;
        std::exception_ptr failure;
        if (entry->transfer) {
            CancellationSource reporter;
            reportProgress(weak_from_this(), key, progress, reporter.token());
            try {
                co_await entry->transfer->waitUntilComplete(token);
                const ByteRanges ranges = entry->transfer->ranges();
                if (ranges.totalBytes() > entry->coverage.totalBytes()) {
                    entry->coverage = ranges;
                    record(*entry, key);
                }
                if (entry->recording) co_await entry->recording->wait();
            } catch (...) {
                failure = std::current_exception();
            }
            reporter.cancel();
        }
        entry->saving -= 1;
        if (held) {
            returnLease(*held);
        } else {
            retireIfUnused(key);
        }
        if (failure) std::rethrow_exception(failure);
    }
    co_await waitForStop(key);
    checkUsable(token);
    const std::optional<fs::path> file = co_await cache_->takeCompleteFile(key);
    if (!file) co_return std::nullopt;
    if (revoked_) {
        auto discard = [path = *file] {
            std::error_code ignored;
            fs::remove(path, ignored);
        };
        co_await runOnPool(Pool::blocking, discard);
        throw accessRemoved();
    }
    if (!(co_await cache_->record(key))) setCompleteOriginal(photoID, false);
    co_return file;
}

QCoro::Task<> VideoCenter::accessWasRemoved() {
    if (!revoked_) {
        revoked_ = true;
        Q_EMIT revokedChanged();
    }
    for (const QPointer<RemoteVideo>& clip : std::vector<QPointer<RemoteVideo>>(clips_))
        if (clip) clip->failForRemovedAccess();
    if (!completeOriginals_.empty()) {
        completeOriginals_.clear();
        Q_EMIT completeOriginalsChanged();
    }
    std::vector<std::shared_ptr<SharedResult<std::shared_ptr<Active>>>> openings;
    for (const auto& [key, opening] : opening_) {
        opening->cancel.cancel();
        openings.push_back(opening->task);
    }
    std::vector<std::shared_ptr<VideoTransfer>> transfers;
    for (const auto& [key, entry] : active_) {
        if (entry->transfer) transfers.push_back(entry->transfer);
        entry->running = false;
    }
    std::vector<Stop> stops;
    for (const auto& [key, stop] : stopping_) stops.push_back(stop);
    return cleanUpAfterRemoval(cache_, hostID_, std::move(openings), std::move(transfers), std::move(stops));
}

QCoro::Task<> VideoCenter::cleanUpAfterRemoval(
    std::shared_ptr<VideoCache> cache, std::string hostID,
    std::vector<std::shared_ptr<SharedResult<std::shared_ptr<Active>>>> openings,
    std::vector<std::shared_ptr<VideoTransfer>> transfers, std::vector<Stop> stops) {
    for (const auto& opening : openings) {
        try {
            co_await opening->wait();
        } catch (...) {
        }
    }
    for (const auto& transfer : transfers) co_await transfer->stop();
    for (const auto& stop : stops) co_await settled(stop);
    co_await cache->forgetHost(hostID);
}

}  // namespace pax
