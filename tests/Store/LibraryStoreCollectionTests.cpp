/*
 * Collections are created, renamed, filled, reordered and deleted through the store, with runToEnd
 * driving the asynchronous calls. Results are compared with the list the store holds, with its
 * revision counter and with SQL run on the database file itself. The central rule is that the list
 * is reloaded first and the revision moves afterwards, so whoever listens to the signal can read
 * the new list at once. The last test leaves the store unopened to pin down the answers given
 * without a database.
 */
#include "StoreTestSupport.h"

#include "Database/DataFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::sqlite3Lines;
using pax::testing::StoreHarness;

namespace {

// Opens the store and inserts one archive with four photos, p0.jpg to p3.jpg. Their ids are kept
// in `photos` by the same index, and no photo belongs to a collection at the start.
class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        const auto archive = store().db()->insertArchive(pax::testing::makeArchive("A"));
        std::vector<Photo> rows;
        for (int i = 0; i < 4; ++i)
            rows.push_back(pax::testing::makePhoto(*archive.id, "p" + std::to_string(i) + ".jpg"));
        photos = store().db()->insertPhotos(rows);
    }
    LibraryStore& store() { return *harness.store; }
    std::filesystem::path file() const { return applicationDataDirectory() / "index.sqlite"; }
    // Works on the file, not on the store's memory. A change made this way stays unknown to the
    // store's list until something reloads it.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(file(), statement);
    }
    // Reads the list the store already holds, in its order, without asking the database.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& c : store().collections()) result.push_back(c.name);
        return result;
    }
    // Checks that the revision moved by one after `change` and that the list
    // was already reloaded when it did.
    template <class F>
    void expectReloadThenCount(F change) {
        const auto before = store().collectionsRevision();
        std::vector<CollectionList> seen;
        // The connection lives as long as this object. It ends with the function, before a later
        // signal could write to the local `seen`.
        QObject context;
        QObject::connect(&store(), &LibraryStore::collectionsRevisionChanged, &context,
                         [&] { seen.push_back(store().collections()); });
        change();
        EXPECT_EQ(store().collectionsRevision(), before + 1);
        // Exactly one signal is allowed, and the assertion also protects front() below from an
        // empty vector.
        ASSERT_EQ(seen.size(), 1u);
        // The copy taken inside the signal is compared with a fresh read. Had the signal come
        // before the reload, the copy would hold the old list and differ.
        EXPECT_EQ(seen.front(), runToEnd(readSummaries()));
    }
    // Wraps the read in a task so that runToEnd can drive it like the store's own calls.
    QCoro::Task<CollectionList> readSummaries() {
        auto database = store().db();
        co_return database->collectionSummaries();
    }

    StoreHarness harness;
    std::vector<std::int64_t> photos;
};

}  // namespace

TEST_F(CollectionTest, NamesAreTrimmedAndNewCollectionsSortLastByTheirOwnID) {
    std::optional<std::int64_t> zeta;
    expectReloadThenCount(
        [&] { zeta = runToEnd(store().createCollection(QStringLiteral("  Zeta trip\n"))); });
    ASSERT_TRUE(zeta);
    const auto alpha = runToEnd(store().createCollection(QStringLiteral("alpha")));
    ASSERT_TRUE(alpha);
    // SQLite yields 1 for a true comparison, so "|1" means that the sort order equals the row's
    // own id. That is why "alpha" lands behind "Zeta trip" in spite of its name.
    EXPECT_EQ(sql("SELECT name || '|' || (sortOrder = id) FROM collection ORDER BY id"),
              (std::vector<std::string>{"Zeta trip|1", "alpha|1"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Zeta trip", "alpha"}));

    const auto revision = store().collectionsRevision();
    // A name of nothing but white space is empty after trimming: no id comes back, no row is
    // written and the revision stands still.
    EXPECT_EQ(runToEnd(store().createCollection(QStringLiteral(" \n\t "))), std::nullopt);
    EXPECT_EQ(store().collectionsRevision(), revision);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM collection"), std::vector<std::string>{"2"});

    // Renaming trims too; an empty name changes nothing.
    expectReloadThenCount([&] { runToEnd(store().renameCollection(*alpha, QStringLiteral(" Beta "))); });
    runToEnd(store().renameCollection(*alpha, QStringLiteral("   ")));
    EXPECT_EQ(sql("SELECT name FROM collection WHERE id = " + std::to_string(*alpha)),
              std::vector<std::string>{"Beta"});
}

// Follows one collection from its first member to its deletion. Adding is all or nothing when a
// photo id is unknown, but photos that are already members are passed over without an error.
TEST_F(CollectionTest, AddingKeepsEarlierMembersAndTheirTimeAndDeletingCascades) {
    const auto id = *runToEnd(store().createCollection(QStringLiteral("Trips")));
    EXPECT_EQ(runToEnd(store().addPhotosToCollection({photos[0]}, id)), 1);
    // Both times are moved far into the past, so a rewritten value is certain to differ and an
    // untouched one can be recognised exactly.
    sql("UPDATE collectionphoto SET addedAt = '2001-01-01 00:00:00.000'");
    sql("UPDATE collection SET updatedAt = '2001-01-01 00:00:00.000'");
    std::int64_t added = 0;
    expectReloadThenCount([&] {
        // photos[0] is already a member, so three ids add two rows, and its old addedAt must
        // survive.
        added = runToEnd(store().addPhotosToCollection({photos[1], photos[0], photos[2]}, id));
    });
    EXPECT_EQ(added, 2);
    EXPECT_EQ(sql("SELECT addedAt FROM collectionphoto WHERE photoId = " + std::to_string(photos[0])),
              std::vector<std::string>{"2001-01-01 00:00:00.000"});
    // The text starts with the year and runs down to milliseconds, so comparing strings compares
    // times.
    EXPECT_EQ(sql("SELECT updatedAt > '2001-01-01 00:00:00.000' FROM collection"),
              std::vector<std::string>{"1"});
    // Newest first; among one call's records the later one first.
    EXPECT_EQ(runToEnd(store().photoIDsInCollection(id)), (IDList{photos[2], photos[1], photos[0]}));
    EXPECT_EQ(store().collections().front().photoCount, 3);

    // An empty list adds nothing but still reloads and counts.
    expectReloadThenCount([&] { EXPECT_EQ(runToEnd(store().addPhotosToCollection({}, id)), 0); });
    // A record that does not exist fails the whole write.
    EXPECT_THROW(runToEnd(store().addPhotosToCollection({photos[3], 999'999}, id)), std::exception);
    // photos[3] exists and comes first in the failed call. Still three rows means that its insert
    // was undone together with the bad one.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM collectionphoto"), std::vector<std::string>{"3"});

    expectReloadThenCount([&] { runToEnd(store().deleteCollection(id)); });
    EXPECT_EQ(sql("SELECT COUNT(*) FROM collectionphoto"), std::vector<std::string>{"0"});
    EXPECT_TRUE(store().collections().empty());
}

// Return values tell what really changed: removal gives the number of rows taken out, toggling
// gives the membership after the call.
TEST_F(CollectionTest, RemovingAndTogglingReportWhatTheyDid) {
    const auto id = *runToEnd(store().createCollection(QStringLiteral("Trips")));
    runToEnd(store().addPhotosToCollection({photos[0], photos[1]}, id));

    const auto revision = store().collectionsRevision();
    EXPECT_EQ(runToEnd(store().removePhotosFromCollection({}, id)), 0);
    EXPECT_EQ(store().collectionsRevision(), revision) << "an empty list does not reload";
    expectReloadThenCount([&] {
        EXPECT_EQ(runToEnd(store().removePhotosFromCollection({photos[0], photos[3]}, id)), 1)
            << "photos[3] was never a member";
    });
    EXPECT_EQ(runToEnd(store().photoIDsInCollection(id)), IDList{photos[1]});
    // A collection deleted behind the caller's back loses nothing more.
    const auto gone = *runToEnd(store().createCollection(QStringLiteral("Gone")));
    runToEnd(store().addPhotosToCollection({photos[2]}, gone));
    runToEnd(store().deleteCollection(gone));
    // photos[1] is a member of the other collection. The answer 0 and the unchanged list below
    // show that removal stays within the collection it was given.
    EXPECT_EQ(runToEnd(store().removePhotosFromCollection({photos[2], photos[1]}, gone)), 0);
    EXPECT_EQ(runToEnd(store().photoIDsInCollection(id)), IDList{photos[1]});

    // With the existing member's time set back, records added from here on are clearly newer.
    sql("UPDATE collectionphoto SET addedAt = '2001-01-01 00:00:00.000'");
    // The optional holds false because the photo was a member and has just been taken out; the
    // same call two lines later puts it back and holds true.
    EXPECT_EQ(runToEnd(store().toggleCollectionMembership(id, photos[1])), std::optional<bool>(false));
    EXPECT_EQ(runToEnd(store().toggleCollectionMembership(id, photos[3])), std::optional<bool>(true));
    EXPECT_EQ(runToEnd(store().toggleCollectionMembership(id, photos[1])), std::optional<bool>(true));
    EXPECT_EQ(runToEnd(store().photoIDsInCollection(id)).front(), photos[1])
        << "a re-added record sorts first";
    EXPECT_EQ(runToEnd(store().collectionIDs(photos[3])), IDSet{id});
}

TEST_F(CollectionTest, ReorderingPutsTheGivenIDsFirstAndKeepsTheRest) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"one", "two", "three"}) ids.push_back(*runToEnd(store().createCollection(name)));
    // Naming one id of three is enough: "three" moves to position 0, and the other two follow in
    // their former order as 1 and 2.
    expectReloadThenCount([&] { runToEnd(store().reorderCollections({ids[2]})); });
    EXPECT_EQ(names(), (std::vector<std::string>{"three", "one", "two"}));
    EXPECT_EQ(sql("SELECT name || '=' || sortOrder FROM collection ORDER BY sortOrder"),
              (std::vector<std::string>{"three=0", "one=1", "two=2"}));
    // Two collections with one sort order list by name, folding only A to Z.
    sql("UPDATE collection SET sortOrder = 0");
    // The SQL above bypassed the store, so its list has to be reloaded before the names can show
    // the tie.
    runToEnd(store().reloadCollections());
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "three", "two"}));
}

// The failure has to be absorbed by the store, since an exception leaving runToEnd would fail this
// test. Neither the file nor the list may show a partial order.
TEST_F(CollectionTest, AReorderThatFailsMidwayKeepsEveryOldPosition) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"one", "two", "three"}) ids.push_back(*runToEnd(store().createCollection(name)));
    const auto before = sql("SELECT id || '=' || sortOrder FROM collection ORDER BY id");
    // The second position written fails.
    sql("CREATE TRIGGER refuse BEFORE UPDATE OF sortOrder ON collection WHEN NEW.id = " +
        std::to_string(ids[0]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // ids[2] is written first and succeeds, then ids[0] hits the trigger. ABORT undoes just the
    // failing statement, so the first position returns to its old value only if the whole reorder
    // is rolled back.
    runToEnd(store().reorderCollections({ids[2], ids[0], ids[1]}));
    EXPECT_EQ(sql("SELECT id || '=' || sortOrder FROM collection ORDER BY id"), before);
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "two", "three"}));
    sql("DROP TRIGGER refuse");
}

TEST_F(CollectionTest, DraggingShowsTheNewOrderAtOnceAndStoresIt) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"a", "b", "c", "d"}) ids.push_back(*runToEnd(store().createCollection(name)));
    // Set up before the move so that the signal sent after the write cannot be missed.
    QSignalSpy revisions(&store(), &LibraryStore::collectionsRevisionChanged);
    // Indexes refer to the list before the move: 0 and 2 are "a" and "c", and 4 is the place
    // behind the last entry. The rest close up, giving b, d, a, c.
    store().moveCollections({0, 2}, 4);
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d", "a", "c"})) << "before the write";
    // Waiting runs the event loop, which lets the write and the reload finish; ten seconds is the
    // limit.
    ASSERT_TRUE(revisions.wait(10000));
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d", "a", "c"}));
    EXPECT_EQ(sql("SELECT name FROM collection ORDER BY sortOrder"),
              (std::vector<std::string>{"b", "d", "a", "c"}));
}

// The store is never opened. Reads and removals answer with nothing, while adding photos throws.
TEST(CollectionWithoutLibraryTests, EveryOperationAnswersEmptyWithoutADatabase) {
    StoreHarness harness;
    auto& store = *harness.store;
    EXPECT_EQ(runToEnd(store.createCollection(QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(runToEnd(store.toggleCollectionMembership(1, 1)), std::nullopt);
    EXPECT_EQ(runToEnd(store.removePhotosFromCollection({1}, 1)), 0);
    EXPECT_TRUE(runToEnd(store.collectionIDs(1)).empty());
    EXPECT_TRUE(runToEnd(store.photoIDsInCollection(1)).empty());
    // Caught by hand instead of with EXPECT_THROW because the message shown to the user is checked
    // too.
    try {
        runToEnd(store.addPhotosToCollection({1}, 1));
        ADD_FAILURE() << "no error";
    } catch (const LibraryNotReadyError& error) {
        EXPECT_EQ(error.userMessage(), "Library is not ready");
    }
    EXPECT_EQ(store.collectionsRevision(), 0);
}
