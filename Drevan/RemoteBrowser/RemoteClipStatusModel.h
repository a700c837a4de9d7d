#pragma once

// What the layer over a remote clip shows for each phase of its remote
// video: the play button, a spinner, the download or conversion panel with
// its bar and texts, the bar over a clip still arriving, the failure and
// unsupported panels, and the question before a download over a metered
// connection. Main thread; the view binds these values.

#include "Playback/RemoteVideo.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace pax {

struct RemoteClipStatusView {
    // "playButton", "spinner", "downloading", "converting", "playingBar",
    // "failed", "unsupported" or "none".
    QString form = QStringLiteral("none");
    double fraction = 0;
    // The converting panel without a usable progress value.
    bool indeterminate = false;
    QString text;    // the panel's line, or the failed/unsupported message
    QString note;    // converting: the host's message
    QString symbol;  // failed/unsupported
    bool asking = false;
    QString question;  // the metered dialog's message

    bool operator==(const RemoteClipStatusView&) const = default;
};

// The download fraction: downloaded over total, at most 1, and 0 while the
// total is unknown (below 1).
double clipDownloadFraction(std::int64_t downloaded, std::int64_t total);

RemoteClipStatusView describeClipStatus(const RemoteVideoPhase& phase, std::int64_t totalBytes,
                                        std::int64_t downloadedBytes, const QString& fileName);

class RemoteClipStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* video READ videoObject WRITE setVideo NOTIFY videoChanged)
    Q_PROPERTY(QString form READ form NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    Q_PROPERTY(QString playHelp READ playHelp NOTIFY videoChanged)

public:
    explicit RemoteClipStatusModel(QObject* parent = nullptr);

    QObject* videoObject() const { return video_; }
    RemoteVideo* video() const { return video_; }
    void setVideo(QObject* video);

    const RemoteClipStatusView& view() const { return view_; }
    QString form() const { return view_.form; }
    double fraction() const { return view_.fraction; }
    bool indeterminate() const { return view_.indeterminate; }
    QString text() const { return view_.text; }
    QString note() const { return view_.note; }
    QString symbol() const { return view_.symbol; }
    bool asking() const { return view_.asking; }
    QString question() const { return view_.question; }
    QString playHelp() const;

    // The play button and Try Again: an idle or failed video starts.
    Q_INVOKABLE void play();
    // The dialog's "Play": approves the download on a metered connection and
    // starts, while the question still stands.
    Q_INVOKABLE void approveMetered();
    // The dialog's "Not Now": back to idle, while the question still stands.
    Q_INVOKABLE void declineMetered();

Q_SIGNALS:
    void videoChanged();
    void changed();

private:
    void refresh();

    QPointer<RemoteVideo> video_;
    RemoteClipStatusView view_;
};

}  // namespace pax
