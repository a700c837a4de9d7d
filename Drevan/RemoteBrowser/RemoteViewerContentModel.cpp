/*
 * Boils the viewer's inputs down to one picture name and a few overlay flags, and announces the
 * result when it differs from the last one. Property setters and the watched video's signals lead
 * to refresh(), which copies the stored inputs, reads the video's part anew and passes both to
 * chooseViewerContent(), a plain function without state. Inputs may arrive in any order, but each
 * change is worked out at once, so a view can see the combinations in between.
 */
#include "RemoteBrowser/RemoteViewerContentModel.h"

#include "Platform/MainThread.h"

#include "Playback/RemoteVideo.h"

namespace pax {

RemoteViewerContentLayers chooseViewerContent(const RemoteViewerContentInput& input) {
    RemoteViewerContentLayers layers;
    // An absent video id matches no photo, so a video still playing for another photo yields
    // neither the clip nor its status.
    const bool videoIsShown = input.videoPhotoID && *input.videoPhotoID == input.shownID;
    if (videoIsShown && input.playingURL) {
        layers.picture = QStringLiteral("clip");
        layers.clipURL = *input.playingURL;
        // A local file can be opened at once; a stream has to wait until its first bytes are
        // cached.
        layers.clipReady = input.playingURL->isLocalFile() || input.clipBytesPresent;
    } else if (input.hasRender) {
        layers.picture = QStringLiteral("render");
    } else if (input.hasPreview) {
        layers.picture = QStringLiteral("preview");
    } else if (input.previewMissing && input.renderFailed) {
        layers.picture = QStringLiteral("failure");
    } else {
        layers.picture = QStringLiteral("spinner");
    }
    layers.clipStatus = videoIsShown;
    // The banner needs a failed render and the note one that has not failed, so they never show
    // together. A still with a preview and no render has the note; once its render fails, the
    // banner takes over.
    layers.failedBanner = !input.shownIsVideo && input.renderFailed && input.hasPreview;
    layers.loadingNote = !input.shownIsVideo && !input.hasRender && input.hasPreview && !input.renderFailed;
    return layers;
}

RemoteViewerContentModel::RemoteViewerContentModel(QObject* parent) : QObject(parent) {
    refresh();
}

template <class T>
void RemoteViewerContentModel::set(T& field, T value) {
    // Writing an equal value back, as a QML binding may, stops here without a signal.
    if (field == value) return;
    field = value;
    Q_EMIT inputChanged();
    refresh();
}

void RemoteViewerContentModel::setShownId(qint64 id) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.shownID, static_cast<std::int64_t>(id));
}
void RemoteViewerContentModel::setShownIsVideo(bool video) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.shownIsVideo, video);
}
void RemoteViewerContentModel::setHasRender(bool has) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.hasRender, has);
}
void RemoteViewerContentModel::setHasPreview(bool has) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.hasPreview, has);
}
void RemoteViewerContentModel::setPreviewMissing(bool missing) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.previewMissing, missing);
}
void RemoteViewerContentModel::setRenderFailed(bool failed) {
    assertMainThread("RemoteViewerContentModel");
    set(input_.renderFailed, failed);
}

QObject* RemoteViewerContentModel::videoObject() const {
    return video_;
}

void RemoteViewerContentModel::setVideo(QObject* object) {
    assertMainThread("RemoteViewerContentModel");
    auto* video = qobject_cast<RemoteVideo*>(object);
    if (video_ == video) return;
    // Without this the former video's phase changes would go on refreshing this model.
    if (video_) disconnect(video_, nullptr, this, nullptr);
    video_ = video;
    if (video_) {
        connect(video_, &RemoteVideo::phaseChanged, this, &RemoteViewerContentModel::refresh);
        connect(video_, &RemoteVideo::downloadedBytesChanged, this, &RemoteViewerContentModel::refresh);
        // Qt clears QPointers before it emits destroyed, so refresh() already finds no video and
        // falls back to the still pictures.
        connect(video_, &QObject::destroyed, this, &RemoteViewerContentModel::refresh);
    }
    Q_EMIT inputChanged();
    refresh();
}

void RemoteViewerContentModel::clipFailed() {
    assertMainThread("RemoteViewerContentModel");
    if (video_) video_->nativePlaybackFailed();
}

void RemoteViewerContentModel::refresh() {
    // Works on a copy: the video's facts never enter input_, so they return to their defaults once
    // the video is gone.
    RemoteViewerContentInput input = input_;
    if (video_) {
        input.videoPhotoID = video_->photo().id;
        const RemoteVideoPhase& phase = video_->phase();
        if (phase.which == RemoteVideoPhase::Case::playing && !phase.url.isEmpty())
            input.playingURL = phase.url;
        input.clipBytesPresent = video_->downloadedBytes() > 0;
    }
    RemoteViewerContentLayers next = chooseViewerContent(input);
    if (next == layers_) return;
    layers_ = std::move(next);
    Q_EMIT layersChanged();
}

}  // namespace pax
