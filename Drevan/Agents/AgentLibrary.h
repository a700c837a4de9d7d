#pragma once

// The library reads the agent tools need: the photo records of a list of ids,
// whether a visual text search can be served for a scope, and that search
// itself. The application's implementation asks the library store; tests put
// their own in front of it (a search held open, a failing read).

#include "Database/Photo.h"
#include "Database/SearchTypes.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class LibraryStore;

class AgentLibrary {
public:
    virtual ~AgentLibrary() = default;
    // The records that exist, embeddings cleared; empty without a database or on
    // a failed read.
    virtual QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) = 0;
    // Whether a text search can be served for one archive or (none) all archives.
    virtual QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t> sourceID) = 0;
    // Scored hits best first, file-name matches pinned on top; the query is trimmed.
    virtual QCoro::Task<std::vector<ScoredID>> searchByText(std::string query,
                                                            std::optional<std::int64_t> sourceID) = 0;
};

// Reads through the store's database and search service.
std::unique_ptr<AgentLibrary> makeStoreAgentLibrary(LibraryStore& store);

}  // namespace pax
