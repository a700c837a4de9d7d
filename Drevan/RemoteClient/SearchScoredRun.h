#pragma once

// One search run for a host that keeps no search snapshots: the checks made
// before anything is sent, the session's result cache, the scored request and
// how its hits become the ranked ids, the checks when the answer arrives, and
// how failures are shown. A run never changes the model once a newer run
// began. A part of its SearchModel; its tasks run in the model's task scope.
// Main thread only.

#include "RemoteClient/SearchModel.h"

#include <string>

namespace pax {

class SearchScoredRun {
public:
    explicit SearchScoredRun(SearchModel& model) : model_(model) {}
    SearchScoredRun(const SearchScoredRun&) = delete;
    SearchScoredRun& operator=(const SearchScoredRun&) = delete;

    TaskScope& taskScope() const { return model_.taskScope(); }

    // Searches `text` (a host that keeps snapshots is searched through them).
    ScopedTask<> run(std::string text);
    // The scored request and its hits as ranked ids under the relevance cut.
    ScopedTask<SearchModel::ScoredResult> fetch(std::string text, PhotoSortDTO sort);

private:
    SearchModel& model_;
};

}  // namespace pax
