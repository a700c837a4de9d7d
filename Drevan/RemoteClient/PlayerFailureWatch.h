#pragma once

// Tells the clip player's owner, once, that the platform player cannot play
// what it was given natively, so the remote video can switch to a copy the
// host converts. Failures of the transport (the loopback stream refused,
// missing or cut) are not reported: those are not the clip's fault.
//
// The FFmpeg backend gives the same error ("Could not open file", a resource
// error) for an undecodable file as for an HTTP URL that is refused or
// missing, and a stream cut mid-file simply ends. So for a failed HTTP source
// the watch asks the URL once itself: when it answers, the failure was the
// clip's; when it does not, it was the network's.
//
// Main thread only. Every decision runs from the event loop after the signal
// that caused it, so a stop() made in between silences it. No timer. A player
// that lives on another thread is watched through what it mirrors on the main
// thread: its owner hands in readers of that mirror and passes on its signals.

#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace pax {

class PlayerFailureWatch final : public QObject {
    Q_OBJECT

public:
    // How long the probe of a failed HTTP source may take before the failure
    // counts as the network's.
    static constexpr int probeTimeoutMilliseconds = 5'000;

    // What the watch reads of a player, on the main thread.
    struct Player {
        std::function<QUrl()> source;
        std::function<QMediaPlayer::Error()> error;
        std::function<QMediaPlayer::MediaStatus()> mediaStatus;
        std::function<bool()> hasVideo;
        std::function<bool()> hasAudio;
    };

    // Starts watching at once; a player that already failed, or already
    // loaded something with neither picture nor sound, is reported right after.
    PlayerFailureWatch(QMediaPlayer* player, std::function<void()> onFailure, QObject* parent = nullptr);
    // The same for a player read through `player`, whose owner calls
    // errorOccurred() and statusChanged() as the player says so.
    PlayerFailureWatch(Player player, std::function<void()> onFailure, QObject* parent = nullptr);
    ~PlayerFailureWatch() override;

    // Ends the watch; nothing is reported afterwards.
    void stop();
    // True once the failure was reported or the watch stopped.
    bool reported() const { return reported_; }
    bool stopped() const { return stopped_; }
    // Asking a failed HTTP source whether it still answers.
    bool probing() const { return probing_; }

    // The player's signals.
    void errorOccurred(QMediaPlayer::Error error);
    void statusChanged();

private:
    void begin();
    void verifyPlayable();
    void classify(const QUrl& source);
    void report();

    QPointer<QMediaPlayer> mediaPlayer_;
    Player player_;
    std::function<void()> onFailure_;
    bool reported_ = false;
    bool stopped_ = false;
    // An error was seen for this source: what the player says it loaded after
    // that says nothing of the clip.
    bool errored_ = false;
    bool probing_ = false;
    QNetworkAccessManager* network_ = nullptr;  // a child, made on the first probe
};

}  // namespace pax
