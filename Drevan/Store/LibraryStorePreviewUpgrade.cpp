// The idle preview upgrade: LibraryBackgroundWork's, handed on.

#include "Store/LibraryBackgroundWork.h"

namespace pax {

// Passes the store's preview-upgrade calls to backgroundWork_ unchanged. The store adds no check
// of its own, so backgroundWork_ must be set before any of them is called.
void LibraryStore::notePreviewUpgradeSourceChange(const IDSet& previous) {
    backgroundWork_->notePreviewUpgradeSourceChange(previous);
}

void LibraryStore::notePreviewUpgradeSourcesChanged() {
    backgroundWork_->notePreviewUpgradeSourcesChanged();
}

void LibraryStore::setPreviewUpgradeIdleForTesting(std::shared_ptr<PreviewUpgradeIdleActivity> idle) {
    backgroundWork_->setPreviewUpgradeIdleForTesting(std::move(idle));
}

// Hands out a reference, not a copy, so it must not be kept longer than the row model behind it.
PreviewUpgradeActivityRowModel& LibraryStore::previewUpgradeActivityRow() {
    return backgroundWork_->previewUpgradeActivityRow();
}

bool LibraryStore::isEmbeddingRunning() const {
    return backgroundWork_->isEmbeddingRunning();
}

bool LibraryStore::canRunPreviewUpgrade() const {
    return backgroundWork_->canRunPreviewUpgrade();
}

QString LibraryStore::previewUpgradeStatusText() const {
    return backgroundWork_->previewUpgradeStatusText();
}

void LibraryStore::beginPreviewUpgradeSearch() {
    backgroundWork_->beginPreviewUpgradeSearch();
}

void LibraryStore::endPreviewUpgradeSearch() {
    backgroundWork_->endPreviewUpgradeSearch();
}

void LibraryStore::notePreviewUpgradeTailChange() {
    backgroundWork_->notePreviewUpgradeTailChange();
}

// scanPhotosLibrary calls this with false after a pass, and only when previewUpgradeTask_ is
// empty; otherwise it sets the tail-changed flag.
void LibraryStore::schedulePreviewUpgrade(bool sourceChanged) {
    backgroundWork_->schedulePreviewUpgrade(sourceChanged);
}

void LibraryStore::togglePreviewUpgradePaused() {
    backgroundWork_->togglePreviewUpgradePaused();
}

void LibraryStore::showPreviewUpgradeStatusForTesting(OptionalPreviewUpgradeStatus status) {
    backgroundWork_->showPreviewUpgradeStatusForTesting(std::move(status));
}

// Await this before deleting archive data, and call endPreviewUpgradeMutation once the deletion
// and the revision bump are done. deleteArchiveData and clearEverything skip the closing call only
// when the store itself is gone.
ScopedTask<> LibraryStore::beginPreviewUpgradeMutation() {
    return backgroundWork_->beginPreviewUpgradeMutation();
}

void LibraryStore::endPreviewUpgradeMutation() {
    backgroundWork_->endPreviewUpgradeMutation();
}

}  // namespace pax
