// What views read and change of stacks and photos through the store: the
// key-photo write follows the store's write rules (the revision moves on, the
// revision's read caches are dropped, a refused write leaves a notice).

#include "StoreTestSupport.h"

#include "Database/BrowseQuery.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/TranscriptWord.h"
#include "Store/LibraryViewAccess.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::sqlite3Lines;
using pax::testing::StoreHarness;

namespace {

// The full text is compared, so a change to the store's wording of this notice has to be made here
// as well.
const QString refusedNotice =
    QStringLiteral("Couldn't set the key photo. Check the library's storage and try again.");

// Each test starts from one archive holding a single three-frame stack whose key is photos[0]. The
// ids in photos follow stackOrder, so an index into photos is also the frame's place in the stack.
class KeyPhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // The work that opening leaves running has to end first, so that it does not overlap with
        // the rows written below.
        pax::testing::waitForUpkeepAfterOpen(store());
        archiveID = *store().db()->insertArchive(pax::testing::makeArchive("A")).id;
        std::vector<Photo> rows;
        for (const char* name : {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"})
            rows.push_back(pax::testing::makePhoto(archiveID, name));
        photos = store().db()->insertPhotos(rows);
        // One burst, its first frame the key.
        sql("INSERT INTO stack (archiveId, photoCount, createdAt) VALUES (" + std::to_string(archiveID) +
            ", 3, '2024-01-01 00:00:00.000')");
        // MAX(id) finds the row just inserted only as long as no other stack is added in between.
        stackID = std::stoll(sql("SELECT MAX(id) FROM stack").front());
        for (std::size_t i = 0; i < photos.size(); ++i)
            sql("UPDATE photo SET stackId = " + std::to_string(stackID) +
                ", stackOrder = " + std::to_string(i) + " WHERE id = " + std::to_string(photos[i]));
        // The key goes through AppDatabase rather than plain SQL, so the stack's row and the
        // photos' flags agree from the start: the flags read 1, 0, 0.
        store().db()->dbWriter().write(
            [&](Connection& connection) { AppDatabase::setStackRepresentative(connection, photos[0]); });
    }

    LibraryStore& store() { return *harness.store; }
    // Works on the database file by its path, past the store: reads show what is really on disk,
    // and writes do not move the store's revision.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    // at(0) throws when the id has no row, so a missing photo fails the test instead of reading
    // past the end.
    Photo stored(std::int64_t id) { return runToEnd(store().photos({id})).at(0); }
    // One flag per frame in stack order: 0, 0, 1 means that the third frame is the key.
    std::vector<std::string> representativeFlags() {
        return sql("SELECT isRepresentative FROM photo WHERE stackId = " + std::to_string(stackID) +
                   " ORDER BY stackOrder");
    }
    std::vector<QString> extensions() { return runToEnd(store().loadAvailableExtensions(std::nullopt, {})); }

    StoreHarness harness;
    std::int64_t archiveID = 0;
    std::int64_t stackID = 0;
    std::vector<std::int64_t> photos;
};

}  // namespace

TEST_F(KeyPhotoTest, AWrittenKeyPhotoMovesTheRevisionOnceAndDropsTheCachedReads) {
    // The filter choices are read once per revision: a row added behind the
    // store's back is not seen until a store write moves the revision on.
    EXPECT_EQ(extensions(), std::vector<QString>{QStringLiteral("jpg")});
    auto png = pax::testing::makePhoto(archiveID, "late.png");
    store().db()->insertPhotos({png});
    // Without this check the test would prove nothing: png has to be hidden by the cached read
    // before the write for its later appearance to show that the cache was dropped.
    ASSERT_EQ(extensions(), std::vector<QString>{QStringLiteral("jpg")});

    const auto revision = store().libraryRevision();
    QSignalSpy revisions(&store(), &LibraryStore::libraryRevisionChanged);
    EXPECT_TRUE(runToEnd(pax::store::setKeyPhoto(store(), stored(photos[2]))));

    // The signal count and the number are checked together: one write must neither signal twice
    // nor move the revision by more than one.
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_EQ(representativeFlags(), (std::vector<std::string>{"0", "0", "1"}));
    // The key is recorded twice, as a flag on the photo and as an id on the stack, and a write has
    // to change both.
    EXPECT_EQ(sql("SELECT representativePhotoId FROM stack WHERE id = " + std::to_string(stackID)),
              std::vector<std::string>{std::to_string(photos[2])});
    EXPECT_EQ(store().noticeMessage(), std::nullopt);
    const auto now = extensions();
    // Compared as sets, since the order of the extensions does not matter here.
    EXPECT_EQ(std::set<QString>(now.begin(), now.end()),
              (std::set<QString>{QStringLiteral("jpg"), QStringLiteral("png")}));

    // The browse list shows the burst by its new key.
    BrowseQuery query;
    // Four photos exist, the burst and late.png, so a limit of 10 cuts nothing off: photos[0] can
    // be absent only because its stack is shown by another frame.
    query.limit = 10;
    std::set<std::int64_t> shown;
    for (const auto& photo : runToEnd(store().browsePage(query))) shown.insert(*photo.id);
    EXPECT_TRUE(shown.contains(photos[2]));
    EXPECT_FALSE(shown.contains(photos[0]));
}

TEST_F(KeyPhotoTest, ARefusedWriteLeavesTheNoticeAndTheRevisionAndTheKey) {
    // The trigger is part of the database's schema, so it also stops the store's own connection.
    // It is created after the fixture has set the first key, which it would otherwise refuse too.
    sql("CREATE TRIGGER refuse_key BEFORE UPDATE OF representativePhotoId ON stack "
        "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    const auto revision = store().libraryRevision();
    QSignalSpy notices(&store(), &LibraryStore::noticeMessageChanged);

    EXPECT_FALSE(runToEnd(pax::store::setKeyPhoto(store(), stored(photos[1]))));

    EXPECT_EQ(store().libraryRevision(), revision);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(store().noticeMessage(), std::optional<QString>(refusedNotice));
    // One transaction: the photo flags did not move without the stack's key.
    EXPECT_EQ(representativeFlags(), (std::vector<std::string>{"1", "0", "0"}));
}

TEST_F(KeyPhotoTest, APhotoOutsideAStackOrWithoutARecordWritesNothing) {
    // Both photos are altered copies in memory; their row still belongs to the stack, so a write
    // by mistake would show in the flags.
    auto loose = stored(photos[1]);
    loose.stackId.reset();
    auto unsaved = stored(photos[1]);
    unsaved.id.reset();
    const auto revision = store().libraryRevision();
    for (const Photo& photo : {loose, unsaved}) {
        EXPECT_FALSE(runToEnd(pax::store::setKeyPhoto(store(), photo)));
        EXPECT_EQ(store().libraryRevision(), revision);
        // Unlike a refused write, a photo that cannot be a key gives false without a notice.
        EXPECT_EQ(store().noticeMessage(), std::nullopt);
        EXPECT_EQ(representativeFlags(), (std::vector<std::string>{"1", "0", "0"}));
    }
}

TEST_F(KeyPhotoTest, StackPhotosAreTheStacksFramesWhateverTheGroupingSettings) {
    // With duplicates shown the browse grid splits bursts, so the store's
    // stackMembers answers none; the viewer's strip still reads the frames.
    store().settings().setShowDuplicates(true);
    EXPECT_TRUE(runToEnd(store().stackMembers(stored(photos[0]))).empty());
    const auto frames = runToEnd(pax::store::stackPhotos(store(), stackID));
    ASSERT_TRUE(frames);
    std::vector<std::int64_t> ids;
    for (const auto& frame : *frames) {
        ids.push_back(*frame.id);
        EXPECT_FALSE(frame.embedding);
    }
    // Comparing the vectors also fixes the order: the frames come by stackOrder, as the fixture
    // numbered them.
    EXPECT_EQ(ids, photos);
    // An unknown stack gives an empty list, not nullopt, so callers can tell "no frames" from "no
    // answer".
    EXPECT_EQ(runToEnd(pax::store::stackPhotos(store(), stackID + 100)),
              std::optional<std::vector<Photo>>(std::vector<Photo>{}));
}

TEST_F(KeyPhotoTest, ThePhotosTagsAndTranscriptComeFromTheLibrary) {
    store().db()->dbWriter().write([&](Connection& connection) {
        AppDatabase::replaceTags(
            connection, {{photos[0], archiveID, {{"beach", 0.5f}, {"dog", 0.9f}, {"sky", 0.1f}}}}, now());
    });
    // The last argument is the lowest score let through: sky at 0.1 falls below 0.13, and the
    // other two come highest first, dog at 0.9 before beach at 0.5.
    EXPECT_EQ(runToEnd(pax::store::topTags(store(), photos[0], 8, 0.13)),
              (std::vector<std::string>{"dog", "beach"}));
    // The limit applies after sorting: beach was given first, yet dog is the one kept.
    EXPECT_EQ(runToEnd(pax::store::topTags(store(), photos[0], 1, 0.13)), std::vector<std::string>{"dog"});
    EXPECT_TRUE(runToEnd(pax::store::topTags(store(), photos[1], 8, 0.13)).empty());

    const std::vector<TranscriptWord> words{{"hello", 0.5, 0.9}, {"there", 1.0, 1.4}};
    store().db()->saveTranscripts(
        {{photos[2], "hello there", std::string("en"), encodeTranscriptWords(words)}});
    const auto transcript = runToEnd(pax::store::videoTranscript(store(), photos[2]));
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "hello there");
    // The words were saved in encoded form, so equality here covers the way back too, start and
    // end times included.
    EXPECT_EQ(transcript->words, words);
    EXPECT_EQ(runToEnd(pax::store::videoTranscript(store(), photos[1])), std::nullopt);
}
