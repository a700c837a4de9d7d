// Exports of originals into a folder the user chose, and saving one original.
// Files are copied off the main thread, one at a time and in order; every
// name written into the folder is one component and no file is replaced.

#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Sources/ArchiveTree.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/ArchiveOpener.h"
#include "Store/ExportFiles.h"
#include "Store/FileManagerReveal.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace pax {

namespace {

// File work is sent to the blocking pool, so a drive that answers slowly holds up a pool thread
// and not the main thread.
ExecutionContext blockingContext() {
    return ExecutionContext::threadPool(&threadPool(Pool::blocking));
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing and its name as taken. An error of any kind, not just a missing entry, gives false.
bool existsNoFollow(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A drive archive's root, with its access held for as long as the export runs.
struct ResolvedRoot {
    std::string path;
    // Sharing the ownership keeps the access open between photos. The map of roots in
    // runOriginalsExport holds it until the run lets go of it.
    std::shared_ptr<ScopedAccess> access;
};

}  // namespace

// A photo whose archive is no longer in archives_ gives false, and the export then treats it as a
// drive photo.
bool LibraryStore::isPhotosLibraryPhoto(const Photo& photo) const {
    assertMainThread();
    return std::any_of(archives_.begin(), archives_.end(), [&](const Archive& archive) {
        return archive.id == photo.archiveId && archive.kind == ArchiveKind::photosLibrary;
    });
}

// The pointer leads into archives_ and is good only until that list changes. Copy what is needed
// before a co_await; null means no archive has this id.
const Archive* LibraryStore::archiveWithID(std::int64_t id) const {
    const auto found = std::find_if(archives_.begin(), archives_.end(),
                                    [&](const Archive& archive) { return archive.id == id; });
    return found == archives_.end() ? nullptr : &*found;
}

void LibraryStore::reveal(const std::vector<std::string>& paths) {
    // A hook that is set takes the whole call, and the file manager is not asked.
    if (revealHook) {
        revealHook(paths);
        return;
    }
    FileManagerReveal().reveal(paths);
}

// Asks for the folder and hands the photos to startOriginalsExport. An export already running is
// refused before the panel opens, so the user does not choose a folder in vain.
QCoro::Task<> LibraryStore::exportOriginals(std::vector<Photo> photos) {
    assertMainThread();
    if (exportTask_) {
        setNoticeMessage(QStringLiteral("An export is already running — see Activity."));
        co_return;
    }
    // Counted for the panel's message only. The photos stay in the list, and the run looks at each
    // archive again when its turn comes, since a drive may come or go meanwhile.
    const auto offline = std::count_if(photos.begin(), photos.end(), [&](const Photo& photo) {
        return offlineArchiveIDs_.contains(photo.archiveId);
    });
    const QString count = QString::number(photos.size());
    QString message = QStringLiteral("Choose where to save ") + count + QStringLiteral(" originals");
    if (offline > 0)
        message += QStringLiteral(". ") + formattedCount(offline) +
                   QStringLiteral(" are on disconnected drives and will be skipped.");
    if (!panelPresenter_) co_return;
    // The panel can stay open longer than the store lives. The guarded pointer turns null then,
    // and no member may be used after the wait until it has been tested.
    QPointer<LibraryStore> self(this);
    // Named first: GCC 12 destroys a temporary built inside co_await twice.
    PanelPresenter::FolderRequest request{QStringLiteral("Download Here"), message};
    const auto chosen = co_await panelPresenter_->chooseFolder(request);
    if (!self || !chosen || chosen->empty()) co_return;
    startOriginalsExport(count + QStringLiteral(" items"), std::move(photos), *chosen);
}

void LibraryStore::startOriginalsExport(QString label, std::vector<Photo> photos, std::string destination) {
    assertMainThread();
    // Tested again because another export may have started while the folder panel was open.
    if (exportTask_) return;
    setExportProgress(ExportProgress{label, 0, std::int64_t(photos.size()), 0});
    // Read once here and passed by value, so the whole run keeps one answer even if the setting
    // changes under way.
    const bool allowNetwork = settings_.photosNetworkFetch();
    const TaskHandle task;
    // Set before the run is started, because a QCoro task begins at once and its finish compares
    // exportTask_ with its own handle.
    setExportTask(task);
    runOriginalsExport(task, std::move(destination), std::move(label), std::move(photos), allowNetwork);
}

// The arguments are taken by value since the caller does not wait: the coroutine goes on after
// startOriginalsExport has returned and its locals are gone.
QCoro::Task<> LibraryStore::runOriginalsExport(TaskHandle task, std::string destination, QString label,
                                               std::vector<Photo> photos, bool allowNetwork) {
    QPointer<LibraryStore> self(this);
    // Each return below goes through here. The task's state is finished even when the store is
    // gone, and exportTask_ is cleared only while it still names this run.
    const auto finish = [&] {
        if (self) {
            if (exportTask_ == task) setExportTask(std::nullopt);
            setExportProgress(std::nullopt);
        }
        task.state().finish();
    };

    // Everything that touches the chosen folder runs on the pool: it may be on
    // a drive that stops answering.
    struct Destination {
        // Tells a folder the user already had from one made by this run; only the latter may be
        // removed at the end.
        bool existedBefore = false;
        // Stays null when the folder could not be made or opened, which ends the run with a
        // failure record.
        std::shared_ptr<FilePublisher> publisher;
    };
    // Holds its own copy of the path and no pointer to the store, because it runs on a pool
    // thread.
    auto makeFolder = [destination]() -> Destination {
        Destination made;
        // Must come before anything is created, or a new folder would look like an old one and an
        // empty export would leave it behind.
        made.existedBefore = existsNoFollow(destination);
        const std::filesystem::path target(destination);
        std::error_code error;
        // The error code keeps this call from throwing. It is not read: whether makeChildFolder
        // returns a folder decides the outcome.
        std::filesystem::create_directories(target.parent_path(), error);
        const auto folder =
            exportfiles::makeChildFolder(target.parent_path().string(), target.filename().string());
        if (!folder) return made;
        try {
            // One publisher for the run: it removes what a killed export left
            // here, and flushes the folder once at the end.
            made.publisher = std::make_shared<FilePublisher>(*folder);
            made.publisher->deferFolderSync();
        } catch (const Error& error) {
            qCInfo(lcStore) << "the export folder could not be opened:" << error.what();
        }
        return made;
    };
    const Destination made = co_await runIn(blockingContext(), makeFolder);
    if (!self) co_return finish();
    if (!made.publisher) {
        recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Export failed · ") + label,
                       QStringLiteral("Couldn't create the destination folder"));
        co_return finish();
    }
    const std::shared_ptr<FilePublisher> publisher = made.publisher;

    // Filled at the first photo of each archive. A failed opening is stored too, as an empty
    // value: with 500 photos on a drive that does not answer, one opening is tried and the other
    // 499 are skipped without a new wait.
    std::map<std::int64_t, std::optional<ResolvedRoot>> roots;
    // A set, so a drive with many photos is named once in the closing message.
    std::set<QString> offlineNames;
    std::set<QString> notResponding;
    std::int64_t copied = 0;
    std::int64_t skipped = 0;
    // Taken from the publisher, so the folder shown or removed at the end is the one the files
    // were written to.
    const std::string folderPath = publisher->folder().string();
    const auto total = std::int64_t(photos.size());
    for (const auto& photo : photos) {
        // A cancel takes effect between two photos; a copy already under way is finished and
        // counted first.
        if (task.isCancelled()) break;
        // A photo without an id is passed over and counts neither as copied nor as skipped.
        if (!photo.id) continue;
        bool done = false;
        if (isPhotosLibraryPhoto(photo)) {
            // The values are copied out so that the work on the pool reads neither the store nor
            // the photo list.
            const auto library = photosLibraryFile_;
            const auto identifier = photo.relativePath;
            const auto name = photo.fileName;
            // A video time marks the photo as a video. Its file is copied under the asset's own
            // file name, while an image is written from its bytes under the photo's name.
            const bool video = photo.videoTimeSeconds.has_value();
            auto work = [library, identifier, name, video, allowNetwork, publisher]() -> bool {
                PhotosLibraryService service(library);
                if (video) {
                    const auto asset = service.rawAVAsset(identifier);
                    return asset && exportfiles::copyFile(*publisher, asset->file.string(),
                                                          asset->file.filename().string());
                }
                const auto data = service.imageData(identifier, allowNetwork);
                return data && exportfiles::writeBytes(*publisher, *data, name);
            };
            done = co_await runIn(blockingContext(), work);
        } else if (offlineArchiveIDs_.contains(photo.archiveId)) {
            // The archive may have left the list while its id is still marked offline, hence the
            // general wording as a fallback.
            const auto* archive = archiveWithID(photo.archiveId);
            offlineNames.insert(archive ? QString::fromStdString(archive->name)
                                        : QStringLiteral("a disconnected drive"));
        } else {
            auto root = roots.find(photo.archiveId);
            if (root == roots.end()) {
                std::optional<ResolvedRoot> resolved;
                const auto* archive = archiveWithID(photo.archiveId);
                if (archive && archive->rootBookmark) {
                    // Bookmark and name are copied before the wait, because archives_ may change
                    // during it and leave the pointer dangling.
                    const Blob bookmark = *archive->rootBookmark;
                    const QString name = QString::fromStdString(archive->name);
                    const auto opened = co_await openArchiveFolder(bookmark, true);
                    if (!self) co_return finish();
                    if (opened.isOpen())
                        resolved = ResolvedRoot{opened.root, opened.access};
                    else if (opened.kind == OpenedArchive::Kind::notResponding)
                        notResponding.insert(name);
                }
                root = roots.emplace(photo.archiveId, std::move(resolved)).first;
            }
            // Without an opened root nothing is tried: done stays false and the photo counts as
            // skipped.
            if (root->second) {
                const std::string rootPath = root->second->path;
                const std::string relativePath = photo.relativePath;
                const std::string name = photo.fileName;
                auto copy = [publisher, rootPath, relativePath, name] {
                    return exportfiles::copyOriginal(*publisher, rootPath, relativePath, name).has_value();
                };
                done = co_await runIn(blockingContext(), copy);
            }
        }
        if (!self) co_return finish();
        if (done)
            ++copied;
        else
            ++skipped;
        setExportProgress(ExportProgress{label, copied, total, skipped});
    }

    // Stays empty when no drive was offline. With drives A and B it reads " Connect A, B and
    // export again for the rest."
    QString connect;
    if (!offlineNames.empty()) {
        QStringList names(offlineNames.begin(), offlineNames.end());
        connect = QStringLiteral(" Connect ") + names.join(QStringLiteral(", ")) +
                  QStringLiteral(" and export again for the rest.");
    }
    // The cancel is tested first, so a run stopped before its first copy is not reported as
    // failed. Otherwise 0 copied and 3 skipped is a failure, while 1 copied and 3 skipped is a
    // success that mentions the skipped ones.
    if (task.isCancelled()) {
        recordActivity(ActivityRecord::Kind::cancelled, QStringLiteral("Export cancelled · ") + label,
                       formattedCount(copied) + QStringLiteral(" copied before the cancel"));
    } else if (copied == 0 && skipped > 0) {
        recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Export failed · ") + label,
                       connect.isEmpty()
                           ? QStringLiteral("Nothing copied (iCloud fetch failures or unwritable files)")
                           : QStringLiteral("Nothing copied.") + connect);
    } else {
        recordActivity(ActivityRecord::Kind::success, QStringLiteral("Exported ") + label,
                       skipped == 0
                           ? formattedCount(copied) + QStringLiteral(" originals copied")
                           : formattedCount(copied) + QStringLiteral(" copied · ") + formattedCount(skipped) +
                                 QStringLiteral(" skipped (offline drives, iCloud fetch failures, or "
                                                "unwritable files).") +
                                 connect);
    }
    // Both conditions are needed: a folder that was there before may hold the user's own files,
    // and one with copies in it is the result.
    const bool removeFolder = copied == 0 && !made.existedBefore;
    // The lambda shares the publisher and runs on the pool, as flushing and removing touch the
    // chosen drive as well.
    auto settle = [publisher, removeFolder, folderPath] {
        publisher->syncFolder();
        if (removeFolder) {
            std::error_code ignored;
            std::filesystem::remove_all(folderPath, ignored);
        }
    };
    co_await runIn(blockingContext(), settle);
    if (!self) co_return finish();
    // Shown only after the folder has been flushed, and only if it holds something new.
    if (copied > 0) reveal({folderPath});
    // One notice is shown even if several drives were silent; it names the first in the set's
    // sorted order.
    if (!notResponding.empty()) setNoticeMessage(archiveNotRespondingMessage(*notResponding.begin()));
    roots.clear();  // stops every access taken for this run
    finish();
}

// Turns the path the user chose into one that replaces nothing: a free name is picked when the
// target is the source itself or is already taken.
std::string LibraryStore::saveDestination(const std::string& chosen,
                                          const std::optional<std::string>& source) {
    const std::filesystem::path target(chosen);
    const std::string folder = target.parent_path().string();
    const std::string name = target.filename().string();
    if (source) {
        std::error_code error;
        // Both paths are resolved before comparing, so /a/../b/x.jpg and /b/x.jpg count as the
        // same file. A path that cannot be resolved comes back empty; if both fail they compare
        // equal and a free name is picked.
        const auto a = std::filesystem::weakly_canonical(target, error);
        const auto b = std::filesystem::weakly_canonical(*source, error);
        if (a == b) return exportfiles::uniqueDestination(name, folder);
    }
    // Does not follow links, so a broken link at the target also leads to a new name.
    if (existsNoFollow(chosen)) return exportfiles::uniqueDestination(name, folder);
    return folder + "/" + exportfiles::safeComponent(name);
}

}  // namespace pax
