#pragma once

// MediaVideoPlayer: the platform player (QMediaPlayer on the FFmpeg backend)
// for one file. A seek counts as finished when a frame covering its target
// has arrived, since the backend reports no seek completion; a newer seek
// supersedes an older one. Frames go on to the view's VideoOutput. The
// playback time, taken from the frame on screen, is reported every 250 ms
// when it moved by 0.05 s or more; the view's position and time follow every
// frame shown.
//
// The platform player lives on a thread of its own, where it is made, driven
// and destroyed: the backend opens a source inside setSource on the calling
// thread and reads it there (a stream's index may lie at its end, bytes that
// come only as fast as the host sends them), and stopping it waits for its
// reading threads. The window never waits for either. Commands go to that
// thread in order; what the player says comes back to the main thread, where
// this object mirrors it. Main thread.

#include "Viewer/ViewerPlayers.h"

#include <QtQml/qqmlregistration.h>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <optional>

class QUrl;

namespace pax {

class MediaVideoPlayer final : public ViewerVideoPlayer {
    Q_OBJECT
    Q_PROPERTY(QVideoSink* videoSink READ outputSink WRITE setOutputSink NOTIFY outputSinkChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY stateChanged)
    Q_PROPERTY(double duration READ duration NOTIFY stateChanged)
    Q_PROPERTY(double shownTime READ shownTime NOTIFY shownTimeChanged)
    // A frame of the clip is on screen; until then the view leaves what lies
    // under it (the poster) in sight.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    static constexpr int pollMilliseconds = 250;
    static constexpr double reportThreshold = 0.05;

    MediaVideoPlayer(const QString& file, std::function<void(double)> onTimeChange,
                     QObject* parent = nullptr);
    // A clip by URL (a remote clip's loopback stream).
    MediaVideoPlayer(const QUrl& url, std::function<void(double)> onTimeChange, QObject* parent = nullptr);
    ~MediaVideoPlayer() override;

    Q_INVOKABLE void play() override;
    Q_INVOKABLE void pause() override;
    void seekPaused(double seconds) override;
    void seekAndPlay(double seconds) override;
    Q_INVOKABLE void seek(double seconds) { seekPaused(seconds); }
    double position() const override;

    QVideoSink* outputSink() const { return output_; }
    void setOutputSink(QVideoSink* sink);
    bool isPlaying() const;
    double duration() const;
    // The start of the frame last shown; negative before any.
    double shownTime() const { return shownTime_; }
    bool hasPicture() const { return lastFrame_.isValid(); }
    QString errorText() const;
    bool seekPending() const { return target_.has_value(); }
    // The player's own state, as it last reported it.
    const QUrl& source() const { return source_; }
    QMediaPlayer::MediaStatus mediaStatus() const { return mediaStatus_; }
    QMediaPlayer::Error error() const { return error_; }
    bool hasVideo() const { return hasVideo_; }
    bool hasAudio() const { return hasAudio_; }
    void setOnTimeChange(std::function<void(double)> onTimeChange) {
        onTimeChange_ = std::move(onTimeChange);
    }

Q_SIGNALS:
    void outputSinkChanged();
    void stateChanged();
    void shownTimeChanged();
    void hasPictureChanged();
    // A frame arrived (tests read what was shown and when).
    void frameShown(const QVideoFrame& frame);
    // The player's own signals, once the mirror holds what they say.
    void mediaStatusChanged();
    void errorOccurred(QMediaPlayer::Error error);

private:
    struct Link;
    class PlayerSide;

    // Runs `apply` on the main thread with the owner, unless it has gone by then.
    template <class Apply>
    static void toOwner(const std::shared_ptr<Link>& link, Apply apply);
    // Runs on the player's thread, after every command given before.
    void command(std::function<void(QMediaPlayer&)> action);
    void seekTo(double seconds, bool thenPlay);
    void resume();
    void endReached();
    void frameArrived(const QVideoFrame& frame);
    void show(const QVideoFrame& frame, double start);
    void reportFailure(const QString& reason);
    void poll();

    const QUrl source_;
    // Cut when this object goes: nothing the player says later reaches it.
    std::shared_ptr<Link> link_;
    // Lives on the player's thread; deleted there.
    PlayerSide* side_ = nullptr;
    QMediaPlayer::PlaybackState playbackState_ = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus mediaStatus_ = QMediaPlayer::NoMedia;
    QMediaPlayer::Error error_ = QMediaPlayer::NoError;
    QString errorString_;
    qint64 durationMs_ = 0;
    qint64 positionMs_ = 0;
    bool hasVideo_ = false;
    bool hasAudio_ = false;
    QPointer<QVideoSink> output_;
    // The frame on screen, for a view that binds its output later.
    QVideoFrame lastFrame_;
    std::function<void(double)> onTimeChange_;
    std::optional<double> target_;
    bool playAfterSeek_ = false;
    // Played from the end, and not yet past the replay's first half second.
    bool replaying_ = false;
    int falseEnds_ = 0;
    static constexpr int maxFalseEnds = 3;  // a file whose stream ends early stops
    double shownTime_ = -1;
    bool failureReported_ = false;
    double lastReported_ = -1e300;
    QTimer poll_;
};

}  // namespace pax
