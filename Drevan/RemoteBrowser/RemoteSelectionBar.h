#pragma once

// The floating bar of a remote library's selection: the count, the collection
// group (Add to Collection with its picker, Remove from Collection while a
// collection is shown) when the host lets this computer edit, Download into a
// folder, and the close button. Its actions take the ids selected at the
// click; each collection edit runs as its own task that ends however the view
// fares, and applies its outcome (end of selection mode, a message) when it
// arrives. Main thread only.

#include "Browse/LibraryScope.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteClient/BatchDownload.h"
#include "Sheets/CollectionPickerModel.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class BrowseModel;
class HostSession;
class PanelPresenter;

// The bar's collection picker: the host's collections as last snapshotted,
// its new-name field kept in the selection's batchNewCollectionName.
class RemoteSelectionPicker final : public CollectionPickerModel {
    Q_OBJECT

public:
    explicit RemoteSelectionPicker(RemoteSelection& selection, QObject* parent = nullptr);
    // Rows of the snapshot and the title "Add 3 to Collection".
    void refresh(const std::optional<LibrarySnapshotDTO>& snapshot, std::int64_t selectedCount);
};

class RemoteSelectionBar final : public QObject {
    Q_OBJECT
    // The view of the same name draws it.
    QML_NAMED_ELEMENT(RemoteSelectionBarModel)
    QML_UNCREATABLE("The remote library detail makes its selection bar.")
    Q_PROPERTY(pax::RemoteSelection* selection READ selection CONSTANT)
    Q_PROPERTY(pax::CollectionPickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(bool collectionGroupShown READ collectionGroupShown NOTIFY changed)
    Q_PROPERTY(bool removeShown READ removeShown NOTIFY changed)
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(bool downloadEnabled READ downloadEnabled NOTIFY changed)
    Q_PROPERTY(QString downloadHelp READ downloadHelp NOTIFY changed)

public:
    struct Inputs {
        std::shared_ptr<HostSession> session;
        // The detail's selection; it outlives the bar.
        RemoteSelection* selection = nullptr;
        // The folder chooser; none: Download does nothing.
        PanelPresenter* presenter = nullptr;
        // The photos the grid lists, in display order.
        std::function<std::vector<PhotoDTO>()> visiblePhotos;
        // The browse model of the shown scope, if any.
        std::function<BrowseModel*()> browse;
        std::function<void(const std::string&)> report;
        // The writer of each edit; one over the session when none.
        std::function<std::unique_ptr<RemoteCollectionWriter>()> makeWriter;
    };

    explicit RemoteSelectionBar(Inputs inputs, QObject* parent = nullptr);
    ~RemoteSelectionBar() override;

    RemoteSelection* selection() const { return selection_; }
    CollectionPickerModel* picker() const;

    // The folder chooser, when it comes after the bar was made.
    void setPresenter(PanelPresenter* presenter) { inputs_.presenter = presenter; }
    // The scope and access the detail shows; losing the edit right closes the picker.
    void setScope(LibraryScope scope);
    void setAccess(RemoteTabAccess access);
    const LibraryScope& scope() const { return scope_; }

    // The actions offered: download, then the collection edits the session's grant allows.
    std::vector<SelectionAction> availableActions() const;
    bool collectionGroupShown() const;
    bool removeShown() const;
    bool actionsEnabled() const;
    bool downloadEnabled() const;
    QString downloadHelp() const;

    // The bar's buttons.
    Q_INVOKABLE void openCollectionPicker();
    Q_INVOKABLE void removeFromShownCollection();
    Q_INVOKABLE void download();
    Q_INVOKABLE void exitSelectionMode();

    // The actions, each ending when its outcome has been applied.
    ScopedTask<> addSelectionToCollection(CollectionPickerRow row);
    ScopedTask<> makeCollectionFromSelection(QString name);
    ScopedTask<> removeSelectionFromCollection(std::int64_t collectionID);
    ScopedTask<> downloadSelection();

    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void changed();

private:
    void watchBatch();
    std::unique_ptr<RemoteCollectionWriter> writer() const;
    // A collection edit of the selected ids: the message its success reports, if any.
    using CollectionEdit = std::function<QCoro::Task<std::optional<std::string>>(
        const std::vector<std::int64_t>& ids, RemoteCollectionWriter& writer)>;
    // What the collection actions share: `edit` runs on the ids selected now
    // with a writer of its own; its success ends selection mode, and the report
    // hears its message or the failure's sentence.
    ScopedTask<> editSelectedCollections(CollectionEdit edit);

    Inputs inputs_;
    QPointer<RemoteSelection> selection_;
    RemoteSelectionPicker* picker_ = nullptr;
    LibraryScope scope_ = LibraryScope::all();
    RemoteTabAccess access_;
    QMetaObject::Connection batchPhase_;
    mutable TaskScope tasks_;
};

}  // namespace pax
