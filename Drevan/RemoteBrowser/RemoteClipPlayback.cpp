#include "RemoteBrowser/RemoteClipPlayback.h"

#include "RemoteClient/PlayerFailureWatch.h"
#include "Viewer/MediaVideoPlayer.h"

#include <QMediaPlayer>

namespace pax {

RemoteClipPlayback::RemoteClipPlayback(QObject* parent) : QObject(parent) {}

RemoteClipPlayback::~RemoteClipPlayback() {
    stopPlayback();
}

QObject* RemoteClipPlayback::playerObject() const {
    return player_.get();
}

void RemoteClipPlayback::setUrl(const QUrl& url) {
    if (url_ == url) return;
    url_ = url;
    Q_EMIT urlChanged();
    if (shown_) startPlayback();
}

void RemoteClipPlayback::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    Q_EMIT shownChanged();
    if (shown_)
        startPlayback();
    else
        stopPlayback();
}

void RemoteClipPlayback::setCanOpen(bool canOpen) {
    if (canOpen_ == canOpen) return;
    canOpen_ = canOpen;
    Q_EMIT canOpenChanged();
    if (canOpen_ && waiting_ && shown_) startPlayback();
}

void RemoteClipPlayback::startPlayback() {
    if (player_) player_->pause();
    if (watch_) watch_->stop();
    watch_.reset();
    waiting_ = false;
    if (url_.isEmpty()) return;
    if (!canOpen_) {
        waiting_ = true;
        return;
    }
    // The old player goes once the new one is in place: the view never
    // drives a destroyed object.
    std::unique_ptr<MediaVideoPlayer> old = std::move(player_);
    player_ = std::make_unique<MediaVideoPlayer>(url_, nullptr);
    QPointer<RemoteClipPlayback> self(this);
    watch_ = std::make_unique<PlayerFailureWatch>(&player_->mediaPlayer(), [self] {
        if (self) Q_EMIT self->failed();
    });
    Q_EMIT playerChanged();
    if (old) old.release()->deleteLater();
    player_->play();
}

void RemoteClipPlayback::stopPlayback() {
    waiting_ = false;
    if (player_) player_->pause();
    if (watch_) watch_->stop();
    watch_.reset();
}

}  // namespace pax
