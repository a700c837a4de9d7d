/*
 * Checks how RemoteViewerSequence steps through a remote list that is loaded only in part.
 * PagedList plays the list and hands the sequence three callbacks: the photo at a row, the total,
 * and a request for more rows. A step past the loaded rows stays pending and looks again after
 * each 60 ms sleep on a HandClock, so a test advances the clock, runs the event loop with turn()
 * and then looks at the result. Rows are changed between those turns, which places a new page or a
 * replaced list inside the wait.
 */
#include "../Playback/PlaybackTestSupport.h"

#include "RemoteBrowser/RemoteViewerSequence.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::HandClock;

PhotoDTO photo(std::int64_t id) {
    PhotoDTO made;
    made.id = id;
    made.fileName = "IMG_" + std::to_string(id) + ".JPG";
    return made;
}

// A list loaded in pages of three out of `total`, whose next page arrives when the test says.
struct PagedList {
    std::vector<PhotoDTO> loaded;
    std::int64_t total = 7;
    int ensured = 0;

    explicit PagedList(int count) {
        for (int id = 0; id < count; ++id) loaded.push_back(photo(id));
    }
    // Ids go on from the current size, so id and row stay equal as long as the list was not
    // replaced: three photos plus arrive(3) gives ids 3, 4 and 5.
    void arrive(int count) {
        for (int i = 0; i < count; ++i) loaded.push_back(photo(std::int64_t(loaded.size())));
    }
    // The callbacks hold this object's pointer, so the list must outlive the sequence and must not
    // move; the tests declare it first. The last callback only counts, and rows come when arrive()
    // adds them.
    RemoteViewerSequence::Source source() {
        return {[this](std::int64_t row) { return RemoteViewerSequence::rowOf(loaded, row); },
                [this] { return total; }, [this](std::int64_t) { ++ensured; }};
    }
};

void turn() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(ViewerSequenceTests, AStepPastTheLoadedPhotosWaitsForTheNextPage) {
    HandClock clock;
    PagedList list(3);
    RemoteViewerSequence sequence(list.source(), 2, photo(2), clock.time());
    EXPECT_TRUE(sequence.canMoveForward());
    QSignalSpy loading(&sequence, &RemoteViewerSequence::isLoadingChanged);
    bool done = false;
    // The lambda captures nothing and takes references as parameters: a coroutine keeps its
    // parameters in its frame, while captures would go with the temporary lambda at the end of
    // this statement. The task starts at once and runs to its first wait.
    [](RemoteViewerSequence& s, bool& flag) -> QCoro::Task<> {
        co_await s.move(1);
        flag = true;
    }(sequence, done);
    EXPECT_TRUE(sequence.isLoading());
    EXPECT_FALSE(sequence.canMoveForward());
    EXPECT_EQ(list.ensured, 1);
    // A second step while the first waits is refused.
    [](RemoteViewerSequence& s) -> QCoro::Task<> { co_await s.move(1); }(sequence);
    EXPECT_EQ(list.ensured, 1);

    clock.advance(60ms);
    turn();
    EXPECT_FALSE(done);
    list.arrive(3);
    clock.advance(60ms);
    turn();
    ASSERT_TRUE(testing::eventually([&] { return done; }));
    EXPECT_EQ(sequence.index(), 3);
    EXPECT_EQ(sequence.fallback(), photo(3));
    EXPECT_FALSE(sequence.isLoading());
    // One change when the wait begins and one when it ends; the refused second step adds none.
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{60ms, 60ms}));
}

TEST(ViewerSequenceTests, APageThatNeverComesEndsTheStepAfterFifteenSeconds) {
    HandClock clock;
    PagedList list(3);
    RemoteViewerSequence sequence(list.source(), 2, photo(2), clock.time());
    bool done = false;
    [](RemoteViewerSequence& s, bool& flag) -> QCoro::Task<> {
        co_await s.move(1);
        flag = true;
    }(sequence, done);
    // Fifteen seconds are 250 sleeps of 60 ms. After 249 advances, 14.94 s, the step must still
    // wait; the next one ends it with the index unmoved.
    for (int step = 0; step < 249 && !done; ++step) {
        clock.advance(60ms);
        turn();
    }
    EXPECT_FALSE(done);
    clock.advance(60ms);
    turn();
    ASSERT_TRUE(testing::eventually([&] { return done; }));
    EXPECT_EQ(sequence.index(), 2);
    EXPECT_FALSE(sequence.isLoading());
    EXPECT_EQ(clock.sleeps().size(), 250u);
    EXPECT_TRUE(sequence.canMoveForward());
}

// The list may be replaced while a step waits for its page (a new search, a
// reload): the step lands on what the list holds at its target once it holds
// that many, never on a photo read before the wait.
TEST(ViewerSequenceTests, AListReplacedWhileAStepWaitsGivesTheStepTheNewListsPhoto) {
    HandClock clock;
    PagedList list(3);
    RemoteViewerSequence sequence(list.source(), 2, photo(2), clock.time());
    bool done = false;
    [](RemoteViewerSequence& s, bool& flag) -> QCoro::Task<> {
        co_await s.move(1);
        flag = true;
    }(sequence, done);
    ASSERT_TRUE(sequence.isLoading());

    // Shorter than the shown position: the photo shown last stands in, and the step waits on.
    list.loaded = {photo(100), photo(101)};
    EXPECT_EQ(sequence.currentPhoto(), photo(2));
    clock.advance(60ms);
    turn();
    EXPECT_FALSE(done);

    // Row 2 exists again and is shown at once, but the step's target is row 3, so it needs the
    // fourth photo too.
    list.loaded.push_back(photo(102));
    EXPECT_EQ(sequence.currentPhoto(), photo(102));
    list.loaded.push_back(photo(103));
    clock.advance(60ms);
    turn();
    ASSERT_TRUE(testing::eventually([&] { return done; }));
    EXPECT_EQ(sequence.index(), 3);
    EXPECT_EQ(sequence.fallback(), photo(103));
    EXPECT_EQ(sequence.currentPhoto(), photo(103));
    // Back one is the new list's row, not the photo the step started from.
    testing::runToEnd(sequence.move(-1));
    EXPECT_EQ(sequence.currentPhoto(), photo(102));
    EXPECT_EQ(list.ensured, 1);
}

TEST(ViewerSequenceTests, StepsPastEitherEndDoNothing) {
    HandClock clock;
    PagedList list(3);
    // With a total equal to the loaded rows there is no page to wait for, so a step past the end
    // returns without a request or a sleep.
    list.total = 3;
    RemoteViewerSequence first(list.source(), 0, photo(0), clock.time());
    testing::runToEnd(first.move(-1));
    EXPECT_EQ(first.index(), 0);
    RemoteViewerSequence last(list.source(), 2, photo(2), clock.time());
    EXPECT_FALSE(last.canMoveForward());
    testing::runToEnd(last.move(1));
    EXPECT_EQ(last.index(), 2);
    EXPECT_EQ(list.ensured, 0);
    EXPECT_TRUE(clock.sleeps().empty());
    testing::runToEnd(last.move(-2));
    EXPECT_EQ(last.index(), 0);
    EXPECT_EQ(last.currentPhoto(), photo(0));
}

TEST(ViewerSequenceTests, AnEmptiedListKeepsShowingTheLastPhoto) {
    HandClock clock;
    PagedList list(3);
    RemoteViewerSequence sequence(list.source(), 1, photo(1), clock.time());
    list.loaded.clear();
    list.total = 0;
    EXPECT_EQ(sequence.currentPhoto(), photo(1));
    EXPECT_FALSE(sequence.canMoveForward());
    // Stepping back stays possible while the total has shrunk below the index.
    list.arrive(2);
    testing::runToEnd(sequence.move(-1));
    EXPECT_EQ(sequence.index(), 0);
    list.total = 9;
    EXPECT_TRUE(sequence.canMoveForward());
}

TEST(ViewerSequenceTests, AStepOfNothingRefreshesTheShownPhotoQuietly) {
    HandClock clock;
    PagedList list(3);
    RemoteViewerSequence sequence(list.source(), 1, photo(1), clock.time());
    QSignalSpy index(&sequence, &RemoteViewerSequence::indexChanged);
    QSignalSpy fallback(&sequence, &RemoteViewerSequence::fallbackChanged);
    list.loaded[1].fileName = "renamed.jpg";
    testing::runToEnd(sequence.move(0));
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(fallback.count(), 1);
    EXPECT_EQ(sequence.fallback().fileName, "renamed.jpg");
    // The photo now equals the one held, so a second refresh signals nothing.
    testing::runToEnd(sequence.move(0));
    EXPECT_EQ(fallback.count(), 1);
}

TEST(ViewerSequenceTests, EveryOpeningIsItsOwnContext) {
    RemoteViewerContext first, second;
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.id.isNull());
}

}  // namespace
}  // namespace pax
