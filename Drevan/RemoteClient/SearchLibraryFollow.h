#pragma once

// How the search shown in a tab follows the host's library: it clears itself
// when access is withdrawn, runs again when the host starts or stops keeping
// snapshots or while a search runs, refreshes a kept snapshot, or quietly asks
// again and appends matches that were not there before, never removing or
// reordering a row and never showing an error. A part of its SearchModel; its
// tasks run in the model's task scope. Main thread only.

#include "RemoteClient/SearchModel.h"

namespace pax {

class SearchLibraryFollow {
public:
    explicit SearchLibraryFollow(SearchModel& model) : model_(model) {}
    SearchLibraryFollow(const SearchLibraryFollow&) = delete;
    SearchLibraryFollow& operator=(const SearchLibraryFollow&) = delete;

    TaskScope& taskScope() const { return model_.taskScope(); }

    void libraryDidChange(const LibraryChange& change);
    // Asks again after the index changed and appends the matches that are new.
    ScopedTask<> requery();

private:
    SearchModel& model_;
};

}  // namespace pax
