#pragma once

// A search run for a host that keeps searches as snapshots: refine the kept
// snapshot while the same search is open and unexpired, else open a new one,
// and install its first page of hits; and the quiet refresh of a kept
// snapshot after the host's index changed. A recovering run (the host lost
// the snapshot) keeps the rows on screen and the browser's selection. A part
// of its SearchModel, which keeps what the snapshot was opened for and the
// relevance it was cut at; its tasks run in the model's task scope. Main
// thread only.

#include "RemoteClient/SearchModel.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace pax {

class SearchSnapshotRun {
public:
    explicit SearchSnapshotRun(SearchModel& model) : model_(model) {}
    SearchSnapshotRun(const SearchSnapshotRun&) = delete;
    SearchSnapshotRun& operator=(const SearchSnapshotRun&) = delete;

    TaskScope& taskScope() const { return model_.taskScope(); }

    ScopedTask<> run(std::string text, int requestGeneration, bool recovering);
    // Runs the completed search again as a recovering run, once per request generation.
    void refresh();
    void finishRefresh(int requestGeneration);
    // Forgets the kept snapshot's intent: the next run opens a new one.
    void forget() { intent_.reset(); }

    const std::optional<SearchModel::SnapshotIntent>& intent() const { return intent_; }
    const std::optional<double>& committedRelevance() const { return committedRelevance_; }
    std::set<std::int64_t> hostArchiveIDs() const;

private:
    SearchModel& model_;
    std::optional<SearchModel::SnapshotIntent> intent_;
    std::optional<double> committedRelevance_;
};

}  // namespace pax
