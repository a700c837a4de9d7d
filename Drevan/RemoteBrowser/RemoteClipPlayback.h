#pragma once

// The remote viewer's clip player: the platform player for the URL a remote
// video's playing phase carries, with a failure watch on it. Showing it, or
// giving it a new URL while shown, starts a new player and watch; hiding it
// pauses the player and ends the watch, so an abandoned clip's later failure
// is never reported. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace pax {

class MediaVideoPlayer;
class PlayerFailureWatch;

class RemoteClipPlayback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // Whether the URL may be opened yet: a loopback stream is opened once
    // bytes of the clip have arrived.
    Q_PROPERTY(bool canOpen READ canOpen WRITE setCanOpen NOTIFY canOpenChanged)
    // What PlayerHostView drives; none before the first start.
    Q_PROPERTY(QObject* player READ playerObject NOTIFY playerChanged)

public:
    explicit RemoteClipPlayback(QObject* parent = nullptr);
    ~RemoteClipPlayback() override;

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    bool shown() const { return shown_; }
    void setShown(bool shown);
    bool canOpen() const { return canOpen_; }
    void setCanOpen(bool canOpen);

    // Pauses the current player, ends its watch, and plays the URL in a new
    // player under a new watch.
    Q_INVOKABLE void startPlayback();
    // Pauses the player and ends the watch; the player stays.
    Q_INVOKABLE void stopPlayback();

    MediaVideoPlayer* player() const { return player_.get(); }
    QObject* playerObject() const;
    PlayerFailureWatch* watch() const { return watch_.get(); }

Q_SIGNALS:
    void urlChanged();
    void shownChanged();
    void canOpenChanged();
    void playerChanged();
    // The platform player cannot play the clip (once per started URL).
    void failed();

private:
    QUrl url_;
    bool shown_ = false;
    bool canOpen_ = true;
    // A start waits for canOpen.
    bool waiting_ = false;
    std::unique_ptr<MediaVideoPlayer> player_;
    std::unique_ptr<PlayerFailureWatch> watch_;
};

}  // namespace pax
