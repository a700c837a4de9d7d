#pragma once

// Which picture the remote viewer's content area shows for the shown photo,
// and which notes lie over it. The first that applies: the playing clip of
// the shown video, the full-resolution render, the preview, the failure view
// (no preview on the host and the render failed), else a spinner. Over it:
// the clip's status when the viewer's video is the shown photo's, the
// failed-render banner or the loading note for stills. Main thread; the view
// binds these values.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace pax {

class RemoteVideo;
class RemoteVideoPhase;

struct RemoteViewerContentInput {
    std::int64_t shownID = 0;
    bool shownIsVideo = false;
    // The viewer's video: whose photo it plays and its phase.
    std::optional<std::int64_t> videoPhotoID;
    std::optional<QUrl> playingURL;
    // Bytes of the clip are in the cache.
    bool clipBytesPresent = false;
    bool hasRender = false;
    bool hasPreview = false;
    bool previewMissing = false;
    bool renderFailed = false;
};

struct RemoteViewerContentLayers {
    // "clip", "render", "preview", "failure" or "spinner".
    QString picture;
    QUrl clipURL;
    // The player may open the clip's URL: a file, or a stream whose first
    // bytes have arrived.
    bool clipReady = false;
    bool clipStatus = false;
    bool failedBanner = false;
    bool loadingNote = false;

    bool operator==(const RemoteViewerContentLayers&) const = default;
};

RemoteViewerContentLayers chooseViewerContent(const RemoteViewerContentInput& input);

class RemoteViewerContentModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A number in QML (ids are exact to 2^53).
    Q_PROPERTY(double shownId READ shownIdNumber WRITE setShownIdNumber NOTIFY inputChanged)
    Q_PROPERTY(bool shownIsVideo READ shownIsVideo WRITE setShownIsVideo NOTIFY inputChanged)
    Q_PROPERTY(QObject* video READ videoObject WRITE setVideo NOTIFY inputChanged)
    Q_PROPERTY(bool hasRender READ hasRender WRITE setHasRender NOTIFY inputChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview WRITE setHasPreview NOTIFY inputChanged)
    Q_PROPERTY(bool previewMissing READ previewMissing WRITE setPreviewMissing NOTIFY inputChanged)
    Q_PROPERTY(bool renderFailed READ renderFailed WRITE setRenderFailed NOTIFY inputChanged)
    Q_PROPERTY(QString picture READ picture NOTIFY layersChanged)
    Q_PROPERTY(QUrl clipUrl READ clipUrl NOTIFY layersChanged)
    Q_PROPERTY(bool clipReady READ clipReady NOTIFY layersChanged)
    Q_PROPERTY(bool clipStatus READ clipStatus NOTIFY layersChanged)
    Q_PROPERTY(bool failedBanner READ failedBanner NOTIFY layersChanged)
    Q_PROPERTY(bool loadingNote READ loadingNote NOTIFY layersChanged)

public:
    explicit RemoteViewerContentModel(QObject* parent = nullptr);

    qint64 shownId() const { return input_.shownID; }
    void setShownId(qint64 id);
    double shownIdNumber() const { return static_cast<double>(input_.shownID); }
    void setShownIdNumber(double id) { setShownId(static_cast<qint64>(id)); }
    bool shownIsVideo() const { return input_.shownIsVideo; }
    void setShownIsVideo(bool video);
    QObject* videoObject() const;
    void setVideo(QObject* video);
    bool hasRender() const { return input_.hasRender; }
    void setHasRender(bool has);
    bool hasPreview() const { return input_.hasPreview; }
    void setHasPreview(bool has);
    bool previewMissing() const { return input_.previewMissing; }
    void setPreviewMissing(bool missing);
    bool renderFailed() const { return input_.renderFailed; }
    void setRenderFailed(bool failed);

    const RemoteViewerContentLayers& layers() const { return layers_; }
    QString picture() const { return layers_.picture; }
    QUrl clipUrl() const { return layers_.clipURL; }
    bool clipReady() const { return layers_.clipReady; }
    bool clipStatus() const { return layers_.clipStatus; }
    bool failedBanner() const { return layers_.failedBanner; }
    bool loadingNote() const { return layers_.loadingNote; }

    // The clip player could not play the clip: the video switches to a copy
    // the host converts, when it can.
    Q_INVOKABLE void clipFailed();

Q_SIGNALS:
    void inputChanged();
    void layersChanged();

private:
    template <class T>
    void set(T& field, T value);
    void refresh();

    RemoteViewerContentInput input_;
    QPointer<RemoteVideo> video_;
    RemoteViewerContentLayers layers_;
};

}  // namespace pax
