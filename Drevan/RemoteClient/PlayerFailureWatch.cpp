/*
 * Follows a media player's errors and status and calls onFailure_ at most once, when the media
 * itself seems unplayable. errorOccurred and statusChanged note the state at once and queue the
 * decision. classify then reports a source that is not HTTP directly and sends a small request to
 * one that is, while verifyPlayable deals with media that loads without any track. reported_
 * closes all these paths: report() sets it just before the callback, and stop() sets it without
 * one.
 */
#include "RemoteClient/PlayerFailureWatch.h"

#include "Platform/MainThread.h"

#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace pax {
namespace {

bool isLoaded(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
           status == QMediaPlayer::BufferedMedia;
}

bool isHTTP(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

PlayerFailureWatch::PlayerFailureWatch(QMediaPlayer* player, std::function<void()> onFailure, QObject* parent)
    : QObject(parent), mediaPlayer_(player), onFailure_(std::move(onFailure)) {
    // With no player the readers stay empty. statusChanged and verifyPlayable test mediaStatus for
    // this.
    if (player == nullptr) return;
    // The readers share this guarded pointer, so after the player is destroyed they give an empty
    // URL, no error and no media instead of touching it.
    QPointer<QMediaPlayer> watched(player);
    player_.source = [watched] { return watched ? watched->source() : QUrl(); };
    player_.error = [watched] { return watched ? watched->error() : QMediaPlayer::NoError; };
    player_.mediaStatus = [watched] { return watched ? watched->mediaStatus() : QMediaPlayer::NoMedia; };
    player_.hasVideo = [watched] { return watched && watched->hasVideo(); };
    player_.hasAudio = [watched] { return watched && watched->hasAudio(); };
    // The player's state is read when its signal fires (a later play() clears
    // the error); what to do about it is decided from the event loop.
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error) { errorOccurred(error); });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &PlayerFailureWatch::statusChanged);
    begin();
}

PlayerFailureWatch::PlayerFailureWatch(Player player, std::function<void()> onFailure, QObject* parent)
    : QObject(parent), player_(std::move(player)), onFailure_(std::move(onFailure)) {
    begin();
}

// The state at creation counts: a player that failed before anyone watched
// is reported too.
void PlayerFailureWatch::begin() {
    const QMediaPlayer::Error error = player_.error();
    if (error != QMediaPlayer::NoError) {
        errored_ = true;
        const QUrl source = player_.source();
        QMetaObject::invokeMethod(
            this,
            [this, error, source] {
                // Read when the queued call runs, so a stop() made meanwhile counts. A network
                // error is not reported, yet errored_ stays set and keeps verifyPlayable from
                // judging the clip.
                if (reported_ || error == QMediaPlayer::NetworkError) return;
                classify(source);
            },
            Qt::QueuedConnection);
    } else {
        // Media that was loaded before the watch began may send no further status signal, so its
        // status is looked at now.
        statusChanged();
    }
}

void PlayerFailureWatch::errorOccurred(QMediaPlayer::Error error) {
    assertMainThread("PlayerFailureWatch");
    if (error == QMediaPlayer::NoError || stopped_) return;
    errored_ = true;
    const QUrl source = player_.source();
    QMetaObject::invokeMethod(
        this,
        [this, error, source] {
            if (reported_) return;
            if (error == QMediaPlayer::NetworkError) return;
            classify(source);
        },
        Qt::QueuedConnection);
}

PlayerFailureWatch::~PlayerFailureWatch() {
    stop();
}

void PlayerFailureWatch::stop() {
    assertMainThread("PlayerFailureWatch");
    if (mediaPlayer_ != nullptr) disconnect(mediaPlayer_, nullptr, this, nullptr);
    stopped_ = true;
    // Queued decisions and a running probe test this flag, so setting it here ends them silently.
    reported_ = true;
}

void PlayerFailureWatch::statusChanged() {
    assertMainThread("PlayerFailureWatch");
    if (stopped_ || !player_.mediaStatus) return;
    const QMediaPlayer::MediaStatus status = player_.mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) {
        errored_ = true;
        const QUrl source = player_.source();
        QMetaObject::invokeMethod(
            this,
            [this, source] {
                if (!reported_) classify(source);
            },
            Qt::QueuedConnection);
    } else if (isLoaded(status)) {
        // Queued, and the status is read again there, because it may have changed by then.
        QMetaObject::invokeMethod(this, &PlayerFailureWatch::verifyPlayable, Qt::QueuedConnection);
    }
}

// Loaded, yet neither picture nor sound: nothing here can be played.
void PlayerFailureWatch::verifyPlayable() {
    if (reported_ || errored_ || !player_.mediaStatus) return;
    if (!isLoaded(player_.mediaStatus())) return;
    if (!player_.hasVideo() && !player_.hasAudio()) report();
}

// A failure of a local file is the clip's. One of an HTTP source is the
// clip's only when the URL itself still answers.
void PlayerFailureWatch::classify(const QUrl& source) {
    if (!isHTTP(source)) {
        report();
        return;
    }
    // One failure can arrive both as an error and as InvalidMedia; the second finds the probe
    // running and leaves the verdict to it.
    if (probing_) return;
    probing_ = true;
    if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(source);
    // Asks for the first byte only. A server may answer 206, or 200 if it ignores ranges; both
    // pass the test below.
    request.setRawHeader("Range", "bytes=0-0");
    request.setTransferTimeout(probeTimeoutMilliseconds);
    // A redirect is not followed: a 302 falls outside 200 to 299 and is not reported.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Cleared whatever the answer, so a later failure can probe again.
        probing_ = false;
        // Without an HTTP answer the attribute is empty and converts to 0, which fails the range
        // test.
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && code >= 200 && code < 300) report();
    });
}

void PlayerFailureWatch::report() {
    if (reported_) return;
    // Set before the callback, so a call from it back into the watch cannot report twice.
    reported_ = true;
    if (onFailure_) onFailure_();
}

}  // namespace pax
