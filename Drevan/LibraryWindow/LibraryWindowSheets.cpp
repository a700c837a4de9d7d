// The window's sheets, alerts and confirmations: each is shown while its
// subject is set, and every button or dismissal clears the subject.

#include "LibraryWindow/LibraryWindowModel.h"
#include "Platform/ErrorText.h"
#include "Store/LibraryStore.h"

namespace pax {

// No storage target and a target without a folder both give an empty string, so the result alone
// can't tell the two apart.
QString LibraryWindowModel::storageFolderPath() const {
    return storageTarget_ && storageTarget_->folderPath ? QString::fromStdString(*storageTarget_->folderPath)
                                                        : QString();
}

// Gives -1 both when no exclusion target is set and when the target archive carries no id.
qint64 LibraryWindowModel::exclusionArchiveID() const {
    return exclusionTarget_ && exclusionTarget_->id ? *exclusionTarget_->id : -1;
}

namespace {

// Reports whether there was anything to clear, so the cancel and dismiss methods emit
// sheetsChanged only on a real change. A second call for a sheet that is already closed emits
// nothing.
template <class T>
bool clear(std::optional<T>& field) {
    if (!field) return false;
    field.reset();
    return true;
}

}  // namespace

QUrl LibraryWindowModel::brawSupportURL() {
    return QUrl(QStringLiteral("https://www.blackmagicdesign.com/products/blackmagicraw"));
}

void LibraryWindowModel::requestStorage(std::int64_t archiveID, std::optional<std::string> folder,
                                        QString title) {
    // Each request gets a fresh UUID, so asking again for the same archive and folder still makes
    // a target distinct from the one before.
    storageTarget_ = StorageTarget{QUuid::createUuid(), archiveID, std::move(folder), std::move(title)};
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestClearPreviews(std::int64_t archiveID, std::optional<std::string> folder,
                                              QString title) {
    clearPreviewsConfirm_ =
        ClearPreviewsTarget{QUuid::createUuid(), archiveID, std::move(folder), std::move(title)};
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestExclusions(const Archive& archive) {
    // The sheet works on a copy taken at request time, so later changes to the caller's archive
    // don't reach it.
    exclusionTarget_ = archive;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestRebuild(const Archive& archive) {
    rebuildConfirm_ = archive;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestRemove(const Archive& archive) {
    removeConfirm_ = archive;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestRenameCollection(const CollectionSummary& collection) {
    renameCollectionTarget_ = collection;
    // Seeds the edited text with the current name. The target keeps the collection itself, so
    // typing changes the text and leaves the target alone.
    renameCollectionText_ = QString::fromStdString(collection.name);
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::requestDeleteCollection(const CollectionSummary& collection) {
    deleteCollectionTarget_ = collection;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::relinkArchive(const Archive& archive) {
    if (!store_) return;
    // The task is detached: nobody waits for it, and it runs on after this method returns. The
    // lambda captures nothing and takes all it needs as parameters, because the closure dies with
    // this statement while parameters live in the coroutine frame. The QPointers turn null if
    // their object is destroyed during the wait.
    [](QPointer<LibraryWindowModel> self, QPointer<LibraryStore> store, Archive archive) -> QCoro::Task<> {
        const auto outcome = co_await store->relinkArchive(std::move(archive));
        // The window may have closed while the relink ran; the outcome is then dropped, as there
        // is nowhere to show it.
        if (self) self->applyRelinkOutcome(static_cast<int>(outcome.kind), outcome.message);
    }(this, store_, archive);
}

// The kind arrives as an int and is cast back to the enum. A value that matches no case would
// leave the message as it was and still emit sheetsChanged.
void LibraryWindowModel::applyRelinkOutcome(int kind, const QString& reason) {
    using Kind = LibraryStore::RelinkOutcome::Kind;
    switch (static_cast<Kind>(kind)) {
        case Kind::relinked:
            relinkMessage_ =
                tr("Relinked. This archive now reads from the new location, and your previews and "
                   "embeddings were kept.");
            break;
        case Kind::cancelled:
            // A cancelled relink leaves the method before the signal, so no alert appears and an
            // earlier message stays as it was.
            return;
        case Kind::notFound:
            relinkMessage_ =
                tr("None of this archive's files were found in that folder. Choose the folder that "
                   "actually contains them.");
            break;
        case Kind::failed:
            relinkMessage_ = tr("Couldn't relink.") + QLatin1Char('\n') + reason;
            break;
    }
    Q_EMIT sheetsChanged();
}

bool LibraryWindowModel::collectionExportShown() const {
    return store_ && store_->collectionExportPlan().has_value();
}

QString LibraryWindowModel::rebuildBlockedMessage() const {
    return store_ ? store_->rebuildBlockedMessage().value_or(QString()) : QString();
}

QString LibraryWindowModel::noticeMessage() const {
    // A presented viewer hides the notice without clearing it: the message stays in the store and
    // can be read here again once the viewer is gone.
    if (!store_ || store_->isViewerPresented()) return {};
    return store_->noticeMessage().value_or(QString());
}

bool LibraryWindowModel::brawPromptShown() const {
    // Held back while the viewer is presented, like the notice; the store's flag stays set
    // meanwhile.
    return store_ && store_->showBRAWSupportPrompt() && !store_->isViewerPresented();
}

QString LibraryWindowModel::rebuildConfirmMessage() const {
    if (!rebuildConfirm_) return {};
    return tr("Paxellon re-reads ") + QString::fromStdString(rebuildConfirm_->name) +
           tr(" and regenerates its previews and search index. Your original files are never touched. This "
              "can "
              "take a while for large archives.");
}

QString LibraryWindowModel::removeConfirmMessage() const {
    if (!removeConfirm_) return {};
    return tr("This deletes Paxellon's index, previews, and search data for ") +
           QString::fromStdString(removeConfirm_->name) +
           tr(", which is hours of processing for a large archive. Your original files are never touched. "
              "Re-adding the archive means indexing it again from scratch.");
}

QString LibraryWindowModel::removeConfirmButton() const {
    return removeConfirm_ ? tr("Remove ") + QString::fromStdString(removeConfirm_->name) : QString();
}

QString LibraryWindowModel::clearPreviewsConfirmMessage() const {
    if (!clearPreviewsConfirm_) return {};
    return tr("This frees the stored preview images for ") + clearPreviewsConfirm_->title +
           tr(". Search keeps working, but thumbnails will disappear. To restore them, make this source "
              "available "
              "and choose Rebuild Index.");
}

// Changes the flag and nothing else. Typed text and a failure message survive hiding the prompt
// this way, whereas cancelNewCollection clears them too.
void LibraryWindowModel::setNewCollectionPrompt(bool shown) {
    if (newCollectionPrompt_ == shown) return;
    newCollectionPrompt_ = shown;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::setNewCollectionText(const QString& text) {
    if (newCollectionText_ == text) return;
    newCollectionText_ = text;
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::setRenameCollectionText(const QString& text) {
    if (renameCollectionText_ == text) return;
    renameCollectionText_ = text;
    Q_EMIT sheetsChanged();
}

QString LibraryWindowModel::deleteCollectionTitle() const {
    if (!deleteCollectionTarget_) return {};
    // A collection named Trips gives Delete “Trips”? with curly quotes.
    return QStringLiteral("Delete \u201C") + QString::fromStdString(deleteCollectionTarget_->name) +
           QStringLiteral("\u201D?");
}

void LibraryWindowModel::closeStorageSheet() {
    if (clear(storageTarget_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::cancelExclusions() {
    if (clear(exclusionTarget_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::saveExclusions(std::set<std::string> folders) {
    // The copy must be taken before cancelExclusions, which resets the target. Closing first also
    // means the sheet goes away even when there is no id or no store to save with.
    const auto archive = exclusionTarget_;
    cancelExclusions();
    if (!archive || !archive->id || !store_) return;
    // Outlives the window: the save runs to its end.
    [](QPointer<LibraryStore> store, std::int64_t id, std::set<std::string> folders) -> QCoro::Task<> {
        if (store) co_await store->saveExclusions(id, std::move(folders));
    }(store_, *archive->id, std::move(folders));
}

void LibraryWindowModel::saveExcludedFolders(const QStringList& folders) {
    std::set<std::string> paths;
    // The set drops duplicate folders and sorts the rest, so the order of the list has no effect
    // on what is saved.
    for (const auto& folder : folders) paths.insert(folder.toStdString());
    saveExclusions(std::move(paths));
}

void LibraryWindowModel::dismissCollectionExport() {
    // The export plan lives in the store, so no field of the window is reset and no sheetsChanged
    // is emitted here.
    if (store_) store_->closeCollectionExport();
}

void LibraryWindowModel::dismissRelinkMessage() {
    if (clear(relinkMessage_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::dismissRebuildBlocked() {
    if (store_) store_->setRebuildBlockedMessage(std::nullopt);
}

void LibraryWindowModel::dismissNotice() {
    if (store_) store_->setNoticeMessage(std::nullopt);
}

void LibraryWindowModel::answerBRAWPrompt(bool getSupport) {
    if (!store_) return;
    // The flag is cleared for either answer, and before the link opens, so the prompt is already
    // down when openURL runs.
    store_->setShowBRAWSupportPrompt(false);
    if (getSupport && openURL) openURL(brawSupportURL());
}

void LibraryWindowModel::confirmRebuild() {
    if (!rebuildConfirm_) return;
    // The rebuild must be started before cancelRebuild, which resets the archive passed here.
    // Without a store the confirmation just closes.
    if (store_) store_->rebuildIndex(*rebuildConfirm_);
    cancelRebuild();
}

void LibraryWindowModel::cancelRebuild() {
    if (clear(rebuildConfirm_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::confirmRemove() {
    // Takes a copy first because cancelRemove empties the field; the removal then runs detached
    // with the confirmation already closed. It holds the store and not the window, so closing the
    // window doesn't stop it.
    const auto archive = removeConfirm_;
    cancelRemove();
    if (!archive || !store_) return;
    [](QPointer<LibraryStore> store, Archive archive) -> QCoro::Task<> {
        if (store) co_await store->removeArchive(std::move(archive));
    }(store_, *archive);
}

void LibraryWindowModel::cancelRemove() {
    if (clear(removeConfirm_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::confirmClearPreviews() {
    // Same order as confirmRemove: copy the target, close the confirmation, then start the work
    // from the copy.
    const auto target = clearPreviewsConfirm_;
    cancelClearPreviews();
    if (!target || !store_) return;
    [](QPointer<LibraryStore> store, std::int64_t id, std::optional<std::string> folder) -> QCoro::Task<> {
        if (store) co_await store->clearPreviews(id, std::move(folder));
    }(store_, target->archiveID, target->folderPath);
}

void LibraryWindowModel::cancelClearPreviews() {
    if (clear(clearPreviewsConfirm_)) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::createCollection() {
    // One flag serves both creating and renaming, so a second press, or a rename during a create,
    // is ignored until the running write ends.
    if (collectionWriteRunning_) return;
    if (!store_) {
        cancelNewCollection();
        return;
    }
    // Set before the coroutine starts, since its body runs at once up to the first suspension and
    // may already clear the flag again.
    collectionWriteRunning_ = true;
    [](QPointer<LibraryWindowModel> self, QPointer<LibraryStore> store, QString name) -> QCoro::Task<> {
        std::optional<std::int64_t> id;
        QString failure;
        try {
            // If the store is gone, id stays empty and failure too, so the prompt closes below
            // without changing the selection.
            if (store) id = co_await store->createCollection(std::move(name));
        } catch (const std::exception& error) {
            failure = LibraryWindowModel::tr("Couldn't create the collection.") + QLatin1Char('\n') +
                      userText(error);
        }
        // Everything after this line touches the window, which may have been destroyed during the
        // wait.
        if (!self) co_return;
        self->collectionWriteRunning_ = false;
        if (!failure.isEmpty()) {
            // On failure the prompt and the typed name are kept, so the user can read the reason
            // and try again.
            self->newCollectionFailure_ = failure;
            Q_EMIT self->sheetsChanged();
            co_return;
        }
        self->cancelNewCollection();
        // Selects the new collection once the prompt is closed.
        if (id) self->setSelection(SidebarItem::collection(*id));
    }(this, store_, newCollectionText_);
}

void LibraryWindowModel::cancelNewCollection() {
    newCollectionText_.clear();
    newCollectionFailure_.clear();
    newCollectionPrompt_ = false;
    // Emits without checking for a change, unlike the other cancel methods.
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::renameCollection() {
    if (collectionWriteRunning_ || !renameCollectionTarget_) return;
    if (!store_) {
        cancelRename();
        return;
    }
    collectionWriteRunning_ = true;
    [](QPointer<LibraryWindowModel> self, QPointer<LibraryStore> store, std::int64_t id,
       QString name) -> QCoro::Task<> {
        QString failure;
        try {
            if (store) co_await store->renameCollection(id, std::move(name));
        } catch (const std::exception& error) {
            failure = LibraryWindowModel::tr("Couldn't rename the collection.") + QLatin1Char('\n') +
                      userText(error);
        }
        if (!self) co_return;
        self->collectionWriteRunning_ = false;
        if (!failure.isEmpty()) {
            // The target and the text stay set, so the rename sheet remains open with the reason;
            // cancelRename clears it.
            self->renameCollectionFailure_ = failure;
            Q_EMIT self->sheetsChanged();
            co_return;
        }
        // Success ends through the same path as a cancel, which clears the target.
        self->cancelRename();
    }(this, store_, renameCollectionTarget_->id, renameCollectionText_);
}

void LibraryWindowModel::cancelRename() {
    // Must be read before the next line empties the string.
    const bool failed = !renameCollectionFailure_.isEmpty();
    renameCollectionFailure_.clear();
    // clear has to stand first: with the operands swapped, a recorded failure would short-circuit
    // the test and leave the target set, keeping the sheet open.
    if (clear(renameCollectionTarget_) || failed) Q_EMIT sheetsChanged();
}

void LibraryWindowModel::confirmDeleteCollection() {
    const auto target = deleteCollectionTarget_;
    cancelDeleteCollection();
    if (!target || !store_) return;
    // Moves the selection off the collection before the delete starts, so the window isn't left on
    // a place that is going away. A refused delete doesn't move it back.
    if (selection_ == SidebarItem::collection(target->id)) setSelection(SidebarItem::all());
    // The confirmation is gone: a refused delete is told in the window's notice.
    [](QPointer<LibraryStore> store, std::int64_t id) -> QCoro::Task<> {
        try {
            if (store) co_await store->deleteCollection(id);
        } catch (const std::exception& error) {
            // Checked again because the store may have been destroyed while the delete was
            // awaited.
            if (store)
                store->setNoticeMessage(LibraryWindowModel::tr("Couldn't delete the collection.") +
                                        QLatin1Char('\n') + userText(error));
        }
    }(store_, target->id);
}

void LibraryWindowModel::cancelDeleteCollection() {
    if (clear(deleteCollectionTarget_)) Q_EMIT sheetsChanged();
}

}  // namespace pax
