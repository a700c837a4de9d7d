/*
 * Maps a remote video's phase and byte counts to one plain value that the view binds. The mapping
 * is a free function without state; the model runs it again when the video or its centre signals,
 * and announces a change only if the new value differs from the stored one. Requests from the view
 * go to the video and its centre and never touch the stored value directly.
 */
#include "RemoteBrowser/RemoteClipStatusModel.h"

#include "Platform/MainThread.h"

#include "Platform/ByteCount.h"

#include <algorithm>
#include <cmath>

namespace pax {

double clipDownloadFraction(std::int64_t downloaded, std::int64_t total) {
    // The early return also keeps the division away from zero. With 30 of 120 bytes the result is
    // 0.25; 150 of 120 is held at 1, and a negative count at 0.
    if (total < 1) return 0;
    return std::clamp(static_cast<double>(downloaded) / static_cast<double>(total), 0.0, 1.0);
}

RemoteClipStatusView describeClipStatus(const RemoteVideoPhase& phase, std::int64_t totalBytes,
                                        std::int64_t downloadedBytes, const QString& fileName) {
    using Case = RemoteVideoPhase::Case;
    // Starts from the defaults on each call, so fields that a case leaves alone carry nothing over
    // from an earlier phase.
    RemoteClipStatusView view;
    const double fraction = clipDownloadFraction(downloadedBytes, totalBytes);
    switch (phase.which) {
        case Case::idle:
            view.form = QStringLiteral("playButton");
            break;
        case Case::askingCellular:
            view.form = QStringLiteral("playButton");
            view.asking = true;
            view.question = fileName + QStringLiteral(" needs ") + formattedByteCount(phase.bytes) +
                            QStringLiteral(" downloaded to play.");
            break;
        case Case::starting:
            view.form = QStringLiteral("spinner");
            break;
        case Case::downloading:
            view.form = QStringLiteral("downloading");
            view.fraction = fraction;
            // An unknown total (0 or less) reads as 0 bytes.
            view.text = QStringLiteral("Downloading ") +
                        formattedByteCount(std::max<std::int64_t>(downloadedBytes, 0)) +
                        QStringLiteral(" of ") + formattedByteCount(std::max<std::int64_t>(totalBytes, 0)) +
                        QStringLiteral("; it plays when it's all here.");
            break;
        case Case::converting: {
            view.form = QStringLiteral("converting");
            // Progress that is absent, NaN or infinite gives the indeterminate bar. std::clamp
            // would let NaN through to lround, whose result is then unspecified.
            const bool usable = phase.progress.has_value() && std::isfinite(*phase.progress);
            view.indeterminate = !usable;
            if (usable) {
                // The percentage comes from the clamped fraction, so bar and text agree: 0.426
                // reads as 43%, and 1.2 as 100%.
                view.fraction = std::clamp(*phase.progress, 0.0, 1.0);
                view.text = QStringLiteral("Converting on the other computer\u2026 ") +
                            QString::number(std::lround(view.fraction * 100)) + QStringLiteral("%");
            } else {
                view.text = QStringLiteral("Converting on the other computer\u2026");
            }
            if (phase.note) view.note = *phase.note;
            break;
        }
        case Case::playing:
            // The bar appears only while part of a known total is still to come: 50 of 200 bytes
            // puts it at 0.25. A complete clip or an unknown total keeps the form "none", so
            // nothing covers the playing clip.
            if (totalBytes > 0 && fraction < 1) {
                view.form = QStringLiteral("playingBar");
                view.fraction = fraction;
            }
            break;
        case Case::failed:
            view.form = QStringLiteral("failed");
            view.text = phase.text;
            view.symbol = QStringLiteral("exclamationmark.triangle");
            break;
        case Case::unsupported:
            view.form = QStringLiteral("unsupported");
            view.text = phase.text;
            view.symbol = QStringLiteral("film.stack");
            break;
    }
    return view;
}

RemoteClipStatusModel::RemoteClipStatusModel(QObject* parent) : QObject(parent) {}

void RemoteClipStatusModel::setVideo(QObject* object) {
    assertMainThread("RemoteClipStatusModel");
    // An object of another type casts to null and counts as no video.
    auto* video = qobject_cast<RemoteVideo*>(object);
    if (video_ == video) return;
    if (video_) disconnect(video_, nullptr, this, nullptr);
    video_ = video;
    if (video_) {
        connect(video_, &RemoteVideo::phaseChanged, this, &RemoteClipStatusModel::refresh);
        connect(video_, &RemoteVideo::totalBytesChanged, this, &RemoteClipStatusModel::refresh);
        connect(video_, &RemoteVideo::downloadedBytesChanged, this, &RemoteClipStatusModel::refresh);
        // The bytes in the cache are the centre's; the video hears of them from it.
        connect(video_->center().get(), &VideoCenter::downloadedChanged, this,
                &RemoteClipStatusModel::refresh);
        // Qt clears QPointers before it emits destroyed, so this refresh finds video_ null and
        // falls back to the default view.
        connect(video_, &QObject::destroyed, this, &RemoteClipStatusModel::refresh);
    }
    Q_EMIT videoChanged();
    refresh();
}

void RemoteClipStatusModel::refresh() {
    RemoteClipStatusView next;
    if (video_) {
        next = describeClipStatus(video_->phase(), video_->totalBytes(), video_->downloadedBytes(),
                                  QString::fromStdString(video_->photo().fileName));
    }
    if (next == view_) return;
    view_ = std::move(next);
    Q_EMIT changed();
}

QString RemoteClipStatusModel::playHelp() const {
    return video_ ? QStringLiteral("Play ") + QString::fromStdString(video_->photo().fileName) : QString();
}

void RemoteClipStatusModel::play() {
    assertMainThread("RemoteClipStatusModel");
    if (video_) video_->retry();
}

void RemoteClipStatusModel::approveMetered() {
    assertMainThread("RemoteClipStatusModel");
    // The phase can move on while the dialog is open; an answer that comes too late is ignored,
    // here and in declineMetered.
    if (!video_ || video_->phase().which != RemoteVideoPhase::Case::askingCellular) return;
    // The approval is recorded under the photo's id before start() runs, so that the start already
    // has it.
    video_->center()->approveOnCellular(video_->photo().id);
    video_->start();
}

void RemoteClipStatusModel::declineMetered() {
    assertMainThread("RemoteClipStatusModel");
    if (!video_ || video_->phase().which != RemoteVideoPhase::Case::askingCellular) return;
    // Idle maps to the play button without the question, which closes the dialog's state.
    video_->setPhase(RemoteVideoPhase::idle());
}

}  // namespace pax
