/*
 * Drives whole upgrade passes over a real preview store and checks what they store, count, publish
 * and ask. Script supplies the hooks and records the calls; the fixture's run() makes a
 * coordinator, hands it those hooks and waits for the final status. A pass walks the photo ids
 * upwards, skips previews that are already AVIF, has the others remade and swaps in the result.
 * Its place is kept in a checkpoint in the store, which is the state that carries over from one
 * run() to the next. Many tests therefore stop a pass, run again and compare the totals.
 */
#include "Database/DatabasePool.h"
#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace pax {
namespace {

using Phase = PreviewUpgradeStatus::Phase;
using namespace std::chrono_literals;

// The policy key that run() passes to the coordinator; checkpoint() and storedState() read under
// the same key, so the three must agree.
constexpr const char* key = "display-avif-384-q48-v1";

// A real, decodable AVIF. Different shades are meant to tell images apart; the bytes come from the
// encoder, so tests compare against a kept copy and not against literal values.
Blob avifBytes(std::uint8_t shade) {
    auto image = PreviewImage::allocate(16, 12, PreviewPixelFormat::rgbx8);
    // Fills the full stride, padding included, so no byte of a row is left unset.
    for (int y = 0; y < image.height; ++y) std::memset(image.mutableRow(y), shade, std::size_t(image.stride));
    return TinyThumbnailEncoder::encodeAVIF(image, 50);
}

// An AVIF file grown to `size` bytes with a trailing "free" box, which readers skip.
Blob avifOfSize(std::size_t size) {
    Blob bytes = avifBytes(90);
    // The box length counts its own 8-byte header, so `size` must exceed the encoded image by at
    // least 8. It is written big-endian in 32 bits, as the AVIF container format requires.
    const std::size_t box = size - bytes.size();
    const std::uint8_t header[8] = {std::uint8_t(box >> 24),
                                    std::uint8_t(box >> 16),
                                    std::uint8_t(box >> 8),
                                    std::uint8_t(box),
                                    'f',
                                    'r',
                                    'e',
                                    'e'};
    bytes.insert(bytes.end(), header, header + 8);
    // Zeros make up the rest of the box, which brings the file to exactly `size` bytes. That
    // exactness is what the tests at the output limit rely on.
    bytes.resize(size, 0);
    return bytes;
}

// Older stored previews: anything that is not AVIF.
Blob jpegBytes(std::int64_t id, std::size_t size = 600) {
    // The id fills the blob so that a test can tell whose bytes it reads back. The size must be at
    // least 3 for the signature, and ids that differ by 256 give equal blobs.
    Blob bytes(size, std::uint8_t(id));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    return bytes;
}

// The caller's side of a pass: hooks that run on the main thread, as the
// library store's do, with per-photo behaviour and a record of every call.
struct Script {
    std::function<bool()> mayContinue = [] { return true; };
    std::function<bool(const PreviewUpgradeCandidate&)> sourceAvailable = [](const auto&) { return true; };
    // Default: an AVIF made for the photo.
    std::function<std::optional<PreviewUpgradeOutput>(const PreviewUpgradeCandidate&)> makeOutput;

    // Answer questions on the pass's own thread (long passes in tests).
    bool answerWhereAsked = false;
    // Counts the mayContinue questions. Tests use it to name a moment in a pass, such as "stop at
    // question 5".
    int asks = 0;
    std::vector<std::int64_t> sourceAsked;
    std::vector<std::int64_t> made;
    std::vector<std::int64_t> replaced;
    std::vector<PreviewUpgradeStatus> statuses;
    // Set if previewReplaced is ever called on the main thread; OutcomeTable expects it to stay
    // false.
    bool wrongThread = false;

    QCoro::Task<bool> onMayContinue() {
        if (!answerWhereAsked) co_await resumeOnMainThread();
        // Counted before mayContinue() is called, so a test's function sees 1 during the first
        // question.
        ++asks;
        co_return mayContinue();
    }
    // The candidate is taken by value because the coroutine suspends before it reads it; a
    // reference could dangle by then.
    QCoro::Task<bool> onSourceAvailable(PreviewUpgradeCandidate candidate) {
        co_await resumeOnMainThread();
        sourceAsked.push_back(candidate.photoId);
        co_return sourceAvailable(candidate);
    }
    QCoro::Task<std::optional<PreviewUpgradeOutput>> onMakeOutput(PreviewUpgradeCandidate candidate,
                                                                  CancellationToken) {
        co_await resumeOnMainThread();
        made.push_back(candidate.photoId);
        // An exception thrown by the test's function passes through the task to the pass. That is
        // how tests play a failed or cancelled make.
        if (makeOutput) co_return makeOutput(candidate);
        co_return PreviewUpgradeOutput{avifBytes(std::uint8_t(candidate.photoId)),
                                       "IMG_" + std::to_string(candidate.photoId) + ".JPG"};
    }
    QCoro::Task<> onPublish(PreviewUpgradeStatus status) {
        co_await resumeOnMainThread();
        statuses.push_back(std::move(status));
    }
    QCoro::Task<> onReplaced(std::int64_t photoId) {
        // Deliberately not hopping: the pass must cope with hooks that stay put.
        if (ExecutionContext::current().isMainThread()) wrongThread = true;
        replaced.push_back(photoId);
        co_return;
    }

    PreviewUpgradeHooks hooks() {
        PreviewUpgradeHooks h;
        h.mayContinue = [this] { return onMayContinue(); };
        h.sourceAvailable = [this](PreviewUpgradeCandidate c) { return onSourceAvailable(std::move(c)); };
        h.makeOutput = [this](PreviewUpgradeCandidate c, CancellationToken t) {
            return onMakeOutput(std::move(c), std::move(t));
        };
        h.publishStatus = [this](PreviewUpgradeStatus s) { return onPublish(std::move(s)); };
        h.previewReplaced = [this](std::int64_t id) { return onReplaced(id); };
        return h;
    }
};

class PreviewUpgradeCoordinatorTests : public ::testing::Test {
protected:
    void SetUp() override { store = PreviewStore::open(); }

    // Each call makes a new coordinator, so nothing but the store carries over between runs. A
    // spacing of 0s keeps the pass from sleeping between photos.
    PreviewUpgradeStatus run(Script& script, bool sourceChanged = false, std::int64_t pageSize = 32,
                             CancellationToken token = {}) {
        auto coordinator = PreviewUpgradeCoordinator::create(store, pageSize, 0s);
        return testing::runToEnd(coordinator->run(key, sourceChanged, script.hooks(), token));
    }

    std::optional<PreviewUpgradeCheckpoint> checkpoint() { return store->loadCheckpoint(key); }
    std::optional<std::string> storedState() {
        // Reads the raw bytes without decoding them, so tests can compare checkpoints that
        // loadCheckpoint() refuses and can detect a rewrite that decodes to the same values.
        auto state = store->dbWriter().read([](Connection& c) {
            return c.fetchOne<Blob>("SELECT state FROM previewUpgradeCheckpoint WHERE policyKey = ?", key);
        });
        if (!state) return std::nullopt;
        return std::string(state->begin(), state->end());
    }
    void addLegacy(std::int64_t first, std::int64_t last, std::int64_t archiveId = 1) {
        std::vector<PreviewRecord> rows;
        // Saving over an existing id puts the old bytes back, which tests use to undo an earlier
        // upgrade.
        for (auto id = first; id <= last; ++id) rows.push_back({id, archiveId, jpegBytes(id)});
        store->savePreviews(rows);
    }

    std::shared_ptr<PreviewStore> store;
};

PreviewUpgradeStatus counts(Phase phase, std::int64_t visited, std::int64_t upgraded, std::int64_t deferred,
                            std::int64_t failed, std::int64_t conflicted) {
    PreviewUpgradeStatus status;
    status.phase = phase;
    status.visited = visited;
    status.upgraded = upgraded;
    status.deferred = deferred;
    status.failed = failed;
    status.conflicted = conflicted;
    return status;
}

TEST_F(PreviewUpgradeCoordinatorTests, EmptyTableFinishesCompleteWithZeroCheckpoint) {
    Script script;
    std::optional<PreviewUpgradeCheckpoint> firstSave;
    script.mayContinue = [&] {
        // The second question comes right after the first save.
        if (script.asks == 2) firstSave = checkpoint();
        return true;
    };
    EXPECT_EQ(run(script), counts(Phase::complete, 0, 0, 0, 0, 0));
    ASSERT_TRUE(firstSave);
    // With no rows the upper bound is 0. The checkpoint is saved unfinished first and marked
    // finished at the end.
    EXPECT_EQ(*firstSave, (PreviewUpgradeCheckpoint{0, 0, 0, 0, 0, 0, 0, false}));
    EXPECT_EQ(checkpoint(), (PreviewUpgradeCheckpoint{0, 0, 0, 0, 0, 0, 0, true}));
    ASSERT_EQ(script.statuses.size(), 1u);
}

TEST_F(PreviewUpgradeCoordinatorTests, AllAVIFLibraryIsOnlyCounted) {
    std::vector<PreviewRecord> rows;
    // Ids go up in tens to keep ids and counts apart: the final checkpoint has cursor and upper
    // bound 50 but only 5 photos visited.
    for (std::int64_t id = 1; id <= 5; ++id) rows.push_back({id * 10, 1, avifBytes(std::uint8_t(id))});
    store->savePreviews(rows);
    Script script;
    EXPECT_EQ(run(script, false, 2), counts(Phase::complete, 5, 0, 0, 0, 0));
    EXPECT_TRUE(script.sourceAsked.empty());
    EXPECT_TRUE(script.made.empty());
    EXPECT_TRUE(script.replaced.empty());
    // One running status per batch (2 + 2 + 1), none naming a photo, then the end.
    ASSERT_EQ(script.statuses.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(script.statuses[i].phase, Phase::running);
        EXPECT_FALSE(script.statuses[i].currentPhotoID);
    }
    EXPECT_EQ(script.statuses[0].visited, 2);
    EXPECT_EQ(checkpoint(), (PreviewUpgradeCheckpoint{50, 50, 5, 0, 0, 0, 0, true}));
}

// One library holding every outcome of a candidate, in one pass.
TEST_F(PreviewUpgradeCoordinatorTests, OutcomeTable) {
    enum Kind {
        headerAVIF,
        sourceMissing,
        becameAVIF,
        storedTooLarge,
        noOutput,
        makeThrows,
        outputTooLarge,
        outputNotAVIF,
        outputUndecodable,
        outputAtLimit,
        upgraded,
        conflict,
    };
    // Ids run from 1 to 12 in the order of the kinds, so the id lists further down can be read
    // against this table.
    struct Row {
        std::int64_t id;
        Kind kind;
    };
    const std::vector<Row> rows = {
        {1, headerAVIF},        {2, sourceMissing},  {3, becameAVIF},     {4, storedTooLarge},
        {5, noOutput},          {6, makeThrows},     {7, outputTooLarge}, {8, outputNotAVIF},
        {9, outputUndecodable}, {10, outputAtLimit}, {11, upgraded},      {12, conflict},
    };
    std::map<std::int64_t, Kind> kinds;
    for (const auto& row : rows) {
        kinds[row.id] = row.kind;
        Blob bytes = row.kind == headerAVIF ? avifBytes(1) : jpegBytes(row.id);
        // One byte over the bounded-read limit. The candidate passes the source question, but its
        // full bytes can't be read, so makeOutput is not called for it.
        if (row.kind == storedTooLarge)
            bytes = jpegBytes(row.id, PreviewStore::maximumBoundedPreviewBytes + 1);
        store->savePreviews({{row.id, 7, bytes}});
    }
    // Exactly the largest output that is accepted; photo 7 gets one byte more and must fail.
    const Blob limitOutput = avifOfSize(PreviewUpgradeCoordinator::maximumOutputBytes);
    Blob undecodable = avifBytes(3);
    // Half the file still starts like an AVIF but can't be decoded, so a check of the header alone
    // would let it through.
    undecodable.resize(undecodable.size() / 2);
    const Blob rewritten = jpegBytes(99);

    Script script;
    script.sourceAvailable = [&](const PreviewUpgradeCandidate& c) {
        EXPECT_EQ(c.archiveId, 7);
        // The row turns into AVIF after its header was read as a candidate, so the pass has to
        // look at the stored bytes again once the source is known to be there.
        if (kinds[c.photoId] == becameAVIF) store->savePreviews({{c.photoId, 7, avifBytes(4)}});
        return kinds[c.photoId] != sourceMissing;
    };
    script.makeOutput = [&](const PreviewUpgradeCandidate& c) -> std::optional<PreviewUpgradeOutput> {
        const std::string name = "n" + std::to_string(c.photoId);
        switch (kinds[c.photoId]) {
            case noOutput:
                return std::nullopt;
            case makeThrows:
                // An ordinary Error costs just this photo: it counts as failed and the pass goes
                // on. A CancelledError from the same hook ends the pass, as
                // CancellationFromMakeOutputEndsThePass shows.
                throw Error("The original couldn't be read.");
            case outputTooLarge:
                return PreviewUpgradeOutput{avifOfSize(PreviewUpgradeCoordinator::maximumOutputBytes + 1),
                                            name};
            case outputNotAVIF:
                return PreviewUpgradeOutput{jpegBytes(50), name};
            case outputUndecodable:
                return PreviewUpgradeOutput{undecodable, name};
            case outputAtLimit:
                return PreviewUpgradeOutput{limitOutput, name};
            case conflict:
                // Someone else writes the row while the new preview is made.
                store->savePreviews({{c.photoId, 7, rewritten}});
                return PreviewUpgradeOutput{avifBytes(5), name};
            default:
                return PreviewUpgradeOutput{avifBytes(6), name};
        }
    };

    const auto status = run(script);
    // The counters overlap: 2 + 8 + 4 + 1 = 15 for 12 photos. The 8 deferred fit photos 2, 4 and
    // 5, the four failures 6 to 9 and the conflict on 12, so don't expect the counters to add up
    // to `visited`.
    EXPECT_EQ(status, counts(Phase::waitingForSources, 12, 2, 8, 4, 1));
    EXPECT_EQ(checkpoint(), (PreviewUpgradeCheckpoint{12, 12, 12, 2, 8, 4, 1, true}));
    // The source is asked for everything but the AVIF header; makeOutput only
    // where a non-AVIF preview of at most 4 MiB was read.
    EXPECT_EQ(script.sourceAsked, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(script.made, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
    // previewReplaced is called for stored swaps alone; the conflict on photo 12 is not among
    // them, and its row keeps the other writer's bytes.
    EXPECT_EQ(script.replaced, (std::vector<std::int64_t>{10, 11}));
    EXPECT_FALSE(script.wrongThread);
    EXPECT_EQ(store->previewData(10), limitOutput);
    EXPECT_TRUE(StoredPreviewPolicy::isAVIF(*store->previewData(11)));
    EXPECT_EQ(store->previewData(12), rewritten);
    for (std::int64_t id : {5, 6, 7, 8, 9}) EXPECT_EQ(store->previewData(id), jpegBytes(id)) << id;

    // Settled candidates publish their name; a failed make has none.
    std::map<std::int64_t, std::optional<std::string>> named;
    // Running statuses may name a photo without a file name, so only those with both are
    // collected. The map keeps the last name published for a photo.
    for (const auto& s : script.statuses)
        if (s.currentPhotoID && s.currentFileName) named[*s.currentPhotoID] = s.currentFileName;
    EXPECT_EQ(named.size(), 6u);  // 7, 8, 9, 10, 11, 12
    EXPECT_FALSE(named.count(6));
    EXPECT_EQ(named[12], "n12");
}

TEST_F(PreviewUpgradeCoordinatorTests, PageSizeIsClampedAndSpacingNotNegative) {
    std::vector<PreviewRecord> rows;
    for (std::int64_t id = 1; id <= 70; ++id) rows.push_back({id, 1, avifBytes(1)});
    store->savePreviews(rows);
    struct Case {
        std::int64_t pageSize;
        std::size_t batches;
    };
    // Sizes of 0 and -5 act as 1 and give 70 batches. A size of 100 would take all 70 rows at
    // once, so its two batches prove a cap, and 63 gives 63 + 7.
    for (const Case& c : {Case{0, 70}, Case{100, 2}, Case{-5, 70}, Case{64, 2}, Case{63, 2}}) {
        // Without this, the finished checkpoint of the previous case would end the next pass
        // before it read a batch.
        store->deleteCheckpoints();
        Script script;
        run(script, false, c.pageSize);
        // One running status per batch, and the final status is taken off.
        EXPECT_EQ(script.statuses.size() - 1, c.batches) << c.pageSize;
    }
    EXPECT_EQ(PreviewUpgradeCoordinator::create(store, 32, -3s)->minimumSpacing(), 0s);
}

TEST_F(PreviewUpgradeCoordinatorTests, FinishedCheckpointWithoutNewPreviewsWritesNothing) {
    addLegacy(1, 3);
    for (const bool deferredBefore : {false, true}) {
        // Cursor and upper bound equal the highest stored id, so there is nothing new to visit.
        // The rows are still old previews, which shows that the pass trusts a finished checkpoint
        // and doesn't scan again.
        const PreviewUpgradeCheckpoint done{3, 3,   3, 1, deferredBefore ? 2 : 0, deferredBefore ? 1 : 0,
                                            0, true};
        store->saveCheckpoint(done, key, {});
        const auto before = storedState();
        Script script;
        const auto status = run(script);
        // The phase follows from the stored counters: two deferred photos mean waiting for
        // sources, none means complete.
        EXPECT_EQ(status.phase, deferredBefore ? Phase::waitingForSources : Phase::complete);
        EXPECT_EQ(status.upgraded, 1);
        EXPECT_EQ(status.deferred, done.deferred);
        // Compares raw bytes, so even rewriting the same state in another form would fail.
        EXPECT_EQ(storedState(), before);
        EXPECT_EQ(script.statuses, std::vector<PreviewUpgradeStatus>{status});
        EXPECT_TRUE(script.made.empty());
    }
}

TEST_F(PreviewUpgradeCoordinatorTests, FinishedCheckpointReopensForNewPreviewsOrStartsOver) {
    addLegacy(1, 3);
    Script first;
    // Photo 2 has no source and is deferred; photos 1 and 3 are upgraded.
    first.sourceAvailable = [](const PreviewUpgradeCandidate& c) { return c.photoId != 2; };
    EXPECT_EQ(run(first), counts(Phase::waitingForSources, 3, 2, 1, 0, 0));

    addLegacy(4, 5);
    Script tail;
    tail.sourceAvailable = first.sourceAvailable;
    // The pass goes on above the old upper bound of 3 and adds to the saved counters: 3 + 2 = 5
    // visited and 2 + 2 = 4 upgraded. Photo 2 stays deferred and isn't asked about again.
    EXPECT_EQ(run(tail), counts(Phase::waitingForSources, 5, 4, 1, 0, 0));
    EXPECT_EQ(tail.sourceAsked, (std::vector<std::int64_t>{4, 5}));

    // The source of photo 2 is back: start over from the first photo with counters from 0.
    Script again;
    // The second argument says that sources have changed. That discards the old place, but the
    // other four photos are AVIF by now and are merely counted, so one upgrade remains.
    EXPECT_EQ(run(again, true), counts(Phase::complete, 5, 1, 0, 0, 0));
    EXPECT_EQ(again.sourceAsked, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(again.made, (std::vector<std::int64_t>{2}));

    // An unfinished checkpoint saved before any preview existed takes the current maximum.
    store->deleteCheckpoints();
    // An upper bound of 0 would leave no ids to visit, so the pass has to replace it with the
    // current maximum of 5.
    store->saveCheckpoint({0, 0, 0, 0, 0, 0, 0, false}, key, {});
    Script fresh;
    EXPECT_EQ(run(fresh), counts(Phase::complete, 5, 0, 0, 0, 0));
    EXPECT_EQ(checkpoint()->upperBound, 5);
}

TEST_F(PreviewUpgradeCoordinatorTests, PauseBeforeReplacementDropsOutputAndLooksAgain) {
    addLegacy(1, 3);
    Script script;
    bool pauseNow = false;
    script.mayContinue = [&] { return !pauseNow; };
    script.makeOutput = [&](const PreviewUpgradeCandidate& c) -> std::optional<PreviewUpgradeOutput> {
        // The pause begins while photo 2's output is being made, so the pass learns of it from the
        // question it asks before the swap.
        if (c.photoId == 2) pauseNow = true;
        return PreviewUpgradeOutput{avifBytes(8), "x"};
    };
    const auto paused = run(script);
    // Photo 2 isn't counted as visited and the cursor stays at 1, so the next run meets it again.
    EXPECT_EQ(paused, counts(Phase::paused, 1, 1, 0, 0, 0));
    EXPECT_EQ(script.statuses.back(), paused);
    EXPECT_EQ(checkpoint()->cursor, 1);
    EXPECT_EQ(store->previewData(2), jpegBytes(2));

    pauseNow = false;
    script.made.clear();
    // Goes back to the default output. `replaced` isn't cleared, so the last check covers both
    // runs and would show a second replacement of photo 1.
    script.makeOutput = {};
    EXPECT_EQ(run(script), counts(Phase::complete, 3, 3, 0, 0, 0));
    EXPECT_EQ(script.made, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(script.replaced, (std::vector<std::int64_t>{1, 2, 3}));
}

// Stopping a pass at any question, by a pause or by cancelling the caller, and
// running again until done, upgrades every photo once and counts each once.
TEST_F(PreviewUpgradeCoordinatorTests, ResumesAfterAnyStopWithoutCountingTwice) {
    addLegacy(1, 4);
    // Photo 5 is AVIF already, and photo 6 lies in archive 2, whose source stays unavailable. The
    // full pass thus visits 7, upgrades 1 to 4 and 7, and defers one.
    store->savePreviews({{5, 1, avifBytes(2)}, {6, 2, jpegBytes(6)}, {7, 1, jpegBytes(7)}});
    const auto available = [](const PreviewUpgradeCandidate& c) { return c.archiveId == 1; };

    Script reference;
    reference.sourceAvailable = available;
    const auto expected = run(reference, false, 3);
    EXPECT_EQ(expected, counts(Phase::waitingForSources, 7, 5, 1, 0, 0));
    // The uninterrupted pass gives the number of possible stops. The runs below use the same rows
    // and the same page size of 3, so their questions come in the same order.
    const int questions = reference.asks;
    ASSERT_GT(questions, 10);

    for (const bool cancel : {false, true}) {
        for (int stopAt = 1; stopAt <= questions; ++stopAt) {
            store->deleteCheckpoints();
            // Puts back the old bytes of the photos that earlier rounds upgraded. Photos 5 and 6
            // are not replaced in any round and need no reset.
            addLegacy(1, 4);
            store->savePreviews({{7, 1, jpegBytes(7)}});
            Script script;
            script.sourceAvailable = available;
            CancellationSource source;
            script.mayContinue = [&] {
                if (script.asks != stopAt) return true;
                if (!cancel) return false;
                // Still answers true, so that the token is what ends the pass and not the answer.
                source.cancel();
                return true;
            };
            bool stopped = false;
            try {
                const auto status = run(script, false, 3, source.token());
                stopped = status.phase == Phase::paused;
            } catch (const CancelledError&) {
                stopped = true;
            } catch (const PreviewCancelledError&) {
                stopped = true;
            }
            EXPECT_TRUE(stopped) << stopAt;
            // A new Script without a stop, given no cancelled token. It has to reach the totals of
            // the uninterrupted pass from the checkpoint alone.
            Script rest;
            rest.sourceAvailable = available;
            const auto status = run(rest, false, 3);
            EXPECT_EQ(status, expected) << "stopped at question " << stopAt << (cancel ? " by cancel" : "");
            // A multiset keeps duplicates, so a photo replaced both before and after the stop
            // would appear twice and fail the comparison.
            std::multiset<std::int64_t> replacedOnce(script.replaced.begin(), script.replaced.end());
            replacedOnce.insert(rest.replaced.begin(), rest.replaced.end());
            EXPECT_EQ(replacedOnce, (std::multiset<std::int64_t>{1, 2, 3, 4, 7})) << stopAt;
        }
    }
}

// Over a long stretch of upgraded previews the pass saves its place only now
// and then; a stop inside the stretch must still resume with every photo
// counted once and every old preview upgraded once.
TEST_F(PreviewUpgradeCoordinatorTests, AStopAmongManyUpgradedPreviewsResumesWithoutCountingTwice) {
    const Blob upgraded = avifBytes(1);
    const auto fill = [&] {
        store->deleteCheckpoints();
        std::vector<PreviewRecord> rows;
        for (std::int64_t id = 1; id <= 6000; ++id)
            rows.push_back({id, 1, id == 1500 || id > 5998 ? jpegBytes(id) : upgraded});
        store->savePreviews(rows);
    };
    fill();
    Script reference;
    // Spares a hop to the main thread for each of several thousand questions.
    reference.answerWhereAsked = true;
    const auto expected = run(reference);
    EXPECT_EQ(expected, counts(Phase::complete, 6000, 3, 0, 0, 0));
    // These are question numbers, not photo ids. If the pass asked fewer questions than this, it
    // would run to the end and the paused check would fail.
    for (const int stopAt : {1700, 4500, 5990}) {
        fill();
        Script first;
        first.answerWhereAsked = true;
        first.mayContinue = [&] { return first.asks != stopAt; };
        EXPECT_EQ(run(first).phase, Phase::paused) << stopAt;
        // The second run may have to visit photos again that came after the last save. Its totals
        // must still equal the reference, so counters and cursor have to be saved as one.
        Script rest;
        rest.answerWhereAsked = true;
        EXPECT_EQ(run(rest), expected) << stopAt;
        std::multiset<std::int64_t> replaced(first.replaced.begin(), first.replaced.end());
        replaced.insert(rest.replaced.begin(), rest.replaced.end());
        EXPECT_EQ(replaced, (std::multiset<std::int64_t>{1500, 5999, 6000})) << stopAt;
    }
}

TEST_F(PreviewUpgradeCoordinatorTests, SecondCallerJoinsThePassInFlight) {
    addLegacy(1, 3);
    auto coordinator = PreviewUpgradeCoordinator::create(store, 32, 0s);
    Script first;
    Script second;
    CancellationSource secondCaller;
    // The second caller is cancelled before it even asks. It still gets the result, so the token
    // of a joining caller doesn't stop the pass that another caller started.
    secondCaller.cancel();
    // The order matters: this call starts the pass, and the one after it joins. Its key, its
    // sourceChanged flag and its hooks then have no effect, as the checks on `second` and
    // "another-key" show.
    auto a = coordinator->run(key, false, first.hooks());
    auto b = coordinator->run("another-key", true, second.hooks(), secondCaller.token());
    // The closure is kept in a named variable because a coroutine lambda reads its captures
    // through the closure object, which has to live as long as the task.
    auto both = [&]() -> QCoro::Task<std::pair<PreviewUpgradeStatus, PreviewUpgradeStatus>> {
        auto x = co_await a;
        auto y = co_await b;
        co_return std::make_pair(x, y);
    };
    const auto [x, y] = testing::runToEnd(both());
    EXPECT_EQ(x, counts(Phase::complete, 3, 3, 0, 0, 0));
    EXPECT_EQ(y, x);
    EXPECT_EQ(second.asks, 0);
    EXPECT_TRUE(second.statuses.empty());
    EXPECT_FALSE(store->loadCheckpoint("another-key"));
    EXPECT_FALSE(testing::runToEnd(coordinator->isRunning()));
}

TEST_F(PreviewUpgradeCoordinatorTests, CancellingDuringSpacingSleepEndsAtOnce) {
    addLegacy(1, 3);
    // An hour of spacing: if cancelling didn't wake the sleep, the test would hang instead of
    // finishing slowly.
    auto coordinator = PreviewUpgradeCoordinator::create(store, 32, 3600s);
    Script script;
    CancellationSource caller;
    script.makeOutput = [&](const PreviewUpgradeCandidate&) -> std::optional<PreviewUpgradeOutput> {
        return PreviewUpgradeOutput{avifBytes(8), "x"};
    };
    // Cancelled once the first photo is done and the pass has gone to sleep.
    int published = 0;
    auto hooks = script.hooks();
    auto publish = hooks.publishStatus;
    hooks.publishStatus = [&, publish](PreviewUpgradeStatus s) {
        // Statuses without a file name don't advance the counter, because && stops before the
        // increment. The cancellation is posted once, when the first photo has settled.
        if (s.currentFileName && ++published == 1) {
            // A queued call runs later on the main event loop and not inside this hook, so the
            // status is delivered and the pass can move on before the token turns.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { caller.cancel(); }, Qt::QueuedConnection);
        }
        return publish(std::move(s));
    };
    EXPECT_THROW(testing::runToEnd(coordinator->run(key, false, hooks, caller.token())), CancelledError);
    EXPECT_EQ(script.replaced, std::vector<std::int64_t>{1});
    // Photo 1 was saved before the sleep: cursor 1 of 3, one visited and one upgraded, not
    // finished. A later run would go on with photo 2.
    EXPECT_EQ(checkpoint(), (PreviewUpgradeCheckpoint{1, 3, 1, 1, 0, 0, 0, false}));
    EXPECT_FALSE(testing::runToEnd(coordinator->isRunning()));
}

TEST_F(PreviewUpgradeCoordinatorTests, CancellationFromMakeOutputEndsThePass) {
    addLegacy(1, 2);
    Script script;
    script.makeOutput = [](const PreviewUpgradeCandidate&) -> std::optional<PreviewUpgradeOutput> {
        throw CancelledError();
    };
    EXPECT_THROW(run(script), CancelledError);
    // The photo is neither visited nor failed. That a checkpoint exists at all comes from the save
    // at the start of the pass.
    EXPECT_EQ(checkpoint()->visited, 0);
    EXPECT_EQ(store->previewData(1), jpegBytes(1));
}

TEST_F(PreviewUpgradeCoordinatorTests, UndecodableCheckpointFailsEveryRunAndWritesNothing) {
    addLegacy(1, 2);
    for (
        const std::string state :
        {"not json", R"({"cursor":0,"upperBound":2,"visited":0,"upgraded":0,"deferred":0,"failed":0})",
         R"({"cursor":"0","upperBound":2,"visited":0,"upgraded":0,"deferred":0,"failed":0,"conflicted":0,"finished":false})"}) {
        store->dbWriter().write([&](Connection& c) {
            c.execute("INSERT OR REPLACE INTO previewUpgradeCheckpoint(policyKey, state) VALUES (?, ?)", key,
                      Blob(state.begin(), state.end()));
        });
        // The second attempt shows that the first didn't repair or delete the bad row, which would
        // have hidden the damage and restarted the upgrade.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Script script;
            EXPECT_THROW(run(script), PreviewCheckpointDecodingError) << state;
            EXPECT_EQ(storedState(), state);
            // The checkpoint is decoded before anything is published, so the caller learns of the
            // failure from the exception alone.
            EXPECT_TRUE(script.statuses.empty());
        }
        EXPECT_EQ(store->previewData(1), jpegBytes(1));
    }
}

// A cancellation that lands while the swap's transaction is open rolls the swap
// back: neither the new bytes nor the checkpoint are written.
TEST_F(PreviewUpgradeCoordinatorTests, CancellationInsideTheSwapWritesNothing) {
    addLegacy(1, 2);
    CancellationSource caller;
    // SQLite keeps the address of `caller`, so the source must outlive any use of the function on
    // this connection.
    store->dbWriter().write([&](Connection& c) {
        const auto cancelPass = [](sqlite3_context* context, int, sqlite3_value**) {
            static_cast<CancellationSource*>(sqlite3_user_data(context))->cancel();
            sqlite3_result_null(context);
        };
        ASSERT_EQ(sqlite3_create_function(c.handle(), "cancel_pass", 0, SQLITE_UTF8, &caller, cancelPass,
                                          nullptr, nullptr),
                  SQLITE_OK);
        // Fires inside the swap's own statement, after the new bytes are in the row but before the
        // transaction commits. As a TEMP trigger it exists on this connection only.
        c.execute(
            "CREATE TEMP TRIGGER cancelOnSwap AFTER UPDATE OF jpeg ON preview BEGIN SELECT cancel_pass(); "
            "END");
    });
    Script script;
    bool cancelled = false;
    try {
        run(script, false, 32, caller.token());
    } catch (const PreviewCancelledError&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    // The pass ends at the first swap and doesn't go on to photo 2.
    EXPECT_EQ(script.made, std::vector<std::int64_t>{1});
    EXPECT_TRUE(script.replaced.empty());
    EXPECT_EQ(store->previewData(1), jpegBytes(1));
    // This is the checkpoint saved at the start of the pass, with upper bound 2. The one that
    // belongs to the swap was rolled back with it.
    EXPECT_EQ(checkpoint(), (PreviewUpgradeCheckpoint{0, 2, 0, 0, 0, 0, 0, false}));
    // The store is a fixture member and outlives the local `caller`. Dropping the trigger makes
    // sure that no later update calls back with a pointer to a destroyed source.
    store->dbWriter().write([](Connection& c) { c.execute("DROP TRIGGER temp.cancelOnSwap"); });
}

}  // namespace
}  // namespace pax
