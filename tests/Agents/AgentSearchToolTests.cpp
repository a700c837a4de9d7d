// The search tool over real records, with the scored hits handed in through
// the library-read seam: the relevance cut-off, the limit, records that went
// away, and the readiness answer.

#include "AgentsTestSupport.h"

#include "Agents/AgentLibrary.h"
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Records from the store; hits and readiness from the test.
class ScriptedSearch final : public AgentLibrary {
public:
    ScriptedSearch(LibraryStore& store, bool* ready, std::vector<ScoredID>* hits, int* searches)
        : records_(makeStoreAgentLibrary(store)), ready_(ready), hits_(hits), searches_(searches) {}
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        co_return co_await records_->photos(std::move(ids));
    }
    QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t>) override { co_return *ready_; }
    QCoro::Task<std::vector<ScoredID>> searchByText(std::string, std::optional<std::int64_t>) override {
        ++*searches_;
        // A copy: GCC 12 moves from a dereferenced pointer in co_return.
        std::vector<ScoredID> answer = *hits_;
        co_return answer;
    }

private:
    std::unique_ptr<AgentLibrary> records_;
    bool* ready_;
    std::vector<ScoredID>* hits_;
    int* searches_;
};

class AgentSearchTool : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store.open());
        Archive archive;
        archive.name = "Camera";
        archive.createdAt = archive.updatedAt = now();
        archive = store.db()->insertArchive(archive);
        archiveID = *archive.id;
        std::vector<Photo> rows;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            Photo p;
            p.archiveId = archiveID;
            p.relativePath = p.fileName = name;
            p.processingState = ProcessingState::complete;
            p.createdAt = p.updatedAt = now();
            rows.push_back(p);
        }
        ids = store.db()->insertPhotos(rows);
        runToEnd(store.reloadArchives());
        auto options = privateOptions(folder);
        options.makeLibrary = [this](LibraryStore& library) {
            return std::make_unique<ScriptedSearch>(library, &ready, &hits, &searches);
        };
        service = std::make_unique<AgentAccess>(options);
        service->start(true, &store);
    }
    json ask(json arguments) {
        std::ifstream in(*service->connectionFileURL());
        const auto token = json::parse(in).at("token").get<std::string>();
        return runToEnd(service->handleRequest(
            json{{"token", token}, {"name", "search"}, {"arguments", arguments}}.dump(),
            service->generation()));
    }
    std::vector<std::int64_t> resultIDs(const json& reply) {
        std::vector<std::int64_t> found;
        const json value = resultValue(reply);
        for (const auto& hit : value.at("results")) found.push_back(hit.at("id").get<std::int64_t>());
        return found;
    }

    std::filesystem::path folder = makeScratchFolder("paxellon-agent-search-");
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings, store::Services{}, LibraryStore::Options{true}};
    std::unique_ptr<AgentAccess> service;
    std::int64_t archiveID = 0;
    std::vector<std::int64_t> ids;
    bool ready = true;
    std::vector<ScoredID> hits;
    int searches = 0;
};

TEST_F(AgentSearchTool, KeepsTheLeadingHitsAboveTheCutOffAndDropsVanishedRecords) {
    settings.setSearchRelevance(0.6);
    hits = {{ids[0], 0.9f}, {987654, 0.85f}, {ids[1], 0.6f}, {ids[2], 0.5f}};
    const json reply = ask({{"query", "  dog  "}});
    EXPECT_EQ(resultIDs(reply), (std::vector<std::int64_t>{ids[0], ids[1]}));
    const json first = resultValue(reply).at("results").at(0);
    EXPECT_FLOAT_EQ(first.at("score").get<float>(), 0.9f);
    EXPECT_EQ(first.at("filename"), "a.jpg");
    EXPECT_EQ(resultIDs(ask({{"query", "dog"}, {"limit", 1}})), (std::vector<std::int64_t>{ids[0]}));
    EXPECT_EQ(resultIDs(ask({{"query", "dog"}, {"source_id", archiveID}})).size(), 2u);
    hits.clear();
    EXPECT_EQ(resultValue(ask({{"query", "dog"}})), json({{"results", json::array()}}));
}

TEST_F(AgentSearchTool, RefusesUnknownSourcesAndAnUnreadyIndexWithoutSearching) {
    EXPECT_EQ(errorOf(ask({{"query", "dog"}, {"source_id", archiveID + 9}})), "Source not found");
    ready = false;
    EXPECT_EQ(errorOf(ask({{"query", "dog"}})),
              "Semantic search is preparing; retry after the app finishes loading its search index");
    EXPECT_EQ(searches, 0);
    EXPECT_FALSE(service->busy());
}

}  // namespace
