/*
 * Turns a lazily listed folder tree into the flat rows a view shows, and edits a set of excluded
 * relative paths beside it. roots_ owns the tree and rows_ holds its visible order, so opening or
 * closing a folder has to change both inside one begin/end pair. Listings go to a pool thread
 * through startListing and come back on the model's thread, where rootGeneration_ decides whether
 * the result still belongs to the current root. Exclusion lives only in excluded_; rows derive
 * their state from it on every read.
 */
#include "Sources/FolderExclusionPickerModel.h"

#include "Platform/Error.h"
#include "Platform/ThreadPools.h"

#include <QCollator>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pax {

std::vector<FolderNode::Info> FolderNode::listSubfolders(const std::string& url,
                                                         const std::string& relativePath) {
    const int folder = ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = folder >= 0 ? ::fdopendir(folder) : nullptr;
    if (!directory) {
        // errno is saved first because close() may overwrite it. The descriptor is closed by hand
        // only when fdopendir failed; after a success the directory stream owns it and closedir
        // releases it.
        const int error = errno;
        if (folder >= 0) ::close(folder);
        throw FileSystemError("Couldn't read this folder.", url, error, std::strerror(error));
    }
    std::vector<Info> found;
    while (const dirent* item = ::readdir(directory)) {
        // Drops "." and ".." along with hidden folders.
        if (item->d_name[0] == '.') continue;
        // A symbolic link reports DT_LNK and so is never listed, even when it points to a folder.
        // Some file systems report DT_UNKNOWN instead; the fstatat below then decides, without
        // following links, so both routes agree.
        bool isDirectory = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat values;
            // An entry whose kind cannot be read is left out.
            isDirectory =
                ::fstatat(folder, item->d_name, &values, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(values.st_mode);
        }
        if (!isDirectory) continue;
        const std::string name = item->d_name;
        // The root is listed with an empty relativePath, so its child "a" gets "a" and the next
        // level "a/b". The "/" case avoids a doubled slash: "/" and "mnt" give "/mnt", not
        // "//mnt".
        found.push_back({name, url == "/" ? "/" + name : url + "/" + name,
                         relativePath.empty() ? name : relativePath + "/" + name});
    }
    ::closedir(directory);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as characters, so "10" sorts before "2".
    collator.setNumericMode(false);
    std::stable_sort(found.begin(), found.end(), [&](const Info& a, const Info& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return found;
}

FolderExclusionPickerModel::FolderExclusionPickerModel(QObject* parent)
    : QAbstractListModel(parent), alive_(std::make_shared<bool>(true)) {}

FolderExclusionPickerModel::~FolderExclusionPickerModel() {
    *alive_ = false;
}

void FolderExclusionPickerModel::setRootPath(const QString& path) {
    if (path == rootPath_) return;
    rootPath_ = path;
    // Another drive: the old tree goes, and listings of the old root still
    // under way are dropped when they arrive.
    ++rootGeneration_;
    // rows_ shares ownership of the nodes with roots_, so both are cleared to release the old
    // tree. Only state is reset here; the new root is listed when loadTopLevel is called.
    beginResetModel();
    roots_.clear();
    rows_.clear();
    endResetModel();
    loadError_.reset();
    loadingTop_ = true;
    Q_EMIT rootPathChanged();
    Q_EMIT stateChanged();
}

void FolderExclusionPickerModel::setExcludedPaths(const QStringList& paths) {
    // Stops a two-way binding from echoing the same value back and forth. The comparison includes
    // order, so the same paths in another order count as a change.
    if (paths == excluded_) return;
    excluded_ = paths;
    Q_EMIT excludedPathsChanged();
    // Every row is refreshed, since one changed path also alters AncestorExcludedRole for all rows
    // below that folder. Without rows the last index would be -1.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1),
                           {IsExcludedRole, AncestorExcludedRole, IsInSetRole});
}

int FolderExclusionPickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

bool FolderExclusionPickerModel::inSet(const std::string& relativePath) const {
    return excluded_.contains(QString::fromStdString(relativePath));
}

bool FolderExclusionPickerModel::ancestorExcluded(int row) const {
    // Walk up the visible rows: each shallower row before this one is an ancestor.
    int depth = rows_[std::size_t(row)].depth;
    // Example with depths 0, 1, 1, 2, asked for row 3: row 2 is shallower and is tested, row 1 is
    // a sibling of row 2 and is skipped, row 0 is tested and ends the walk. Lowering depth at each
    // hit is what keeps siblings of ancestors out.
    for (int i = row - 1; i >= 0 && depth > 0; --i) {
        if (rows_[std::size_t(i)].depth < depth) {
            if (inSet(rows_[std::size_t(i)].node->relativePath)) return true;
            depth = rows_[std::size_t(i)].depth;
        }
    }
    return false;
}

QVariant FolderExclusionPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    const FolderNode& node = *row.node;
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return QString::fromStdString(node.name);
        case RelativePathRole:
            return QString::fromStdString(node.relativePath);
        case DepthRole:
            return row.depth;
        case IsExpandedRole:
            return node.isExpanded;
        case IsLoadingRole:
            return node.isLoading;
        case MayHaveChildrenRole:
            return node.mayHaveChildren();
        case AncestorExcludedRole:
            return ancestorExcluded(index.row());
        case IsInSetRole:
            return inSet(node.relativePath);
        case IsExcludedRole:
            // A folder counts as excluded through its own path or through any folder above it; the
            // two separate roles let the view tell these cases apart.
            return ancestorExcluded(index.row()) || inSet(node.relativePath);
        default:
            return {};
    }
}

QHash<int, QByteArray> FolderExclusionPickerModel::roleNames() const {
    return {{NameRole, "name"},
            {RelativePathRole, "relativePath"},
            {DepthRole, "depth"},
            {IsExpandedRole, "isExpanded"},
            {IsLoadingRole, "isLoading"},
            {MayHaveChildrenRole, "mayHaveChildren"},
            {IsExcludedRole, "isExcluded"},
            {AncestorExcludedRole, "ancestorExcluded"},
            {IsInSetRole, "isInSet"}};
}

void FolderExclusionPickerModel::startListing(
    const std::string& url, const std::string& relativePath,
    std::function<void(std::optional<std::vector<FolderNode::Info>>)> done) {
    // Not tied to the caller: a listing that started runs to its end.
    auto* watcher = new QFutureWatcher<std::optional<std::vector<FolderNode::Info>>>(this);
    // Connected before setFuture so that a listing which finishes at once is still reported. The
    // watcher is a child of the model, so once the model is gone done is not called; the pool task
    // holds only copies of the two strings and can outlive both.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(
        &threadPool(Pool::folderWalk), [url, relativePath]() -> std::optional<std::vector<FolderNode::Info>> {
            // Failure travels as nullopt, which keeps it distinct from an empty vector, a folder
            // without subfolders.
            try {
                return FolderNode::listSubfolders(url, relativePath);
            } catch (const Error&) {
                return std::nullopt;
            }
        }));
}

void FolderExclusionPickerModel::loadTopLevel() {
    if (!roots_.empty()) return;
    loadingTop_ = true;
    Q_EMIT stateChanged();
    // Captured by value: if setRootPath runs before the result arrives, the numbers differ and the
    // result is dropped, leaving the state of the new root alone.
    const auto generation = rootGeneration_;
    startListing(
        rootPath_.toStdString(), {}, [this, generation](std::optional<std::vector<FolderNode::Info>> infos) {
            if (generation != rootGeneration_) return;
            if (!infos) {
                loadError_ = QStringLiteral("Couldn't read this drive's folders. It may be disconnected.");
            } else {
                beginResetModel();
                roots_.clear();
                for (auto& info : *infos)
                    roots_.push_back(std::make_shared<FolderNode>(
                        FolderNode{std::move(info.name), std::move(info.url), std::move(info.relativePath)}));
                rows_.clear();
                for (const auto& root : roots_) appendVisible(root, 0, rows_);
                endResetModel();
            }
            loadingTop_ = false;
            Q_EMIT stateChanged();
        });
}

// Counts the rows shown below a node. A closed node counts 0 whatever it has loaded, so callers
// must ask before they clear isExpanded.
int FolderExclusionPickerModel::visibleDescendants(const FolderNode& node) const {
    if (!node.isExpanded || !node.children) return 0;
    int count = 0;
    for (const auto& child : *node.children) count += 1 + visibleDescendants(*child);
    return count;
}

void FolderExclusionPickerModel::appendVisible(const std::shared_ptr<FolderNode>& node, int depth,
                                               std::vector<Row>& rows) const {
    rows.push_back({node, depth});
    // Nested folders keep their own isExpanded while a parent is closed, so reopening the parent
    // brings back the subtree as it was.
    if (node->isExpanded && node->children)
        for (const auto& child : *node->children) appendVisible(child, depth + 1, rows);
}

int FolderExclusionPickerModel::rowOf(const FolderNode* node) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].node.get() == node) return int(i);
    return -1;
}

void FolderExclusionPickerModel::toggleExpansion(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    // Copied rather than referenced, because inserting into rows_ can move its elements.
    const std::shared_ptr<FolderNode> node = rows_[std::size_t(row)].node;
    const int depth = rows_[std::size_t(row)].depth;
    if (node->isExpanded) {
        const int hidden = visibleDescendants(*node);
        // The range is inclusive: closing row 2 with 3 visible descendants removes rows 3 to 5. Qt
        // forbids an empty range, hence the check for 0.
        if (hidden > 0) beginRemoveRows({}, row + 1, row + hidden);
        node->isExpanded = false;
        if (hidden > 0) {
            rows_.erase(rows_.begin() + row + 1, rows_.begin() + row + 1 + hidden);
            endRemoveRows();
        }
        Q_EMIT dataChanged(index(row), index(row));
        return;
    }
    // Needs target->children to be set. It captures the depth but not the row number, since rows
    // may shift while a listing runs; a node's depth never changes.
    auto expand = [this, depth](const std::shared_ptr<FolderNode>& target) {
        const int at = rowOf(target.get());
        // A folder above was closed in the meantime. The loaded children stay on the node, which
        // remains closed and opens without a new listing next time.
        if (at < 0) return;
        std::vector<Row> added;
        for (const auto& child : *target->children) appendVisible(child, depth + 1, added);
        if (!added.empty()) beginInsertRows({}, at + 1, at + int(added.size()));
        target->isExpanded = true;
        if (!added.empty()) {
            rows_.insert(rows_.begin() + at + 1, added.begin(), added.end());
            endInsertRows();
        }
        Q_EMIT dataChanged(index(at), index(at));
    };
    // Already listed once: reopening uses the kept children and does not read the disk again.
    if (node->children) {
        expand(node);
        return;
    }
    // A second activation while the first listing runs is ignored.
    if (node->isLoading) return;
    node->isLoading = true;
    Q_EMIT dataChanged(index(row), index(row), {IsLoadingRole});
    // A weak pointer, so a running listing does not keep a node of a discarded tree alive.
    const std::weak_ptr<FolderNode> weak = node;
    startListing(node->url, node->relativePath,
                 [this, weak, expand,
                  generation = rootGeneration_](std::optional<std::vector<FolderNode::Info>> infos) {
                     const auto target = weak.lock();
                     if (!target || generation != rootGeneration_) return;
                     std::vector<std::shared_ptr<FolderNode>> children;
                     // A folder that cannot be listed opens to nothing, without a message.
                     if (infos)
                         for (auto& info : *infos)
                             children.push_back(std::make_shared<FolderNode>(FolderNode{
                                 std::move(info.name), std::move(info.url), std::move(info.relativePath)}));
                     // After a failed listing this is an empty vector, not an absent one, so
                     // mayHaveChildren turns false and the folder is not listed again.
                     target->children = std::move(children);
                     target->isLoading = false;
                     expand(target);
                 });
}

void FolderExclusionPickerModel::toggleExclusion(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    const QString path = QString::fromStdString(rows_[std::size_t(row)].node->relativePath);
    // Works on a copy, because setExcludedPaths compares against excluded_ and would see no change
    // if that had been edited in place. removeAll also clears duplicates the host may have passed
    // in.
    QStringList updated = excluded_;
    if (updated.contains(path))
        updated.removeAll(path);
    else
        updated.append(path);
    setExcludedPaths(updated);
}

}  // namespace pax
