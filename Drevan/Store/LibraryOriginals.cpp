// Originals handed out of the catalogue: a drive file through its archive's
// saved folder, a Photos-library item through the library, temporary copies
// in this run's private folder, and the save of one original.

#include "Store/LibraryOriginals.h"
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Sources/ArchiveTree.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/ArchiveOpener.h"
#include "Store/ExportFiles.h"
#include "Store/PanelPresenter.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageReader>

#include <unistd.h>
#include <filesystem>
#include <map>

namespace pax {

namespace {

// Turns catalogue entries into files that can be opened, shared or saved. Items of the photo
// library are copied into the run's temporary folder, while drive files are used in place, under a
// folder opened from the archive's bookmark. The opened accesses are kept in links_.shareAccesses
// and have to stay there as long as the returned paths are in use; the next share or drive request
// releases them. Slow file work goes to the blocking pool with its values captured by copy, and
// notices and busy messages are set on the main thread.
bool anyPathExists(const std::vector<std::string>& paths) {
    for (const auto& path : paths)
        if (::access(path.c_str(), F_OK) == 0) return true;
    return false;
}

}  // namespace

LibraryOriginals::LibraryOriginals(store::Context context, Links links)
    : context_(std::move(context)), links_(std::move(links)) {}

// Asks Qt for the format from the bytes themselves, so the extension matches the content and not
// the stored name. PNG bytes give "png"; JPEG bytes and bytes Qt does not recognise give "jpg".
std::string LibraryOriginals::detectedImageExtension(const Blob& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format.isEmpty() || format == "jpeg") return "jpg";
    if (format == "tiff") return "tiff";
    return format.toStdString();
}

// Ends the accesses that earlier requests left open. Paths handed out under them should no longer
// be counted on afterwards.
void LibraryOriginals::releaseShareAccesses() {
    assertMainThread();
    for (const auto& access : (*links_.shareAccesses))
        if (access) access->stop();
    links_.shareAccesses.set({});
}

// Reads the still and writes a copy on the pool. The result is empty when the library returns no
// data or there is no temporary folder; no notice is set here, so the caller has to tell the user.
ScopedTask<std::optional<std::string>> LibraryOriginals::exportPhotosItemToTemp(Photo photo,
                                                                                bool allowNetwork) {
    assertMainThread();
    const std::string folder = links_.photosTemporaryFolder();
    const auto library = (*links_.photosLibraryFile);
    // Captures values and not this, because it runs on a pool thread where links_ must not be
    // read.
    auto work = [library, photo, allowNetwork, folder]() -> std::optional<std::string> {
        const auto data = PhotosLibraryService(library).imageData(photo.relativePath, allowNetwork);
        if (!data || folder.empty()) return std::nullopt;
        // Unique like every other copy: two stills of one name are two files.
        const std::string name = photo.fileName + "." + detectedImageExtension(*data);
        return exportfiles::writeInto(*data, name, folder);
    };
    co_return co_await runOnPool(Pool::blocking, work);
}

QString photosUnreadableMessage(bool video) {
    // The library keeps its originals on this computer: what fails is their
    // drive or the file itself.
    return video ? QStringLiteral(
                       "Couldn't read this video from the photo library: its drive may be offline "
                       "or the file unreadable.")
                 : QStringLiteral(
                       "Couldn't read this photo's original from the photo library: its drive may "
                       "be offline or the file unreadable.");
}

// Works in two pool steps, first finding the file and then copying it, so that the busy message
// appears only when there is something to copy. As with stills, an empty result is left for the
// caller to report.
ScopedTask<std::optional<std::string>> LibraryOriginals::exportPhotosVideoToTemp(Photo photo,
                                                                                 bool allowNetwork) {
    assertMainThread();
    (void)allowNetwork;  // the library keeps every original on this computer
    const std::string folder = links_.photosTemporaryFolder();
    const auto library = (*links_.photosLibraryFile);
    const auto identifier = photo.relativePath;
    auto find = [library, identifier] { return PhotosLibraryService(library).rawAVAsset(identifier); };
    const auto asset = co_await runOnPool(Pool::blocking, find);
    if (!asset || folder.empty()) co_return std::nullopt;
    context_.busyMessage.set(QStringLiteral("Getting the video from the photo library…"));
    const std::string source = asset->file.string();
    const std::string name = asset->file.filename().string();
    auto copy = [source, name, folder] { return exportfiles::copyInto(source, name, folder); };
    const auto copied = co_await runOnPool(Pool::blocking, copy);
    context_.busyMessage.set(std::nullopt);
    co_return copied;
}

// Returns the path of the library's own file without making a copy, so callers must not delete or
// change it. For a photo that is not in the library the result is empty and no message is shown.
ScopedTask<std::optional<std::string>> LibraryOriginals::photosPlayerItem(Photo photo) {
    assertMainThread();
    if (!isPhotosLibraryPhoto(photo)) co_return std::nullopt;
    context_.busyMessage.set(QStringLiteral("Loading the video from the photo library…"));
    const auto library = (*links_.photosLibraryFile);
    const auto identifier = photo.relativePath;
    auto find = [library, identifier] { return PhotosLibraryService(library).rawAVAsset(identifier); };
    const auto asset = co_await runOnPool(Pool::blocking, find);
    // A library video is a file of its own: the player plays its file URL.
    if (!asset) {
        context_.noticeMessage.set(photosUnreadableMessage(true));
    }
    context_.busyMessage.set(std::nullopt);
    if (!asset) co_return std::nullopt;
    co_return asset->file.string();
}

// Gives a path to the original, or sets a notice and returns nothing. A library item comes back as
// a temporary copy. A drive file comes back as its real path, readable through the access kept in
// shareAccesses.
ScopedTask<std::optional<std::string>> LibraryOriginals::originalFileURL(Photo photo) {
    assertMainThread();
    const bool allow = context_.settings->photosNetworkFetch();
    if (isPhotosLibraryPhoto(photo)) {
        // A stored video time, even 0 seconds, marks the entry as coming from a video, so the
        // video file is fetched and not a still.
        const bool video = photo.videoTimeSeconds.has_value();
        std::optional<std::string> file;
        if (video)
            file = co_await exportPhotosVideoToTemp(photo, allow);
        else
            file = co_await exportPhotosItemToTemp(photo, allow);
        if (!file) context_.noticeMessage.set(photosUnreadableMessage(video));
        co_return file;
    }
    const auto* archive = context_.archiveWithID(photo.archiveId);
    if (!archive || !archive->rootBookmark) {
        context_.noticeMessage.set(QStringLiteral("This photo's drive isn't connected right now."));
        co_return std::nullopt;
    }
    // The name and the bookmark are copied before the first await, since the archive pointer may
    // not survive a reload of the list.
    const QString archiveName = QString::fromStdString(archive->name);
    const Blob bookmark = *archive->rootBookmark;
    const auto opened = co_await openArchiveFolder(bookmark, true);
    if (opened.kind == OpenedArchive::Kind::notResponding) {
        context_.noticeMessage.set(archiveNotRespondingMessage(archiveName));
        co_return std::nullopt;
    }
    if (!opened.isOpen()) {
        context_.noticeMessage.set(QStringLiteral("This photo's drive isn't connected right now."));
        co_return std::nullopt;
    }
    const std::optional<std::string> root = opened.root;
    // Earlier accesses are released only after the new folder has opened, so a failed request
    // leaves the previous ones in force.
    releaseShareAccesses();
    auto accesses = (*links_.shareAccesses);
    accesses.push_back(opened.access);
    links_.shareAccesses.set(accesses);
    const std::string file = *root + "/" + photo.relativePath;
    // Named first: GCC 12 destroys temporaries built inside co_await twice.
    std::function<bool()> exists = [file] { return anyPathExists({file}); };
    // Looks for the file itself, as an open folder does not prove that the file is still there.
    // The probe gets 3 seconds, and no answer counts as unreachable.
    auto probe = FilesystemReachabilityProbe::shared().check({file}, 3.0, exists);
    const auto reachable = co_await probe;
    if (reachable.value_or(false)) co_return file;
    context_.noticeMessage.set(archiveName + QStringLiteral(" isn't reachable right now."));
    co_return std::nullopt;
}

// Collects a path for each photo it can and counts the rest, so one offline drive does not stop
// the whole share. The paths keep the order of the photos, but the list may be shorter than the
// input.
ScopedTask<std::vector<std::string>> LibraryOriginals::prepareSharedOriginals(std::vector<Photo> photos) {
    assertMainThread();
    // Released once, before the loop; the accesses opened below add up and stay held for all the
    // returned paths.
    releaseShareAccesses();
    context_.busyMessage.set(QStringLiteral("Preparing ") + QString::number(photos.size()) +
                             QStringLiteral(" originals…"));
    const bool allow = context_.settings->photosNetworkFetch();
    // Holds one entry per archive, and an empty root is remembered too. Five photos from one
    // offline drive cost a single lookup and add 5 to the failures.
    std::map<std::int64_t, std::optional<std::string>> roots;
    std::optional<QString> notResponding;
    std::int64_t failed = 0;
    std::vector<std::string> urls;
    for (const auto& photo : photos) {
        if (isPhotosLibraryPhoto(photo)) {
            std::optional<std::string> file;
            if (photo.videoTimeSeconds)
                file = co_await exportPhotosVideoToTemp(photo, allow);
            else
                file = co_await exportPhotosItemToTemp(photo, allow);
            if (file)
                urls.push_back(*file);
            else
                ++failed;
            continue;
        }
        auto entry = roots.find(photo.archiveId);
        if (entry == roots.end()) {
            // Remains empty when the archive is unknown, marked offline, without a bookmark or
            // could not be opened; its photos then count as failed.
            std::optional<std::string> root;
            const auto* archive = context_.archiveWithID(photo.archiveId);
            if (archive && !(*links_.offlineArchiveIDs).contains(photo.archiveId) && archive->rootBookmark) {
                const Blob bookmark = *archive->rootBookmark;
                const QString name = QString::fromStdString(archive->name);
                const auto opened = co_await openArchiveFolder(bookmark, true);
                if (opened.isOpen()) {
                    auto accesses = (*links_.shareAccesses);
                    accesses.push_back(opened.access);
                    links_.shareAccesses.set(accesses);
                    root = opened.root;
                } else if (opened.kind == OpenedArchive::Kind::notResponding) {
                    // Keeps one name only, so with two silent drives the notice names the later
                    // one.
                    notResponding = name;
                }
            }
            entry = roots.emplace(photo.archiveId, root).first;
        }
        if (entry->second)
            urls.push_back(*entry->second + "/" + photo.relativePath);
        else
            ++failed;
    }
    // One notice covers all failures, for example "2 of 5 couldn't be shared", and is left out
    // when nothing failed.
    if (failed > 0) {
        QString notice = formattedCount(failed) + QStringLiteral(" of ") +
                         formattedCount(std::int64_t(photos.size())) +
                         QStringLiteral(" couldn't be shared (offline drives or unreadable files).");
        if (notResponding) notice += QStringLiteral(" ") + archiveNotRespondingMessage(*notResponding);
        context_.noticeMessage.set(notice);
    }
    context_.busyMessage.set(std::nullopt);
    co_return urls;
}

// Asks for the target first, so nothing is fetched or copied when the user closes the panel
// without choosing.
ScopedTask<> LibraryOriginals::saveOriginal(Photo photo) {
    assertMainThread();
    if (!(*links_.panelPresenter)) co_return;
    // Named first: GCC 12 destroys a temporary built inside co_await twice.
    PanelPresenter::SaveRequest request{QString::fromStdString(photo.fileName)};
    const auto chosen = co_await (*links_.panelPresenter)->chooseSaveTarget(request);
    if (!chosen || chosen->empty()) co_return;
    const std::string chosenPath = *chosen;
    const bool allow = context_.settings->photosNetworkFetch();
    std::optional<std::string> source;
    // Tells a copy made for this save, which has to be deleted afterwards, from the user's own
    // file on the drive, which must never be.
    bool temporary = false;
    if (isPhotosLibraryPhoto(photo)) {
        const bool video = photo.videoTimeSeconds.has_value();
        if (video)
            source = co_await exportPhotosVideoToTemp(photo, allow);
        else
            source = co_await exportPhotosItemToTemp(photo, allow);
        // The export methods set no notice of their own, so it is set here; originalFileURL below
        // has already set one when it returns nothing.
        if (!source) {
            context_.noticeMessage.set(photosUnreadableMessage(video));
            co_return;
        }
        temporary = true;
    } else {
        source = co_await originalFileURL(photo);
        if (!source) co_return;
    }
    const std::string from = *source;
    // A drive original is opened beneath its archive's folder.
    std::optional<std::string> root;
    // Takes the relative path and its slash off the end: "/mnt/d/2021/a.jpg" has 17 characters and
    // "2021/a.jpg" has 10, so the first 6 remain, "/mnt/d". The test keeps the unsigned
    // subtraction from wrapping and the root from being empty.
    if (!temporary && from.size() > photo.relativePath.size() + 1)
        root = from.substr(0, from.size() - photo.relativePath.size() - 1);
    const std::string relativePath = photo.relativePath;
    // The chosen folder and the source may both be on drives that stop
    // answering: the target is worked out and written on the pool.
    auto copy = [from, root, relativePath, chosenPath, temporary]() -> std::optional<std::string> {
        const std::filesystem::path target(saveDestination(chosenPath, from));
        std::optional<std::string> written;
        try {
            // Opens the target's folder for writing. If this throws an Error, written stays empty
            // and the common path below still runs.
            FilePublisher publisher(target.parent_path());
            const std::string name = target.filename().string();
            written = root ? exportfiles::copyOriginal(publisher, *root, relativePath, name)
                           : exportfiles::copyFile(publisher, from, name);
        } catch (const Error& error) {
            qCInfo(lcStore) << "the save folder could not be opened:" << error.what();
        }
        // Runs after success and failure alike, so the temporary copy does not stay behind. The
        // flag keeps it away from drive originals.
        if (temporary) ::unlink(from.c_str());
        return written;
    };
    const auto written = co_await runOnPool(Pool::blocking, copy);
    if (!written) {
        if (!temporary)
            context_.noticeMessage.set(QStringLiteral(
                "Couldn't copy the file. Check the drive connection and destination permissions."));
        co_return;
    }
    // Shows the path that was actually written, as returned by the copy, and not the one chosen in
    // the panel.
    reveal({*written});
}

}  // namespace pax
