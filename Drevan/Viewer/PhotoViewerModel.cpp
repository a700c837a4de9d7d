/*
 * Holds the state of an open photo viewer: it loads what belongs to the photo on screen, answers
 * the view's questions and runs playback. refreshTasks ties each load to a photo id and restarts
 * it when that id changes, so code that changes the displayed photo has to reach refreshTasks. The
 * displayed photo is the one whose file gave the full image, else the chosen stack frame, else the
 * navigation's current photo. Coroutines that use members after a wait first check that the model
 * still exists. Playback runs through player_ or brawPlayer_, and stopPlayback ends both.
 */
#include "Viewer/PhotoViewerModel.h"

#include "Browse/GridTile.h"
#include "Platform/Clocks.h"
#include "Platform/ErrorText.h"
#include "Sources/ScopedAccess.h"
#include "Store/ViewerNavigation.h"
#include "Viewer/TranscriptModel.h"
#include "Viewer/ViewerText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace pax {

namespace {

// A frame at 0 seconds is a video item too: what counts is that a time is present, not its value.
bool isVideoItem(const Photo& photo) {
    return photo.videoTimeSeconds.has_value();
}

// The extension is compared without a dot and in either case, so "BRAW" matches and ".braw" does
// not.
bool isBRAW(const Photo& photo) {
    return QString::fromStdString(photo.fileExtension).compare(QLatin1String("braw"), Qt::CaseInsensitive) ==
           0;
}

// Clips with these extensions skip localVideoPlayback in prepareNativePlayback and go through
// preparePlayback instead. The extension is lowered first, so "MTS" is found as "mts".
bool needsConversion(const Photo& photo) {
    static const std::set<QString> extensions{"mxf", "m2ts", "mts", "mpg", "mpeg", "ts", "cine"};
    return extensions.count(QString::fromStdString(photo.fileExtension).toLower()) > 0;
}

QCoro::Task<> sleepOnClock(std::chrono::milliseconds span, CancellationToken token) {
    co_await sleepFor(span, token);
}

// A toggle as a change without a value, its direction kept in `added`.
QCoro::Task<> toggleMembership(std::shared_ptr<ViewerServices> services, std::int64_t collectionID,
                               std::int64_t photoID, std::optional<bool>& added) {
    // `added` refers to a local of the awaiting coroutine (runPick or runCreate), whose frame
    // lives until this one is done. If the services throw, it stays empty and the exception
    // travels on to written().
    added = co_await services->toggleCollectionMembership(collectionID, photoID);
}

}  // namespace

// Without a sleeper given, pauses run on the clock. A new current photo restarts the loads, while
// index and loading changes only alter what the getters return and are passed on as they are. The
// closing refreshTasks starts the loads for the photo the viewer opens on, without waiting for a
// signal.
PhotoViewerModel::PhotoViewerModel(std::shared_ptr<ViewerServices> services, ViewerOpening opening,
                                   ViewerPlayerFactories players, Sleeper sleeper, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      opening_(std::move(opening)),
      players_(std::move(players)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(sleepOnClock)),
      transcript_(std::make_unique<TranscriptModel>()) {
    transcript_->setQuery(opening_.transcriptQuery);
    connect(transcript_.get(), &TranscriptModel::seekRequested, this, &PhotoViewerModel::seekFromTranscript);
    auto* navigation = opening_.navigation.get();
    connect(navigation, &ViewerNavigation::currentChanged, this, [this] {
        refreshTasks();
        Q_EMIT changed();
    });
    connect(navigation, &ViewerNavigation::indexChanged, this, &PhotoViewerModel::changed);
    connect(navigation, &ViewerNavigation::isLoadingChanged, this, &PhotoViewerModel::changed);
    refreshTasks();
}

// The loads run detached, so destroying the model does not end them. Their tokens are cancelled
// here, as are those of retries and toast timers (untracked_) and of a playback still being
// prepared.
PhotoViewerModel::~PhotoViewerModel() {
    for (KeyedTask* task :
         {&membershipTask_, &stackTask_, &imagesTask_, &tagsTask_, &editsTask_, &transcriptTask_, &stopTask_})
        if (task->source) task->source->cancel();
    for (auto& source : untracked_) source->cancel();
    if (playbackPreparation_) playbackPreparation_->cancel();
    if (brawPlayer_) brawPlayer_->teardown();
}

// Example: the navigation stands on photo 10, frame 12 was chosen from its stack, and 12 could not
// be read but 14 could. This returns 14, while imagesPhoto returns 12. The reference points into a
// member or the navigation, so a caller that waits or changes the selection takes a copy first.
const Photo& PhotoViewerModel::displayedPhoto() const {
    if (resolvedSource_) return *resolvedSource_;
    if (currentPhoto_) return *currentPhoto_;
    return opening_.navigation->current();
}

const Photo& PhotoViewerModel::imagesPhoto() const {
    return currentPhoto_ ? *currentPhoto_ : opening_.navigation->current();
}

std::optional<std::int64_t> PhotoViewerModel::imagesKey() const {
    return imagesPhoto().id;
}

// ---- keyed tasks ----

void PhotoViewerModel::restart(KeyedTask& task, std::optional<std::int64_t> key, Body body) {
    // With the same key, the running load or its finished result stands, which makes refreshTasks
    // cheap to call at any time.
    if (task.key && *task.key == key) return;
    if (task.source) task.source->cancel();
    // The key is stored before the body runs because loadImages calls refreshTasks from inside its
    // body; with the old key still in place that call would start loadImages again without end.
    task.key = key;
    task.source = std::make_shared<CancellationSource>();
    // A QCoro task starts at the call and runs until its first real wait, and goes on when the
    // returned task is dropped. So each body's opening resets have taken effect when restart
    // returns.
    body(task.source->token());
}

// The order matters, as each body's first part runs within restart. loadStack drops the chosen
// frame before imagesKey is read, and loadImages drops resolvedSource_ before displayedPhoto is
// read. Read earlier, those keys would still name the previous photo.
void PhotoViewerModel::refreshTasks() {
    const auto currentID = opening_.navigation->current().id;
    // The stop task first: a step ends playback before anything else loads.
    restart(stopTask_, currentID, [this](CancellationToken) -> QCoro::Task<> {
        stopPlayback();
        co_return;
    });
    restart(stackTask_, currentID, [this](CancellationToken token) { return loadStack(token); });
    restart(imagesTask_, imagesKey(), [this](CancellationToken token) { return loadImages(token); });
    const auto displayedID = displayedPhoto().id;
    restart(membershipTask_, displayedID, [this](CancellationToken token) { return loadMembership(token); });
    restart(tagsTask_, displayedID, [this](CancellationToken token) { return loadTags(token); });
    restart(editsTask_, displayedID, [this](CancellationToken token) { return checkEdits(token); });
    restart(transcriptTask_, displayedID, [this](CancellationToken token) { return loadTranscript(token); });
}

// Results of a read land only while it is current and the photo it was for is
// still on screen: a slow read of the previous photo never overwrites the
// photo shown now.
QCoro::Task<> PhotoViewerModel::loadMembership(CancellationToken token) {
    const auto id = displayedPhoto().id;
    // A photo without an id can have no stored memberships, so the previous photo's marks are
    // cleared instead of being left in place.
    if (!id) {
        membership_.clear();
        Q_EMIT changed();
        co_return;
    }
    // The pattern of the loads here: `self` turns null if the model is deleted during the wait,
    // and the local `services` keeps the services alive until the read ends. `self` is tested
    // first because the other checks read members.
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto result = co_await services->collectionIDs(*id);
    if (!self || token.isCancelled() || !stillDisplays(id)) co_return;
    membership_ = std::move(result);
    Q_EMIT changed();
}

QCoro::Task<> PhotoViewerModel::loadStack(CancellationToken token) {
    // Moving to another current photo gives up the frame picked in the former stack.
    currentPhoto_.reset();
    hasEdits_ = false;
    // A copy, since the navigation may move on during the wait; its id is compared afterwards to
    // tell whether the answer still applies.
    const Photo photo = opening_.navigation->current();
    // A photo outside a stack has no frames to show, and counts as its own key photo only if it is
    // flagged so.
    if (!photo.stackId) {
        stackFrames_.clear();
        representativeID_ = photo.isRepresentative ? photo.id : std::nullopt;
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT changed();
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto members = co_await services->stackMembers(photo);
    if (!self || token.isCancelled() || opening_.navigation->current().id != photo.id) co_return;
    // No answer is treated as an empty stack. The first flagged frame becomes the key; if none is
    // flagged, representativeID_ stays empty and showsSetKeyPhoto offers the action for any frame
    // that has an id.
    stackFrames_ = members.value_or(std::vector<Photo>{});
    representativeID_.reset();
    for (const auto& frame : stackFrames_)
        if (frame.isRepresentative) {
            representativeID_ = frame.id;
            break;
        }
    Q_EMIT changed();
}

// Runs in stages: clear the former photo's images, show the stored thumbnail, pause, then read the
// full image. The flags are reset here too, because a load that was overtaken returns without
// touching them.
QCoro::Task<> PhotoViewerModel::loadImages(CancellationToken token) {
    resolvedSource_.reset();
    fullImage_ = QImage();
    tinyImage_ = QImage();
    fullLoadFailed_ = false;
    fullLoadDamaged_ = false;
    isLoadingFull_ = false;
    Q_EMIT changed();
    refreshTasks();  // the displayed photo may have changed with resolvedSource
    const Photo photo = imagesPhoto();
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    if (services->hasPreviewStore() && photo.id) {
        QImage thumbnail = co_await services->thumbnail(*photo.id, token);
        if (!self) co_return;
        if (!thumbnail.isNull()) {
            // The token and the key are both checked, so a thumbnail that arrives after a step is
            // dropped and not shown for the wrong photo.
            if (token.isCancelled() || imagesKey() != photo.id) co_return;
            tinyImage_ = std::move(thumbnail);
            Q_EMIT changed();
        }
    }
    // Video frames stop at the thumbnail; their larger picture comes from playback.
    if (isVideoItem(photo)) co_return;
    try {
        // A photo left during this pause is cancelled before its full image is read, so quick
        // stepping does not start a large read for each photo passed.
        co_await sleeper_(fullImagePause, token);
    } catch (const CancelledError&) {
        co_return;
    }
    if (!self || token.isCancelled()) co_return;
    co_await loadFullImage(photo, token);
}

QCoro::Task<> PhotoViewerModel::loadTags(CancellationToken token) {
    const Photo photo = displayedPhoto();
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto result = co_await services->topTags(photo);
    if (!self || token.isCancelled() || !stillDisplays(photo.id)) co_return;
    tags_ = std::move(result);
    Q_EMIT changed();
}

QCoro::Task<> PhotoViewerModel::checkEdits(CancellationToken token) {
    const Photo photo = displayedPhoto();
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    const bool edits = co_await services->hasXMPSidecar(photo);
    if (!self || token.isCancelled()) co_return;
    hasEdits_ = edits;
    Q_EMIT changed();
}

QCoro::Task<> PhotoViewerModel::loadTranscript(CancellationToken token) {
    const Photo photo = displayedPhoto();
    // Cleared before the wait, so the previous clip's words do not stay up while the new ones are
    // read. If no transcript comes back, the panel keeps the empty text and the notice set here.
    transcript_->clearTranscript();
    transcript_->setNotice(services_->videoUnavailableMessage(photo));
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto result = co_await services->videoTranscript(photo);
    if (!self || token.isCancelled() || !stillDisplays(photo.id) || !result) co_return;
    VideoTranscript transcript;
    transcript.text = result->text.toStdString();
    transcript.words = std::move(result->words);
    transcript_->setTranscript(std::move(transcript));
    Q_EMIT changed();
}

// ---- full image ----

QCoro::Task<std::optional<std::pair<Photo, QImage>>> PhotoViewerModel::resolveFullImage(
    Photo photo, CancellationToken token) {
    using Result = std::optional<std::pair<Photo, QImage>>;
    // Tries the photo's own file, then the other members of its stack one at a time, and returns
    // the image with the photo it came from. An empty result means either cancelled or nothing
    // readable, so the caller has to check its token before calling it a failure.
    if (token.isCancelled()) co_return Result();
    auto services = services_;
    QImage image = co_await services->fullImage(photo, token);
    if (!image.isNull()) {
        if (token.isCancelled()) co_return Result();
        co_return Result(std::make_pair(photo, std::move(image)));
    }
    if (token.isCancelled()) co_return Result();
    const auto candidates = co_await services->stackMembers(photo);
    for (const Photo& candidate : candidates.value_or(std::vector<Photo>{})) {
        // The photo itself has just been tried, and video frames are not read as still images. For
        // a stack of 12, 13 and 14 with 12 unreadable and 13 a video frame, the next read is 14.
        if (candidate.id == photo.id || isVideoItem(candidate)) continue;
        if (token.isCancelled()) co_return Result();
        QImage other = co_await services->fullImage(candidate, token);
        if (!other.isNull()) {
            if (token.isCancelled()) co_return Result();
            co_return Result(std::make_pair(candidate, std::move(other)));
        }
    }
    co_return Result();
}

QCoro::Task<> PhotoViewerModel::loadFullImage(std::optional<Photo> given, CancellationToken token) {
    // Without a given photo, as on a retry, the target is whatever imagesPhoto names at the call.
    const Photo target = given ? *given : imagesPhoto();
    fullLoadFailed_ = false;
    fullLoadDamaged_ = false;
    isLoadingFull_ = true;
    Q_EMIT changed();
    QPointer<PhotoViewerModel> self(this);
    auto result = co_await resolveFullImage(target, token);
    // An overtaken load leaves isLoadingFull_ and the failure flags alone, since loadImages has
    // reset them for the photo that replaced this one.
    if (!self || token.isCancelled() || imagesKey() != target.id) co_return;
    if (!result) {
        // A file that opens but does not decode is damaged, not out of reach.
        bool damaged = false;
        if (!services_->isPhotosLibraryPhoto(target) && !services_->isArchiveOffline(target.archiveId) &&
            !services_->archiveNeedsRelink(target.archiveId)) {
            // Asked only when the original ought to be within reach: not in the photo library, its
            // archive online and not in need of relinking. Otherwise a failed read says nothing
            // about damage. This is a second wait, so the same checks follow it.
            damaged = co_await services_->originalOpens(target);
            if (!self || token.isCancelled() || imagesKey() != target.id) co_return;
        }
        fullLoadFailed_ = true;
        fullLoadDamaged_ = damaged;
    } else {
        // The image may come from another stack member, which then becomes the displayed photo.
        // The refreshTasks call below reloads its tags, edits, memberships and transcript, while
        // the images key stays the same and the image is not loaded again.
        resolvedSource_ = result->first;
        fullImage_ = std::move(result->second);
    }
    isLoadingFull_ = false;
    refreshTasks();
    Q_EMIT changed();
}

// The images key has not changed, so restart would skip this load. It runs outside the keyed tasks
// instead, with its source kept in untracked_ for the destructor to cancel.
void PhotoViewerModel::retryFullImage() {
    auto source = std::make_shared<CancellationSource>();
    untracked_.push_back(source);
    loadFullImage(std::nullopt, source->token());
}

// ---- toolbar ----

QString PhotoViewerModel::positionText() const {
    // The index counts from zero: index 0 in a set of 12 reads "1 of 12".
    return QStringLiteral("%1 of %2").arg(opening_.navigation->index() + 1).arg(opening_.navigation->count());
}

bool PhotoViewerModel::canMoveBack() const {
    return opening_.navigation->canMoveBack();
}

bool PhotoViewerModel::canMoveForward() const {
    return opening_.navigation->canMoveForward();
}

QString PhotoViewerModel::fileName() const {
    return QString::fromStdString(displayedPhoto().fileName);
}

QString PhotoViewerModel::stackSizeText() const {
    // A single photo is not presented as a stack. Five members read "5 frames" for a video and "5
    // in stack" otherwise.
    if (stackFrames_.size() < 2) return {};
    return QStringLiteral("%1%2").arg(qint64(stackFrames_.size())).arg(isVideo() ? " frames" : " in stack");
}

void PhotoViewerModel::setFullscreen(bool on) {
    if (isFullscreen_ == on) return;
    isFullscreen_ = on;
    Q_EMIT changed();
}

QString PhotoViewerModel::collectSymbol() const {
    return membership_.empty() ? QStringLiteral("rectangle.stack.badge.plus")
                               : QStringLiteral("rectangle.stack.fill.badge.plus");
}

bool PhotoViewerModel::isVideo() const {
    return isVideoItem(displayedPhoto());
}

bool PhotoViewerModel::isBRAWVideo() const {
    return isVideo() && isBRAW(displayedPhoto());
}

bool PhotoViewerModel::showsOpenInEditor() const {
    return !isVideo() && services_->preferredEditor(displayedPhoto()).has_value();
}

// Three cases: no preferred editor gives the bare "Open", a named editor is named, and an editor
// without a name gets the general wording.
QString PhotoViewerModel::openInEditorTitle() const {
    const auto editor = services_->preferredEditor(displayedPhoto());
    if (!editor) return QStringLiteral("Open");
    if (editor->name) return QStringLiteral("Open in ") + *editor->name;
    return QStringLiteral("Open in Editor");
}

QString PhotoViewerModel::openInEditorSymbol() const {
    const auto editor = services_->preferredEditor(displayedPhoto());
    return editor && editor->isCameraRawHandOff ? QStringLiteral("camera.aperture")
                                                : QStringLiteral("paintbrush");
}

bool PhotoViewerModel::showsLocationActions() const {
    return !services_->isPhotosLibraryPhoto(displayedPhoto());
}

bool PhotoViewerModel::showsSetKeyPhoto() const {
    const Photo& photo = displayedPhoto();
    return photo.stackId.has_value() && photo.id != representativeID_;
}

QString PhotoViewerModel::removeFromCollectionTitle() const {
    if (!opening_.collection) return {};
    return QStringLiteral("Remove from “%1”").arg(opening_.collection->name);
}

void PhotoViewerModel::close() {
    // Closing works in two steps: from fullscreen it only returns to the normal view, and the next
    // call closes the viewer through onClose.
    if (isFullscreen_) {
        setFullscreen(false);
        return;
    }
    if (opening_.onClose) opening_.onClose();
}

void PhotoViewerModel::toggleInfo() {
    showInfo_ = !showInfo_;
    Q_EMIT changed();
}

QCoro::Task<bool> PhotoViewerModel::step(int offset) {
    QPointer<PhotoViewerModel> self(this);
    auto navigation = opening_.navigation;
    const bool moved = co_await navigation->move(offset);
    // The navigation's own signal may already have restarted the loads; since they are keyed, the
    // second refreshTasks does nothing for ids that did not change. The result is returned even if
    // the model went during the move, as it is a local by then.
    if (moved && self) {
        currentPhoto_.reset();
        refreshTasks();
        Q_EMIT changed();
    }
    co_return moved;
}

void PhotoViewerModel::share() {
    runShare();
}

QCoro::Task<> PhotoViewerModel::runShare() {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    const auto path = co_await services->originalForSharing(displayedPhoto());
    // Without a path nothing is requested. Otherwise the path waits in shareItems_ until the
    // receiver of shareRequested collects it with takeShareItems.
    if (!self || !path) co_return;
    shareItems_ = std::vector<std::string>{*path};
    Q_EMIT shareRequested();
}

QStringList PhotoViewerModel::takeShareItems() {
    QStringList items;
    if (!shareItems_) return items;
    for (const auto& path : *shareItems_) items << QString::fromStdString(path);
    // The items are handed out once; a second call returns an empty list.
    shareItems_.reset();
    return items;
}

void PhotoViewerModel::copyFiles(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    // With nothing to copy, the clipboard keeps what it holds.
    if (urls.isEmpty()) return;
    auto* data = new QMimeData;
    data->setUrls(urls);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void PhotoViewerModel::playOrShowFrames() {
    if (isPlayingVideo_)
        stopPlayback();
    else
        startVideoPlayback();
}

void PhotoViewerModel::openInEditor() {
    const Photo photo = displayedPhoto();
    if (const auto editor = services_->preferredEditor(photo)) services_->openInEditor(editor->id, photo);
}

void PhotoViewerModel::showInLocation() {
    if (opening_.onOpenFileLocation) opening_.onOpenFileLocation(displayedPhoto());
}

void PhotoViewerModel::findSimilar() {
    if (opening_.onFindSimilar) opening_.onFindSimilar(displayedPhoto());
}

void PhotoViewerModel::download() {
    auto services = services_;
    services->saveOriginalCopy(displayedPhoto());
}

void PhotoViewerModel::showInFileManager() {
    auto services = services_;
    services->revealInFileManager(displayedPhoto());
}

void PhotoViewerModel::setKeyPhoto() {
    const Photo photo = displayedPhoto();
    // The former key is saved before it is overwritten, as runSetKeyPhoto needs it to undo a
    // refused write.
    const auto former = representativeID_;
    representativeID_ = photo.id;
    Q_EMIT changed();
    runSetKeyPhoto(photo, former);
}

// The key shows at once; a write the store refused puts the former key back
// (the store's notice says why), unless another choice came meanwhile.
QCoro::Task<> PhotoViewerModel::runSetKeyPhoto(Photo photo, std::optional<std::int64_t> former) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    const bool written = co_await services->setKeyPhoto(photo);
    // Example: the key is 3, then 5 is chosen and soon after 7. A refusal for 5 finds 7 in place
    // and changes nothing; had 5 still been there, 3 would return.
    if (!self || written || representativeID_ != photo.id) co_return;
    representativeID_ = former;
    Q_EMIT changed();
}

// ---- collections ----

QVariantList PhotoViewerModel::collectionRows() const {
    QVariantList rows;
    for (const auto& collection : services_->collections()) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), qint64(collection.id));
        row.insert(QStringLiteral("name"), collection.name);
        row.insert(QStringLiteral("photoCount"), qint64(collection.photoCount));
        row.insert(QStringLiteral("isMember"), membership_.count(collection.id) > 0);
        rows << row;
    }
    return rows;
}

void PhotoViewerModel::pickCollection(qint64 collectionID) {
    const auto all = services_->collections();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.id == collectionID; });
    if (found == all.end()) return;
    // The photo id is fixed at the click, so stepping on while the change is being written does
    // not move the change to another photo.
    const auto id = displayedPhoto().id;
    if (!id) return;
    runPick(*found, *id);
}

// Toggles through written(), reads the marks again, then shows the toast. The collection is passed
// by value because the list it was found in is gone once pickCollection returns.
QCoro::Task<> PhotoViewerModel::runPick(ViewerCollection collection, std::int64_t photoID) {
    QPointer<PhotoViewerModel> self(this);
    std::optional<bool> added;
    if (!co_await written(toggleMembership(services_, collection.id, photoID, added), photoID)) co_return;
    if (!self || !added) co_return;
    co_await runMembershipReload(photoID);
    if (!self) co_return;
    showCollectToast((*added ? QStringLiteral("Added to ") : QStringLiteral("Removed from ")) +
                     collection.name);
}

void PhotoViewerModel::createCollectionWithPhoto(const QString& name) {
    const auto id = displayedPhoto().id;
    const QString trimmed = name.trimmed();
    // A name of spaces alone is ignored, as is a photo without an id, which could not be added.
    if (!id || trimmed.isEmpty()) return;
    runCreate(trimmed, *id);
}

QCoro::Task<> PhotoViewerModel::runCreate(QString name, std::int64_t photoID) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    std::optional<std::int64_t> collectionID;
    try {
        // A failed creation ends here with a notice. The addition that follows is a change of its
        // own with its own refusal, reported by written().
        collectionID = co_await services->createCollection(name);
    } catch (const std::exception& error) {
        // Said over the viewer, as its other notices are.
        if (self) services->setNoticeMessage(userText(error));
        co_return;
    }
    if (!self || !collectionID) co_return;
    // Made but left empty when the addition is refused: the picker lists it unmarked.
    std::optional<bool> added;
    if (!co_await written(toggleMembership(services, *collectionID, photoID, added), photoID)) co_return;
    if (!self) co_return;
    co_await runMembershipReload(photoID);
    if (!self) co_return;
    showCollectToast(QStringLiteral("Added to ") + name);
}

void PhotoViewerModel::removeFromCurrentCollection() {
    const auto id = displayedPhoto().id;
    if (!id || !opening_.collection) return;
    runRemove(*opening_.collection, *id);
}

QCoro::Task<> PhotoViewerModel::runRemove(ViewerCollection collection, std::int64_t photoID) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    if (!co_await written(services->removePhotoFromCollection(photoID, collection.id), photoID)) co_return;
    if (!self) co_return;
    co_await runMembershipReload(photoID);
    if (!self) co_return;
    showCollectToast(QStringLiteral("Removed from ") + collection.name);
}

// False when the library refused the change (or the viewer went meanwhile).
// A refusal shows no toast: its reason goes into the viewer's notice (as a
// refused create's does), and the marks are read again, so that the picker
// and the collect button show what is stored, not what was asked.
QCoro::Task<bool> PhotoViewerModel::written(QCoro::Task<> change, std::int64_t photoID) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    std::optional<QString> refused;
    try {
        // The change has already begun when it is handed in, since a QCoro task starts at the
        // call. An exception it threw is kept in the task and comes out at this co_await, which is
        // why the try block around it catches refusals.
        co_await std::move(change);
    } catch (const std::exception& error) {
        refused = userText(error);
    }
    if (!self) co_return false;
    if (!refused) co_return true;
    services->setNoticeMessage(std::move(refused));
    co_await runMembershipReload(photoID);
    co_return false;
}

// The set re-read after a change is applied only while that photo is still
// shown: a late answer for the previous photo would mark the wrong rows.
QCoro::Task<> PhotoViewerModel::runMembershipReload(std::int64_t photoID) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto ids = co_await services->collectionIDs(photoID);
    if (!self || displayedPhoto().id != photoID) co_return;
    membership_ = std::move(ids);
    Q_EMIT changed();
}

void PhotoViewerModel::showCollectToast(const QString& text) {
    collectToast_ = text;
    Q_EMIT changed();
    runToastTimer(++toastGeneration_);
}

// Each toast's timer clears whatever toast shows when it ends, as the first
// timer of two quick toasts ends the second early.
QCoro::Task<> PhotoViewerModel::runToastTimer(std::uint64_t) {
    QPointer<PhotoViewerModel> self(this);
    auto source = std::make_shared<CancellationSource>();
    untracked_.push_back(source);
    auto sleeper = sleeper_;
    try {
        co_await sleeper(toastDuration, source->token());
    } catch (const CancelledError&) {
    }
    if (!self) co_return;
    collectToast_.reset();
    Q_EMIT changed();
}

void PhotoViewerModel::selectTag(const QString& tag) {
    if (opening_.onSelectTag) opening_.onSelectTag(tag);
}

// ---- media area ----

QString PhotoViewerModel::mediaMode() const {
    // Order decides: playback covers the images, and an image covers a failure. A failed full load
    // with a thumbnail therefore stays "image" and is explained by failureBarReason; "failed" is
    // left for when there is no picture to show.
    if (isVideo() && isPlayingVideo_ && brawPlayer_) return QStringLiteral("braw");
    if (isVideo() && isPlayingVideo_ && player_) return QStringLiteral("player");
    if (!fullImage_.isNull() || !tinyImage_.isNull()) return QStringLiteral("image");
    if (fullLoadFailed_) return QStringLiteral("failed");
    return QStringLiteral("spinner");
}

QImage PhotoViewerModel::image() const {
    return fullImage_.isNull() ? tinyImage_ : fullImage_;
}

qint64 PhotoViewerModel::imagePhotoID() const {
    // -1 stands for no photo, the same value PhotoCanvas starts with.
    return displayedPhoto().id.value_or(-1);
}

QString PhotoViewerModel::statusCaption() const {
    // Shown only while a thumbnail stands in for the image being loaded; with no thumbnail,
    // mediaMode already gives the spinner.
    if (!isLoadingFull_ || !fullImage_.isNull() || tinyImage_.isNull()) return {};
    // The photo library's originals are read from this computer like any other.
    return QStringLiteral("Loading full resolution…");
}

QString PhotoViewerModel::failureBarReason() const {
    // Only for a failure behind a visible thumbnail. With no thumbnail, mediaMode is "failed" and
    // loadFailedReason supplies the text.
    if (!fullLoadFailed_ || !fullImage_.isNull() || tinyImage_.isNull()) return {};
    const Photo& photo = displayedPhoto();
    if (services_->isPhotosLibraryPhoto(photo))
        return QStringLiteral("Couldn't read the full image from the photo library.");
    return viewer::missingOriginalMessage(services_->isArchiveOffline(photo.archiveId),
                                          services_->archiveNeedsRelink(photo.archiveId), fullLoadDamaged_);
}

QString PhotoViewerModel::loadFailedReason() const {
    const Photo& photo = displayedPhoto();
    if (services_->isPhotosLibraryPhoto(photo))
        return QStringLiteral("The photo library's file couldn't be read.");
    return viewer::missingOriginalMessage(services_->isArchiveOffline(photo.archiveId),
                                          services_->archiveNeedsRelink(photo.archiveId), fullLoadDamaged_);
}

QString PhotoViewerModel::loadFailedSymbol() const {
    return services_->isPhotosLibraryPhoto(displayedPhoto())
               ? QStringLiteral("icloud.slash")
               : QStringLiteral("externaldrive.trianglebadge.exclamationmark");
}

QVariantList PhotoViewerModel::stackFrameList() const {
    QVariantList frames;
    const auto displayedID = displayedPhoto().id;
    for (const Photo& frame : stackFrames_) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), frame.id ? QVariant(qint64(*frame.id)) : QVariant());
        entry.insert(QStringLiteral("fileName"), QString::fromStdString(frame.fileName));
        entry.insert(QStringLiteral("isCurrent"), frame.id == displayedID);
        // Compared with representativeID_ and not with the frame's own flag, so a key set by
        // setKeyPhoto is marked at once, before the store has answered.
        entry.insert(QStringLiteral("isRepresentative"), frame.id == representativeID_);
        entry.insert(QStringLiteral("timestamp"),
                     frame.videoTimeSeconds
                         ? formatDurationMinutesSeconds(*frame.videoTimeSeconds).value_or(QString())
                         : QString());
        frames << entry;
    }
    return frames;
}

QCoro::Task<QImage> PhotoViewerModel::frameThumbnail(std::int64_t photoID, CancellationToken token) {
    // The coroutine holds its own reference to the services, so the read can finish after the
    // model is gone. No member is used after the wait, so no `self` check is needed.
    const auto services = services_;
    auto reading = services->thumbnail(photoID, std::move(token));
    co_return co_await std::move(reading);
}

bool PhotoViewerModel::showsStackStrip() const {
    return stackFrames_.size() >= 2 && !isFullscreen_ && services_->hasPreviewStore();
}

// ---- information column ----

QVariantList PhotoViewerModel::infoSections() const {
    const Photo& photo = displayedPhoto();
    const bool photosLibrary = services_->isPhotosLibraryPhoto(photo);
    QVariantList sections;
    auto add = [&](const QString& title, const QStringList& lines) {
        QVariantMap section;
        section.insert(QStringLiteral("title"), title);
        section.insert(QStringLiteral("lines"), lines);
        sections << section;
    };
    add(QStringLiteral("Source"),
        viewer::sourceLines(photo, photosLibrary, services_->archiveName(photo.archiveId)));
    // Camera and Exposure appear only when there is something to say, while Source and File are
    // always listed. The lens is shown under the camera, so without a camera line it is left out.
    if (const auto camera = viewer::cameraLine(photo)) {
        QStringList lines{*camera};
        if (photo.lensModel) lines << QString::fromStdString(*photo.lensModel);
        add(QStringLiteral("Camera"), lines);
    }
    if (const auto exposure = viewer::exposureLines(photo); !exposure.isEmpty())
        add(QStringLiteral("Exposure"), exposure);
    add(QStringLiteral("File"), viewer::fileLines(photo, photosLibrary));
    return sections;
}

QStringList PhotoViewerModel::tags() const {
    QStringList list;
    for (const auto& tag : tags_) list << tag;
    return list;
}

QObject* PhotoViewerModel::transcriptObject() const {
    return transcript_.get();
}

// ---- store messages ----

QString PhotoViewerModel::noticeMessage() const {
    return services_->noticeMessage().value_or(QString());
}

bool PhotoViewerModel::showsNotice() const {
    // A notice is drawn here only while the services count the viewer as presented, which
    // viewerDidAppear and viewerDidDisappear record.
    return services_->noticeMessage().has_value() && services_->isViewerPresented();
}

bool PhotoViewerModel::showsBRAWPrompt() const {
    return services_->showBRAWSupportPrompt() && services_->isViewerPresented();
}

QString PhotoViewerModel::busyMessage() const {
    return services_->busyMessage().value_or(QString());
}

void PhotoViewerModel::dismissNotice() {
    if (services_->noticeMessage()) services_->setNoticeMessage(std::nullopt);
    Q_EMIT changed();
}

void PhotoViewerModel::getBRAWSupport() {
    services_->setShowBRAWSupportPrompt(false);
    // The prompt is already closed at this point; without an openURL hook, closing it is all that
    // happens.
    if (openURL) openURL(QStringLiteral("https://www.blackmagicdesign.com") + brawSupportPath());
    Q_EMIT changed();
}

void PhotoViewerModel::dismissBRAWPrompt() {
    if (services_->showBRAWSupportPrompt()) services_->setShowBRAWSupportPrompt(false);
    Q_EMIT changed();
}

void PhotoViewerModel::viewerDidAppear() {
    if (!services_->isViewerPresented()) services_->setViewerPresented(true);
    Q_EMIT changed();
}

void PhotoViewerModel::viewerDidDisappear() {
    if (services_->isViewerPresented()) services_->setViewerPresented(false);
    stopPlayback();
}

void PhotoViewerModel::volumeWillUnmount() {
    // Which volume is leaving is not passed in, so playback ends whatever it reads from; an open
    // file can keep a volume from unmounting.
    stopPlayback();
}

void PhotoViewerModel::playbackSourceBecameUnavailable(std::int64_t archiveID) {
    // An archive other than the displayed photo's does not interrupt playback.
    if (archiveID == displayedPhoto().archiveId) stopPlayback();
}

// ---- playback ----

void PhotoViewerModel::playerFailed(const QString& reason) {
    QString text = QStringLiteral("This video couldn't be played on this computer.");
    if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
    // stopPlayback clears playbackFailure_, so the message is stored after it; in the other order
    // the failure would never show.
    stopPlayback();
    playbackFailure_ = text;
    Q_EMIT changed();
}

// Can be called with nothing playing. The preparation is cancelled first, so a playback that
// becomes ready later starts no player. The players go before videoPlayback_, which supplied their
// URL, so that it is not released while one may still read from it.
void PhotoViewerModel::stopPlayback() {
    if (playbackPreparation_) {
        playbackPreparation_->cancel();
        playbackPreparation_.reset();
    }
    if (player_) {
        player_->pause();
        player_.reset();
    }
    if (brawPlayer_) {
        brawPlayer_->teardown();
        brawPlayer_.reset();
    }
    videoPlayback_.reset();
    isPlayingVideo_ = false;
    playbackFailure_.clear();
    transcript_->setCurrentWord(std::nullopt);
    Q_EMIT changed();
}

// Starting by hand makes the transcript follow again. An existing BRAW player is prepared from 0,
// while an existing player_ goes on with play(). Without a player, the way in depends on the
// photo: BRAW, photo library or an ordinary file.
void PhotoViewerModel::startVideoPlayback() {
    transcript_->setFollowsPlayback(true);
    const Photo photo = displayedPhoto();
    if (isBRAWVideo()) {
        if (brawPlayer_) {
            isPlayingVideo_ = true;
            brawPlayer_->prepare(0, true);
            Q_EMIT changed();
        } else {
            prepareBRAWPlayback(photo, true, 0);
        }
        return;
    }
    if (player_) {
        isPlayingVideo_ = true;
        player_->play();
        Q_EMIT changed();
        return;
    }
    if (services_->isPhotosLibraryPhoto(photo)) {
        playPhotosLibraryVideo(std::nullopt);
        return;
    }
    prepareNativePlayback(photo, std::nullopt, true);
}

void PhotoViewerModel::prepareBRAWPlayback(const Photo& photo, bool autoplay, double startTime) {
    if (services_->videoUnavailableMessage(photo)) return;
    if (playbackPreparation_) {
        playbackPreparation_->cancel();
        playbackPreparation_.reset();
    }
    // A clip that can be played from where it lies starts within this call; otherwise
    // runPreparation fetches it and starts the player later.
    if (auto playback = services_->localVideoPlayback(photo)) {
        startBRAWPlayer(std::move(playback), autoplay, startTime);
        return;
    }
    playbackPreparation_ = std::make_shared<CancellationSource>();
    runPreparation(photo, opening_.navigation->current().id, true, startTime, autoplay, playbackPreparation_);
}

void PhotoViewerModel::startBRAWPlayer(std::shared_ptr<VideoPlayback> playback, bool autoplay,
                                       double startTime) {
    if (!players_.braw) return;
    // Kept as a member so that the playback behind the URL lasts as long as the player that reads
    // it.
    videoPlayback_ = std::move(playback);
    QPointer<PhotoViewerModel> self(this);
    brawPlayer_ = players_.braw(videoPlayback_->url(), [self](double t) {
        if (self) self->followPlayback(t);
    });
    isPlayingVideo_ = true;
    Q_EMIT changed();
    if (brawPlayer_) brawPlayer_->prepare(startTime, autoplay);
}

// An empty startTime means no seek at all, which differs from a seek to 0. A preparation still
// running is cancelled first, so two clips never compete to become the player.
void PhotoViewerModel::prepareNativePlayback(const Photo& photo, std::optional<double> startTime,
                                             bool autoplay) {
    if (playbackPreparation_) {
        playbackPreparation_->cancel();
        playbackPreparation_.reset();
    }
    if (!needsConversion(photo))
        if (auto playback = services_->localVideoPlayback(photo)) {
            startNativePlayer(std::move(playback), startTime, autoplay);
            return;
        }
    // A new source for each preparation: besides cancelling, it identifies the preparation when
    // runPreparation ends.
    playbackPreparation_ = std::make_shared<CancellationSource>();
    runPreparation(photo, opening_.navigation->current().id, false, startTime, autoplay,
                   playbackPreparation_);
}

QCoro::Task<> PhotoViewerModel::runPreparation(Photo photo, std::optional<std::int64_t> currentID, bool braw,
                                               std::optional<double> startTime, bool autoplay,
                                               std::shared_ptr<CancellationSource> source) {
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    auto playback = co_await services->preparePlayback(photo, source->token());
    if (!self) co_return;
    // The navigation's current id is compared, not the displayed one, so choosing another frame of
    // the same stack does not discard the clip being prepared.
    const bool current = !source->token().isCancelled() && opening_.navigation->current().id == currentID;
    if (current && playback) {
        if (braw)
            startBRAWPlayer(std::move(playback), autoplay, startTime.value_or(0));
        else
            startNativePlayer(std::move(playback), startTime, autoplay);
    }
    // Clears only its own source. If preparation A was replaced by B, A ends here with B in the
    // member and leaves it, so that B can still be cancelled.
    if (playbackPreparation_ == source) playbackPreparation_.reset();
}

void PhotoViewerModel::startNativePlayer(std::shared_ptr<VideoPlayback> playback,
                                         std::optional<double> startTime, bool autoplay) {
    // The URL is copied out first, since the next line moves `playback` away.
    const std::string url = playback->url();
    videoPlayback_ = std::move(playback);
    startPlayerOnFile(url, startTime, autoplay);
}

void PhotoViewerModel::startPlayerOnFile(const std::string& url, std::optional<double> startTime,
                                         bool autoplay) {
    QPointer<PhotoViewerModel> self(this);
    if (players_.video)
        player_ = players_.video(url, [self](double t) {
            if (self) self->followPlayback(t);
        });
    // No player could be made: playerFailed with an empty reason shows the general sentence alone.
    if (!player_) {
        playerFailed({});
        return;
    }
    // The pointer is only compared, never followed, since the player may be gone when the queued
    // call runs. The call is queued because playerFailed destroys the player, which must not
    // happen while that player is still emitting `failed`.
    const ViewerVideoPlayer* made = player_.get();
    connect(player_.get(), &ViewerVideoPlayer::failed, this, [this, made](const QString& reason) {
        // Later, outside the player's own call; only while it is still the player.
        QMetaObject::invokeMethod(
            this,
            [this, made, reason] {
                if (player_.get() == made) playerFailed(reason);
            },
            Qt::QueuedConnection);
    });
    playbackFailure_.clear();
    isPlayingVideo_ = true;
    Q_EMIT changed();
    // A start time before the clip is raised to 0, so -0.2 seeks to 0. With a time but no autoplay
    // the player seeks and stays paused, as for a chosen frame; with neither, it is only made.
    if (startTime) {
        if (autoplay)
            player_->seekAndPlay(std::max(*startTime, 0.0));
        else
            player_->seekPaused(std::max(*startTime, 0.0));
    } else if (autoplay) {
        player_->play();
    }
}

QCoro::Task<> PhotoViewerModel::playPhotosLibraryVideo(std::optional<double> startTime) {
    const Photo photo = displayedPhoto();
    QPointer<PhotoViewerModel> self(this);
    auto services = services_;
    const auto file = co_await services->photosPlayerItem(photo);
    // Fetching the file may take a while, so the result is dropped if another photo is displayed
    // by then.
    if (!self || !file || displayedPhoto().id != photo.id) co_return;
    if (!startTime && !isVideo()) co_return;
    startPlayerOnFile(*file, startTime, true);
}

// Finds the photo whose file is opened for a chosen frame: the first flagged member of the loaded
// stack, else the displayed photo. The reference may point into stackFrames_; runPreparation takes
// its photo by value, so it is not held across a wait.
const Photo& PhotoViewerModel::frameSource() const {
    for (const Photo& frame : stackFrames_)
        if (frame.isRepresentative) return frame;
    return displayedPhoto();
}

void PhotoViewerModel::selectStackFrame(const Photo& frame) {
    // The navigation does not move here, so refreshTasks leaves the stop and stack tasks alone:
    // playback goes on, and `frame`, which may refer to an element of stackFrames_, stays valid
    // below.
    currentPhoto_ = frame;
    refreshTasks();
    Q_EMIT changed();
    if (!frame.videoTimeSeconds) return;
    const double t = *frame.videoTimeSeconds;
    if (!isBRAW(frame)) {
        // With a player open, a frame at 12.5 seconds is a paused seek to 12.5. Otherwise the clip
        // is prepared first and opens paused at that time.
        if (player_) {
            isPlayingVideo_ = true;
            player_->seekPaused(t);
            Q_EMIT changed();
        } else {
            prepareNativePlayback(frameSource(), t, false);
        }
        return;
    }
    if (brawPlayer_)
        brawPlayer_->seek(t, false);
    else
        prepareBRAWPlayback(frameSource(), false, t);
}

void PhotoViewerModel::selectStackFrameAt(int index) {
    // The negative case is tested before the cast, which would turn -1 into a huge index.
    if (index >= 0 && std::size_t(index) < stackFrames_.size())
        selectStackFrame(stackFrames_[std::size_t(index)]);
}

void PhotoViewerModel::showNextStackFrame() {
    if (stackFrames_.size() <= 1) return;
    const auto displayedID = displayedPhoto().id;
    std::size_t at = 0;
    for (std::size_t i = 0; i < stackFrames_.size(); ++i)
        if (stackFrames_[i].id == displayedID) {
            at = i;
            break;
        }
    // Wraps round: with three frames, the one after index 2 is (2 + 1) % 3 = 0. If the displayed
    // photo is not in the list, `at` stays 0 and the second frame is chosen.
    selectStackFrame(stackFrames_[(at + 1) % stackFrames_.size()]);
}

void PhotoViewerModel::playOrShowNextFrame() {
    if (isVideo())
        startVideoPlayback();
    else
        showNextStackFrame();
}

void PhotoViewerModel::followPlayback(double seconds) {
    transcript_->followPlayback(seconds);
}

void PhotoViewerModel::markWordAt(double seconds) {
    transcript_->markWordAt(seconds);
}

// A click on a word makes the transcript follow again and marks the word before the seek, so the
// highlight does not wait for the player to report its time. An open player seeks and plays;
// otherwise one is prepared with `t` as its start. A clip that is unavailable is left alone, its
// message already set as the transcript's notice by loadTranscript.
void PhotoViewerModel::seekFromTranscript(double t) {
    const Photo photo = displayedPhoto();
    if (services_->videoUnavailableMessage(photo)) return;
    if (isBRAWVideo()) {
        transcript_->setFollowsPlayback(true);
        markWordAt(t);
        if (brawPlayer_)
            brawPlayer_->seek(t, true);
        else
            prepareBRAWPlayback(photo, true, t);
        return;
    }
    if (player_) {
        transcript_->setFollowsPlayback(true);
        markWordAt(t);
        isPlayingVideo_ = true;
        player_->seekAndPlay(t);
        Q_EMIT changed();
        return;
    }
    if (services_->isPhotosLibraryPhoto(photo))
        playPhotosLibraryVideo(t);
    else
        prepareNativePlayback(photo, t, true);
}

}  // namespace pax
