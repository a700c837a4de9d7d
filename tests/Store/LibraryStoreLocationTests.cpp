/*
 * Checks how the store takes in a new location, from the folder panel through the refusal and
 * overlap rules to the stored archive and its first run. The fixture opens a store on scratch
 * data, answers the panel with a preset folder and notes the runs that the store starts. Results
 * are then read from the database files themselves as well as from the store. Adding and linking
 * share one flag that marks an archive change in progress, and several tests check that it is left
 * as it should be.
 */
#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/IndexingViewModel.h"
#include "Store/PanelPresenter.h"

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Answers the folder panel with a preset folder and keeps the requests, so that a test can check
// the wording shown. With folder unset it answers as a cancelled panel would.
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    std::vector<FolderRequest> asked;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        asked.push_back(request);
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    // The save and open panels play no part here and answer as if cancelled.
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// Builds an archive in memory only, with an id chosen by the test. An empty path leaves
// lastResolvedPath unset, which stands for an archive whose place is not known.
Archive located(std::int64_t id, const std::string& path, std::optional<std::string> uuid = {},
                ArchiveKind kind = ArchiveKind::fileSystem) {
    auto archive = makeArchive("at " + path, kind);
    archive.id = id;
    if (!path.empty()) archive.lastResolvedPath = path;
    archive.volumeUUID = std::move(uuid);
    return archive;
}

class LocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // The hook only notes the run's archive and never reports an end, so a first run stays
        // current and later ones have to queue behind it.
        store().startRunHook = [this](IndexingViewModel& run) { started.push_back(run.archive()); };
        // Hour-long intervals keep a periodic refresh from firing in the middle of a test.
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
        store().setPanelPresenter(&panels);
    }
    LibraryStore& store() { return *harness.store; }
    std::vector<std::string> sql(const std::string& statement) const {
        return pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    // Previews live in a database file of their own, so moving an archive's photos does not by
    // itself move their previews; tests have to look at both.
    std::vector<std::string> previewSQL(const std::string& statement) const {
        return pax::testing::sqlite3Lines(applicationDataDirectory() / "previews.sqlite", statement);
    }
    StoreHarness harness;
    FolderAnswer panels;
    std::vector<Archive> started;
};

}  // namespace

// The check is static and works on the path's text, so no store is opened and the folders need not
// exist.
TEST(LocationRefusalTests, SystemRootsAndHomeFoldersAreTooBroad) {
    const QString computer =
        "That's too broad to index. Choose a specific drive or a photos folder rather than your "
        "whole computer.";
    const QString home =
        "That's too broad to index. Choose a specific drive or a photos folder rather than your "
        "whole home folder.";
    struct Case {
        const char* path;
        std::optional<QString> refusal;
    };
    // Paths are normalized before they are judged: "/home/alice/../../usr" climbs to "/" and
    // becomes "/usr", a system root, while "/home/alice/./" is still alice's home folder. Depth
    // matters as well: "/private" and "/mnt" are refused, but "/private/photos" and "/mnt/nas"
    // pass.
    const Case cases[] = {
        {"/", computer},
        {"/Users", computer},
        {"/home", computer},
        {"/home/", computer},
        {"/media", computer},
        {"/run", computer},
        {"/mnt", computer},
        {"/srv", computer},
        {"/proc", computer},
        {"/private", computer},
        {"/home/alice/../../usr", computer},
        {"/home/alice", home},
        {"/home/alice/", home},
        {"/Users/alice", home},
        {"/home/alice/./", home},
        {"/home/alice/Pictures", std::nullopt},
        {"/media/alice/Drive", std::nullopt},
        {"/mnt/nas", std::nullopt},
        {"/Volumes/Drive", std::nullopt},
        {"/private/photos", std::nullopt},
        {"/usr/share/photos", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LibraryStore::refuseTooBroadLocation(c.path), c.refusal);
    }
}

TEST_F(LocationTest, OverlapByStandardizedPathAndVolume) {
    // The three differ in what is known of them: the first has no path and can match nothing, the
    // second has a path and a volume, the third a path with a trailing slash and no volume.
    store().setArchives({located(1, ""), located(2, "/data/Photos", "UUID-A"), located(3, "/data/Scans/")});
    using Kind = LibraryStore::ArchiveOverlap::Kind;
    struct Case {
        const char* location;
        std::optional<std::string> uuid;
        Kind kind;
        std::int64_t archive;
    };
    // Volumes rule a match out only when both sides have one: "/data/Photos" on UUID-B is not
    // archive 2, but without a volume it is. For "/data" both 2 and 3 lie inside and the first is
    // reported; on UUID-B archive 2 drops out and 3 is left. "/data/Photos2" shares only leading
    // letters with archive 2, not a whole folder name, so it does not overlap.
    const Case cases[] = {
        {"/data/Photos", std::string("UUID-A"), Kind::same, 2},
        {"/data/Photos/", std::nullopt, Kind::same, 2},
        {"/data/Photos", std::string("UUID-B"), Kind::none, 0},
        {"/data/Photos2", std::nullopt, Kind::none, 0},
        {"/data", std::nullopt, Kind::containsExisting, 2},
        {"/data", std::string("UUID-B"), Kind::containsExisting, 3},
        {"/data/Photos/2019/Trip", std::string("UUID-A"), Kind::insideExisting, 2},
        {"/data/Scans/../Scans", std::nullopt, Kind::same, 3},
        {"/", std::nullopt, Kind::containsExisting, 2},
        {"/elsewhere", std::nullopt, Kind::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto overlap = store().checkOverlap(c.location, c.uuid);
        EXPECT_EQ(overlap.kind, c.kind);
        // The 0 in the rows without overlap is a filler and is not compared.
        if (c.kind != Kind::none) {
            EXPECT_EQ(overlap.archive.id, OptionalID(c.archive));
        }
    }
}

TEST_F(LocationTest, AddingStoresTheLocationAndStartsItsFirstRun) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-add");
    panels.folder = folder.string();
    // Choosing only returns the path. The archive is made by addLocation, which is why a single
    // run is counted after it.
    EXPECT_EQ(runToEnd(store().chooseLocation()), std::optional<std::string>(folder.string()));
    ASSERT_FALSE(panels.asked.empty());
    EXPECT_EQ(panels.asked.back().prompt, "Add");
    EXPECT_EQ(
        panels.asked.back().message,
        "Choose a drive or folder to index. Paxellon only reads it; your originals are never modified.");

    runToEnd(store().addLocation(folder.string(), "  \n ", {"/Skip/", "Other"}));
    ASSERT_EQ(started.size(), 1u);
    // This refers to an element of started, so it must not be used once another run is noted,
    // since growth of the vector would move it. Its last use comes before the second add.
    const auto& added = started.front();
    ASSERT_TRUE(added.id);
    const auto volume = SecurityScopedBookmarkStore::volumeIdentity(folder.string());
    EXPECT_EQ(added.name, volume.name.value_or(folder.filename().string()))
        << "a blank name falls back to the volume's name, else the folder's own";
    EXPECT_EQ(added.lastResolvedPath, std::optional<std::string>(folder.string()));
    EXPECT_EQ(added.excludedPaths, (std::vector<std::string>{"/Skip/", "Other"})) << "stored as given";
    EXPECT_FALSE(store().isMutatingArchives());
    // The comparison prints 1 when sortOrder equals the row's own id, so "1\|0\|0" reads as sorted
    // by its id, kind 0, previewStorage 0. The single line also shows that one row was inserted.
    EXPECT_EQ(sql("SELECT sortOrder = id, kind, previewStorage FROM archive"),
              (std::vector<std::string>{"1|0|0"}));
    EXPECT_EQ(store().selectedArchiveID(), added.id);

    // The same folder goes in a second time: addLocation does not turn away an overlap, so a
    // caller that cares has to ask checkOverlap first. The name loses the white space around it.
    runToEnd(store().addLocation(folder.string(), " Trip\t", {}));
    EXPECT_EQ(sql("SELECT name FROM archive ORDER BY id DESC LIMIT 1"), std::vector<std::string>{"Trip"});
    EXPECT_EQ(started.size(), 1u) << "queued behind the first archive's run";
}

TEST_F(LocationTest, AnAddWhileAnotherArchiveChangeRunsDoesNothing) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-add");
    // Setting the flag by hand stands for another change still in progress.
    store().setIsMutatingArchives(true);
    runToEnd(store().addLocation(folder.string(), "A", {}));
    runToEnd(store().linkLocation(folder.string(), "A"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive"), std::vector<std::string>{"0"});
    // A call that was turned away must not clear a flag it did not set, or it would open the way
    // for further changes while the first still runs.
    EXPECT_TRUE(store().isMutatingArchives());
}

TEST_F(LocationTest, AnUnreadableLocationFailsTheLibraryWithTheReason) {
    // Only the parent folder is created, so access to this path cannot be saved.
    const auto gone = pax::testing::makeScratchFolder("paxellon-add") / "vanished";
    runToEnd(store().addLocation(gone.string(), "A", {}));
    EXPECT_TRUE(started.empty());
    ASSERT_EQ(store().phase().kind, LibraryPhase::Kind::failed);
    // The message has a headline and then the reason on its own line. Only the beginning is
    // compared, and the whole text is printed on failure.
    EXPECT_TRUE(store().phase().message.startsWith("Couldn't add that location.\nCouldn't save access"))
        << store().phase().message.toStdString();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive"), std::vector<std::string>{"0"}) << "nothing inserted";
    // The flag has to be cleared on the failing path too, otherwise later adds and links would do
    // nothing.
    EXPECT_FALSE(store().isMutatingArchives());
}

TEST_F(LocationTest, LinkingFoldsTheArchivesInsideAndMovesOnlyMergedPreviews) {
    const auto root = pax::testing::makeScratchFolder("paxellon-link");
    std::filesystem::create_directories(root / "2019" / "Trip");
    std::filesystem::create_directories(root / "Scans");
    std::filesystem::create_directories(root / "Kept");
    auto db = store().db();
    // Each archive gets one photo with the same relative path, "a.jpg", and one preview, so after
    // the merge only the folder put in front tells the photos apart.
    auto addInside = [&](const std::string& relative) {
        auto archive = makeArchive(relative);
        archive.lastResolvedPath = (root / relative).string();
        archive = db->insertArchive(archive);
        const auto ids = db->insertPhotos({makePhoto(*archive.id, "a.jpg")});
        store().previewStore()->savePreviews({PreviewRecord{ids.front(), *archive.id, Blob{1, 2}}});
        return archive;
    };
    const auto trip = addInside("2019/Trip");
    const auto scans = addInside("Scans");
    const auto kept = addInside("Kept");
    // The archives went straight into the database; the store has to read them again before
    // linking can find them inside the root.
    runToEnd(store().reloadArchives());
    // The merge of one archive fails: its row, records and previews must stay its own.
    sql("CREATE TRIGGER keep BEFORE DELETE ON archive WHEN old.id = " + std::to_string(*kept.id) +
        " BEGIN SELECT RAISE(ABORT, 'kept'); END");

    runToEnd(store().linkLocation(root.string(), "Whole drive"));
    ASSERT_EQ(started.size(), 1u);
    const auto target = *started.front().id;
    EXPECT_EQ(started.front().name, "Whole drive");
    EXPECT_FALSE(store().busyMessage());
    EXPECT_FALSE(store().isMutatingArchives());
    // A merged photo's path is rebuilt from the new root: "a.jpg" of the archive at 2019/Trip
    // becomes "2019/Trip/a.jpg". The kept archive's photo retains its short path, which sorts last
    // because lower-case letters follow digits and capitals.
    EXPECT_EQ(sql("SELECT archiveId, relativePath FROM photo ORDER BY relativePath"),
              (std::vector<std::string>{std::to_string(target) + "|2019/Trip/a.jpg",
                                        std::to_string(target) + "|Scans/a.jpg",
                                        std::to_string(*kept.id) + "|a.jpg"}));
    // Rows of merged archives are gone. The kept one comes first, as it was inserted before the
    // target and has the lower id.
    EXPECT_EQ(sql("SELECT id FROM archive ORDER BY id"),
              (std::vector<std::string>{std::to_string(*kept.id), std::to_string(target)}));
    // Two merged archives with one preview each give the target 2, and the failed one still holds
    // its own. One failed merge therefore does not undo the others.
    EXPECT_EQ(previewSQL("SELECT archiveId, COUNT(*) FROM preview GROUP BY archiveId ORDER BY archiveId"),
              (std::vector<std::string>{std::to_string(*kept.id) + "|1", std::to_string(target) + "|2"}));
    (void)trip;
    (void)scans;
}
