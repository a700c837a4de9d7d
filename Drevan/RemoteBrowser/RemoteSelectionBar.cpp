/*
 * Drives the actions on a remote grid's selected photos: adding to, removing from or making a
 * collection, and downloading. Buttons and picker signals start coroutines in the bar's task
 * scope; the collection ones build an edit function and hand it to editSelectedCollections, which
 * supplies ids and writer and handles the outcome. Selection, session and batch signals are folded
 * into changed(), so the view reads again what is shown and enabled. The selection is held by
 * QPointer and tested again before use after a wait.
 */
#include "RemoteBrowser/RemoteSelectionBar.h"

#include "RemoteBrowser/RemoteSelectionDownload.h"
#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostSession.h"
#include "Store/PanelPresenter.h"

#include "Platform/MainThread.h"

#include <algorithm>
#include <set>

namespace pax {

namespace {
constexpr const char* typeName = "RemoteSelectionBar";
}  // namespace

// --- The picker

RemoteSelectionPicker::RemoteSelectionPicker(RemoteSelection& selection, QObject* parent)
    : CollectionPickerModel(parent) {
    setNewName(selection.batchNewCollectionName());
    QPointer<RemoteSelection> watched(&selection);
    // The two connections mirror the name both ways. The loop ends because the selection's setter
    // emits nothing for an equal name: typing "Trip" here stores it there, and when the echo comes
    // round again the setter returns early.
    connect(this, &CollectionPickerModel::newNameChanged, this, [this, watched] {
        if (watched) watched->setBatchNewCollectionName(newName());
    });
    connect(&selection, &RemoteSelection::batchNewCollectionNameChanged, this,
            [this, watched] { setNewName(watched->batchNewCollectionName()); });
}

void RemoteSelectionPicker::refresh(const std::optional<LibrarySnapshotDTO>& snapshot,
                                    std::int64_t selectedCount) {
    setRows(snapshotCollectionScopes(snapshot));
    setTitle(titleForSelection(selectedCount));
}

// --- The bar

RemoteSelectionBar::RemoteSelectionBar(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), selection_(inputs_.selection) {
    Q_ASSERT(inputs_.session && selection_);
    picker_ = new RemoteSelectionPicker(*selection_, this);
    const auto refreshPicker = [this] {
        picker_->refresh(inputs_.session->snapshot(), selection_ ? selection_->count() : 0);
    };
    refreshPicker();
    connect(picker_, &CollectionPickerModel::picked, this, [this](qint64 id, const QString& name) {
        // This fallback keeps the picked id and name should the rows no longer hold that id, so
        // the edit can still run.
        CollectionPickerRow row{id, name, 0, std::nullopt};
        for (const auto& candidate : picker_->rows())
            if (candidate.id == id) row = candidate;
        tasks_.start([this, row] { return addSelectionToCollection(row); });
    });
    connect(picker_, &CollectionPickerModel::created, this, [this](const QString& name) {
        tasks_.start([this, name] { return makeCollectionFromSelection(name); });
    });
    // The picker is refreshed first, so its title is given the new count before changed() reaches
    // the view.
    connect(selection_, &RemoteSelection::changed, this, [this, refreshPicker] {
        refreshPicker();
        Q_EMIT changed();
    });
    HostSession* session = inputs_.session.get();
    connect(session, &HostSession::snapshotChanged, this, refreshPicker);
    connect(session, &HostSession::collectionEditingGrantedChanged, this, &RemoteSelectionBar::changed);
    connect(session, &HostSession::hostChanged, this, &RemoteSelectionBar::changed);
    connect(session, &HostSession::batchDownloadChanged, this, [this] {
        watchBatch();
        Q_EMIT changed();
    });
    watchBatch();
}

RemoteSelectionBar::~RemoteSelectionBar() = default;

CollectionPickerModel* RemoteSelectionBar::picker() const {
    return picker_;
}

// Runs at construction and on each batch change, so at most one batch is watched. Dropping the old
// connection first keeps a replaced batch from still emitting changed(); disconnecting a
// connection never made does nothing.
void RemoteSelectionBar::watchBatch() {
    disconnect(batchPhase_);
    if (const auto& batch = inputs_.session->batchDownload())
        batchPhase_ = connect(batch.get(), &BatchDownload::phaseChanged, this, &RemoteSelectionBar::changed);
}

void RemoteSelectionBar::setScope(LibraryScope scope) {
    assertMainThread(typeName);
    if (scope == scope_) return;
    scope_ = std::move(scope);
    Q_EMIT changed();
}

void RemoteSelectionBar::setAccess(RemoteTabAccess access) {
    assertMainThread(typeName);
    if (access == access_) return;
    const bool lost = access_.canEditCollections && !access.canEditCollections;
    access_ = access;
    if (lost && selection_) selection_->setShowBatchCollect(false);
    Q_EMIT changed();
}

std::vector<SelectionAction> RemoteSelectionBar::availableActions() const {
    return selectionActions(inputs_.session->collectionEditingGranted(), scope_.asCollection() != nullptr,
                            false);
}

bool RemoteSelectionBar::collectionGroupShown() const {
    const auto actions = availableActions();
    return access_.canEditCollections &&
           std::find(actions.begin(), actions.end(), SelectionAction::addToCollection) != actions.end();
}

bool RemoteSelectionBar::removeShown() const {
    const auto actions = availableActions();
    return collectionGroupShown() && scope_.asCollection() &&
           std::find(actions.begin(), actions.end(), SelectionAction::removeFromCollection) != actions.end();
}

bool RemoteSelectionBar::actionsEnabled() const {
    return selection_ && selection_->count() > 0;
}

bool RemoteSelectionBar::downloadEnabled() const {
    using Phase = BatchDownload::Phase::Case;
    if (!actionsEnabled()) return false;
    const auto& batch = inputs_.session->batchDownload();
    // Only a batch that is asking or running blocks a new one; a batch left on the session in
    // another phase does not. startBatchDownload tests the same two phases again once the folder
    // is known.
    return !batch || !(batch->phase().is(Phase::askingCellular) || batch->phase().is(Phase::running));
}

QString RemoteSelectionBar::downloadHelp() const {
    return QStringLiteral("Download the originals from ") + inputs_.session->hostNameText() +
           QStringLiteral(" into a folder on this computer");
}

std::unique_ptr<RemoteCollectionWriter> RemoteSelectionBar::writer() const {
    if (inputs_.makeWriter) return inputs_.makeWriter();
    return std::make_unique<HostSessionCollectionWriter>(inputs_.session);
}

void RemoteSelectionBar::openCollectionPicker() {
    assertMainThread(typeName);
    if (selection_ && selection_->count() > 0 && collectionGroupShown())
        selection_->setShowBatchCollect(true);
}

void RemoteSelectionBar::removeFromShownCollection() {
    assertMainThread(typeName);
    // The id is copied at the click, so a later scope change cannot redirect the removal to
    // another collection.
    if (const auto* collection = scope_.asCollection())
        tasks_.start([this, id = collection->id] { return removeSelectionFromCollection(id); });
}

void RemoteSelectionBar::download() {
    assertMainThread(typeName);
    tasks_.start([this] { return downloadSelection(); });
}

void RemoteSelectionBar::exitSelectionMode() {
    assertMainThread(typeName);
    if (selection_) selection_->exitSelectionMode();
}

// Runs one edit from start to report. Ids and host name are taken before the wait, so clicks made
// meanwhile do not alter what is sent. The edit function and the writer live in this coroutine's
// frame, which keeps the lambda's captures and the reference arguments valid while the edit is
// suspended.
ScopedTask<> RemoteSelectionBar::editSelectedCollections(CollectionEdit edit) {
    if (!access_.canEditCollections || !selection_) co_return;
    const std::vector<std::int64_t> ids = selection_->selectedIDList();
    const std::string hostName = inputs_.session->hostName();
    const std::unique_ptr<RemoteCollectionWriter> writer = this->writer();
    std::optional<std::string> message;
    try {
        // Leaving selection mode follows a successful edit only: a throw skips it, so the photos
        // stay selected for another try and the message becomes the failure's sentence.
        message = co_await edit(ids, *writer);
        // The detail's selection may have gone before the bar.
        if (selection_) selection_->exitSelectionMode();
    } catch (...) {
        message = collectionEditFailureMessage(std::current_exception(), hostName);
    }
    if (inputs_.report && message) inputs_.report(*message);
}

ScopedTask<> RemoteSelectionBar::addSelectionToCollection(CollectionPickerRow row) {
    if (selection_) selection_->setShowBatchCollect(false);
    const CollectionEdit add =
        [row](const std::vector<std::int64_t>& ids,
              RemoteCollectionWriter& writer) -> QCoro::Task<std::optional<std::string>> {
        const std::int64_t added = co_await writer.addPhotos(ids, row.id);
        co_return collectionAddMessage(added, std::int64_t(ids.size()), row.name.toStdString());
    };
    co_await editSelectedCollections(add);
}

ScopedTask<> RemoteSelectionBar::makeCollectionFromSelection(QString name) {
    if (selection_) selection_->setShowBatchCollect(false);
    const CollectionEdit make =
        [name](const std::vector<std::int64_t>& ids,
               RemoteCollectionWriter& writer) -> QCoro::Task<std::optional<std::string>> {
        const MadeCollection made = co_await makeCollectionWithPhotos(name.toStdString(), ids, writer);
        co_return made.confirmation;
    };
    co_await editSelectedCollections(make);
}

ScopedTask<> RemoteSelectionBar::removeSelectionFromCollection(std::int64_t collectionID) {
    // Grid model and scope are caught at the click, since both may change while the host works.
    // The QPointer turns null if the model is destroyed, and the grid is touched only if it showed
    // the collection being edited: removing from 7 when 9 was shown at the click leaves it as it
    // is.
    const QPointer<BrowseModel> browse = inputs_.browse ? inputs_.browse() : nullptr;
    const LibraryScope scopeAtClick = scope_;
    const CollectionEdit remove =
        [browse, scopeAtClick, collectionID](
            const std::vector<std::int64_t>& ids,
            RemoteCollectionWriter& writer) -> QCoro::Task<std::optional<std::string>> {
        co_await writer.removePhotos(ids, collectionID);
        // The photos leave the grid at once, without a reload; nothing to say.
        if (const auto* collection = scopeAtClick.asCollection();
            collection && collection->id == collectionID && browse)
            browse->removePhotos(std::set<std::int64_t>(ids.begin(), ids.end()));
        co_return std::nullopt;
    };
    co_await editSelectedCollections(remove);
}

ScopedTask<> RemoteSelectionBar::downloadSelection() {
    if (!selection_ || !inputs_.presenter) co_return;
    // Filled from the visible list rather than the bare ids, because the batch needs whole
    // PhotoDTOs: with 5 ids selected and 3 of them listed, 3 are downloaded, in grid order.
    std::vector<PhotoDTO> photos;
    if (inputs_.visiblePhotos)
        for (const PhotoDTO& photo : inputs_.visiblePhotos())
            if (selection_->contains(photo.id)) photos.push_back(photo);
    if (photos.empty()) co_return;
    // This copy keeps the session alive while the folder panel is open. The photo list is already
    // fixed by now, so clicks made meanwhile do not change the download.
    const std::shared_ptr<HostSession> session = inputs_.session;
    // Named first: GCC 12 destroys a temporary built inside co_await twice.
    PanelPresenter::FolderRequest request{
        QStringLiteral("Download Here"),
        downloadFolderMessage(std::int64_t(photos.size()), session->hostName())};
    const std::optional<std::string> folder = co_await inputs_.presenter->chooseFolder(request);
    if (!folder || folder->empty()) co_return;
    // A returned sentence means no download was started, and selection mode then stays on.
    // Otherwise it ends as soon as the batch is set up, without waiting for the files.
    if (const auto message = startBatchDownload(photos, *session, *folder)) {
        if (inputs_.report) inputs_.report(*message);
        co_return;
    }
    if (selection_) selection_->exitSelectionMode();
}

}  // namespace pax
