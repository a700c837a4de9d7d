/*
 * Turns three inputs, the URL, whether the clip is shown and whether it may be opened, into starts
 * and stops of a player. A start that comes before opening is allowed is remembered in waiting_
 * and carried out by setCanOpen. Each start that goes through makes a fresh player and failure
 * watch, while a stop drops the watch and keeps the paused player.
 */
#include "RemoteBrowser/RemoteClipPlayback.h"

#include "Platform/MainThread.h"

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
    assertMainThread("RemoteClipPlayback");
    if (url_ == url) return;
    url_ = url;
    Q_EMIT urlChanged();
    // An empty URL goes through here too: it pauses the old clip and ends its watch, then returns
    // without making a new player.
    if (shown_) startPlayback();
}

void RemoteClipPlayback::setShown(bool shown) {
    assertMainThread("RemoteClipPlayback");
    if (shown_ == shown) return;
    shown_ = shown;
    Q_EMIT shownChanged();
    if (shown_)
        startPlayback();
    else
        stopPlayback();
}

void RemoteClipPlayback::setCanOpen(bool canOpen) {
    assertMainThread("RemoteClipPlayback");
    if (canOpen_ == canOpen) return;
    canOpen_ = canOpen;
    Q_EMIT canOpenChanged();
    // Only a start that was held back runs here, so a canOpen that drops and returns during
    // playback doesn't restart the clip.
    if (canOpen_ && waiting_ && shown_) startPlayback();
}

void RemoteClipPlayback::startPlayback() {
    assertMainThread("RemoteClipPlayback");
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
    // The watch is this playback's own and goes with it; it reads the
    // player's mirror, as the platform player lives on its own thread.
    const QPointer<MediaVideoPlayer> watched(player_.get());
    PlayerFailureWatch::Player facts;
    facts.source = [watched] { return watched ? watched->source() : QUrl(); };
    facts.error = [watched] { return watched ? watched->error() : QMediaPlayer::NoError; };
    facts.mediaStatus = [watched] { return watched ? watched->mediaStatus() : QMediaPlayer::NoMedia; };
    facts.hasVideo = [watched] { return watched && watched->hasVideo(); };
    facts.hasAudio = [watched] { return watched && watched->hasAudio(); };
    watch_ = std::make_unique<PlayerFailureWatch>(std::move(facts), [this] { Q_EMIT failed(); });
    connect(player_.get(), &MediaVideoPlayer::errorOccurred, watch_.get(),
            &PlayerFailureWatch::errorOccurred);
    connect(player_.get(), &MediaVideoPlayer::mediaStatusChanged, watch_.get(),
            &PlayerFailureWatch::statusChanged);
    Q_EMIT playerChanged();
    // release() gives up ownership, so the deferred delete alone frees the old player.
    if (old) old.release()->deleteLater();
    player_->play();
}

void RemoteClipPlayback::stopPlayback() {
    assertMainThread("RemoteClipPlayback");
    // A held-back start is dropped as well; otherwise a later setCanOpen(true) would play a clip
    // that was stopped while still shown.
    waiting_ = false;
    if (player_) player_->pause();
    if (watch_) watch_->stop();
    watch_.reset();
}

}  // namespace pax
