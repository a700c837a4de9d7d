// Duplicate and burst grouping and the stack grouping run: the stacks they
// form, the flags they keep, and incremental runs that touch only what changed.

#include "CatalogReadTestSupport.h"

#include "Database/RebuildCarryover.h"
#include "Database/StackGrouping.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace pax::testing {
namespace {

// All three vectors have length 1. East and north have a dot product of 0, and the diagonal has
// 0.5 with either, so at the default threshold of 0.93 only a vector with itself matches, while at
// 0.5 the diagonal links the other two.
const std::vector<float> kEast{1, 0, 0, 0};
const std::vector<float> kNorth{0, 1, 0, 0};
const std::vector<float> kDiagonal{0.5f, 0.5f, 0.5f, 0.5f};

// Gives each test an archive, a short way to add stills, and a run with fixed defaults. The other
// helpers read back the stacks, flags, settings and revision that the run left in the database.
class StackGroupingTest : public CatalogReadTest {
protected:
    void SetUp() override {
        CatalogReadTest::SetUp();
        archive = addArchive("A");
    }

    // The defaults make stills alike: same size, camera and embedding. Two of them become
    // duplicates once they share a hash, and a burst once they have capture times close together.
    // Without seconds a still can join no burst, and an empty embedding is not stored.
    std::int64_t still(const std::string& path, std::optional<std::int64_t> hash, std::int64_t size = 500,
                       std::optional<std::int64_t> seconds = std::nullopt,
                       const std::vector<float>& embedding = kEast,
                       const std::optional<std::string>& camera = "X") {
        auto p = makePhoto(archive, path);
        p.perceptualHash = hash;
        p.fileSize = size;
        if (seconds) p.capturedAt = at(*seconds);
        if (!embedding.empty()) p.embedding = halfBytes(embedding);
        p.cameraModel = camera;
        return add(p);
    }

    // Without a change list the whole archive is regrouped. A list only allows an incremental run;
    // the stored fingerprint decides whether one takes place. With recompute off, the burst ids in
    // the photo rows are used as they stand.
    StackGroupingReport run(bool recompute, std::optional<std::vector<std::int64_t>> changed = std::nullopt,
                            bool bursts = true, double window = 4.0, float threshold = 0.93f) {
        return db->groupStacks(archive, recompute, changed, bursts, at(100), threshold, window);
    }

    std::optional<std::int64_t> stackOf(std::int64_t id) { return photo(id).stackId; }
    std::optional<std::int64_t> burstOf(std::int64_t id) { return photo(id).burstGroupId; }
    std::int64_t folderRep(std::int64_t id) {
        return number("SELECT folderRepresentative FROM photo WHERE id = ?", id);
    }
    // The prefix includes its final dash. An empty result means that the row does not exist.
    std::optional<std::string> setting(const std::string& prefix) {
        return text("SELECT value FROM setting WHERE key = ?", prefix + std::to_string(archive));
    }
    std::int64_t browseRevision() { return number("SELECT browse FROM catalog_read_revision"); }

    // Members of every automatic stack, as sets of ids.
    std::set<std::set<std::int64_t>> stacks() {
        // The stack ids serve only to collect the members and are then dropped, so two runs
        // compare equal even when the second created its stacks anew.
        std::map<std::int64_t, std::set<std::int64_t>> byStack;
        db->dbWriter().read([&](Connection& c) {
            Statement& s = c.cached(
                "SELECT p.stackId, p.id FROM photo p JOIN stack s ON s.id = p.stackId WHERE s.kind = 0 AND "
                "s.archiveId = ?");
            s.bindAll(archive);
            while (s.step()) byStack[s.int64(0)].insert(s.int64(1));
            // The cached statement outlives this call, so it is reset for its next user.
            s.reset();
        });
        std::set<std::set<std::int64_t>> result;
        for (auto& [id, members] : byStack) result.insert(members);
        return result;
    }

    std::int64_t archive = 0;
};

TEST_F(StackGroupingTest, duplicatesNeedEqualSizeHashAndExtensionAsStored) {
    const auto a = still("a.jpg", 7);
    const auto b = still("b.jpg", 7);
    const auto upper = still("c.JPG", 7);  // same picture, extension in another case
    const auto noHash = still("d.jpg", std::nullopt);
    const auto otherSize = still("e.jpg", 7, 501);
    const auto report = run(false);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{a, b}}));
    // The count is of photos beyond the first in each stack, so one pair gives 1 and a stack of
    // three gives 2.
    EXPECT_EQ(report.duplicates, 1);
    EXPECT_EQ(report.metadataRows, 5);
    EXPECT_FALSE(report.incremental);
    // Without an earlier choice the smallest id represents the stack.
    const auto stack = number("SELECT representativePhotoId FROM stack WHERE id = ?", *stackOf(a));
    EXPECT_EQ(stack, a);
    EXPECT_TRUE(photo(a).isRepresentative);
    EXPECT_FALSE(photo(b).isRepresentative);
    for (const auto id : {upper, noHash, otherSize}) {
        EXPECT_FALSE(stackOf(id)) << id;
        // A photo in no stack has to represent itself.
        EXPECT_TRUE(photo(id).isRepresentative) << id;
    }
    EXPECT_EQ(number("SELECT photoCount FROM stack WHERE id = ?", *stackOf(a)), 2);
}

TEST_F(StackGroupingTest, burstGroupsJoinDuplicateStacksOnlyWhenBurstsAreGrouped) {
    const auto a = still("a.jpg", 1);
    const auto b = still("b.jpg", 1);
    const auto c = still("c.jpg", 2);
    // b is a duplicate of a and also shares a burst with c. It links the two groups, so a and c
    // end up in one stack without having anything in common.
    sql("UPDATE photo SET burstGroupId = ? WHERE id IN (?, ?)", b, b, c);
    run(false, std::nullopt, /*bursts=*/true);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{a, b, c}}));
    // The burst ids are still stored but no longer count. c leaves the stack and must get both
    // representative flags back.
    run(false, std::nullopt, /*bursts=*/false);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{a, b}}));
    EXPECT_FALSE(stackOf(c));
    EXPECT_TRUE(photo(c).isRepresentative);
    EXPECT_EQ(folderRep(c), 1);
}

TEST_F(StackGroupingTest, folderRepresentativeIsTheRepresentativeOrTheHighestIdPerFolder) {
    std::vector<std::int64_t> ids;
    // ids in insertion order: 1 a/, 2 b/, 3 b/, 4 a/ → representative 1 (smallest).
    ids.push_back(still("a/1.jpg", 9));
    ids.push_back(still("b/2.jpg", 9));
    ids.push_back(still("b/3.jpg", 9));
    ids.push_back(still("a/4.jpg", 9));
    run(false);
    EXPECT_EQ(folderRep(ids[0]), 1);
    EXPECT_EQ(folderRep(ids[3]), 0);
    // Folder b does not contain the representative, so the higher of its two ids stands for it.
    EXPECT_EQ(folderRep(ids[1]), 0);
    EXPECT_EQ(folderRep(ids[2]), 1);
}

TEST_F(StackGroupingTest, currentStacksStayUntouchedAndAChosenRepresentativeSurvives) {
    const auto a = still("a.jpg", 3), b = still("b.jpg", 3), c = still("c.jpg", 3);
    still("d.jpg", 4);
    run(false);
    const auto stack = *stackOf(a);
    // The default would be a, so finding c after the next run shows that the choice was kept and
    // not worked out again.
    db->dbWriter().write([&](Connection& conn) { AppDatabase::setStackRepresentative(conn, c); });
    // Read after the choice, which is itself a write, so any later rise comes from the run.
    const auto before = browseRevision();
    const auto report = run(false);
    EXPECT_EQ(report.duplicates, 2);
    EXPECT_EQ(browseRevision(), before) << "an unchanged stack must cost no write";
    EXPECT_EQ(stackOf(b), stack);
    EXPECT_EQ(number("SELECT representativePhotoId FROM stack WHERE id = ?", stack), c);
}

TEST_F(StackGroupingTest, aRebuildBringsBackChosenKeyPhotosAndMembershipsByPath) {
    const auto a = still("a.jpg", 3), b = still("b.jpg", 3), c = still("c.jpg", 3);
    const auto d = still("d.jpg", 4), e = still("e.jpg", 4);
    still("f.jpg", 5);
    const auto g = still("g.jpg", 5);
    run(true);
    // Neither c nor e has the smallest id in its stack, so both choices differ from what grouping
    // would pick by itself.
    db->dbWriter().write([&](Connection& conn) {
        AppDatabase::setStackRepresentative(conn, c);
        AppDatabase::setStackRepresentative(conn, e);
    });
    const auto trips = db->createCollection("Trips");
    const auto kept = db->createCollection("Kept");
    db->addPhotosToCollection({a, d, g}, trips);
    db->addPhotosToCollection({b}, kept);
    const std::string byPath =
        "SELECT group_concat(c.name || ':' || p.relativePath, ' ') FROM (SELECT * FROM collectionphoto "
        "ORDER BY collectionId, photoId) cp JOIN collection c ON c.id = cp.collectionId JOIN photo p ON "
        "p.id = cp.photoId";
    EXPECT_EQ(text(byPath), "Trips:a.jpg Trips:d.jpg Trips:g.jpg Kept:b.jpg");

    // The photos and their collection rows go. What is to come back has to be carried apart from
    // them and found again by path, since the ids will be new.
    db->clearArchiveForRebuild(archive);
    EXPECT_EQ(number("SELECT COUNT(*) FROM photo"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM collectionphoto"), 0);

    // Added again as a walk adds them, with new ids; d's stack gains a member
    // (its choice was made among others), g's file is gone.
    const auto a2 = still("a.jpg", 3), b2 = still("b.jpg", 3), c2 = still("c.jpg", 3);
    const auto d2 = still("d.jpg", 4), e2 = still("e.jpg", 4), h2 = still("h.jpg", 4);
    still("f.jpg", 5);
    EXPECT_NE(a2, a);
    EXPECT_EQ(text(byPath), "Trips:a.jpg Trips:d.jpg Kept:b.jpg") << "restored as each file is added";
    run(true);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{a2, b2, c2}, {d2, e2, h2}}));
    // The members are the same as before by path, so the choice of c holds over the smaller id of
    // a.
    EXPECT_EQ(number("SELECT representativePhotoId FROM stack WHERE id = ?", *stackOf(a2)), c2);
    EXPECT_TRUE(photo(c2).isRepresentative);
    EXPECT_FALSE(photo(a2).isRepresentative);
    // The stack now has h as well, so the choice of e no longer applies and the smallest id, d,
    // takes over.
    EXPECT_EQ(number("SELECT representativePhotoId FROM stack WHERE id = ?", *stackOf(e2)), d2);

    // What did not come back is forgotten once asked, and counted by file.
    EXPECT_EQ(
        db->dbWriter().write([&](Connection& conn) { return carryover::dropMemberships(conn, archive); }), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM carried_membership"), 0);
    // g returns after its carried membership was dropped, so it joins no collection.
    const auto g2 = still("g.jpg", 5);
    EXPECT_EQ(number("SELECT COUNT(*) FROM collectionphoto WHERE photoId = ?", g2), 0);
    EXPECT_EQ(text(byPath), "Trips:a.jpg Trips:d.jpg Kept:b.jpg");
}

TEST_F(StackGroupingTest, aMissingMemberDissolvesItsStackAndASingleLeftoverLeavesNoStack) {
    const auto a = still("a.jpg", 3), b = still("b.jpg", 3), c = still("c.jpg", 3);
    const auto x = still("x.jpg", 5), y = still("y.jpg", 5);
    // Three photos give 2 and the pair gives 1, so the total is 3.
    EXPECT_EQ(run(false).duplicates, 3);
    const auto old = *stackOf(a);
    sql("UPDATE photo SET processingState = 7 WHERE id IN (?, ?)", a, y);
    const auto report = run(false);
    // Only b and c still form a stack. y has gone, and x alone is no stack.
    EXPECT_EQ(report.duplicates, 1);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{b, c}}));
    // The stack is replaced and not edited, so the members left over get a new stack id, and the
    // smallest of them represents it.
    EXPECT_NE(stackOf(b), old);
    EXPECT_EQ(number("SELECT representativePhotoId FROM stack WHERE id = ?", *stackOf(b)), b);
    EXPECT_FALSE(stackOf(a)) << "the missing member leaves the stack";
    EXPECT_FALSE(stackOf(x));
    EXPECT_TRUE(photo(x).isRepresentative);
    EXPECT_EQ(folderRep(x), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM stack WHERE id = ?", old), 0);
}

// ---- bursts --------------------------------------------------------------------------

TEST_F(StackGroupingTest, burstsChainNeighboursWithinTheWindow) {
    struct Case {
        std::string name;
        std::vector<std::tuple<std::string, std::int64_t, std::vector<float>, std::optional<std::string>>>
            shots;
        std::set<std::set<int>> bursts;  // indexes into shots
    };
    // Each shot is compared with its neighbour and not with the first of the burst: in the chain,
    // a and c are 6 s apart but linked through b. Files with another extension do not come between
    // neighbours, so the raw and jpeg series each form a burst. A shot from another camera does,
    // so the alternating cameras give none although shots from the same camera are only 2 s apart.
    const std::vector<Case> cases{
        {"chain of three",
         {{"a.jpg", 0, kEast, "X"}, {"b.jpg", 3, kEast, "X"}, {"c.jpg", 6, kEast, "X"}},
         {{0, 1, 2}}},
        {"exactly the window apart", {{"a.jpg", 0, kEast, "X"}, {"b.jpg", 4, kEast, "X"}}, {{0, 1}}},
        {"two cameras alternating",
         {{"a.jpg", 0, kEast, "X"},
          {"b.jpg", 1, kEast, "Y"},
          {"c.jpg", 2, kEast, "X"},
          {"d.jpg", 3, kEast, "Y"}},
         {}},
        {"raw and jpeg together",
         {{"a.jpg", 0, kEast, "X"},
          {"a.raw", 0, kEast, "X"},
          {"b.jpg", 1, kEast, "X"},
          {"b.raw", 1, kEast, "X"}},
         {{0, 2}, {1, 3}}},
        {"different pictures", {{"a.jpg", 0, kEast, "X"}, {"b.jpg", 1, kNorth, "X"}}, {}},
        {"no embedding", {{"a.jpg", 0, kEast, "X"}, {"b.jpg", 1, {}, "X"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets up again for every case, so each has an archive of its own and groups only its own
        // shots.
        SetUp();
        std::vector<std::int64_t> ids;
        for (const auto& [path, seconds, embedding, camera] : c.shots)
            ids.push_back(still(path, std::nullopt, 500, seconds, embedding, camera));
        run(true);
        std::set<std::set<int>> found;
        std::map<std::int64_t, std::set<int>> byBurst;
        for (int i = 0; i < static_cast<int>(ids.size()); ++i)
            if (const auto burst = burstOf(ids[static_cast<std::size_t>(i)])) byBurst[*burst].insert(i);
        for (const auto& [burst, members] : byBurst) {
            // The shots were added in order, so the smallest index in the set also has the
            // smallest id.
            EXPECT_EQ(burst, ids[static_cast<std::size_t>(*members.begin())])
                << "the smallest id names the burst";
            found.insert(members);
        }
        EXPECT_EQ(found, c.bursts);
    }
}

TEST_F(StackGroupingTest, aShotAMillisecondPastTheWindowStartsNoBurst) {
    const auto a = still("a.jpg", std::nullopt, 500, 0);
    auto late = makePhoto(archive, "b.jpg");
    // still takes whole seconds only, so this shot is built by hand to lie 4.001 s after the
    // first, just beyond the window of 4 s.
    late.capturedAt = at(4) + std::chrono::milliseconds(1);
    late.embedding = halfBytes(kEast);
    late.cameraModel = "X";
    const auto b = add(late);
    run(true);
    EXPECT_FALSE(burstOf(a));
    EXPECT_FALSE(burstOf(b));
}

TEST_F(StackGroupingTest, shotsWithEqualTimeAndNameChainInIdOrderInFullAndIncrementalRuns) {
    // x·y and y·z reach the threshold, x·z does not: only the order x, y, z
    // chains all three, and only an id tie-break fixes that order.
    const auto x = still("p/IMG.jpg", std::nullopt, 500, 10, kEast);
    const auto y = still("q/IMG.jpg", std::nullopt, 500, 10, kDiagonal);
    const auto z = still("r/IMG.jpg", std::nullopt, 500, 10, kNorth);
    const auto far = still("far.jpg", std::nullopt, 500, 1000, kEast);
    run(true, std::nullopt, true, 4.0, 0.5f);
    EXPECT_EQ(burstOf(x), x);
    EXPECT_EQ(burstOf(y), x);
    EXPECT_EQ(burstOf(z), x);
    // The burst ids are wiped without marking anything, so whatever is filled in again shows which
    // photos the next run visited.
    sql("UPDATE photo SET burstGroupId = NULL");
    run(true, std::vector<std::int64_t>{far}, true, 4.0, 0.5f);  // valid fingerprint: only around `far`
    EXPECT_FALSE(burstOf(x)) << "outside the regrouped range";
    // Naming only the last of the three must reach back over y to x, or the burst would get the
    // wrong first member and id.
    run(true, std::vector<std::int64_t>{z}, true, 4.0, 0.5f);
    EXPECT_EQ(burstOf(x), x);
    EXPECT_EQ(burstOf(y), x);
    EXPECT_EQ(burstOf(z), x);
}

// ---- the run --------------------------------------------------------------------------

TEST_F(StackGroupingTest, firstRunWithoutRecomputeMarksTheArchiveAndLeavesBursts) {
    const auto a = still("a.jpg", 1, 500, 0), b = still("b.jpg", 1, 500, 1);
    // 42 is a made-up burst id that recomputing would replace, so finding it later shows that the
    // run left bursts alone.
    sql("UPDATE photo SET burstGroupId = 42 WHERE id = ?", a);
    // The list cannot make this run incremental, because no fingerprint exists yet. Duplicates are
    // stacked all the same, but with the bursts never computed the archive stays marked for a run
    // that does so.
    const auto report = run(false, std::vector<std::int64_t>{a});
    EXPECT_FALSE(report.incremental);
    EXPECT_EQ(setting("stackPendingIDs-"), "*");
    EXPECT_EQ(setting("stacksDirty-"), "1");
    EXPECT_FALSE(setting("stackGroupingFingerprint-"));
    EXPECT_EQ(burstOf(a), 42);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{a, b}}));
}

TEST_F(StackGroupingTest, committingRunsRecordTheFingerprintAndWorkIncrementallyAfterwards) {
    // Two separate bursts far apart, and an unrelated duplicate pair.
    const auto b1 = still("b1.jpg", std::nullopt, 500, 0), b2 = still("b2.jpg", std::nullopt, 500, 2);
    const auto c1 = still("c1.jpg", std::nullopt, 500, 500), c2 = still("c2.jpg", std::nullopt, 500, 502);
    // These two are 1000 s apart, so only the shared hash and size can join them.
    const auto d1 = still("d1.jpg", 77, 900, 1000, kNorth), d2 = still("d2.jpg", 77, 900, 2000, kNorth);

    auto report = run(true);
    EXPECT_FALSE(report.incremental);
    EXPECT_EQ(report.duplicates, 3);
    const auto fingerprint = setting("stackGroupingFingerprint-");
    ASSERT_TRUE(fingerprint);
    const auto dataVersion = db->dbWriter().write([](Connection& c) { return AppDatabase::dataVersion(c); });
    // The text holds the cache identity, the data version, the threshold, the window and whether
    // bursts are grouped. If one of them differs from what a run expects, that run cannot build on
    // the stored state.
    EXPECT_EQ(*fingerprint, "2:" + db->readCacheIdentity() + ":" + std::to_string(dataVersion) +
                                ":recomputed:0.93:4.0:true");
    EXPECT_EQ(setting("stacksDirty-"), "0");
    // Kept so that the untouched stacks can be recognised by id after the incremental run.
    const auto stackC = *stackOf(c1), stackD = *stackOf(d1);

    // A new shot joins the first burst: only that burst's stack is rewritten.
    const auto b3 = still("b3.jpg", std::nullopt, 500, 3);
    report = run(true, std::vector<std::int64_t>{b3});
    EXPECT_TRUE(report.incremental);
    // The total covers the whole archive, 2 + 1 + 1, although the run looked at only part of it.
    EXPECT_EQ(report.duplicates, 4);
    // The archive now has seven stills, so fewer than six rows means that the run did not load
    // them all.
    EXPECT_LT(report.metadataRows, 6);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{b1, b2, b3}, {c1, c2}, {d1, d2}}));
    EXPECT_EQ(stackOf(c1), stackC);
    EXPECT_EQ(stackOf(d2), stackD);

    // A video or an id of another archive is no candidate but keeps the run incremental.
    const auto other = addArchive("B");
    auto foreign = makePhoto(other, "z.jpg");
    const auto foreignID = add(foreign);
    auto clip = makePhoto(archive, "clip.mov");
    clip.videoTimeSeconds = 0.0;
    const auto clipID = add(clip);
    EXPECT_TRUE(run(true, std::vector<std::int64_t>{foreignID, clipID}).incremental);

    // A changed policy, a deleted id or too many ids regroup everything.
    EXPECT_FALSE(run(true, std::vector<std::int64_t>{b3}, true, 5.0).incremental);
    // The run with the new window was a full one and recorded that window. The runs below use 5.0
    // as well, so a changed policy cannot be why they are full.
    EXPECT_NE(setting("stackGroupingFingerprint-")->find(":5.0:true"), std::string::npos);
    sql("DELETE FROM photo WHERE id = ?", clipID);
    // The deleted photo can no longer tell which stacks or neighbours it belonged to, so its
    // surroundings cannot be found.
    EXPECT_FALSE(run(true, std::vector<std::int64_t>{clipID}, true, 5.0).incremental);
    std::vector<std::int64_t> many;
    // One id more than the 8192 that a pending list may hold.
    for (std::int64_t i = 1; i <= 8193; ++i) many.push_back(i);
    EXPECT_FALSE(run(true, many, true, 5.0).incremental);
    EXPECT_FALSE(run(true, std::nullopt, true, 5.0).incremental);
    EXPECT_EQ(stacks(), (std::set<std::set<std::int64_t>>{{b1, b2, b3}, {c1, c2}, {d1, d2}}));
}

TEST_F(StackGroupingTest, incrementalRegroupingAgreesWithAFullRegrouping) {
    // Shots every 3 s in runs separated by gaps; duplicates across runs.
    std::vector<std::int64_t> ids;
    // Makes twelve runs of five shots, three seconds apart within a run and 100 s from one run to
    // the next: shot 7 is at 106 s. Every seventh shot shows another picture and breaks its chain,
    // and every eleventh carries the shared hash.
    for (int i = 0; i < 60; ++i) {
        const std::int64_t seconds = (i / 5) * 100 + (i % 5) * 3;
        const auto& embedding = i % 7 == 3 ? kNorth : kEast;
        ids.push_back(still("s/" + std::to_string(i) + ".jpg",
                            i % 11 == 0 ? std::optional<std::int64_t>(5) : std::nullopt, 500, seconds,
                            embedding));
    }
    run(true);
    // Changes: a new shot extends a run, one gains a duplicate key, one goes missing.
    // (A changed capture time marks the whole archive, so it is not a case here.)
    const auto added = still("s/new.jpg", std::nullopt, 500, 115);
    // The new shot at 115 s comes three seconds after shot 9, the last of its run at 112 s, and so
    // lengthens that burst.
    ids.push_back(added);
    sql("UPDATE photo SET perceptualHash = 5 WHERE id = ?", ids[30]);
    // Shot 44 carries the shared hash, so a stack that spans many runs loses a member while shot
    // 30 joins it.
    sql("UPDATE photo SET processingState = 7 WHERE id = ?", ids[44]);
    const auto report = run(true, std::vector<std::int64_t>{added, ids[30], ids[44]});
    EXPECT_TRUE(report.incremental);
    const auto incremental = stacks();
    std::map<std::int64_t, std::optional<std::int64_t>> incrementalBursts;
    for (const auto id : ids) incrementalBursts[id] = burstOf(id);

    // Without its fingerprint the next run has to regroup everything, which gives the result to
    // compare with.
    sql("DELETE FROM setting WHERE key LIKE 'stackGroupingFingerprint-%'");
    EXPECT_FALSE(run(true).incremental);
    EXPECT_EQ(stacks(), incremental);
    for (const auto id : ids) EXPECT_EQ(burstOf(id), incrementalBursts[id]) << id;
    // With nothing changed, the count still has to cover the whole archive and not just the empty
    // set of changes.
    EXPECT_EQ(run(true, std::vector<std::int64_t>{}).duplicates, report.duplicates);
}

TEST_F(StackGroupingTest, aLargeArchiveRegroupedInBatchesEndsAsOneWholeRegrouping) {
    std::vector<std::int64_t> ids;
    // Twenty runs of four shots, with two shared hashes that reach across runs, some other
    // pictures and some shots without a time. Stacks therefore have members that fall into
    // different batches.
    for (int i = 0; i < 80; ++i) {
        const std::int64_t seconds = (i / 4) * 50 + (i % 4) * 3;
        const auto& embedding = i % 9 == 4 ? kNorth : kEast;
        const std::optional<std::int64_t> hash =
            i % 13 == 0 ? std::optional<std::int64_t>(5)
                        : (i % 17 == 1 ? std::optional<std::int64_t>(6) : std::nullopt);
        ids.push_back(still("s/" + std::to_string(i) + ".jpg", hash, 500,
                            i % 10 == 7 ? std::nullopt : std::optional<std::int64_t>(seconds), embedding));
    }
    // A stale stack and burst groups that a whole regrouping must replace.
    run(true);
    // The made-up burst id and the stack without members are leftovers that the batched run must
    // clear away. Photo 26 carries hash 5, so its going missing also changes a stack that reaches
    // across batches.
    sql("UPDATE photo SET burstGroupId = 999999 WHERE id = ?", ids[71]);
    sql("INSERT INTO stack (archiveId, representativePhotoId, photoCount, kind, createdAt) VALUES (?, NULL, "
        "3, 0, "
        "'2024-01-01 00:00:00.000')",
        archive);
    sql("UPDATE photo SET processingState = 7 WHERE id = ?", ids[26]);

    // The threshold is shared by all tests. It is lowered so that 80 photos need batches and put
    // back straight after the run.
    stackGroupingBatchThreshold = 12;
    const auto batched = run(true, std::nullopt, true, 4.0);
    stackGroupingBatchThreshold = 4096;
    EXPECT_FALSE(batched.incremental);
    EXPECT_EQ(setting("stacksDirty-"), "0");
    EXPECT_NE(setting("stackGroupingFingerprint-")->find(":recomputed:0.93:4.0:true"), std::string::npos);
    const auto batchedStacks = stacks();
    std::map<std::int64_t, std::optional<std::int64_t>> batchedBursts;
    for (const auto id : ids) batchedBursts[id] = burstOf(id);
    EXPECT_EQ(number("SELECT COUNT(*) FROM stack WHERE representativePhotoId IS NULL"), 0);

    // Both the burst ids and the settings are wiped, so the second run can take nothing over from
    // the batched one.
    sql("UPDATE photo SET burstGroupId = NULL");
    sql("DELETE FROM setting");
    const auto whole = run(true);
    EXPECT_EQ(whole.duplicates, batched.duplicates);
    EXPECT_EQ(stacks(), batchedStacks);
    for (const auto id : ids) EXPECT_EQ(burstOf(id), batchedBursts[id]) << id;
}

// Stills in runs of four shots three seconds apart, runs 50 s apart, a few
// sharing a duplicate key: enough for a dozen batches at a threshold of 12.
std::vector<std::int64_t> addShotRuns(const std::function<std::int64_t(int)>& add) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(add(i));
    return ids;
}

TEST_F(StackGroupingTest, aBatchedRunThatFailsMidwayLeavesTheWholeArchiveToRegroup) {
    const auto ids = addShotRuns([&](int i) {
        return still("s/" + std::to_string(i) + ".jpg",
                     i % 13 == 0 ? std::optional<std::int64_t>(5) : std::nullopt, 500,
                     (i / 4) * 50 + (i % 4) * 3, i % 9 == 4 ? kNorth : kEast);
    });
    run(true);
    // A run that finished leaves no pending row, so the mark found later must come from the failed
    // one.
    EXPECT_FALSE(setting("stackPendingIDs-"));
    // A new duplicate that the batched run has to stack, and burst groups it
    // rewrites (and commits) before it gets there.
    sql("UPDATE photo SET perceptualHash = 5 WHERE id = ?", ids[58]);
    sql("UPDATE photo SET burstGroupId = NULL");
    // Any insert into stack now fails. Burst ids are written before stacks, so the run gets
    // through some committed batches first.
    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON stack BEGIN SELECT RAISE(ABORT, 'refused'); END");
    stackGroupingBatchThreshold = 12;
    EXPECT_THROW(run(true), DatabaseError);
    // EXPECT_THROW catches the error, so the threshold is restored even though the run failed.
    stackGroupingBatchThreshold = 4096;
    sql("DROP TRIGGER refuse");
    // Shows that the run had committed part of its work before it failed, as the checks below
    // presume.
    EXPECT_GT(number("SELECT COUNT(*) FROM photo WHERE burstGroupId IS NOT NULL"), 0);

    // Half of the work is committed; the next run must not take the pending
    // list for all that changed.
    EXPECT_EQ(setting("stackPendingIDs-"), "*");
    // An empty change list with a valid fingerprint would regroup nothing. The "*" mark has to
    // override it.
    const auto next = run(true, std::vector<std::int64_t>{});
    EXPECT_FALSE(next.incremental);
    EXPECT_EQ(stackOf(ids[58]), stackOf(ids[0]));
    // The comparison above would also hold if neither photo had a stack, so one of them must be
    // seen to have one.
    EXPECT_TRUE(stackOf(ids[58]));
}

TEST_F(StackGroupingTest, aBatchedRunKeepsPendingMarksWhenAnotherWriterGotInBetweenItsBatches) {
    const auto ids = addShotRuns([&](int i) {
        return still("s/" + std::to_string(i) + ".jpg", std::nullopt, 500, (i / 4) * 50 + (i % 4) * 3);
    });
    run(true);
    // The whole archive is waiting already, so a further mark leaves the text
    // of the marks as it was.
    db->markArchiveStacksDirty(archive);
    // Without the fingerprint the whole archive is regrouped, and the made-up burst ids give the
    // batches rows to rewrite.
    sql("DELETE FROM setting WHERE key LIKE 'stackGroupingFingerprint-%'");
    sql("UPDATE photo SET burstGroupId = 999999");

    // Another catalogue write, right after the first batch committed.
    int batchesEnded = 0;
    // Called between batches. Only the first call writes, but every call is counted, so the check
    // below can tell that the run was really split.
    stackGroupingBetweenBatches = [&] {
        if (++batchesEnded != 1) return;
        db->dbWriter().write([&](Connection& c) {
            c.execute("UPDATE photo SET fileName = 'renamed.jpg' WHERE id = ?", ids[1]);
            // The mark stays "*", so comparing its text before and after would not show that
            // another write took place. The run has to notice it in some other way.
            AppDatabase::markStacksPending(c, archive, std::vector<std::int64_t>{ids[1]});
        });
    };
    stackGroupingBatchThreshold = 12;
    run(true);
    stackGroupingBatchThreshold = 4096;
    // The hook is shared and refers to local variables of this test, so it must not outlive them.
    stackGroupingBetweenBatches = nullptr;
    ASSERT_GE(batchesEnded, 1) << "the run was not batched";
    // The run cannot know whether its earlier batches covered the other write, so it leaves the
    // marks for the next run.
    EXPECT_EQ(setting("stackPendingIDs-"), "*");
    EXPECT_EQ(setting("stacksDirty-"), "1");
}

TEST_F(StackGroupingTest, aFailingRunLeavesStacksAndBookkeepingAsTheyWere) {
    const auto a = still("a.jpg", 1), b = still("b.jpg", 1);
    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON stack BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Two photos are far below the batch threshold, so the run is a single transaction and the
    // failed insert takes everything back, unlike a batched run.
    EXPECT_THROW(run(true), DatabaseError);
    EXPECT_FALSE(stackOf(a));
    EXPECT_FALSE(stackOf(b));
    EXPECT_FALSE(setting("stackGroupingFingerprint-"));
    EXPECT_FALSE(setting("stackDuplicateTotal-"));
}

TEST_F(StackGroupingTest, aFullRegroupOfALargeArchiveCommits) {
    // Clearing the burst groups of 40,000 stills with their embeddings keeps a
    // statement journal of some 50 MB; spilling it to disk used to fail with
    // "database or disk is full".
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "capturedAt, "
        "embedding, createdAt, updatedAt) SELECT ?, 'p/' || i || '.jpg', i || '.jpg', 'jpg', 500, 4, "
        "strftime('%Y-%m-%d %H:%M:%f', 1700000000 + i * 10, 'unixepoch'), randomblob(1024), "
        "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        archive);
    // Every row gets a burst id, so clearing them rewrites all 40,000. The stills are 10 s apart,
    // beyond the 4 s window, so no burst is formed and none may remain.
    sql("UPDATE photo SET burstGroupId = id");
    const auto report = run(true);
    EXPECT_EQ(report.metadataRows, 40000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM photo WHERE burstGroupId IS NOT NULL"), 0);
}

TEST_F(StackGroupingTest, affectedSetsStopAtTheirLimits) {
    db->dbWriter().write([&](Connection& c) {
        // Nothing changed gives an empty set, which differs from the empty optional below, the
        // sign that too much is affected.
        EXPECT_EQ(AppDatabase::affectedStackPhotoIDs(c, archive, {}, true), std::set<std::int64_t>{});
        for (int i = 0; i < 9000; ++i) {
            auto p = makePhoto(archive, "k/" + std::to_string(i) + ".jpg");
            p.perceptualHash = 11;
            p.insert(c);
        }
        const auto first = c.fetchOne<std::int64_t>("SELECT MIN(id) FROM photo");
        // One changed photo draws in all 9000 that share its hash and size. That is more than the
        // set may hold, so the caller is told to regroup everything.
        EXPECT_EQ(AppDatabase::affectedStackPhotoIDs(c, archive, {*first}, true), std::nullopt);
        auto lone = makePhoto(archive, "lone.jpg");
        lone.perceptualHash = 12;
        lone.insert(c);
        // No other photo has hash 12, so only the photo itself is affected.
        EXPECT_EQ(AppDatabase::affectedStackPhotoIDs(c, archive, {*lone.id}, true),
                  std::set<std::int64_t>{*lone.id});
    });
}

TEST(DisjointSetTest, rootsAreTheSmallestPositions) {
    DisjointSet set(6);
    set.unite(4, 2);
    set.unite(5, 4);
    set.unite(1, 3);
    EXPECT_EQ(set.find(5), 2u);
    EXPECT_EQ(set.find(3), 1u);
    // Joins {1, 3} with {2, 4, 5}. Though reached through 3 and 5, the new root is 1, the smallest
    // position of both sets, while 0 stays alone.
    set.unite(3, 5);
    EXPECT_EQ(set.find(2), 1u);
    EXPECT_EQ(set.find(0), 0u);
}

}  // namespace
}  // namespace pax::testing
