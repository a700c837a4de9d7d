// Collections and their reads: list order, member order, membership edits,
// covers, pages and export snapshots with their limits.

#include "CatalogReadTestSupport.h"

#include "Database/CollectionReads.h"

#include <limits>

namespace pax::testing {
namespace {

// Each case starts with one archive and ten photos added in index order. photos[i] is the id
// returned for "i.jpg", and no photo belongs to a collection until the case puts it there.
class CollectionTest : public CatalogReadTest {
protected:
    void SetUp() override {
        CatalogReadTest::SetUp();
        archive = addArchive("A");
        for (int i = 0; i < 10; ++i) photos.push_back(add(makePhoto(archive, std::to_string(i) + ".jpg")));
    }
    // Keeps the order in which collectionSummaries returns its rows, so comparing the result
    // checks the sort as well as the content.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& s : db->collectionSummaries()) result.push_back(s.name);
        return result;
    }
    std::int64_t archive = 0;
    std::vector<std::int64_t> photos;
};

TEST_F(CollectionTest, listOrderFollowsCreationUntilReorderedThenNameWithoutCase) {
    // "beta" is created before "Alpha" on purpose: sorting by name would swap them, so the first
    // list check can pass only on creation order.
    const auto first = db->createCollection("beta");
    const auto second = db->createCollection("Alpha");
    EXPECT_LT(number("SELECT sortOrder FROM collection WHERE id = ?", first),
              number("SELECT sortOrder FROM collection WHERE id = ?", second));
    EXPECT_EQ(names(), (std::vector<std::string>{"beta", "Alpha"}));
    // With all positions equal, the name decides, which gives the reverse of the creation order.
    sql("UPDATE collection SET sortOrder = 0");
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta"}));
    db->dbWriter().write([&](Connection& c) {
        c.execute("UPDATE collection SET sortOrder = ? WHERE id = ?", 1, second);
        c.execute("UPDATE collection SET sortOrder = ? WHERE id = ?", 0, first);
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"beta", "Alpha"}));
}

TEST_F(CollectionTest, membersAreListedMostRecentlyAddedFirst) {
    const auto c = db->createCollection("c");
    EXPECT_EQ(db->addPhotosToCollection({photos[0]}, c), 1);
    // Backdates the first membership so that the next batch is certain to be later, without
    // waiting for the clock.
    sql("UPDATE collectionphoto SET addedAt = '2000-01-01 00:00:00.000'");
    // photos[7] is given twice but becomes a member once: four ids in, three rows added.
    EXPECT_EQ(db->addPhotosToCollection({photos[7], photos[8], photos[9], photos[7]}, c), 3);
    // The batch shares one addedAt, so within it the later insertion wins: 9, 8, 7. The backdated
    // photos[0] comes last.
    EXPECT_EQ(db->collectionPhotoIDs(c),
              (std::vector<std::int64_t>{photos[9], photos[8], photos[7], photos[0]}));
    EXPECT_EQ(number("SELECT COUNT(DISTINCT addedAt) FROM collectionphoto WHERE photoId <> ?", photos[0]), 1);

    // Re-adding keeps the first time and does not move the member.
    EXPECT_EQ(db->addPhotosToCollection({photos[0]}, c), 0);
    // A refreshed addedAt would have moved photos[0] to the front.
    EXPECT_EQ(db->collectionPhotoIDs(c).back(), photos[0]);
    EXPECT_EQ(db->collectionIDsOfPhoto(photos[8]), std::set<std::int64_t>{c});
}

TEST_F(CollectionTest, editsAndTheirTimestamps) {
    const auto c = db->createCollection("c");
    // The date from 2000 is a marker: if it is still there after an edit, that edit did not write
    // updatedAt.
    sql("UPDATE collection SET updatedAt = '2000-01-01 00:00:00.000'");
    // Adding no photos returns 0 but still stamps the collection, unlike the removals below.
    EXPECT_EQ(db->addPhotosToCollection({}, c), 0);
    const auto touched = text("SELECT updatedAt FROM collection WHERE id = ?", c);
    EXPECT_NE(touched, "2000-01-01 00:00:00.000");
    db->addPhotosToCollection({photos[1], photos[2], photos[3]}, c);
    sql("UPDATE collection SET updatedAt = '2000-01-01 00:00:00.000'");
    // One member goes, yet the marker set just before is still in place further down: removing
    // members does not change updatedAt.
    EXPECT_EQ(db->removePhotosFromCollection({photos[2]}, c), 1);
    EXPECT_EQ(db->removePhotosFromCollection({photos[2], photos[4]}, c), 0) << "neither is a member any more";
    EXPECT_EQ(db->removePhotosFromCollection({}, c), 0);
    EXPECT_EQ(text("SELECT updatedAt FROM collection WHERE id = ?", c), "2000-01-01 00:00:00.000");
    EXPECT_EQ(db->collectionPhotoIDs(c), (std::vector<std::int64_t>{photos[3], photos[1]}));

    // A failing add (no such photo) leaves nothing behind.
    EXPECT_THROW(db->addPhotosToCollection({photos[4], 999999}, c), DatabaseError);
    // photos[4] is valid and stood before the bad id, so a size of 2 shows that its insertion was
    // undone together with the failed one.
    EXPECT_EQ(db->collectionPhotoIDs(c).size(), 2u);
    EXPECT_EQ(text("SELECT updatedAt FROM collection WHERE id = ?", c), "2000-01-01 00:00:00.000");
    // An unknown collection is an error too, not an add that returns 0.
    EXPECT_THROW(db->addPhotosToCollection({photos[4]}, c + 100), DatabaseError);
}

TEST_F(CollectionTest, collectionsSurviveRenameReorderAndDeletionOfMembers) {
    const auto c = db->createCollection("Trip");
    const auto other = db->createCollection("Other");
    db->addPhotosToCollection({photos[1], photos[2], photos[3]}, c);
    db->addPhotosToCollection({photos[2]}, other);
    db->renameCollection(c, "Trip 2024");
    db->dbWriter().write([&](Connection& conn) {
        conn.execute("UPDATE collection SET sortOrder = ? WHERE id = ?", 0, other);
        conn.execute("UPDATE collection SET sortOrder = ? WHERE id = ?", 1, c);
    });
    // Deletes the photo row with plain SQL, past the collection methods. Its memberships must go
    // with it in both collections: "Trip 2024" falls from 3 to 2 and "Other" from 1 to 0.
    sql("DELETE FROM photo WHERE id = ?", photos[2]);

    const auto summaries = db->collectionSummaries();
    ASSERT_EQ(summaries.size(), 2u);
    // A collection that lost its last member stays in the list with a count of 0.
    EXPECT_EQ(summaries[0], (CollectionSummary{other, "Other", 0}));
    EXPECT_EQ(summaries[1], (CollectionSummary{c, "Trip 2024", 2}));
    EXPECT_EQ(db->collectionPhotoIDs(c), (std::vector<std::int64_t>{photos[3], photos[1]}));
    const auto page = db->collectionReadPage(c, 10, 0);
    EXPECT_EQ(page.metadata.name, "Trip 2024");
    EXPECT_EQ(idsOf(page.photos), (std::vector<std::int64_t>{photos[3], photos[1]}));

    db->deleteCollection(c);
    // Deleting a collection takes its membership rows along but leaves the photos themselves in
    // the catalog.
    EXPECT_EQ(number("SELECT COUNT(*) FROM collectionphoto WHERE collectionId = ?", c), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM photo WHERE id = ?", photos[1]), 1);
    db->renameCollection(c, "gone");  // no row: nothing happens
    // Only "Other" is left, so renaming a deleted id did not bring the collection back.
    EXPECT_EQ(db->collectionSummaries().size(), 1u);
}

TEST_F(CollectionTest, readsCarryCoverOrderAndLimits) {
    const auto empty = db->createCollection("Empty");
    const auto c = db->createCollection("Full");
    db->addPhotosToCollection({photos[4], photos[5], photos[6]}, c);

    const auto covers = db->collectionsWithCovers();
    ASSERT_EQ(covers.size(), 2u);
    // Covers come in list order, so the collection created first, the empty one, is at index 0. It
    // has no cover id rather than a placeholder.
    EXPECT_EQ(covers[0].photoCount, 0);
    EXPECT_FALSE(covers[0].coverPhotoID);
    // The cover is the member that heads the list, the one added last.
    EXPECT_EQ(covers[1].coverPhotoID, photos[6]);
    EXPECT_EQ(covers[1].order, "added_to_collection_desc");
    EXPECT_EQ(covers[1].tieBreak, "membership_rowid_desc");

    // Limit 2 at offset 1 skips photos[6] in the order 6, 5, 4. The metadata still describes the
    // whole collection, so its cover is photos[6] although that photo is not on this page.
    const auto page = db->collectionReadPage(c, 2, 1);
    EXPECT_EQ(page.metadata, covers[1]);
    EXPECT_EQ(idsOf(page.photos), (std::vector<std::int64_t>{photos[5], photos[4]}));
    EXPECT_EQ(page.offset, 1);
    // An offset past the last member gives an empty page, not an error.
    EXPECT_TRUE(db->collectionReadPage(c, 10, 50).photos.empty());
    // 10000 is the largest limit accepted; readErrors shows 10001 being refused.
    EXPECT_EQ(db->collectionReadPage(c, 10000, 0).photos.front().id, covers[1].coverPhotoID);

    // The limit equals the member count here, so it is inclusive: three photos fit into a snapshot
    // of three.
    const auto snapshot = db->collectionExportSnapshot(c, 3);
    EXPECT_EQ(snapshot.photoIDs, (std::vector<std::int64_t>{photos[6], photos[5], photos[4]}));
    EXPECT_EQ(snapshot.metadata, covers[1]);
    const auto nothing = db->collectionExportSnapshot(empty, 10);
    EXPECT_TRUE(nothing.photoIDs.empty());
    EXPECT_FALSE(nothing.metadata.coverPhotoID);
    EXPECT_TRUE(db->collectionReadPage(empty, 5, 0).photos.empty());
}

TEST_F(CollectionTest, readErrors) {
    const auto c = db->createCollection("c");
    db->addPhotosToCollection({photos[0], photos[1], photos[2]}, c);
    // Runs a read that has to throw and compares both the error and its message with the expected
    // one. Another exception type is not caught here and fails the test.
    const auto fails = [](auto&& read, CollectionReadError expected) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const CollectionReadError& error) {
            EXPECT_TRUE(error == expected) << error.userMessage();
            EXPECT_EQ(error.userMessage(), expected.userMessage());
        }
    };
    const auto bounds = CollectionReadError::invalidBounds();
    fails([&] { db->collectionReadPage(c, 0, 0); }, bounds);
    fails([&] { db->collectionReadPage(c, 10001, 0); }, bounds);
    fails([&] { db->collectionReadPage(c, 5, -1); }, bounds);
    // Offset and limit are checked as a sum: max - 4 + 5 is one more than a 64-bit integer holds.
    // The last check of this test uses max - 5, whose sum is exactly max, and gets an empty page.
    fails([&] { db->collectionReadPage(c, 5, std::numeric_limits<std::int64_t>::max() - 4); }, bounds);
    fails([&] { db->collectionExportSnapshot(c, 0); }, bounds);
    fails([&] { db->collectionExportSnapshot(c, 10001); }, bounds);
    fails([&] { db->collectionReadPage(c + 5, 5, 0); }, CollectionReadError::notFound());
    fails([&] { db->collectionExportSnapshot(c + 5, 5); }, CollectionReadError::notFound());
    // Three members against a limit of 2 fail as a whole instead of giving a shortened list. The
    // error carries the limit, 2, not the member count.
    fails([&] { db->collectionExportSnapshot(c, 2); }, CollectionReadError::tooManyPhotos(2));
    EXPECT_EQ(CollectionReadError::tooManyPhotos(10000).userMessage(),
              "This collection exceeds the 10000-photo export job limit. No files were exported.");
    EXPECT_EQ(CollectionReadError::notFound().userMessage(), "Collection not found.");
    EXPECT_EQ(db->collectionReadPage(c, 5, std::numeric_limits<std::int64_t>::max() - 5).photos.size(), 0u);
}

}  // namespace
}  // namespace pax::testing
