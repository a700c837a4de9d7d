#pragma once

// The photo rows of a search's ranked ids, fetched 200 at a time in rank
// order as rows appear, one cancellable task per page; for a host that keeps
// the search as a snapshot, the page's hits are fetched from it first. A part
// of its SearchModel, whose state it reads and whose rows it rebuilds; its
// tasks run in the model's task scope. Main thread only.

#include "RemoteClient/SearchModel.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class SearchHydration {
public:
    explicit SearchHydration(SearchModel& model) : model_(model) {}
    SearchHydration(const SearchHydration&) = delete;
    SearchHydration& operator=(const SearchHydration&) = delete;

    TaskScope& taskScope() const { return model_.taskScope(); }

    // Starts page `page` unless it is held or under way, or the page before it is neither.
    void hydrate(std::int64_t page);
    // Ends every page under way; what is held stays.
    void cancel();
    // Forgets what is held as well.
    void clear();
    std::optional<std::int64_t> lastContiguousPage() const;
    // The held pages from the first on while they follow each other, each id once.
    std::vector<PhotoDTO> contiguousRows() const;
    // Adds rows to a held page (matches that appeared after a change of the index).
    void append(std::int64_t page, std::vector<PhotoDTO> rows);

    const std::set<std::int64_t>& hydrating() const { return hydrating_; }
    const std::map<std::int64_t, std::vector<PhotoDTO>>& hydrated() const { return hydrated_; }

private:
    ScopedTask<> run(std::int64_t page, QUuid token, std::int64_t start, int generation,
                     std::vector<std::int64_t> ids, CancellationToken cancel);
    void finish(std::int64_t page, const QUuid& token);

    SearchModel& model_;
    std::set<std::int64_t> hydrating_;
    std::map<std::int64_t, std::vector<PhotoDTO>> hydrated_;
    std::map<std::int64_t, QUuid> taskTokens_;
    std::map<std::int64_t, TaskChild> tasks_;
};

}  // namespace pax
