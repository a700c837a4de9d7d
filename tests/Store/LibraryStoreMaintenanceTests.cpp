/*
 * Exercises the upkeep a library store performs on its own databases: the one-time tag reset, the
 * compaction of free pages and the regrouping of photo stacks. The fixture opens a store on real
 * SQLite files, and the tests then prepare or inspect those files by path while the store holds
 * them open, so what they read is committed state. Settings marks, busy messages and the library
 * revision show what a pass did. Work that runs beside the test is followed through signals,
 * polling and a latch.
 */
#include "StoreTestSupport.h"

#include "Database/BrowseQuery.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/StackGrouping.h"
#include "Platform/ByteCount.h"
#include "support/Eventually.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::sqlite3Lines;
using pax::testing::StoreHarness;

namespace {

class MaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // The opening starts upkeep of its own, the tag reset among it. Work still running here
        // would shift the free page counts and revisions that the tests compare.
        pax::testing::waitForUpkeepAfterOpen(store());
    }
    LibraryStore& store() { return *harness.store; }
    // Goes to the file by its path and not through the store's own connection, so a change the
    // store has not committed does not show up in the result.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    // Leaves exactly one row in phototag, which is why the tests read a count of 1 while the tag
    // is kept and 0 after a reset.
    void addTaggedPhoto() {
        const auto archive = *store().db()->insertArchive(pax::testing::makeArchive("A")).id;
        const auto id = store().db()->insertPhotos({pax::testing::makePhoto(archive, "a.jpg")}).front();
        store().db()->dbWriter().write([&](Connection& connection) {
            AppDatabase::replaceTags(connection, {{id, archive, {{"dog", 0.9f}}}}, now());
        });
    }
    StoreHarness harness;
};

}  // namespace

TEST_F(MaintenanceTest, TagsAreResetOnceAndTheMarkWaitsForAResetThatCommitted) {
    auto defaults = harness.settings.defaults();
    EXPECT_EQ(defaults.integerValue("tagAlgorithmVersion"), 2) << "the opening ran the reset";
    addTaggedPhoto();

    // A reset that fails leaves the mark where it was, so the next launch tries again.
    defaults.setInteger("tagAlgorithmVersion", 0);
    // RAISE(ABORT) makes the reset's delete fail with an error, so the tag row stays and the mark
    // must stay at 0 as well.
    sql("CREATE TRIGGER keep BEFORE DELETE ON phototag BEGIN SELECT RAISE(ABORT, 'kept'); END");
    runToEnd(store().runTagBackfillIfNeeded());
    EXPECT_EQ(defaults.integerValue("tagAlgorithmVersion"), 0);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM phototag"), std::vector<std::string>{"1"});

    // With the trigger gone the same call goes through. The mark moves from 0 to 2, the tag row is
    // deleted, and taggedAt is cleared so that the photo no longer counts as tagged.
    sql("DROP TRIGGER keep");
    runToEnd(store().runTagBackfillIfNeeded());
    EXPECT_EQ(defaults.integerValue("tagAlgorithmVersion"), 2);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM phototag"), std::vector<std::string>{"0"});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE taggedAt IS NOT NULL"), std::vector<std::string>{"0"});
}

TEST(MaintenanceWithoutLibraryTests, WithoutADatabaseTheTagMarkIsStoredAndNothingReset) {
    StoreHarness harness;
    harness.settings.defaults().setInteger("tagAlgorithmVersion", 0);
    // The store was not opened, so there is no database to reset, yet the mark still moves from 0
    // to 2.
    runToEnd(harness.store->runTagBackfillIfNeeded());
    EXPECT_EQ(harness.settings.defaults().integerValue("tagAlgorithmVersion"), 2);
}

TEST_F(MaintenanceTest, ReclaimCompactsOnlyAtTheThresholdAndShowsTheSizeInDecimalUnits) {
    // Dropping the table puts its pages on the free list and does not shrink the file. Five blobs
    // of 1,000,000 bytes fill about 1,220 pages of 4,096 bytes, hence the check for more than
    // 1,000.
    sql("CREATE TABLE junk(x); INSERT INTO junk SELECT randomblob(1000000) FROM generate_series(1, 5); DROP "
        "TABLE junk;");
    const auto freePages = std::stoll(sql("PRAGMA freelist_count").front());
    ASSERT_GT(freePages, 1000);
    QStringList shown;
    // Declared after the list, so it is destroyed first and takes the connection with it. The
    // store outlives the test body and could otherwise signal into a list that is gone.
    QObject context;
    QObject::connect(&store(), &LibraryStore::busyMessageChanged, &context,
                     [&] { shown << store().busyMessage().value_or(QStringLiteral("<none>")); });

    // About 5 MB is free, far below this threshold: no page is reclaimed and no busy text appears.
    runToEnd(store().reclaimDiskSpace(1'000'000'000));
    EXPECT_EQ(std::stoll(sql("PRAGMA freelist_count").front()), freePages);
    EXPECT_TRUE(shown.isEmpty());

    runToEnd(store().reclaimDiskSpace(1));
    EXPECT_EQ(sql("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    ASSERT_EQ(shown.size(), 2);
    // The digit 5 tells the units apart: 5,000,000 bytes are 5.0 in decimal megabytes but only
    // about 4.8 when divided by 1,048,576.
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Reclaiming 5"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral(" MB of disk space…"))) << shown[0].toStdString();
    EXPECT_EQ(shown[1], QStringLiteral("<none>"));

    // Another operation's busy text: the reclaim text stays for its owner to clear.
    sql("CREATE TABLE junk(x); INSERT INTO junk SELECT randomblob(100000) FROM generate_series(1, 5); DROP "
        "TABLE junk;");
    store().setBusyMessage(QStringLiteral("Removing the archive…"));
    runToEnd(store().reclaimDiskSpace(1));
    ASSERT_TRUE(store().busyMessage().has_value());
    EXPECT_TRUE(store().busyMessage()->startsWith(QStringLiteral("Reclaiming ")));

    // Never beside the embedding job.
    store().setBusyMessage(std::nullopt);
    sql("CREATE TABLE junk(x); INSERT INTO junk SELECT randomblob(100000) FROM generate_series(1, 5); DROP "
        "TABLE junk;");
    // An empty handle is enough, since its presence alone marks a pass as running and makes the
    // reclaim step aside.
    store().showEmbeddingPassForTesting(TaskHandle());
    runToEnd(store().reclaimDiskSpace(1));
    EXPECT_NE(sql("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    store().showEmbeddingPassForTesting(std::nullopt);  // no pass stands behind it
}

// The preview database is measured and compacted beside the catalogue. Faults
// caught: free pages of one file left behind, or not counted in the figure.
TEST_F(MaintenanceTest, ReclaimMeasuresAndCompactsBothDatabases) {
    const auto previews = applicationDataDirectory() / "previews.sqlite";
    const std::string junk =
        "CREATE TABLE junk(x); INSERT INTO junk SELECT randomblob(1000000) FROM generate_series(1, 3); "
        "DROP TABLE junk;";
    sql(junk);
    sqlite3Lines(previews, junk);
    // Free pages times page size, both read from the file in question, so the two databases need
    // not share a page size.
    const auto freeBytes = [](const std::filesystem::path& file) {
        return std::stoll(sqlite3Lines(file, "PRAGMA freelist_count").front()) *
               std::stoll(sqlite3Lines(file, "PRAGMA page_size").front());
    };
    const auto catalogue = applicationDataDirectory() / "index.sqlite";
    // Keeps the equality below from passing on two figures near zero.
    ASSERT_GT(freeBytes(previews), 2'000'000);
    EXPECT_EQ(runToEnd(LibraryStore::reclaimablePreviewBytes(store().previewStore())), freeBytes(previews));
    EXPECT_EQ(runToEnd(LibraryStore::reclaimablePreviewBytes(nullptr)), 0);
    // Taken before the reclaim, which brings both free lists to 0. Each file holds about 3 MB of
    // free pages, so a text that counted one file alone would show about half of this total.
    const auto total = freeBytes(catalogue) + freeBytes(previews);

    QStringList shown;
    QObject context;
    QObject::connect(&store(), &LibraryStore::busyMessageChanged, &context,
                     [&] { shown << store().busyMessage().value_or(QStringLiteral("<none>")); });
    runToEnd(store().reclaimDiskSpace(1));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0],
              QStringLiteral("Reclaiming ") + formattedByteCount(total) + QStringLiteral(" of disk space…"));
    EXPECT_EQ(sql("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    EXPECT_EQ(sqlite3Lines(previews, "PRAGMA freelist_count"), std::vector<std::string>{"0"});
}

TEST_F(MaintenanceTest, RegroupRequestsDuringAPassFoldIntoOneMorePass) {
    store().db()->insertArchive(pax::testing::makeArchive("A"));
    runToEnd(store().reloadArchives());
    const auto revision = store().libraryRevision();
    QSignalSpy restacking(&store(), &LibraryStore::isRestackingChanged);
    store().requestRestack();
    store().requestRestack();
    store().requestRestack();
    store().requestRestack();
    EXPECT_TRUE(store().isRestacking());
    EXPECT_TRUE(store().regroupAgainRequested());
    while (store().isRestacking()) ASSERT_TRUE(restacking.wait(30000));
    // The first request starts a pass and the other three fold into one repeat: two passes, two
    // revision steps. Without the folding there would be four.
    EXPECT_EQ(store().libraryRevision(), revision + 2);
    EXPECT_EQ(harness.settings.defaults().integerValue("stackAlgorithmVersion"), 5);
}

TEST(MaintenanceWithoutLibraryTests, TheGroupingPolicyFollowsTheLeniency) {
    struct Case {
        double leniency;
        float cosine;
        double window;
    };
    // More leniency accepts less similar photos over a longer time. The middle case lies halfway
    // between the ends: 3 + 0.5 × 27 = 16.5 seconds, and 0.98 − 0.5 × 0.10 = 0.93.
    for (const auto& c : std::vector<Case>{{0.5, 0.93f, 16.5}, {0, 0.98f, 3}, {1, 0.88f, 30}}) {
        const auto policy = LibraryStore::groupingPolicy(c.leniency);
        EXPECT_FLOAT_EQ(policy.cosineThreshold, c.cosine);
        EXPECT_DOUBLE_EQ(policy.timeWindowSeconds, c.window);
        EXPECT_TRUE(policy.groupBursts);
    }
}

// A regrouping of a large archive commits its stacks batch by batch for
// minutes; the library revision, which the views' totals follow, moves while
// the run goes on, so that a total read meanwhile counts the photos already
// stacked. Fault caught: the revision moved only at the end, and a grid
// scrolled to its end showed empty pages past the real end until then.
TEST_F(MaintenanceTest, ALongRegroupingMovesTheRevisionAsItsBatchesCommit) {
    const auto archive = *store().db()->insertArchive(pax::testing::makeArchive("A")).id;
    // 20 pairs of exact duplicates, regrouped two photos a batch.
    std::vector<Photo> rows;
    for (int i = 0; i < 40; ++i) {
        auto photo = pax::testing::makePhoto(archive, "p/" + std::to_string(i) + ".jpg");
        // Photos i and i + 20 get the same size and hash: 3 and 23 both have size 1003 and hash 3.
        photo.fileSize = 1000 + i % 20;
        photo.perceptualHash = i % 20;
        rows.push_back(photo);
    }
    store().db()->insertPhotos(rows);
    runToEnd(store().reloadArchives());
    BrowseQuery query;
    // Leaves out the duplicates within a stack, so the total falls from 40 to 20 as the 20 pairs
    // are stacked.
    query.includeDuplicates = false;
    ASSERT_EQ(runToEnd(store().browseTotal(query)), 40);

    store().liveRefreshTiming.pass = std::chrono::milliseconds(1);
    // The run waits after its first batch until the test has looked.
    pax::testing::Latch looked(1);
    // Atomic because the hook blocks on the latch while the test goes on, so the two run on
    // different threads.
    std::atomic<int> batches = 0;
    stackGroupingBatchThreshold = 8;
    stackGroupingBetweenBatches = [&] {
        if (++batches == 1) looked.wait();
    };
    // A failed ASSERT returns early, so the cleanup sits in a destructor. It releases the waiting
    // run first, then restores the two globals, which would otherwise carry over into later tests.
    struct Restore {
        pax::testing::Latch& looked;
        ~Restore() {
            looked.countDown();
            stackGroupingBatchThreshold = 4096;
            stackGroupingBetweenBatches = nullptr;
        }
    } restore{looked};

    const auto before = store().libraryRevision();
    auto run = store().regroupStacks(true, std::nullopt, std::nullopt);
    ASSERT_TRUE(pax::testing::eventually([&] { return store().libraryRevision() != before; }))
        << "the revision stood still while the run went on";
    ASSERT_EQ(batches.load(), 1) << "the run went past its first batch";
    const auto during = runToEnd(store().browseTotal(query));
    // One stacked pair already gives 39. The total must also stay above 20, as the run is held
    // before all pairs are stacked.
    EXPECT_LT(during, 40) << "the total does not count the stacks committed";
    EXPECT_GT(during, 20);

    // Sampled while the run is still held, so the later comparison shows that the revision moved
    // again after the first batch.
    const auto moved = store().libraryRevision();
    looked.countDown();
    runToEnd(std::move(run));
    EXPECT_GT(batches.load(), 1) << "the run was not batched";
    EXPECT_GT(store().libraryRevision(), moved);
    EXPECT_EQ(runToEnd(store().browseTotal(query)), 20);
}
