// The search tool over real records: with the scored hits handed in through
// the library-read seam (the relevance cut-off, the limit, records that went
// away, the readiness answer), and through the store's own search with the
// tiny test model (scope, Photos library setting, file names pinned on top).

#include "AgentsTestSupport.h"

#include "Agents/AgentLibrary.h"
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/HalfFloat.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchService.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Records from the store; hits and readiness from the test.
class ScriptedSearch final : public AgentLibrary {
public:
    // Checks the search tool by passing request JSON straight to the service and reading the
    // reply, with no socket in between. Both fixtures write archives and photos to a store, have
    // the store reload its archives, then start AgentAccess on it. The first swaps in a library
    // that reads hits and readiness through pointers to fixture fields, so a test steers the next
    // request by changing a field. The second gives photos vectors whose cosine with the query is
    // known, so the expected order follows from a table.
    ScriptedSearch(LibraryStore& store, bool* ready, std::vector<ScoredID>* hits, int* searches)
        : records_(makeStoreAgentLibrary(store)), ready_(ready), hits_(hits), searches_(searches) {}
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        co_return co_await records_->photos(std::move(ids));
    }
    QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t>) override { co_return *ready_; }
    // Ignores the query and the source, so a test sees only what the tool itself does with the
    // hits. The count goes up first, which lets a test prove that a refused request never reached
    // a search.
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
        // The rows went in through the database and not the store, so the store reads its archives
        // again before the service starts on it.
        runToEnd(store.reloadArchives());
        auto options = privateOptions(folder);
        options.makeLibrary = [this](LibraryStore& library) {
            return std::make_unique<ScriptedSearch>(library, &ready, &hits, &searches);
        };
        service = std::make_unique<AgentAccess>(options);
        service->start(true, &store);
    }
    // Reads the token from the connection file for each call and passes the current generation,
    // since a request needs both to match the running service.
    json ask(json arguments) {
        std::ifstream in(*service->connectionFileURL());
        const auto token = json::parse(in).at("token").get<std::string>();
        return runToEnd(service->handleRequest(
            json{{"token", token}, {"name", "search"}, {"arguments", arguments}}.dump(),
            service->generation()));
    }
    std::vector<std::int64_t> resultIDs(const json& reply) {
        std::vector<std::int64_t> found;
        // Held in a local because, before C++23, a range-for over a part of a temporary loops over
        // a dangling reference.
        const json value = resultValue(reply);
        for (const auto& hit : value.at("results")) found.push_back(hit.at("id").get<std::int64_t>());
        return found;
    }

    std::filesystem::path folder = makeScratchFolder("paxellon-agent-search-");
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings, store::Services{}, LibraryStore::Options{true}};
    // Declared after the store, so it is destroyed first and never outlives the store it was
    // started on.
    std::unique_ptr<AgentAccess> service;
    std::int64_t archiveID = 0;
    std::vector<std::int64_t> ids;
    bool ready = true;
    std::vector<ScoredID> hits;
    int searches = 0;
};

TEST_F(AgentSearchTool, KeepsTheLeadingHitsAboveTheCutOffAndDropsVanishedRecords) {
    settings.setSearchRelevance(0.6);
    // The cut-off is relative to the best score: 0.6 of 0.9 is 0.54, so 0.6 stays and 0.5 goes. Id
    // 987654 has no row; it scores high enough but must be left out of the reply without an error.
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
    // Readiness is still true here, so this refusal can only come from the source check. One
    // archive was inserted, so its id plus 9 names nothing.
    EXPECT_EQ(errorOf(ask({{"query", "dog"}, {"source_id", archiveID + 9}})), "Source not found");
    ready = false;
    EXPECT_EQ(errorOf(ask({{"query", "dog"}})),
              "Semantic search is preparing; retry after the app finishes loading its search index");
    // Both refusals came before searchByText, and neither may leave the service marked busy.
    EXPECT_EQ(searches, 0);
    EXPECT_FALSE(service->busy());
}

// The unit vector `score` away from `along` in the direction of `aside`
// (made orthogonal to it): its cosine with `along` is `score`.
std::vector<float> atCosine(const std::vector<float>& along, std::vector<float> aside, float score) {
    // Needs `along` to be of unit length and `aside` not parallel to it, as a zero norm would be
    // divided by below. For a score of 0.6 the result is 0.6 of `along` plus 0.8 of the unit side
    // vector; its length is the root of 0.36 + 0.64, which is 1.
    float dot = 0;
    for (std::size_t i = 0; i < along.size(); ++i) dot += along[i] * aside[i];
    float norm = 0;
    for (std::size_t i = 0; i < along.size(); ++i) {
        aside[i] -= dot * along[i];
        norm += aside[i] * aside[i];
    }
    // Scales the side part to unit length and to the share the score leaves over; a score of 1
    // gives 0, so the result is `along` itself.
    const float side = std::sqrt(1 - score * score) / std::sqrt(norm);
    std::vector<float> result(along.size());
    for (std::size_t i = 0; i < along.size(); ++i) result[i] = score * along[i] + side * aside[i];
    return result;
}

// The store's own readiness, search and records behind the tool: photos whose
// stored vectors sit at known cosines from the model's vector for the query.
class AgentStoreSearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(embedder, nullptr);
        runToEnd(store.open());
        auto& database = *store.db();
        const auto query = embedder->embedText("red kite");
        const auto aside = embedder->embedText("harbour at night");
        auto insert = [&](const std::string& name, ArchiveKind kind) {
            Archive archive;
            archive.name = name;
            archive.kind = kind;
            archive.createdAt = archive.updatedAt = now();
            return *database.insertArchive(archive).id;
        };
        camera = insert("Camera", ArchiveKind::fileSystem);
        other = insert("Other", ArchiveKind::fileSystem);
        photosLibrary = insert("Photos", ArchiveKind::photosLibrary);
        struct Row {
            std::int64_t archive;
            const char* name;
            float score;
        };
        // The rows are not in score order, so a reply in insertion order would not pass for a
        // ranked one.
        const Row table[] = {{camera, "a.jpg", 1.0f},         {camera, "b.jpg", 0.7f},
                             {camera, "c.jpg", 0.3f},         {other, "d.jpg", 0.9f},
                             {photosLibrary, "e.jpg", 0.95f}, {camera, "kite_notes.jpg", 0.1f}};
        std::vector<Photo> rows;
        for (const auto& row : table) {
            Photo p;
            p.archiveId = row.archive;
            p.relativePath = p.fileName = row.name;
            p.fileExtension = "jpg";
            p.processingState = ProcessingState::complete;
            p.createdAt = p.updatedAt = now();
            p.embedding = storedHalfs(atCosine(query, aside, row.score));
            rows.push_back(p);
        }
        const auto inserted = database.insertPhotos(rows);
        // Ties each name to its new id by position, which `names` later uses to check that id and
        // file name belong to the same photo.
        for (std::size_t i = 0; i < inserted.size(); ++i) byName[table[i].name] = inserted[i];
        runToEnd(store.reloadArchives());
        settings.setSearchRelevance(0.6);
        settings.setIncludePhotosLibrary(false);
        // Only the embedder is set here; the search service is left out until useSearchService, so
        // a test can see the not-ready answer first.
        store.setEmbedder(embedder);
        service = std::make_unique<AgentAccess>(privateOptions(folder));
        service->start(true, &store);
    }
    void TearDown() override { service.reset(); }
    void useSearchService() {
        // The cache pointer shares ownership of the embedder while pointing at the embedder's
        // cache, so the cache's owner stays alive as long as that pointer is in use.
        store.setSearchService(std::make_shared<SearchService>(
            store.db(), embedder, std::shared_ptr<TextVectorCache>(embedder, embedder->textVectorCache())));
    }
    json ask(json arguments) {
        std::ifstream in(*service->connectionFileURL());
        const auto token = json::parse(in).at("token").get<std::string>();
        return runToEnd(service->handleRequest(
            json{{"token", token}, {"name", "search"}, {"arguments", arguments}}.dump(),
            service->generation()));
    }
    std::vector<std::string> names(const json& reply) {
        std::vector<std::string> found;
        const json value = resultValue(reply);
        for (const auto& hit : value.at("results")) {
            found.push_back(hit.at("filename").get<std::string>());
            EXPECT_EQ(hit.at("id").get<std::int64_t>(), byName[found.back()]) << found.back();
        }
        return found;
    }

    std::filesystem::path folder = makeScratchFolder("paxellon-agent-store-search-");
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings, store::Services{}, LibraryStore::Options{true}};
    std::shared_ptr<MobileCLIPEmbedder> embedder =
        MobileCLIPEmbedder::create(std::filesystem::path(PAXELLON_TEST_MODELS) / "good");
    std::unique_ptr<AgentAccess> service;
    std::int64_t camera = 0;
    std::int64_t other = 0;
    std::int64_t photosLibrary = 0;
    std::map<std::string, std::int64_t> byName;
};

TEST_F(AgentStoreSearch, WaitsForTheSearchServiceThenRanksByTheModelsVectors) {
    EXPECT_EQ(errorOf(ask({{"query", "red kite"}})),
              "Semantic search is preparing; retry after the app finishes loading its search index");
    EXPECT_FALSE(service->busy());
    useSearchService();
    // The spaces and the newline around the query must not change the ranking that the bare text
    // gives.
    const json reply = ask({{"query", "  red kite \n"}});
    ASSERT_FALSE(reply.value("isError", true)) << reply.dump();
    // Scores relative to the best: 0.3 and 0.1 fall under 0.6 of it; the
    // Photos library stays out while the setting leaves it out.
    EXPECT_EQ(names(reply), (std::vector<std::string>{"a.jpg", "d.jpg", "b.jpg"}));
    const json best = resultValue(reply).at("results").at(0);
    // The stored vectors are half floats, so the cosine of a.jpg comes back near 1 and not exactly
    // 1.
    EXPECT_NEAR(best.at("score").get<double>(), 1.0, 0.01);
    EXPECT_EQ(names(ask({{"query", "red kite"}, {"source_id", camera}})),
              (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(names(ask({{"query", "red kite"}, {"limit", 2}})),
              (std::vector<std::string>{"a.jpg", "d.jpg"}));
    settings.setIncludePhotosLibrary(true);
    // With the setting on, e.jpg at 0.95 comes between 1.0 and 0.9 and pushes d.jpg past the
    // limit. The service was not restarted, so a changed setting has to reach the next request.
    EXPECT_EQ(names(ask({{"query", "red kite"}, {"limit", 2}})),
              (std::vector<std::string>{"a.jpg", "e.jpg"}));
    // The Photos library is searched when asked for by id, whatever the setting.
    settings.setIncludePhotosLibrary(false);
    EXPECT_EQ(names(ask({{"query", "red kite"}, {"source_id", photosLibrary}})),
              (std::vector<std::string>{"e.jpg"}));
}

TEST_F(AgentStoreSearch, AFileNameMatchLeadsEvenWhenItsPictureDoesNot) {
    useSearchService();
    // The query text is not the one the table's cosines were made for, so only the first place is
    // checked.
    const auto byFileName = names(ask({{"query", "kite_notes"}, {"source_id", camera}}));
    ASSERT_FALSE(byFileName.empty());
    EXPECT_EQ(byFileName.front(), "kite_notes.jpg");
}

}  // namespace
