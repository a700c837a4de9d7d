#pragma once

// The in-app player of Blackmagic RAW clips: a frame decoder that renders the
// JPEG of the frame shown at a time (one at a time per clip, on its serial
// executor), and a controller on the main thread that paces those frames by a
// clock, plays the clip's sound from an extracted WAV file, seeks and scrubs.
// The sound, when it plays, is the master clock.

#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qxbraw {
class QXBRAWPlaybackSession;
}

namespace pax {

// What the controller needs of an opened clip.
class BRAWFrameSource {
public:
    virtual ~BRAWFrameSource() = default;
    virtual double duration() const = 0;
    virtual double frameRate() const = 0;
    // The JPEG of the frame shown at `seconds`; throws RawBridgeError.
    virtual QCoro::Task<QByteArray> jpegFrame(double seconds) = 0;
};

// One opened clip; frames decode on its own serial executor.
class BRAWFrameDecoder : public BRAWFrameSource {
public:
    // Opens the clip (blocking); throws RawBridgeError with the bridge's text.
    BRAWFrameDecoder(const std::filesystem::path& url, std::int64_t maxPixelSize, double jpegQuality);
    ~BRAWFrameDecoder() override;
    // Opens it off the calling thread.
    static QCoro::Task<std::shared_ptr<BRAWFrameSource>> open(std::filesystem::path url,
                                                              std::int64_t maxPixelSize, double jpegQuality);

    double duration() const override { return duration_; }
    double frameRate() const override { return frameRate_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    std::int64_t pixelHeight() const { return pixelHeight_; }
    QCoro::Task<QByteArray> jpegFrame(double seconds) override;

private:
    std::shared_ptr<qxbraw::QXBRAWPlaybackSession> session_;
    double duration_ = 0;
    double frameRate_ = 0;
    std::int64_t pixelWidth_ = 0;
    std::int64_t pixelHeight_ = 0;
    SerialExecutor executor_;
};

// The clip's sound as the controller drives it (main thread only).
class BRAWPlayerAudio {
public:
    virtual ~BRAWPlayerAudio() = default;
    virtual void setPosition(double seconds) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double position() const = 0;
};

// The platform player (QMediaPlayer) over an extracted WAV file; null for a
// file that is not one.
std::unique_ptr<BRAWPlayerAudio> makeMediaPlayerAudio(const std::filesystem::path& file);

// "m:ss" of a time in seconds, minutes not wrapped; "0:00" for a negative or
// non-finite time.
QString playbackTimeText(double seconds);

// What the controller reaches outside itself; tests put fakes here.
struct BRAWPlayerEnvironment {
    std::function<QCoro::Task<std::shared_ptr<BRAWFrameSource>>(std::filesystem::path)> openDecoder;
    // A new temporary WAV file of the clip's sound, owned by the caller; throws when there is none.
    std::function<QCoro::Task<std::filesystem::path>(std::filesystem::path)> extractAudio;
    // Null when the file cannot be played.
    std::function<std::unique_ptr<BRAWPlayerAudio>(const std::filesystem::path&)> makeAudioPlayer;
    // Seconds on the continuous clock, and a sleep on it that ends early when cancelled.
    std::function<double()> now;
    std::function<QCoro::Task<>(double seconds, CancellationToken)> sleep;

    // The bridge, transcription's audio extraction, the platform player for the
    // sound, the continuous clock.
    static BRAWPlayerEnvironment standard();
};

class BRAWPlayerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(bool wasPlayingBeforeScrub MEMBER wasPlayingBeforeScrub_)
    Q_PROPERTY(QString currentTimeText READ currentTimeText NOTIFY currentTimeChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)

public:
    static constexpr std::int64_t maxPixelSize = 1920;
    static constexpr double jpegQuality = 0.82;

    BRAWPlayerController(std::filesystem::path sourceURL, std::function<void(double)> onTimeChange,
                         BRAWPlayerEnvironment environment = BRAWPlayerEnvironment::standard(),
                         QObject* parent = nullptr);
    // Deletes the extracted sound even when teardown() was never called.
    ~BRAWPlayerController() override;

    const std::optional<QImage>& image() const { return image_; }
    bool hasImage() const { return image_.has_value(); }
    double duration() const { return duration_; }
    double currentTime() const { return currentTime_; }
    bool isPlaying() const { return isPlaying_; }
    bool isPreparing() const { return isPreparing_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    std::int64_t seekGeneration() const { return seekGeneration_; }
    double pendingStartTime() const { return pendingStartTime_; }
    bool pendingAutoplay() const { return pendingAutoplay_; }
    const std::optional<std::filesystem::path>& extractedAudioURL() const { return extractedAudioURL_; }
    BRAWPlayerAudio* audioPlayer() const { return audioPlayer_.get(); }
    bool wasPlayingBeforeScrub() const { return wasPlayingBeforeScrub_; }
    QString currentTimeText() const { return playbackTimeText(currentTime_); }
    QString durationText() const { return playbackTimeText(duration_); }
    void setWasPlayingBeforeScrub(bool value) { wasPlayingBeforeScrub_ = value; }

    Q_INVOKABLE void prepare(double startTime, bool autoplay);
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void seek(double time, bool resume);
    Q_INVOKABLE void scrub(double time);
    Q_INVOKABLE void teardown();

Q_SIGNALS:
    void durationChanged();
    void currentTimeChanged();
    void isPlayingChanged();
    void isPreparingChanged();
    void errorMessageChanged();
    void imageChanged();

private:
    using Self = QPointer<BRAWPlayerController>;
    static QCoro::Task<> prepareTask(Self self, CancellationToken token);
    static QCoro::Task<> renderLoop(Self self, CancellationToken token, double startPosition,
                                    double startInstant, std::shared_ptr<BRAWFrameSource> decoder,
                                    double interval);
    static QCoro::Task<> seekTask(Self self, CancellationToken token, double position,
                                  std::int64_t generation, bool resume);
    static QCoro::Task<> scrubTask(Self self, CancellationToken token, double position,
                                   std::int64_t generation);
    static QCoro::Task<> renderFrame(Self self, CancellationToken token, double time);

    void finishAtEnd();
    void setImage(std::optional<QImage> image);
    void setDuration(double value);
    void setCurrentTime(double value);
    void setIsPlaying(bool value);
    void setIsPreparing(bool value);
    void setErrorMessage(std::optional<QString> value);
    void tell(double time) {
        if (onTimeChange_) onTimeChange_(time);
    }
    void deleteExtractedAudio();

    const std::filesystem::path sourceURL_;
    const std::function<void(double)> onTimeChange_;
    const BRAWPlayerEnvironment environment_;

    std::optional<QImage> image_;
    double duration_ = 0;
    double currentTime_ = 0;
    bool isPlaying_ = false;
    bool isPreparing_ = true;
    std::optional<QString> errorMessage_;
    std::shared_ptr<BRAWFrameSource> decoder_;
    std::unique_ptr<BRAWPlayerAudio> audioPlayer_;
    std::optional<std::filesystem::path> extractedAudioURL_;
    std::optional<CancellationSource> prepareTask_;
    std::optional<CancellationSource> renderTask_;
    std::optional<CancellationSource> seekTask_;
    std::int64_t seekGeneration_ = 0;
    bool wasPlayingBeforeScrub_ = false;
    double pendingStartTime_ = 0;
    bool pendingAutoplay_ = false;
};

}  // namespace pax
