/*
 * Runs the viewer over a sequence of photos: it decides which photo is shown, loads its preview,
 * render or video, and carries out saving and collection edits. start() supplies the services, the
 * sequence and the callbacks, and most members check ready() before using them. Paging and picking
 * a stack member both end in showAfresh(), which tells the views and keys photoTask_ to the shown
 * photo, while framesTask_ follows the sequence's current photo. Work that waits on the host runs
 * as coroutines, which compare ids again after a wait, since the shown photo may have changed
 * meanwhile.
 */
#include "RemoteBrowser/RemoteViewerModel.h"

#include "RemoteBrowser/LoaderTilePreviews.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteBrowser/RemoteFramesStripModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteOriginalDownload.h"
#include "RemoteBrowser/RemoteViewerInfo.h"
#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RenderCache.h"

#include "Browse/GridTile.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/ByteCount.h"
#include "Platform/MainThread.h"
#include "Playback/RemoteVideo.h"
#include "Sheets/CollectionPickerModel.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <algorithm>

namespace pax {

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcRemoteViewer, "paxellon.remote.viewer")

constexpr const char* renderProviderName = "paxellon-render";
constexpr const char* typeName = "RemoteViewerModel";

// Serves the render caches' published images: "<cache key>/<photo id>", a
// query after it only makes the URL new.
class RenderImageProvider final : public QQuickImageProvider {
public:
    RenderImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    // Qt may call this away from the main thread, so it works from the id and the static
    // publishedImage() and touches no model. For "k/42?r=3" the query is cut off, "k" is the cache
    // key and 42 the photo. An id without a number, or an image not published, gives a null image.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        const QString path = id.section(QLatin1Char('?'), 0, 0);
        const QString key = path.section(QLatin1Char('/'), 0, 0);
        bool ok = false;
        const qint64 photoID = path.section(QLatin1Char('/'), 1, 1).toLongLong(&ok);
        QImage image;
        if (ok)
            if (auto published = RenderCache::publishedImage(key, photoID)) image = *published;
        // The requested size is invalid when the QML image sets no source size; the image then
        // keeps its own.
        if (!image.isNull() && requestedSize.isValid())
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (size) *size = image.size();
        return image;
    }
};

// Handed to runCollectionEdit() as an int. Its last branch removes photos for any value but the
// first two, so a new kind needs a branch of its own there.
enum CollectionEditKind { addEdit, createEdit, removeEdit };

}  // namespace

// --- Services over a session

RemoteViewerModel::Services RemoteViewerModel::Services::over(const std::shared_ptr<HostSession>& session) {
    // The closures hold the session weakly, so these services don't keep it alive; once it is gone
    // they do nothing, answer with an empty value or report that there is no connection. The
    // render cache is different: it is a bare pointer into the session, so whoever uses the
    // services has to keep the session alive, as setLibraryView() does through session_.
    Services services;
    services.renders = &session->renders();
    const std::weak_ptr<HostSession> weak = session;
    services.stackFrames = [weak](std::int64_t photoID) -> QCoro::Task<std::vector<PhotoDTO>> {
        // Stays locked in the coroutine's frame, so the session outlives the request below.
        const auto held = weak.lock();
        if (!held) throw SessionError::notConnected("the computer");
        // The request itself returns no value, so the reply comes back through a vector shared
        // with it.
        auto frames = std::make_shared<std::vector<PhotoDTO>>();
        // A coroutine lambda reads its captures from the closure, not from its own frame. As a
        // named local the closure lives until the co_await below has ended.
        RemoteHostSession::Request request =
            [photoID, frames](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<> {
            const RemoteLibraryClient client(std::move(connection));
            *frames = co_await client.stackFrames(photoID);
        };
        co_await held->requireConnection(RemoteHostSession::Connection::library, request);
        co_return *frames;
    };
    services.setVisiblePreviews = [weak](const QUuid& owner, const std::set<std::int64_t>& ids) {
        if (const auto held = weak.lock()) held->previews().setVisibleIDs(ids, owner);
    };
    services.requestPreview = [weak](std::int64_t id, bool pending) {
        if (const auto held = weak.lock()) held->previews().request(id, pending);
    };
    // The loader then reorders its queue and trims its memory.
    services.removePreviewWindow = [weak](const QUuid& owner) {
        if (const auto held = weak.lock()) held->previews().clearVisibleIDs(owner);
    };
    services.hasPreview = [weak](std::int64_t id) {
        const auto held = weak.lock();
        return held && held->previews().images().contains(id);
    };
    services.previewMissing = [weak](std::int64_t id) {
        const auto held = weak.lock();
        return held && held->previews().missing().contains(id);
    };
    // The remote preview provider finds the loader's images through its tile source.
    const QString hostID = tilePreviewsOf(*session)->hostID();
    // Captures the host's id instead of the session, so an address can be built even after the
    // session has gone.
    services.previewURL = [hostID](std::int64_t id, int revision) {
        return RemoteTilePreview::imageURL(hostID, id, revision);
    };
    services.makeVideo = [weak](const PhotoDTO& photo) -> std::unique_ptr<RemoteVideo> {
        const auto held = weak.lock();
        // Null also when the session has no video support; runPhoto() then simply shows no video.
        if (!held || !held->videos()) return nullptr;
        return std::make_unique<RemoteVideo>(photo, held->videos());
    };
    services.connectionState = [weak] {
        const auto held = weak.lock();
        return held ? held->state() : ConnectionState::idle();
    };
    services.canEditCollections = [weak] {
        const auto held = weak.lock();
        return held && RemoteTabAccess::forSession(*held).canEditCollections;
    };
    services.hostName = [weak] {
        const auto held = weak.lock();
        return held ? QString::fromStdString(held->hostName()) : QString();
    };
    // The host has to have announced the feature in its hello; before a hello arrives the answer
    // is no.
    services.canSearchImages = [weak] {
        const auto held = weak.lock();
        if (!held || !held->canSearch()) return false;
        const auto hello = held->hostHello();
        return hello && hello->features.contains(std::string(RemoteProtocol::featureImageSearch));
    };
    services.snapshot = [weak] {
        const auto held = weak.lock();
        return held ? held->snapshot() : std::nullopt;
    };
    services.downloadJob = [weak](std::int64_t photoID) -> std::optional<DownloadManager::Job> {
        const auto held = weak.lock();
        if (!held || !held->downloads()) return std::nullopt;
        return held->downloads()->job(photoID);
    };
    services.makeWriter = [weak]() -> std::unique_ptr<RemoteCollectionWriter> {
        const auto held = weak.lock();
        if (!held) return nullptr;
        return std::make_unique<HostSessionCollectionWriter>(held);
    };
    // Through the session's downloads, which the save holds only between its
    // waits; a file already at the destination is kept and the copy takes
    // the next free name, as the save panel does not ask.
    services.saveOriginal = [weak](PhotoDTO photo, std::filesystem::path destination, AskMeteredSave ask,
                                   CancellationToken token) -> QCoro::Task<std::optional<std::string>> {
        // The session is locked only within the block below, so a long download does not keep it
        // alive; past that point the save depends on the download manager alone.
        std::weak_ptr<DownloadManager> downloads;
        std::string hostName = "the computer";
        if (const auto held = weak.lock()) {
            downloads = held->downloads();
            hostName = held->hostName();
        }
        // Covers both a session that is gone and one without a download manager. The failure is
        // returned as text rather than thrown, and runSave() shows it.
        if (downloads.expired()) co_return std::string(SessionError::notConnected(hostName).what());
        co_return co_await downloadOriginalAndWait(std::move(photo), std::move(downloads),
                                                   std::move(destination), false, std::move(ask),
                                                   std::move(token));
    };
    return services;
}

// --- Life

RemoteViewerModel::RemoteViewerModel(QObject* parent)
    : QObject(parent),
      picker_(new CollectionPickerModel(this)),
      strip_(new RemoteFramesStripModel(this)),
      framesTask_(tasks_, [this](std::int64_t id, CancellationToken) { return runFrames(id); }),
      photoTask_(tasks_, [this](std::int64_t id, CancellationToken token) { return runPhoto(id, token); }) {
    picker_->setTitle(QStringLiteral("Add to Collection"));
    connect(picker_, &CollectionPickerModel::picked, this,
            [this](qint64 id, const QString& name) { addToCollection(id, name); });
    connect(picker_, &CollectionPickerModel::created, this,
            [this](const QString& name) { createCollection(name); });
    // The strip sends ids as doubles, the number type of QML, which are exact up to 2^53.
    connect(strip_, &RemoteFramesStripModel::frameChosen, this,
            [this](double id) { pickFrame(static_cast<qint64>(id)); });
    // setFrame() and showAfresh() both emit shownChanged, so the strip learns the shown id on
    // paging and on picking alike.
    connect(this, &RemoteViewerModel::shownChanged, strip_, [this] { strip_->setShownId(shownPhotoId()); });
}

RemoteViewerModel::~RemoteViewerModel() {
    // The tasks go first, as their coroutines use the members and services that are torn down
    // after them.
    framesTask_.cancel();
    photoTask_.cancel();
    // Cells that go with the views after this may not reach the services.
    strip_->setHooks({});
    // The sequence, the caches and the session can outlive the model. Qt would cut these
    // connections too, but only in the QObject destructor, when the members their handlers use are
    // already destroyed.
    for (const auto& connection : connections_) disconnect(connection);
    if (!ready()) return;
    stopVideo();
    previewIds_.clear();
    if (services_.removePreviewWindow) {
        // The shown photo and the strip each registered a window under its own owner id; one left
        // behind would go on marking its photos as visible.
        services_.removePreviewWindow(previewOwner_);
        services_.removePreviewWindow(stripOwner_);
    }
}

void RemoteViewerModel::start(Services services, RemoteViewerContext context,
                              std::function<void(const PhotoDTO&)> onShowInLocation,
                              std::function<void()> onClose) {
    assertMainThread(typeName);
    // A second start is ignored, so running tasks never see their services replaced; without a
    // sequence nothing starts.
    if (ready() || !context.sequence) return;
    // A view made over a model started by hand draws its render too.
    installImageProvider();
    services_ = std::move(services);
    context_ = std::move(context);
    onShowInLocation_ = std::move(onShowInLocation);
    onClose_ = std::move(onClose);
    // The baseline that accessMayHaveChanged() compares with; without it the first notice could be
    // taken for a change, or a real change be missed.
    lastCanEdit_ = canEditCollections();
    RemoteFramesStripModel::Hooks hooks;
    // The strip reports its visible ids under stripOwner_, apart from the viewer's previewOwner_,
    // so neither overwrites the other's set.
    hooks.setVisibleIDs = [this](const std::set<std::int64_t>& ids) {
        if (services_.setVisiblePreviews) services_.setVisiblePreviews(stripOwner_, ids);
    };
    hooks.request = [this](std::int64_t id, bool pending) {
        if (services_.requestPreview) services_.requestPreview(id, pending);
    };
    hooks.hasPreview = [this](std::int64_t id) { return services_.hasPreview && services_.hasPreview(id); };
    strip_->setHooks(std::move(hooks));
    auto* sequence = context_.sequence.get();
    connections_.push_back(
        connect(sequence, &RemoteViewerSequence::indexChanged, this, [this] { sequenceMoved(); }));
    connections_.push_back(
        connect(sequence, &RemoteViewerSequence::fallbackChanged, this, [this] { sequenceMoved(); }));
    // Loading affects the position text and the paging buttons, not which photo is shown, so
    // nothing is loaded afresh.
    connections_.push_back(connect(sequence, &RemoteViewerSequence::isLoadingChanged, this,
                                   &RemoteViewerModel::positionChanged));
    if (services_.renders)
        connections_.push_back(
            connect(services_.renders, &RenderCache::imageChanged, this, [this](qint64 id) {
                // Renders of other photos don't alter the view. For the shown one the revision
                // goes up, which changes the address in renderSource(); QML would not read an
                // unchanged address again.
                if (id != shownPhotoId()) return;
                ++renderRevision_;
                Q_EMIT renderChanged();
            }));
    Q_EMIT started();
    // Views may have read the model before it had its inputs.
    Q_EMIT accessChanged();
    Q_EMIT hostChanged();
    Q_EMIT savingChanged();
    Q_EMIT showInfoChanged();
    // Comes after the services, hooks and connections are in place, because it sets the keys of
    // both photo tasks.
    sequenceMoved();
    // Access may have been removed before the viewer opened, and no further signal would tell;
    // asking once here closes it in that case.
    connectionStateChanged();
}

RemoteLibraryViewModel* RemoteViewerModel::libraryView() const {
    return libraryView_;
}

void RemoteViewerModel::setLibraryView(RemoteLibraryViewModel* view) {
    assertMainThread(typeName);
    // The view must already have both its session and its viewer context. After a start a further
    // view is ignored.
    if (!view || ready() || !view->session() || !view->viewer()) return;
    libraryView_ = view;
    // This shared pointer keeps the bare render cache pointer in services_ valid.
    session_ = view->session();
    installImageProvider();
    auto* session = session_.get();
    connections_.push_back(
        connect(session, &HostSession::stateChanged, this, &RemoteViewerModel::connectionStateChanged));
    connections_.push_back(connect(session, &HostSession::collectionEditingGrantedChanged, this,
                                   &RemoteViewerModel::accessMayHaveChanged));
    for (auto signal :
         {&HostSession::hostChanged, &HostSession::hostHelloChanged, &HostSession::snapshotChanged})
        connections_.push_back(connect(session, signal, this, &RemoteViewerModel::hostFactsChanged));
    if (const auto& downloads = session_->downloads())
        connections_.push_back(connect(downloads.get(), &DownloadManager::jobsChanged, this,
                                       &RemoteViewerModel::downloadsChanged));
    for (auto signal : {&PreviewLoader::imagesChanged, &PreviewLoader::missingChanged})
        connections_.push_back(
            connect(&session_->previews(), signal, this, &RemoteViewerModel::previewsChanged));
    // The callbacks may run after the view is gone; through the QPointer they then do nothing.
    const QPointer<RemoteLibraryViewModel> owner(view);
    start(
        Services::over(session_), *view->viewer(),
        [owner](const PhotoDTO& photo) {
            if (owner) owner->showInLocation(photo);
        },
        [owner] {
            if (owner) owner->closeViewer();
        });
}

void RemoteViewerModel::setStore(QObject* store) {
    assertMainThread(typeName);
    if (store_ == store) return;
    store_ = store;
    // runSave() needs this presenter for its save panel and reports a problem without one.
    if (auto* library = qobject_cast<LibraryStore*>(store)) presenter_ = library->panelPresenter();
    Q_EMIT storeChanged();
}

void RemoteViewerModel::installImageProvider() {
    QQmlEngine* engine = qmlEngine(this);
    // There is no engine when the model was made outside QML. One provider serves all viewers of
    // an engine, since the cache key is part of the address; the engine takes ownership of it.
    if (!engine || engine->imageProvider(QString::fromLatin1(renderProviderName))) return;
    engine->addImageProvider(QString::fromLatin1(renderProviderName), new RenderImageProvider());
}

// --- The shown photo and the two tasks

PhotoDTO RemoteViewerModel::shownPhoto() const {
    // A picked stack member takes precedence over the sequence's photo. The sequence is
    // dereferenced without a check, so callers must know that the model has started.
    if (frame_) return *frame_;
    return context_.sequence->currentPhoto();
}

void RemoteViewerModel::sequenceMoved() {
    // The stack follows the current photo; its task first clears the picked member.
    framesTask_.setKey(currentPhotoID());
    showAfresh();
    Q_EMIT positionChanged();
}

void RemoteViewerModel::showAfresh() {
    Q_EMIT shownChanged();
    Q_EMIT previewChanged();
    Q_EMIT infoChanged();
    Q_EMIT renderChanged();
    Q_EMIT videoStateChanged();
    Q_EMIT downloadChanged();
    Q_EMIT stackChanged();
    // Keyed by the shown photo, not the current one: picking a stack member loads that member
    // without asking for the stack again.
    photoTask_.setKey(shownPhotoId());
}

ScopedTask<> RemoteViewerModel::runFrames(std::int64_t currentID) {
    setFrame(std::nullopt);
    const PhotoDTO current = context_.sequence->currentPhoto();
    // A photo outside a stack empties the strip without a request to the host.
    if (!current.stackID) {
        setStackFrames({});
        co_return;
    }
    std::optional<std::vector<PhotoDTO>> frames;
    try {
        // Throws when the session is gone or the request fails; an unset service throws as well,
        // and the handler below takes them all.
        frames = co_await services_.stackFrames(current.id);
    } catch (...) {
        // Nothing is reported: the strip stays hidden.
    }
    // If the reply for photo 7 arrives when photo 8 is current, it is dropped, or 8 would appear
    // with 7's stack. A failed request for the photo still current sets an empty stack.
    if (currentPhotoID() != currentID) co_return;
    setStackFrames(frames ? std::move(*frames) : std::vector<PhotoDTO>());
}

ScopedTask<> RemoteViewerModel::runPhoto(std::int64_t shownID, CancellationToken token) {
    // When each photo came and went, beside the host's renders: what fast paging asked for.
    qCDebug(lcRemoteViewer).nospace() << "shows photo=" << shownID;
    // Both texts belong to the photo shown before and must not carry over.
    setRenderFailed(false);
    setProblem(std::nullopt);
    const PhotoDTO photo = shownPhoto();
    // The shown photo's preview is the only visible id of the viewer's window.
    previewIds_ = {shownID};
    if (services_.setVisiblePreviews) services_.setVisiblePreviews(previewOwner_, previewIds_);
    if (services_.requestPreview) services_.requestPreview(shownID, photo.isPending);
    // Stopped explicitly, because replaceVideo() leaves the deletion to the event loop and the
    // clip could otherwise run on until then.
    stopVideo();
    replaceVideo(nullptr);

    // A photo with a video time gets a player and ends here: neither the pause nor the render
    // request applies to it.
    if (photo.videoTimeSeconds) {
        if (services_.makeVideo) replaceVideo(services_.makeVideo(photo));
        co_return;
    }
    // Held-down arrows page past a photo within the pause without asking for its render.
    co_await services_.time.sleep(renderPause, token);
    if (!services_.renders) co_return;
    const auto image = co_await services_.renders->fetch(shownID, token);
    // After paging away, a missing image says nothing about the photo now on screen, so the flag
    // is left alone.
    if (!image && shownPhotoId() == shownID) setRenderFailed(true);
}

void RemoteViewerModel::retryRender() {
    assertMainThread(typeName);
    // Paging does not end a retry; the viewer's going does.
    if (ready()) tasks_.start([this](CancellationToken token) { return runRetry(token); });
}

ScopedTask<> RemoteViewerModel::runRetry(CancellationToken token) {
    // Remembers the photo the retry was asked for; shownPhotoId() may give another one after the
    // wait.
    const std::int64_t id = shownPhotoId();
    // Cleared before the fetch, so the failure disappears while the new attempt runs.
    setRenderFailed(false);
    if (!services_.renders) co_return;
    const auto image = co_await services_.renders->fetch(id, token);
    if (!image && shownPhotoId() == id) setRenderFailed(true);
}

void RemoteViewerModel::pickFrame(qint64 photoID) {
    assertMainThread(typeName);
    const auto found = std::find_if(stackFrames_.begin(), stackFrames_.end(),
                                    [&](const PhotoDTO& photo) { return photo.id == photoID; });
    // The strip may send an id that has left the stack in the meantime; it is ignored.
    if (found == stackFrames_.end()) return;
    setFrame(*found);
    // setFrame() tells the views about the member but does not load it; the photo task gets its
    // new key here.
    showAfresh();
}

// --- Watches

void RemoteViewerModel::connectionStateChanged() {
    assertMainThread(typeName);
    if (!ready() || !services_.connectionState) return;
    // Only a denial because access was removed closes the viewer. Other states, a lost connection
    // among them, leave it open with what it shows.
    const ConnectionState state = services_.connectionState();
    if (!state.is(ConnectionState::Case::denied) || state.reason.which != DenialReason::Case::accessRemoved)
        return;
    setShowInfo(false);
    setShowCollect(false);
    setStackFrames({});
    setFrame(std::nullopt);
    setProblem(std::nullopt);
    setCollectToast(std::nullopt);
    // Stopped, not cleared.
    stopVideo();
    // Last, because the callback may take the viewer down; nothing of the model is used after it.
    if (onClose_) onClose_();
}

void RemoteViewerModel::accessMayHaveChanged() {
    assertMainThread(typeName);
    const bool canEdit = canEditCollections();
    // The notice can come without the answer having changed; views are told only when it has.
    if (canEdit == lastCanEdit_) return;
    lastCanEdit_ = canEdit;
    // An open picker would offer an edit that is no longer allowed.
    if (!canEdit) setShowCollect(false);
    Q_EMIT accessChanged();
}

void RemoteViewerModel::hostFactsChanged() {
    Q_EMIT hostChanged();
    // The information lists the host's name and the archive's name from the snapshot, so it
    // changes along with them.
    Q_EMIT infoChanged();
}

void RemoteViewerModel::downloadsChanged() {
    Q_EMIT downloadChanged();
}

void RemoteViewerModel::previewsChanged(const QList<qint64>& ids) {
    if (!ready()) return;
    if (ids.contains(shownPhotoId())) {
        // A new address, so a replaced image is read again.
        ++previewRevision_;
        Q_EMIT previewChanged();
    }
    std::set<std::int64_t> changed(ids.begin(), ids.end());
    // Every cell would be looked at for an empty set.
    if (!changed.empty()) strip_->previewsChanged(changed);
}

// --- Setters

void RemoteViewerModel::setFrame(std::optional<PhotoDTO> frame) {
    if (frame_ == frame) return;
    frame_ = std::move(frame);
    Q_EMIT shownChanged();
    Q_EMIT previewChanged();
    // stackFrameList() marks the shown member, so the list changes even though the stack holds the
    // same frames.
    Q_EMIT stackChanged();
}

void RemoteViewerModel::setStackFrames(std::vector<PhotoDTO> frames) {
    if (stackFrames_ == frames) return;
    stackFrames_ = std::move(frames);
    // The strip has the new frames before views hear of the change and read either of them.
    strip_->setFrames(stackFrames_);
    Q_EMIT stackChanged();
}

void RemoteViewerModel::setProblem(std::optional<QString> text) {
    if (problem_ == text) return;
    problem_ = std::move(text);
    Q_EMIT problemChanged();
}

void RemoteViewerModel::setRenderFailed(bool failed) {
    if (renderFailed_ == failed) return;
    renderFailed_ = failed;
    Q_EMIT renderFailedChanged();
}

void RemoteViewerModel::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    Q_EMIT savingChanged();
}

void RemoteViewerModel::setCollectToast(std::optional<QString> text) {
    if (collectToast_ == text) return;
    collectToast_ = std::move(text);
    Q_EMIT collectToastChanged();
}

void RemoteViewerModel::setShowInfo(bool shown) {
    assertMainThread(typeName);
    if (showInfo_ == shown) return;
    showInfo_ = shown;
    Q_EMIT showInfoChanged();
}

void RemoteViewerModel::setShowCollect(bool shown) {
    assertMainThread(typeName);
    if (showCollect_ == shown) return;
    // Filled before the signal, so the picker opens with its rows. They are read once per opening;
    // a snapshot that arrives while it is open does not alter them.
    if (shown)
        picker_->setRows(snapshotCollectionScopes(services_.snapshot ? services_.snapshot() : std::nullopt));
    showCollect_ = shown;
    Q_EMIT showCollectChanged();
}

QString RemoteViewerModel::newCollectionName() const {
    return picker_->newName();
}

void RemoteViewerModel::replaceVideo(std::unique_ptr<RemoteVideo> video) {
    // From no video to no video, as between two stills, emits nothing.
    if (!video && !video_) return;
    if (video_) {
        // The old video lives on until the event loop deletes it; its late phase changes must not
        // be reported as those of the new one.
        video_->disconnect(this);
        // QML may still hold the old one until it sees the change.
        video_.release()->deleteLater();
    }
    video_ = std::move(video);
    if (video_)
        connect(video_.get(), &RemoteVideo::phaseChanged, this, &RemoteViewerModel::videoStateChanged);
    Q_EMIT videoChanged();
    Q_EMIT videoStateChanged();
}

void RemoteViewerModel::stopVideo() {
    if (video_) video_->stop();
}

bool RemoteViewerModel::videoPlaying() const {
    return video_ && video_->phase().which == RemoteVideoPhase::Case::playing;
}

// --- What the views show

QString RemoteViewerModel::title() const {
    return ready() ? QString::fromStdString(shownPhoto().fileName) : QString();
}

QVariantList RemoteViewerModel::infoSectionList() const {
    QVariantList list;
    if (!ready()) return list;
    const auto sections = remoteviewer::infoSections(
        shownPhoto(), hostName(), services_.snapshot ? services_.snapshot() : std::nullopt);
    for (const auto& section : sections)
        list << QVariantMap{{QStringLiteral("title"), section.title},
                            {QStringLiteral("lines"), section.lines}};
    return list;
}

QUrl RemoteViewerModel::renderSource() const {
    if (!ready() || !services_.renders) return {};
    const auto id = shownPhotoId();
    // No address until the cache holds the image, so QML never asks the provider for a render that
    // isn't there.
    if (!services_.renders->holds(id)) return {};
    return QUrl(QStringLiteral("image://%1/%2/%3?r=%4")
                    .arg(QLatin1String(renderProviderName), services_.renders->key())
                    .arg(id)
                    .arg(renderRevision_));
}

QUrl RemoteViewerModel::previewSource() const {
    if (!ready() || !services_.hasPreview || !services_.previewURL) return {};
    const auto id = shownPhotoId();
    // As with the render, an empty address stands for no image yet.
    if (!services_.hasPreview(id)) return {};
    return services_.previewURL(id, previewRevision_);
}

bool RemoteViewerModel::previewMissing() const {
    return ready() && services_.previewMissing && services_.previewMissing(shownPhotoId());
}

QUrl RemoteViewerModel::previewUrlFor(double photoID, int revision) const {
    if (!services_.previewURL) return {};
    return services_.previewURL(static_cast<std::int64_t>(photoID), revision);
}

QVariantList RemoteViewerModel::stackFrameList() const {
    QVariantList list;
    const auto shown = shownPhotoId();
    for (const auto& frame : stackFrames_) {
        QString time;
        // A time the formatter declines becomes an empty text, so each entry still has all its
        // keys.
        if (frame.videoTimeSeconds)
            time = formatDurationMinutesSeconds(*frame.videoTimeSeconds).value_or(QString());
        list << QVariantMap{{QStringLiteral("id"), qint64(frame.id)},
                            {QStringLiteral("fileName"), QString::fromStdString(frame.fileName)},
                            {QStringLiteral("isShown"), frame.id == shown},
                            {QStringLiteral("isPending"), frame.isPending},
                            {QStringLiteral("timeText"), time}};
    }
    return list;
}

QString RemoteViewerModel::hostName() const {
    return services_.hostName ? services_.hostName() : QString();
}

QString RemoteViewerModel::positionText() const {
    if (!ready()) return {};
    const std::int64_t position = context_.sequence->index() + 1;
    // The sequence can report a total below the position. With index 4 and total 3, the text is "5
    // of 5" rather than "5 of 3".
    const std::int64_t total = std::max<std::int64_t>(context_.sequence->total(), position);
    return QStringLiteral("%1 of %2").arg(position).arg(total);
}

bool RemoteViewerModel::previousEnabled() const {
    // Blocked at index 0 and while the sequence is loading.
    return ready() && context_.sequence->index() >= 1 && !context_.sequence->isLoading();
}

bool RemoteViewerModel::nextEnabled() const {
    return ready() && context_.sequence->canMoveForward();
}

QString RemoteViewerModel::stackText() const {
    if (!stripShown()) return {};
    // The same stack is counted as frames when the shown photo is a video and as a stack
    // otherwise.
    return (shownIsVideo() ? QStringLiteral("%1 frames") : QStringLiteral("%1 in stack"))
        .arg(stackFrames_.size());
}

bool RemoteViewerModel::downloadShown() const {
    if (!ready() || !services_.downloadJob) return false;
    const auto job = services_.downloadJob(shownPhotoId());
    if (!job) return false;
    using Case = DownloadManager::Stage::Case;
    const Case stage = job->stage.which;
    // Other stages show no progress, even though the job still exists.
    return stage == Case::queued || stage == Case::running || stage == Case::readyToSave ||
           stage == Case::saving;
}

double RemoteViewerModel::downloadFraction() const {
    if (!ready() || !services_.downloadJob) return 0;
    const auto job = services_.downloadJob(shownPhotoId());
    // An unknown or zero size would divide by zero, so it counts as no progress.
    if (!job || job->totalBytes < 1) return 0;
    // Capped, so 1200 bytes received of an expected 1000 give 1.0.
    return std::min(1.0, double(job->receivedBytes) / double(job->totalBytes));
}

QString RemoteViewerModel::saveTitle() const {
    return saving_ ? QStringLiteral("Saving…") : QStringLiteral("Save a Copy…");
}

QString RemoteViewerModel::saveHelp() const {
    return QStringLiteral("Download the original from %1 to this computer").arg(hostName());
}

QString RemoteViewerModel::videoButtonTitle() const {
    return videoPlaying() ? QStringLiteral("Frames") : QStringLiteral("Play");
}

QString RemoteViewerModel::videoButtonSymbol() const {
    return videoPlaying() ? QStringLiteral("square.grid.2x2") : QStringLiteral("play.fill");
}

QString RemoteViewerModel::videoButtonHelp() const {
    return videoPlaying() ? QStringLiteral("Back to the still") : QStringLiteral("Play the video");
}

bool RemoteViewerModel::findSimilarShown() const {
    // Needs a handler in the context as well as a host that can search; findSimilar() relies on
    // this check when it calls the handler.
    return ready() && context_.onFindSimilar && services_.canSearchImages && services_.canSearchImages();
}

QString RemoteViewerModel::findSimilarHelp() const {
    return QStringLiteral("Find visually similar photos on %1").arg(hostName());
}

bool RemoteViewerModel::canEditCollections() const {
    return services_.canEditCollections && services_.canEditCollections();
}

QString RemoteViewerModel::addHelp() const {
    return QStringLiteral("Add this photo to a collection on %1").arg(hostName());
}

bool RemoteViewerModel::moreShown() const {
    // Removing makes sense only when the viewer was opened from a collection.
    return canEditCollections() && context_.collection.has_value();
}

QString RemoteViewerModel::removeTitle() const {
    if (!context_.collection) return {};
    return QStringLiteral("Remove from “%1”").arg(context_.collection->name);
}

// --- Toolbar actions

void RemoteViewerModel::close() {
    assertMainThread(typeName);
    if (onClose_) onClose_();
}

void RemoteViewerModel::previous() {
    assertMainThread(typeName);
    if (previousEnabled()) tasks_.start([this] { return runMove(-1); });
}

void RemoteViewerModel::next() {
    assertMainThread(typeName);
    if (nextEnabled()) tasks_.start([this] { return runMove(1); });
}

ScopedTask<> RemoteViewerModel::runMove(std::int64_t offset) {
    const auto sequence = context_.sequence;
    co_await sequence->move(offset);
    // Moved or refused, a member picked before is not carried on.
    setFrame(std::nullopt);
    // setFrame() alone would leave the photo task on the member just dropped; this keys it to the
    // photo now shown, even when the move was refused.
    showAfresh();
}

void RemoteViewerModel::saveCopy() {
    assertMainThread(typeName);
    if (!ready() || saving_) return;
    // The photo is fixed at the click; paging while the panel is open does not change what gets
    // saved.
    tasks_.start([this, photo = shownPhoto()](CancellationToken token) { return runSave(photo, token); });
}

void RemoteViewerModel::answerMetered(bool allow) {
    assertMainThread(typeName);
    // Taking the pending answer out first makes a second click find nothing, so a question is
    // answered once at most.
    const auto answer = std::exchange(meteredAnswer_, nullptr);
    if (!answer) return;
    // Closed at once; the save goes on at the next turn.
    setMeteredQuestion(std::nullopt);
    answer->setValue(allow);
}

void RemoteViewerModel::setMeteredQuestion(std::optional<QString> text) {
    if (meteredQuestion_ == text) return;
    meteredQuestion_ = std::move(text);
    Q_EMIT meteredQuestionChanged();
}

// Takes the photo by value, since the coroutine outlasts the call and must not hold the caller's
// reference. It publishes the question, then waits until answerMetered() sets the value or the
// token ends the wait.
ScopedTask<bool> RemoteViewerModel::askMetered(PhotoDTO photo, std::int64_t bytes, CancellationToken token) {
    const auto answer = Completion<bool>::make();
    meteredAnswer_ = answer;
    setMeteredQuestion(QString::fromStdString(photo.fileName) + QStringLiteral(" needs ") +
                       formattedByteCount(bytes) + QStringLiteral(" downloaded to save."));
    const bool allow = co_await answer->take(token);
    // answerMetered() has usually taken the pointer already. The comparison keeps a newer
    // question's answer from being dropped here.
    if (meteredAnswer_ == answer) meteredAnswer_.reset();
    setMeteredQuestion(std::nullopt);
    co_return allow;
}

ScopedTask<> RemoteViewerModel::runSave(PhotoDTO photo, CancellationToken token) {
    if (!presenter_) {
        setProblem(QStringLiteral("Couldn't open the save panel."));
        co_return;
    }
    // The host's name may hold "/" or "..": the panel proposes its one-component form.
    PanelPresenter::SaveRequest request;
    request.proposedName = QString::fromStdString(BatchDownload::savedFileName(photo));
    const auto target = co_await presenter_->chooseSaveTarget(request);
    // Closing the panel without a choice leaves everything as it was, an earlier problem text
    // included.
    if (!target || target->empty()) co_return;
    setSaving(true);
    setProblem(std::nullopt);
    std::optional<std::string> failure;
    const std::filesystem::path destination(*target);
    if (services_.saveOriginal) {
        AskMeteredSave ask = [this](const PhotoDTO& asked, std::int64_t bytes,
                                    CancellationToken waiting) -> QCoro::Task<bool> {
            return askMetered(asked, bytes, std::move(waiting));
        };
        // A save can fail in two ways, with a returned text or with an exception, and both end up
        // in the same variable. Cancelling has its own handler ahead of the general one, so it is
        // not reported as a failure.
        try {
            failure = co_await services_.saveOriginal(photo, destination, std::move(ask), token);
        } catch (const CancelledError&) {
            // Its session closed: nothing is left to tell.
            failure.reset();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    setProblem(failure ? std::optional<QString>(QString::fromStdString(*failure)) : std::nullopt);
    setSaving(false);
}

void RemoteViewerModel::toggleVideo() {
    assertMainThread(typeName);
    if (!video_) return;
    if (videoPlaying())
        video_->stop();
    else
        video_->retry();
}

void RemoteViewerModel::findSimilar() {
    assertMainThread(typeName);
    if (!findSimilarShown()) return;
    // Hands over the photo before closing, as the close callback may end the viewer.
    context_.onFindSimilar(shownPhoto());
    close();
}

void RemoteViewerModel::showInLocation() {
    assertMainThread(typeName);
    if (ready() && onShowInLocation_) onShowInLocation_(shownPhoto());
}

// --- Collections

void RemoteViewerModel::addToCollection(std::int64_t collectionID, const QString& name) {
    assertMainThread(typeName);
    // The picker closes even if the edit is then refused because the permission has been
    // withdrawn.
    setShowCollect(false);
    if (!canEditCollections() || !ready()) return;
    // The id is read now, not when the task runs, so paging on does not redirect the edit to
    // another photo.
    tasks_.start([this, photoID = shownPhotoId(), collectionID, name] {
        return runCollectionEdit(addEdit, photoID, collectionID, name);
    });
}

void RemoteViewerModel::createCollection(const QString& name) {
    assertMainThread(typeName);
    setShowCollect(false);
    if (!canEditCollections() || !ready()) return;
    // A new collection has no id yet; the 0 fills the parameter, and the create branch does not
    // read it.
    tasks_.start(
        [this, photoID = shownPhotoId(), name] { return runCollectionEdit(createEdit, photoID, 0, name); });
}

void RemoteViewerModel::removeFromCollection() {
    assertMainThread(typeName);
    if (!canEditCollections() || !ready() || !context_.collection) return;
    // Collection and photo are copied, so the task does not depend on the context while it waits.
    tasks_.start([this, photoID = shownPhotoId(), collection = *context_.collection] {
        return runCollectionEdit(removeEdit, photoID, collection.id, collection.name);
    });
}

ScopedTask<> RemoteViewerModel::runCollectionEdit(int kind, std::int64_t photoID, std::int64_t collectionID,
                                                  QString name) {
    // Read before the waits, because hostName() is empty once the session has gone and the failure
    // message still needs it.
    const std::string host = hostName().toStdString();
    std::shared_ptr<RemoteCollectionWriter> writer = services_.makeWriter ? services_.makeWriter() : nullptr;
    // There is no writer when the session has gone; the edit ends without a message.
    if (!writer) co_return;
    std::optional<QString> confirmation;
    std::exception_ptr failure;
    // Named first: a temporary built inside a co_await expression is freed twice by GCC 12.
    const std::vector<std::int64_t> ids{photoID};
    const std::string collectionName = name.toStdString();
    try {
        if (kind == addEdit) {
            // Returns how many photos were new to the collection. For this one photo, 0 reads
            // "Already in" and 1 reads "Added to".
            const std::int64_t added = co_await writer->addPhotos(ids, collectionID);
            confirmation = (added < 1 ? QStringLiteral("Already in ") : QStringLiteral("Added to ")) + name;
        } else if (kind == createEdit) {
            co_await makeCollectionWithPhotos(collectionName, ids, *writer);
            confirmation = QStringLiteral("Added to ") + name;
        } else {
            co_await writer->removePhotos(ids, collectionID);
            confirmation = QStringLiteral("Removed from ") + name;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Each branch sets the confirmation only after its awaited call has succeeded, so without one
    // there is a stored exception to report.
    if (confirmation)
        confirm(*confirmation);
    else
        setProblem(QString::fromStdString(collectionEditFailureMessage(failure, host)));
}

void RemoteViewerModel::confirm(const QString& text) {
    setCollectToast(text);
    // The wait runs as a task of its own, so the edit is finished while its toast is still
    // showing. If "Removed from A" has replaced "Added to A" by the time the first wait ends, the
    // newer text stays.
    tasks_.start([this, text](CancellationToken token) -> ScopedTask<> {
        co_await services_.time.sleep(toastShownFor, token);
        // Unless a newer one replaced it.
        if (collectToast_ == text) setCollectToast(std::nullopt);
    });
}

}  // namespace pax
