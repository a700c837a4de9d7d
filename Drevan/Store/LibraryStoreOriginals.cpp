// The store's work with original files: LibraryOriginals's, handed on.

#include "Store/LibraryOriginals.h"

namespace pax {

// Like the other calls through originals_ below, this needs originals_ to be set already.
bool LibraryStore::isPhotosLibraryPhoto(const Photo& photo) const {
    return originals_->isPhotosLibraryPhoto(photo);
}

// Not a coroutine itself: it passes back the task that LibraryOriginals made, so awaiting or
// dropping the result acts directly on that task. The list is taken by value and moved on, which
// leaves the caller free to change its own list afterwards.
ScopedTask<> LibraryStore::exportOriginals(std::vector<Photo> photos) {
    return originals_->exportOriginals(std::move(photos));
}

// Returns nothing to await, unlike exportOriginals, so a caller can't learn from this call when
// the export ends or whether it worked.
void LibraryStore::startOriginalsExport(QString label, std::vector<Photo> photos, std::string destination) {
    originals_->startOriginalsExport(std::move(label), std::move(photos), std::move(destination));
}

// The result is optional, so callers must handle the case where no path comes back. allowNetwork
// is handed on unchanged.
ScopedTask<std::optional<std::string>> LibraryStore::exportPhotosItemToTemp(Photo photo, bool allowNetwork) {
    return originals_->exportPhotosItemToTemp(std::move(photo), allowNetwork);
}

ScopedTask<std::optional<std::string>> LibraryStore::exportPhotosVideoToTemp(Photo photo, bool allowNetwork) {
    return originals_->exportPhotosVideoToTemp(std::move(photo), allowNetwork);
}

ScopedTask<std::optional<std::string>> LibraryStore::photosPlayerItem(Photo photo) {
    return originals_->photosPlayerItem(std::move(photo));
}

ScopedTask<std::optional<std::string>> LibraryStore::originalFileURL(Photo photo) {
    return originals_->originalFileURL(std::move(photo));
}

ScopedTask<std::vector<std::string>> LibraryStore::prepareSharedOriginals(std::vector<Photo> photos) {
    return originals_->prepareSharedOriginals(std::move(photos));
}

ScopedTask<> LibraryStore::saveOriginal(Photo photo) {
    return originals_->saveOriginal(std::move(photo));
}

void LibraryStore::releaseShareAccesses() {
    originals_->releaseShareAccesses();
}

// Calls a static function and does not touch originals_, so it works even before that is set. The
// same goes for saveDestination.
std::string LibraryStore::detectedImageExtension(const Blob& bytes) {
    return LibraryOriginals::detectedImageExtension(bytes);
}

std::string LibraryStore::saveDestination(const std::string& chosen,
                                          const std::optional<std::string>& source) {
    return LibraryOriginals::saveDestination(chosen, source);
}

ScopedTask<> LibraryStore::chooseCollectionExportDestination(std::int64_t collectionID, QString name,
                                                             std::int64_t photoCount) {
    return originals_->chooseCollectionExportDestination(collectionID, std::move(name), photoCount);
}

ScopedTask<> LibraryStore::prepareCollectionExport(std::int64_t collectionID, QString name,
                                                   std::string destination) {
    return originals_->prepareCollectionExport(collectionID, std::move(name), std::move(destination));
}

void LibraryStore::runCollectionExport(std::int64_t sourceID) {
    originals_->runCollectionExport(sourceID);
}

// The status can be passed by reference because this is a plain call that ends before the caller
// goes on; the task-returning methods take their arguments by value instead.
void LibraryStore::setExportSourceStatus(std::int64_t sourceID, const ExportSource::Status& status) {
    originals_->setExportSourceStatus(sourceID, status);
}

void LibraryStore::clearExportSourceTask() {
    originals_->clearExportSourceTask();
}

void LibraryStore::closeCollectionExport() {
    originals_->closeCollectionExport();
}

void LibraryStore::revealCollectionExportDestination() {
    originals_->revealCollectionExportDestination();
}

bool LibraryStore::canLoadGridQualityPreview(const Photo& photo) const {
    return originals_->canLoadGridQualityPreview(photo);
}

// The token is moved into the call, so the caller keeps its own copy if it wants to cancel later.
// highResJPEG works the same way but has no gridPreview choice.
ScopedTask<LibraryStore::DecodedImage> LibraryStore::highResImage(Photo photo, int maxPixel, bool gridPreview,
                                                                  CancellationToken token) {
    return originals_->highResImage(std::move(photo), maxPixel, gridPreview, std::move(token));
}

ScopedTask<std::optional<Blob>> LibraryStore::highResJPEG(Photo photo, int maxPixel,
                                                          CancellationToken token) {
    return originals_->highResJPEG(std::move(photo), maxPixel, std::move(token));
}

// Takes the bookmark, path and archive ID rather than a Photo, and uses no state of the store. The
// token, bookmark and path are references, so they must stay alive until this synchronous call
// returns.
LibraryStore::DecodedImage LibraryStore::decodeOriginal(const CancellationToken& token,
                                                        const Blob& rootBookmark,
                                                        const std::string& relativePath,
                                                        std::int64_t archiveID, int maxPixel, bool raw) {
    return LibraryOriginals::decodeOriginal(token, rootBookmark, relativePath, archiveID, maxPixel, raw);
}

std::optional<QString> LibraryStore::videoUnavailableMessage(const Photo& photo) const {
    return originals_->videoUnavailableMessage(photo);
}

// Answers at once, while preparePlayback hands back a task that must be awaited and can be given a
// token to cancel it. Both share ownership of the playback with the caller.
std::shared_ptr<VideoPlayback> LibraryStore::localVideoPlayback(const Photo& photo) {
    return originals_->localVideoPlayback(photo);
}

ScopedTask<std::shared_ptr<VideoPlayback>> LibraryStore::preparePlayback(Photo photo,
                                                                         CancellationToken token) {
    return originals_->preparePlayback(std::move(photo), std::move(token));
}

// Static underneath, like decodeOriginal: it depends only on its two arguments.
std::shared_ptr<VideoPlayback> LibraryStore::openOriginalVideo(const Blob& rootBookmark,
                                                               const std::string& path) {
    return LibraryOriginals::openOriginalVideo(rootBookmark, path);
}

void LibraryStore::markPlaybackSourceUnavailable(std::int64_t archiveID) {
    originals_->markPlaybackSourceUnavailable(archiveID);
}

void LibraryStore::openInEditor(const QString& editor, const Photo& photo) {
    originals_->openInEditor(editor, photo);
}

void LibraryStore::revealOriginal(const Photo& photo) {
    originals_->revealOriginal(photo);
}

// The action is stored by value and may run after the caller's scope has ended, so anything it
// captures by reference must outlive the returned task.
ScopedTask<> LibraryStore::withOriginalFileAccess(Photo photo,
                                                  std::function<void(const std::string&)> action) {
    return originals_->withOriginalFileAccess(std::move(photo), std::move(action));
}

ScopedTask<> LibraryStore::openPhotosOriginal(Photo photo, QString editor) {
    return originals_->openPhotosOriginal(std::move(photo), std::move(editor));
}

// The answer comes through a task, so it has to be awaited before it can be tested as a bool.
ScopedTask<bool> LibraryStore::hasXMPSidecar(Photo photo) {
    return originals_->hasXMPSidecar(std::move(photo));
}

ScopedTask<> LibraryStore::openInCameraRaw(std::vector<Photo> photos, CancellationToken token) {
    return originals_->openInCameraRaw(std::move(photos), std::move(token));
}

// Returns a QCoro::Task where the file's other asynchronous methods return a ScopedTask, and goes
// to a static function. It therefore needs no originals_, and the file list and application name
// are moved in.
QCoro::Task<> LibraryStore::openCameraRawBatch(std::vector<std::string> files, QString application) {
    return LibraryOriginals::openCameraRawBatch(std::move(files), std::move(application));
}

}  // namespace pax
