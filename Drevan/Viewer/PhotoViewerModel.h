/*
 * Binds a QML view to mutable state through one signal: every property except the constant
 * transcript notifies with changed(), and most getters work their value out from a handful of
 * private members. Slow work runs in coroutines that take a CancellationToken, and a KeyedTask
 * ties such a run to the photo id it was started for. Since the photo on screen can change while a
 * coroutine is suspended, stillDisplays() compares ids before a result is used. Video goes through
 * one of two player slots, native or BRAW, both fed by a preparation step that can be cancelled.
 */
#pragma once

// PhotoViewerModel: the photo viewer's state and decisions. It walks the
// opener's ViewerNavigation, restarts the per-photo loads (thumbnail, full
// image, stack, collections, tags, edits, transcript) whenever the photo on
// screen changes, drops results that arrive for a photo no longer shown,
// drives playback through the player interfaces, and gives the view every
// text, visibility and enabled state it shows. PhotoViewerView.qml binds.
//
// Main thread only.

#include "Database/Photo.h"
#include "Platform/Cancellation.h"
#include "Viewer/ViewerPlayers.h"
#include "Viewer/ViewerServices.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class ViewerNavigation;
class TranscriptModel;
class VideoPlayback;

// What the opener hands the viewer (the window passes its context's fields).
struct ViewerOpening {
    std::shared_ptr<ViewerNavigation> navigation;
    std::optional<ViewerCollection> collection;
    QString transcriptQuery;
    // These callbacks may be left unset by the opener. Calling an empty std::function throws
    // std::bad_function_call, so test each one before the call.
    std::function<void(const Photo&)> onFindSimilar;
    std::function<void(const Photo&)> onOpenFileLocation;
    std::function<void(const QString&)> onSelectTag;
    std::function<void()> onClose;
};

// QML can use the type's properties and invokables but cannot create it, because the constructor
// needs services and an opening that only C++ can supply.
class PhotoViewerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the library window")

    // toolbar
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(bool canMoveBack READ canMoveBack NOTIFY changed)
    Q_PROPERTY(bool canMoveForward READ canMoveForward NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString stackSizeText READ stackSizeText NOTIFY changed)
    Q_PROPERTY(bool hasEdits READ hasEdits NOTIFY changed)
    Q_PROPERTY(bool isFullscreen READ isFullscreen WRITE setFullscreen NOTIFY changed)
    Q_PROPERTY(QString collectSymbol READ collectSymbol NOTIFY changed)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY changed)
    Q_PROPERTY(bool isPlayingVideo READ isPlayingVideo NOTIFY changed)
    Q_PROPERTY(bool showsOpenInEditor READ showsOpenInEditor NOTIFY changed)
    Q_PROPERTY(QString openInEditorTitle READ openInEditorTitle NOTIFY changed)
    Q_PROPERTY(QString openInEditorSymbol READ openInEditorSymbol NOTIFY changed)
    Q_PROPERTY(bool showsLocationActions READ showsLocationActions NOTIFY changed)
    Q_PROPERTY(bool showInfo READ showInfo NOTIFY changed)
    Q_PROPERTY(bool showsSetKeyPhoto READ showsSetKeyPhoto NOTIFY changed)
    Q_PROPERTY(QString removeFromCollectionTitle READ removeFromCollectionTitle NOTIFY changed)
    // media area
    Q_PROPERTY(QString mediaMode READ mediaMode NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(qint64 imagePhotoID READ imagePhotoID NOTIFY changed)
    Q_PROPERTY(QString mediaAccessibleName READ fileName NOTIFY changed)
    Q_PROPERTY(QString statusCaption READ statusCaption NOTIFY changed)
    Q_PROPERTY(QString failureBarReason READ failureBarReason NOTIFY changed)
    Q_PROPERTY(QString loadFailedReason READ loadFailedReason NOTIFY changed)
    Q_PROPERTY(QString loadFailedSymbol READ loadFailedSymbol NOTIFY changed)
    Q_PROPERTY(QObject* videoPlayer READ videoPlayerObject NOTIFY changed)
    // Why the platform player could not play the video; empty otherwise.
    Q_PROPERTY(QString playbackFailure READ playbackFailure NOTIFY changed)
    Q_PROPERTY(QObject* brawPlayer READ brawPlayerObject NOTIFY changed)
    Q_PROPERTY(QVariantList stackFrames READ stackFrameList NOTIFY changed)
    Q_PROPERTY(bool showsStackStrip READ showsStackStrip NOTIFY changed)
    Q_PROPERTY(QString toast READ toast NOTIFY changed)
    Q_PROPERTY(int toastBottomMargin READ toastBottomMargin NOTIFY changed)
    // information column
    Q_PROPERTY(QVariantList infoSections READ infoSections NOTIFY changed)
    Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
    Q_PROPERTY(QObject* transcript READ transcriptObject CONSTANT)
    // collection picker
    Q_PROPERTY(QVariantList collectionRows READ collectionRows NOTIFY changed)
    // store messages
    Q_PROPERTY(QString noticeMessage READ noticeMessage NOTIFY changed)
    Q_PROPERTY(bool showsNotice READ showsNotice NOTIFY changed)
    Q_PROPERTY(bool showsBRAWPrompt READ showsBRAWPrompt NOTIFY changed)
    Q_PROPERTY(QString busyMessage READ busyMessage NOTIFY changed)

public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds, CancellationToken)>;
    // Both durations have the type that Sleeper takes as its first argument, so a sleeper given to
    // the constructor can replace real waiting.
    static constexpr std::chrono::milliseconds fullImagePause{180};
    static constexpr std::chrono::milliseconds toastDuration{1400};

    // An omitted sleeper arrives as an empty std::function, which has to be replaced or tested
    // before it is called.
    PhotoViewerModel(std::shared_ptr<ViewerServices> services, ViewerOpening opening,
                     ViewerPlayerFactories players = {}, Sleeper sleeper = {}, QObject* parent = nullptr);
    // Defined out of line because transcript_ is a unique_ptr to a type that is only forward
    // declared here; deleting it needs the complete type, so an inline destructor would not
    // compile.
    ~PhotoViewerModel() override;

    // The photo on screen: the resolved stack member, else the picked frame,
    // else the navigation's photo.
    const Photo& displayedPhoto() const;
    const std::shared_ptr<ViewerNavigation>& navigation() const { return opening_.navigation; }

    // ---- toolbar ----
    QString positionText() const;
    bool canMoveBack() const;
    bool canMoveForward() const;
    QString fileName() const;
    QString stackSizeText() const;
    bool hasEdits() const { return hasEdits_; }
    bool isFullscreen() const { return isFullscreen_; }
    // The property's WRITE and toggleFullscreen() both come through here, so whatever must
    // accompany the change belongs in this one place.
    void setFullscreen(bool on);
    QString collectSymbol() const;
    bool isVideo() const;
    bool isBRAWVideo() const;
    bool isPlayingVideo() const { return isPlayingVideo_; }
    bool showsOpenInEditor() const;
    QString openInEditorTitle() const;
    QString openInEditorSymbol() const;
    bool showsLocationActions() const;
    bool showInfo() const { return showInfo_; }
    bool showsSetKeyPhoto() const;
    QString removeFromCollectionTitle() const;
    std::optional<std::int64_t> representativeID() const { return representativeID_; }
    // Returns a reference to live state that a reload can change. Copy it before a co_await if the
    // old contents are still needed afterwards.
    const std::set<std::int64_t>& membership() const { return membership_; }

    // ---- media area ----
    // "braw", "player", "image", "failed" or "spinner".
    QString mediaMode() const;
    // Returning by value is cheap, as QImage shares its pixels until one copy is modified.
    QImage image() const;
    qint64 imagePhotoID() const;
    QString statusCaption() const;
    QString failureBarReason() const;
    QString loadFailedReason() const;
    QString loadFailedSymbol() const;
    bool fullLoadFailed() const { return fullLoadFailed_; }
    bool isLoadingFull() const { return isLoadingFull_; }
    const std::optional<Photo>& resolvedSource() const { return resolvedSource_; }
    bool hasFullImage() const { return !fullImage_.isNull(); }
    bool hasTinyImage() const { return !tinyImage_.isNull(); }
    // ViewerVideoPlayer is a QObject and goes to QML directly, while the BRAW player is
    // represented by its controller(). Both pointers are borrowed: the unique_ptr keeps ownership,
    // so changed() has to follow a reset for bindings to let go of the old object.
    QObject* videoPlayerObject() const { return player_.get(); }
    QString playbackFailure() const { return playbackFailure_; }
    QObject* brawPlayerObject() const { return brawPlayer_ ? brawPlayer_->controller() : nullptr; }
    const std::vector<Photo>& stackFrames() const { return stackFrames_; }
    QVariantList stackFrameList() const;
    // A stack frame's thumbnail for the strip; null when there is none.
    QCoro::Task<QImage> frameThumbnail(std::int64_t photoID, CancellationToken token);
    bool showsStackStrip() const;
    QString toast() const { return collectToast_.value_or(QString()); }
    // The test is on the number of frames, not on showsStackStrip(): three frames give 96, while
    // one frame or an empty list gives 20.
    int toastBottomMargin() const { return stackFrames_.size() > 1 ? 96 : 20; }

    // ---- information column ----
    QVariantList infoSections() const;
    QStringList tags() const;
    // Defined out of line, since turning a TranscriptModel pointer into a QObject pointer needs
    // the complete type.
    QObject* transcriptObject() const;
    // Dereferences without a test, so transcript_ must be set from construction on. The CONSTANT
    // property also requires that the same object stays for the model's lifetime.
    TranscriptModel& transcript() const { return *transcript_; }
    QVariantList collectionRows() const;

    // ---- store messages ----
    QString noticeMessage() const;
    bool showsNotice() const;
    bool showsBRAWPrompt() const;
    QString busyMessage() const;

    // ---- actions ----
    Q_INVOKABLE void close();
    Q_INVOKABLE void toggleFullscreen() { setFullscreen(!isFullscreen_); }
    Q_INVOKABLE void toggleInfo();
    // The returned task is dropped on purpose: QCoro tasks start at once and keep running after
    // the Task object is gone, so only the bool is lost.
    Q_INVOKABLE void stepBack() { step(-1); }
    Q_INVOKABLE void stepForward() { step(1); }
    // Not invokable, so QML reaches it through the two wrappers above; C++ callers can await the
    // result. A negative offset goes back, a positive one forward.
    QCoro::Task<bool> step(int offset);
    Q_INVOKABLE void share();
    Q_INVOKABLE void playOrShowFrames();
    Q_INVOKABLE void openInEditor();
    Q_INVOKABLE void showInLocation();
    Q_INVOKABLE void findSimilar();
    Q_INVOKABLE void download();
    Q_INVOKABLE void setKeyPhoto();
    Q_INVOKABLE void removeFromCurrentCollection();
    Q_INVOKABLE void showInFileManager();
    Q_INVOKABLE void retryFullImage();
    Q_INVOKABLE void selectStackFrameAt(int index);
    Q_INVOKABLE void showNextStackFrame();
    // Space while no player is shown: a video plays, a stack of stills shows
    // its next frame.
    Q_INVOKABLE void playOrShowNextFrame();
    // QML-facing ids are qint64 and the rest of the class uses std::int64_t. Both are 64 bits
    // wide, so ids convert without loss.
    Q_INVOKABLE void pickCollection(qint64 collectionID);
    Q_INVOKABLE void createCollectionWithPhoto(const QString& name);
    Q_INVOKABLE void selectTag(const QString& tag);
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void getBRAWSupport();
    Q_INVOKABLE void dismissBRAWPrompt();
    Q_INVOKABLE void startVideoPlayback();
    void stopPlayback();
    // The frame may be an element of stackFrames_, in which case the reference dies when that
    // vector is replaced. Copy it before changing the vector.
    void selectStackFrame(const Photo& frame);
    // The players' time reports.
    void followPlayback(double seconds);
    // The transcript's request to play from a word.
    void seekFromTranscript(double seconds);
    // The two store notices.
    void volumeWillUnmount();
    void playbackSourceBecameUnavailable(std::int64_t archiveID);
    // Appearance: sets the store's viewer flag; disappearance clears it and stops playback.
    void viewerDidAppear();
    void viewerDidDisappear();
    // The share anchor's request: the items to share, or nothing.
    const std::optional<std::vector<std::string>>& shareItems() const { return shareItems_; }
    // The QML route to the items, as a QStringList, because QML cannot read an optional vector of
    // std::string.
    Q_INVOKABLE QStringList takeShareItems();
    // The share menu's "Copy": the files on the clipboard as a URI list.
    Q_INVOKABLE void copyFiles(const QStringList& paths);
    // Opened when the RAW-support prompt's button is pressed.
    std::function<void(const QString& url)> openURL;
    // Only a path, with no scheme or host, so it is not a complete URL by itself.
    static QString brawSupportPath() { return QStringLiteral("/products/blackmagicraw"); }

    // Re-reads the store's messages (the adapter calls it on their change).
    void storeMessagesChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    // One emission re-evaluates the bindings on all the notifying properties. Emit after the
    // related members agree with each other, or the view reads a half-updated state.
    void changed();
    // Carries no items; the receiver fetches them from the model.
    void shareRequested();

private:
    struct KeyedTask {
        // Two levels of optional separate "never started" (outer empty) from "started for a photo
        // without an id" (outer set, inner empty) and from "started for 42". Assigning
        // std::nullopt clears the outer level, while assigning an empty optional id sets it.
        std::optional<std::optional<std::int64_t>> key;
        std::shared_ptr<CancellationSource> source;
    };
    using Body = std::function<QCoro::Task<>(CancellationToken)>;
    // If body is a lambda coroutine, its captures live in the lambda object and not in the
    // coroutine frame, so that object must outlive the run if captures are read after the first
    // suspension.
    void restart(KeyedTask& task, std::optional<std::int64_t> key, Body body);
    void refreshTasks();
    // Images have their own key because displayedPhoto() changes when a stack member is resolved;
    // a key taken from it would change as a result of the load itself.
    std::optional<std::int64_t> imagesKey() const;
    const Photo& imagesPhoto() const;
    // For use after a co_await, with the id captured before it. If a load began for 7 and the
    // viewer has moved to 8, 8 == 7 is false and the result is stale. An empty id never matches a
    // photo that has one.
    bool stillDisplays(const std::optional<std::int64_t>& id) const { return displayedPhoto().id == id; }

    // Tokens are passed by value so that the coroutine frame holds its own copy; a reference could
    // dangle after the first suspension.
    QCoro::Task<> loadMembership(CancellationToken token);
    QCoro::Task<> loadStack(CancellationToken token);
    QCoro::Task<> loadImages(CancellationToken token);
    QCoro::Task<> loadTags(CancellationToken token);
    QCoro::Task<> checkEdits(CancellationToken token);
    QCoro::Task<> loadTranscript(CancellationToken token);
    QCoro::Task<> loadFullImage(std::optional<Photo> photo, CancellationToken token);
    // Returns the photo along with its image, so the caller knows which photo the pixels belong
    // to. An empty optional means there is no image.
    QCoro::Task<std::optional<std::pair<Photo, QImage>>> resolveFullImage(Photo photo,
                                                                          CancellationToken token);
    QCoro::Task<> runStep(int offset);
    QCoro::Task<> runShare();
    // Both values travel in the coroutine frame, since the displayed photo and representativeID_
    // can change while it is suspended.
    QCoro::Task<> runSetKeyPhoto(Photo photo, std::optional<std::int64_t> former);
    // The photo id is fixed at the call, so the change applies to the photo that was on screen
    // then, even if the viewer has moved on.
    QCoro::Task<> runPick(ViewerCollection collection, std::int64_t photoID);
    QCoro::Task<> runCreate(QString name, std::int64_t photoID);
    QCoro::Task<> runRemove(ViewerCollection collection, std::int64_t photoID);
    QCoro::Task<> runMembershipReload(std::int64_t photoID);
    // The change is already under way when it is passed in, because QCoro tasks start eagerly. An
    // exception from it surfaces where it is awaited.
    QCoro::Task<bool> written(QCoro::Task<> change, std::int64_t photoID);
    void showCollectToast(const QString& text);
    QCoro::Task<> runToastTimer(std::uint64_t generation);

    void prepareBRAWPlayback(const Photo& photo, bool autoplay, double startTime);
    void startBRAWPlayer(std::shared_ptr<VideoPlayback> playback, bool autoplay, double startTime);
    // An absent startTime means that no position was asked for, which differs from 0, the very
    // beginning. The BRAW path has a plain double and cannot make that distinction.
    void prepareNativePlayback(const Photo& photo, std::optional<double> startTime, bool autoplay);
    void startNativePlayer(std::shared_ptr<VideoPlayback> playback, std::optional<double> startTime,
                           bool autoplay);
    void startPlayerOnFile(const std::string& url, std::optional<double> startTime, bool autoplay);
    // The player could not start or failed while playing: it goes, the poster
    // comes back and the failure is shown.
    void playerFailed(const QString& reason);
    // Serves both kinds of player, chosen by braw. Taking the source itself, not just a token,
    // keeps it alive and allows a pointer comparison with playbackPreparation_ to tell whether a
    // newer preparation has replaced this one.
    QCoro::Task<> runPreparation(Photo photo, std::optional<std::int64_t> currentID, bool braw,
                                 std::optional<double> startTime, bool autoplay,
                                 std::shared_ptr<CancellationSource> source);
    QCoro::Task<> playPhotosLibraryVideo(std::optional<double> startTime);
    const Photo& frameSource() const;
    void markWordAt(double seconds);

    // Declared first and therefore destroyed last, so this reference is still held while the
    // transcript, the players and the other members are torn down.
    std::shared_ptr<ViewerServices> services_;
    ViewerOpening opening_;
    ViewerPlayerFactories players_;
    Sleeper sleeper_;
    std::unique_ptr<TranscriptModel> transcript_;

    bool isFullscreen_ = false;
    // Takes precedence over currentPhoto_, which takes precedence over the navigation. With 7
    // here, 6 there and the navigation at 5, photo 7 shows; moving the navigation alone changes
    // nothing on screen until both are cleared.
    std::optional<Photo> resolvedSource_;
    std::optional<Photo> currentPhoto_;
    std::vector<Photo> stackFrames_;
    std::optional<std::int64_t> representativeID_;
    QImage fullImage_;
    QImage tinyImage_;
    bool isLoadingFull_ = false;
    // fullLoadDamaged_ refines this flag, so the two need resetting together when a new load
    // begins.
    bool fullLoadFailed_ = false;
    // The failed original opened: it is damaged rather than out of reach.
    bool fullLoadDamaged_ = false;
    std::set<std::int64_t> membership_;
    std::optional<QString> collectToast_;
    // A toast's timer carries the generation it was started with. If toast 1 appears at 0 ms and
    // toast 2 at 1000 ms, the first timer ends at 1400 ms, finds generation 2 and must leave the
    // newer toast, which lasts until 2400 ms.
    std::uint64_t toastGeneration_ = 0;
    std::optional<std::vector<std::string>> shareItems_;
    bool hasEdits_ = false;
    std::vector<QString> tags_;
    bool showInfo_ = true;
    std::unique_ptr<ViewerVideoPlayer> player_;
    std::unique_ptr<ViewerBRAWPlayer> brawPlayer_;
    // Members are destroyed in reverse order, so this reference is released before player_ and
    // brawPlayer_ go. If a player has to end first, reset it explicitly.
    std::shared_ptr<VideoPlayback> videoPlayback_;
    std::shared_ptr<CancellationSource> playbackPreparation_;
    bool isPlayingVideo_ = false;
    QString playbackFailure_;

    // Each slot has its own key and source, so restarting one load leaves the others running.
    KeyedTask membershipTask_, stackTask_, imagesTask_, tagsTask_, editsTask_, transcriptTask_, stopTask_;
    // Cancellation sources for runs that have no KeyedTask slot, kept so that they can still be
    // cancelled.
    std::vector<std::shared_ptr<CancellationSource>> untracked_;
    // A QPointer turns null when the watched object is destroyed, so it cannot dangle even if the
    // navigation is released elsewhere.
    QPointer<QObject> navigationWatch_;
};

}  // namespace pax
