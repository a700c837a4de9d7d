/*
 * Checks which photos and videos wait for embedding, tagging and transcription, and how saving or
 * clearing results moves them between those queues. Tests build a small catalogue with the
 * fixture's helpers, adjust columns with raw SQL where needed, and compare queue contents before
 * or after a change. A row's place in a queue follows from its stored columns, such as its state,
 * embedding, taggedAt, transcribedAt and failure count. Lists of excluded ids narrow a query
 * without changing the rows.
 */
#include "CatalogTestSupport.h"

#include <algorithm>

using namespace pax;
using namespace pax::testing;

namespace {

// Wraps the three queue queries so that each returns plain ids in ascending order. The tests thus
// compare which rows are queued and do not depend on the order the queries return them in.
class QueueTests : public CatalogTest {
protected:
    std::vector<std::int64_t> embeddingQueue(const std::vector<std::int64_t>& excluded = {},
                                             std::int64_t limit = 100) {
        const auto photos =
            read([&](Connection& c) { return AppDatabase::photosNeedingEmbedding(c, excluded, limit); });
        std::vector<std::int64_t> result;
        for (const auto& p : photos) result.push_back(*p.id);
        std::sort(result.begin(), result.end());
        return result;
    }
    std::vector<std::int64_t> tagQueue(const std::vector<std::int64_t>& excluded = {}) {
        std::vector<std::int64_t> result;
        for (const auto& row :
             read([&](Connection& c) { return AppDatabase::photosNeedingTags(c, excluded); }))
            result.push_back(row.id);
        std::sort(result.begin(), result.end());
        return result;
    }
    // Unlike the other two queues this one is asked for per archive, and it yields pairs of id and
    // path, of which just the id is kept.
    std::vector<std::int64_t> transcriptQueue(std::int64_t archive,
                                              const std::vector<std::int64_t>& excluded = {}) {
        std::vector<std::int64_t> result;
        for (const auto& [id, path] : db->videosNeedingTranscript(archive, 100, excluded))
            result.push_back(id);
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(QueueTests, EmbeddingQueueHoldsCompleteRowsWithoutEmbedding) {
    const auto archive = addArchive();
    const auto complete = addPhoto(archive, "a.jpg");
    addPhoto(archive, "pending.jpg", 0);
    const auto embedded = addPhoto(archive, "e.jpg");
    // A row leaves the queue because an embedding is present; what its bytes hold does not matter
    // here.
    sql("UPDATE photo SET embedding = x'0000' WHERE id = " + std::to_string(embedded));
    const auto clip = addVideoWithFrames(archive, "clip.mov", 1);
    // The video's own row and its frame each need an embedding, so a clip with one frame adds two
    // entries and the total is 3.
    EXPECT_EQ(embeddingQueue(), (std::vector<std::int64_t>{complete, clip.video, clip.frames[0]}));
    EXPECT_EQ(read([](Connection& c) { return AppDatabase::countPhotosNeedingEmbedding(c); }), 3);
}

TEST_F(QueueTests, EmbeddingQueueExcludesAnyNumberOfIds) {
    const auto archive = addArchive();
    std::vector<std::int64_t> all;
    write([&](Connection& c) {
        for (int i = 0; i < 1500; ++i) all.push_back(insertPhotoRow(c, archive, std::to_string(i) + ".jpg"));
    });
    // Exclusion must come before the limit. If the limit picked two rows first and dropped the
    // excluded ones afterwards, fewer than two could remain.
    const auto limited = embeddingQueue({all[0], all[1]}, 2);
    EXPECT_EQ(limited.size(), 2u);
    for (const auto id : limited) EXPECT_TRUE(id != all[0] && id != all[1]);

    // Leaves far fewer variables than the 1499 ids excluded below, so binding one variable per id
    // in a single statement would fail. The query runs through write, and not the read-based
    // helper, because the limit is on the writer.
    limitWriterVariables(100);
    const std::vector<std::int64_t> excluded(all.begin(), all.end() - 1);
    const auto left =
        write([&](Connection& c) { return AppDatabase::photosNeedingEmbedding(c, excluded, 10); });
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(*left[0].id, all.back());
}

TEST_F(QueueTests, SavingEmbeddingsMovesRowsToTheTagsQueue) {
    const auto archive = addArchive();
    const auto still = addPhoto(archive, "a.jpg");
    const auto clip = addVideoWithFrames(archive, "clip.mov", 1);
    // Id 999 has no row and must be passed over without spoiling the other three saves.
    db->saveEmbeddings(
        {{still, Blob{1, 2}}, {clip.video, Blob{3, 4}}, {clip.frames[0], Blob{5, 6}}, {999, Blob{7}}});
    EXPECT_TRUE(embeddingQueue().empty());
    // The frame is embedded but not tagged: only its video's own row is.
    EXPECT_EQ(tagQueue(), (std::vector<std::int64_t>{still, clip.video}));
    EXPECT_EQ(read([](Connection& c) { return AppDatabase::countPhotosNeedingTags(c); }), 2);
    // Only the still is noted as pending for stacking; the video row and the frame are left out
    // although they were embedded in the same call.
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "[" + std::to_string(still) + "]");
    // An empty batch must be accepted without an error.
    db->saveEmbeddings({});
}

// The tagging pass leaves out the photos whose tags were refused, and sends
// back to the embedding queue those whose stored embedding is no embedding.
TEST_F(QueueTests, TheTagQueueLeavesOutGivenIdsAndDiscardedEmbeddingsQueueAgain) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    const auto b = addPhoto(archive, "b.jpg");
    const auto c = addPhoto(archive, "c.jpg");
    db->saveEmbeddings({{a, Blob{1, 2}}, {b, Blob{3, 4}}, {c, Blob{5, 6}}});
    EXPECT_EQ(tagQueue({b}), (std::vector<std::int64_t>{a, c}));
    EXPECT_EQ(tagQueue({a, b, c}), std::vector<std::int64_t>{});

    // Removing the embedding does two things at once: a drops out of the tag queue, which needs
    // one, and returns to the embedding queue.
    db->discardEmbeddings({a});
    EXPECT_EQ(tagQueue(), (std::vector<std::int64_t>{b, c}));
    EXPECT_EQ(embeddingQueue(), std::vector<std::int64_t>{a});
    EXPECT_EQ(read([](Connection& connection) { return AppDatabase::countPhotosNeedingTags(connection); }),
              2);
}

TEST_F(QueueTests, ReplacingTags) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    const auto b = addPhoto(archive, "b.jpg");
    sql("UPDATE photo SET embedding = x'0102'");
    addTag(b, archive, "old");
    const auto stamp = *parseDatabaseDate("2024-06-01 12:00:00.000");
    // Photo a gets "sky" twice, which must end as one row scored 0.7, so two tags remain in total.
    // Photo b gets an empty list, which removes "old" and still sets taggedAt; without that stamp
    // it would be queued for tagging again and again.
    write([&](Connection& c) {
        AppDatabase::replaceTags(
            c, {{a, archive, {{"sky", 0.5f}, {"sky", 0.7f}, {"tree", 0.6f}}}, {b, archive, {}}}, stamp);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag WHERE photoId = ?", a), 2);
    EXPECT_FLOAT_EQ(read([&](Connection& c) {
                        return *c.fetchOne<double>(
                            "SELECT score FROM phototag WHERE photoId = ? AND tag = 'sky'", a);
                    }),
                    0.7f);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag WHERE photoId = ?", b), 0);
    EXPECT_EQ(text("SELECT taggedAt FROM photo WHERE id = ?", b), "2024-06-01 12:00:00.000");
    EXPECT_TRUE(tagQueue().empty());
}

TEST_F(QueueTests, TagsOfAPhotoDeletedMeanwhileAreNotWritten) {
    const auto archive = addArchive();
    const auto gone = addPhoto(archive, "gone.jpg");
    sql("DELETE FROM photo WHERE id = " + std::to_string(gone));
    // The write must complete without an error even though the photo row is gone, and must leave
    // no tag behind.
    write([&](Connection& c) { AppDatabase::replaceTags(c, {{gone, archive, {{"sky", 0.9f}}}}, now()); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
}

TEST_F(QueueTests, TopTagsReachTheMinimumBestFirst) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    write([&](Connection& c) {
        // 0.5 is exact in binary, so "exact" tests that the minimum is inclusive, with "below"
        // just under it. The tags are given out of order so that the sorting shows.
        AppDatabase::replaceTags(
            c,
            {{a,
              archive,
              {{"exact", 0.5f}, {"below", 0.49f}, {"best", 0.95f}, {"good", 0.7f}, {"fine", 0.6f}}}},
            now());
    });
    const auto top = [&](std::int64_t limit, double minimum) {
        return read([&](Connection& c) { return AppDatabase::topTags(c, a, limit, minimum); });
    };
    EXPECT_EQ(top(10, 0.5), (std::vector<std::string>{"best", "good", "fine", "exact"}));
    // The limit cuts from the weak end: "exact" also reaches the minimum but is the fourth best.
    EXPECT_EQ(top(3, 0.5), (std::vector<std::string>{"best", "good", "fine"}));
    // 0.7 is stored as the float nearest to it, just below 0.7 as a double.
    EXPECT_EQ(top(10, 0.7), (std::vector<std::string>{"best", "good"}));
    EXPECT_TRUE(top(10, 0.99).empty());
}

TEST_F(QueueTests, ClearingAllTagsRequeuesTaggedRows) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    const auto b = addPhoto(archive, "b.jpg");
    const auto clip = addVideoWithFrames(archive, "clip.mov", 1);
    addPhoto(archive, "pending.jpg", 0);
    sql("UPDATE photo SET embedding = x'0102'");
    write([&](Connection& c) {
        // The video is tagged with an empty list, so it has a taggedAt stamp but no phototag rows.
        // Clearing must therefore reset the stamps themselves; going by the tag rows would miss it
        // and give 2 below.
        AppDatabase::replaceTags(
            c, {{a, archive, {{"x", 1}}}, {b, archive, {{"y", 1}}}, {clip.video, archive, {}}}, now());
        AppDatabase::clearAllTags(c);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
    // Counts a, b and the video. The frame and the pending photo were given embeddings too, yet
    // neither belongs in the tag queue.
    EXPECT_EQ(read([](Connection& c) { return AppDatabase::countPhotosNeedingTags(c); }), 3);
}

TEST_F(QueueTests, TranscriptQueueRespectsTheFailureBudget) {
    const auto archive = addArchive();
    const auto other = addArchive();
    const auto fresh = addVideoWithFrames(archive, "fresh.mov", 2);
    const auto twice = addVideoWithFrames(archive, "twice.mov", 0);
    const auto spent = addVideoWithFrames(archive, "spent.mov", 0);
    const auto done = addVideoWithFrames(archive, "done.mov", 0);
    addVideoWithFrames(archive, "pending.mov", 0, 0);
    addPhoto(archive, "still.jpg");
    // Two failures still leave a video in the queue, while three use up the budget, so these two
    // rows sit on either side of the limit.
    sql("UPDATE photo SET transcriptionFailureCount = 2 WHERE id = " + std::to_string(twice.video));
    sql("UPDATE photo SET transcriptionFailureCount = 3 WHERE id = " + std::to_string(spent.video));
    sql("UPDATE photo SET transcribedAt = '2024-01-01 00:00:00.000' WHERE id = " +
        std::to_string(done.video));

    EXPECT_EQ(transcriptQueue(archive), (std::vector<std::int64_t>{fresh.video, twice.video}));
    EXPECT_EQ(transcriptQueue(archive, {fresh.video}), std::vector<std::int64_t>{twice.video});
    EXPECT_TRUE(transcriptQueue(other).empty());
    EXPECT_EQ(db->countVideosNeedingTranscript(), 2);
    EXPECT_EQ(db->archivesNeedingTranscripts(), std::vector<std::int64_t>{archive});
    const auto paths = db->videosNeedingTranscript(archive, 1, {});
    ASSERT_EQ(paths.size(), 1u);
    // Either path is accepted, because the test fixes how many rows a limit of 1 gives but not
    // which one comes first.
    EXPECT_TRUE(paths[0].second == "fresh.mov" || paths[0].second == "twice.mov");

    // The call returns the new count, 2 + 1 = 3, and the video leaves the queue at once without a
    // further step.
    EXPECT_EQ(db->recordTranscriptionFailure(twice.video), 3);
    EXPECT_EQ(transcriptQueue(archive), std::vector<std::int64_t>{fresh.video});
}

}  // namespace
