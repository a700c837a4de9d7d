// The tools against a real library made here: shapes, previews, collections,
// the status report and the relevance cut-off.

#include "AgentsTestSupport.h"

#include "Agents/AgentShapes.h"
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Platform/UserDefaults.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Stream buffer iterators take the bytes exactly as stored, without skipping whitespace, so a JPEG
// arrives unchanged. A file that can't be opened gives an empty blob rather than an error.
Blob readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), {});
}

// Each test starts with an opened library holding three photos and a running service attached to
// it. Requests go through ask() directly to the service's handler, without a socket, and the
// replies are unpacked by resultValue() or errorOf(). The three records differ on purpose: a
// complete photo, a video frame with few details, and a photo whose archive the library no longer
// lists.
class AgentTools : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store.open());
        // A fatal failure in SetUp makes the test body be skipped, so nothing later dereferences a
        // missing database.
        ASSERT_NE(store.db(), nullptr);
        std::filesystem::create_directories(folder / "archive");
        Archive archive;
        archive.name = "Camera";
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark((folder / "archive").string());
        archive.lastResolvedPath = (folder / "archive").string();  // an archive without a path is offline
        archive.createdAt = archive.updatedAt = now();
        // The returned record carries the id that the database gave it. The photos, the previews
        // and the verified access below all refer to that id.
        archive = store.db()->insertArchive(archive);
        archiveID = *archive.id;

        Photo full = photo(archiveID, "2024/IMG_1.JPG");
        full.pixelWidth = 640;
        full.pixelHeight = 480;
        full.cameraModel = "E995";
        full.lensModel = "Zoom";
        full.capturedAt = dateFromSecondsSince1970(1709280900);  // 2024-03-01T08:15:00Z
        // The frame has two paths: its own image file and the clip it was taken from. Size,
        // camera, lens and capture date stay unset so that a test can check that their keys are
        // left out.
        Photo frame = photo(archiveID, "clips/frame-0001.jpg");
        frame.videoTimeSeconds = 1.5;
        frame.sourceRelativePath = "clips/clip.mov";
        // This archive needs a real row, because the orphan photo takes its id. It is only dropped
        // from the store's list further down.
        Archive removed;
        removed.name = "Removed";
        removed.createdAt = removed.updatedAt = now();
        removed = store.db()->insertArchive(removed);
        Photo orphan = photo(*removed.id, "gone.jpg");
        // The tests rely on the ids coming back in the order given: ids[0] is the full photo,
        // ids[1] the frame and ids[2] the orphan.
        ids = store.db()->insertPhotos({full, frame, orphan});
        // The three preview cases are set up here: ids[0] gets a real JPEG, ids[1] gets bytes that
        // are no picture, and ids[2] gets nothing.
        store.previewStore()->savePreviews(
            {{ids[0], archiveID, readFile(fixturePath("Indexing/camera/DSCN0010.jpg"))},
             {ids[1], archiveID, Blob(2500001, 0xFF)}});
        runToEnd(store.reloadArchives());
        // The library no longer lists the second archive.
        auto listed = store.archives();
        // The filter works on a copy, so the store changes only when setArchives() is given the
        // shortened list. A reload of the archives after this point could bring the second one
        // back, since its row is still in the database.
        std::erase_if(listed, [&](const Archive& a) { return a.id == removed.id; });
        store.setArchives(listed);
        // Its saved access was checked.
        store.setVerifiedAccessBookmarks(
            {{archiveID, std::string(archive.rootBookmark->begin(), archive.rootBookmark->end())}});
        runToEnd(store.reloadCollections());
        service.attach(store);
        service.start(true, &store);
        ASSERT_TRUE(service.enabled());
    }
    // Fills in just what the records have in common and leaves the optional fields unset. The file
    // name is the last part of the path: "2024/IMG_1.JPG" gives "IMG_1.JPG".
    static Photo photo(std::int64_t archive, const std::string& path) {
        Photo p;
        p.archiveId = archive;
        p.relativePath = path;
        p.fileName = std::filesystem::path(path).filename().string();
        p.processingState = ProcessingState::complete;
        p.createdAt = p.updatedAt = now();
        return p;
    }
    // The connection file is read again for each request, so the token is the one it holds at that
    // moment. A file that is missing or isn't JSON makes the parse throw, which fails the test.
    std::string token() {
        std::ifstream in(*service.connectionFileURL());
        return json::parse(in).at("token").get<std::string>();
    }
    // Wraps the call in the envelope the handler expects, with the current token and the service's
    // current generation, and turns the event loop until the reply is there. The reply is returned
    // whole, because some tests look at isError or at image content themselves.
    json ask(const std::string& name, json arguments = json::object()) {
        return runToEnd(service.handleRequest(
            json{{"token", token()}, {"name", name}, {"arguments", arguments}}.dump(), service.generation()));
    }

    // The order of these members matters: settings must exist before the store, and folder before
    // the service's options are built from it. Destruction runs in reverse, so the service goes
    // before the store it is attached to.
    std::filesystem::path folder = makeScratchFolder("paxellon-agent-tools-");
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings, store::Services{}, LibraryStore::Options{true}};
    AgentAccess service{privateOptions(folder)};
    std::int64_t archiveID = 0;
    std::vector<std::int64_t> ids;
};

TEST_F(AgentTools, PhotoObjectsCarryTheirKeysOnlyWhenTheRecordHasThem) {
    const json full = resultValue(ask("get_photo", {{"photo_id", ids[0]}}));
    // The whole object is compared, so an extra key fails the test just as a missing one does.
    EXPECT_EQ(full, json({{"id", ids[0]},
                          {"source_id", archiveID},
                          {"filename", "IMG_1.JPG"},
                          {"relativePath", "2024/IMG_1.JPG"},
                          {"source", "Camera"},
                          {"sourceConnected", true},
                          {"kind", "photo"},
                          {"width", 640},
                          {"height", 480},
                          {"camera", "E995"},
                          {"lens", "Zoom"},
                          {"capturedAt", "2024-03-01T08:15:00Z"}}));
    // The id is sent as a floating-point number here, and a whole value in that form must still
    // find the photo.
    const json frame = resultValue(ask("get_photo", {{"photo_id", static_cast<double>(ids[1])}}));
    EXPECT_EQ(frame.at("kind"), "video_frame");
    // A frame reports the path of its clip, not that of its own image file.
    EXPECT_EQ(frame.at("relativePath"), "clips/clip.mov");
    EXPECT_EQ(frame.at("videoTimeSeconds"), 1.5);
    for (const char* key : {"width", "height", "camera", "lens", "capturedAt"})
        EXPECT_FALSE(frame.contains(key));
    // The record can still be read although its archive is not listed; only the source name and
    // the connection fall back.
    const json orphan = resultValue(ask("get_photo", {{"photo_id", ids[2]}}));
    EXPECT_EQ(orphan.at("source"), "Unknown");
    EXPECT_EQ(orphan.at("sourceConnected"), false);
    EXPECT_EQ(resultValue(ask("list_sources")),
              json({{"sources", {{{"id", archiveID}, {"name", "Camera"}, {"connected", true}}}}}));
    // Marking the archive offline in the store is enough: both tools must show it on the next
    // request, with no reload between.
    store.setOfflineArchiveIDs({archiveID});
    EXPECT_EQ(resultValue(ask("list_sources")).at("sources").at(0).at("connected"), false);
    EXPECT_EQ(resultValue(ask("get_photo", {{"photo_id", ids[0]}})).at("sourceConnected"), false);
}

TEST_F(AgentTools, PreviewsAreSmallJPEGsOrTheirFailureTexts) {
    const json reply = ask("get_preview", {{"photo_id", ids[0]}});
    ASSERT_FALSE(reply.at("isError").get<bool>()) << reply.dump().substr(0, 300);
    const auto& content = reply.at("content").at(0);
    EXPECT_EQ(content.at("type"), "image");
    EXPECT_EQ(content.at("mimeType"), "image/jpeg");
    // Naming the format makes the load fail for bytes of another image type, so the declared MIME
    // type is checked against the content.
    QImage image;
    ASSERT_TRUE(
        image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(content.at("data"))), "JPEG"));
    EXPECT_EQ(std::max(image.width(), image.height()), 512);

    // Stored bytes that can't be decoded and a preview that was never stored have different texts,
    // and an unknown id is told apart from both.
    EXPECT_EQ(errorOf(ask("get_preview", {{"photo_id", ids[1]}})), "Cached preview could not be decoded");
    EXPECT_EQ(errorOf(ask("get_preview", {{"photo_id", ids[2]}})),
              "Cached preview unavailable; its preview storage may be offline");
    EXPECT_FALSE(ask("get_photo", {{"photo_id", ids[2]}}).at("isError").get<bool>());
    EXPECT_EQ(errorOf(ask("get_preview", {{"photo_id", 987654}})), "Photo not found");
}

TEST_F(AgentTools, CollectionsAreReadAndChangedOnlyWithPermission) {
    EXPECT_EQ(errorOf(ask("create_collection", {{"name", "Trip"}})),
              "Enable collection changes in Settings > Agents");
    // Reading needs no permission: the list is answered, empty, while changes are still refused.
    EXPECT_EQ(resultValue(ask("list_collections")), json({{"collections", json::array()}}));
    service.setAllowCollections(true);
    // A blank name never reaches the store: the catalogue refuses it.
    EXPECT_EQ(errorOf(ask("create_collection", {{"name", "   "}})), "Invalid argument: name");
    // The name is trimmed before it is stored; the listing below shows it as "Trip".
    const auto created = resultValue(ask("create_collection", {{"name", " Trip "}}));
    const auto collection = created.at("collection_id").get<std::int64_t>();

    struct Case {
        json photoIDs;
        std::int64_t collection;
        std::string expect;  // "added N" or the error
    };
    // The cases share one collection and build on each other, so their order matters. A repeated
    // id counts once, and one already present adds nothing. The unknown id makes its whole request
    // fail, which the last case confirms: ids[1] is still new there, so 2 are added. The total is
    // 1 + 0 + 0 + 0 + 2 = 3.
    const std::vector<Case> cases = {
        {{ids[0], ids[0]}, collection, "added 1"},
        {{ids[0]}, collection, "added 0"},
        {{ids[1], 987654}, collection, "One or more photos no longer exist; no items added"},
        {{ids[1]}, collection + 50, "Collection not found"},
        {{ids[1], ids[2]}, collection, "added 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photoIDs.dump());
        const json reply =
            ask("add_to_collection", {{"collection_id", c.collection}, {"photo_ids", c.photoIDs}});
        // The number starts after the six characters of "added ", so "added 2" gives 2.
        if (c.expect.starts_with("added"))
            EXPECT_EQ(resultValue(reply),
                      json({{"added", std::stoll(c.expect.substr(6))}, {"collection_id", c.collection}}));
        else
            EXPECT_EQ(errorOf(reply), c.expect);
    }
    const json listed = resultValue(ask("list_collections")).at("collections").at(0);
    EXPECT_EQ(listed.at("name"), "Trip");
    EXPECT_EQ(listed.at("total"), 3);
    EXPECT_EQ(listed.at("coverSource"), "derived_first_in_collection_order");
    EXPECT_TRUE(listed.at("designatedCoverPhotoID").is_null());

    // With three items, offset 1 leaves two, fewer than the limit of 5. Positions count from zero
    // over the whole collection, not within the page, so they are 1 and 2.
    const json page =
        resultValue(ask("get_collection", {{"collection_id", collection}, {"offset", 1}, {"limit", 5}}));
    EXPECT_EQ(page.at("offset"), 1);
    EXPECT_EQ(page.at("count"), 2);
    EXPECT_EQ(page.at("total"), 3);
    ASSERT_EQ(page.at("items").size(), 2u);
    EXPECT_EQ(page.at("items").at(0).at("position"), 1);
    EXPECT_EQ(page.at("items").at(1).at("position"), 2);
    // An offset past the end is no error and gives an empty page.
    const json past = resultValue(ask("get_collection", {{"collection_id", collection}, {"offset", 40}}));
    EXPECT_EQ(past.at("items"), json::array());
    EXPECT_EQ(past.at("count"), 0);
    EXPECT_EQ(errorOf(ask("get_collection", {{"collection_id", collection + 50}})), "Collection not found");
    EXPECT_FALSE(service.busy());
}

TEST_F(AgentTools, TheStatusReportListsWhatBlocksExports) {
    json status = resultValue(ask("get_status"));
    // Both reasons are listed together, in this order, while the export call below answers with
    // the permission alone.
    EXPECT_EQ(status.at("exportBlockers"), json({"permission_disabled", "destination_not_configured"}));
    EXPECT_EQ(status.at("exportsAllowed"), false);
    EXPECT_EQ(status.at("exportHistory"), json({{"jobs", json::array()}}));
    // The source count follows the store's list, so the removed archive is not in it.
    EXPECT_EQ(status.at("sourceCount"), 1);
    EXPECT_EQ(status.at("searchModelLoaded"), false);
    // A key added to the report or dropped from it has to be matched here.
    EXPECT_EQ(status.size(), 13u);
    EXPECT_EQ(errorOf(ask("export_photo", {{"photo_id", ids[0]}, {"request_id", "r1"}})),
              "Enable exports in Settings > Agents (permission_disabled)");

    service.setAllowExports(true);
    // The folder exists already, since SetUp made it for the archive. The permission and the
    // folder each clear one blocker.
    service.chooseExportFolder((folder / "archive").string());
    status = resultValue(ask("get_status"));
    EXPECT_EQ(status.at("exportBlockers"), json::array());
    EXPECT_EQ(status.at("exportsAllowed"), true);
    EXPECT_EQ(status.at("exportDestinationReady"), true);
    // One repeated id refuses the whole batch; it is not reduced to the distinct photos.
    EXPECT_EQ(errorOf(ask("export_photos", {{"photo_ids", {ids[0], ids[1], ids[0]}}, {"request_id", "r2"}})),
              "Duplicate photo IDs are not allowed in an export batch");
    EXPECT_EQ(errorOf(ask("export_photo", {{"photo_id", ids[0]}, {"request_id", std::string(101, 'r')}})),
              "Invalid argument: request_id");
}

// The threshold is 0.9 × 0.6 = 0.54, so 0.9 and 0.6 are kept and 0.5 ends the run. The last hit,
// 0.58, is above the threshold but comes after the break, so it is left out: the function relies
// on hits sorted by falling score and does not search the rest.
TEST(AgentSearchCutOff, KeepsTheLeadingRunAtOrAboveTheThreshold) {
    const std::vector<ScoredID> hits = {{1, 0.9f}, {2, 0.6f}, {3, 0.5f}, {4, 0.58f}};
    const float threshold = hits.front().score * static_cast<float>(0.6);
    const auto kept = agentshapes::hitsAtOrAbove(hits, threshold);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.back().id, 2);
    EXPECT_EQ(agentshapes::hitsAtOrAbove(hits, 0.6f).size(), 2u) << "a hit exactly at the threshold is kept";
    EXPECT_TRUE(agentshapes::hitsAtOrAbove(hits, 0.95f).empty());
}

}  // namespace
