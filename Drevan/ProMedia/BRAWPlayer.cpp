/*
 * Plays a Blackmagic RAW clip as a run of JPEG pictures decoded on the video pool, with the clip's
 * sound extracted to a file of its own and played beside them. Preparing opens the decoder, then
 * the sound, then shows a first picture; after that a render loop follows the sound or the wall
 * clock, and seeking or scrubbing replaces single pictures. Each of these runs as a coroutine
 * holding its own cancellation token, and after a suspension it tests both the controller and that
 * token before touching shared state. Seeks and scrubs also share one generation number, so only
 * the latest request may show its picture.
 */
#include "ProMedia/BRAWPlayer.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "Platform/RemoveItem.h"
#include "Platform/ThreadPools.h"
#include "Video/AudioExtraction.h"
#include "Video/RawBridge.h"

#include "QXBRAWBridge.h"

#include <algorithm>
#include <cmath>

namespace pax {

// ---- decoder ----------------------------------------------------------------------------

BRAWFrameDecoder::BRAWFrameDecoder(const std::filesystem::path& url, std::int64_t maxPixelSize,
                                   double jpegQuality)
    : executor_(&threadPool(Pool::video)) {
    // The session opens on the calling thread, which is why open() constructs the decoder inside a
    // pool job. The bridge's exception is rethrown as RawBridgeError here and in jpegFrame(), so
    // callers deal with one error type for opening and decoding.
    try {
        session_ = std::make_shared<qxbraw::QXBRAWPlaybackSession>(url, maxPixelSize, jpegQuality);
    } catch (const qxbraw::QXBRAWError& error) {
        throw RawBridgeError(error.what());
    }
    // Read once and kept, so asking for these values later does not go back to the session.
    duration_ = session_->durationSeconds();
    frameRate_ = session_->frameRate();
    pixelWidth_ = session_->pixelWidth();
    pixelHeight_ = session_->pixelHeight();
}

BRAWFrameDecoder::~BRAWFrameDecoder() = default;

QCoro::Task<std::shared_ptr<BRAWFrameSource>> BRAWFrameDecoder::open(std::filesystem::path url,
                                                                     std::int64_t maxPixelSize,
                                                                     double jpegQuality) {
    auto opening = [url, maxPixelSize, jpegQuality]() -> std::shared_ptr<BRAWFrameSource> {
        return std::make_shared<BRAWFrameDecoder>(url, maxPixelSize, jpegQuality);
    };
    auto running = runOnPool(Pool::video, opening);
    co_return co_await std::move(running);
}

QCoro::Task<QByteArray> BRAWFrameDecoder::jpegFrame(double seconds) {
    // The job holds its own reference to the session, so a decode still running on the pool stays
    // valid if the decoder is destroyed meanwhile.
    auto session = session_;
    auto decode = [session, seconds]() -> QByteArray {
        try {
            const auto jpeg = session->jpegFrameAtSeconds(seconds);
            // QByteArray copies the bytes here, so the result does not depend on the bridge's
            // buffer, which ends with this scope.
            return QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                              static_cast<qsizetype>(jpeg.size()));
        } catch (const qxbraw::QXBRAWError& error) {
            throw RawBridgeError(error.what());
        }
    };
    auto running = executor_.run(decode);
    co_return co_await std::move(running);
}

QString playbackTimeText(double seconds) {
    // Minutes are not split into hours, and fractions are cut off: 75.9 gives "1:15", 3725 gives
    // "62:05". Negative, infinite and NaN times all read "0:00".
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("0:00");
    // Past any real clip length the count only has to stay defined.
    const auto whole = static_cast<long long>(std::floor(std::min(seconds, 9.0e15)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// ---- environment --------------------------------------------------------------------------

BRAWPlayerEnvironment BRAWPlayerEnvironment::standard() {
    // The controller opens decoders, extracts sound, reads time and sleeps through these functions
    // alone, so a different environment can replace them all.
    BRAWPlayerEnvironment environment;
    environment.openDecoder = [](std::filesystem::path url) {
        return BRAWFrameDecoder::open(std::move(url), BRAWPlayerController::maxPixelSize,
                                      BRAWPlayerController::jpegQuality);
    };
    environment.extractAudio = [](std::filesystem::path url) -> QCoro::Task<std::filesystem::path> {
        auto extract = [url] { return pax::extractAudio(url); };
        auto running = runOnPool(Pool::video, extract);
        co_return co_await std::move(running);
    };
    environment.makeAudioPlayer = makeMediaPlayerAudio;
    // Only differences between two readings are used, so the clock's starting point does not
    // matter.
    environment.now = [] {
        return std::chrono::duration<double>(ContinuousClock::now().time_since_epoch()).count();
    };
    environment.sleep = [](double seconds, CancellationToken token) -> QCoro::Task<> {
        // Because cancellation is swallowed here, a coroutine that sleeps has to test its token
        // itself once it resumes.
        try {
            auto sleeping = sleepFor(std::chrono::duration<double>(seconds), token);
            co_await std::move(sleeping);
        } catch (const CancelledError&) {
            // An interrupted sleep counts as finished.
        }
    };
    return environment;
}

// ---- controller -----------------------------------------------------------------------------

BRAWPlayerController::BRAWPlayerController(std::filesystem::path sourceURL,
                                           std::function<void(double)> onTimeChange,
                                           BRAWPlayerEnvironment environment, QObject* parent)
    : QObject(parent),
      sourceURL_(std::move(sourceURL)),
      onTimeChange_(std::move(onTimeChange)),
      environment_(std::move(environment)) {}

BRAWPlayerController::~BRAWPlayerController() {
    // Cancelled directly rather than through pause(), so destruction emits no property signals.
    // The player is stopped before its file is deleted.
    for (auto* task : {&prepareTask_, &renderTask_, &seekTask_})
        if (*task) (*task)->cancel();
    if (audioPlayer_) audioPlayer_->stop();
    // The clip's sound is ours: it must not outlive the controller.
    deleteExtractedAudio();
}

void BRAWPlayerController::deleteExtractedAudio() {
    if (!extractedAudioURL_) return;
    removeItemIfPresent(*extractedAudioURL_);
    extractedAudioURL_.reset();
}

void BRAWPlayerController::prepare(double startTime, bool autoplay) {
    // While a preparation is running, another call only overwrites these two values, which the
    // coroutine reads later. Once a decoder exists the new start time has no effect, and autoplay
    // simply plays from the current position. After a failed opening both prepareTask_ and
    // decoder_ are empty, so a further call tries again.
    pendingStartTime_ = std::isnan(startTime) || startTime < 0 ? 0 : startTime;
    pendingAutoplay_ = autoplay;
    if (!prepareTask_ && !decoder_) {
        setIsPreparing(true);
        setErrorMessage(std::nullopt);
        prepareTask_.emplace();
        prepareTask(Self(this), prepareTask_->token());
        return;
    }
    if (autoplay && !isPreparing_) play();
}

QCoro::Task<> BRAWPlayerController::prepareTask(Self self, CancellationToken token) {
    if (!self) co_return;
    // Copied into the coroutine's own frame, because the controller may be destroyed while the
    // opening or the extraction is suspended.
    const auto open = self->environment_.openDecoder;
    const auto extract = self->environment_.extractAudio;
    const std::filesystem::path url = self->sourceURL_;

    std::shared_ptr<BRAWFrameSource> decoder;
    std::optional<QString> failure;
    try {
        auto opening = open(url);  // not built inside co_await: GCC 12 frees such temporaries twice
        decoder = co_await std::move(opening);
    } catch (const std::exception& error) {
        failure = userText(error);
    }
    // A cancelled run leaves without resetting prepareTask_: teardown() has already done so, and a
    // newer preparation may own the member by now.
    if (!self || token.isCancelled()) co_return;
    if (failure || !decoder) {
        self->setErrorMessage(
            failure.value_or(QStringLiteral("The Blackmagic RAW clip could not be opened.")));
        self->setIsPreparing(false);
        self->prepareTask_.reset();
        co_return;
    }

    std::optional<std::filesystem::path> audio;
    try {
        if (extract) {
            auto extracting = extract(url);
            audio = co_await std::move(extracting);
        }
    } catch (const std::exception&) {
        // No sound: the clip plays silently.
    }
    // Until the controller takes over the file, this coroutine owns it and must delete it on
    // leaving early.
    if (!self || token.isCancelled()) {
        if (audio) removeItemIfPresent(*audio);
        co_return;
    }

    self->decoder_ = decoder;
    self->setDuration(decoder->duration());
    // The start time is read only now, so a seek made during the opening still counts. It is
    // capped at the clip's end: a start of 30 in a 12-second clip becomes 12.
    self->setCurrentTime(std::min(self->duration_, self->pendingStartTime_));
    if (audio) {
        auto player =
            self->environment_.makeAudioPlayer ? self->environment_.makeAudioPlayer(*audio) : nullptr;
        if (!player) {
            removeItemIfPresent(*audio);
        } else {
            player->setPosition(self->currentTime_);
            self->audioPlayer_ = std::move(player);
            // From here the controller owns the file, and deleteExtractedAudio() removes it.
            self->extractedAudioURL_ = *audio;
        }
    }
    // Awaited while isPreparing_ is still set, so play() is refused until the first picture has
    // been tried.
    auto rendering = renderFrame(self, token, self->currentTime_);
    co_await std::move(rendering);
    if (!self || token.isCancelled()) co_return;
    self->setIsPreparing(false);
    self->prepareTask_.reset();
    // Must come after the flag is cleared, since play() returns at once while preparing.
    if (self->pendingAutoplay_) self->play();
}

QCoro::Task<> BRAWPlayerController::renderFrame(Self self, CancellationToken token, double time) {
    if (!self || !self->decoder_) co_return;
    auto decoder = self->decoder_;
    QByteArray jpeg;
    bool decoded = false;
    try {
        jpeg = co_await decoder->jpegFrame(time);
        decoded = true;
    } catch (const std::exception&) {
        // The first frame may fail; playback can still start.
    }
    // A failed decode keeps the present picture, whereas bytes that are no readable image clear it
    // below.
    if (!decoded || !self || token.isCancelled()) co_return;
    QImage image;
    if (image.loadFromData(jpeg))
        self->setImage(std::move(image));
    else
        self->setImage(std::nullopt);
    self->tell(time);
}

void BRAWPlayerController::play() {
    if (isPreparing_ || errorMessage_ || !decoder_) return;
    // Within the last hundredth of a second, play starts over: with a duration of 10, a position
    // of 9.995 goes back to 0. For clips shorter than 0.01 the margin is negative, and any
    // position from 0 up counts as the end.
    const double margin = duration_ - 0.01;
    if ((margin >= 0 && currentTime_ >= margin) || (margin < 0 && currentTime_ >= 0)) {
        setCurrentTime(0);
        if (audioPlayer_) audioPlayer_->setPosition(0);
    }
    // Ends an earlier loop, so that two do not run at once, and a pending seek, whose late picture
    // would replace a playing one. When seekTask() itself calls play() it cancels its own token,
    // which is harmless because nothing follows that call.
    if (renderTask_) renderTask_->cancel();
    if (seekTask_) seekTask_->cancel();
    renderTask_.reset();
    seekTask_.reset();
    setIsPlaying(true);
    if (audioPlayer_) {
        audioPlayer_->setPosition(currentTime_);
        audioPlayer_->play();
    }
    const double rate = decoder_->frameRate();
    // At most 30 pictures a second: a rate of 24 gives about 0.042 seconds, 60 gives 0.033, and a
    // rate of 1 or less gives one second.
    const double interval = rate <= 1 ? 1.0 : 1.0 / std::min(rate, 30.0);
    renderTask_.emplace();
    renderLoop(Self(this), renderTask_->token(), currentTime_, environment_.now(), decoder_, interval);
}

QCoro::Task<> BRAWPlayerController::renderLoop(Self self, CancellationToken token, double startPosition,
                                               double startInstant, std::shared_ptr<BRAWFrameSource> decoder,
                                               double interval) {
    if (!self) co_return;
    const auto now = self->environment_.now;
    const auto sleep = self->environment_.sleep;
    for (;;) {
        // Also the check that follows the sleep at the end of the previous pass.
        if (!self || token.isCancelled() || !self->isPlaying_) co_return;
        const double passStart = now();
        // Time is computed afresh from the start of playback, not added up per picture, so slow
        // decoding skips frames instead of slowing the clip. Started at 5.0 when the clock read
        // 100.0, a pass at 101.2 asks for 6.2.
        double t = startPosition + (passStart - startInstant);
        // The sound is the master clock; the wall clock stands in while none plays.
        if (self->audioPlayer_ && self->audioPlayer_->isPlaying()) t = self->audioPlayer_->position();
        if (t >= self->duration_) {
            self->finishAtEnd();
            co_return;
        }
        const double at = std::min(t, self->duration_);
        QByteArray jpeg;
        std::optional<QString> failure;
        try {
            jpeg = co_await decoder->jpegFrame(at);
        } catch (const std::exception& error) {
            failure = userText(error);
        }
        if (!self) co_return;
        if (failure) {
            // An error that arrives after a pause or seek belongs to an abandoned frame and is not
            // shown.
            if (!token.isCancelled()) {
                self->setErrorMessage(failure);
                self->pause();
            }
            co_return;
        }
        // A picture finished after a pause is dropped; otherwise it would overwrite the position a
        // seek has just set.
        if (token.isCancelled() || !self->isPlaying_) co_return;
        QImage image;
        if (image.loadFromData(jpeg)) self->setImage(std::move(image));
        self->setCurrentTime(at);
        self->tell(at);
        // Decoding time is taken off the interval: of 0.042 seconds, a decode of 0.030 leaves
        // 0.012. When decoding takes longer than the interval, the loop still rests one
        // millisecond.
        const double wait = std::max(interval - (now() - passStart), 0.001);
        auto sleeping = sleep(wait, token);
        co_await std::move(sleeping);
    }
}

void BRAWPlayerController::finishAtEnd() {
    // Cancels the token of the very loop that called this, which then returns. Setting the time to
    // the full duration makes the next play() start from zero.
    pause();
    setCurrentTime(duration_);
    tell(duration_);
}

void BRAWPlayerController::pause() {
    // Does not wait for the loop: a decode in progress runs on, and its result is discarded at the
    // loop's next check.
    setIsPlaying(false);
    if (renderTask_) renderTask_->cancel();
    renderTask_.reset();
    if (audioPlayer_) audioPlayer_->pause();
}

void BRAWPlayerController::seek(double time, bool resume) {
    const double target = std::isnan(time) || time < 0 ? 0 : time;
    // With no decoder yet there is nothing to show, so the request is stored for prepareTask() to
    // apply as start time and autoplay.
    if (!decoder_ && isPreparing_) {
        pendingStartTime_ = target;
        pendingAutoplay_ = resume;
        tell(target);
        return;
    }
    // Stops the render loop before the position changes, so it cannot write an older time over the
    // new one.
    pause();
    // Clamped to the clip: seeking to 20 in a 12.5-second clip lands on 12.5.
    const double position = std::min(std::max(duration_, 0.0), target);
    setCurrentTime(position);
    if (audioPlayer_) audioPlayer_->setPosition(position);
    tell(position);
    ++seekGeneration_;
    if (seekTask_) seekTask_->cancel();
    seekTask_.emplace();
    seekTask(Self(this), seekTask_->token(), position, seekGeneration_, resume);
}

QCoro::Task<> BRAWPlayerController::seekTask(Self self, CancellationToken token, double position,
                                             std::int64_t generation, bool resume) {
    if (!self || !self->decoder_) co_return;
    auto decoder = self->decoder_;
    QByteArray jpeg;
    std::optional<QString> failure;
    try {
        jpeg = co_await decoder->jpegFrame(position);
    } catch (const std::exception& error) {
        failure = userText(error);
    }
    // A superseded seek ends here without showing its picture, reporting its error or resuming
    // playback.
    if (!self || token.isCancelled() || generation != self->seekGeneration_) co_return;
    if (failure) {
        self->setErrorMessage(failure);
        co_return;
    }
    QImage image;
    if (image.loadFromData(jpeg)) self->setImage(std::move(image));
    // Playback resumes only after the target picture has been decoded; a failed decode leaves the
    // clip paused.
    if (resume) self->play();
}

void BRAWPlayerController::scrub(double time) {
    const double wanted = std::isnan(time) ? 0 : std::max(time, 0.0);
    const double position = std::min(std::max(duration_, 0.0), wanted);
    setCurrentTime(position);
    if (audioPlayer_) audioPlayer_->setPosition(position);
    tell(position);
    // Shared with seek(), so a scrub also invalidates a seek still decoding, and the reverse.
    // Position and sound have already moved; only the picture comes later.
    ++seekGeneration_;
    if (seekTask_) seekTask_->cancel();
    seekTask_.emplace();
    scrubTask(Self(this), seekTask_->token(), position, seekGeneration_);
}

QCoro::Task<> BRAWPlayerController::scrubTask(Self self, CancellationToken token, double position,
                                              std::int64_t generation) {
    if (!self) co_return;
    const auto sleep = self->environment_.sleep;
    // The short rest thins out a drag: of scrubs at 0, 20 and 40 milliseconds, only the last is
    // still current when its rest ends, at about 85, and gets decoded.
    auto resting = sleep(0.045, token);
    co_await std::move(resting);
    // Needed straight after the rest, because a cancelled sleep returns normally.
    if (!self || token.isCancelled() || generation != self->seekGeneration_ || !self->decoder_) co_return;
    auto decoder = self->decoder_;
    QByteArray jpeg;
    try {
        jpeg = co_await decoder->jpegFrame(position);
    } catch (const std::exception&) {
        co_return;  // a scrub frame that fails is passed over
    }
    if (!self || token.isCancelled() || generation != self->seekGeneration_) co_return;
    QImage image;
    if (image.loadFromData(jpeg)) self->setImage(std::move(image));
}

void BRAWPlayerController::teardown() {
    // Coroutines are cancelled first so that none of them puts back what is released below. The
    // player is stopped and dropped before its file is deleted, and with decoder_ empty a later
    // prepare() can open the clip again.
    if (prepareTask_) prepareTask_->cancel();
    prepareTask_.reset();
    if (seekTask_) seekTask_->cancel();
    seekTask_.reset();
    pause();
    if (audioPlayer_) audioPlayer_->stop();
    audioPlayer_.reset();
    deleteExtractedAudio();
    decoder_.reset();
}

// ---- observed properties: an equal value notifies nobody ----------------------------------------

void BRAWPlayerController::setImage(std::optional<QImage> image) {
    // Pictures are not compared, so each new one notifies; only clearing an already empty image is
    // silent.
    if (!image && !image_) return;
    image_ = std::move(image);
    Q_EMIT imageChanged();
}
void BRAWPlayerController::setDuration(double value) {
    if (duration_ == value) return;
    duration_ = value;
    Q_EMIT durationChanged();
}
void BRAWPlayerController::setCurrentTime(double value) {
    if (currentTime_ == value) return;
    // Stored before the signal goes out, as in the other setters, so a slot reading the property
    // sees the new value.
    currentTime_ = value;
    Q_EMIT currentTimeChanged();
}
void BRAWPlayerController::setIsPlaying(bool value) {
    if (isPlaying_ == value) return;
    isPlaying_ = value;
    Q_EMIT isPlayingChanged();
}
void BRAWPlayerController::setIsPreparing(bool value) {
    if (isPreparing_ == value) return;
    isPreparing_ = value;
    Q_EMIT isPreparingChanged();
}
void BRAWPlayerController::setErrorMessage(std::optional<QString> value) {
    if (errorMessage_ == value) return;
    errorMessage_ = std::move(value);
    Q_EMIT errorMessageChanged();
}

}  // namespace pax
