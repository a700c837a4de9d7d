/*
 * Answers the viewer's questions from the library store and turns its strings and images into Qt
 * types. The store is held through a QPointer, so methods that need it test it first and give an
 * empty, false or null answer once it is destroyed. Thumbnail decoding and the file check run on
 * thread pools with copies of what they need, while other asynchronous calls await the store
 * directly. makePhotoViewer joins these services to a new model and wires up the signals that keep
 * it current.
 */
#include "Viewer/LibraryViewerServices.h"

#include "Database/CollectionReads.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewQImage.h"
#include "Previews/ThumbnailCache.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/EditorHandOff.h"
#include "Store/LibraryStore.h"
#include "Store/LibraryViewAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <map>

namespace pax {

namespace {

constexpr int fullImageMaxPixel = 4096;
constexpr std::int64_t tagLimit = 8;
constexpr double tagMinimumScore = 0.13;

// Lower case and without a dot, because preferredEditor looks up the photo's extension by exact
// match. The set is built on the first call and shared by later ones.
const std::set<std::string>& cameraRawExtensions() {
    static const std::set<std::string> extensions{
        "3fr", "arw",  "axr", "cr2", "cr3", "crw", "dcr", "dng", "dxo", "erf", "fff", "iiq", "mos", "mrw",
        "nef", "nefx", "nrw", "orf", "ori", "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw"};
    return extensions;
}

ExecutionContext decodeContext() {
    return ExecutionContext::threadPool(&threadPool(Pool::imageDecode));
}

}  // namespace

LibraryViewerServices::LibraryViewerServices(LibraryStore& store) : store_(&store) {}

bool LibraryViewerServices::hasPreviewStore() const {
    return store_ && store_->previewStore();
}

QCoro::Task<QImage> LibraryViewerServices::thumbnail(std::int64_t photoID, CancellationToken token) {
    if (!store_ || !store_->previewStore()) co_return QImage();
    // These shared pointers are captured by value, so the cache and the previews stay alive on the
    // worker even if the library store is destroyed meanwhile. The lambda must not touch store_,
    // which belongs to the calling thread.
    std::shared_ptr<ThumbnailCache> cache = store_->thumbnailCache().shared_from_this();
    std::shared_ptr<const PreviewStore> previews = store_->previewStore();
    auto load = [cache, previews, photoID, token] {
        const auto image = cache->image(photoID, previews, token);
        // A null QImage stands for a missing thumbnail as well as for a missing preview store; the
        // caller cannot tell them apart.
        return image ? qImageFromPreview(*image) : QImage();
    };
    co_return co_await runIn(decodeContext(), load);
}

// The photo is taken by value so that it lives in the coroutine's own frame; a reference could
// dangle once the caller has moved on during the await.
QCoro::Task<QImage> LibraryViewerServices::fullImage(Photo photo, CancellationToken token) {
    if (!store_) co_return QImage();
    const auto decoded = co_await store_->highResImage(std::move(photo), fullImageMaxPixel, false, token);
    co_return decoded ? qImageFromPreview(*decoded) : QImage();
}

// Finds the photo's archive on the calling thread, then tries the file itself on the blocking
// pool. The answer is true only for a regular file from which one byte can be read, so an empty
// file gives false.
QCoro::Task<bool> LibraryViewerServices::originalOpens(Photo photo) {
    if (!store_ || store_->isPhotosLibraryPhoto(photo)) co_return false;
    const auto& archives = store_->archives();
    const auto archive = std::find_if(archives.begin(), archives.end(),
                                      [&](const Archive& each) { return each.id == photo.archiveId; });
    if (archive == archives.end() || !archive->rootBookmark) co_return false;
    // Copied out of the store's list, since the worker runs while that list may change.
    const Blob bookmark = *archive->rootBookmark;
    // The source path wins when the photo has one; otherwise its ordinary relative path is used.
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    auto check = [bookmark, relative] {
        std::string root;
        try {
            root = SecurityScopedBookmarkStore::resolve(bookmark, false).url;
        } catch (const std::exception&) {
            // A bookmark that cannot be resolved counts as an original that does not open; the
            // exception does not leave the worker.
            return false;
        }
        // Stays in scope until the lambda returns, so it spans both the open and the read below.
        ScopedAccess access(root);
        const auto file = std::filesystem::path(root) / relative;
        // O_NONBLOCK keeps a named pipe with no writer from hanging the open, O_NOCTTY keeps a
        // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return false;
        struct stat status {};
        char first = 0;
        // Tests the open descriptor rather than the path, so the type and the byte belong to the
        // same file. A directory can be opened read-only but fails S_ISREG, and the read is then
        // skipped.
        const bool opens = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::read(fd, &first, 1) == 1;
        ::close(fd);
        return opens;
    };
    co_return co_await runOnPool(Pool::blocking, check);
}

QCoro::Task<std::optional<std::vector<Photo>>> LibraryViewerServices::stackMembers(Photo photo) {
    // A photo outside a stack gives nullopt, which is distinct from a stack with an empty member
    // list.
    if (!store_ || !photo.stackId) co_return std::optional<std::vector<Photo>>();
    co_return co_await store::stackPhotos(*store_, *photo.stackId);
}

QCoro::Task<std::set<std::int64_t>> LibraryViewerServices::collectionIDs(std::int64_t photoID) {
    if (!store_) co_return std::set<std::int64_t>();
    const IDSet ids = co_await store_->collectionIDs(photoID);
    co_return std::set<std::int64_t>(ids.begin(), ids.end());
}

QCoro::Task<std::vector<QString>> LibraryViewerServices::topTags(Photo photo) {
    std::vector<QString> tags;
    if (!store_ || !photo.id) co_return tags;
    // The limit and the minimum score are applied by the store's query; the loop below keeps the
    // order it returns.
    const auto stored = co_await store::topTags(*store_, *photo.id, tagLimit, tagMinimumScore);
    for (const auto& tag : stored) tags.push_back(QString::fromStdString(tag));
    co_return tags;
}

QCoro::Task<bool> LibraryViewerServices::hasXMPSidecar(Photo photo) {
    if (!store_) co_return false;
    co_return co_await store_->hasXMPSidecar(std::move(photo));
}

QCoro::Task<std::optional<ViewerTranscript>> LibraryViewerServices::videoTranscript(Photo photo) {
    using Result = std::optional<ViewerTranscript>;
    // A photo without a video time is not a video frame here and has no transcript.
    if (!store_ || !photo.id || !photo.videoTimeSeconds) co_return Result();
    // A frame's transcript is its video's.
    std::int64_t id = *photo.id;
    // With a map entry from 12 to 9, frame 12 reads the transcript stored under 9. An ID without
    // an entry is looked up as it is.
    if (const auto rep = store_->videoFrameToRep().find(id); rep != store_->videoFrameToRep().end())
        id = rep->second;
    auto stored = co_await store::videoTranscript(*store_, id);
    if (!stored) co_return Result();
    ViewerTranscript transcript;
    transcript.text = QString::fromStdString(stored->text);
    transcript.words = std::move(stored->words);
    co_return transcript;
}

bool LibraryViewerServices::isPhotosLibraryPhoto(const Photo& photo) const {
    return store_ && store_->isPhotosLibraryPhoto(photo);
}

// An unknown archive ID and a destroyed store both give nullopt.
std::optional<QString> LibraryViewerServices::archiveName(std::int64_t archiveID) const {
    if (!store_) return std::nullopt;
    for (const auto& archive : store_->archives())
        if (archive.id == archiveID) return QString::fromStdString(archive.name);
    return std::nullopt;
}

bool LibraryViewerServices::isArchiveOffline(std::int64_t archiveID) const {
    return store_ && store_->offlineArchiveIDs().count(archiveID) > 0;
}

bool LibraryViewerServices::archiveNeedsRelink(std::int64_t archiveID) const {
    return store_ && store_->needsRelinkArchiveIDs().count(archiveID) > 0;
}

std::optional<QString> LibraryViewerServices::videoUnavailableMessage(const Photo& photo) const {
    // Still photos never reach the store's check, so they have no such message.
    if (!store_ || !photo.videoTimeSeconds) return std::nullopt;
    return store_->videoUnavailableMessage(photo);
}

std::vector<ViewerCollection> LibraryViewerServices::collections() const {
    std::vector<ViewerCollection> out;
    if (!store_) return out;
    for (const auto& summary : store_->collections())
        out.push_back({summary.id, QString::fromStdString(summary.name), summary.photoCount});
    return out;
}

QCoro::Task<std::optional<bool>> LibraryViewerServices::toggleCollectionMembership(std::int64_t collectionID,
                                                                                   std::int64_t photoID) {
    // A destroyed store gives nullopt rather than false, so the caller can tell it from a real
    // answer of false.
    if (!store_) co_return std::optional<bool>();
    co_return co_await store_->toggleCollectionMembership(collectionID, photoID);
}

QCoro::Task<std::optional<std::int64_t>> LibraryViewerServices::createCollection(QString name) {
    if (!store_) co_return std::optional<std::int64_t>();
    co_return co_await store_->createCollection(std::move(name));
}

QCoro::Task<> LibraryViewerServices::removePhotoFromCollection(std::int64_t photoID,
                                                               std::int64_t collectionID) {
    if (!store_) co_return;
    // The store's call takes a list, so the single photo is wrapped in one.
    IDList ids;
    ids.push_back(photoID);
    co_await store_->removePhotosFromCollection(std::move(ids), collectionID);
}

// A write the store refused leaves its notice, so the viewer can put the
// former key back.
QCoro::Task<bool> LibraryViewerServices::setKeyPhoto(Photo photo) {
    if (!store_) co_return false;
    co_return co_await store::setKeyPhoto(*store_, std::move(photo));
}

QCoro::Task<> LibraryViewerServices::saveOriginalCopy(Photo photo) {
    if (!store_) co_return;
    co_await store_->saveOriginal(std::move(photo));
}

QCoro::Task<std::optional<std::string>> LibraryViewerServices::originalForSharing(Photo photo) {
    if (!store_) co_return std::optional<std::string>();
    std::vector<Photo> one;
    one.push_back(std::move(photo));
    // One photo goes in, so the first file is the answer; an empty result becomes nullopt.
    const auto files = co_await store_->prepareSharedOriginals(std::move(one));
    if (files.empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(files.front());
}

QCoro::Task<> LibraryViewerServices::revealInFileManager(Photo photo) {
    if (store_) store_->revealOriginal(photo);
    // Nothing is awaited; co_return makes this a coroutine to fit the interface. QCoro tasks start
    // at once, so the reveal has already been requested when the call returns.
    co_return;
}

std::optional<QString> LibraryViewerServices::defaultApplicationName(const QString& fileName) {
    return EditorHandOff::defaultApplicationName(fileName);
}

// Tries the editor chosen in the settings first, then the default one, and gives nullopt when
// neither is installed. Only the default editor can carry the camera RAW mark.
std::optional<ViewerServices::Editor> LibraryViewerServices::preferredEditor(const Photo& photo) const {
    if (!store_) return std::nullopt;
    const auto& chosen = store_->settings().editorBundleID();
    // A chosen editor that has since been uninstalled falls through to the default without
    // changing the setting.
    if (chosen && !chosen->isEmpty() && EditorHandOff::isApplicationInstalled(*chosen))
        return Editor{*chosen, EditorHandOff::applicationNameForBundleID(*chosen), false};
    const QString fallback = QString::fromLatin1(EditorHandOff::defaultApplicationID);
    if (!EditorHandOff::isApplicationInstalled(fallback)) return std::nullopt;
    Editor editor{fallback, defaultApplicationName(QString::fromStdString(photo.fileName)), false};
    // Exactly as stored: a capitalised extension is not taken for camera RAW.
    editor.isCameraRawHandOff = cameraRawExtensions().count(photo.fileExtension) > 0;
    return editor;
}

void LibraryViewerServices::openInEditor(const QString& editorID, const Photo& photo) {
    if (store_) store_->openInEditor(editorID, photo);
}

std::shared_ptr<VideoPlayback> LibraryViewerServices::localVideoPlayback(const Photo& photo) {
    // Null when the store is gone.
    return store_ ? store_->localVideoPlayback(photo) : nullptr;
}

QCoro::Task<std::shared_ptr<VideoPlayback>> LibraryViewerServices::preparePlayback(Photo photo,
                                                                                   CancellationToken token) {
    if (!store_) co_return std::shared_ptr<VideoPlayback>();
    co_return co_await store_->preparePlayback(std::move(photo), std::move(token));
}

QCoro::Task<std::optional<std::string>> LibraryViewerServices::photosPlayerItem(Photo photo) {
    if (!store_) co_return std::optional<std::string>();
    co_return co_await store_->photosPlayerItem(std::move(photo));
}

std::optional<QString> LibraryViewerServices::noticeMessage() const {
    return store_ ? store_->noticeMessage() : std::nullopt;
}

void LibraryViewerServices::setNoticeMessage(std::optional<QString> message) {
    // The message is kept by the store, not here, so other users of the store see it too.
    if (store_) store_->setNoticeMessage(message);
}

std::optional<QString> LibraryViewerServices::busyMessage() const {
    return store_ ? store_->busyMessage() : std::nullopt;
}

bool LibraryViewerServices::showBRAWSupportPrompt() const {
    return store_ && store_->showBRAWSupportPrompt();
}

void LibraryViewerServices::setShowBRAWSupportPrompt(bool show) {
    if (store_) store_->setShowBRAWSupportPrompt(show);
}

bool LibraryViewerServices::isViewerPresented() const {
    return store_ && store_->isViewerPresented();
}

void LibraryViewerServices::setViewerPresented(bool presented) {
    // This flag also lives in the store. makePhotoViewer connects its change signal to the model,
    // so a change made elsewhere reaches the viewer as well.
    if (store_) store_->setIsViewerPresented(presented);
}

// Builds the model on fresh services and connects it before anyone else holds it. The caller owns
// the result; the connections end by themselves when the viewer is destroyed.
std::unique_ptr<PhotoViewerModel> makePhotoViewer(LibraryStore& store, ViewerOpening opening,
                                                  QObject* parent) {
    auto model =
        std::make_unique<PhotoViewerModel>(std::make_shared<LibraryViewerServices>(store), std::move(opening),
                                           standardPlayerFactories(), nullptr, parent);
    PhotoViewerModel* viewer = model.get();
    // The loop compiles only because these signals share one member pointer type; a signal with
    // other parameters needs its own connect.
    for (auto signal : {&LibraryStore::noticeMessageChanged, &LibraryStore::busyMessageChanged,
                        &LibraryStore::showBRAWSupportPromptChanged, &LibraryStore::isViewerPresentedChanged,
                        &LibraryStore::collectionsChanged, &LibraryStore::archivesChanged,
                        &LibraryStore::offlineArchiveIDsChanged, &LibraryStore::needsRelinkArchiveIDsChanged})
        QObject::connect(&store, signal, viewer, &PhotoViewerModel::storeMessagesChanged);
    auto& notices = AppNotifications::instance();
    // The viewer is passed as context object, so Qt drops the connection with it and the captured
    // raw pointer is never used after its deletion. The signal's string is ignored: the viewer
    // learns only that some volume is about to go.
    QObject::connect(&notices, &AppNotifications::volumeWillUnmount, viewer,
                     [viewer](const QString&) { viewer->volumeWillUnmount(); });
    QObject::connect(&notices, &AppNotifications::playbackSourceBecameUnavailable, viewer,
                     [viewer](qint64 archiveID) { viewer->playbackSourceBecameUnavailable(archiveID); });
    return model;
}

}  // namespace pax
