/*
 * Turns a remote host's library snapshot, the tree's expansion and the collection-edit grant into
 * one flat row list, and updates Qt views with the smallest contiguous change. Each trigger ends
 * in `rebuildNow`, which has `buildRows` lay out fresh rows and then compares them with `rows_` by
 * row ID. Folder lists that load later report back through `watch` and `scheduleRebuild`. The
 * edits don't touch the rows themselves: they go to the host through `runCollectionEdit`, and the
 * result shows once the snapshot has changed and the rows are built again. Public entry points
 * that change state assert the main thread, as no lock guards the shared fields.
 */
#include "RemoteBrowser/RemoteSidebarModel.h"

#include "LibraryWindow/LibraryWindowHelpers.h"
#include "Platform/MainThread.h"
#include "Platform/PathText.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "Sources/ArchiveTree.h"
#include "Store/LibraryStore.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"

#include <QTimer>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

namespace pax {

namespace {

using Drive = LibraryStore::DriveConnection;

constexpr const char* typeName = "RemoteSidebarModel";

// The offline and relink flags outrank the reported connection: an archive marked `needsRelink`
// with a `local` connection still comes out as offline. The switch names its cases without a
// default, so a compiler can warn when an enumerator is added; the last return covers a value
// outside them.
Drive remoteDrive(const ArchiveDTO& archive) {
    if (archive.isOffline || archive.needsRelink) return Drive::offline;
    switch (archive.connection) {
        case ArchiveConnectionDTO::offline:
            return Drive::offline;
        case ArchiveConnectionDTO::local:
            return Drive::local;
        case ArchiveConnectionDTO::networkWired:
            return Drive::networkWired;
        case ArchiveConnectionDTO::networkWireless:
            return Drive::networkWireless;
        case ArchiveConnectionDTO::network:
            return Drive::network;
    }
    return Drive::offline;
}

}  // namespace

// The first build runs with no tree yet, so archives come out as plain rows that can't expand
// until `setTree` supplies one.
RemoteSidebarModel::RemoteSidebarModel(Hooks hooks, QObject* parent)
    : QAbstractListModel(parent), hooks_(std::move(hooks)) {
    rebuildNow();
}

RemoteSidebarModel::~RemoteSidebarModel() = default;

void RemoteSidebarModel::setTree(RemoteSidebarTree* tree) {
    assertMainThread(typeName);
    if (tree == tree_) return;
    // Without this, a replaced tree that lives on would keep rebuilding these rows whenever its
    // own expansion changed.
    if (tree_) disconnect(tree_, nullptr, this, nullptr);
    tree_ = tree;
    if (tree_) connect(tree_, &RemoteSidebarTree::expandedChanged, this, &RemoteSidebarModel::refresh);
    refresh();
}

void RemoteSidebarModel::refresh() {
    assertMainThread(typeName);
    rebuildNow();
}

// Joins a burst of list signals into one rebuild. A load that changes the folders, the truncation
// and the loaded state may emit three signals, yet the rows are built once, when control is back
// in the event loop. With `this` as the timer's context, nothing runs after the model is
// destroyed.
void RemoteSidebarModel::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the build, so a list that changes during it can schedule another one.
        rebuildScheduled_ = false;
        rebuildNow();
    });
}

void RemoteSidebarModel::watch(FolderListModel* list) {
    // Each build calls this again for the lists it shows; the set keeps a list from being
    // connected twice and so from answering one signal several times.
    if (!watched_.insert(list).second) return;
    for (auto signal : {&FolderListModel::foldersChanged, &FolderListModel::isTruncatedChanged,
                        &FolderListModel::hasLoadedChanged})
        connect(list, signal, this, &RemoteSidebarModel::scheduleRebuild);
    // Both containers are keyed by the list's address. Were the entries left, a new list allocated
    // at the same address would count as watched and never be connected, and could be taken for
    // the owner of the old rows. The pointer serves here as a key and is not dereferenced.
    connect(list, &QObject::destroyed, this, [this, list] {
        watched_.erase(list);
        std::erase_if(folderRows_, [list](const auto& entry) { return entry.first.first == list; });
    });
}

// Fills in an archive's row and leaves its ID, expansion and children to `appendExpandable`, which
// calls back here for sub-archives one level deeper. `offline` repeats the test of `remoteDrive`,
// so the dimmed look, the help text and the status agree.
void RemoteSidebarModel::appendArchive(RowList& rows, const ArchiveDTO& archive, int depth, Build& build) {
    Row row;
    const auto drive = remoteDrive(archive);
    const bool offline =
        archive.isOffline || archive.needsRelink || archive.connection == ArchiveConnectionDTO::offline;
    row.look.kind = SidebarModel::ArchiveNode;
    row.look.title = QString::fromStdString(archive.name);
    row.look.subtitle = formattedCountsLine(archive.totalPhotos, archive.totalVideos, std::nullopt);
    row.look.depth = depth;
    row.look.offline = offline;
    row.look.status = driveStatusText(int(drive));
    row.look.dot = driveIsOnline(int(drive)) ? SidebarModel::Online : SidebarModel::Ring;
    if (offline)
        row.look.help = QStringLiteral("This drive isn't connected to ") + build.hostName +
                        QStringLiteral(". Its stored previews still show; full resolution needs the drive.");
    row.look.archiveID = archive.id;
    row.look.selectable = true;
    // Passed beside the row as well as in it, because `appendExpandable` moves the row away and
    // still needs the scope to fetch the children.
    const auto scope = LibraryScope::archive(archive.id, archive.name);
    row.scope = scope;
    appendExpandable(rows, std::move(row), scope, build.parents.contains(archive.id), depth, build);
}

// Returns the kept rows of a list, remade when its scope or folders differ from those they were
// made from. The depth is part of the key since it is written into each row. The reference and the
// row pointers taken from it outlast later insertions: `std::unordered_map` doesn't move its
// elements when it rehashes.
RemoteSidebarModel::FolderRows& RemoteSidebarModel::folderRows(const FolderListModel& list, int depth,
                                                               Build& build) {
    auto& held = folderRows_[{&list, depth}];
    // Recorded on a hit as well as a miss; `buildRows` drops the entries that the build didn't
    // mark.
    build.usedFolderRows.insert({&list, depth});
    if (held.scope == list.scope() && held.folders == list.folders() &&
        held.rows.size() == list.folders().size())
        return held;
    held = FolderRows{list.scope(), list.folders(), {}, {}};
    const auto entries = list.folderEntries();
    held.rows.reserve(entries.size());
    held.expandable.reserve(entries.size());
    for (const auto& entry : entries) {
        Row row;
        row.look.kind = SidebarModel::FolderNode;
        row.look.title = QString::fromStdString(entry.name);
        row.look.count = formattedCount(entry.itemCount);
        row.look.depth = depth;
        row.look.selectable = true;
        row.scope = entry.scope;
        if (const auto* folder = entry.scope.asFolder()) {
            row.look.archiveID = folder->archiveID;
            row.look.path = QString::fromStdString(folder->path);
        }
        // A folder that can expand gets its ID in `appendExpandable`, on a copy of the row; one
        // that can't is shown straight from here and needs it now. The entry's own ID stands in
        // where the scope has no tree key.
        if (!entry.hasChildren)
            row.look.rowID = QString::fromStdString(sidebarTreeKey(entry.scope).value_or(entry.id()));
        held.rows.push_back(std::move(row));
        held.expandable.push_back(entry.hasChildren);
    }
    return held;
}

// Adds the row and, when it is open, everything below it, depth first. `mayHaveChildren` says what
// is known before a list is loaded: for an archive that it has sub-archives, for a folder that the
// host reported children. Without a tree or a key the row is added as a plain one, with no
// `treeKey`, which makes `setOpen` ignore it.
void RemoteSidebarModel::appendExpandable(RowList& rows, Row row, const LibraryScope& scope,
                                          bool mayHaveChildren, int depth, Build& build) {
    const auto key = sidebarTreeKey(scope);
    // A host listing a folder inside itself: the row shows once, above its rows.
    if (key && expanding_.contains(*key)) return;
    row.look.rowID = QString::fromStdString(key.value_or(std::string()));
    if (!tree_ || !key) {
        rows.make(std::move(row));
        return;
    }
    const auto* folder = scope.asFolder();
    // An archive or its top folder asks for its list even while closed, because whether it gets an
    // expander can depend on that list. A deeper folder already knows from its entry, so its list
    // waits until it is expanded, which spares the host a request for every visible folder.
    const bool loadNow =
        scope.asArchive() || (folder && trimSlashes(folder->path).empty()) || tree_->isExpanded(*key);
    if (loadNow) {
        FolderListModel* list = tree_->list(scope);
        // Watched even if it is still empty: an archive first shown as a plain row gains its
        // expander when the folders arrive and the signal causes a rebuild.
        if (list) watch(list);
        // Without sub-archives, a list's entries are its folders.
        if (!mayHaveChildren && (!list || list->folders().empty())) {
            rows.make(std::move(row));
            return;
        }
    } else if (!mayHaveChildren) {
        rows.make(std::move(row));
        return;
    }
    row.treeKey = *key;
    row.look.hasChildren = true;
    row.look.open = tree_->isExpanded(*key);
    // Copied out because the row is moved from on the next line.
    const bool open = row.look.open;
    rows.make(std::move(row));
    if (!open) return;
    FolderListModel* list = tree_->list(scope);
    if (!list) return;
    watch(list);
    // Holds the keys on the path from the root to this row, so a nested call can recognise an
    // ancestor. The matching erase is at the end of the function; a return added in between would
    // leave the key behind and hide this row in later builds.
    expanding_.insert(*key);
    for (const auto& entry : list->archiveEntries(build.snapshot)) {
        const auto* child = entry.scope.asArchive();
        if (!child) continue;
        // An archive entry whose ID the snapshot doesn't hold is passed over, as there is nothing
        // to draw it from.
        if (const auto found = build.archives.find(child->id); found != build.archives.end())
            appendArchive(rows, *found->second, depth + 1, build);
    }
    // The folders' rows as made when the list last changed; only the rows
    // that may expand are made again, as their expansion may have changed.
    auto& folders = folderRows(*list, depth + 1, build);
    rows.order.reserve(rows.order.size() + folders.rows.size());
    for (std::size_t index = 0; index < folders.rows.size(); ++index) {
        auto& folderRow = folders.rows[index];
        // The row is passed by value, so the open state and tree key are set on a copy and the
        // kept row stays as the folder list gave it. Rows that can't expand are added by pointer,
        // without a copy.
        if (folders.expandable[index])
            appendExpandable(rows, folderRow, *folderRow.scope, true, depth + 1, build);
        else
            rows.order.push_back(&folderRow);
    }
    if (list->isTruncated()) {
        Row more;
        // `MoreFolders` lies outside the local sidebar's own kinds, hence the cast. The row has
        // neither scope nor tree key, so activating or opening it does nothing.
        more.look.kind = SidebarModel::RowKind(MoreFolders);
        more.look.rowID = QStringLiteral("more-") + QString::fromStdString(*key);
        more.look.title = QStringLiteral("More folders on ") + build.hostName;
        more.look.depth = depth + 1;
        rows.make(std::move(more));
    }
    expanding_.erase(*key);
}

// Lays out the whole sidebar in order: All Photos, the archives, the collections and, when edits
// are allowed, the row that makes a new one. The headers and All Photos appear even without a
// snapshot, so the list is never empty. May change `selection_` when the host has renamed the
// selected place.
void RemoteSidebarModel::buildRows(RowList& rows) {
    Row all;
    all.look.kind = SidebarModel::AllPhotos;
    all.look.rowID = QStringLiteral("all");
    all.look.title = QStringLiteral("All Photos");
    all.look.selectable = true;
    all.scope = LibraryScope::all();
    rows.make(std::move(all));

    Row archives;
    archives.look.kind = SidebarModel::Header;
    archives.look.rowID = QStringLiteral("h-archives");
    archives.look.title = QStringLiteral("Archives");
    rows.make(std::move(archives));

    const auto snapshot = hooks_.session ? hooks_.session->snapshot() : std::nullopt;
    if (snapshot) {
        // Holds a reference to the snapshot, and its archive map points into it, so it must not
        // outlive the local `snapshot`. The host's name is asked for once per build.
        Build build{*snapshot, {}, {}, hostName(), {}};
        for (const auto& archive : snapshot->archives) {
            build.archives.emplace(archive.id, &archive);
            if (archive.parentID) build.parents.insert(*archive.parentID);
        }
        for (const auto& root : ArchiveNode::buildTree(*snapshot))
            appendArchive(rows, root.archive, 0, build);
        // Lists no longer shown, or shown at another depth, are not kept.
        std::erase_if(folderRows_,
                      [&](const auto& entry) { return !build.usedFolderRows.contains(entry.first); });
    } else {
        folderRows_.clear();
    }

    Row collections;
    collections.look.kind = SidebarModel::Header;
    collections.look.rowID = QStringLiteral("h-collections");
    collections.look.title = QStringLiteral("Collections");
    rows.make(std::move(collections));
    if (snapshot) {
        for (const auto& collection : snapshot->collections) {
            Row row;
            row.look.kind = SidebarModel::Collection;
            row.look.rowID = QStringLiteral("c-%1").arg(collection.id);
            row.look.collectionID = collection.id;
            row.look.title = QString::fromStdString(collection.name);
            row.look.count = formattedCount(collection.photoCount);
            row.look.selectable = true;
            row.look.movable = canEditCollections_;
            row.scope = LibraryScope::collection(collection.id, collection.name);
            row.collection = collection;
            rows.make(std::move(row));
        }
    }
    if (canEditCollections_) {
        Row add;
        add.look.kind = SidebarModel::NewCollection;
        add.look.rowID = QStringLiteral("new-collection");
        add.look.title = QStringLiteral("New Collection\u2026");
        rows.make(std::move(add));
    }
    // A place the host renamed stays selected, under its new name.
    if (selection_ && std::none_of(rows.order.begin(), rows.order.end(),
                                   [&](const Row* row) { return row->scope == selection_; })) {
        const auto renamed = std::find_if(rows.order.begin(), rows.order.end(), [&](const Row* row) {
            return row->scope && row->scope->samePlace(*selection_);
        });
        if (renamed != rows.order.end()) {
            selection_ = (*renamed)->scope;
            // Announced by `rebuildNow` after the new rows are in place; at this point `rows_`
            // still holds the old ones.
            selectionRenamed_ = true;
        }
    }
    // Written for each row, true or false, because kept folder rows still carry the mark from an
    // earlier build.
    for (auto* row : rows.order) row->look.selected = row->scope && selection_ && *row->scope == *selection_;
}

// Builds the new rows, then brings `rows_` to match with at most one removal and one insertion.
// Rows are paired by `rowID`, so IDs need to stay the same between builds for a view to keep its
// delegates, scroll position and running animations.
void RemoteSidebarModel::rebuildNow() {
    // Asking the tree for a list can lead back here through a signal. The nested call leaves a
    // note, and the outer loop builds from the start, as rows already laid out may be out of date.
    if (rebuilding_) {
        rebuildAgain_ = true;
        return;
    }
    rebuilding_ = true;
    RowList next;
    do {
        rebuildAgain_ = false;
        next = RowList{};
        buildRows(next);
    } while (rebuildAgain_);
    rebuilding_ = false;
    const auto& rows = next.order;

    // Rows that stay keep their delegates: only the changed stretch in the
    // middle is removed and inserted.
    const std::size_t oldSize = rows_.size();
    // For example, IDs all, A, B, end becoming all, A, X, Y, B, end give a prefix of 2 and a
    // suffix of 2: nothing is removed (4 - 2 is not above 2) and rows 2 to 3 are inserted.
    const std::size_t newSize = rows.size();
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && rows_[prefix].look.rowID == rows[prefix]->look.rowID)
        ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left over, so a row isn't counted at both ends when neighbouring
    // rows share an ID.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           rows_[oldSize - 1 - suffix].look.rowID == rows[newSize - 1 - suffix]->look.rowID)
        ++suffix;
    // Compared before `rows_` is altered, while old positions still hold, but stored as new
    // positions. In a list growing from 4 rows to 6, the last row is compared at 3 and recorded as
    // 5.
    std::vector<int> changed;
    for (std::size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == *rows[i])) changed.push_back(int(i));
    for (std::size_t i = 0; i < suffix; ++i)
        if (!(rows_[oldSize - 1 - i] == *rows[newSize - 1 - i])) changed.push_back(int(newSize - 1 - i));
    if (oldSize - suffix > prefix) {
        // Qt takes the last row inclusively, hence the - 1, and requires the rows to change
        // between the begin and end calls.
        beginRemoveRows({}, int(prefix), int(oldSize - suffix - 1));
        rows_.erase(rows_.begin() + std::ptrdiff_t(prefix), rows_.begin() + std::ptrdiff_t(oldSize - suffix));
        endRemoveRows();
    }
    if (newSize - suffix > prefix) {
        std::vector<Row> inserted;
        inserted.reserve(newSize - suffix - prefix);
        // Copied, not moved, out of `rows`: some of the pointers lead into `folderRows_`, whose
        // rows serve the next build too.
        for (std::size_t i = prefix; i < newSize - suffix; ++i) inserted.push_back(*rows[i]);
        beginInsertRows({}, int(prefix), int(newSize - suffix - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(prefix), std::make_move_iterator(inserted.begin()),
                     std::make_move_iterator(inserted.end()));
        endInsertRows();
    }
    // Comes after the removal and insertion, when the recorded positions are valid. No roles are
    // named, which tells views that any of them may have changed.
    for (const int i : changed) {
        rows_[std::size_t(i)] = *rows[std::size_t(i)];
        Q_EMIT dataChanged(index(i), index(i));
    }
    // Sent after each rebuild, even one that changed no row, because the host's name, the selected
    // row and the new-collection message notify through it.
    Q_EMIT rowsRebuilt();
    if (std::exchange(selectionRenamed_, false)) Q_EMIT selectionChanged();
}

// A flat list: rows have no children in the Qt sense, and nesting is conveyed by the depth role.
int RemoteSidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QHash<int, QByteArray> RemoteSidebarModel::roleNames() const {
    // The local sidebar's roles, so its row view draws these rows too.
    SidebarModel local;
    return local.roleNames();
}

QVariant RemoteSidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const auto& row = rows_[std::size_t(index.row())].look;
    switch (role) {
        case SidebarModel::KindRole:
            return int(row.kind);
        case SidebarModel::RowIDRole:
            return row.rowID;
        case SidebarModel::TitleRole:
            return row.title;
        case SidebarModel::SubtitleRole:
            return row.subtitle;
        case SidebarModel::DepthRole:
            return row.depth;
        case SidebarModel::HasChildrenRole:
            return row.hasChildren;
        case SidebarModel::OpenRole:
            return row.open;
        case SidebarModel::ContainsRole:
            return row.contains;
        case SidebarModel::HintRole:
            return QString();
        case SidebarModel::ShowScopeRole:
            return row.showScope;
        case SidebarModel::SelectedRole:
            return row.selected;
        case SidebarModel::SelectableRole:
            return row.selectable;
        case SidebarModel::CountRole:
            return row.count;
        case SidebarModel::DotRole:
            return row.dot;
        case SidebarModel::OfflineRole:
            return row.offline;
        case SidebarModel::StatusRole:
            return row.status;
        case SidebarModel::HelpRole:
            return row.help;
        case SidebarModel::QuickActionRole:
            return row.quickAction;
        case SidebarModel::QuickActionTipRole:
            return row.quickActionTip;
        case SidebarModel::QuickActionEnabledRole:
            return row.quickActionEnabled;
        case SidebarModel::EnabledRole:
            return row.enabled;
        case SidebarModel::ArchiveIDRole:
            // The cast fixes the type stored in the `QVariant`, whichever 64-bit integer type the
            // row uses.
            return qint64(row.archiveID);
        case SidebarModel::PathRole:
            return row.path;
        case SidebarModel::CollectionIDRole:
            return qint64(row.collectionID);
        case SidebarModel::MovableRole:
            return row.movable;
        default:
            return {};
    }
}

int RemoteSidebarModel::rowOf(const QString& rowID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].look.rowID == rowID) return int(i);
    return -1;
}

// Accepts a scope that has no row yet; it gets its mark when a later build brings one. The scope
// is taken by value, since `activate` passes one from `rows_`, which the rebuild replaces.
void RemoteSidebarModel::setSelection(std::optional<LibraryScope> scope) {
    assertMainThread(typeName);
    if (scope == selection_) return;
    selection_ = std::move(scope);
    // Sent before the rebuild, so a slot reads the new `selection()` while `selectedRow()` still
    // gives the old row; that one follows with `rowsRebuilt`.
    Q_EMIT selectionChanged();
    rebuildNow();
}

int RemoteSidebarModel::selectedRow() const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].look.selected) return int(i);
    return -1;
}

void RemoteSidebarModel::activate(int row) {
    assertMainThread(typeName);
    if (row < 0 || std::size_t(row) >= rows_.size()) return;
    const auto& target = rows_[std::size_t(row)];
    if (target.look.kind == SidebarModel::NewCollection) {
        beginNewCollection();
        return;
    }
    // Headers and the "More folders" line have no scope, so a click on them leaves the selection
    // alone.
    if (target.scope) setSelection(target.scope);
}

// Changes the tree, not the row: the tree's `expandedChanged` signal leads to `refresh`, and the
// build reads the new state.
void RemoteSidebarModel::setOpen(int row, bool open) {
    assertMainThread(typeName);
    if (!tree_ || row < 0 || std::size_t(row) >= rows_.size()) return;
    const auto& target = rows_[std::size_t(row)];
    if (target.treeKey.empty()) return;
    tree_->setIsExpanded(target.treeKey, open);
}

void RemoteSidebarModel::setCanEditCollections(bool value) {
    assertMainThread(typeName);
    if (value == canEditCollections_) return;
    canEditCollections_ = value;
    if (!value) {
        // Every open prompt closes when the host withdraws editing; typed text stays.
        newCollectionPrompt_ = false;
        renameTarget_.reset();
        deleteTarget_.reset();
        Q_EMIT promptsChanged();
    }
    Q_EMIT canEditCollectionsChanged();
    // Adds or removes the "New Collection…" row and renews `movable` on each collection row.
    rebuildNow();
}

void RemoteSidebarModel::setNewCollectionPrompt(bool shown) {
    assertMainThread(typeName);
    // Opening needs the grant, closing does not. Closing this way keeps the typed text, whereas
    // `cancelNewCollection` clears it.
    if (shown && !canEditCollections_) return;
    if (shown == newCollectionPrompt_) return;
    newCollectionPrompt_ = shown;
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::setNewCollectionText(const QString& text) {
    assertMainThread(typeName);
    if (text == newCollectionText_) return;
    newCollectionText_ = text;
    Q_EMIT promptsChanged();
}

QString RemoteSidebarModel::newCollectionMessage() const {
    return QStringLiteral("The collection is made on ") + hostName() +
           QStringLiteral(". Collections hold references to photos \u2014 nothing is copied or moved.");
}

void RemoteSidebarModel::setRenameText(const QString& text) {
    assertMainThread(typeName);
    if (text == renameText_) return;
    renameText_ = text;
    Q_EMIT promptsChanged();
}

QString RemoteSidebarModel::deleteTitle() const {
    if (!deleteTarget_) return {};
    return QStringLiteral("Delete \u201C") + QString::fromStdString(deleteTarget_->name) +
           QStringLiteral("\u201D?");
}

// Null for a row out of range or one that isn't a collection. The pointer leads into `rows_` and
// is good until the next rebuild, so the prompts keep copies of the collection.
const CollectionDTO* RemoteSidebarModel::collectionAt(int row) const {
    if (row < 0 || std::size_t(row) >= rows_.size()) return nullptr;
    const auto& target = rows_[std::size_t(row)];
    return target.collection ? &*target.collection : nullptr;
}

void RemoteSidebarModel::beginNewCollection() {
    assertMainThread(typeName);
    setNewCollectionPrompt(true);
}

void RemoteSidebarModel::createCollection() {
    assertMainThread(typeName);
    // A blank name names nothing: the prompt stays for one (the host would refuse it).
    if (newCollectionText_.trimmed().isEmpty()) return;
    // Copied before the text is cleared; the edit carries its own name and doesn't depend on what
    // is typed next.
    const std::string name = newCollectionText_.toStdString();
    newCollectionText_.clear();
    newCollectionPrompt_ = false;
    Q_EMIT promptsChanged();
    runCollectionEdit([this, name](RemoteCollectionWriter& writer) -> ScopedTask<> {
        // The new collection is selected once the host has answered with its ID. A failure throws
        // past the selection to the handler in `runCollectionEdit`, and the selection stays where
        // it was.
        const auto id = co_await writer.createCollection(name);
        // The host keeps the name trimmed; the row is found under that name.
        setSelection(LibraryScope::collection(id, CollectionNameDTO{std::nullopt, name}.trimmedName()));
    });
}

void RemoteSidebarModel::cancelNewCollection() {
    assertMainThread(typeName);
    newCollectionText_.clear();
    newCollectionPrompt_ = false;
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::beginRename(int row) {
    assertMainThread(typeName);
    const auto* collection = collectionAt(row);
    if (!collection || !canEditCollections_) return;
    // A copy, so the prompt keeps its target when the rows are rebuilt under it. Having a target
    // is also what shows the prompt.
    renameTarget_ = *collection;
    renameText_ = QString::fromStdString(collection->name);
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::renameCollection() {
    assertMainThread(typeName);
    if (renameTarget_ && renameText_.trimmed().isEmpty()) return;
    if (renameTarget_) {
        const auto id = renameTarget_->id;
        const std::string name = renameText_.toStdString();
        runCollectionEdit([id, name](RemoteCollectionWriter& writer) -> ScopedTask<> {
            co_await writer.renameCollection(id, name);
        });
    }
    renameTarget_.reset();
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::cancelRename() {
    assertMainThread(typeName);
    renameTarget_.reset();
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::beginDelete(int row) {
    assertMainThread(typeName);
    const auto* collection = collectionAt(row);
    if (!collection || !canEditCollections_) return;
    deleteTarget_ = *collection;
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::deleteCollection() {
    assertMainThread(typeName);
    if (deleteTarget_) {
        const auto id = deleteTarget_->id;
        // The selection leaves the collection before the request goes.
        const auto* selected =
            selection_ ? std::get_if<LibraryScope::Collection>(&selection_->value) : nullptr;
        // Compared by ID, as the name in the selection may differ from the one in the target.
        if (selected && selected->id == id) setSelection(LibraryScope::all());
        runCollectionEdit(
            [id](RemoteCollectionWriter& writer) -> ScopedTask<> { co_await writer.deleteCollection(id); });
    }
    deleteTarget_.reset();
    Q_EMIT promptsChanged();
}

void RemoteSidebarModel::cancelDelete() {
    assertMainThread(typeName);
    deleteTarget_.reset();
    Q_EMIT promptsChanged();
}

// Turns list rows into positions among the collections, which stand in one unbroken run. With
// collections in rows 5 to 8, dragging 5 onto 7 gives source 0 and target 2, passed on as 3;
// dragging 8 onto 6 gives source 3 and destination 1.
void RemoteSidebarModel::moveCollectionRow(int fromRow, int toRow) {
    assertMainThread(typeName);
    const auto first =
        std::find_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.collection.has_value(); });
    if (first == rows_.end()) return;
    const int firstRow = int(first - rows_.begin());
    const auto* moving = collectionAt(fromRow);
    if (!moving) return;
    int count = 0;
    for (const auto& row : rows_) count += row.collection ? 1 : 0;
    const int source = fromRow - firstRow;
    // A drop below the row lands after the target; above it, before.
    int destination = std::clamp(toRow - firstRow, 0, count - 1);
    if (destination > source) ++destination;
    reorderCollections({std::size_t(source)}, std::size_t(destination));
}

// Sends the host the full list of IDs in the new order, worked out from the current snapshot. The
// rows stay as they are until a rebuild sees a snapshot in that order.
void RemoteSidebarModel::reorderCollections(const std::vector<std::size_t>& sourcePositions,
                                            std::size_t destination) {
    const auto snapshot = hooks_.session ? hooks_.session->snapshot() : std::nullopt;
    if (!snapshot) return;
    std::vector<std::int64_t> ids;
    for (const auto& collection : snapshot->collections) ids.push_back(collection.id);
    auto moved = movedCollectionIDs(ids, sourcePositions, destination);
    if (moved == ids) return;
    runCollectionEdit([moved](RemoteCollectionWriter& writer) -> ScopedTask<> {
        co_await writer.reorderCollections(moved);
    });
}

void RemoteSidebarModel::runCollectionEdit(CollectionEdit edit) {
    assertMainThread(typeName);
    if (!canEditCollections_ || !hooks_.makeWriter) return;
    // Shared, since a lambda that captured a `unique_ptr` could not be copied.
    std::shared_ptr<RemoteCollectionWriter> writer = hooks_.makeWriter();
    if (!writer) return;
    // The task outlives this call, so the edit, the writer and the host's name are captured by
    // value, not as references to locals. A coroutine lambda reads its captures from the lambda
    // object, which therefore has to last as long as the coroutine runs.
    tasks_.start([this, edit = std::move(edit), writer = std::move(writer),
                  hostName = hostName().toStdString()]() -> ScopedTask<> {
        try {
            // Whatever the edit throws, from the writer or from its own steps, is caught here and
            // becomes one notice, so the individual edits need no error handling.
            co_await edit(*writer);
        } catch (...) {
            const auto message = collectionEditFailureMessage(std::current_exception(), hostName);
            if (hooks_.report) hooks_.report(QString::fromStdString(message));
        }
    });
}

}  // namespace pax
