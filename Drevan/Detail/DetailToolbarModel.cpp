/*
 * Derives what the toolbar shows from the pane, the settings and the store, and passes its
 * commands on to them. Its own state is small: the two popover flags, the update notice and the
 * archive awaiting confirmation of a rebuild. Every source signal is funnelled into one change
 * signal, so a property that draws on a new source needs a connection in the constructor to stay
 * current. A rebuild takes two steps, a request that records the archive and a confirmation that
 * acts on it.
 */
#include "Detail/DetailToolbarModel.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailPaneWatch.h"
#include "Detail/DetailSelectionController.h"
#include "Detail/DetailViewState.h"
#include "Search/SearchViewModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"
#include "Store/ViewerContext.h"

#include <QUrl>

namespace pax {

// Without a known version the badge still appears, with a general text.
QString updateBadgeText(const std::optional<QString>& version) {
    if (version) return QStringLiteral("Update to ") + *version;
    return QStringLiteral("Update ready");
}

DetailToolbarModel::DetailToolbarModel(BrowsePager& pane, AppSettings& settings, LibraryStore& store,
                                       DetailSelectionController& selection, QObject* parent)
    : QObject(parent), pane_(pane), settings_(settings), store_(store), selection_(selection) {
    const auto notify = [this] { Q_EMIT changed(); };
    connect(&pane_, &BrowsePager::filtersChanged, this, notify);
    connect(&pane_, &BrowsePager::scopeChanged, this, notify);
    connect(&settings_, &AppSettings::browseSortChanged, this, notify);
    connect(&settings_, &AppSettings::browseMediaTypeChanged, this, notify);
    connect(&settings_, &AppSettings::includePhotosLibraryChanged, this, notify);
    connect(&settings_, &AppSettings::browseTileSizeChanged, this, notify);
    connect(&store_, &LibraryStore::embedderChanged, this, notify);
    connect(&store_, &LibraryStore::presentedViewerChanged, this, notify);
    connect(&store_, &LibraryStore::recentActivityChanged, this, notify);
    connect(&store_, &LibraryStore::indexingChanged, this, notify);
    connect(&store_, &LibraryStore::isRestackingChanged, this, notify);
    connect(&store_, &LibraryStore::exportProgressChanged, this, notify);
    watchSearching(this, pane_, notify);
}

void DetailToolbarModel::setUpdater(SoftwareUpdateController* updater) {
    // The former updater is let go first, so its later signals cannot overwrite what the new one
    // reports.
    if (updater_) disconnect(updater_, nullptr, this, nullptr);
    updater_ = updater;
    if (!updater_) return;
    const auto follow = [this] {
        setAvailableUpdate(updater_->updateAvailable(), updater_->availableVersion());
    };
    connect(updater_, &SoftwareUpdateController::availableUpdateChanged, this, follow);
    // Takes over a result the updater already has, without waiting for its next signal.
    follow();
}

void DetailToolbarModel::setAvailableUpdate(bool available, std::optional<QString> version) {
    updateAvailable_ = available;
    availableVersion_ = std::move(version);
    Q_EMIT changed();
}

bool DetailToolbarModel::activityShown() const {
    return store_.hasActivityToShow();
}

bool DetailToolbarModel::clearFiltersShown() const {
    return isNonDefaultView(pane_, settings_);
}

// The search model and the embedder can each be absent, and the command needs both.
bool DetailToolbarModel::findSimilarEnabled() const {
    return pane_.search() != nullptr && store_.embedder() != nullptr;
}

QString DetailToolbarModel::filterSymbol() const {
    // Leaving out the photo library narrows the grid too, so it fills the symbol although it is a
    // setting and not one of the pane's filters.
    if (pane_.hasActiveFilters() || !settings_.includePhotosLibrary())
        return QStringLiteral("line.3.horizontal.decrease.circle.fill");
    return QStringLiteral("line.3.horizontal.decrease.circle");
}

void DetailToolbarModel::setShowingFilters(bool shown) {
    // An unchanged value emits nothing, which keeps a two-way binding from echoing back.
    if (showingFilters_ == shown) return;
    showingFilters_ = shown;
    Q_EMIT changed();
    // Sent on opening only, after the flag is set, so a listener already reads it as shown.
    if (shown) Q_EMIT filtersShown();
}

void DetailToolbarModel::setShowingGrouping(bool shown) {
    if (showingGrouping_ == shown) return;
    showingGrouping_ = shown;
    Q_EMIT changed();
}

double DetailToolbarModel::tileSize() const {
    return settings_.browseTileSize();
}

void DetailToolbarModel::setTileSize(double size) {
    settings_.setBrowseTileSize(size);
}

// Saving is a step of its own, so a drag that sets many sizes can end in a single save.
void DetailToolbarModel::commitTileSize() {
    settings_.save();
}

bool DetailToolbarModel::archiveMenuShown() const {
    return pane_.archive().has_value();
}

QString DetailToolbarModel::scanLabel() const {
    const auto& archive = pane_.archive();
    // With no archive in scope the general wording is used.
    if (archive && archive->kind == ArchiveKind::photosLibrary) return QStringLiteral("Scan for New Photos");
    return QStringLiteral("Scan for New Files");
}

QString DetailToolbarModel::rebuildLabel() const {
    const auto& archive = pane_.archive();
    if (archive && archive->kind == ArchiveKind::photosLibrary)
        return QStringLiteral("Rebuild Shotwell Photo Library…");
    return QStringLiteral("Rebuild Index…");
}

QString DetailToolbarModel::rebuildMessage() const {
    // Empty while no rebuild is waiting for an answer.
    if (!rebuildConfirm_) return {};
    return QStringLiteral(
               "This clears Paxellon’s previews and search index for “%1” and re-indexes from "
               "scratch. Your original files are never touched, but this can take a while for a "
               "large library.")
        .arg(QString::fromStdString(rebuildConfirm_->name));
}

bool DetailToolbarModel::fullScreenEntryShown() const {
    return store_.presentedViewer() == nullptr;
}

void DetailToolbarModel::install() {
    // The checker reports a newer build; it never installs anything itself.
    if (updater_) updater_->checkForUpdates();
}

void DetailToolbarModel::clearFilters() {
    resetView(pane_, settings_);
}

void DetailToolbarModel::findSimilar() {
    // The task is not awaited; the command returns while the file chooser is still open.
    if (findSimilarEnabled()) chooseSimilarityImage();
}

QCoro::Task<> DetailToolbarModel::chooseSimilarityImage() {
    QPointer<DetailToolbarModel> self(this);
    if (!pane_.search() || !presenter_) co_return;
    PanelPresenter::OpenFilesRequest request;
    request.title = QStringLiteral("Find Similar from Photo");
    request.message = QStringLiteral(
        "Choose any photo. Paxellon analyzes it on this computer without adding it to your library.");
    request.prompt = QStringLiteral("Find Similar");
    request.allowsMultipleSelection = false;
    const auto chosen = co_await presenter_->chooseFilesToOpen(request);
    // The toolbar may have been destroyed while the chooser was open, so the guard is tested
    // before any member is used. An empty list means no file was chosen.
    if (!self || chosen.empty()) co_return;
    // Fetched again because the pane's search model may have changed during the await.
    if (auto* search = pane_.search())
        search->findSimilarToFile(QUrl::fromLocalFile(QString::fromStdString(chosen.front())), true);
}

void DetailToolbarModel::toggleSelectionMode() {
    selection_.toggleSelectionMode();
}

void DetailToolbarModel::scanArchive() {
    if (const auto& archive = pane_.archive()) store_.scanForNewFiles(*archive, false);
}

void DetailToolbarModel::requestRebuild() {
    if (!pane_.archive()) return;
    // The archive is recorded at the time of asking, so the message and the confirmation keep to
    // it even if the pane moves to another one.
    rebuildConfirm_ = pane_.archive();
    Q_EMIT changed();
}

void DetailToolbarModel::confirmRebuild() {
    if (!rebuildConfirm_) return;
    // A local copy, so the archive passed on does not depend on the pending value, which is
    // cleared below.
    const auto archive = *rebuildConfirm_;
    store_.rebuildIndex(archive);
    rebuildConfirm_.reset();
    Q_EMIT changed();
}

void DetailToolbarModel::cancelRebuild() {
    if (!rebuildConfirm_) return;
    rebuildConfirm_.reset();
    Q_EMIT changed();
}

bool DetailToolbarModel::viewFullScreen(bool textInputFocused) {
    // While text is being typed the key belongs to the input field. False tells the caller that
    // nothing was opened.
    if (textInputFocused || store_.presentedViewer() || !openViewer) return false;
    const bool searching = pane_.isSearching();
    std::int64_t index = 0;
    // The hovered cell comes first, then the anchor, then the grid's position, and row 0 when none
    // is set. With nothing hovered, anchor 12 and position 40, row 12 opens.
    if (const auto hovered = pane_.hoveredGridIndex())
        index = *hovered;
    else if (const auto anchor = pane_.selectionAnchor())
        index = *anchor;
    else if (const auto position = searching ? pane_.searchPositionIndex() : pane_.browsePositionIndex())
        index = *position;
    if (searching) {
        const auto& hits = pane_.searchOrdered();
        // The hits are indexed directly, so the bounds are checked first; the browse rows are
        // looked up by key, where a bad index is simply not found.
        if (index < 0 || index >= std::int64_t(hits.size())) return false;
        const auto found = pane_.searchLoaded().find(hits[std::size_t(index)].id);
        if (found == pane_.searchLoaded().end()) return false;
        openViewer(true, found->second, index);
    } else {
        const auto found = pane_.browseLoaded().find(index);
        if (found == pane_.browseLoaded().end()) return false;
        openViewer(false, found->second, index);
    }
    if (const auto presented = store_.presentedViewer()) {
        // The context is copied and then replaced as a whole, so the one openViewer presented is
        // not altered for others that hold it.
        auto fullScreen = std::make_shared<ViewerContext>(*presented);
        fullScreen->startsFullscreen = true;
        store_.setPresentedViewer(fullScreen);
    }
    return true;
}

QCoro::Task<> DetailToolbarModel::exportCollection(std::int64_t collectionID, QString name,
                                                   std::int64_t photoCount) {
    co_await store_.chooseCollectionExportDestination(collectionID, std::move(name), photoCount);
}

}  // namespace pax
