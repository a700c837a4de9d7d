#pragma once

// A remote library tab's sidebar as one flat list, in the rows and roles of
// the local sidebar (so the same row view draws it): everything, the host's
// archives as an expandable tree whose folder lists load from the host, the
// collections; and the collection edits the host may allow (three prompts,
// reorder by drag, each edit through the one runner that reports failures).
// The selection is the tab view's; the expansion and folder lists are the
// tree's. Main thread only.

#include "Browse/FolderListModel.h"
#include "Browse/LibraryScope.h"
#include "Browse/RemoteHostSession.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/SidebarModel.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"

#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>

#include <deque>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pax {

class RemoteSidebarTree;

class RemoteSidebarModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A remote library view makes its sidebar.")
    Q_PROPERTY(bool canEditCollections READ canEditCollections NOTIFY canEditCollectionsChanged)
    Q_PROPERTY(QString hostName READ hostName NOTIFY rowsRebuilt)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY rowsRebuilt)
    Q_PROPERTY(
        bool newCollectionPrompt READ newCollectionPrompt WRITE setNewCollectionPrompt NOTIFY promptsChanged)
    Q_PROPERTY(
        QString newCollectionText READ newCollectionText WRITE setNewCollectionText NOTIFY promptsChanged)
    Q_PROPERTY(QString newCollectionMessage READ newCollectionMessage NOTIFY rowsRebuilt)
    Q_PROPERTY(bool renamePromptShown READ renamePromptShown NOTIFY promptsChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY promptsChanged)
    Q_PROPERTY(bool deletePromptShown READ deletePromptShown NOTIFY promptsChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY promptsChanged)

public:
    // The "More folders on …" line under a truncated folder list (beside the local kinds).
    enum ExtraKind { MoreFolders = 100 };
    Q_ENUM(ExtraKind)

    struct Hooks {
        std::shared_ptr<RemoteHostSession> session;
        // The host's name as the session shows it now.
        std::function<QString()> hostName;
        // The writer over the tab's session.
        std::function<std::unique_ptr<RemoteCollectionWriter>()> makeWriter;
        // Shows a notice.
        std::function<void(const QString&)> report;
    };

    struct Row {
        SidebarModel::Row look;
        std::optional<LibraryScope> scope;        // what selecting the row selects
        std::optional<CollectionDTO> collection;  // of a collection row
        std::string treeKey;                      // of an expandable row
        bool operator==(const Row&) const = default;
    };

    explicit RemoteSidebarModel(Hooks hooks, QObject* parent = nullptr);
    ~RemoteSidebarModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::vector<Row>& rows() const { return rows_; }
    Q_INVOKABLE int rowOf(const QString& rowID) const;

    // None until the tab view's start-up has made it.
    void setTree(RemoteSidebarTree* tree);
    RemoteSidebarTree* tree() const { return tree_; }

    const std::optional<LibraryScope>& selection() const { return selection_; }
    void setSelection(std::optional<LibraryScope> scope);
    int selectedRow() const;

    bool canEditCollections() const { return canEditCollections_; }
    // Withdrawing the grant closes every open prompt.
    void setCanEditCollections(bool value);
    QString hostName() const { return hooks_.hostName ? hooks_.hostName() : QString(); }

    // Builds the rows again (after the snapshot or a folder list changed).
    Q_INVOKABLE void refresh();

    // Selects the row's scope.
    Q_INVOKABLE void activate(int row);
    // Expands or collapses an expandable row.
    Q_INVOKABLE void setOpen(int row, bool open);

    // --- Collections
    bool newCollectionPrompt() const { return newCollectionPrompt_; }
    void setNewCollectionPrompt(bool shown);
    QString newCollectionText() const { return newCollectionText_; }
    void setNewCollectionText(const QString& text);
    QString newCollectionMessage() const;
    bool renamePromptShown() const { return renameTarget_.has_value(); }
    QString renameText() const { return renameText_; }
    void setRenameText(const QString& text);
    bool deletePromptShown() const { return deleteTarget_.has_value(); }
    QString deleteTitle() const;
    const std::optional<CollectionDTO>& renameTarget() const { return renameTarget_; }
    const std::optional<CollectionDTO>& deleteTarget() const { return deleteTarget_; }

    Q_INVOKABLE void beginNewCollection();
    Q_INVOKABLE void createCollection();
    Q_INVOKABLE void cancelNewCollection();
    Q_INVOKABLE void beginRename(int row);
    Q_INVOKABLE void renameCollection();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void beginDelete(int row);
    Q_INVOKABLE void deleteCollection();
    Q_INVOKABLE void cancelDelete();
    // A drag of the collection row `fromRow` dropped at list row `toRow`.
    Q_INVOKABLE void moveCollectionRow(int fromRow, int toRow);
    // The snapshot's collections at `sourcePositions` moved to `destination`;
    // an unchanged order sends nothing.
    void reorderCollections(const std::vector<std::size_t>& sourcePositions, std::size_t destination);

    using CollectionEdit = std::function<ScopedTask<>(RemoteCollectionWriter&)>;
    // Runs the edit in a task of its own when the host allows edits; a
    // failure is reported with the host's name as it was when it started.
    void runCollectionEdit(CollectionEdit edit);

    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void rowsRebuilt();
    void selectionChanged();
    void canEditCollectionsChanged();
    void promptsChanged();

private:
    void rebuildNow();
    void scheduleRebuild();
    using FolderRowsKey = std::pair<const FolderListModel*, int>;  // a list at a depth
    struct FolderRowsKeyHash {
        std::size_t operator()(const FolderRowsKey& key) const {
            return std::hash<const void*>()(key.first) ^ std::size_t(key.second);
        }
    };
    // What one build of the rows looks up again and again.
    struct Build {
        const LibrarySnapshotDTO& snapshot;
        std::unordered_map<std::int64_t, const ArchiveDTO*> archives;
        std::unordered_set<std::int64_t> parents;  // archives with sub-archives
        QString hostName;
        std::unordered_set<FolderRowsKey, FolderRowsKeyHash> usedFolderRows;
    };
    // A build's rows in order: rows it made, and the kept rows of folder
    // lists that did not change (so a rebuild copies no row that stays).
    struct RowList {
        std::deque<Row> made;
        std::vector<Row*> order;
        void make(Row row) {
            made.push_back(std::move(row));
            order.push_back(&made.back());
        }
    };
    // The rows of a folder list's folders as last made, with whether each
    // may expand; kept while the list's folders stay.
    struct FolderRows {
        LibraryScope scope;
        std::vector<FolderDTO> folders;
        std::vector<Row> rows;
        std::vector<bool> expandable;
    };

    void watch(FolderListModel* list);
    void buildRows(RowList& rows);
    void appendArchive(RowList& rows, const ArchiveDTO& archive, int depth, Build& build);
    void appendExpandable(RowList& rows, Row row, const LibraryScope& scope, bool mayHaveChildren, int depth,
                          Build& build);
    FolderRows& folderRows(const FolderListModel& list, int depth, Build& build);
    const CollectionDTO* collectionAt(int row) const;

    Hooks hooks_;
    QPointer<RemoteSidebarTree> tree_;
    std::vector<Row> rows_;
    std::optional<LibraryScope> selection_ = LibraryScope::all();
    bool canEditCollections_ = false;
    bool newCollectionPrompt_ = false;
    QString newCollectionText_;
    std::optional<CollectionDTO> renameTarget_;
    QString renameText_;
    std::optional<CollectionDTO> deleteTarget_;
    bool rebuilding_ = false;
    bool rebuildAgain_ = false;
    // The rows just built carry the selected place under a new name.
    bool selectionRenamed_ = false;
    bool rebuildScheduled_ = false;
    std::unordered_set<const FolderListModel*> watched_;
    std::unordered_map<FolderRowsKey, FolderRows, FolderRowsKeyHash> folderRows_;
    std::unordered_set<std::string> expanding_;  // the keys whose rows are being made
    mutable TaskScope tasks_;
};

}  // namespace pax
