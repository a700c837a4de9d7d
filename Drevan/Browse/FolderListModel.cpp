/*
 * Asks a remote host for the folders under one archive or folder scope and builds rows from the
 * last reply. reload() checks the scope and the host's features, then starts the load() coroutine,
 * which stores its reply through setters that signal only on a real change. generation_ tells a
 * wanted reply from a stale one, while loading_ and loadAgain_ keep requests from overlapping.
 * Rows are not stored: entries() computes them on each call.
 */
#include "Browse/FolderListModel.h"

#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/Error.h"

#include <QPointer>

#include <algorithm>

namespace pax {

std::string FolderEntry::id() const {
    if (const auto* archive = scope.asArchive()) return "a-" + std::to_string(archive->id);
    if (const auto* folder = scope.asFolder())
        return "f-" + std::to_string(folder->archiveID) + "-" + folder->path;
    return "other-" + name;
}

FolderListModel::FolderListModel(std::shared_ptr<RemoteHostSession> session, LibraryScope scope,
                                 QObject* parent)
    : LibraryChangeObserver(parent), session_(std::move(session)), scope_(std::move(scope)) {
    session_->addLibraryObserver(this);
}

bool FolderListModel::compareArchives(const ArchiveDTO& left, const ArchiveDTO& right) {
    // The name only breaks ties: order 1 "B" comes before order 2 "A".
    if (left.sortOrder != right.sortOrder) return left.sortOrder < right.sortOrder;
    return left.name < right.name;
}

std::vector<FolderEntry> FolderListModel::entries() const {
    std::vector<FolderEntry> rows;
    // Without a snapshot the folder rows are still returned, alone.
    if (scope_.asArchive())
        if (const auto snapshot = session_->snapshot()) rows = archiveEntries(*snapshot);
    auto folders = folderEntries();
    rows.insert(rows.end(), std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
    return rows;
}

std::vector<FolderEntry> FolderListModel::archiveEntries(const LibrarySnapshotDTO& snapshot) const {
    std::vector<FolderEntry> rows;
    const auto* archive = scope_.asArchive();
    if (!archive) return rows;
    std::vector<ArchiveDTO> children;
    // The second test keeps an archive that names itself as parent from being listed under itself.
    for (const auto& candidate : snapshot.archives)
        if (candidate.parentID == archive->id && candidate.id != archive->id) children.push_back(candidate);
    std::sort(children.begin(), children.end(), compareArchives);
    for (const auto& child : children) {
        // Looks one level further down, scanning the whole snapshot for each child until a match
        // turns up.
        const bool hasChildren =
            std::any_of(snapshot.archives.begin(), snapshot.archives.end(),
                        [&](const ArchiveDTO& other) { return other.parentID == child.id; });
        // The count joins both kinds: 120 photos and 5 videos give 125.
        rows.push_back({FolderEntry::Kind::archive, child.name, child.totalPhotos + child.totalVideos,
                        hasChildren, LibraryScope::archive(child.id, child.name)});
    }
    return rows;
}

std::vector<FolderEntry> FolderListModel::folderEntries() const {
    std::vector<FolderEntry> rows;
    std::int64_t archiveID = 0;
    std::string archiveName;
    // Each folder row's scope needs its archive's id and name, which come from this node's own
    // scope; with neither kind of scope there are no rows.
    if (const auto* archive = scope_.asArchive()) {
        archiveID = archive->id;
        archiveName = archive->name;
    } else if (const auto* folder = scope_.asFolder()) {
        archiveID = folder->archiveID;
        archiveName = folder->archiveName;
    } else {
        return rows;
    }
    rows.reserve(folders_.size());
    for (const auto& folder : folders_)
        rows.push_back({FolderEntry::Kind::folder, folder.name, folder.itemCount, folder.hasSubfolders,
                        LibraryScope::folder(archiveID, archiveName, folder.path)});
    return rows;
}

void FolderListModel::reload() {
    const auto* archive = scope_.asArchive();
    const auto* folder = scope_.asFolder();
    const auto hello = session_->hostHello();
    if ((!archive && !folder) || !hello || !hello->features.contains("folders")) {
        // Nothing to ask this host: the list counts as loaded as it stands.
        setHasLoaded(true);
        return;
    }
    // Any number of calls during a load collapse into one flag, so three calls still cause one
    // further load.
    if (loading_) {
        loadAgain_ = true;
        return;
    }
    loading_ = true;
    const auto generation = ++generation_;
    if (archive)
        load(generation, archive->id, std::nullopt);
    else
        load(generation, folder->archiveID, FolderTree::normalizedPath(folder->path));
}

QCoro::Task<> FolderListModel::load(std::int64_t generation, std::int64_t archiveID,
                                    std::optional<std::string> folderPath) {
    // The model may be destroyed while the coroutine is suspended. The guarded pointer detects
    // that, and the local copy keeps the session alive without the model.
    QPointer<FolderListModel> self(this);
    auto session = session_;
    std::optional<FolderListDTO> reply;
    std::optional<QString> failure;
    // The lambda writes into this frame's reply, which stays valid because the frame waits for the
    // request below.
    RemoteHostSession::Request request =
        [&reply, archiveID, folderPath](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<> {
        const RemoteLibraryClient client(std::move(connection));
        reply = co_await client.folders(archiveID, folderPath);
    };
    try {
        co_await session->requireConnection(RemoteHostSession::Connection::library, request);
    } catch (const Error& error) {
        failure = QString::fromStdString(error.userMessage().empty() ? std::string(error.what())
                                                                     : error.userMessage());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Must come before any member is touched.
    if (!self) co_return;
    // If access is removed during load 1, generation_ becomes 2 and the reply is ignored, yet the
    // flags below are still cleared so later loads can start.
    const bool current = generation == generation_;
    if (current) {
        if (reply) {
            setFolders(std::move(reply->folders));
            setTruncated(reply->isTruncated);
            setLastError(std::nullopt);
        } else {
            // A failure leaves the previous folders in place and only sets the error.
            setLastError(failure.value_or(QString()));
        }
        setHasLoaded(true);
    }
    // Cleared before reload(), which would otherwise just set loadAgain_ again and return.
    loading_ = false;
    if (loadAgain_) {
        loadAgain_ = false;
        reload();
    }
}

void FolderListModel::libraryDidChange(const LibraryChange& change) {
    if (change.accessRemoved) {
        // A running load's reply will find its generation gone.
        ++generation_;
        setFolders({});
        setHasLoaded(false);
        return;
    }
    // A list not yet loaded, or reset above, waits for an explicit reload().
    if (change.library && hasLoaded_) reload();
}

void FolderListModel::setFolders(std::vector<FolderDTO> folders) {
    if (folders == folders_) return;
    folders_ = std::move(folders);
    Q_EMIT foldersChanged();
}

void FolderListModel::setTruncated(bool truncated) {
    if (truncated == isTruncated_) return;
    isTruncated_ = truncated;
    Q_EMIT isTruncatedChanged();
}

void FolderListModel::setHasLoaded(bool loaded) {
    if (loaded == hasLoaded_) return;
    hasLoaded_ = loaded;
    Q_EMIT hasLoadedChanged();
}

void FolderListModel::setLastError(std::optional<QString> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    Q_EMIT lastErrorChanged();
}

}  // namespace pax
