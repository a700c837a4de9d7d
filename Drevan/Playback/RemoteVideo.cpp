/*
 * Turns a video's start, stop, retry and player failures into phases that the viewer can show. An
 * attempt runs as one cancellable coroutine: it picks a target, compares it with what the cache
 * holds, may stop at the metered or room check, takes a lease and ends up playing a file or a
 * loopback URL. Every entry point that replaces or ends an attempt cancels it first and then gives
 * back the lease and URL, so the next attempt starts with neither. Errors gather at the end of the
 * coroutine and become one sentence, while cancellation ends it silently.
 */
#include "Playback/RemoteVideo.h"

#include "Playback/HostFileExtension.h"
#include "Playback/LoopbackMediaServer.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "Platform/ByteCount.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"
#include "Platform/NetworkPathSource.h"

#include <algorithm>

namespace pax {

namespace {

const QString accessRemovedText = QStringLiteral("Access to this computer was removed.");
const QString nativeFailureText =
    QStringLiteral("This video couldn't be played on this computer. Save still gives you the original.");
// Used when no conversion can be asked for or the host refuses with 501; unsupportedText covers
// other refusals and an unsupported answer without a message.
const QString noConversionText = QStringLiteral(
    "This kind of video can't be played on this computer with this computer's version of Paxellon. Save "
    "still gives "
    "you the original.");
const QString unsupportedText =
    QStringLiteral("This video can't be played on this computer. Save still gives you the original.");
const QString emptyCopyText = QStringLiteral("The computer's playable copy of this video is empty.");

// An exception_ptr can only be inspected by rethrowing it, and rethrowing a null one is undefined,
// so the caller must check for null first.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Cuts at the last dot only: "clip.final.mov" gives "clip.final". A name without a dot, or whose
// only dot comes first, such as ".mov", is returned whole, so the result is empty only for an
// empty name.
std::string withoutExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return fileName;
    return fileName.substr(0, dot);
}

}  // namespace

RemoteVideoPhase RemoteVideoPhase::askingCellular(std::int64_t bytes) {
    RemoteVideoPhase phase = of(Case::askingCellular);
    phase.bytes = bytes;
    return phase;
}

RemoteVideoPhase RemoteVideoPhase::converting(std::optional<double> progress, std::optional<QString> note) {
    RemoteVideoPhase phase = of(Case::converting);
    phase.progress = progress;
    phase.note = std::move(note);
    return phase;
}

RemoteVideoPhase RemoteVideoPhase::playing(QUrl url) {
    RemoteVideoPhase phase = of(Case::playing);
    phase.url = std::move(url);
    return phase;
}

RemoteVideoPhase RemoteVideoPhase::failed(QString text) {
    RemoteVideoPhase phase = of(Case::failed);
    phase.text = std::move(text);
    return phase;
}

RemoteVideoPhase RemoteVideoPhase::unsupported(QString text) {
    RemoteVideoPhase phase = of(Case::unsupported);
    phase.text = std::move(text);
    return phase;
}

QString RemoteVideoPhase::kind() const {
    switch (which) {
        case Case::askingCellular:
            return QStringLiteral("askingCellular");
        case Case::converting:
            return QStringLiteral("converting");
        case Case::playing:
            return QStringLiteral("playing");
        case Case::failed:
            return QStringLiteral("failed");
        case Case::unsupported:
            return QStringLiteral("unsupported");
        case Case::idle:
            return QStringLiteral("idle");
        case Case::starting:
            return QStringLiteral("starting");
        case Case::downloading:
            return QStringLiteral("downloading");
    }
    // Reached only with a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a newly added case that is not named here.
    return QStringLiteral("idle");
}

RemoteVideo::RemoteVideo(PhotoDTO photo, std::shared_ptr<VideoCenter> center, QObject* parent)
    : QObject(parent), photo_(std::move(photo)), center_(std::move(center)) {
    center_->registerVideo(this);
    // Forwarded without checking which clip changed; downloadedBytes() looks up this video's own
    // key when it is read.
    connect(center_.get(), &VideoCenter::downloadedChanged, this, &RemoteVideo::downloadedBytesChanged);
}

RemoteVideo::~RemoteVideo() {
    cancelTask();
    returnLease();
}

// Needs a non-null error. A denied 404 prefers the host's own text; 403 and 401 have fixed
// sentences. Any other status, say 500, and any error of another type fall through to the
// connection sentence at the end.
QString RemoteVideo::failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VideoTransfer::FileChanged&) {
        return QStringLiteral(
            "This video changed on the computer since it was last indexed. Open Paxellon on the computer to "
            "bring it "
            "up to date, then try again.");
    } catch (const RemoteError& remote) {
        if (remote.which() == RemoteError::Case::denied) {
            switch (remote.status()) {
                case 404:
                    return remote.text().empty()
                               ? QStringLiteral("This video isn't available on the computer right now.")
                               : QString::fromStdString(remote.text());
                case 403:
                    return QStringLiteral("This computer's access was removed.");
                case 401:
                    return QStringLiteral("Remote access was turned off on the computer.");
                default:
                    break;
            }
        }
    } catch (...) {
    }
    return QStringLiteral(
        "The connection dropped. What arrived is kept, so this can carry on where it stopped.");
}

void RemoteVideo::setPhase(Phase phase) {
    assertMainThread("RemoteVideo");
    // Conversion polling can report the same progress again and again; this check keeps those
    // rounds from signalling.
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

// The count comes from the centre's table, not from this object. The key outlives stop(), so the
// count can still be read when playback has ended; a key with no entry counts as 0.
qint64 RemoteVideo::downloadedBytes() const {
    if (!key_) return 0;
    const auto& downloaded = center_->downloaded();
    const auto found = downloaded.find(*key_);
    return found == downloaded.end() ? 0 : found->second;
}

// A missing source blocks a start unless a cached copy can play. Only retry() asks this; start()
// goes ahead regardless.
bool RemoteVideo::canStart() const {
    if (center_->revoked() || isCheckingAvailability) return false;
    return !sourceUnavailable || cachedPlaybackAvailable;
}

bool RemoteVideo::isRunning() const {
    return task_.isRunning();
}

void RemoteVideo::cancelTask() {
    task_.cancel();
    task_ = {};
}

// The URL is withdrawn first, because the server reads from the transfer that the lease holds.
// Both members are empty afterwards, so repeated calls do nothing.
void RemoteVideo::returnLease() {
    assertMainThread("RemoteVideo");
    if (published_) {
        if (LoopbackMediaServer* server = center_->server()) server->unregister(*published_);
        published_.reset();
    }
    if (lease_) {
        // Copied and cleared before the centre is told, so a call back into this method during
        // returnLease() cannot give the same lease back twice.
        const VideoCenter::Lease held = *lease_;
        lease_.reset();
        center_->returnLease(held);
    }
}

void RemoteVideo::start() {
    assertMainThread("RemoteVideo");
    cancelTask();
    returnLease();
    // Set before the task is posted, so it cannot overwrite a phase that the new attempt writes.
    setPhase(Phase::starting());
    task_ = tasks_.post([this](CancellationToken token) { return run(token); });
}

void RemoteVideo::stop() {
    assertMainThread("RemoteVideo");
    cancelTask();
    returnLease();
    using Case = Phase::Case;
    // The metered question, a failure and an unsupported notice stay on screen after a stop.
    if (phase_.which == Case::converting || phase_.which == Case::playing || phase_.which == Case::starting ||
        phase_.which == Case::downloading)
        setPhase(Phase::idle());
}

void RemoteVideo::retry() {
    assertMainThread("RemoteVideo");
    if (!canStart()) return;
    mediaUnavailable = false;
    // A pending metered question is not restarted from here; the phase has to leave askingCellular
    // first.
    if (phase_.which == Phase::Case::idle || phase_.which == Phase::Case::failed) start();
}

void RemoteVideo::nativePlaybackFailed() {
    assertMainThread("RemoteVideo");
    // A late report from a player that has already been stopped or replaced is ignored.
    if (phase_.which != Phase::Case::playing) return;
    // Only the original can fall back, and only once in this object's life, since the flag is
    // never cleared. A converted copy that fails to play therefore ends in the failed phase
    // instead of looping.
    const bool canConvert = key_ && key_->variant == VideoCache::Variant::original &&
                            !fellBackToConversion_ && center_->hooks().supportsPlayback &&
                            center_->hooks().supportsPlayback();
    if (canConvert) {
        fellBackToConversion_ = true;
        Q_EMIT fellBackToConversionChanged();
        // Recorded before start(), so the mark is in place when the new attempt asks for a route.
        center_->markFailedNatively(VideoCenter::nativeFailureKey(photo_));
        // With the source gone, canStart() rests on this flag alone, so clearing it blocks a later
        // retry() until it is set again. The start() below does not consult it.
        if (sourceUnavailable) cachedPlaybackAvailable = false;
        start();
        return;
    }
    cancelTask();
    returnLease();
    setPhase(Phase::failed(nativeFailureText));
}

// Applies whatever the current phase is, so an idle or unsupported video shows the message too.
void RemoteVideo::failForRemovedAccess() {
    assertMainThread("RemoteVideo");
    cancelTask();
    returnLease();
    setPhase(Phase::failed(accessRemovedText));
}

ScopedTask<> RemoteVideo::run(CancellationToken token) {
    // A local copy keeps the centre alive across the waits below, independently of the member.
    const std::shared_ptr<VideoCenter> center = center_;
    std::exception_ptr failure;
    try {
        const std::optional<Target> target = co_await resolveTarget(token);
        // resolveTarget() has already set the phase that explains why there is no target.
        if (!target) co_return;
        const VideoCache::Key key{center->hostID(), photo_.id, target->variant};
        // Set before the signal, so a listener reading downloadedBytes() gets the count of the new
        // variant.
        key_ = key;
        Q_EMIT downloadedBytesChanged();
        if (totalBytes_ != target->totalLength) {
            totalBytes_ = target->totalLength;
            Q_EMIT totalBytesChanged();
        }

        const std::optional<VideoCache::Record> record = co_await center->cache()->record(key);
        // Cached ranges count only if both length and revision match the target; otherwise they
        // belong to another state of the file and everything counts as still to come.
        const std::int64_t held =
            record && record->totalLength == target->totalLength && record->revision == target->revision
                ? record->ranges.totalBytes()
                : 0;
        const std::int64_t needed = target->totalLength - held;
        const std::int64_t remaining = std::max<std::int64_t>(needed, 0);
        // Compares what is left, not the file's size. For a 500,000,000-byte video with
        // 250,000,000 held, the question shows 250,000,000; with 300,000,000 held exactly
        // 200,000,000 remain and nothing is asked.
        if (center->network().isExpensive() && needed > meteredQuestionBytes &&
            !center->approvedOnCellular().contains(photo_.id)) {
            setPhase(Phase::askingCellular(remaining));
            co_return;
        }
        // A fully cached video needs no more room, so a full disk does not stop it from playing.
        if (needed >= 1) {
            const std::filesystem::path folder = center->cache()->location().root;
            // Captures the centre and folder by value because it runs on the blocking pool, away
            // from this main-thread object.
            auto probe = [center, folder] { return center->volumeAvailableCapacity(folder); };
            const std::optional<std::int64_t> free = co_await runOnPool(Pool::blocking, probe);
            const std::int64_t required = remaining + roomReserve;
            // An unknown capacity lets the attempt go on. With 300,000,000 bytes to come and
            // 100,000,000 free, the message asks for 200,000,000 plus the reserve.
            if (free && *free < required) {
                setPhase(
                    Phase::failed(QStringLiteral("There isn't room for this video on this computer. Free "
                                                 "up about %1 and try again.")
                                      .arg(formattedByteCount(required - *free))));
                co_return;
            }
        }

        // A lease asked for with this attempt's token goes back to the centre
        // by itself when the attempt is cancelled before it arrives.
        const VideoCenter::Lease lease = co_await center->lease(key, *target, token);
        // Stored before any phase is announced, so a stop() triggered by the signal finds the
        // lease and returns it.
        lease_ = lease;
        // Without a transfer there is nothing to wait for, and the player gets the file directly.
        if (!lease.transfer) {
            setPhase(Phase::playing(QUrl::fromLocalFile(QString::fromStdString(lease.file.string()))));
            co_return;
        }
        if (LoopbackMediaServer* server = center->server()) {
            std::optional<QUrl> url;
            try {
                url = co_await server->registerSource(lease.transfer, lease.fileExtension, token);
            } catch (const CancelledError&) {
                throw;
            } catch (...) {
                // Not shown: the video waits for the whole file instead.
            }
            if (url) {
                // Recorded before the player learns the URL, so returnLease() can withdraw it from
                // then on.
                published_ = url;
                setPhase(Phase::playing(*url));
                // The attempt stays alive while the video plays, so a transfer that breaks midway
                // still reaches the failure handling below.
                co_await lease.transfer->waitUntilComplete(token);
                co_return;
            }
        }
        // Reached without a server or when registration failed: the player gets the local file
        // only once it is complete.
        setPhase(Phase::downloading());
        co_await lease.transfer->waitUntilComplete(token);
        setPhase(Phase::playing(QUrl::fromLocalFile(QString::fromStdString(lease.file.string()))));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled attempt must not touch the lease or phase: whoever cancelled it has dealt with
    // them, and they may already belong to the next attempt.
    if (!failure || isCancellation(failure)) co_return;
    returnLease();
    setPhase(Phase::failed(failureMessage(failure)));
}

ScopedTask<std::optional<RemoteVideo::Target>> RemoteVideo::resolveTarget(CancellationToken token) {
    const std::shared_ptr<VideoCenter> center = center_;
    const PlaybackRoute route = co_await center->route(photo_, true, token);
    // The route may arrive normally although the attempt was cancelled meanwhile; this stops it
    // before it writes route_ or a phase.
    token.throwIfCancelled();
    route_ = route;
    const std::optional<std::string> revision = VideoCache::revision(photo_);
    const auto& hooks = center->hooks();
    const bool supportsPlayback = hooks.supportsPlayback && hooks.supportsPlayback();
    switch (route.which) {
        case PlaybackRoute::Case::unsupported:
            setPhase(Phase::unsupported(QString::fromStdString(route.message)));
            co_return std::nullopt;
        case PlaybackRoute::Case::native: {
            // Without playback support on the host the original is always marked sequential; with
            // it, only when the library hook says so for this photo.
            const bool sequentialOnly =
                supportsPlayback ? (hooks.isPhotosLibrary && hooks.isPhotosLibrary(photo_)) : true;
            co_return Target{
                VideoCache::Variant::original,    photo_.fileName, hostFileExtension(photo_.fileExtension),
                boundedHostSize(photo_.fileSize), sequentialOnly,  revision};
        }
        case PlaybackRoute::Case::convert:
            break;
    }
    const std::string copyName = withoutExtension(photo_.fileName) + ".mp4";
    const VideoCache::Key copyKey{center->hostID(), photo_.id, VideoCache::Variant::playback};
    const std::optional<VideoCache::Record> cached = co_await center->cache()->record(copyKey);
    // A complete copy of the current revision is used without asking the host, which is why this
    // comes before the support check. Two absent revisions compare equal.
    if (cached && cached->isComplete() && cached->revision == revision)
        co_return Target{VideoCache::Variant::playback,        copyName, "mp4",
                         boundedHostSize(cached->totalLength), false,    revision};
    if (!supportsPlayback) {
        setPhase(Phase::unsupported(noConversionText));
        co_return std::nullopt;
    }
    // Asks the host again until it answers ready or unsupported, refuses, or an error or
    // cancellation leaves the loop.
    for (;;) {
        std::optional<PlaybackStatusDTO> answer;
        std::optional<RemoteError> refusal;
        try {
            answer = co_await hooks.prepare(photo_.id, token);
        } catch (const RemoteError& error) {
            // A refusal of the copy (not of this computer) is the host's
            // answer, not a dropped connection.
            if (error.which() != RemoteError::Case::denied || error.status() == 401 ||
                error.status() == 403 || error.status() == 404)
                throw;
            refusal = error;
        }
        if (refusal) {
            setPhase(Phase::unsupported(refusal->status() == 501 ? noConversionText : unsupportedText));
            co_return std::nullopt;
        }
        // The answer is present here: a call that gave none has either thrown on or returned as a
        // refusal.
        const PlaybackStatusDTO status = std::move(*answer);
        switch (status.state) {
            case PlaybackStatusDTO::State::ready:
                // A missing, zero or negative size ends the attempt here, before a target with no
                // bytes could reach the cache and room checks.
                if (!status.byteCount || *status.byteCount < 1) {
                    setPhase(Phase::failed(emptyCopyText));
                    co_return std::nullopt;
                }
                co_return Target{VideoCache::Variant::playback,      copyName, "mp4",
                                 boundedHostSize(*status.byteCount), false,    revision};
            case PlaybackStatusDTO::State::converting:
                setPhase(Phase::converting(status.progress, std::nullopt));
                break;
            case PlaybackStatusDTO::State::waiting:
                setPhase(Phase::converting(
                    std::nullopt, status.message
                                      ? std::optional<QString>(QString::fromStdString(*status.message))
                                      : std::nullopt));
                break;
            case PlaybackStatusDTO::State::unsupported:
                setPhase(Phase::unsupported(status.message ? QString::fromStdString(*status.message)
                                                           : unsupportedText));
                co_return std::nullopt;
        }
        // Passing the token lets a cancellation cut the pause short instead of waiting out the
        // interval.
        co_await center->time().sleep(center->conversionPollInterval(), token);
    }
}

}  // namespace pax
