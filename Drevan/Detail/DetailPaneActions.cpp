/*
 * Hands each action straight to the pane's model and keeps no state beyond that reference, so the
 * model must outlive this object. The coroutine methods return the model's task unawaited, which
 * leaves awaiting it to the caller.
 */
#include "Detail/DetailPaneActions.h"

#include "Browse/BrowsePager.h"
#include "Search/SearchViewModel.h"

namespace pax {

void ModelPaneActions::scheduleHistoryRestore() {
    model_.scheduleHistoryRestore();
}

void ModelPaneActions::reloadBrowseIfScopeChanged() {
    model_.reloadBrowseIfScopeChanged();
}

void ModelPaneActions::recordHistoryEntry() {
    model_.recordHistoryEntry();
}

void ModelPaneActions::abandonHistoryRestore() {
    model_.abandonHistoryRestore();
}

void ModelPaneActions::consumeDroppedSimilarityImage() {
    model_.consumeDroppedSimilarityImage();
}

QCoro::Task<> ModelPaneActions::reloadBrowse(std::optional<Photo> anchor,
                                             std::optional<std::int64_t> fallbackIndex) {
    // The scope key goes second and is left empty, so the fallback index has to stay in third
    // place.
    return model_.reloadBrowse(std::move(anchor), std::nullopt, fallbackIndex);
}

QCoro::Task<> ModelPaneActions::loadFilterCatalog() {
    return model_.loadFilterCatalog();
}

QCoro::Task<> ModelPaneActions::prepareSearchResults(std::optional<std::int64_t> anchorID) {
    return model_.prepareSearchResults(anchorID);
}

QCoro::Task<> ModelPaneActions::applyPendingHistorySearchPosition() {
    return model_.applyPendingHistorySearchPosition();
}

void ModelPaneActions::clearSearchResults() {
    model_.clearSearchResults();
}

void ModelPaneActions::refreshSearch() {
    // The search model may not exist yet, and then there are no results to refresh.
    if (model_.search()) model_.search()->refreshResults();
}

}  // namespace pax
