// paxellon-mcp, driven by the official MCP SDK client, against the running
// agent service over a library made here from real camera photos, embedded
// with the tiny test model and searched through the store's own search.

#include "AgentsTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Embeddings/EmbeddingCatalog.h"
#include "Embeddings/EmbeddingCoordinator.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/UserDefaults.h"
#include "Previews/PreviewStore.h"
#include "Search/SearchService.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "support/Eventually.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty Blob rather than
// an error.
Blob readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), {});
}

// The order of the set-up matters: photos, previews and vectors must be in the library, and the
// search service installed, before the agent service starts and the Node client asks its first
// question. The client does its own checks; this side then looks at its exit code, its output and
// the export folder.
TEST(AgentEndToEnd, TheMcpSdkClientSearchesReadsPreviewsAndExportsThroughPaxellonMcp) {
    const auto folder = makeScratchFolder("paxellon-agents-e2e-");
    const auto root = folder / "archive";
    const auto exports = folder / "exports";
    std::filesystem::create_directories(root / "2024");
    std::filesystem::create_directories(exports);
    std::filesystem::copy_file(fixturePath("Indexing/camera/DSCN0010.jpg"), root / "2024" / "DSCN0010.jpg");
    std::filesystem::copy_file(fixturePath("Indexing/camera/landscape_6.jpg"), root / "landscape_6.jpg");

    AppSettings settings{UserDefaults::standard()};
    LibraryStore store(settings, store::Services{}, LibraryStore::Options{true});
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    Archive archive;
    archive.name = "Camera";
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    archive.createdAt = archive.updatedAt = now();
    // The returned archive carries the id the database gave it; the rows below dereference that
    // id, so the local copy has to be replaced.
    archive = store.db()->insertArchive(archive);
    std::vector<Photo> rows;
    for (const std::string path : {"2024/DSCN0010.jpg", "landscape_6.jpg"}) {
        Photo photo;
        photo.archiveId = *archive.id;
        photo.relativePath = path;
        photo.fileName = std::filesystem::path(path).filename().string();
        photo.fileExtension = "jpg";
        // The rows are written by hand and marked complete, since no indexing runs in this test.
        photo.processingState = ProcessingState::complete;
        photo.createdAt = photo.updatedAt = now();
        rows.push_back(photo);
    }
    const auto ids = store.db()->insertPhotos(rows);
    // The camera files themselves stand in as previews, and the embedding catalog below draws on
    // this preview store. ids follows the order of rows, so ids[0] is DSCN0010.jpg and ids[1] is
    // landscape_6.jpg.
    store.previewStore()->savePreviews({{ids[0], *archive.id, readFile(root / "2024" / "DSCN0010.jpg")},
                                        {ids[1], *archive.id, readFile(root / "landscape_6.jpg")}});
    // The archive and photos went straight into the database, so the store has to load them
    // afterwards.
    runToEnd(store.reloadArchives());

    auto embedder = MobileCLIPEmbedder::create(std::filesystem::path(PAXELLON_TEST_MODELS) / "good");
    ASSERT_NE(embedder, nullptr);
    {
        EmbeddingCoordinator embedding(libraryCatalog(store.db(), store.previewStore()), embedder, false);
        runToEnd(embedding.run());
        ASSERT_EQ(embedding.embeddedIDs().size(), 2u);
    }
    store.setEmbedder(embedder);
    // The text cache pointer shares ownership with the embedder but points at the cache inside it,
    // so the embedder lives as long as anyone holds the cache.
    store.setSearchService(std::make_shared<SearchService>(
        store.db(), embedder, std::shared_ptr<TextVectorCache>(embedder, embedder->textVectorCache())));

    AgentAccess service(privateOptions(folder));
    service.attach(store);
    service.setAllowExports(true);
    service.chooseExportFolder(exports.string());
    service.start(true, &store);
    ASSERT_TRUE(service.enabled());
    const auto connection = *service.connectionFileURL();

    // The script sits beside the pinned SDK so its imports resolve there.
    const std::filesystem::path work = PAXELLON_MCP_CLIENT_WORK;
    const auto script = work / "agents-e2e.mjs";
    std::filesystem::copy_file(std::filesystem::path(PAXELLON_MCP_CLIENT_SOURCE).parent_path().parent_path() /
                                   "Agents" / "mcp-e2e.mjs",
                               script, std::filesystem::copy_options::overwrite_existing);
    // The ids are known only at run time, so they travel to the script as JSON in its last
    // argument. The query "landscape" must put ids[1] first.
    const json expectations = {
        {"search", {{"query", "landscape"}, {"first", ids[1]}}},
        {"photos", json::array({{{"id", ids[0]},
                                 {"name", "DSCN0010.jpg"},
                                 {"original", (root / "2024" / "DSCN0010.jpg").string()}},
                                {{"id", ids[1]},
                                 {"name", "landscape_6.jpg"},
                                 {"original", (root / "landscape_6.jpg").string()}}})}};
    QProcess node;
    // Standard error joins standard output, so the token check further down covers both.
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral("node"),
               {QString::fromStdString(script.string()), QStringLiteral(PAXELLON_MCP_BINARY),
                QString::fromStdString(connection.string()), QString::fromStdString(expectations.dump())});
    ASSERT_TRUE(node.waitForStarted(10000));
    // The service being called lives in this process, so the client can finish only while this
    // wait lets it go on answering.
    ASSERT_TRUE(eventually([&] { return node.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
    const auto output = node.readAll().toStdString();
    EXPECT_EQ(node.exitCode(), 0) << output;
    // A script that stops early with exit code 0 would still lack this closing line.
    EXPECT_NE(output.find("all checks passed"), std::string::npos) << output;
    // paxellon-mcp's diagnostics went to this output too.
    std::ifstream connectionFile(connection);
    // The token is read from the connection file before the service is stopped.
    const auto token = json::parse(connectionFile).at("token").get<std::string>();
    EXPECT_EQ(output.find(token), std::string::npos);

    // Two originals and one manifest, nothing else, no partial file left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(exports))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 3u);
    // A leading dot marks a file still being written.
    for (const auto& name : names) EXPECT_NE(name.front(), '.') << name;
    service.stop();
}

}  // namespace
