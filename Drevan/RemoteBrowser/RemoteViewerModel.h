#pragma once

// The remote viewer: one photo or video of a remote library over the whole
// window, paged through the viewer's sequence. It holds the viewer's state
// (the stack of the current photo, the member picked from it, the save in
// progress, the problem and the confirmation at the bottom, the video, the
// failed render, the information panel and the collection popover), the two
// tasks that run when the photo changes (the stack's members for the current
// photo; the preview, the 0.18 s pause and the render, or a new video, for the
// shown one), what it watches (the removal of this computer's access, the
// collection grant) and what it gives back when it goes away. The toolbar's
// values and actions and the collection actions are here too, so the views
// only lay out.
//
// Main thread only. Every task runs in the model's task scope and ends with
// it; the stack and photo tasks apply their result only while the photo they
// worked for is still the current one (stack) or the shown one (render). Save
// and collection tasks are not cancelled by paging.

#include "RemoteBrowser/RemoteOriginalDownload.h"
#include "RemoteBrowser/RemoteViewerSequence.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/SessionTypes.h"

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Completion.h"
#include "Platform/ContinuousTime.h"
#include "Platform/KeyedTask.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class CollectionPickerModel;
class HostSession;
class PanelPresenter;
class RemoteCollectionWriter;
class RemoteFramesStripModel;
class RemoteLibraryViewModel;
class RemoteVideo;
class RenderCache;

class RemoteViewerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The library view whose open viewer this is; setting it starts the viewer.
    Q_PROPERTY(pax::RemoteLibraryViewModel* libraryView READ libraryView WRITE setLibraryView NOTIFY started)
    // The local library store, whose panel presenter asks where to save.
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY started)

    // The shown photo.
    Q_PROPERTY(qint64 shownPhotoId READ shownPhotoId NOTIFY shownChanged)
    Q_PROPERTY(bool shownIsVideo READ shownIsVideo NOTIFY shownChanged)
    Q_PROPERTY(bool shownIsPending READ shownIsPending NOTIFY shownChanged)
    Q_PROPERTY(QString title READ title NOTIFY shownChanged)
    Q_PROPERTY(QVariantList infoSections READ infoSectionList NOTIFY infoChanged)
    // The render of the shown photo for an Image, empty while there is none.
    Q_PROPERTY(QUrl renderSource READ renderSource NOTIFY renderChanged)
    // The shown photo's preview from the session's loader, empty while it
    // holds none; missing once the host said it has none.
    Q_PROPERTY(QUrl previewSource READ previewSource NOTIFY previewChanged)
    Q_PROPERTY(bool previewMissing READ previewMissing NOTIFY previewChanged)
    Q_PROPERTY(bool renderFailed READ renderFailed NOTIFY renderFailedChanged)
    Q_PROPERTY(pax::RemoteVideo* video READ video NOTIFY videoChanged)
    Q_PROPERTY(bool videoPlaying READ videoPlaying NOTIFY videoStateChanged)

    // The stack of the current photo and the member picked from it.
    Q_PROPERTY(QVariantList stackFrames READ stackFrameList NOTIFY stackChanged)
    Q_PROPERTY(int stackCount READ stackCount NOTIFY stackChanged)
    Q_PROPERTY(bool stripShown READ stripShown NOTIFY stackChanged)
    Q_PROPERTY(bool framePicked READ framePicked NOTIFY shownChanged)
    // The strip's cells over the stack, in their own preview window.
    Q_PROPERTY(pax::RemoteFramesStripModel* framesStrip READ framesStrip CONSTANT)

    // The toolbar.
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY positionChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY positionChanged)
    Q_PROPERTY(QString stackText READ stackText NOTIFY stackChanged)
    Q_PROPERTY(bool downloadShown READ downloadShown NOTIFY downloadChanged)
    Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY downloadChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY savingChanged)
    Q_PROPERTY(QString saveHelp READ saveHelp NOTIFY hostChanged)
    // The save's question before it downloads over a metered connection.
    Q_PROPERTY(bool meteredQuestionShown READ meteredQuestionShown NOTIFY meteredQuestionChanged)
    Q_PROPERTY(QString meteredQuestion READ meteredQuestionText NOTIFY meteredQuestionChanged)
    Q_PROPERTY(QString videoButtonTitle READ videoButtonTitle NOTIFY videoStateChanged)
    Q_PROPERTY(QString videoButtonSymbol READ videoButtonSymbol NOTIFY videoStateChanged)
    Q_PROPERTY(QString videoButtonHelp READ videoButtonHelp NOTIFY videoStateChanged)
    Q_PROPERTY(bool findSimilarShown READ findSimilarShown NOTIFY hostChanged)
    Q_PROPERTY(QString findSimilarHelp READ findSimilarHelp NOTIFY hostChanged)
    Q_PROPERTY(bool showInfo READ showInfo WRITE setShowInfo NOTIFY showInfoChanged)

    // Collections.
    Q_PROPERTY(bool canEditCollections READ canEditCollections NOTIFY accessChanged)
    Q_PROPERTY(QString addHelp READ addHelp NOTIFY hostChanged)
    Q_PROPERTY(bool showCollect READ showCollect WRITE setShowCollect NOTIFY showCollectChanged)
    Q_PROPERTY(pax::CollectionPickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(bool moreShown READ moreShown NOTIFY accessChanged)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY accessChanged)

    // The bottom overlay.
    Q_PROPERTY(QString collectToast READ collectToastText NOTIFY collectToastChanged)
    Q_PROPERTY(bool toastShown READ toastShown NOTIFY collectToastChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(bool problemShown READ problemShown NOTIFY problemChanged)
    Q_PROPERTY(int overlayBottomMargin READ overlayBottomMargin NOTIFY stackChanged)
    Q_PROPERTY(QString hostName READ hostName NOTIFY hostChanged)
    Q_MOC_INCLUDE("Playback/RemoteVideo.h")
    Q_MOC_INCLUDE("Sheets/CollectionPickerModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteLibraryViewModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteFramesStripModel.h")

public:
    static constexpr std::chrono::milliseconds renderPause{180};
    static constexpr std::chrono::milliseconds toastShownFor{1400};
    static constexpr int stripThreshold = 2;

    // What the viewer asks of its session; over(session) gives the real one,
    // tests put fakes.
    struct Services {
        RenderCache* renders = nullptr;
        ContinuousTime time = ContinuousTime::system();
        // The members of a photo's stack, as the host orders them.
        std::function<QCoro::Task<std::vector<PhotoDTO>>(std::int64_t)> stackFrames;
        // The preview loader: a window's visible ids, a request, the window's removal.
        std::function<void(const QUuid&, const std::set<std::int64_t>&)> setVisiblePreviews;
        std::function<void(std::int64_t, bool)> requestPreview;
        std::function<void(const QUuid&)> removePreviewWindow;
        // What the loader holds of a photo: its image, the host's word that
        // there is none, and the image's address for the views.
        std::function<bool(std::int64_t)> hasPreview;
        std::function<bool(std::int64_t)> previewMissing;
        std::function<QUrl(std::int64_t, int revision)> previewURL;
        // A new idle video for the photo on the session's video centre.
        std::function<std::unique_ptr<RemoteVideo>(const PhotoDTO&)> makeVideo;
        std::function<ConnectionState()> connectionState;
        std::function<bool()> canEditCollections;
        std::function<QString()> hostName;
        // The host can search and its hello lists "imageSearch".
        std::function<bool()> canSearchImages;
        std::function<std::optional<LibrarySnapshotDTO>()> snapshot;
        std::function<std::optional<DownloadManager::Job>(std::int64_t)> downloadJob;
        std::function<std::unique_ptr<RemoteCollectionWriter>()> makeWriter;
        // Downloads the original to the path, under a free name when one is
        // there, asking with the hook before a metered download; the failure
        // text, or nothing. CancelledError once the token is cancelled.
        std::function<QCoro::Task<std::optional<std::string>>(PhotoDTO, std::filesystem::path, AskMeteredSave,
                                                              CancellationToken)>
            saveOriginal;

        static Services over(const std::shared_ptr<HostSession>& session);
    };

    explicit RemoteViewerModel(QObject* parent = nullptr);
    // Going away: stops the video and gives both preview windows back.
    ~RemoteViewerModel() override;

    // Starts the viewer on its inputs; the tasks run at once.
    void start(Services services, RemoteViewerContext context,
               std::function<void(const PhotoDTO&)> onShowInLocation, std::function<void()> onClose);

    RemoteLibraryViewModel* libraryView() const;
    void setLibraryView(RemoteLibraryViewModel* view);
    QObject* store() const { return store_; }
    void setStore(QObject* store);
    void setPanelPresenter(PanelPresenter* presenter) { presenter_ = presenter; }
    bool ready() const { return context_.sequence != nullptr; }

    // --- State
    PhotoDTO shownPhoto() const;
    qint64 shownPhotoId() const { return ready() ? shownPhoto().id : 0; }
    bool shownIsVideo() const { return ready() && shownPhoto().videoTimeSeconds.has_value(); }
    bool shownIsPending() const { return ready() && shownPhoto().isPending; }
    const std::optional<PhotoDTO>& frame() const { return frame_; }
    bool framePicked() const { return frame_.has_value(); }
    const std::vector<PhotoDTO>& stackFrames() const { return stackFrames_; }
    int stackCount() const { return int(stackFrames_.size()); }
    bool stripShown() const { return stackFrames_.size() >= stripThreshold; }
    bool saving() const { return saving_; }
    const std::optional<QString>& problem() const { return problem_; }
    const std::optional<QString>& collectToast() const { return collectToast_; }
    RemoteVideo* video() const { return video_.get(); }
    bool videoPlaying() const;
    bool renderFailed() const { return renderFailed_; }
    bool showInfo() const { return showInfo_; }
    void setShowInfo(bool shown);
    bool showCollect() const { return showCollect_; }
    void setShowCollect(bool shown);
    QString newCollectionName() const;
    const QUuid& previewOwner() const { return previewOwner_; }
    const QUuid& stripOwner() const { return stripOwner_; }
    const std::set<std::int64_t>& previewIds() const { return previewIds_; }
    RemoteFramesStripModel* framesStrip() const { return strip_; }
    const RemoteViewerContext& context() const { return context_; }

    QString title() const;
    QVariantList infoSectionList() const;
    QUrl renderSource() const;
    QUrl previewSource() const;
    bool previewMissing() const;
    // A strip cell's preview address.
    Q_INVOKABLE QUrl previewUrlFor(double photoID, int revision) const;
    QVariantList stackFrameList() const;

    // --- Toolbar
    QString positionText() const;
    bool previousEnabled() const;
    bool nextEnabled() const;
    QString stackText() const;
    bool downloadShown() const;
    double downloadFraction() const;
    QString saveTitle() const;
    QString saveHelp() const;
    QString videoButtonTitle() const;
    QString videoButtonSymbol() const;
    QString videoButtonHelp() const;
    bool findSimilarShown() const;
    QString findSimilarHelp() const;
    bool canEditCollections() const;
    QString addHelp() const;
    bool moreShown() const;
    QString removeTitle() const;
    CollectionPickerModel* picker() const { return picker_; }
    QString hostName() const;

    QString collectToastText() const { return collectToast_.value_or(QString()); }
    bool toastShown() const { return collectToast_.has_value(); }
    QString problemText() const { return problem_.value_or(QString()); }
    bool problemShown() const { return problem_.has_value(); }
    bool meteredQuestionShown() const { return meteredQuestion_.has_value(); }
    QString meteredQuestionText() const { return meteredQuestion_.value_or(QString()); }
    int overlayBottomMargin() const { return stripShown() ? 96 : 20; }

    // --- Actions
    Q_INVOKABLE void close();
    // Pages by one; the key handlers call these only while enabled.
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void saveCopy();
    // The answer to the save's metered question.
    Q_INVOKABLE void answerMetered(bool allow);
    Q_INVOKABLE void toggleVideo();
    Q_INVOKABLE void findSimilar();
    Q_INVOKABLE void showInLocation();
    Q_INVOKABLE void toggleInfo() { setShowInfo(!showInfo_); }
    Q_INVOKABLE void openCollect() { setShowCollect(true); }
    Q_INVOKABLE void removeFromCollection();
    Q_INVOKABLE void clearProblem() { setProblem(std::nullopt); }
    // The failed-render banner's Retry.
    Q_INVOKABLE void retryRender();
    // A cell of the frames strip was clicked.
    Q_INVOKABLE void pickFrame(qint64 photoID);

    // The picker's rows (from the snapshot) and its two outcomes.
    void addToCollection(std::int64_t collectionID, const QString& name);
    void createCollection(const QString& name);

    // What the session reports; connected by setLibraryView(), called by tests.
    void connectionStateChanged();
    void accessMayHaveChanged();
    void hostFactsChanged();
    void downloadsChanged();
    // The loader's images or missing ids changed for these photos.
    void previewsChanged(const QList<qint64>& ids);

    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void started();
    void storeChanged();
    void shownChanged();
    void infoChanged();
    void renderChanged();
    void renderFailedChanged();
    void previewChanged();
    void videoChanged();
    void videoStateChanged();
    void stackChanged();
    void positionChanged();
    void downloadChanged();
    void savingChanged();
    void hostChanged();
    void showInfoChanged();
    void accessChanged();
    void showCollectChanged();
    void collectToastChanged();
    void problemChanged();
    void meteredQuestionChanged();

private:
    ScopedTask<> runFrames(std::int64_t currentID);
    ScopedTask<> runPhoto(std::int64_t shownID, CancellationToken token);
    ScopedTask<> runMove(std::int64_t offset);
    ScopedTask<> runSave(PhotoDTO photo, CancellationToken token);
    ScopedTask<bool> askMetered(PhotoDTO photo, std::int64_t bytes, CancellationToken token);
    void setMeteredQuestion(std::optional<QString> text);
    ScopedTask<> runCollectionEdit(int kind, std::int64_t photoID, std::int64_t collectionID, QString name);
    ScopedTask<> runRetry(CancellationToken token);
    void confirm(const QString& text);
    void sequenceMoved();
    void showAfresh();
    void setFrame(std::optional<PhotoDTO> frame);
    void setStackFrames(std::vector<PhotoDTO> frames);
    void setProblem(std::optional<QString> text);
    void setRenderFailed(bool failed);
    void setSaving(bool saving);
    void setCollectToast(std::optional<QString> text);
    void replaceVideo(std::unique_ptr<RemoteVideo> video);
    void stopVideo();
    void installImageProvider();
    std::int64_t currentPhotoID() const { return context_.sequence->currentPhoto().id; }

    Services services_;
    RemoteViewerContext context_;
    std::function<void(const PhotoDTO&)> onShowInLocation_;
    std::function<void()> onClose_;
    std::shared_ptr<HostSession> session_;
    QPointer<RemoteLibraryViewModel> libraryView_;
    QPointer<QObject> store_;
    PanelPresenter* presenter_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;

    QUuid previewOwner_ = QUuid::createUuid();
    QUuid stripOwner_ = QUuid::createUuid();
    std::set<std::int64_t> previewIds_;
    int previewRevision_ = 0;
    bool showInfo_ = true;
    std::vector<PhotoDTO> stackFrames_;
    std::optional<PhotoDTO> frame_;
    bool saving_ = false;
    std::optional<QString> problem_;
    std::optional<QString> meteredQuestion_;
    std::shared_ptr<Completion<bool>> meteredAnswer_;
    std::unique_ptr<RemoteVideo> video_;
    bool renderFailed_ = false;
    bool showCollect_ = false;
    std::optional<QString> collectToast_;
    bool lastCanEdit_ = false;
    int renderRevision_ = 0;
    CollectionPickerModel* picker_ = nullptr;
    RemoteFramesStripModel* strip_ = nullptr;

    KeyedTask<std::int64_t> framesTask_;
    KeyedTask<std::int64_t> photoTask_;
    mutable TaskScope tasks_;
};

}  // namespace pax
