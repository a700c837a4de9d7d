// Originals handed to outside applications: the editor of the user's choice,
// the RAW hand-off, the file manager, and whether an editor's sidecar sits
// beside an original.

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/ArchiveOpener.h"
#include "Store/EditorHandOff.h"
#include "Store/LibraryOriginals.h"

#include <QCoro/QCoroFuture>

#include <unistd.h>
#include <algorithm>
#include <filesystem>

namespace pax {

namespace {

// One text for several causes: an archive that is gone, a refused access check, and an editor that
// didn't take the file.
const QString noAccessText = QStringLiteral(
    "Couldn't access this original. Check the archive's status; use Restore Access if permission is needed.");

// A video is never a RAW still, whatever its extension. The extension is lower-cased on a copy
// before the lookup, so “NEF” is looked up as “nef”; the unsigned char parameter keeps
// std::tolower defined for bytes above 127.
bool isRAWStill(const Photo& photo) {
    std::string extension = photo.fileExtension;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !photo.videoTimeSeconds && MediaFileTypes::rawExtensions().contains(extension);
}

}  // namespace

// Picks one of three ways: a RAW still for the default application goes through openInCameraRaw, a
// photo-library item is first exported to a temporary file, and anything else is opened in place
// under withOriginalFileAccess. The work runs in the task scope, so this returns before the file
// is open.
void LibraryOriginals::openInEditor(const QString& editor, const Photo& photo) {
    assertMainThread();
    // Comes before the installed check because openInCameraRaw makes its own and tells the user
    // when the application is missing.
    if (editor == QLatin1String(EditorHandOff::defaultApplicationID) && isRAWStill(photo)) {
        tasks_.start([this, photo] { return openInCameraRaw(std::vector<Photo>{photo}); });
        return;
    }
    if (!EditorHandOff::isApplicationInstalled(editor)) return;
    const Archive* archive = context_.archiveWithID(photo.archiveId);
    if (archive && archive->kind == ArchiveKind::photosLibrary) {
        tasks_.start([this, photo, editor] { return openPhotosOriginal(photo, editor); });
        return;
    }
    // The action runs inside withOriginalFileAccess, while this concern stands.
    std::function<void(const std::string&)> open = [this, editor](const std::string& file) {
        if (!EditorHandOff::openFileWithApplication(file, editor)) context_.noticeMessage.set(noAccessText);
    };
    tasks_.start([this, photo, open] { return withOriginalFileAccess(photo, open); });
}

void LibraryOriginals::revealOriginal(const Photo& photo) {
    assertMainThread();
    std::function<void(const std::string&)> show = [this](const std::string& file) { reveal({file}); };
    tasks_.start([this, photo, show] { return withOriginalFileAccess(photo, show); });
}

// Checks that the drive answers, that access is allowed, and that the folder opens, in that order,
// then calls the action with the original's full path. Each failure sets a notice and the action
// isn't called. The action runs on the main thread.
ScopedTask<> LibraryOriginals::withOriginalFileAccess(Photo photo,
                                                      std::function<void(const std::string&)> action) {
    assertMainThread();
    const Archive* found = context_.archiveWithID(photo.archiveId);
    if (!found) {
        context_.noticeMessage.set(noAccessText);
        co_return;
    }
    if (found->rootBookmark) {
        // A drive that stopped answering is named as such, not taken for one
        // whose access was lost.
        const Blob bookmark = *found->rootBookmark;
        // The name is copied before the wait; `found` points into the store's archives and is not
        // used again until it has been looked up anew.
        const QString archiveName = QString::fromStdString(found->name);
        const auto opened = co_await openArchiveFolder(bookmark, false);
        if (opened.kind == OpenedArchive::Kind::notResponding) {
            context_.noticeMessage.set(archiveNotRespondingMessage(archiveName));
            co_return;
        }
        // The archive may have been removed or changed during the wait, so the old pointer is
        // replaced. The same is done after the access check.
        found = context_.archiveWithID(photo.archiveId);
        if (!found) {
            context_.noticeMessage.set(noAccessText);
            co_return;
        }
    }
    {
        // A copy is passed on, so the check doesn't hang on a pointer that could go stale while it
        // waits.
        const Archive checked = *found;
        const bool allowed = co_await links_.verifyArchiveAccess(checked, true);
        if (!allowed) {
            context_.noticeMessage.set(noAccessText);
            co_return;
        }
    }
    found = context_.archiveWithID(photo.archiveId);
    if (!found || !found->rootBookmark) {
        context_.noticeMessage.set(noAccessText);
        co_return;
    }
    const Blob bookmark = *found->rootBookmark;
    const QString archiveName = QString::fromStdString(found->name);
    // Opened again because this root and access are the ones the action uses; the earlier opening
    // served to tell a silent drive from lost access before the check ran.
    const auto opened = co_await openArchiveFolder(bookmark, false);
    if (opened.kind == OpenedArchive::Kind::notResponding) {
        context_.noticeMessage.set(archiveNotRespondingMessage(archiveName));
        co_return;
    }
    if (!opened.isOpen()) {
        // The drive answered but its folder didn't open, so the archive is marked as needing a
        // relink; a drive that isn't responding leaves that mark alone.
        links_.setNeedsRelink(photo.archiveId, true);
        context_.noticeMessage.set(
            QStringLiteral("Saved archive access is unavailable. Use Restore Access in the sidebar."));
        co_return;
    }
    const std::optional<std::string> root = opened.root;
    auto access = opened.access;
    // sourceRelativePath wins when it is set, relativePath is the fallback.
    const auto file = std::filesystem::path(*root) / photo.sourceRelativePath.value_or(photo.relativePath);
    action(file.string());
    // The application just asked to open the file gets a moment to read it
    // (the access also ends as the wait is dropped with this concern).
    tasks_.start([access](CancellationToken token) -> ScopedTask<> {
        // A wait cut short by an exception ends in the empty catch, so stop() below runs then too.
        try {
            co_await sleepFor(std::chrono::seconds(3), token);
        } catch (const std::exception&) {
        }
        access->stop();
    });
}

// Exports the item to a temporary file and opens that, so the editor works on a copy and not on
// the library's own file.
ScopedTask<> LibraryOriginals::openPhotosOriginal(Photo photo, QString editor) {
    assertMainThread();
    const bool network = context_.settings->photosNetworkFetch();
    // The busy text appears only when fetching from the network is allowed, as that is what can
    // take long. It is cleared in either case, before a notice is set.
    if (network) context_.busyMessage.set(QStringLiteral("Getting the original from the photo library…"));
    const auto file = co_await exportPhotosItemToTemp(photo, network);
    context_.busyMessage.set(std::nullopt);
    if (!file) {
        context_.noticeMessage.set(photosUnreadableMessage(false));
        co_return;
    }
    try {
        std::vector<std::string> files{*file};
        co_await EditorHandOff::openURLsWithApplication(files, editor);
    } catch (const std::exception&) {
    }
}

// Looks on the blocking pool, since a slow drive would hold up the main thread. A missing archive,
// a missing bookmark and one that doesn't resolve all answer false, the same as no sidecar.
ScopedTask<bool> LibraryOriginals::hasXMPSidecar(Photo photo) {
    assertMainThread();
    const Archive* archive = context_.archiveWithID(photo.archiveId);
    if (!archive || !archive->rootBookmark) co_return false;
    const Blob bookmark = *archive->rootBookmark;
    const std::string relative = photo.sourceRelativePath.value_or(photo.relativePath);
    auto look = [bookmark, relative] {
        std::string root;
        try {
            root = SecurityScopedBookmarkStore::resolve(bookmark, false).url;
        } catch (const std::exception&) {
            return false;
        }
        // Must live until the checks below are through; it ends as the lambda returns.
        ScopedAccess access(root);
        auto base = std::filesystem::path(root) / relative;
        // Takes off the last extension only, and += then adds the new one as plain text:
        // “trip/a.b.cr2” becomes “trip/a.b” and then “trip/a.b.xmp”. Both spellings are tried
        // because file names can be case-sensitive.
        base.replace_extension();
        for (const char* extension : {".xmp", ".XMP"}) {
            auto sidecar = base;
            sidecar += extension;
            // The leading :: is needed: the local `access` above hides the system call of that
            // name.
            if (::access(sidecar.c_str(), F_OK) == 0) return true;
        }
        return false;
    };
    co_return co_await runOnPool(Pool::blocking, look);
}

// Collects the RAW originals that can be reached, from drives and the photo library alike, and
// hands them over as one batch. Photos that can't be had are counted, not fatal; only when none is
// left does the user get an error instead.
ScopedTask<> LibraryOriginals::openInCameraRaw(std::vector<Photo> photos, CancellationToken token) {
    assertMainThread();
    // Nothing waits between this check and the set(true) below, so two calls on the main thread
    // can't both get past it.
    if ((*links_.isOpeningCameraRaw) || photos.empty()) co_return;
    const QString application = QString::fromLatin1(EditorHandOff::defaultApplicationID);
    if (!EditorHandOff::isApplicationInstalled(application)) {
        context_.noticeMessage.set(QStringLiteral("Install Photoshop to open RAW photos in Camera Raw."));
        co_return;
    }
    std::vector<Photo> raws;
    std::copy_if(photos.begin(), photos.end(), std::back_inserter(raws), isRAWStill);
    if (raws.empty()) {
        context_.noticeMessage.set(
            QStringLiteral("Select RAW photos to open in Camera Raw. JPEGs and other rendered formats "
                           "use your external editor."));
        co_return;
    }
    links_.isOpeningCameraRaw.set(true);
    context_.busyMessage.set(QStringLiteral("Preparing ") + QString::number(raws.size()) +
                             QStringLiteral(" RAW originals…"));
    std::vector<std::string> files;
    std::int64_t unavailable = 0;
    // Together these two remember how each archive's opening went, so it is tried once: five
    // photos of one archive cost one opening and five probes, and a dead drive is waited for once.
    std::map<std::int64_t, std::string> roots;
    std::set<std::int64_t> failedArchives;
    std::vector<std::shared_ptr<ScopedAccess>> accesses;
    std::optional<QString> notResponding;
    const bool network = context_.settings->photosNetworkFetch();
    // Has to run on the ways out from here on: otherwise the busy text stays, and
    // isOpeningCameraRaw would turn away later calls.
    auto finish = [&] {
        for (auto& access : accesses) access->stop();
        context_.busyMessage.set(std::nullopt);
        links_.isOpeningCameraRaw.set(false);
    };
    for (const auto& photo : raws) {
        if (token.isCancelled()) {
            finish();
            co_return;
        }
        // Looked up for each photo, since the waits in this loop leave time for the archives to
        // change.
        const Archive* archive = context_.archiveWithID(photo.archiveId);
        if (archive && archive->kind == ArchiveKind::photosLibrary) {
            const auto file = co_await exportPhotosItemToTemp(photo, network);
            if (file)
                files.push_back(*file);
            else
                ++unavailable;
            continue;
        }
        if (!roots.contains(photo.archiveId) && !failedArchives.contains(photo.archiveId)) {
            OpenedArchive opened;
            // An archive that is missing, known to be offline or without a bookmark is not tried;
            // `opened` then keeps its default state and is taken as failed.
            if (archive && !(*links_.offlineArchiveIDs).contains(photo.archiveId) && archive->rootBookmark) {
                const Blob bookmark = *archive->rootBookmark;
                const QString name = QString::fromStdString(archive->name);
                opened = co_await openArchiveFolder(bookmark, false);
                if (opened.kind == OpenedArchive::Kind::notResponding) notResponding = name;
            }
            if (opened.isOpen()) {
                // Kept until finish(), so the application can still read the files while the batch
                // is being handed over.
                accesses.push_back(opened.access);
                roots[photo.archiveId] = opened.root;
            } else {
                failedArchives.insert(photo.archiveId);
            }
        }
        const auto root = roots.find(photo.archiveId);
        if (root == roots.end()) {
            ++unavailable;
            continue;
        }
        const std::string file = (std::filesystem::path(root->second) / photo.relativePath).string();
        std::vector<std::string> paths{file};
        const auto reachable = co_await LibraryStore::probePaths(paths, 3.0);
        // A probe without an answer counts as unreachable, so a file that may hang is left out of
        // the batch.
        if (reachable.value_or(false))
            files.push_back(file);
        else
            ++unavailable;
    }
    // The check in the loop comes before each photo; this one catches a cancel during the last
    // photo's wait, before anything is opened.
    if (token.isCancelled()) {
        finish();
        co_return;
    }
    // A silent drive is named only if nothing could be opened. With several of them, the last one
    // met is named.
    if (files.empty() && notResponding) {
        context_.noticeMessage.set(archiveNotRespondingMessage(*notResponding));
    } else if (files.empty()) {
        context_.noticeMessage.set(
            QStringLiteral("Couldn't access the selected RAW originals. Reconnect their drives or check that "
                           "the files can be read."));
    } else {
        std::optional<QString> failure;
        try {
            co_await openCameraRawBatch(files, application);
        } catch (const std::exception& error) {
            failure = userText(error);
        }
        if (failure) {
            context_.noticeMessage.set(QStringLiteral("Couldn't open Camera Raw: ") + *failure);
        } else {
            // With 5 photos chosen, 3 of them RAW and 1 of those unreachable, the notice reads
            // “Sent 2 RAW photos to Camera Raw. Skipped 1 unavailable original(s) and 2 non-RAW
            // item(s).” If nothing was skipped there is no notice.
            QStringList parts;
            if (unavailable >= 1)
                parts << QString::number(unavailable) + QStringLiteral(" unavailable original(s)");
            const auto nonRAW = static_cast<std::int64_t>(photos.size() - raws.size());
            if (nonRAW > 0) parts << QString::number(nonRAW) + QStringLiteral(" non-RAW item(s)");
            if (!parts.isEmpty())
                context_.noticeMessage.set(QStringLiteral("Sent ") + QString::number(files.size()) +
                                           QStringLiteral(" RAW photos to Camera Raw. Skipped ") +
                                           parts.join(" and ") + QStringLiteral("."));
        }
    }
    finish();
}

// Static, with its arguments by value, so the coroutine owns what it uses across the wait. Errors
// pass to the caller, and openInCameraRaw turns them into a notice.
QCoro::Task<> LibraryOriginals::openCameraRawBatch(std::vector<std::string> files, QString application) {
    auto kept = EditorHandOff::distinctFiles(files);
    if (kept.empty()) co_return;
    co_await EditorHandOff::openURLsWithApplication(kept, application);
}

}  // namespace pax
