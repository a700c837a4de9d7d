/*
 * Keeps at most one active entry, with at most one transfer, for each clip and shares it among
 * players and savers on the main thread. A request waits for a pending stop of the key, then joins
 * the active entry, joins an opening under way or starts one; the opening pins the cache entry,
 * connects if bytes are missing and builds the transfer. What the transfer reports returns through
 * a stream and becomes sidecar writes, byte counts and the set of complete originals. When the
 * last user and saver have gone, the entry leaves the active map at once, while its shutdown runs
 * on in the stopping map. Access may be revoked during a wait, so the flag is read again after
 * waits.
 */
#include "Playback/VideoCenter.h"

#include "Playback/LoopbackMediaServer.h"
#include "Playback/RemoteVideo.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RemoteBody.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"
#include "Platform/NetworkPathSource.h"
#include "Platform/NewestValueStream.h"
#include "Previews/PreviewDiskCache.h"

#include <algorithm>
#include <atomic>

namespace pax {

namespace fs = std::filesystem;

// One opened clip, holding one pin in the cache until stopEntry releases it. It stays in active_
// while users or saving is above zero.
struct VideoCenter::Active {
    // Null when the file was already complete on opening: there is nothing to fetch, and the entry
    // only holds the pin.
    std::shared_ptr<VideoTransfer> transfer;
    fs::path file;
    std::optional<std::string> revision;
    std::int64_t totalLength = 0;
    std::string fileExtension;
    // Tells this entry from a later one with the same key, so that a late report or lease return
    // cannot touch its successor.
    QUuid id;
    int users = 0;
    // Counted apart from users, because a save may ride on an entry for which it holds no lease.
    int saving = 0;
    bool running = false;
    // The largest coverage seen so far; a report with fewer bytes does not replace it.
    ByteRanges coverage;
    // The newest link in the chain of sidecar writes; waiting for it waits for the earlier ones
    // too.
    Stop recording;
    // Takes in what the transfer reports, until the entry retires.
    TaskChild follower;
};

// An entry on its way into active_. Callers that ask for the key meanwhile wait for the same task.
struct VideoCenter::Opening {
    std::shared_ptr<Completion<std::shared_ptr<Active>>> task;
    // Set when access is removed; openEntry looks at it after its last wait before building the
    // entry.
    CancellationSource cancel;
    // Joiners so far, including those cancelled while waiting; openEntry copies the number into
    // the new entry.
    int users = 0;
    std::optional<std::string> revision;
    std::int64_t totalLength = 0;
    std::string fileExtension;

    bool matches(const RemoteVideoTarget& target) const {
        return revision == target.revision && totalLength == target.totalLength &&
               fileExtension == target.fileExtension;
    }
};

// What a transfer tells its entry from the transfer's own queue; the centre
// reads it on the main thread. A report without ranges only says to look at
// the flag.
struct VideoCenter::TransferNews {
    NewestValueStream<std::optional<ByteRanges>> reports;
    // A flag of its own and not part of a report, so the reader finds it with whichever report it
    // takes next.
    std::atomic<bool> sequentialOnly{false};
};

namespace {

RemoteError accessRemoved() {
    return RemoteError::denied(403, VideoCenter::accessRemovedReason);
}

// All three values must agree: a target of the same length but another revision counts as another
// file.
bool sameEntry(const std::optional<std::string>& revision, std::int64_t totalLength,
               const std::string& extension, const RemoteVideoTarget& target) {
    return revision == target.revision && totalLength == target.totalLength &&
           extension == target.fileExtension;
}

// An exception_ptr can be examined only by rethrowing it. Null means no failure and gives false.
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

// Waits for work whose failure is not this caller's to handle; only the
// caller's own cancellation comes through.
QCoro::Task<> settled(std::shared_ptr<Completion<Done>> work, CancellationToken token = {}) {
    if (!work) co_return;
    try {
        co_await work->wait(token);
    } catch (...) {
    }
    // The catch above also swallows a cancellation thrown by the wait, so the token is asked once
    // more.
    token.throwIfCancelled();
}

// Each write waits for the one before it, so the sidecar ends with the newest ranges: with 3 MB
// and then 5 MB reported, the 5 MB write comes second. A failed write does not hold up the next.
QCoro::Task<> recordAfter(std::shared_ptr<Completion<Done>> previous, std::shared_ptr<VideoCache> cache,
                          ByteRanges ranges, VideoCache::Key key) {
    co_await settled(previous);
    co_await cache->updateRanges(std::move(ranges), std::move(key));
}

// A retired entry's end: only the cache and the transfer take part, so it
// runs to its end also when the centre goes first.
QCoro::Task<> stopEntry(std::shared_ptr<VideoCache> cache, std::shared_ptr<VideoTransfer> transfer,
                        ByteRanges coverage, std::shared_ptr<Completion<Done>> recording, VideoCache::Key key,
                        std::shared_ptr<Completion<Done>> previous) {
    // An earlier stop of the same key finishes first, so two stops never work on one entry side by
    // side.
    co_await settled(previous);
    if (transfer) {
        co_await transfer->stop();
        // Read after stop() has returned, to include what arrived up to the end.
        const ByteRanges ranges = transfer->ranges();
        // The follower is cancelled by now, so bytes it did not report are recorded here. With 4
        // MB covered and 6 MB present one more write is added; with equal totals the last write
        // stands.
        if (ranges.totalBytes() > coverage.totalBytes())
            recording = shareEnd(recordAfter(recording, cache, ranges, key));
        co_await settled(recording);
        // The host's file changed: this file is deleted once released.
        if (isFileChanged(transfer->failure())) co_await cache->remove(key);
    }
    // Comes last, so the entry stays pinned while its ranges are written and a removal is asked
    // for.
    co_await cache->release(key);
}

// A cache entry the centre opened and has not yet handed on: given back to
// the cache if the open's work ends without handing it on (also when the
// centre goes meanwhile).
class OpenedPin {
public:
    OpenedPin(std::shared_ptr<VideoCache> cache, VideoCache::Key key)
        : cache_(std::move(cache)), key_(std::move(key)) {}
    ~OpenedPin() {
        // A destructor cannot await, hence the variant that does not wait. Nothing happens if the
        // open never succeeded or someone else has taken over the release.
        if (pinned_ && !handedOn_) cache_->releaseLater(key_);
    }
    OpenedPin(const OpenedPin&) = delete;
    OpenedPin& operator=(const OpenedPin&) = delete;

    void pinned() { pinned_ = true; }
    void handedOn() { handedOn_ = true; }

private:
    const std::shared_ptr<VideoCache> cache_;
    const VideoCache::Key key_;
    bool pinned_ = false;
    bool handedOn_ = false;
};

// Owns the cache and the pin itself and needs nothing from the centre, so the pin is marked as
// soon as the cache's open returns.
QCoro::Task<VideoCache::Opened> openPinned(std::shared_ptr<VideoCache> cache, std::shared_ptr<OpenedPin> pin,
                                           VideoCache::Key key, RemoteVideoTarget target) {
    VideoCache::Opened opened =
        co_await cache->open(std::move(key), target.fileName, target.fileExtension, target.totalLength,
                             target.sequentialOnly, target.revision);
    pin->pinned();
    co_return opened;
}

}  // namespace

std::shared_ptr<VideoCenter> VideoCenter::make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                               NetworkPathSource& network, Hooks hooks,
                                               PlaybackCapabilities capabilities, Options options) {
    auto center =
        std::make_shared<VideoCenter>(Passkey{}, std::move(hostID), std::move(cache), network,
                                      std::move(hooks), std::move(capabilities), std::move(options));
    // The task gets a bare pointer, so the loading does not keep the centre alive.
    VideoCenter* made = center.get();
    made->tasks_.start([made] { return made->loadCompleteOriginals(); });
    return center;
}

std::shared_ptr<VideoCenter> VideoCenter::make(std::string hostID, std::shared_ptr<VideoCache> cache,
                                               NetworkPathSource& network, Hooks hooks,
                                               PlaybackCapabilities capabilities) {
    return make(std::move(hostID), std::move(cache), network, std::move(hooks), std::move(capabilities),
                Options{});
}

// The server is the one in the options, else the shared one if asked for, else none. That
// initialiser reads options_, as the parameter has been moved from; options_ must therefore be
// declared before server_.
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

// Photo 42 with revision 1700000000123 gives "42|1700000000123", and "42|" without a modification
// time. A changed file thus gets a new key, and an old failure or description no longer applies to
// it.
std::string VideoCenter::nativeFailureKey(const PhotoDTO& photo) {
    return std::to_string(photo.id) + "|" + VideoCache::revision(photo).value_or("");
}

std::optional<std::int64_t> VideoCenter::volumeAvailableCapacity(const fs::path& folder) const {
    if (options_.volumeAvailableCapacity) return options_.volumeAvailableCapacity(folder);
    return nearestAvailableCapacity(folder);
}

ScopedTask<> VideoCenter::loadCompleteOriginals() {
    const std::set<std::int64_t> ids = co_await cache_->completeOriginalIDs(hostID_);
    // accessWasRemoved may have emptied the set during the wait; it must not be filled again.
    if (revoked_) co_return;
    for (const std::int64_t id : ids) setCompleteOriginal(id, true);
}

void VideoCenter::approveOnCellular(std::int64_t photoID) {
    assertMainThread("VideoCenter");
    approvedOnCellular_.insert(photoID);
}

void VideoCenter::markFailedNatively(const std::string& nativeFailureKey) {
    assertMainThread("VideoCenter");
    failedNatively_.insert(nativeFailureKey);
}

void VideoCenter::setDownloaded(const VideoCache::Key& key, std::int64_t bytes) {
    const auto found = downloaded_.find(key);
    // An unchanged count emits no signal, so repeated reports cost the observers nothing.
    if (found != downloaded_.end() && found->second == bytes) return;
    downloaded_[key] = bytes;
    Q_EMIT downloadedChanged();
}

void VideoCenter::setCompleteOriginal(std::int64_t photoID, bool complete) {
    // insert and erase both tell whether the set changed, and only then is the signal sent.
    const bool changed =
        complete ? completeOriginals_.insert(photoID).second : completeOriginals_.erase(photoID) > 0;
    if (changed) Q_EMIT completeOriginalsChanged();
}

// Cancellation is looked at first: a caller that is cancelled and also revoked gets the
// cancellation.
void VideoCenter::checkUsable(const CancellationToken& token) const {
    token.throwIfCancelled();
    if (revoked_) throw accessRemoved();
}

bool VideoCenter::isTransferring() const {
    assertMainThread("VideoCenter");
    return std::any_of(active_.begin(), active_.end(),
                       [](const auto& entry) { return entry.second->running && entry.second->transfer; });
}

// May call the hook several times in a row, for instance when a transfer completes and again when
// its entry has stopped.
void VideoCenter::idleIfQuiet() {
    if (!isTransferring() && hooks_.onIdle) hooks_.onIdle();
}

void VideoCenter::registerVideo(RemoteVideo* video) {
    assertMainThread("VideoCenter");
    // Clips that are gone are dropped at each registration, so the list does not grow with every
    // clip ever shown.
    std::erase_if(clips_, [](const QPointer<RemoteVideo>& clip) { return clip.isNull(); });
    clips_.emplace_back(video);
}

// A finished stop can remain in stopping_ until forgetStop runs, by which time a new entry may be
// active; an active entry therefore means there is nothing to wait for.
VideoCenter::Stop VideoCenter::pendingStop(const VideoCache::Key& key) const {
    if (active_.contains(key)) return nullptr;
    const auto found = stopping_.find(key);
    return found == stopping_.end() ? nullptr : found->second;
}

// Only fills in the values. The use must already be counted in users, since returnLease takes one
// off.
VideoCenter::Lease VideoCenter::leaseOf(const VideoCache::Key& key, const Active& entry) const {
    return Lease{key,
                 entry.id,
                 entry.file,
                 entry.transfer,
                 entry.totalLength,
                 LoopbackMediaServer::contentType(entry.fileExtension),
                 entry.fileExtension};
}

ScopedTask<VideoCenter::Lease> VideoCenter::lease(VideoCache::Key key, RemoteVideoTarget target,
                                                  CancellationToken token) {
    assertMainThread("VideoCenter");
    checkUsable(token);
    // The old transfer's last writes and its release must be over before the cache opens the same
    // entry again.
    if (const Stop stop = pendingStop(key)) co_await settled(stop, token);
    checkUsable(token);
    if (const auto found = active_.find(key); found != active_.end()) {
        Active& entry = *found->second;
        // The entry is refused and not replaced, because others may still be reading from its
        // file.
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
    // There is no suspension between the lookups above and this line, so two openings of one key
    // cannot start. It is entered before openEntry is called, as that removes it by key when done.
    opening_[key] = opening;
    opening->task = Completion<std::shared_ptr<Active>>::of(openEntry(key, opening, target));
    co_return co_await joinOpening(opening, key, token);
}

ScopedTask<VideoCenter::Lease> VideoCenter::joinOpening(std::shared_ptr<Opening> opening, VideoCache::Key key,
                                                        CancellationToken token) {
    opening->users += 1;
    // Not left early: the opening counts this joiner among the entry's users.
    const std::shared_ptr<Active> entry = co_await opening->task->wait();
    const Lease held = leaseOf(key, *entry);
    // The use was counted although the caller no longer wants it, so it is given back before
    // throwing. With two joiners and one cancelled, users goes from 2 to 1 and the entry lives on;
    // a sole joiner's return retires it.
    if (token.isCancelled() || revoked_) {
        returnLease(held);
        checkUsable(token);
    }
    co_return held;
}

ScopedTask<std::shared_ptr<VideoCenter::Active>> VideoCenter::openEntry(VideoCache::Key key,
                                                                        std::shared_ptr<Opening> opening,
                                                                        RemoteVideoTarget target) {
    // Removes the opening only if the map still holds this very one.
    const auto forget = [this, &key, &opening] {
        const auto found = opening_.find(key);
        if (found != opening_.end() && found->second == opening) opening_.erase(found);
    };
    const auto pin = std::make_shared<OpenedPin>(cache_, key);
    std::optional<VideoCache::Opened> opened;
    // Failures are kept and dealt with after the handlers, because co_await is not allowed inside
    // a catch block.
    std::exception_ptr failure;
    try {
        opened = co_await openPinned(cache_, pin, key, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        forget();
        std::rethrow_exception(failure);
    }
    // A complete clip skips this, so it opens without a connection to the host.
    if (!opened->record.isComplete() && hooks_.connect) {
        try {
            co_await hooks_.connect();
        } catch (...) {
            // The transfer's requests meet it and report it.
        }
    }
    // Looked at after the last wait: from here until the entry stands in active_ nothing suspends,
    // so a removal of access cannot slip in between.
    if (opening->cancel.isCancelled() || revoked_) {
        failure = revoked_ && !opening->cancel.isCancelled() ? std::make_exception_ptr(accessRemoved())
                                                             : std::make_exception_ptr(CancelledError());
    }
    std::shared_ptr<Active> entry;
    if (!failure) {
        try {
            entry = makeActive(*opened);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The release below takes over from the pin's destructor; without this the entry would be
        // released twice.
        pin->handedOn();
        co_await cache_->release(key);
        // Only after the release, so a lease asked for meanwhile joins this opening and shares its
        // failure, and does not reopen an entry still being given back.
        forget();
        std::rethrow_exception(failure);
    }
    // From here the pin belongs to the active entry, and stopEntry releases it.
    pin->handedOn();
    entry->users = opening->users;
    active_[key] = entry;
    // Started once the entry is in active_, since coverageChanged drops reports for entries it
    // cannot find there.
    if (entry->transfer) entry->transfer->startIfNeeded();
    forget();
    co_return entry;
}

// Builds the entry without suspending. The caller puts it into active_, sets its users and starts
// the transfer.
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
        // Corrects a mark left from before, for example when the cache has replaced a complete
        // entry because the revision changed.
        if (original) setCompleteOriginal(key.photoID, false);
        // Shared by the transfer's callbacks and the follower, so neither side needs the other, or
        // the centre, to outlive it.
        auto news = std::make_shared<TransferNews>();
        VideoTransfer::Setup setup;
        setup.file = opened.file;
        setup.totalLength = record.totalLength;
        setup.contentType = LoopbackMediaServer::contentType(record.fileExtension);
        setup.ranges = record.ranges;
        setup.ranged = !record.sequentialOnly;
        setup.retryDelay = options_.retryDelay;
        setup.time = options_.time;
        setup.onChange = [news](const ByteRanges& ranges) { news->reports.yield(ranges); };
        setup.onSequential = [news] {
            // Set before the report is sent, so the reader woken by it finds the flag.
            news->sequentialOnly = true;
            news->reports.yield(std::nullopt);
        };
        // Straight from the transfer's queue: the player's reads wait for
        // these bytes, and must not wait for the main thread with them.
        setup.fetch = [fetch = hooks_.fetch, variant = key.variant, photoID = key.photoID](
                          std::int64_t start, std::optional<std::int64_t> length,
                          std::shared_ptr<RemoteBodySink> sink)
            -> QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> {
            // Without a fetch hook every request of the transfer fails as disconnected.
            if (!fetch) throw RemoteError(RemoteError::Case::disconnected);
            co_return co_await fetch(variant, photoID, start, length, std::move(sink));
        };
        entry->transfer = VideoTransfer::create(std::move(setup));
        // Takes the id and not the entry: the entry owns this child, and a shared pointer back to
        // it would form a cycle.
        entry->follower = tasks_.start([this, key, id = entry->id, news](CancellationToken token) {
            return followTransfer(key, id, news, token);
        });
    }
    entry->file = opened.file;
    entry->revision = record.revision;
    entry->totalLength = record.totalLength;
    entry->fileExtension = record.fileExtension;
    entry->running = entry->transfer != nullptr;
    // Starts from what the sidecar already says, so only a report with more bytes than that causes
    // a write.
    entry->coverage = record.ranges;
    return entry;
}

ScopedTask<> VideoCenter::followTransfer(VideoCache::Key key, QUuid entryID,
                                         std::shared_ptr<TransferNews> news, CancellationToken token) {
    for (;;) {
        // Two layers: an empty outer value ends the loop, an empty inner one is a report without
        // ranges.
        const std::optional<std::optional<ByteRanges>> report = co_await news->reports.nextAsync(token);
        if (!report) co_return;
        // The exchange clears the flag, so each signal is passed to the cache once.
        if (news->sequentialOnly.exchange(false)) co_await cache_->markSequentialOnly(key);
        if (*report) coverageChanged(**report, key, entryID);
    }
}

// Puts a write of the present coverage at the end of the chain. The ranges are copied now, so
// later growth of the entry does not alter this write.
void VideoCenter::record(Active& entry, const VideoCache::Key& key) {
    entry.recording = shareEnd(recordAfter(entry.recording, cache_, entry.coverage, key));
}

void VideoCenter::coverageChanged(const ByteRanges& ranges, const VideoCache::Key& key,
                                  const QUuid& entryID) {
    const auto found = active_.find(key);
    // A report may arrive after its entry was retired, or when another entry has the key.
    if (found == active_.end() || found->second->id != entryID) return;
    const std::shared_ptr<Active> entry = found->second;
    // Compared by total bytes: after 5 MB, a report of 3 MB starts no write and leaves the count
    // at 5 MB.
    if (ranges.totalBytes() > entry->coverage.totalBytes()) {
        entry->coverage = ranges;
        record(*entry, key);
    }
    setDownloaded(key, entry->coverage.totalBytes());
    // The running flag lets this happen once per entry, even if more reports follow completion.
    if (entry->transfer && entry->running && entry->transfer->isComplete()) {
        entry->running = false;
        if (key.variant == VideoCache::Variant::original) setCompleteOriginal(key.photoID, true);
        idleIfQuiet();
    }
}

// Each lease must be returned exactly once, as every matching return lowers users by one. A lease
// from an entry already retired is ignored through its id.
void VideoCenter::returnLease(const Lease& lease) {
    assertMainThread("VideoCenter");
    const auto found = active_.find(lease.key);
    if (found == active_.end() || found->second->id != lease.entryID) return;
    found->second->users -= 1;
    retireIfUnused(lease.key);
}

void VideoCenter::retireIfUnused(const VideoCache::Key& key) {
    const auto found = active_.find(key);
    if (found == active_.end() || found->second->users >= 1 || found->second->saving >= 1) return;
    const std::shared_ptr<Active> entry = found->second;
    // Taken out before the stop begins, so a new lease waits and opens afresh and does not join a
    // transfer that is ending.
    active_.erase(found);
    entry->running = false;
    entry->follower.cancel();
    Stop previous;
    // The new stop is chained after one still listed for this key, and takes its place in the map.
    if (const auto pending = stopping_.find(key); pending != stopping_.end()) previous = pending->second;
    const Stop stop =
        shareEnd(stopEntry(cache_, entry->transfer, entry->coverage, entry->recording, key, previous));
    stopping_[key] = stop;
    tasks_.start([this, key, stop](CancellationToken token) { return forgetStop(key, stop, token); });
}

ScopedTask<> VideoCenter::forgetStop(VideoCache::Key key, Stop stop, CancellationToken token) {
    co_await settled(stop, token);
    const auto found = stopping_.find(key);
    // A newer stop may have taken the place in the meantime; it stays for its own forgetStop to
    // remove.
    if (found != stopping_.end() && found->second == stop) stopping_.erase(found);
    idleIfQuiet();
}

ScopedTask<PlaybackRoute> VideoCenter::route(PhotoDTO photo, bool describe, CancellationToken token) {
    assertMainThread("VideoCenter");
    const std::string key = nativeFailureKey(photo);
    const bool cameraRaw = PlaybackFormats::isCameraRaw(photo.fileExtension);
    // A recorded native failure decides before any description does. Camera raw files have no
    // conversion to fall back on, so they become unsupported; others are converted.
    if (failedNatively_.contains(key)) {
        co_return cameraRaw
            ? PlaybackRoute::unsupported(PlaybackDecision::cameraRawMessage(photo.fileExtension))
            : PlaybackRoute::convert();
    }
    std::optional<MediaDescriptionDTO> description;
    if (const auto found = descriptions_.find(key); found != descriptions_.end()) description = found->second;
    if (describe && !description && !cameraRaw && hooks_.describe) {
        try {
            description = co_await hooks_.describe(photo.id, token);
        } catch (...) {
            // A failed query leaves the route to be chosen without a description. Nothing is
            // stored, so a later call asks again.
            description.reset();
        }
        if (description) descriptions_[key] = *description;
    }
    co_return PlaybackDecision::route(description, photo.fileExtension, capabilities_);
}

// Reports once at the start, then after each interval. The loop has no exit of its own: it lasts
// until the token ends the sleep.
ScopedTask<> VideoCenter::reportProgress(VideoCache::Key key, std::function<void(std::int64_t)> progress,
                                         CancellationToken token) {
    for (;;) {
        if (const auto found = downloaded_.find(key); found != downloaded_.end() && progress)
            progress(found->second);
        co_await options_.time.sleep(options_.progressInterval, token);
    }
}

ScopedTask<std::optional<fs::path>> VideoCenter::saveOriginal(std::int64_t photoID,
                                                              std::function<void(std::int64_t)> progress,
                                                              CancellationToken token) {
    assertMainThread("VideoCenter");
    const VideoCache::Key key{hostID_, photoID, VideoCache::Variant::original};
    checkUsable(token);
    if (const Stop stop = pendingStop(key)) co_await settled(stop, token);
    // Filled only when this save took a lease itself. Otherwise it relies on an entry opened by
    // others, which the saving count keeps in place.
    std::optional<Lease> held;
    if (!active_.contains(key)) {
        if (const auto found = opening_.find(key); found != opening_.end())
            held = co_await joinOpening(found->second, key, token);
    }
    if (!active_.contains(key)) {
        const std::optional<VideoCache::Record> record = co_await cache_->record(key);
        // The cache knows nothing of this original, so there is nothing to resume, and the caller
        // gets none.
        if (!record) co_return std::nullopt;
        if (!record->isComplete()) {
            // Built from the cache's own record, so the lease resumes the stored entry with the
            // same length, extension and revision.
            const RemoteVideoTarget target{VideoCache::Variant::original, record->fileName,
                                           record->fileExtension,         record->totalLength,
                                           record->sequentialOnly,        record->revision};
            held = co_await lease(key, target, token);
        }
    }
    if (const auto found = active_.find(key); found != active_.end()) {
        const std::shared_ptr<Active> entry = found->second;
        // Keeps the entry while waiting: if the player returns its lease and users falls to 0,
        // retireIfUnused still finds saving at 1.
        entry->saving += 1;
        std::exception_ptr failure;
        if (entry->transfer) {
            // The reporter ends with the wait, however the wait ends.
            struct Reporter {
                TaskChild child;
                ~Reporter() { child.cancel(); }
            } reporter{tasks_.start([this, key, progress](CancellationToken reporting) {
                return reportProgress(key, progress, reporting);
            })};
            try {
                co_await entry->transfer->waitUntilComplete(token);
                const ByteRanges ranges = entry->transfer->ranges();
                // The follower may not have handled the last report yet, so the final ranges are
                // recorded here.
                if (ranges.totalBytes() > entry->coverage.totalBytes()) {
                    entry->coverage = ranges;
                    record(*entry, key);
                }
                // The cache hands out a file only if its own record is complete, so the write must
                // finish before takeCompleteFile.
                if (entry->recording) co_await entry->recording->wait();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Lowered before the lease goes back; otherwise the check for retirement would still count
        // this save.
        entry->saving -= 1;
        if (held) {
            returnLease(*held);
        } else {
            retireIfUnused(key);
        }
        // Thrown only now, so that a failed or cancelled wait also gives back its counts.
        if (failure) std::rethrow_exception(failure);
    }
    // If the entry has just been retired, waiting for its release lets the cache hand over the
    // media file itself and spares a copy.
    if (const Stop stop = pendingStop(key)) co_await settled(stop, token);
    checkUsable(token);
    const std::optional<fs::path> file = co_await cache_->takeCompleteFile(key);
    if (!file) co_return std::nullopt;
    // Access went while the file was being taken. It is already out of the cache's hands, so it is
    // deleted here, on the blocking pool.
    if (revoked_) {
        auto discard = [path = *file] {
            std::error_code ignored;
            fs::remove(path, ignored);
        };
        co_await runOnPool(Pool::blocking, discard);
        throw accessRemoved();
    }
    // When the file itself was handed over, the cache has no record left and the mark goes; after
    // a copy the record remains and so does the mark.
    if (!(co_await cache_->record(key))) setCompleteOriginal(photoID, false);
    co_return file;
}

// Not a coroutine: everything up to the return happens during the call, and only the clean-up is
// left to the returned task. A second call repeats the clean-up but does not signal the revocation
// again.
QCoro::Task<> VideoCenter::accessWasRemoved() {
    assertMainThread("VideoCenter");
    if (!revoked_) {
        revoked_ = true;
        Q_EMIT revokedChanged();
    }
    // Walks a copy, so clips_ may change during the calls.
    for (const QPointer<RemoteVideo>& clip : std::vector<QPointer<RemoteVideo>>(clips_))
        if (clip) clip->failForRemovedAccess();
    if (!completeOriginals_.empty()) {
        completeOriginals_.clear();
        Q_EMIT completeOriginalsChanged();
    }
    std::vector<std::shared_ptr<Completion<std::shared_ptr<Active>>>> openings;
    for (const auto& [key, opening] : opening_) {
        opening->cancel.cancel();
        openings.push_back(opening->task);
    }
    std::vector<std::shared_ptr<VideoTransfer>> transfers;
    // The entries stay in active_, because their leases are still to be returned; clearing running
    // makes isTransferring() false at once.
    for (const auto& [key, entry] : active_) {
        if (entry->transfer) transfers.push_back(entry->transfer);
        entry->running = false;
    }
    std::vector<Stop> stops;
    for (const auto& [key, stop] : stopping_) stops.push_back(stop);
    return cleanUpAfterRemoval(cache_, hostID_, std::move(openings), std::move(transfers), std::move(stops));
}

// Works on its arguments alone and touches no member of the centre. Openings, transfers and stops
// are waited for before the host is forgotten, so none of them is still writing to its entries
// then; a failed opening or stop does not prevent the rest.
QCoro::Task<> VideoCenter::cleanUpAfterRemoval(
    std::shared_ptr<VideoCache> cache, std::string hostID,
    std::vector<std::shared_ptr<Completion<std::shared_ptr<Active>>>> openings,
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
