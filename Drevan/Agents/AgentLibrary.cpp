#include "Agents/AgentLibrary.h"

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Search/SearchService.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QPointer>

namespace pax {

namespace {

class StoreAgentLibrary final : public AgentLibrary {
public:
    explicit StoreAgentLibrary(LibraryStore& store) : store_(&store) {}

    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        auto database = store_ ? store_->db() : nullptr;
        if (!database || ids.empty()) co_return std::vector<Photo>{};
        auto read = [database, ids] {
            auto records = database->photosWithIDs(ids);
            for (auto& record : records) record.embedding.reset();
            return records;
        };
        try {
            co_return co_await runOnPool(Pool::blocking, read);
        } catch (const std::exception& error) {
            qCWarning(lcAgents) << "photo records could not be read:" << error.what();
        }
        co_return std::vector<Photo>{};
    }

    QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t>) override {
        co_return store_ && store_->searchService() != nullptr;
    }

    QCoro::Task<std::vector<ScoredID>> searchByText(std::string query,
                                                    std::optional<std::int64_t> sourceID) override {
        auto service = store_ ? store_->searchService() : nullptr;
        if (!service) co_return std::vector<ScoredID>{};
        const auto first = query.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) co_return std::vector<ScoredID>{};
        query = query.substr(first, query.find_last_not_of(" \t\r\n") - first + 1);
        SearchService::Scope scope;
        scope.archive = sourceID;
        if (!sourceID) scope.excludePhotos = !store_->settings().includePhotosLibrary();
        scope.visibleOnly = true;
        auto hits = co_await service->searchText(std::move(query), scope);
        co_return hits.value_or(std::vector<ScoredID>{});
    }

private:
    QPointer<LibraryStore> store_;
};

}  // namespace

std::unique_ptr<AgentLibrary> makeStoreAgentLibrary(LibraryStore& store) {
    return std::make_unique<StoreAgentLibrary>(store);
}

}  // namespace pax
