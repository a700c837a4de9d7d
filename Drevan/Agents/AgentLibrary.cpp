#include "Agents/AgentLibrary.h"

#include "Store/LibraryStore.h"

#include <QPointer>

namespace pax {

namespace {

// The store's own reads and searches, so the agent sees what the library
// window's search would show for the same scope.
class StoreAgentLibrary final : public AgentLibrary {
public:
    explicit StoreAgentLibrary(LibraryStore& store) : store_(&store) {}

    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        if (!store_) co_return std::vector<Photo>{};
        co_return co_await store_->photos(std::move(ids));
    }

    QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t> sourceID) override {
        if (!store_) co_return false;
        co_return co_await store_->visualSearchAvailable(sourceID);
    }

    QCoro::Task<std::vector<ScoredID>> searchByText(std::string query,
                                                    std::optional<std::int64_t> sourceID) override {
        if (!store_) co_return std::vector<ScoredID>{};
        // No folder and no override: the Photos library follows the user's setting.
        co_return co_await store_->searchByText(QString::fromStdString(query), sourceID, std::nullopt,
                                                std::nullopt);
    }

private:
    QPointer<LibraryStore> store_;
};

}  // namespace

std::unique_ptr<AgentLibrary> makeStoreAgentLibrary(LibraryStore& store) {
    return std::make_unique<StoreAgentLibrary>(store);
}

}  // namespace pax
