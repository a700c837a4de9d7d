#include "Viewer/MediaVideoPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QThread>
#include <QUrl>
#include <QVideoSink>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cmath>
#include <mutex>
#include <set>

namespace pax {

// What the player's thread reaches this object through; read and cut on the
// main thread only.
struct MediaVideoPlayer::Link {
    MediaVideoPlayer* owner = nullptr;
};

// The platform player, what it draws into and its sound output, on the
// player's thread. Its destruction stops the player there and ends the thread.
class MediaVideoPlayer::PlayerSide final : public QObject {
public:
    ~PlayerSide() override {
        if (player) player->stop();
        player.reset();
        audio.reset();
        sink.reset();
        QThread::currentThread()->quit();
    }

    std::unique_ptr<QVideoSink> sink;
    std::unique_ptr<QAudioOutput> audio;
    std::unique_ptr<QMediaPlayer> player;
};

namespace {

// The clip players' threads still running: the application waits for them as
// it ends, so no player is torn down after the backend it uses.
std::mutex runningMutex;
std::set<QThread*> running;
constexpr int exitWaitMilliseconds = 5'000;

void waitForPlayerThreads() {
    std::set<QThread*> threads;
    {
        std::lock_guard lock(runningMutex);
        threads = running;
    }
    for (QThread* thread : threads) thread->wait(QDeadlineTimer(exitWaitMilliseconds));
}

}  // namespace

template <class Apply>
void MediaVideoPlayer::toOwner(const std::shared_ptr<Link>& link, Apply apply) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [link, apply = std::move(apply)] {
            if (link->owner) apply(*link->owner);
        },
        Qt::QueuedConnection);
}

MediaVideoPlayer::MediaVideoPlayer(const QString& file, std::function<void(double)> onTimeChange,
                                   QObject* parent)
    : MediaVideoPlayer(QUrl::fromLocalFile(file), std::move(onTimeChange), parent) {}

MediaVideoPlayer::MediaVideoPlayer(const QUrl& url, std::function<void(double)> onTimeChange, QObject* parent)
    : ViewerVideoPlayer(parent),
      source_(url),
      link_(std::make_shared<Link>(Link{this})),
      onTimeChange_(std::move(onTimeChange)) {
    static const bool waitsAtExit = (qAddPostRoutine(waitForPlayerThreads), true);
    (void)waitsAtExit;
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("clip player"));
    {
        std::lock_guard lock(runningMutex);
        running.insert(thread);
    }
    connect(
        thread, &QThread::finished, thread,
        [thread] {
            std::lock_guard lock(runningMutex);
            running.erase(thread);
        },
        Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    side_ = new PlayerSide;
    side_->moveToThread(thread);
    thread->start();
    // Without a sound device (no sound server running) the backend's audio
    // clock never starts and the picture stands still: the clip then plays
    // without sound.
    const bool withSound = !QMediaDevices::audioOutputs().isEmpty();
    QMetaObject::invokeMethod(
        side_,
        [side = side_, link = link_, url, withSound] {
            side->sink = std::make_unique<QVideoSink>();
            side->player = std::make_unique<QMediaPlayer>();
            QMediaPlayer* player = side->player.get();
            if (withSound) {
                side->audio = std::make_unique<QAudioOutput>();
                player->setAudioOutput(side->audio.get());
            }
            player->setVideoSink(side->sink.get());
            // Frames come from the backend's own thread; everything goes
            // straight on to the main thread.
            connect(
                side->sink.get(), &QVideoSink::videoFrameChanged, side,
                [link](const QVideoFrame& frame) {
                    toOwner(link, [frame](MediaVideoPlayer& owner) { owner.frameArrived(frame); });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::playbackStateChanged, side,
                [link](QMediaPlayer::PlaybackState state) {
                    toOwner(link, [state](MediaVideoPlayer& owner) {
                        owner.playbackState_ = state;
                        Q_EMIT owner.stateChanged();
                    });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::durationChanged, side,
                [link](qint64 duration) {
                    toOwner(link, [duration](MediaVideoPlayer& owner) {
                        owner.durationMs_ = duration;
                        Q_EMIT owner.stateChanged();
                    });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::positionChanged, side,
                [link](qint64 position) {
                    toOwner(link, [position](MediaVideoPlayer& owner) { owner.positionMs_ = position; });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::hasVideoChanged, side,
                [link](bool has) {
                    toOwner(link, [has](MediaVideoPlayer& owner) { owner.hasVideo_ = has; });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::hasAudioChanged, side,
                [link](bool has) {
                    toOwner(link, [has](MediaVideoPlayer& owner) { owner.hasAudio_ = has; });
                },
                Qt::DirectConnection);
            // A later play() clears the error: the mirror follows.
            connect(
                player, &QMediaPlayer::errorChanged, side,
                [link, player] {
                    toOwner(link,
                            [error = player->error(), text = player->errorString()](MediaVideoPlayer& owner) {
                                owner.error_ = error;
                                owner.errorString_ = text;
                                Q_EMIT owner.stateChanged();
                            });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::errorOccurred, side,
                [link](QMediaPlayer::Error error, const QString& text) {
                    toOwner(link, [error, text](MediaVideoPlayer& owner) {
                        owner.error_ = error;
                        owner.errorString_ = text;
                        Q_EMIT owner.stateChanged();
                        Q_EMIT owner.errorOccurred(error);
                        if (error != QMediaPlayer::NoError) owner.reportFailure(text);
                    });
                },
                Qt::DirectConnection);
            connect(
                player, &QMediaPlayer::mediaStatusChanged, side,
                [link](QMediaPlayer::MediaStatus status) {
                    toOwner(link, [status](MediaVideoPlayer& owner) {
                        owner.mediaStatus_ = status;
                        if (status == QMediaPlayer::EndOfMedia) owner.endReached();
                        Q_EMIT owner.mediaStatusChanged();
                        if (status == QMediaPlayer::InvalidMedia) owner.reportFailure(owner.errorString_);
                    });
                },
                Qt::DirectConnection);
            player->setSource(url);
        },
        Qt::QueuedConnection);
    poll_.setInterval(pollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &MediaVideoPlayer::poll);
    poll_.start();
}

MediaVideoPlayer::~MediaVideoPlayer() {
    poll_.stop();
    link_->owner = nullptr;
    // After every command given: stops the player on its thread, then ends the thread.
    side_->deleteLater();
}

void MediaVideoPlayer::command(std::function<void(QMediaPlayer&)> action) {
    QMetaObject::invokeMethod(
        side_,
        [side = side_, action = std::move(action)] {
            if (side->player) action(*side->player);
        },
        Qt::QueuedConnection);
}

// Said once, and always from the event loop: the backend may fail as soon as
// the source is set, before anyone could listen.
void MediaVideoPlayer::reportFailure(const QString& reason) {
    if (failureReported_) return;
    failureReported_ = true;
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}

void MediaVideoPlayer::play() {
    target_.reset();
    replaying_ = mediaStatus_ == QMediaPlayer::EndOfMedia && !isPlaying();
    falseEnds_ = 0;
    resume();
}

void MediaVideoPlayer::resume() {
    command([](QMediaPlayer& player) { player.play(); });
}

void MediaVideoPlayer::pause() {
    replaying_ = false;
    command([](QMediaPlayer& player) { player.pause(); });
}

// Played again from its end, the backend goes back to the start, and now and
// then (when its threads are slow to take the seek) says it has reached the
// end once more as it shows the first frames, and stops. An end said before
// the replay has passed its first half second is that one: the clip plays on.
void MediaVideoPlayer::endReached() {
    if (!replaying_) return;
    if (duration() <= 1.5 || ++falseEnds_ > maxFalseEnds) {
        replaying_ = false;
        return;
    }
    resume();
}

void MediaVideoPlayer::seekPaused(double seconds) {
    seekTo(seconds, false);
}

void MediaVideoPlayer::seekAndPlay(double seconds) {
    seekTo(seconds, true);
}

void MediaVideoPlayer::seekTo(double seconds, bool thenPlay) {
    double target = std::max(seconds, 0.0);
    const double length = duration();
    if (length > 0 && target > length) target = length;
    target_ = target;
    playAfterSeek_ = thenPlay;
    replaying_ = false;
    const auto milliseconds = static_cast<qint64>(std::llround(target * 1000));
    command([milliseconds](QMediaPlayer& player) {
        player.pause();
        player.setPosition(milliseconds);
    });
}

double MediaVideoPlayer::position() const {
    return shownTime_ >= 0 ? shownTime_ : positionMs_ / 1000.0;
}

void MediaVideoPlayer::setOutputSink(QVideoSink* sink) {
    if (output_ == sink) return;
    output_ = sink;
    if (output_ && lastFrame_.isValid()) output_->setVideoFrame(lastFrame_);
    Q_EMIT outputSinkChanged();
}

bool MediaVideoPlayer::isPlaying() const {
    return playbackState_ == QMediaPlayer::PlayingState;
}

double MediaVideoPlayer::duration() const {
    return durationMs_ / 1000.0;
}

QString MediaVideoPlayer::errorText() const {
    return error_ == QMediaPlayer::NoError ? QString() : errorString_;
}

void MediaVideoPlayer::frameArrived(const QVideoFrame& frame) {
    if (!frame.isValid()) return;
    const double start = frame.startTime() >= 0 ? frame.startTime() / 1e6 : positionMs_ / 1000.0;
    const double end = frame.endTime() > frame.startTime() ? frame.endTime() / 1e6 : start;
    if (target_) {
        // Frames of the old position can still come: only the frame that
        // covers the target ends the seek.
        const double t = *target_;
        const bool covers = start <= t + 0.0005 && (end > t || std::fabs(start - t) < 0.0005);
        const bool atEnd = duration() > 0 && t >= duration() - 0.001 && start >= t - 0.5;
        if (!covers && !atEnd) return;
        target_.reset();
        show(frame, start);
        if (playAfterSeek_) resume();
        Q_EMIT stateChanged();
        return;
    }
    show(frame, start);
}

void MediaVideoPlayer::show(const QVideoFrame& frame, double start) {
    const bool first = !lastFrame_.isValid();
    lastFrame_ = frame;
    if (output_) output_->setVideoFrame(frame);
    const bool moved = start != shownTime_;
    shownTime_ = start;
    // The replay is under way (not the last frames of the pass before): an
    // end from now on is the clip's.
    if (replaying_ && start >= 0.5 && start < duration() - 1.0) replaying_ = false;
    Q_EMIT frameShown(frame);
    if (moved) Q_EMIT shownTimeChanged();
    if (first) Q_EMIT hasPictureChanged();
}

void MediaVideoPlayer::poll() {
    const double t = position();
    if (!std::isfinite(t) || std::fabs(t - lastReported_) < reportThreshold) return;
    lastReported_ = t;
    if (onTimeChange_) onTimeChange_(t);
}

}  // namespace pax
