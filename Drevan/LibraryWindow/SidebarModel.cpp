/*
 * Turns the library window's state and its store's data into one flat list of sidebar rows for a
 * Qt view, and turns clicks, keys, drags and menu choices on those rows back into calls on the
 * window or the store. Changes flow one way: signals from either side lead to refresh(), which
 * builds a fresh row list and applies only the differences to the one the view sees. User actions
 * do not edit the rows themselves; they go out to the window or store, and the rows follow when
 * those signal back. Setting the window must come first, since without a window and its store the
 * list is empty and actions do nothing.
 */
#include "LibraryWindow/SidebarModel.h"

#include "LibraryWindow/LibraryWindowHelpers.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "Platform/Logging.h"
#include "Sources/ArchiveTree.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/SkippedFilesText.h"

#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QUrl>

namespace pax {

namespace {

using Drive = LibraryStore::DriveConnection;

// Shared by the library's row and the storage request in trigger(), so both show the same name.
const QString photosTitle = QStringLiteral("Shotwell Photo Library");

// The action string is the contract with trigger(), which compares it literally; a changed
// spelling here must be changed there too. By default an item is enabled and not destructive.
QVariantMap menuItem(const QString& text, const QString& action, bool enabled = true,
                     bool destructive = false) {
    return {{QStringLiteral("text"), text},
            {QStringLiteral("action"), action},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("separator"), false}};
}

// Carries the same five keys as menuItem(), so whoever reads the list can look up each key without
// first asking what kind of entry it has.
QVariantMap separator() {
    return {{QStringLiteral("text"), QString()},
            {QStringLiteral("action"), QString()},
            {QStringLiteral("enabled"), false},
            {QStringLiteral("destructive"), false},
            {QStringLiteral("separator"), true}};
}

// Returns the first match, or null if the list has none. The pointer leads into the caller's list
// and is good only as long as that list stays unchanged.
const Archive* photosArchive(const ArchiveList& archives) {
    for (const auto& archive : archives)
        if (archive.kind == ArchiveKind::photosLibrary) return &archive;
    return nullptr;
}

// The library's file is there (readable or not). Without one, or before the
// first look, there is nothing to connect to and no row offers it.
bool photosLibraryFound(PhotosAuthorization access) {
    // Denied counts as found on purpose: the connect row is still shown then, with "Enable Access"
    // as its subtitle.
    return access == PhotosAuthorization::authorized || access == PhotosAuthorization::limited ||
           access == PhotosAuthorization::denied;
}

}  // namespace

// Takes the connection as a plain int that must hold a DriveConnection value; a number outside the
// enum falls through the switch and gives an empty text.
QString driveStatusText(int connection) {
    switch (static_cast<Drive>(connection)) {
        case Drive::offline:
            return SidebarModel::tr(
                "Not connected. Search still works from stored previews; reconnect for full resolution and "
                "indexing.");
        case Drive::checking:
            return SidebarModel::tr("Checking saved folder access\u2026");
        case Drive::needsAccess:
            return SidebarModel::tr(
                "Needs access. Use Restore Access to reconnect the saved folder permission.");
        case Drive::unavailable:
            return SidebarModel::tr("The folder is not responding. Paxellon will retry automatically.");
        case Drive::local:
            return SidebarModel::tr("Online \u00B7 connected directly (wired)");
        case Drive::networkWired:
            return SidebarModel::tr("Online \u00B7 network (wired)");
        case Drive::networkWireless:
            return SidebarModel::tr("Online \u00B7 network (Wi-Fi)");
        case Drive::network:
            return SidebarModel::tr("Online \u00B7 network");
    }
    return {};
}

// Nothing without a library; a failed read counts nothing (the lines stay plain).
static QCoro::Task<SkippedFilesByArchive> readSkippedFileCounts(std::shared_ptr<AppDatabase> database) {
    // Taking the shared pointer by value keeps the database alive in the coroutine's frame while
    // the read is suspended.
    if (!database) co_return {};
    try {
        // The await has to stand inside the try: returning the inner task unawaited would let its
        // exception surface in the caller, past the catch.
        co_return co_await skippedFileCountsAsync(std::move(database));
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the skipped files failed:" << error.what();
    }
    co_return {};
}

// A drive still being checked is not online yet, so scans stay off until its state is known.
bool driveIsOnline(int connection) {
    const auto value = static_cast<Drive>(connection);
    return value == Drive::local || value == Drive::networkWired || value == Drive::networkWireless ||
           value == Drive::network;
}

// Sets up two background jobs, both keyed by the library revision in watchStore(), and the default
// hooks. Both jobs look at their token before starting, so a cancelled one does no work.
SidebarModel::SidebarModel(QObject* parent)
    : QAbstractListModel(parent),
      folderCounts_([this](qint64, CancellationToken token) -> QCoro::Task<> {
          // The store is asked for at run time, not captured, because the window may have changed
          // stores since the job was set up. The counts stay in the store; watchStore() listens
          // for their change signal.
          QPointer<LibraryStore> store = this->store();
          if (!store || token.isCancelled()) co_return;
          co_await store->reloadFolderCounts();
      }),
      skippedFilesRead_([this](qint64, CancellationToken token) -> QCoro::Task<> {
          // The hook is a replaceable function and may be empty; calling an empty one would throw.
          if (!readSkippedFiles || token.isCancelled()) co_return;
          auto read = readSkippedFiles();
          auto counts = co_await std::move(read);
          // The token is cancelled before this model goes.
          if (token.isCancelled()) co_return;
          // Touching members is allowed only after the second token check, because the model may
          // have changed stores or be gone by the time the read resumes.
          skippedFiles_ = std::move(counts);
          scheduleRefresh();
      }) {
    openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The database is looked up on each call, so a read started after a store change uses the new
    // store's. With no store it passes null, which yields empty counts.
    readSkippedFiles = [this] {
        auto* s = store();
        return readSkippedFileCounts(s ? s->db() : nullptr);
    };
    photosDataFolder = QDir::homePath() + QStringLiteral("/.local/share/shotwell/data");
}

SidebarModel::~SidebarModel() = default;

// Null until a window is set, and also while the window has no store, so callers must check it.
LibraryStore* SidebarModel::store() const {
    return window_ ? window_->store() : nullptr;
}

// Setting the same window again does nothing, which avoids double connections. Null is allowed:
// the old connections go, and watchStore() then finds no store and empties the rows.
void SidebarModel::setWindow(LibraryWindowModel* window) {
    if (window_ == window) return;
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    window_ = window;
    if (window) {
        for (auto signal :
             {&LibraryWindowModel::selectionChanged, &LibraryWindowModel::expandedNodeIDsChanged,
              &LibraryWindowModel::sidebarRevealChanged})
            connections_.append(connect(window, signal, this, &SidebarModel::scheduleRefresh));
        // Goes to watchStore() and not to scheduleRefresh(): a new store needs its own connections
        // before its rows are built.
        connections_.append(
            connect(window, &LibraryWindowModel::storeChanged, this, &SidebarModel::watchStore));
    }
    watchStore();
    Q_EMIT windowChanged();
}

// Runs when the window or its store changes. The old store is let go first, connections and
// running jobs both, so that late signals or results from it cannot reach the rows of the new one.
void SidebarModel::watchStore() {
    for (const auto& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    folderCounts_.cancel();
    skippedFilesRead_.cancel();
    if (auto* s = store()) {
        for (auto signal :
             {&LibraryStore::archivesChanged, &LibraryStore::folderCountsByArchiveChanged,
              &LibraryStore::collectionsChanged, &LibraryStore::indexingChanged,
              &LibraryStore::isConnectingPhotosChanged, &LibraryStore::photosAuthorizationChanged,
              &LibraryStore::photosFailedCountChanged, &LibraryStore::photosIndexProgressChanged,
              &LibraryStore::networkIsWiredChanged, &LibraryStore::networkIsWirelessChanged,
              &LibraryStore::offlineArchiveIDsChanged, &LibraryStore::needsRelinkArchiveIDsChanged,
              &LibraryStore::verifiedAccessBookmarksChanged, &LibraryStore::unavailableAccessIDsChanged})
            storeConnections_.append(connect(s, signal, this, &SidebarModel::scheduleRefresh));
        // Folder counts follow each library revision; a newer one cancels the running refresh.
        storeConnections_.append(connect(s, &LibraryStore::libraryRevisionChanged, this, [this] {
            // Asks for the current store again and takes its revision, so the key belongs to the
            // store in use when the signal arrives.
            if (auto* current = store()) {
                folderCounts_.setKey(current->libraryRevision());
                skippedFilesRead_.setKey(current->libraryRevision());
            }
        }));
        // The archives are read again as the library opens and after each run.
        storeConnections_.append(
            connect(s, &LibraryStore::archivesChanged, this, [this] { skippedFilesRead_.restart(); }));
        // Gives both jobs their first key at once; otherwise the counts would wait for the next
        // revision change.
        folderCounts_.setKey(s->libraryRevision());
        skippedFilesRead_.setKey(s->libraryRevision());
    }
    // Builds at once and not through the queue, so the former store's rows do not linger until the
    // next pass of the event loop.
    refresh();
}

void SidebarModel::scheduleRefresh() {
    // A burst of changes in one pass (a selection and its reveal) builds once.
    if (refreshQueued_) return;
    // Set until the timer fires. Three signals in a row thus give one rebuild: the first queues
    // it, the other two return above.
    refreshQueued_ = true;
    // A zero timer fires once control is back in the event loop, after the current burst of
    // signals. Passing this as the context drops the call if the model is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change signalled while refresh() runs queues another
        // one and is not lost.
        refreshQueued_ = false;
        refresh();
    });
}

// Uses the lookup table while refresh() is building and walks the store's list at other times,
// when the table is empty. The result points into the store's list, so it must not be kept across
// anything that may change the archives.
const Archive* SidebarModel::archive(std::int64_t id) const {
    auto* s = store();
    if (!s) return nullptr;
    if (!archivesByID_.empty()) {
        const auto found = archivesByID_.find(id);
        return found == archivesByID_.end() ? nullptr : found->second;
    }
    for (const auto& archive : s->archives())
        if (archive.id && *archive.id == id) return &archive;
    return nullptr;
}

// True only if the store's current run is for this archive and is still active; a finished run
// that the store still holds does not count.
bool SidebarModel::isIndexing(const Archive& archive) const {
    auto* s = store();
    return s && s->indexing() && s->indexing()->archive().id == archive.id &&
           LibraryStore::isActiveRun(s->indexing());
}

// Fills only what depends on the archive. appendTree() adds the row id, depth, open state and
// selection afterwards, so a row from here is not complete on its own.
SidebarModel::Row SidebarModel::archiveRow(const SidebarNode& node) const {
    Row row;
    row.kind = ArchiveNode;
    row.archiveID = node.kind.archiveID;
    row.title = node.title;
    const Archive* found = archive(node.kind.archiveID);
    // A node whose archive is not in the store keeps its own title and gets no status, counts or
    // quick action.
    if (!found) return row;
    const int connection = static_cast<int>(store()->driveConnection(*found));
    const bool online = driveIsOnline(connection);
    row.title = QString::fromStdString(found->name);
    row.subtitle = formattedCountsLine(found->totalPhotos, found->totalVideos, found->totalSizeBytes);
    row.offline = !online;
    row.status = driveStatusText(connection);
    row.help = row.status;
    // Files the archive's runs set aside are counted on its line and explained in its tooltip.
    if (const auto skipped = skippedFiles_.find(node.kind.archiveID);
        skipped != skippedFiles_.end() && skipped->second.total() > 0) {
        // Skipped files extend the two texts set above, so this must come after them: the subtitle
        // gains a part after a middle dot, the tooltip a second line under the drive status.
        row.subtitle += QStringLiteral(" \u00B7 ") + skippedFilesCount(skipped->second);
        row.help += QLatin1Char('\n') + skippedFilesHelp(skipped->second);
    }
    // Three looks: Online for a reachable drive, Warning where access is missing or the folder
    // does not respond, and Ring for the rest, which are offline and still checking.
    row.dot = online ? Online
                     : (connection == static_cast<int>(Drive::needsAccess) ||
                                connection == static_cast<int>(Drive::unavailable)
                            ? Warning
                            : Ring);
    // Unavailable, offline and checking drives match neither branch and get no button. An online
    // archive that is being indexed keeps its Rescan button, but disabled.
    if (connection == static_cast<int>(Drive::needsAccess)) {
        row.quickAction = RestoreAccess;
        row.quickActionEnabled = true;
    } else if (online) {
        row.quickAction = Rescan;
        row.quickActionTip = tr("Scan \u201C%1\u201D for new files").arg(row.title);
        row.quickActionEnabled = !isIndexing(*found);
    }
    return row;
}

// Walks the tree depth first, putting each node directly before its children, and goes down only
// into open nodes. A closed branch therefore has no rows at all, and the depth alone tells the
// view how far to indent. Needs window_ to be set; refresh() checks that.
void SidebarModel::appendTree(const std::vector<SidebarNode>& nodes, int depth,
                              const QSet<QString>& ancestors, std::vector<Row>& out) const {
    const QSet<QString>& expanded = window_->expandedNodeIDs();
    const QString selected = window_->selectionRowID();
    for (const auto& node : nodes) {
        Row row;
        if (node.kind.kind == SidebarNode::Kind::Case::archive) {
            row = archiveRow(node);
        } else {
            row.kind = FolderNode;
            row.archiveID = node.kind.archiveID;
            row.path = QString::fromStdString(node.kind.path);
            row.title = node.title;
            if (node.count) row.count = formattedCount(*node.count);
        }
        row.rowID = node.id;
        row.depth = depth;
        row.selectable = true;
        row.hasChildren = !node.children.empty();
        // A node without children is not open even if its id is still in the expanded set, for
        // instance after its last subfolder went away.
        row.open = row.hasChildren && expanded.contains(node.id);
        row.contains = ancestors.contains(node.id);
        // Marks the closed row that hides the selection. With "f-3-2021/May" selected and "a-3"
        // closed, "a-3" shows it; once "a-3" is opened, its mark goes and the closed "f-3-2021"
        // below takes it over.
        row.showScope = row.contains && !expanded.contains(node.id);
        row.selected = node.id == selected;
        // Nested archives and folders keep their place in the tree; only the top level can be
        // reordered.
        row.movable = depth == 0 && row.kind == ArchiveNode;
        out.push_back(std::move(row));
        // The row was moved from just above, so its open flag has to be read from the list.
        if (out.back().open) appendTree(node.children, depth + 1, ancestors, out);
    }
}

// Builds the complete list anew, then compares it with the current one by row id. Without a window
// or store the new list stays empty and the comparison removes whatever was shown.
void SidebarModel::refresh() {
    std::vector<Row> rows;
    auto* s = store();
    if (window_ && s) {
        // One lookup table per build instead of a walk of the archives per row.
        for (const auto& archive : s->archives())
            if (archive.id) archivesByID_.emplace(*archive.id, &archive);
        const auto& selection = window_->selection();
        const auto ancestors = selectionAncestorIDs(selection, archiveParentIDs(s->archiveTree()));

        Row all;
        all.kind = AllPhotos;
        all.rowID = QStringLiteral("all");
        all.title = tr("All Photos");
        all.selectable = true;
        // The selection is optional, and an empty one equals no item, so with nothing selected
        // this row is not highlighted.
        all.selected = selection == SidebarItem::all();
        rows.push_back(all);

        Row archives;
        archives.kind = Header;
        archives.rowID = QStringLiteral("h-archives");
        archives.title = tr("Archives");
        rows.push_back(archives);
        appendTree(s->sidebarNodes(), 0, ancestors, rows);

        Row photos;
        photos.title = photosTitle;
        if (const Archive* library = photosArchive(s->archives())) {
            photos.kind = PhotosLibrary;
            // A library without an id yet gets -1 and is not selectable, which keeps activate()
            // from passing that number on as an archive.
            photos.archiveID = library->id.value_or(-1);
            // Same form as the ids of the archive rows, which is what the comparison with
            // selectionRowID() below relies on.
            photos.rowID = QStringLiteral("a-%1").arg(photos.archiveID);
            photos.subtitle =
                photosSubtitle(*library, s->photosFailedCount(), s->photosIndexProgress().has_value());
            photos.help = cloudOnlyNotice(s->photosFailedCount());
            // The library's row reads as connected whenever it exists in the store; its drive
            // connection is not consulted.
            photos.dot = Online;
            photos.status = tr("Connected");
            photos.quickAction = Rescan;
            photos.quickActionTip = tr("Scan for new photos");
            photos.quickActionEnabled = !isIndexing(*library) && !s->isConnectingPhotos();
            photos.selectable = library->id.has_value();
            photos.selected = photos.rowID == window_->selectionRowID();
        } else if (photosLibraryFound(s->photosAuthorization())) {
            photos.kind = PhotosConnect;
            photos.rowID = QStringLiteral("photos-connect");
            const auto access = s->photosAuthorization();
            photos.subtitle =
                s->isConnectingPhotos() ? tr("Connecting\u2026")
                : access == PhotosAuthorization::denied || access == PhotosAuthorization::restricted
                    ? tr("Enable Access")
                    : tr("Connect");
            photos.enabled = !s->isConnectingPhotos();
        }
        // An empty row id means neither branch above applied, so the sidebar leaves out the
        // library's row.
        if (!photos.rowID.isEmpty()) rows.push_back(photos);

        Row collections;
        collections.kind = Header;
        collections.rowID = QStringLiteral("h-collections");
        collections.title = tr("Collections");
        rows.push_back(collections);
        for (const auto& collection : s->collections()) {
            Row row;
            row.kind = Collection;
            row.rowID = QStringLiteral("c-%1").arg(collection.id);
            row.collectionID = collection.id;
            row.title = QString::fromStdString(collection.name);
            row.count = formattedCount(collection.photoCount);
            row.selectable = true;
            row.movable = true;
            // Compared by kind and id because collections have no id in the tree for
            // selectionRowID() to return. The kind matters: an archive may have the same number.
            row.selected = selection && selection->kind == SidebarItem::Kind::collection &&
                           selection->id == collection.id;
            rows.push_back(std::move(row));
        }
        Row add;
        add.kind = NewCollection;
        add.rowID = QStringLiteral("new-collection");
        add.title = tr("New Collection\u2026");
        rows.push_back(add);
        // Must be emptied before leaving: the table holds pointers into the store's list, and
        // archive() would go on using them after that list had changed.
        archivesByID_.clear();
    }

    // The rows that stayed keep their delegates: only the changed stretch in
    // the middle is removed and inserted, the rest tell their changed values.
    const std::size_t oldSize = rows_.size();
    const std::size_t newSize = rows.size();
    // Counts the rows at the top whose ids match in both lists. Ids alone decide this; a row with
    // the same id but other values stays and is updated later.
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && rows_[prefix].rowID == rows[prefix].rowID) ++prefix;
    // Counts matching rows from the bottom, limited to what the prefix left over. Without the
    // limit, two identical lists of five would count each row twice and the sizes below would go
    // negative.
    std::size_t suffix = 0;
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           rows_[oldSize - 1 - suffix].rowID == rows[newSize - 1 - suffix].rowID)
        ++suffix;
    // Holds positions in the new list, gathered now while the old values are still there to
    // compare. They fit rows_ only after the removal and insertion, so the updates have to wait
    // until then.
    std::vector<int> changed;
    for (std::size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == rows[i])) changed.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < suffix; ++i)
        if (!(rows_[oldSize - 1 - i] == rows[newSize - 1 - i]))
            changed.push_back(static_cast<int>(newSize - 1 - i));

    // Old A B C D and new A X D give prefix 1 and suffix 1: rows 1 to 2 are removed, then row 1 is
    // inserted. If only values changed, prefix covers everything and neither step runs.
    if (oldSize - suffix > prefix) {
        // Qt wants the announcement before the data changes and the end call after it, with the
        // last row inclusive, hence the minus one.
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(oldSize - suffix - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                    rows_.begin() + static_cast<std::ptrdiff_t>(oldSize - suffix));
        endRemoveRows();
    }
    if (newSize - suffix > prefix) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(newSize - suffix - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(newSize - suffix));
        endInsertRows();
    }
    // By now rows_ and the new list have the same length and order, so one index serves both.
    for (const int i : changed) {
        rows_[static_cast<std::size_t>(i)] = rows[static_cast<std::size_t>(i)];
        Q_EMIT dataChanged(index(i), index(i));
    }
    // Sent after each refresh, even one that changed nothing, and only once the rows are final.
    Q_EMIT rowsRebuilt();
}

// The list is flat, so a valid parent has no children; nesting shows only in the depth role.
int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Delegates bind to these strings, so a rename must be made there too. Two differ from their
// roles: ContainsRole is "holdsSelection" and EnabledRole is "rowEnabled".
QHash<int, QByteArray> SidebarModel::roleNames() const {
    return {{KindRole, "kind"},
            {RowIDRole, "rowID"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {DepthRole, "depth"},
            {HasChildrenRole, "hasChildren"},
            {OpenRole, "open"},
            {ContainsRole, "holdsSelection"},
            {HintRole, "hint"},
            {ShowScopeRole, "showScope"},
            {SelectedRole, "selected"},
            {SelectableRole, "selectable"},
            {CountRole, "count"},
            {DotRole, "dot"},
            {OfflineRole, "offline"},
            {StatusRole, "status"},
            {HelpRole, "help"},
            {QuickActionRole, "quickAction"},
            {QuickActionTipRole, "quickActionTip"},
            {QuickActionEnabledRole, "quickActionEnabled"},
            {EnabledRole, "rowEnabled"},
            {ArchiveIDRole, "archiveID"},
            {PathRole, "path"},
            {CollectionIDRole, "collectionID"},
            {MovableRole, "movable"}};
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case TitleRole:
            return row.title;
        case KindRole:
            return row.kind;
        case RowIDRole:
            return row.rowID;
        case SubtitleRole:
            return row.subtitle;
        case DepthRole:
            return row.depth;
        case HasChildrenRole:
            return row.hasChildren;
        case OpenRole:
            return row.open;
        case ContainsRole:
            return row.contains;
        // The hint is derived here from the contains flag and is not stored in the row.
        case HintRole:
            return row.contains ? tr("Contains the current folder") : QString();
        case ShowScopeRole:
            return row.showScope;
        case SelectedRole:
            return row.selected;
        case SelectableRole:
            return row.selectable;
        case CountRole:
            return row.count;
        case DotRole:
            return row.dot;
        case OfflineRole:
            return row.offline;
        case StatusRole:
            return row.status;
        case HelpRole:
            return row.help;
        case QuickActionRole:
            return row.quickAction;
        case QuickActionTipRole:
            return row.quickActionTip;
        case QuickActionEnabledRole:
            return row.quickActionEnabled;
        case EnabledRole:
            return row.enabled;
        case ArchiveIDRole:
            // The type is spelled out because std::int64_t and qint64 can be different C++ types,
            // and the variant should hold the Qt one.
            return QVariant::fromValue<qint64>(row.archiveID);
        case PathRole:
            return row.path;
        case CollectionIDRole:
            return QVariant::fromValue<qint64>(row.collectionID);
        case MovableRole:
            return row.movable;
        default:
            return {};
    }
}

// Gives -1 for an id without a row, which includes nodes inside a closed branch.
int SidebarModel::rowOf(const QString& rowID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].rowID == rowID) return static_cast<int>(i);
    return -1;
}

// Only the sign of step counts, and zero means forward. With All Photos at 0, a header at 1 and an
// archive at 2, going down from 0 skips the header and gives 2; going up from 0 finds nothing and
// stays at 0. A start outside the list gives the first usable row, or -1 if there is none.
int SidebarModel::keyRowAfter(int from, int step) const {
    const int count = rowCount();
    const auto takes = [&](int index) {
        const Row& row = rows_[static_cast<std::size_t>(index)];
        return row.kind != Header && row.enabled;
    };
    if (from < 0 || from >= count) {
        for (int index = 0; index < count; ++index)
            if (takes(index)) return index;
        return -1;
    }
    const int direction = step < 0 ? -1 : 1;
    for (int index = from + direction; index >= 0 && index < count; index += direction)
        if (takes(index)) return index;
    return from;
}

// Keyboard movement starts at the selected row if it is enabled. If the selection is hidden in a
// closed branch, or there is none, it starts at the first usable row.
int SidebarModel::keyStartRow() const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected && rows_[i].enabled) return static_cast<int>(i);
    return keyRowAfter(-1, 1);
}

int SidebarModel::revealRow() const {
    return window_ ? rowOf(window_->sidebarRevealTarget()) : -1;
}

void SidebarModel::activate(int index) {
    if (!window_ || index < 0 || index >= rowCount()) return;
    // A copy, because the calls below can lead to a rebuild that would leave a reference into
    // rows_ dangling.
    const Row row = rows_[static_cast<std::size_t>(index)];
    switch (row.kind) {
        case AllPhotos:
            window_->select(LibraryWindowModel::AllMedia, 0, {});
            break;
        case ArchiveNode:
            window_->select(LibraryWindowModel::ArchiveRow, row.archiveID, {});
            break;
        case PhotosLibrary:
            if (row.selectable) window_->select(LibraryWindowModel::ArchiveRow, row.archiveID, {});
            break;
        case FolderNode:
            window_->select(LibraryWindowModel::FolderRow, row.archiveID, row.path);
            break;
        case Collection:
            window_->select(LibraryWindowModel::CollectionRow, row.collectionID, {});
            break;
        case NewCollection:
            window_->setNewCollectionPrompt(true);
            break;
        case PhotosConnect: {
            auto* s = store();
            // A second click while the library is connecting is ignored, so the scan is not
            // started twice.
            if (!s || s->isConnectingPhotos()) break;
            const auto access = s->photosAuthorization();
            if (access == PhotosAuthorization::denied || access == PhotosAuthorization::restricted) {
                // No privacy pane to send the user to: the stand-in's own folder, where it exists.
                if (QDir(photosDataFolder).exists()) openURL(QUrl::fromLocalFile(photosDataFolder));
                break;
            }
            // The store is a parameter and not a capture: parameters live in the coroutine's
            // frame, while captures would die with this temporary lambda at the first suspension.
            [](QPointer<LibraryStore> store) -> QCoro::Task<> {
                if (store) co_await store->scanPhotosLibrary();
            }(s);
            break;
        }
        case Header:
            break;
    }
}

// Only tells the window, which owns the set of open rows; this list changes when the window
// signals the new set.
void SidebarModel::setOpen(int index, bool open) {
    if (!window_ || index < 0 || index >= rowCount()) return;
    window_->setExpanded(rows_[static_cast<std::size_t>(index)].rowID, open);
}

// The archive is looked up again by id, so a row whose archive has since left the store does
// nothing. The enabled flag is the one from the last rebuild.
void SidebarModel::runQuickAction(int index) {
    if (!window_ || index < 0 || index >= rowCount()) return;
    const Row& row = rows_[static_cast<std::size_t>(index)];
    const Archive* found = archive(row.archiveID);
    if (!found || !row.quickActionEnabled) return;
    if (row.quickAction == RestoreAccess)
        window_->relinkArchive(*found);
    else if (row.quickAction == Rescan)
        store()->scanForNewFiles(*found, false);
}

// Archives mix only with top-level archives and collections only with collections. A row dropped
// on itself passes here; drop() ignores it.
bool SidebarModel::canDrop(int source, int target) const {
    if (source < 0 || target < 0 || source >= rowCount() || target >= rowCount()) return false;
    const Row& from = rows_[static_cast<std::size_t>(source)];
    const Row& to = rows_[static_cast<std::size_t>(target)];
    return from.movable && to.movable && from.kind == to.kind;
}

void SidebarModel::drop(int source, int target) {
    auto* s = store();
    if (!s || source == target || !canDrop(source, target)) return;
    // Offsets among the rows of the dragged row's own kind: the top-level
    // archive rows, or the collections.
    const RowKind kind = rows_[static_cast<std::size_t>(source)].kind;
    // Row numbers cannot be used directly, since open archives have folder rows between them.
    // Archives at rows 2 and 5 with folders between count as offsets 0 and 1.
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t offset = 0;
    for (int i = 0; i < rowCount(); ++i) {
        const Row& row = rows_[static_cast<std::size_t>(i)];
        if (!row.movable || row.kind != kind) continue;
        if (i == source) from = offset;
        if (i == target) to = offset;
        ++offset;
    }
    // The destination is a gap between rows, counted with the dragged row still in its place.
    // Dragging offset 0 onto 2 gives 3, the gap after the target; dragging 2 onto 0 gives 0, the
    // gap before it.
    const std::size_t destination = from < to ? to + 1 : to;
    if (kind == ArchiveNode)
        s->moveArchives({from}, destination);
    else
        s->moveCollections({from}, destination);
}

// Built on request, so the enabled flags reflect the drives at this moment and not at the last
// rebuild. Headers, All Photos and the connect and new-collection rows get an empty list.
QVariantList SidebarModel::menuItems(int index) const {
    QVariantList items;
    auto* s = store();
    if (!s || index < 0 || index >= rowCount()) return items;
    const Row& row = rows_[static_cast<std::size_t>(index)];
    const Archive* found = archive(row.archiveID);
    // False also when the archive is not found, so the drive is not asked about a null archive.
    const bool online = found && driveIsOnline(static_cast<int>(s->driveConnection(*found)));
    switch (row.kind) {
        case ArchiveNode:
            if (!found) break;
            items << menuItem(tr("Scan for New Files"), QStringLiteral("scan"), online)
                  << menuItem(tr("Repair Failed or Missing Previews"), QStringLiteral("repair"), online)
                  << menuItem(tr("Rebuild Index\u2026"), QStringLiteral("rebuild"), online)
                  << menuItem(tr("Excluded Folders\u2026"), QStringLiteral("exclusions"), online)
                  << menuItem(tr("Relink to Folder\u2026"), QStringLiteral("relink")) << separator()
                  << menuItem(tr("Get Info"), QStringLiteral("info"))
                  << menuItem(tr("Clear Previews\u2026"), QStringLiteral("clearPreviews")) << separator()
                  << menuItem(tr("Remove from Paxellon\u2026"), QStringLiteral("remove"), true, true);
            break;
        case FolderNode:
            // Scanning needs the archive itself; the two items below need only its id and the
            // folder path, so they are offered even without it.
            if (found)
                items << menuItem(tr("Scan for New Files"), QStringLiteral("scanFolder"), online)
                      << separator();
            items << menuItem(tr("Get Info"), QStringLiteral("info"))
                  << menuItem(tr("Clear Previews\u2026"), QStringLiteral("clearPreviews"));
            break;
        case PhotosLibrary:
            items << menuItem(tr("Scan for New Photos"), QStringLiteral("scan"), !s->isConnectingPhotos())
                  << menuItem(tr("Rebuild Shotwell Photo Library\u2026"), QStringLiteral("rebuild"))
                  << separator() << menuItem(tr("Get Info"), QStringLiteral("info")) << separator()
                  << menuItem(tr("Remove from Paxellon\u2026"), QStringLiteral("remove"), true, true);
            break;
        case Collection:
            items << menuItem(tr("Rename\u2026"), QStringLiteral("rename"))
                  << menuItem(tr("Export Originals\u2026"), QStringLiteral("export")) << separator()
                  << menuItem(tr("Delete Collection"), QStringLiteral("deleteCollection"), true, true);
            break;
        default:
            break;
    }
    return items;
}

void SidebarModel::trigger(int index, const QString& action) {
    auto* s = store();
    if (!s || !window_ || index < 0 || index >= rowCount()) return;
    // Copied for the same reason as in activate(): the row is still needed after calls that may
    // change the list.
    const Row row = rows_[static_cast<std::size_t>(index)];
    // The items' own enabled state, as the menu showed it.
    for (const auto& item : menuItems(index)) {
        const auto map = item.toMap();
        if (map.value(QStringLiteral("action")).toString() == action &&
            !map.value(QStringLiteral("enabled")).toBool())
            return;
    }
    if (row.kind == Collection) {
        // Looked up by id in the store's present list, since the collection may have been renamed
        // or deleted after the row was built. If it is gone, nothing happens.
        for (const auto& collection : s->collections()) {
            if (collection.id != row.collectionID) continue;
            if (action == QLatin1String("rename")) window_->requestRenameCollection(collection);
            if (action == QLatin1String("deleteCollection")) window_->requestDeleteCollection(collection);
            if (action == QLatin1String("export"))
                s->chooseCollectionExportDestination(collection.id, QString::fromStdString(collection.name),
                                                     collection.photoCount);
            return;
        }
        return;
    }
    // Set only for folder rows; for an archive or the library it stays empty, so the request names
    // no folder.
    const std::optional<std::string> folder =
        row.kind == FolderNode ? std::optional(row.path.toStdString()) : std::nullopt;
    // This and clearPreviews come before the archive lookup because they work from the id alone,
    // matching the folder menu that offers them without an archive.
    if (action == QLatin1String("info")) {
        window_->requestStorage(row.archiveID, folder, row.kind == PhotosLibrary ? photosTitle : row.title);
        return;
    }
    if (action == QLatin1String("clearPreviews")) {
        window_->requestClearPreviews(row.archiveID, folder, row.title);
        return;
    }
    const Archive* found = archive(row.archiveID);
    if (!found) return;
    // The pointer leads into the store's list, which a scan or relink may change while the call is
    // still using the archive.
    const Archive copy = *found;
    if (action == QLatin1String("scan")) s->scanForNewFiles(copy, false);
    // The flag is the only difference from a plain scan: true also takes in failed or missing
    // previews, as the menu text says.
    if (action == QLatin1String("repair")) s->scanForNewFiles(copy, true);
    if (action == QLatin1String("scanFolder")) s->scanFolder(row.archiveID, row.path);
    if (action == QLatin1String("rebuild")) window_->requestRebuild(copy);
    if (action == QLatin1String("exclusions")) window_->requestExclusions(copy);
    if (action == QLatin1String("relink")) window_->relinkArchive(copy);
    if (action == QLatin1String("remove")) window_->requestRemove(copy);
}

// An empty library returns early, so its failed items do not appear here, only in
// cloudOnlyNotice(). Otherwise the photo count always comes first, and zero videos or failures are
// left out: 2 photos, 0 videos and 3 failures give two parts, the photos and the ones not indexed.
QString SidebarModel::photosSubtitle(const Archive& archive, std::int64_t failed, bool indexing) {
    if (archive.totalPhotos == 0 && archive.totalVideos == 0)
        return indexing ? tr("Indexing\u2026") : tr("Empty");
    QStringList parts{countWithNoun(archive.totalPhotos, QStringLiteral("photo"), QStringLiteral("photos"))};
    if (archive.totalVideos > 0)
        parts << countWithNoun(archive.totalVideos, QStringLiteral("video"), QStringLiteral("videos"));
    if (failed > 0) parts << formattedCount(failed) + QStringLiteral(" not indexed");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString SidebarModel::cloudOnlyNotice(std::int64_t failed) {
    // With nothing failed the text is empty, so the library's row has no tooltip text.
    if (failed < 1) return {};
    return formattedCount(failed) +
           tr(" items couldn't be indexed because their full file isn't on this computer \u2014 usually "
              "videos, "
              "which need the whole file. Make them available to Shotwell, then Scan for New Photos here to "
              "retry them.");
}

}  // namespace pax
