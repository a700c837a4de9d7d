// Export of one collection into a new folder named after it: in one run when
// every drive that holds its records is connected, else as a plan of one
// source per archive that the user exports drive by drive.

#include "Database/AppDatabase.h"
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
#include "Store/LibraryOriginals.h"
#include "Store/PanelPresenter.h"
#include "Store/StoreTasks.h"

#include <QCollator>

#include <algorithm>
#include <filesystem>
#include <map>

namespace pax {

namespace {

// One Photos-library original into the folder; true when written whole.
bool exportPhotosItem(const std::filesystem::path& library, const Photo& photo, bool allowNetwork,
                      FilePublisher& folder) {
    // Runs on the blocking pool, with a service of its own for the one item. A video is copied as
    // a file under the name it has in the library, a still is written from its bytes under the
    // photo's fileName. An asset or data that can't be had gives false, which the caller counts as
    // skipped.
    PhotosLibraryService service(library);
    if (photo.videoTimeSeconds) {
        const auto asset = service.rawAVAsset(photo.relativePath);
        return asset && exportfiles::copyFile(folder, asset->file.string(), asset->file.filename().string());
    }
    const auto data = service.imageData(photo.relativePath, allowNetwork);
    return data && exportfiles::writeBytes(folder, *data, photo.fileName);
}

}  // namespace

// First half of the export: it only picks the folder and hands over to prepareCollectionExport,
// which decides between one run and a plan. It does nothing while an originals export runs or a
// plan is open, since both report through the same links.
ScopedTask<> LibraryOriginals::chooseCollectionExportDestination(std::int64_t collectionID, QString name,
                                                                 std::int64_t photoCount) {
    assertMainThread();
    if ((*links_.exportTask) || (*links_.collectionExportPlan) || !db() || !(*links_.panelPresenter))
        co_return;
    // Named first: GCC 12 destroys a temporary built inside co_await twice.
    PanelPresenter::FolderRequest request{QStringLiteral("Export Here"),
                                          QStringLiteral("Choose where to export “") + name +
                                              QStringLiteral("” (") + formattedCount(photoCount) +
                                              QStringLiteral(" originals)")};
    const auto chosen = co_await (*links_.panelPresenter)->chooseFolder(request);
    // No folder or an empty one means the user backed out, so nothing is read or created.
    if (!chosen || chosen->empty()) co_return;
    // Anyone can name a collection (agents, paired devices): it becomes one
    // folder inside the chosen one, never a path.
    const std::string destination = *chosen + "/" + exportfiles::safeComponent(name.toStdString());
    co_await prepareCollectionExport(collectionID, name, destination);
}

// Reads the photos, groups them by archive and then takes one of two ways: all to
// startOriginalsExport, or a plan that waits for runCollectionExport. No file is touched here. A
// failed read and an empty collection both end without a plan.
ScopedTask<> LibraryOriginals::prepareCollectionExport(std::int64_t collectionID, QString name,
                                                       std::string destination) {
    assertMainThread();
    // Held in a local, so both reads below use the same database even if the store's own reference
    // changes during a wait.
    const auto database = db();
    if (!database) co_return;
    std::vector<Photo> photos;
    try {
        const auto ids = co_await database->collectionPhotoIDsAsync(collectionID);
        photos = co_await database->photosInIDOrderAsync(ids);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading a collection for export failed:" << error.what();
    }
    if (photos.empty()) co_return;
    // The photos are copied into the groups and again into the sources, and an export needs no
    // embedding, so it is dropped before the first copy.
    for (auto& photo : photos) photo.embedding.reset();

    // The map sorts by archive id, so the order in which archives first appear is kept apart.
    // Photos from archives 7, 3, 7 give order 7, 3 and groups of two and one.
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::vector<Photo>> groups;
    for (const auto& photo : photos) {
        if (!groups.contains(photo.archiveId)) order.push_back(photo.archiveId);
        groups[photo.archiveId].push_back(photo);
    }
    std::vector<ExportSource> sources;
    for (const auto id : order) {
        const auto* archive = context_.archiveWithID(id);
        if (!archive) continue;
        const bool photosLibrary = archive->kind == ArchiveKind::photosLibrary;
        sources.push_back(ExportSource{
            id,
            photosLibrary ? QStringLiteral("Shotwell Photo Library") : QString::fromStdString(archive->name),
            photosLibrary, groups[id], ExportSource::Status::pending()});
    }
    // The photo library is no drive and never counts as offline here; one disconnected archive is
    // enough to turn the export into a plan.
    const bool anyOffline = std::any_of(sources.begin(), sources.end(), [&](const ExportSource& source) {
        return !source.isPhotosLibrary && (*links_.offlineArchiveIDs).contains(source.id);
    });
    if (!anyOffline) {
        startOriginalsExport(name, std::move(photos), std::move(destination));
        co_return;
    }
    // Sources that can be exported now come first (0), then those whose drive is missing (1), and
    // the photo library last (2).
    const auto rank = [&](const ExportSource& source) {
        if (source.isPhotosLibrary) return 2;
        return (*links_.offlineArchiveIDs).contains(source.id) ? 1 : 0;
    };
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Rank decides before the name: a connected “beta” precedes an offline “Alpha”. Within a rank
    // names compare without regard to case, and equal names keep the order of first appearance.
    std::stable_sort(sources.begin(), sources.end(), [&](const ExportSource& a, const ExportSource& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return collator.compare(a.name, b.name) < 0;
    });
    links_.collectionExportPlan.set(
        CollectionExportPlan{QUuid::createUuid(), name, destination, std::move(sources)});
}

// Works on a copy of the plan and puts it back through set(). Without a plan, or with an id it
// doesn't hold, the call does nothing, so an export that is still winding down may report after
// closeCollectionExport has removed the plan.
void LibraryOriginals::setExportSourceStatus(std::int64_t sourceID, const ExportSource::Status& status) {
    assertMainThread();
    if (!(*links_.collectionExportPlan)) return;
    auto plan = *(*links_.collectionExportPlan);
    const auto source = std::find_if(plan.sources.begin(), plan.sources.end(),
                                     [&](const ExportSource& s) { return s.id == sourceID; });
    if (source == plan.sources.end()) return;
    source->status = status;
    links_.collectionExportPlan.set(plan);
}

void LibraryOriginals::clearExportSourceTask() {
    if ((*links_.exportSourceTask)) links_.exportSourceTask.set(std::nullopt);
}

// Cancelling only asks: runSourceExport notices at its next check, after the copy under way. The
// handle is dropped at once rather than when that run ends, so a new plan can start a source
// straight away.
void LibraryOriginals::closeCollectionExport() {
    assertMainThread();
    if ((*links_.exportSourceTask)) {
        (*links_.exportSourceTask)->cancel();
        links_.exportSourceTask.set(std::nullopt);
    }
    links_.collectionExportPlan.set(std::nullopt);
}

// Exports one source of the plan, one at a time: a set exportSourceTask blocks the next. A pending
// or failed source may start, so a failure can be tried again; one that is exporting or done is
// refused.
void LibraryOriginals::runCollectionExport(std::int64_t sourceID) {
    assertMainThread();
    if ((*links_.exportSourceTask) || !(*links_.collectionExportPlan)) return;
    const auto& sources = (*links_.collectionExportPlan)->sources;
    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const ExportSource& s) { return s.id == sourceID; });
    if (source == sources.end()) return;
    using Kind = ExportSource::Status::Kind;
    if (source->status.kind == Kind::exporting || source->status.kind == Kind::done) return;
    // The drive may have gone, or come back, since the plan was made, so the current offline set
    // decides and not the source's place in the list.
    if (!source->isPhotosLibrary && (*links_.offlineArchiveIDs).contains(sourceID)) {
        setExportSourceStatus(sourceID, ExportSource::Status::failed(QStringLiteral("Not connected")));
        return;
    }
    // Everything needed from the source is copied out first: setExportSourceStatus replaces the
    // plan, after which `source` and `sources` can no longer be relied on.
    const auto photos = source->photos;
    const bool photosLibrary = source->isPhotosLibrary;
    const auto destRoot = (*links_.collectionExportPlan)->destRoot;
    setExportSourceStatus(sourceID, ExportSource::Status::exporting(0, std::int64_t(photos.size())));
    const TaskHandle task(tasks_.token());
    // Set before the work starts, because runSourceExport compares this link with its own handle
    // when it ends.
    links_.exportSourceTask.set(task);
    store::runHandled(tasks_, task,
                      [this, destRoot, photosLibrary, sourceID, photos,
                       allowNetwork = context_.settings->photosNetworkFetch()](TaskHandle task) {
                          return runSourceExport(task, destRoot, photosLibrary, sourceID, photos,
                                                 allowNetwork);
                      });
}

// Makes the folder, opens the drive unless the source is the photo library, then copies photo by
// photo. File work goes to the blocking pool and status changes stay on the main thread.
// Cancellation is looked at after waits, so a copy that has begun is finished and counted.
ScopedTask<> LibraryOriginals::runSourceExport(TaskHandle task, std::string destRoot, bool photosLibrary,
                                               std::int64_t sourceID, std::vector<Photo> photos,
                                               bool allowNetwork) {
    // The handle is finished as this ends.
    const auto end = [&] {
        // After a close, the link may already hold the handle of a newer run; only this run's own
        // handle is cleared.
        if ((*links_.exportSourceTask) == task) clearExportSourceTask();
    };
    // Runs on a pool thread and so captures its own copy of destRoot. The sources of one plan
    // share that path, so their originals end up in the same folder.
    auto makeFolder = [destRoot]() -> std::shared_ptr<FilePublisher> {
        const std::filesystem::path target(destRoot);
        std::error_code error;
        // Creates just the levels above the export folder. Its error is not looked at because
        // makeChildFolder then fails too and gives the null that is reported below.
        std::filesystem::create_directories(target.parent_path(), error);
        const auto folder =
            exportfiles::makeChildFolder(target.parent_path().string(), target.filename().string());
        if (!folder) return nullptr;
        try {
            // Removes what a killed export left here; the folder is flushed once.
            auto publisher = std::make_shared<FilePublisher>(*folder);
            publisher->deferFolderSync();
            return publisher;
        } catch (const Error& error) {
            qCInfo(lcStore) << "the export folder could not be opened:" << error.what();
        }
        return nullptr;
    };
    const auto folder = co_await runOnPool(Pool::blocking, makeFolder);
    if (task.isCancelled()) co_return end();
    if (!folder) {
        // Every copy would fail: the source failed, whatever it holds.
        setExportSourceStatus(
            sourceID, ExportSource::Status::failed(QStringLiteral("Couldn't create the destination folder")));
        co_return end();
    }

    std::optional<std::string> root;
    std::shared_ptr<ScopedAccess> access;
    if (!photosLibrary) {
        // A source's id is its archive's id. The archive is looked up afresh, as it may have been
        // removed since the plan was made.
        const auto* archive = context_.archiveWithID(sourceID);
        if (archive && archive->rootBookmark) {
            const Blob bookmark = *archive->rootBookmark;
            const auto opened = co_await openArchiveFolder(bookmark, false);
            if (task.isCancelled()) co_return end();
            if (opened.kind == OpenedArchive::Kind::notResponding) {
                setExportSourceStatus(
                    sourceID, ExportSource::Status::failed(QStringLiteral("The drive isn't responding")));
                co_return end();
            }
            if (opened.isOpen()) {
                root = opened.root;
                access = opened.access;
            }
        }
        // Reached with no root when the archive is gone, has no bookmark or didn't open; all three
        // are reported alike.
        if (!root) {
            setExportSourceStatus(sourceID,
                                  ExportSource::Status::failed(QStringLiteral("Couldn’t open the drive")));
            co_return end();
        }
    }
    std::int64_t copied = 0;
    std::int64_t skipped = 0;
    const auto total = std::int64_t(photos.size());
    const auto library = (*links_.photosLibraryFile);
    for (const auto& photo : photos) {
        // Leaves the loop instead of returning, so that the folder is still flushed and the
        // drive's access still ended below.
        if (task.isCancelled()) break;
        bool done = false;
        if (photosLibrary) {
            // Captures by value, with a share in the folder, so the pool thread depends on nothing
            // that changes on the main thread.
            auto work = [library, photo, allowNetwork, folder] {
                return exportPhotosItem(library, photo, allowNetwork, *folder);
            };
            done = co_await runOnPool(Pool::blocking, work);
        } else {
            const std::string rootPath = *root;
            const std::string relativePath = photo.relativePath;
            const std::string name = photo.fileName;
            auto copy = [folder, rootPath, relativePath, name] {
                return exportfiles::copyOriginal(*folder, rootPath, relativePath, name).has_value();
            };
            done = co_await runOnPool(Pool::blocking, copy);
        }
        if (done)
            ++copied;
        else
            ++skipped;
        // A closed window removed the plan: nothing left to update.
        if (task.isCancelled()) break;
        // Skipped photos count as progress: with 12 photos, 3 copied and 1 skipped, it shows 4 of
        // 12.
        setExportSourceStatus(sourceID, ExportSource::Status::exporting(copied + skipped, total));
    }
    // A run stopped before its first copy goes back to pending and can be started again. One
    // stopped after 3 copies is recorded as done with those 3.
    if (!task.isCancelled() || copied > 0)
        setExportSourceStatus(sourceID, ExportSource::Status::done(copied, skipped));
    else
        setExportSourceStatus(sourceID, ExportSource::Status::pending());
    // Makes up for deferFolderSync in makeFolder: the folder is synced once here, after the last
    // copy, and for a cancelled run as well.
    auto settle = [folder] { folder->syncFolder(); };
    co_await runOnPool(Pool::blocking, settle);
    // Comes after the last read from the drive, as the copies need the access. The photo library
    // has none to stop.
    if (access) access->stop();
    end();
}

void LibraryOriginals::revealCollectionExportDestination() {
    assertMainThread();
    if (!(*links_.collectionExportPlan) || (*links_.collectionExportPlan)->destRoot.empty()) return;
    reveal({(*links_.collectionExportPlan)->destRoot});
}

}  // namespace pax
