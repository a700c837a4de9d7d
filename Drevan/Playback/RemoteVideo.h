#pragma once

// The playback state of one video of a remote library while the viewer shows
// it: how the clip can play here (the host's original, or a copy the host
// converts), a question before a large download over a metered network, the
// room on the cache's volume, a lease on the clip's shared cache entry, the
// URL the player gets (the finished cache file, or a loopback URL serving the
// file while it grows), and one sentence for every failure.
//
// Main thread only. An attempt runs in the video's task scope and is
// cancelled by the next start(), by stop(), by the removal of access and when
// the video goes; a cancelled attempt ends at its next wait and writes no
// phase.

#include "Playback/HostSize.h"
#include "Playback/VideoCenter.h"

#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace pax {

// What the viewer shows, with the payload of its case.
class RemoteVideoPhase {
    Q_GADGET
    Q_PROPERTY(QString kind READ kind)
    Q_PROPERTY(qint64 bytes MEMBER bytes)
    Q_PROPERTY(QVariant progress READ progressValue)
    Q_PROPERTY(QVariant note READ noteValue)
    Q_PROPERTY(QUrl url MEMBER url)
    Q_PROPERTY(QString text MEMBER text)

public:
    enum class Case { askingCellular, converting, playing, failed, unsupported, idle, starting, downloading };
    Q_ENUM(Case)

    Case which = Case::idle;
    qint64 bytes = 0;                // askingCellular: bytes still to come
    std::optional<double> progress;  // converting
    std::optional<QString> note;     // converting
    QUrl url;                        // playing
    QString text;                    // failed, unsupported

    static RemoteVideoPhase idle() { return {}; }
    static RemoteVideoPhase starting() { return of(Case::starting); }
    static RemoteVideoPhase downloading() { return of(Case::downloading); }
    static RemoteVideoPhase askingCellular(std::int64_t bytes);
    static RemoteVideoPhase converting(std::optional<double> progress, std::optional<QString> note);
    static RemoteVideoPhase playing(QUrl url);
    static RemoteVideoPhase failed(QString text);
    static RemoteVideoPhase unsupported(QString text);

    // "askingCellular", "converting", ... as the case is named.
    QString kind() const;
    QVariant progressValue() const { return progress ? QVariant(*progress) : QVariant(); }
    QVariant noteValue() const { return note ? QVariant(*note) : QVariant(); }

    bool operator==(const RemoteVideoPhase&) const = default;

private:
    static RemoteVideoPhase of(Case which) {
        RemoteVideoPhase phase;
        phase.which = which;
        return phase;
    }
};

class RemoteVideo final : public QObject {
    Q_OBJECT
    Q_PROPERTY(pax::RemoteVideoPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(bool fellBackToConversion READ fellBackToConversion NOTIFY fellBackToConversionChanged)

public:
    using Target = RemoteVideoTarget;
    using Phase = RemoteVideoPhase;

    static constexpr std::int64_t meteredQuestionBytes = 200'000'000;
    static constexpr std::int64_t roomReserve = transferRoomReserve;

    // Idle; registers itself with the centre.
    RemoteVideo(PhotoDTO photo, std::shared_ptr<VideoCenter> center, QObject* parent = nullptr);
    // Cancels a running attempt and gives back what it holds.
    ~RemoteVideo() override;

    // Begins a new attempt (the last one is cancelled and gives back its lease).
    Q_INVOKABLE void start();
    // Ends playback; a converting, playing, starting or downloading video goes idle.
    Q_INVOKABLE void stop();
    // Starts an idle or failed video again when it can start.
    Q_INVOKABLE void retry();
    // The player could not play what it was given: once per clip and revision
    // the original falls back to the host's converted copy.
    Q_INVOKABLE void nativePlaybackFailed();
    // Withdraws the published URL and gives the lease back.
    void returnLease();
    bool canStart() const;
    // The bytes of the current clip in the cache; 0 before a clip is chosen.
    qint64 downloadedBytes() const;

    // Shows another phase; the clip view sets idle when the user declines a
    // metered download. Equal phases are not announced.
    void setPhase(Phase phase);

    // The text of the failed phase for an error.
    static QString failureMessage(std::exception_ptr error);

    const PhotoDTO& photo() const { return photo_; }
    const Phase& phase() const { return phase_; }
    qint64 totalBytes() const { return totalBytes_; }
    const std::optional<VideoCache::Key>& key() const { return key_; }
    bool fellBackToConversion() const { return fellBackToConversion_; }
    const std::optional<PlaybackRoute>& route() const { return route_; }
    const std::shared_ptr<VideoCenter>& center() const { return center_; }
    const std::optional<VideoCenter::Lease>& lease() const { return lease_; }
    const std::optional<QUrl>& published() const { return published_; }
    bool isRunning() const;
    TaskScope& taskScope() const { return tasks_; }

    // What the viewer knows of the host's file; at their defaults they let
    // every start through.
    bool isCheckingAvailability = false;
    bool sourceUnavailable = false;
    bool mediaUnavailable = false;
    bool cachedPlaybackAvailable = false;
    std::uint64_t availabilityGeneration = 0;

    // The centre's reaction to removed access.
    void failForRemovedAccess();

Q_SIGNALS:
    void phaseChanged();
    void totalBytesChanged();
    void downloadedBytesChanged();
    void fellBackToConversionChanged();

private:
    ScopedTask<> run(CancellationToken token);
    ScopedTask<std::optional<Target>> resolveTarget(CancellationToken token);
    void cancelTask();

    const PhotoDTO photo_;
    Phase phase_;
    qint64 totalBytes_ = 0;
    std::optional<VideoCache::Key> key_;
    bool fellBackToConversion_ = false;
    std::optional<PlaybackRoute> route_;
    const std::shared_ptr<VideoCenter> center_;
    TaskChild task_;
    std::optional<VideoCenter::Lease> lease_;
    std::optional<QUrl> published_;
    mutable TaskScope tasks_;
};

}  // namespace pax

Q_DECLARE_METATYPE(pax::RemoteVideoPhase)
