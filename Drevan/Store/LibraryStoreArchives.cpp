// The archives as places on disk: LibraryArchives's, handed on.

#include "Store/LibraryArchives.h"

namespace pax {

// ---- the list and the tree ----

ScopedTask<> LibraryStore::reloadArchives() {
    return libraryArchives_->reloadArchives();
}

// Calls through libraryArchives_ need that object to be set, while those written LibraryArchives::
// are static and need no instance. Nothing is caught or checked at this level, so an exception
// thrown by the call below reaches the caller.
void LibraryStore::updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed) {
    libraryArchives_->updateArchiveProgressCounts(archiveID, filesIndexed);
}

// Both offsets go on unconverted, so they must use the numbering that libraryArchives_ expects.
void LibraryStore::moveArchives(const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset) {
    libraryArchives_->moveArchives(sourceOffsets, destinationOffset);
}

std::vector<std::string> LibraryStore::slashTrimmedPaths(const std::set<std::string>& paths) {
    return LibraryArchives::slashTrimmedPaths(paths);
}

std::vector<std::string> LibraryStore::parentFolderPaths(const std::set<std::string>& paths) {
    return LibraryArchives::parentFolderPaths(paths);
}

// Hands on the reference without copying the nodes, so a caller that wants to keep them past a
// later change should take its own copy.
const std::vector<ArchiveTreeNode>& LibraryStore::archiveTree() {
    return libraryArchives_->archiveTree();
}

// Works from the list passed in and not from an instance, so the caller decides which archives the
// tree is built from.
std::vector<ArchiveTreeNode> LibraryStore::buildArchiveTree(const ArchiveList& archives) {
    return LibraryArchives::buildArchiveTree(archives);
}

const std::vector<SidebarNode>& LibraryStore::sidebarNodes() {
    return libraryArchives_->sidebarNodes();
}

bool LibraryStore::hasPhotosLibraryArchive() const {
    return libraryArchives_->hasPhotosLibraryArchive();
}

IDList LibraryStore::rootArchiveIDs() {
    return libraryArchives_->rootArchiveIDs();
}

IDList LibraryStore::browseRootArchiveIDs() {
    return libraryArchives_->browseRootArchiveIDs();
}

// An empty optional and an optional holding an empty list are different answers, and both pass
// through unchanged.
std::optional<IDList> LibraryStore::browseArchiveRestriction(OptionalID archiveID) {
    return libraryArchives_->browseArchiveRestriction(archiveID);
}

// ---- mounted volumes and drives ----

LibraryStore::VolumeRoots LibraryStore::mountedVolumeRoots(const std::string& mountInfoPath) {
    return LibraryArchives::mountedVolumeRoots(mountInfoPath);
}

// The roots come from the caller, so the answer is only as current as that list.
bool LibraryStore::pathIsOnMountedVolume(const QString& path, const TextList& roots) {
    return LibraryArchives::pathIsOnMountedVolume(path, roots);
}

// volumeUUID may be empty when the caller has none; it is passed on that way and not replaced by a
// default.
bool LibraryStore::isArchiveOnVolume(const Archive& archive, const QString& volumePath,
                                     const std::optional<std::string>& volumeUUID) {
    return LibraryArchives::isArchiveOnVolume(archive, volumePath, volumeUUID);
}

// Unlike pathIsOnMountedVolume, this takes no roots and asks the instance.
bool LibraryStore::pathIsOnLocalVolume(const QString& path) const {
    return libraryArchives_->pathIsOnLocalVolume(path);
}

LibraryStore::DriveConnection LibraryStore::driveConnection(const Archive& archive) const {
    return libraryArchives_->driveConnection(archive);
}

void LibraryStore::recomputeMountedArchives() {
    libraryArchives_->recomputeMountedArchives();
}

// A plain function and not a coroutine: the task made by libraryArchives_ goes straight to the
// caller, with no second coroutine frame around it. The other calls here that return a task do the
// same.
ScopedTask<> LibraryStore::refreshReachability() {
    return libraryArchives_->refreshReachability();
}

// Both arguments are taken by value and moved on, which avoids a second copy; they must not be
// read after the move. An empty optional stays empty.
ScopedTask<> LibraryStore::prepareForVolumeUnmount(std::optional<QString> volumePath,
                                                   std::optional<std::string> volumeUUID) {
    return libraryArchives_->prepareForVolumeUnmount(std::move(volumePath), std::move(volumeUUID));
}

void LibraryStore::cancelIndexingOfOfflineArchive() {
    libraryArchives_->cancelIndexingOfOfflineArchive();
}

void LibraryStore::startDriveObservation() {
    libraryArchives_->startDriveObservation();
}

void LibraryStore::noteMountTableChanged() {
    libraryArchives_->noteMountTableChanged();
}

// ---- access and reconnection ----

ScopedTask<bool> LibraryStore::verifyArchiveAccess(Archive archive, bool force) {
    return libraryArchives_->verifyArchiveAccess(std::move(archive), force);
}

ScopedTask<> LibraryStore::handleVolumeMounted(std::optional<QString> volumePath) {
    return libraryArchives_->handleVolumeMounted(std::move(volumePath));
}

// The archive comes in by value, so the record handed on does not depend on the caller's object
// staying alive or unchanged.
ScopedTask<LibraryStore::ReconnectOutcome> LibraryStore::attemptReconnect(Archive archive) {
    return libraryArchives_->attemptReconnect(std::move(archive));
}

// ---- locations ----

std::string LibraryStore::standardizedPath(const std::string& path) {
    return LibraryArchives::standardizedPath(path);
}

// The result has two layers: the task must finish first, and the optional inside may still be
// empty.
ScopedTask<std::optional<std::string>> LibraryStore::chooseLocation() {
    return libraryArchives_->chooseLocation();
}

std::optional<QString> LibraryStore::refuseTooBroadLocation(const std::string& location) {
    return LibraryArchives::refuseTooBroadLocation(location);
}

LibraryStore::ArchiveOverlap LibraryStore::checkOverlap(const std::string& location) const {
    return libraryArchives_->checkOverlap(location);
}

// The number of arguments picks the overload, so passing an empty volumeUUID still ends here and
// not in the version that takes a location alone.
LibraryStore::ArchiveOverlap LibraryStore::checkOverlap(const std::string& location,
                                                        const std::optional<std::string>& volumeUUID) const {
    return libraryArchives_->checkOverlap(location, volumeUUID);
}

ArchiveList LibraryStore::archivesInside(const std::string& location) const {
    return libraryArchives_->archivesInside(location);
}

// All three arguments are moved, so a caller passing temporaries pays for no string copies at this
// level.
ScopedTask<> LibraryStore::addLocation(std::string location, QString name,
                                       std::vector<std::string> excludedPaths) {
    return libraryArchives_->addLocation(std::move(location), std::move(name), std::move(excludedPaths));
}

ScopedTask<> LibraryStore::linkLocation(std::string location, QString name) {
    return libraryArchives_->linkLocation(std::move(location), std::move(name));
}

// ---- relinking, exclusions and rebuilds ----

ScopedTask<LibraryStore::RelinkOutcome> LibraryStore::relinkArchive(Archive archive) {
    return libraryArchives_->relinkArchive(std::move(archive));
}

// The folders arrive as a set, so duplicates are already gone and the paths are sorted before they
// are handed on.
ScopedTask<> LibraryStore::saveExclusions(std::int64_t archiveID, std::set<std::string> folders) {
    return libraryArchives_->saveExclusions(archiveID, std::move(folders));
}

// Returns nothing to await, so a caller cannot tell from this call when the rebuild has ended.
void LibraryStore::rebuildIndex(const Archive& archive) {
    libraryArchives_->rebuildIndex(archive);
}

// The path is taken by value because the task may outlive the caller's string.
QCoro::Task<bool> LibraryStore::checkPathReachable(std::string path, double timeoutSeconds) {
    return LibraryArchives::checkPathReachable(std::move(path), timeoutSeconds);
}

// There are three outcomes: true, false and an empty optional. Testing the optional alone only
// tells whether there is an answer, not what it is.
QCoro::Task<std::optional<bool>> LibraryStore::probePaths(std::vector<std::string> paths,
                                                          double timeoutSeconds) {
    return LibraryArchives::probePaths(std::move(paths), timeoutSeconds);
}

// Returns a plain bool, so the caller's thread waits for the answer, where probePaths gives a task
// with a timeout.
bool LibraryStore::pathsExist(const std::vector<std::string>& paths) {
    return LibraryArchives::pathsExist(paths);
}

// ---- removal ----

ScopedTask<> LibraryStore::removeArchive(Archive archive) {
    return libraryArchives_->removeArchive(std::move(archive));
}

// A separate path from removeArchive; the two go to different methods of libraryArchives_ and must
// not be swapped.
ScopedTask<> LibraryStore::deleteArchiveData(Archive archive) {
    return libraryArchives_->deleteArchiveData(std::move(archive));
}

ScopedTask<> LibraryStore::clearEverything() {
    return libraryArchives_->clearEverything();
}

}  // namespace pax
