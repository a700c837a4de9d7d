#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Platform/ByteCount.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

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
        pax::testing::waitForUpkeepAfterOpen();
    }
    LibraryStore& store() { return *harness.store; }
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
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
    sql("CREATE TRIGGER keep BEFORE DELETE ON phototag BEGIN SELECT RAISE(ABORT, 'kept'); END");
    runToEnd(store().runTagBackfillIfNeeded());
    EXPECT_EQ(defaults.integerValue("tagAlgorithmVersion"), 0);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM phototag"), std::vector<std::string>{"1"});

    sql("DROP TRIGGER keep");
    runToEnd(store().runTagBackfillIfNeeded());
    EXPECT_EQ(defaults.integerValue("tagAlgorithmVersion"), 2);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM phototag"), std::vector<std::string>{"0"});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE taggedAt IS NOT NULL"), std::vector<std::string>{"0"});
}

TEST(MaintenanceWithoutLibraryTests, WithoutADatabaseTheTagMarkIsStoredAndNothingReset) {
    StoreHarness harness;
    harness.settings.defaults().setInteger("tagAlgorithmVersion", 0);
    runToEnd(harness.store->runTagBackfillIfNeeded());
    EXPECT_EQ(harness.settings.defaults().integerValue("tagAlgorithmVersion"), 2);
}

TEST_F(MaintenanceTest, ReclaimCompactsOnlyAtTheThresholdAndShowsTheSizeInDecimalUnits) {
    sql("CREATE TABLE junk(x); INSERT INTO junk SELECT randomblob(1000000) FROM generate_series(1, 5); DROP "
        "TABLE junk;");
    const auto freePages = std::stoll(sql("PRAGMA freelist_count").front());
    ASSERT_GT(freePages, 1000);
    QStringList shown;
    QObject context;
    QObject::connect(&store(), &LibraryStore::busyMessageChanged, &context,
                     [&] { shown << store().busyMessage().value_or(QStringLiteral("<none>")); });

    runToEnd(store().reclaimDiskSpace(1'000'000'000));
    EXPECT_EQ(std::stoll(sql("PRAGMA freelist_count").front()), freePages);
    EXPECT_TRUE(shown.isEmpty());

    runToEnd(store().reclaimDiskSpace(1));
    EXPECT_EQ(sql("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    ASSERT_EQ(shown.size(), 2);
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
    store().setEmbeddingTask(TaskHandle());
    runToEnd(store().reclaimDiskSpace(1));
    EXPECT_NE(sql("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    store().setEmbeddingTask(std::nullopt);  // no pass stands behind it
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
    const auto freeBytes = [](const std::filesystem::path& file) {
        return std::stoll(sqlite3Lines(file, "PRAGMA freelist_count").front()) *
               std::stoll(sqlite3Lines(file, "PRAGMA page_size").front());
    };
    const auto catalogue = applicationDataDirectory() / "index.sqlite";
    ASSERT_GT(freeBytes(previews), 2'000'000);
    EXPECT_EQ(runToEnd(LibraryStore::reclaimablePreviewBytes(store().previewStore())), freeBytes(previews));
    EXPECT_EQ(runToEnd(LibraryStore::reclaimablePreviewBytes(nullptr)), 0);
    const auto total = freeBytes(catalogue) + freeBytes(previews);

    QStringList shown;
    QObject context;
    QObject::connect(&store(), &LibraryStore::busyMessageChanged, &context,
                     [&] { shown << store().busyMessage().value_or(QStringLiteral("<none>")); });
    runToEnd(store().reclaimDiskSpace(1));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0], QStringLiteral("Reclaiming ") + formattedByteCount(total) +
                            QStringLiteral(" of disk space…"));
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
    EXPECT_EQ(store().libraryRevision(), revision + 2);
    EXPECT_EQ(harness.settings.defaults().integerValue("stackAlgorithmVersion"), 5);
}

TEST(MaintenanceWithoutLibraryTests, TheGroupingPolicyFollowsTheLeniency) {
    struct Case {
        double leniency;
        float cosine;
        double window;
    };
    for (const auto& c : std::vector<Case>{{0.5, 0.93f, 16.5}, {0, 0.98f, 3}, {1, 0.88f, 30}}) {
        const auto policy = LibraryStore::groupingPolicy(c.leniency);
        EXPECT_FLOAT_EQ(policy.cosineThreshold, c.cosine);
        EXPECT_DOUBLE_EQ(policy.timeWindowSeconds, c.window);
        EXPECT_TRUE(policy.groupBursts);
    }
}
