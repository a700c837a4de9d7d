#pragma once

// What the detail pane's change handlers start. The pane's model does each;
// tests put a recorder in its place to see which ran, in which order.

#include "Database/Photo.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace pax {

class BrowsePager;

class DetailPaneActions {
public:
    virtual ~DetailPaneActions() = default;

    virtual void scheduleHistoryRestore() = 0;
    virtual void reloadBrowseIfScopeChanged() = 0;
    virtual void recordHistoryEntry() = 0;
    virtual void abandonHistoryRestore() = 0;
    virtual void consumeDroppedSimilarityImage() = 0;
    // A reload of the browse grid with no scope key; the fallback index places
    // the grid when the anchor is absent or no longer found.
    virtual QCoro::Task<> reloadBrowse(std::optional<Photo> anchor,
                                       std::optional<std::int64_t> fallbackIndex = std::nullopt) = 0;
    virtual QCoro::Task<> loadFilterCatalog() = 0;
    // Cuts, narrows and orders the search's hits for the search grid.
    virtual QCoro::Task<> prepareSearchResults(std::optional<std::int64_t> anchorID) = 0;
    virtual QCoro::Task<> applyPendingHistorySearchPosition() = 0;
    virtual void clearSearchResults() = 0;
    virtual void refreshSearch() = 0;
};

// The actions as the pane's model does them.
class ModelPaneActions final : public DetailPaneActions {
public:
    explicit ModelPaneActions(BrowsePager& model) : model_(model) {}

    void scheduleHistoryRestore() override;
    void reloadBrowseIfScopeChanged() override;
    void recordHistoryEntry() override;
    void abandonHistoryRestore() override;
    void consumeDroppedSimilarityImage() override;
    QCoro::Task<> reloadBrowse(std::optional<Photo> anchor,
                               std::optional<std::int64_t> fallbackIndex) override;
    QCoro::Task<> loadFilterCatalog() override;
    QCoro::Task<> prepareSearchResults(std::optional<std::int64_t> anchorID) override;
    QCoro::Task<> applyPendingHistorySearchPosition() override;
    void clearSearchResults() override;
    void refreshSearch() override;

private:
    BrowsePager& model_;
};

}  // namespace pax
