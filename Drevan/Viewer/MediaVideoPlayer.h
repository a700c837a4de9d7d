#pragma once

// MediaVideoPlayer: the platform player (QMediaPlayer on the FFmpeg backend)
// for one file. A seek counts as finished when a frame covering its target
// has arrived, since the backend reports no seek completion; a newer seek
// supersedes an older one. Frames go on to the view's VideoOutput. The
// playback time, taken from the frame on screen, is reported every 250 ms
// when it moved by 0.05 s or more.

#include "Viewer/ViewerPlayers.h"

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QUrl;
class QMediaPlayer;

namespace pax {

class MediaVideoPlayer final : public ViewerVideoPlayer {
    Q_OBJECT
    Q_PROPERTY(QVideoSink* videoSink READ outputSink WRITE setOutputSink NOTIFY outputSinkChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY stateChanged)
    Q_PROPERTY(double duration READ duration NOTIFY stateChanged)
    Q_PROPERTY(double shownTime READ shownTime NOTIFY stateChanged)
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
    QString errorText() const;
    bool seekPending() const { return target_.has_value(); }
    QMediaPlayer& mediaPlayer() { return *player_; }
    void setOnTimeChange(std::function<void(double)> onTimeChange) {
        onTimeChange_ = std::move(onTimeChange);
    }

Q_SIGNALS:
    void outputSinkChanged();
    void stateChanged();
    // A frame arrived (tests read what was shown and when).
    void frameShown(const QVideoFrame& frame);

private:
    void seekTo(double seconds, bool thenPlay);
    void frameArrived(const QVideoFrame& frame);
    void reportFailure(const QString& reason);
    void poll();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> audio_;
    std::unique_ptr<QVideoSink> sink_;
    QPointer<QVideoSink> output_;
    std::function<void(double)> onTimeChange_;
    std::optional<double> target_;
    bool playAfterSeek_ = false;
    double shownTime_ = -1;
    bool failureReported_ = false;
    double lastReported_ = -1e300;
    QTimer poll_;
};

}  // namespace pax
