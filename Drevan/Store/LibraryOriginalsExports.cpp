// Exports of originals into a folder the user chose, and saving one original.
// Files are copied off the main thread, several at a time but named in order;
// every name written into the folder is one component and no file is replaced.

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
#include "Store/LibraryOriginals.h"
#include "Store/OrderedCopies.h"
#include "Store/PanelPresenter.h"
#include "Store/StoreTasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace pax {

namespace {

// lstat looks at the entry itself, so a link whose target is gone still counts as present. A
// failed lookup of whatever kind reads as absent.
bool existsNoFollow(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A drive archive's root, with its access held for as long as the export runs.
struct ResolvedRoot {
    std::string path;
    std::shared_ptr<ScopedAccess> access;
};

}  // namespace

// An archive id that is no longer in the list gives false, so the export loop then treats the
// photo as a drive original and skips it when no root can be opened.
bool LibraryOriginals::isPhotosLibraryPhoto(const Photo& photo) const {
    assertMainThread();
    return std::any_of((*context_.archives).begin(), (*context_.archives).end(), [&](const Archive& archive) {
        return archive.id == photo.archiveId && archive.kind == ArchiveKind::photosLibrary;
    });
}

void LibraryOriginals::reveal(const std::vector<std::string>& paths) {
    if ((*links_.revealHook)) {
        (*links_.revealHook)(paths);
        return;
    }
    FileManagerReveal().reveal(paths);
}

// Asks for a folder and hands over to startOriginalsExport. Closing the panel or getting an empty
// path ends quietly, with no activity record.
ScopedTask<> LibraryOriginals::exportOriginals(std::vector<Photo> photos) {
    assertMainThread();
    if ((*links_.exportTask)) {
        context_.noticeMessage.set(QStringLiteral("An export is already running — see Activity."));
        co_return;
    }
    // This count serves the panel's message. The run looks at the offline list again for each
    // photo, so a drive that comes back before its turn is still copied.
    const auto offline = std::count_if(photos.begin(), photos.end(), [&](const Photo& photo) {
        return (*links_.offlineArchiveIDs).contains(photo.archiveId);
    });
    const QString count = QString::number(photos.size());
    QString message = QStringLiteral("Choose where to save ") + count + QStringLiteral(" originals");
    if (offline > 0)
        message += QStringLiteral(". ") + formattedCount(offline) +
                   QStringLiteral(" are on disconnected drives and will be skipped.");
    if (!(*links_.panelPresenter)) co_return;
    // Named first: GCC 12 destroys a temporary built inside co_await twice.
    PanelPresenter::FolderRequest request{QStringLiteral("Download Here"), message};
    const auto chosen = co_await (*links_.panelPresenter)->chooseFolder(request);
    if (!chosen || chosen->empty()) co_return;
    startOriginalsExport(count + QStringLiteral(" items"), std::move(photos), *chosen);
}

void LibraryOriginals::startOriginalsExport(QString label, std::vector<Photo> photos,
                                            std::string destination) {
    assertMainThread();
    // Checked again although exportOriginals has already looked: another export can start while
    // the folder panel is open.
    if ((*links_.exportTask)) return;
    links_.exportProgress.set(ExportProgress{label, 0, std::int64_t(photos.size()), 0});
    // The setting is read here on the main thread and travels as a plain value, so the pool work
    // never touches the settings, and a change during the run has no effect on it.
    const bool allowNetwork = context_.settings->photosNetworkFetch();
    const TaskHandle task(tasks_.token());
    // Set before the work is started, so a second request is refused from this point on and the
    // run finds its own handle when it finishes.
    links_.exportTask.set(task);
    store::runHandled(tasks_, task,
                      [this, destination = std::move(destination), label = std::move(label),
                       photos = std::move(photos), allowNetwork](TaskHandle task) {
                          return runOriginalsExport(task, destination, label, photos, allowNetwork);
                      });
}

// Makes the folder, walks the photos in order, records one activity entry and then settles the
// folder. Counters, roots and observable state are handled in the coroutine itself; the lambdas
// given to the pool carry their own copies of what they need.
ScopedTask<> LibraryOriginals::runOriginalsExport(TaskHandle task, std::string destination, QString label,
                                                  std::vector<Photo> photos, bool allowNetwork) {
    // The handle is finished as this ends.
    const auto finish = [&] {
        // Cleared only while it still holds this run's handle, so that a handle set by someone
        // else in the meantime stays.
        if ((*links_.exportTask) == task) links_.exportTask.set(std::nullopt);
        links_.exportProgress.set(std::nullopt);
    };

    // Everything that touches the chosen folder runs on the pool: it may be on
    // a drive that stops answering.
    struct Destination {
        bool existedBefore = false;
        std::shared_ptr<FilePublisher> publisher;
    };
    auto makeFolder = [destination]() -> Destination {
        Destination made;
        // Has to be read before anything is created. It later decides whether a folder left
        // without copies may be removed, and after the next steps the answer would be yes in
        // nearly every run.
        made.existedBefore = existsNoFollow(destination);
        const std::filesystem::path target(destination);
        std::error_code error;
        // The error is not examined here. A parent that could not be made shows up as a missing
        // folder or publisher, which the caller reports as one failure.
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
    const Destination made = co_await runOnPool(Pool::blocking, makeFolder);
    // An empty publisher stands for both ways to fail: the folder could not be made, or it was
    // made but could not be opened for publishing.
    if (!made.publisher) {
        context_.recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Export failed · ") + label,
                                QStringLiteral("Couldn't create the destination folder"));
        co_return finish();
    }
    const std::shared_ptr<FilePublisher> publisher = made.publisher;

    // One entry per archive, kept for the whole run. An empty entry remembers that the archive
    // could not be opened, so its other photos are skipped at once instead of waiting on the same
    // drive again.
    std::map<std::int64_t, std::optional<ResolvedRoot>> roots;
    std::set<QString> offlineNames;
    std::set<QString> notResponding;
    std::int64_t copied = 0;
    std::int64_t skipped = 0;
    // Taken from the publisher and not from the requested destination, so cleanup and reveal act
    // on the folder that was really opened.
    const std::string folderPath = publisher->folder().string();
    const auto total = std::int64_t(photos.size());
    const auto showProgress = [&] {
        links_.exportProgress.set(ExportProgress{label, copied, total, skipped});
    };
    // Drive originals are copied several at a time and named in order; a
    // file counts as copied once it stands under its name.
    const auto onNamed = [&](bool named) {
        // The conditional picks the variable itself, so one increment serves both counters: true
        // raises copied, false raises skipped.
        ++(named ? copied : skipped);
        showProgress();
    };
    OrderedCopies copies(publisher, threadPool(Pool::blocking), OrderedCopies::usualDepth, onNamed);
    // A copy under way when this ends at a wait (the store went) runs to its
    // end in this concern's scope, which counts it.
    copies.keepCopies([this](QCoro::Task<OrderedCopies::Made> copy) -> QCoro::Task<OrderedCopies::Made> {
        return store::heldToEnd(*this, std::move(copy));
    });
    for (const auto& photo : photos) {
        // Cancellation is noticed between photos. A library fetch already handed to the pool runs
        // to its end and is still counted.
        if (task.isCancelled()) break;
        if (!photo.id) continue;
        if (isPhotosLibraryPhoto(photo)) {
            // Library items are written directly and not through the ordered queue, so queued
            // drive copies must be named first. With drive photos A and B followed by library
            // photo C, A and B stand in the folder before C is written.
            co_await copies.finish();
            const auto library = (*links_.photosLibraryFile);
            const auto identifier = photo.relativePath;
            const auto name = photo.fileName;
            const bool video = photo.videoTimeSeconds.has_value();
            // A video is copied as a file under the asset's own file name, a still is written from
            // bytes under the photo's name. The network choice applies to stills alone.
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
            const bool done = co_await runOnPool(Pool::blocking, work);
            onNamed(done);
            continue;
        }
        if ((*links_.offlineArchiveIDs).contains(photo.archiveId)) {
            const auto* archive = context_.archiveWithID(photo.archiveId);
            // The archive may have left the list while its id is still marked offline, hence the
            // general wording. The set keeps each name once, sorted, for the closing hint.
            offlineNames.insert(archive ? QString::fromStdString(archive->name)
                                        : QStringLiteral("a disconnected drive"));
            onNamed(false);
            continue;
        }
        auto root = roots.find(photo.archiveId);
        if (root == roots.end()) {
            std::optional<ResolvedRoot> resolved;
            const auto* archive = context_.archiveWithID(photo.archiveId);
            if (archive && archive->rootBookmark) {
                // Bookmark and name are copied before the wait below, because the archive list can
                // change during it and leave the pointer dangling.
                const Blob bookmark = *archive->rootBookmark;
                const QString name = QString::fromStdString(archive->name);
                const auto opened = co_await openArchiveFolder(bookmark, true);
                if (opened.isOpen())
                    resolved = ResolvedRoot{opened.root, opened.access};
                else if (opened.kind == OpenedArchive::Kind::notResponding)
                    notResponding.insert(name);
            }
            // Stored even when nothing was resolved; that empty entry is what stops a second
            // attempt for this archive.
            root = roots.emplace(photo.archiveId, std::move(resolved)).first;
        }
        if (!root->second) {
            onNamed(false);
            continue;
        }
        // The fill runs later on a pool thread, so it owns its strings. The access that keeps the
        // root readable stays in roots, which must outlive the queued copies.
        const std::string rootPath = root->second->path;
        const std::string relativePath = photo.relativePath;
        const std::string name = photo.fileName;
        OrderedCopies::Fill fill = [rootPath, relativePath, name](FilePublisher& into) {
            return exportfiles::prepareOriginal(into, rootPath, relativePath, name);
        };
        co_await copies.add(std::move(fill));
    }
    // Copies under way when a cancel came are dropped, not named.
    if (task.isCancelled())
        co_await copies.abandon();
    else
        co_await copies.finish();

    QString connect;
    if (!offlineNames.empty()) {
        QStringList names(offlineNames.begin(), offlineNames.end());
        connect = QStringLiteral(" Connect ") + names.join(QStringLiteral(", ")) +
                  QStringLiteral(" and export again for the rest.");
    }
    // Tested before the counts, so a run cancelled before its first copy is recorded as cancelled
    // and not as failed.
    if (task.isCancelled()) {
        context_.recordActivity(ActivityRecord::Kind::cancelled,
                                QStringLiteral("Export cancelled · ") + label,
                                formattedCount(copied) + QStringLiteral(" copied before the cancel"));
    } else if (copied == 0 && skipped > 0) {
        // Zero copied and five skipped lands here; three copied and two skipped is recorded as a
        // success that names both numbers.
        context_.recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Export failed · ") + label,
                                connect.isEmpty()
                                    ? QStringLiteral("Nothing copied (unreadable or unwritable files)")
                                    : QStringLiteral("Nothing copied.") + connect);
    } else {
        context_.recordActivity(
            ActivityRecord::Kind::success, QStringLiteral("Exported ") + label,
            skipped == 0 ? formattedCount(copied) + QStringLiteral(" originals copied")
                         : formattedCount(copied) + QStringLiteral(" copied · ") + formattedCount(skipped) +
                               QStringLiteral(" skipped (offline drives, unreadable files, or "
                                              "unwritable files).") +
                               connect);
    }
    // A folder is removed only if this run brought it into being and nothing was named in it. One
    // that stood there before is kept, even when empty.
    const bool removeFolder = copied == 0 && !made.existedBefore;
    auto settle = [publisher, removeFolder, folderPath] {
        // Makes up for the flush put off when the publisher was set up, and runs on the pool
        // because the drive may hang.
        publisher->syncFolder();
        if (removeFolder) {
            std::error_code ignored;
            std::filesystem::remove_all(folderPath, ignored);
        }
    };
    co_await runOnPool(Pool::blocking, settle);
    // Also reached after a cancel, so whatever was copied by then is shown.
    if (copied > 0) reveal({folderPath});
    if (!notResponding.empty())
        context_.noticeMessage.set(archiveNotRespondingMessage(*notResponding.begin()));
    roots.clear();  // stops every access taken for this run
    finish();
}

// Chooses the path for saving one original without creating anything. A free name is picked when
// the chosen path is the source itself or is already taken.
std::string LibraryOriginals::saveDestination(const std::string& chosen,
                                              const std::optional<std::string>& source) {
    const std::filesystem::path target(chosen);
    const std::string folder = target.parent_path().string();
    const std::string name = target.filename().string();
    if (source) {
        std::error_code error;
        // The weak form accepts a path that does not exist yet and resolves links in the part that
        // does. If both calls fail, both results are empty and equal, which also leads to a fresh
        // name.
        const auto a = std::filesystem::weakly_canonical(target, error);
        const auto b = std::filesystem::weakly_canonical(*source, error);
        if (a == b) return exportfiles::uniqueDestination(name, folder);
    }
    if (existsNoFollow(chosen)) return exportfiles::uniqueDestination(name, folder);
    return folder + "/" + exportfiles::safeComponent(name);
}

}  // namespace pax
