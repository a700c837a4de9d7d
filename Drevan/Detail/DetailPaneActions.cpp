#include "Detail/DetailPaneActions.h"

#include "Browse/LibraryDetailModel.h"
#include "Search/SearchViewModel.h"

#include <QPointer>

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

QCoro::Task<> ModelPaneActions::reloadBrowse(std::optional<Photo> anchor) {
    return model_.reloadBrowse(std::move(anchor), std::nullopt, std::nullopt);
}

QCoro::Task<> ModelPaneActions::loadFilterCatalog() {
    return model_.loadFilterCatalog();
}

QCoro::Task<> ModelPaneActions::prepareSearchResults(std::optional<std::int64_t>) {
    // Until the preparation that cuts and narrows the hits is in, the grid
    // shows the ranking as the search found it.
    QPointer<LibraryDetailModel> model(&model_);
    if (!model || !model->search()) co_return;
    auto ranked = model->search()->ranked();
    model->setSearchResults(std::move(ranked));
}

QCoro::Task<> ModelPaneActions::applyPendingHistorySearchPosition() {
    return model_.applyPendingHistorySearchPosition();
}

void ModelPaneActions::clearSearchResults() {
    model_.clearSearchResults();
}

void ModelPaneActions::refreshSearch() {
    if (model_.search()) model_.search()->refreshResults();
}

}  // namespace pax
