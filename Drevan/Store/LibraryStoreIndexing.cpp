// Bringing files into the library: LibraryIndexing's, handed on.

#include "Sources/PhotosIndexer.h"
#include "Store/LibraryIndexing.h"

namespace pax {

// ---- runs and scan requests ----

bool LibraryStore::isActiveRun(const IndexingRef& run) {
    // Asks the class and not the object, so it needs no libraryIndexing_.
    return LibraryIndexing::isActiveRun(run);
}

ScanConfiguration LibraryStore::scanConfiguration(const Archive& archive) const {
    // The pointer is used without a test, here and in the other calls that go through it, so
    // libraryIndexing_ must be set before the first of them.
    return libraryIndexing_->scanConfiguration(archive);
}

// Database, previews and subpath are taken by value and moved on, so this function keeps no share
// in them. The archive is only lent for the length of the call.
void LibraryStore::startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                                 bool skipDiscovery, std::optional<std::string> subpath) {
    libraryIndexing_->startIndexing(archive, std::move(database), std::move(previews), skipDiscovery,
                                    std::move(subpath));
}

void LibraryStore::scanForNewFiles(const Archive& archive, bool retryFailed) {
    libraryIndexing_->scanForNewFiles(archive, retryFailed);
}

void LibraryStore::scanFolder(std::int64_t archiveID, const QString& folderPath) {
    libraryIndexing_->scanFolder(archiveID, folderPath);
}

void LibraryStore::rescanAllArchives() {
    libraryIndexing_->rescanAllArchives();
}

// Not a coroutine itself: it returns the inner task, so an error in it reaches whoever awaits the
// result. The archive is taken by value because a reference could dangle once the work is
// suspended.
ScopedTask<> LibraryStore::rescanPhotosLibrary(Archive archive) {
    return libraryIndexing_->rescanPhotosLibrary(std::move(archive));
}

IDPageLoader LibraryStore::completePhotoIDsPage(std::int64_t archiveID) const {
    return libraryIndexing_->completePhotoIDsPage(archiveID);
}

IDPageFilter LibraryStore::idsMissingPreview() const {
    return libraryIndexing_->idsMissingPreview();
}

IDPageConsumer LibraryStore::requeuePhotos() const {
    return libraryIndexing_->requeuePhotos();
}

// ---- resuming runs and the scan-new queue ----

ScopedTask<bool> LibraryStore::resumeInterruptedIndexing() {
    // The answer is ready only when the task has ended, and the bool is passed on unchanged.
    return libraryIndexing_->resumeInterruptedIndexing();
}

ScopedTask<bool> LibraryStore::refreshArchiveAvailability() {
    return libraryIndexing_->refreshArchiveAvailability();
}

// Answers at once, unlike the two functions before it, which have to be awaited.
bool LibraryStore::processScanNewQueue() {
    return libraryIndexing_->processScanNewQueue();
}

void LibraryStore::endIndexingRun() {
    libraryIndexing_->endIndexingRun();
}

// Returns a list of its own, so a caller may go through it and call removeFromScanNewQueue for its
// entries without upsetting the loop.
std::vector<Archive> LibraryStore::queuedScanArchives() const {
    return libraryIndexing_->queuedScanArchives();
}

void LibraryStore::removeFromScanNewQueue(std::int64_t archiveID) {
    libraryIndexing_->removeFromScanNewQueue(archiveID);
}

// ---- while a run lasts ----

void LibraryStore::startLiveRefresh(std::int64_t archiveID) {
    libraryIndexing_->startLiveRefresh(archiveID);
}

// The run is taken by value and moved into the inner call, as the work may last longer than the
// caller's own reference.
ScopedTask<> LibraryStore::guardStorageDuringIndexing(IndexingRef run) {
    return libraryIndexing_->guardStorageDuringIndexing(std::move(run));
}

// A plain call that is over when it returns, so a reference to the run is enough here.
void LibraryStore::applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes, std::int64_t freeBytes) {
    libraryIndexing_->applyStorageGuard(run, usedBytes, freeBytes);
}

// Has to be awaited, whereas freeBytesAt answers directly.
QCoro::Task<std::int64_t> LibraryStore::dataVolumeFreeBytes() {
    return LibraryIndexing::dataVolumeFreeBytes();
}

// Not a task: the calling thread waits for the answer, however long the folder's drive takes to
// give it.
std::int64_t LibraryStore::freeBytesAt(const std::filesystem::path& folder) {
    return LibraryIndexing::freeBytesAt(folder);
}

// ---- the end of a run ----

ScopedTask<> LibraryStore::indexingRunFinished() {
    return libraryIndexing_->indexingRunFinished();
}

// The result can be empty, so test it before recording anything.
std::optional<LibraryStore::RunRecord> LibraryStore::runRecord(const IndexProgress& progress,
                                                               const QString& name, bool accessLost) {
    return LibraryIndexing::runRecord(progress, name, accessLost);
}

// ---- the Photos library ----

ScopedTask<> LibraryStore::scanPhotosLibrary() {
    return libraryIndexing_->scanPhotosLibrary();
}

// Returned by value, so the caller owns the indexer it gets.
PhotosIndexer LibraryStore::photosIndexer() const {
    return libraryIndexing_->photosIndexer();
}

// Gives a copy, which stays good when the list of archives changes, unlike the pointer from
// archiveWithID. Empty means there is no such archive.
std::optional<Archive> LibraryStore::photosLibraryArchive() const {
    return libraryIndexing_->photosLibraryArchive();
}

// The bool is LibraryIndexing's answer, passed on as it is; nothing is decided here.
bool LibraryStore::reportPhotosIndexProgress(std::int64_t done, std::int64_t total) {
    return libraryIndexing_->reportPhotosIndexProgress(done, total);
}

void LibraryStore::pausePhotosScan() {
    libraryIndexing_->pausePhotosScan();
}

void LibraryStore::resumePhotosScan() {
    libraryIndexing_->resumePhotosScan();
}

}  // namespace pax
