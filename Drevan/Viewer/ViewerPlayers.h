#pragma once

// The players the viewer drives, seen through what it asks of them, so the
// viewer's decisions can be tested without a sound device or a decoder.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace pax {

// The platform player on one file. Times in seconds.
class ViewerVideoPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Pauses, drops pending seeks and moves exactly to the time, staying paused.
    virtual void seekPaused(double seconds) = 0;
    // Pauses, drops pending seeks, moves exactly to the time and plays only
    // once that seek has finished; a newer seek supersedes it.
    virtual void seekAndPlay(double seconds) = 0;
    virtual double position() const = 0;

Q_SIGNALS:
    // The file cannot be played (no decoder, unreadable); the text says why
    // when the player knows.
    void failed(const QString& reason);
};

// The in-app player of Blackmagic RAW clips.
class ViewerBRAWPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void prepare(double startTime, bool autoplay) = 0;
    virtual void seek(double time, bool resume) = 0;
    virtual void teardown() = 0;
    // What the RAW player's view binds.
    virtual QObject* controller() { return this; }
};

struct ViewerPlayerFactories {
    std::function<std::unique_ptr<ViewerVideoPlayer>(const std::string& url,
                                                     std::function<void(double)> onTime)>
        video;
    std::function<std::unique_ptr<ViewerBRAWPlayer>(const std::string& url,
                                                    std::function<void(double)> onTime)>
        braw;
};

}  // namespace pax
