#include "Viewer/MediaVideoPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoSink>

#include <cmath>

namespace pax {

MediaVideoPlayer::MediaVideoPlayer(const QString& file, std::function<void(double)> onTimeChange,
                                   QObject* parent)
    : MediaVideoPlayer(QUrl::fromLocalFile(file), std::move(onTimeChange), parent) {}

MediaVideoPlayer::MediaVideoPlayer(const QUrl& url, std::function<void(double)> onTimeChange, QObject* parent)
    : ViewerVideoPlayer(parent),
      player_(std::make_unique<QMediaPlayer>()),
      sink_(std::make_unique<QVideoSink>()),
      onTimeChange_(std::move(onTimeChange)) {
    // Without a sound device (no sound server running) the backend's audio
    // clock never starts and the picture stands still: the clip then plays
    // without sound.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        audio_ = std::make_unique<QAudioOutput>();
        player_->setAudioOutput(audio_.get());
    }
    player_->setVideoSink(sink_.get());
    connect(sink_.get(), &QVideoSink::videoFrameChanged, this, &MediaVideoPlayer::frameArrived);
    connect(player_.get(), &QMediaPlayer::playbackStateChanged, this, &MediaVideoPlayer::stateChanged);
    connect(player_.get(), &QMediaPlayer::durationChanged, this, &MediaVideoPlayer::stateChanged);
    connect(player_.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                Q_EMIT stateChanged();
                if (error != QMediaPlayer::NoError) reportFailure(text);
            });
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) reportFailure(player_->errorString());
    });
    player_->setSource(url);
    poll_.setInterval(pollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &MediaVideoPlayer::poll);
    poll_.start();
}

MediaVideoPlayer::~MediaVideoPlayer() {
    poll_.stop();
    disconnect(sink_.get(), nullptr, this, nullptr);
    player_->stop();
}

// Said once, and always from the event loop: the backend may fail inside
// setSource, before anyone could listen.
void MediaVideoPlayer::reportFailure(const QString& reason) {
    if (failureReported_) return;
    failureReported_ = true;
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}

void MediaVideoPlayer::play() {
    target_.reset();
    player_->play();
}

void MediaVideoPlayer::pause() {
    player_->pause();
}

void MediaVideoPlayer::seekPaused(double seconds) {
    seekTo(seconds, false);
}

void MediaVideoPlayer::seekAndPlay(double seconds) {
    seekTo(seconds, true);
}

void MediaVideoPlayer::seekTo(double seconds, bool thenPlay) {
    player_->pause();
    double target = std::max(seconds, 0.0);
    const double length = duration();
    if (length > 0 && target > length) target = length;
    target_ = target;
    playAfterSeek_ = thenPlay;
    player_->setPosition(static_cast<qint64>(std::llround(target * 1000)));
}

double MediaVideoPlayer::position() const {
    return shownTime_ >= 0 ? shownTime_ : player_->position() / 1000.0;
}

void MediaVideoPlayer::setOutputSink(QVideoSink* sink) {
    if (output_ == sink) return;
    output_ = sink;
    Q_EMIT outputSinkChanged();
}

bool MediaVideoPlayer::isPlaying() const {
    return player_->playbackState() == QMediaPlayer::PlayingState;
}

double MediaVideoPlayer::duration() const {
    return player_->duration() / 1000.0;
}

QString MediaVideoPlayer::errorText() const {
    return player_->error() == QMediaPlayer::NoError ? QString() : player_->errorString();
}

void MediaVideoPlayer::frameArrived(const QVideoFrame& frame) {
    if (!frame.isValid()) return;
    const double start = frame.startTime() >= 0 ? frame.startTime() / 1e6 : player_->position() / 1000.0;
    const double end = frame.endTime() > frame.startTime() ? frame.endTime() / 1e6 : start;
    if (target_) {
        // Frames of the old position can still come: only the frame that
        // covers the target ends the seek.
        const double t = *target_;
        const bool covers = start <= t + 0.0005 && (end > t || std::fabs(start - t) < 0.0005);
        const bool atEnd = duration() > 0 && t >= duration() - 0.001 && start >= t - 0.5;
        if (!covers && !atEnd) return;
        target_.reset();
        shownTime_ = start;
        if (output_) output_->setVideoFrame(frame);
        Q_EMIT frameShown(frame);
        if (playAfterSeek_) player_->play();
        Q_EMIT stateChanged();
        return;
    }
    shownTime_ = start;
    if (output_) output_->setVideoFrame(frame);
    Q_EMIT frameShown(frame);
}

void MediaVideoPlayer::poll() {
    const double t = position();
    if (!std::isfinite(t) || std::fabs(t - lastReported_) < reportThreshold) return;
    lastReported_ = t;
    if (onTimeChange_) onTimeChange_(t);
}

}  // namespace pax
