#pragma once

// FolderListModel: the children of one archive or folder node of a remote
// library tab's sidebar tree. It loads the node's folders from the host on
// demand, keeps the last reply, and turns it (with the node's sub-archives
// from the session's snapshot) into rows. A reset drops replies still in
// flight; reloads asked for during a load make one more load after it; a
// change of the host's library reloads a loaded list. Main thread only.

#include "Browse/LibraryScope.h"
#include "Browse/RemoteHostSession.h"
#include "PaxellonKit/Core/FolderMessages.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// One row of the tree.
struct FolderEntry {
    enum class Kind { archive, folder };
    Kind kind = Kind::folder;
    std::string name;
    std::int64_t itemCount = 0;
    bool hasChildren = false;
    LibraryScope scope;

    // "a-<archive id>", "f-<archive id>-<path>", else "other-<name>"; the tree keys its node models by it.
    std::string id() const;
    bool operator==(const FolderEntry&) const = default;
};

class FolderListModel final : public LibraryChangeObserver {
    Q_OBJECT
public:
    // Registers itself with the session, which it holds.
    FolderListModel(std::shared_ptr<RemoteHostSession> session, LibraryScope scope,
                    QObject* parent = nullptr);

    const LibraryScope& scope() const { return scope_; }
    const std::vector<FolderDTO>& folders() const { return folders_; }
    bool isTruncated() const { return isTruncated_; }
    bool hasLoaded() const { return hasLoaded_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    std::int64_t generation() const { return generation_; }
    bool isLoading() const { return loading_; }

    // The sub-archives (from the snapshot), then the folders.
    std::vector<FolderEntry> entries() const;
    // The two parts of entries(), for a caller already holding the snapshot.
    std::vector<FolderEntry> archiveEntries(const LibrarySnapshotDTO& snapshot) const;
    std::vector<FolderEntry> folderEntries() const;
    // Starts a load, or asks for one more after the running one.
    void reload();
    void libraryDidChange(const LibraryChange& change) override;

    // Archive rows: by sort order, then by name.
    static bool compareArchives(const ArchiveDTO& left, const ArchiveDTO& right);

Q_SIGNALS:
    void foldersChanged();
    void isTruncatedChanged();
    void hasLoadedChanged();
    void lastErrorChanged();

private:
    QCoro::Task<> load(std::int64_t generation, std::int64_t archiveID,
                       std::optional<std::string> folderPath);
    void setFolders(std::vector<FolderDTO> folders);
    void setTruncated(bool truncated);
    void setHasLoaded(bool loaded);
    void setLastError(std::optional<QString> error);

    std::shared_ptr<RemoteHostSession> session_;
    const LibraryScope scope_;
    std::vector<FolderDTO> folders_;
    bool isTruncated_ = false;
    bool hasLoaded_ = false;
    std::optional<QString> lastError_;
    std::int64_t generation_ = 0;
    bool loading_ = false;
    bool loadAgain_ = false;
};

}  // namespace pax
