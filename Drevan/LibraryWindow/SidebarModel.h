#pragma once

// The sidebar as one flat list: all media, the archive tree (only the rows of
// open parents), the Photos library entry and the collections. Each row
// carries what its view shows and enables; the menus of a row are built when
// they open, from the store's state of that moment.

#include "Database/SkippedFiles.h"
#include "LibraryWindow/SidebarItem.h"
#include "Platform/KeyedTask.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class QUrl;

namespace pax {

class LibraryStore;
class LibraryWindowModel;
struct Archive;

// The one sentence that tells an archive's drive state, and its dot.
QString driveStatusText(int connection);
bool driveIsOnline(int connection);

class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pax::LibraryWindowModel* window READ window WRITE setWindow NOTIFY windowChanged)
    // The row of the reveal target, -1 when it has none.
    Q_PROPERTY(int revealRow READ revealRow NOTIFY rowsRebuilt)

public:
    enum RowKind {
        AllPhotos,
        Header,
        ArchiveNode,
        FolderNode,
        PhotosConnect,
        PhotosLibrary,
        Collection,
        NewCollection
    };
    Q_ENUM(RowKind)
    // A drive's dot: a grey ring, a yellow disc, a green disc.
    enum Dot { Ring, Warning, Online };
    Q_ENUM(Dot)
    enum QuickAction { NoQuickAction, RestoreAccess, Rescan };
    Q_ENUM(QuickAction)

    enum Role {
        KindRole = Qt::UserRole + 1,
        RowIDRole,
        TitleRole,
        SubtitleRole,
        DepthRole,
        HasChildrenRole,
        OpenRole,
        ContainsRole,
        HintRole,
        ShowScopeRole,
        SelectedRole,
        SelectableRole,
        CountRole,
        DotRole,
        OfflineRole,
        StatusRole,
        HelpRole,
        QuickActionRole,
        QuickActionTipRole,
        QuickActionEnabledRole,
        EnabledRole,
        ArchiveIDRole,
        PathRole,
        CollectionIDRole,
        MovableRole,
    };

    struct Row {
        RowKind kind = AllPhotos;
        QString rowID;
        QString title;
        QString subtitle;
        int depth = 0;
        bool hasChildren = false;
        bool open = false;
        bool contains = false;
        bool showScope = false;
        bool selected = false;
        bool selectable = false;
        QString count;
        int dot = Ring;
        bool offline = false;
        QString status;
        QString help;
        int quickAction = NoQuickAction;
        QString quickActionTip;
        bool quickActionEnabled = false;
        bool enabled = true;
        std::int64_t archiveID = 0;
        QString path;
        std::int64_t collectionID = 0;
        bool movable = false;
        bool operator==(const Row&) const = default;
    };

    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    LibraryWindowModel* window() const { return window_; }
    void setWindow(LibraryWindowModel* window);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::vector<Row>& rows() const { return rows_; }
    int revealRow() const;
    Q_INVOKABLE int rowOf(const QString& rowID) const;
    // Where the keyboard goes from row `from`, `step` rows along (-1 up, 1
    // down): headings and rows that are turned off are passed over, and
    // `from` is kept at either end. From no row (-1), the first row it may take.
    Q_INVOKABLE int keyRowAfter(int from, int step) const;
    // The row the keyboard starts on as it comes into the list: the selected
    // row, else the first it may take; -1 without one.
    Q_INVOKABLE int keyStartRow() const;

    // Builds the rows again from the store and the window; rows that stay the
    // same list only tell their changed values.
    Q_INVOKABLE void refresh();

    // Clicks.
    Q_INVOKABLE void activate(int row);
    Q_INVOKABLE void setOpen(int row, bool open);
    Q_INVOKABLE void runQuickAction(int row);

    // Dragging: top-level archive rows among themselves, collection rows among
    // themselves. A drop puts the dragged row in the target row's place.
    Q_INVOKABLE bool canDrop(int source, int target) const;
    Q_INVOKABLE void drop(int source, int target);

    // The row's menu: {text, enabled, destructive, separator, action} per item.
    Q_INVOKABLE QVariantList menuItems(int row) const;
    Q_INVOKABLE void trigger(int row, const QString& action);

    // The Photos library entry.
    static QString photosSubtitle(const Archive& archive, std::int64_t failed, bool indexing);
    static QString cloudOnlyNotice(std::int64_t failed);
    // Opens addresses; the desktop's handler by default (tests replace it).
    std::function<void(const QUrl&)> openURL;
    // Where the Photos stand-in keeps its library (tests point it elsewhere).
    QString photosDataFolder;
    // Reads the files each archive's runs set aside, after each change of the
    // library; from the library's index by default (tests replace it).
    std::function<QCoro::Task<SkippedFilesByArchive>()> readSkippedFiles;

Q_SIGNALS:
    void windowChanged();
    void rowsRebuilt();

private:
    LibraryStore* store() const;
    const Archive* archive(std::int64_t id) const;
    void scheduleRefresh();
    void watchStore();
    void appendTree(const std::vector<SidebarNode>& nodes, int depth, const QSet<QString>& ancestors,
                    std::vector<Row>& out) const;
    Row archiveRow(const SidebarNode& node) const;
    bool isIndexing(const Archive& archive) const;

    QPointer<LibraryWindowModel> window_;
    QList<QMetaObject::Connection> connections_;
    QList<QMetaObject::Connection> storeConnections_;
    std::vector<Row> rows_;
    std::unordered_map<std::int64_t, const Archive*> archivesByID_;
    bool refreshQueued_ = false;
    KeyedTask<qint64> folderCounts_;
    KeyedTask<qint64> skippedFilesRead_;
    SkippedFilesByArchive skippedFiles_;
};

}  // namespace pax
