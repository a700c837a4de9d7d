/*
 * Checks how ViewerNavigation steps through a long list of photos while loading it in blocks.
 * FakeList stands for the list and records each range it is asked for, so a test can tell a move
 * served from the cache from one that loaded. Photos are built from their position, which makes a
 * shift by one visible in a plain comparison. Where a test has to act in the middle of a load, a
 * Gate holds the loader until its signal is emitted, and runToEnd carries the move to its result.
 */
#include "Store/ViewerNavigation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroSignal>
#include <QSignalSpy>

#include <utility>

namespace pax {
namespace {

using testing::runToEnd;

// Position 52 gives id 1052 and IMG_52.jpg, so comparing with photoAt(52) proves which position is
// shown.
Photo photoAt(std::int64_t position) {
    Photo photo;
    photo.id = 1000 + position;
    photo.fileName = "IMG_" + std::to_string(position) + ".jpg";
    return photo;
}

// A list of `count` positions; `vanished` positions read as holes.
struct FakeList {
    FakeList(std::int64_t count, std::set<std::int64_t> vanished)
        : count(count), vanished(std::move(vanished)) {}
    std::int64_t count;
    std::set<std::int64_t> vanished;
    // The ranges asked for as (start, end), with the end not included.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::int64_t extra = 0;  // photos returned beyond the range
    bool empty = false;

    // The loader keeps a pointer to this list, so the list has to outlive every load.
    ViewerNavigation::Loader loader() {
        return
            [this](std::int64_t start, std::int64_t end) -> QCoro::Task<std::vector<std::optional<Photo>>> {
                // Recorded before the check for `empty`, so a load that returns nothing still
                // counts as a call.
                calls.emplace_back(start, end);
                std::vector<std::optional<Photo>> out;
                if (empty) co_return out;
                // A vanished position still takes up its slot, so entry i of the result belongs to
                // position start + i.
                for (std::int64_t p = start; p < end + extra; ++p)
                    out.push_back(vanished.count(p) ? std::nullopt : std::optional<Photo>(photoAt(p)));
                co_return out;
            };
    }
};

// Fills 48 photos on either side of the tapped one, cut at the ends of the list: tapped 100 of 500
// gives positions 52 to 148.
std::map<std::int64_t, Photo> openerFill(std::int64_t tapped, std::int64_t count) {
    std::map<std::int64_t, Photo> cached;
    for (std::int64_t p = std::max<std::int64_t>(0, tapped - 48); p < std::min(tapped + 49, count); ++p)
        cached.emplace(p, photoAt(p));
    return cached;
}

TEST(ViewerNavigationTests, EndsOfTheListRefuseWithoutFetching) {
    struct Case {
        std::int64_t count, index, offset;
    };
    for (const Case c : {Case{1, 0, -1}, Case{1, 0, 1}, Case{10, 0, -1}, Case{10, 9, 1}}) {
        FakeList list(c.count, {});
        auto nav = ViewerNavigation::make(c.count, c.index, photoAt(c.index), {}, list.loader());
        EXPECT_FALSE(runToEnd(nav->move(c.offset))) << c.count << " " << c.index << " " << c.offset;
        EXPECT_EQ(nav->index(), c.index);
        // No call shows that the refusal comes from the bounds and not from a load that found
        // nothing.
        EXPECT_TRUE(list.calls.empty());
    }
    auto single = ViewerNavigation::make(1, 0, photoAt(0), {}, FakeList(1, {}).loader());
    EXPECT_FALSE(single->canMoveForward());
    EXPECT_FALSE(single->canMoveBack());
}

TEST(ViewerNavigationTests, FetchesTheBlockThatHoldsTheTarget) {
    struct Case {
        std::int64_t count, index, offset, start, end;
    };
    // Blocks start at multiples of 48. Target 48 loads 48 up to 96, or up to 60 when the list ends
    // there; target 47 lies in the block before and loads 0 up to 48.
    for (const Case c : {Case{200, 47, 1, 48, 96}, Case{60, 47, 1, 48, 60}, Case{200, 48, -1, 0, 48}}) {
        FakeList list(c.count, {});
        auto nav = ViewerNavigation::make(c.count, c.index, photoAt(c.index), {}, list.loader());
        ASSERT_TRUE(runToEnd(nav->move(c.offset)));
        ASSERT_EQ(list.calls.size(), 1u);
        EXPECT_EQ(list.calls[0], std::make_pair(c.start, c.end));
        EXPECT_EQ(nav->index(), c.index + c.offset);
        EXPECT_EQ(nav->current(), photoAt(c.index + c.offset));
        EXPECT_FALSE(nav->isLoading());
    }
}

TEST(ViewerNavigationTests, OpenerFillNeedsNoFetch) {
    FakeList list(500, {});
    auto nav = ViewerNavigation::make(500, 100, photoAt(100), openerFill(100, 500), list.loader());
    // The 48 moves end at 148, the last position filled in. The next one goes to 149 and costs the
    // single load.
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(runToEnd(nav->move(1)));
    EXPECT_TRUE(list.calls.empty());
    EXPECT_TRUE(runToEnd(nav->move(1)));
    EXPECT_EQ(list.calls.size(), 1u);
    EXPECT_EQ(nav->index(), 149);
}

// A record that vanished between opening and stepping leaves a hole: the
// photos after it keep their positions and the move steps over the hole.
TEST(ViewerNavigationTests, HolesKeepPositionsAndAreSteppedOver) {
    FakeList list(200, {50, 51});
    auto nav = ViewerNavigation::make(200, 49, photoAt(49), {}, list.loader());
    // The target 50 and its neighbour 51 are holes, so one move goes from 49 to 52.
    ASSERT_TRUE(runToEnd(nav->move(1)));
    EXPECT_EQ(nav->index(), 52);
    EXPECT_EQ(nav->current(), photoAt(52));  // "53 of 200" names the photo at 52
    ASSERT_TRUE(runToEnd(nav->move(1)));
    EXPECT_EQ(nav->current(), photoAt(53));
    // The block's last position loads too: no shift lost it.
    for (int i = 0; i < 42; ++i) ASSERT_TRUE(runToEnd(nav->move(1)));
    // 42 moves from 53 reach 95, the last position of the block from 48 up to 96.
    EXPECT_EQ(nav->index(), 95);
    EXPECT_EQ(nav->current(), photoAt(95));
    // Back over the hole.
    auto back = ViewerNavigation::make(200, 52, photoAt(52), {}, list.loader());
    ASSERT_TRUE(runToEnd(back->move(-1)));
    EXPECT_EQ(back->index(), 49);
}

TEST(ViewerNavigationTests, HoleAtTheEndOfTheListRefuses) {
    FakeList list(10, {9});
    auto nav = ViewerNavigation::make(10, 8, photoAt(8), {}, list.loader());
    QSignalSpy indexSpy(nav.get(), &ViewerNavigation::indexChanged);
    // Position 9 is the last one and a hole, so there is nothing to land on and the index must not
    // move even for a moment.
    EXPECT_FALSE(runToEnd(nav->move(1)));
    EXPECT_EQ(nav->index(), 8);
    EXPECT_EQ(indexSpy.count(), 0);
}

TEST(ViewerNavigationTests, EmptyOrShortLoadStaysAndRetries) {
    FakeList list(100, {});
    list.empty = true;
    auto nav = ViewerNavigation::make(100, 47, photoAt(47), {}, list.loader());
    QSignalSpy loadingSpy(nav.get(), &ViewerNavigation::isLoadingChanged);
    EXPECT_FALSE(runToEnd(nav->move(1)));
    EXPECT_FALSE(nav->isLoading());
    // One change when the load starts and one when it ends, also when it brings nothing.
    EXPECT_EQ(loadingSpy.count(), 2);
    EXPECT_EQ(nav->index(), 47);
    list.empty = false;
    // An empty result must not mark the block as loaded, so the same move asks for it a second
    // time.
    EXPECT_TRUE(runToEnd(nav->move(1)));
    EXPECT_EQ(list.calls.size(), 2u);
}

TEST(ViewerNavigationTests, ExtraPhotosBeyondTheBlockAreNotCached) {
    FakeList list(200, {});
    // The load for 48 up to 96 now returns 53 photos; those from 96 to 100 were not asked for and
    // must be dropped.
    list.extra = 5;
    auto nav = ViewerNavigation::make(200, 47, photoAt(47), {}, list.loader());
    ASSERT_TRUE(runToEnd(nav->move(1)));
    EXPECT_FALSE(nav->cached().count(96));
    EXPECT_TRUE(nav->cached().count(95));
}

// A signal that a loader can wait for, which lets a test choose when the load goes on. As the
// class is declared in a .cpp file, its Q_OBJECT code comes in through the .moc include at the
// end.
struct Gate : QObject {
    Q_OBJECT
public:
    Q_SIGNAL void opened();
};

TEST(ViewerNavigationTests, MoveDuringALoadIsRefused) {
    Gate gate;
    int calls = 0;
    auto loader = [&](std::int64_t start,
                      std::int64_t end) -> QCoro::Task<std::vector<std::optional<Photo>>> {
        ++calls;
        co_await qCoro(&gate, &Gate::opened);
        std::vector<std::optional<Photo>> out;
        for (auto p = start; p < end; ++p) out.push_back(photoAt(p));
        co_return out;
    };
    auto nav = ViewerNavigation::make(200, 47, photoAt(47), {}, loader);
    // A QCoro task starts running at once, so by the time move() returns it is already suspended
    // at the gate and loading.
    auto first = nav->move(1);
    EXPECT_TRUE(nav->isLoading());
    EXPECT_FALSE(nav->canMoveForward());
    // The gate is still shut, so these moves can finish only by being refused, not by waiting for
    // the load.
    EXPECT_FALSE(runToEnd(nav->move(1)));
    EXPECT_FALSE(runToEnd(nav->move(-1)));
    EXPECT_EQ(nav->index(), 47);
    // Queued, so the signal comes from the event loop once the test is waiting there for the first
    // move.
    QMetaObject::invokeMethod(
        &gate, [&] { Q_EMIT gate.opened(); }, Qt::QueuedConnection);
    EXPECT_TRUE(runToEnd(std::move(first)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nav->index(), 48);
}

TEST(ViewerNavigationTests, CacheTrimsPast288ToTheWindow) {
    // 288 cached: nothing removed.
    std::map<std::int64_t, Photo> cached;
    for (std::int64_t p = 0; p < 288; ++p) cached.emplace(p, photoAt(p));
    FakeList list(1000, {});
    auto exact = ViewerNavigation::make(1000, 0, photoAt(0), cached, list.loader());
    ASSERT_EQ(exact->cached().size(), 288u);
    // A cache of exactly 288 is still allowed; trimming starts above it.
    ASSERT_TRUE(runToEnd(exact->move(1)));
    EXPECT_EQ(exact->cached().size(), 288u);

    cached.clear();
    for (std::int64_t p = 0; p < 400; ++p) cached.emplace(p, photoAt(p));
    auto nav = ViewerNavigation::make(1000, 10, photoAt(10), cached, list.loader());
    ASSERT_TRUE(runToEnd(nav->move(1)));
    // After the move to 11, positions up to 144 away stay: 11 before it, itself and 144 after it,
    // 156 of the 400.
    EXPECT_EQ(nav->cached().size(), 11u + 1u + 144u);
    for (const auto& [p, photo] : nav->cached()) EXPECT_LE(std::llabs(p - 11), 144);
    EXPECT_EQ(nav->cached().at(11), photoAt(11));
}

TEST(ViewerNavigationTests, EqualPhotoChangesIndexButNotCurrent) {
    // Two positions hold equal photos, and both are cached, so no loader is needed.
    std::map<std::int64_t, Photo> cached{{0, photoAt(5)}, {1, photoAt(5)}};
    auto nav = ViewerNavigation::make(2, 0, photoAt(5), cached, {});
    QSignalSpy indexSpy(nav.get(), &ViewerNavigation::indexChanged);
    QSignalSpy currentSpy(nav.get(), &ViewerNavigation::currentChanged);
    ASSERT_TRUE(runToEnd(nav->move(1)));
    EXPECT_EQ(indexSpy.count(), 1);
    EXPECT_EQ(currentSpy.count(), 0);
    Photo other = photoAt(5);
    // The comparison covers more than the id: one differing field is enough to signal a new
    // current photo.
    other.iso = 100;  // differs in one field
    auto second = ViewerNavigation::make(2, 0, photoAt(5), {{1, other}}, {});
    QSignalSpy secondSpy(second.get(), &ViewerNavigation::currentChanged);
    ASSERT_TRUE(runToEnd(second->move(1)));
    EXPECT_EQ(secondSpy.count(), 1);
}

TEST(ViewerNavigationTests, ClosingDuringALoadIsSafe) {
    Gate gate;
    auto loader = [&](std::int64_t, std::int64_t) -> QCoro::Task<std::vector<std::optional<Photo>>> {
        co_await qCoro(&gate, &Gate::opened);
        co_return std::vector<std::optional<Photo>>{};
    };
    auto nav = ViewerNavigation::make(200, 47, photoAt(47), {}, loader);
    auto pending = nav->move(1);
    std::weak_ptr<ViewerNavigation> weak = nav;
    // Drops the last owner outside the suspended move.
    nav.reset();
    EXPECT_FALSE(weak.expired());  // the move holds it
    QMetaObject::invokeMethod(
        &gate, [&] { Q_EMIT gate.opened(); }, Qt::QueuedConnection);
    EXPECT_FALSE(runToEnd(std::move(pending)));
    // Once the move has ended, nothing may keep the object alive.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace pax

#include "ViewerNavigationTests.moc"
