/*
 * Checks the library window's helpers: the counts line, the page of items around an index, the
 * sidebar width and the history step of a scroll gesture. The table tests loop over literal cases
 * and name the failing input in the message. Two tests carry state from one statement to the next.
 * The stored width goes through UserDefaults, so its checks depend on their order, and a
 * HistorySwipe collects a gesture's events until the gesture ends.
 */
#include "LibraryWindow/LibraryWindowHelpers.h"
#include "LibraryWindow/SidebarDividerWidth.h"
#include "Platform/UserDefaults.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace pax;

namespace {

// The expected texts use English separators, so a test that compares them holds one of these for
// its whole scope. The destructor sets the system locale, not whichever default was in force
// before.
struct EnglishLocale {
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(QLocale::system()); }
};

}  // namespace

TEST(WindowHelpersTests, CountsLines) {
    EnglishLocale english;
    struct Case {
        std::int64_t photos, videos;
        std::optional<std::int64_t> size;
        const char* line;
    };
    // Photos are named even at zero, while videos drop out at zero. A missing size leaves its part
    // out, but a size of 0 is still printed as "0 bytes".
    for (const Case& c :
         {Case{1234, 0, std::nullopt, "1,234 photos"}, Case{0, 3, std::nullopt, "0 photos · 3 videos"},
          Case{1, 1, 0, "1 photo · 1 video · 0 bytes"}, Case{0, 0, 1'200'000'000, "0 photos · 1.2 GB"},
          Case{5, 2, 950'000, "5 photos · 2 videos · 950 KB"},
          Case{2, 1, 157'000, "2 photos · 1 video · 157 KB"}})
        EXPECT_EQ(formattedCountsLine(c.photos, c.videos, c.size), QString::fromUtf8(c.line)) << c.line;
}

TEST(WindowHelpersTests, PageRanges) {
    using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::int64_t index, total, size;
        Range range;
    };
    // The range is half-open and cut off at the total. Index 999 with pages of 250 is on page 3,
    // giving 750 to 1000; index 1000 of 1001 starts a page that ends at 1001. An index outside 0
    // to total - 1, or a page size of 0, gives no range.
    for (const Case& c :
         {Case{0, 0, 250, std::nullopt}, Case{249, 1000, 250, std::pair{0, 250}},
          Case{999, 1000, 250, std::pair{750, 1000}}, Case{1000, 1001, 250, std::pair{1000, 1001}},
          Case{5, 10, 0, std::nullopt}, Case{-1, 10, 5, std::nullopt}, Case{10, 10, 5, std::nullopt}})
        EXPECT_EQ(browsePageRange(c.index, c.total, c.size), c.range) << c.index << " of " << c.total;
}

TEST(WindowHelpersTests, StoredWidthsArePutBackSoundAndOnlyRealMovesAreSaved) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Restore {
        std::optional<double> stored;
        double width;
    };
    // Finite widths are clamped to 224 to 520, so even 1e308 becomes 520. NaN, both infinities and
    // a missing value give the default of 260 instead of a limit.
    for (const Restore& r :
         {Restore{180, 224}, Restore{700, 520}, Restore{nan, 260}, Restore{inf, 260}, Restore{-inf, 260},
          Restore{std::nullopt, 260}, Restore{1e308, 520}, Restore{300.6, 300.6}})
        EXPECT_DOUBLE_EQ(restoredSidebarWidth(r.stored), r.width) << r.stored.value_or(-1);
    struct Save {
        double measured, saved;
        bool saves;
    };
    // A move of 0.4 is too small to save and one of 0.6 is enough. Measured widths outside the
    // limits are refused, not clamped, though 224 and 520 themselves count. A NaN already saved
    // must not block a good width.
    for (const Save& s :
         {Save{300.4, 300, false}, Save{300.6, 300, true}, Save{223.9, 300, false}, Save{520.1, 300, false},
          Save{224, 300, true}, Save{520, 300, true}, Save{nan, 300, false}, Save{260, nan, true}})
        EXPECT_EQ(shouldSaveSidebarWidth(s.measured, s.saved), s.saves) << s.measured << " over " << s.saved;
}

TEST(WindowHelpersTests, TheWindowStateSuiteKeepsOneWidthPerWindow) {
    UserDefaults suite{SidebarDividerWidth::suiteName};
    SidebarDividerWidth main;
    SidebarDividerWidth other;
    other.setWindowKey(QStringLiteral("second"));
    EXPECT_DOUBLE_EQ(main.restoredWidth(), 260);

    // Text that is no number falls back to the default, while numeric text is parsed and then
    // clamped.
    suite.setString("main/library.sidebarDividerWidth", "abc");
    EXPECT_DOUBLE_EQ(main.restoredWidth(), 260);
    suite.setString("main/library.sidebarDividerWidth", "1e308");
    EXPECT_DOUBLE_EQ(main.restoredWidth(), 520);

    suite.setDouble("main/library.sidebarDividerWidth", 300);
    SidebarDividerWidth fresh;
    EXPECT_FALSE(fresh.save(300.4));
    EXPECT_TRUE(fresh.save(300.6));
    // 520.5 lies past the upper limit, so nothing is written and the 300.6 saved before it is what
    // comes back.
    EXPECT_FALSE(fresh.save(519.0 + 1.5));
    EXPECT_DOUBLE_EQ(fresh.restoredWidth(), 300.6);
    EXPECT_DOUBLE_EQ(other.restoredWidth(), 260);
    EXPECT_TRUE(other.save(400));
    EXPECT_DOUBLE_EQ(fresh.restoredWidth(), 300.6);
}

TEST(WindowHelpersTests, ScrollGesturesStepOnceAtTheirEnd) {
    using Phase = HistorySwipe::Phase;
    using Step = HistorySwipe::Step;
    struct Event {
        Phase phase;
        // Movement of this one event, not the total since the gesture began.
        double dx, dy;
        bool momentum = false;
    };
    struct Case {
        const char* name;
        bool eligible;
        std::vector<Event> events;
        Step step;
    };
    // Horizontal movement must add up to 80: 30 + 50 steps, 40 + 39 does not. Vertical movement
    // adds up by size, not sign: 30 and -31 count as 61, and twice that exceeds 120, so no step;
    // with 59, twice is 118 and the step happens. Momentum events add nothing, which leaves 40 of
    // the 240 in that case.
    const std::vector<Case> cases{
        {"80 to the right",
         true,
         {{Phase::began, 30, 0}, {Phase::changed, 50, 5}, {Phase::ended, 0, 0}},
         Step::back},
        {"79", true, {{Phase::began, 40, 0}, {Phase::changed, 39, 0}, {Phase::ended, 0, 0}}, Step::none},
        {"120 with 61 up",
         true,
         {{Phase::began, 60, 30}, {Phase::changed, 60, -31}, {Phase::ended, 0, 0}},
         Step::none},
        {"120 with 59",
         true,
         {{Phase::began, 60, 30}, {Phase::changed, 60, 29}, {Phase::ended, 0, 0}},
         Step::back},
        {"to the left",
         true,
         {{Phase::began, -50, 0}, {Phase::changed, -50, 0}, {Phase::ended, 0, 0}},
         Step::forward},
        {"momentum never counts",
         true,
         {{Phase::began, 40, 0}, {Phase::changed, 200, 0, true}, {Phase::ended, 0, 0}},
         Step::none},
        {"cancelled",
         true,
         {{Phase::began, 50, 0}, {Phase::changed, 50, 0}, {Phase::cancelled, 50, 0}},
         Step::none},
        {"started over a text field", false, {{Phase::began, 90, 0}, {Phase::ended, 90, 0}}, Step::none},
        {"a wheel without phases", true, {{Phase::none, 200, 0}, {Phase::none, 200, 0}}, Step::none},
    };
    for (const auto& c : cases) {
        HistorySwipe swipe;
        Step last = Step::none;
        // Counting the steps as well as keeping the last one catches a gesture that fires twice
        // with the right result.
        int steps = 0;
        for (const auto& e : c.events) {
            const Step step = swipe.scroll(e.phase, e.momentum, e.dx, e.dy, c.eligible);
            if (step != Step::none) {
                last = step;
                ++steps;
            }
        }
        EXPECT_EQ(last, c.step) << c.name;
        EXPECT_LE(steps, 1) << c.name;
    }
    // A gesture that lost its end does not leak into the next one.
    HistorySwipe swipe;
    // If the 70 survived the second began, the 10 would bring it to 80 and the end would step
    // back.
    swipe.scroll(Phase::began, false, 70, 0, true);
    EXPECT_EQ(swipe.scroll(Phase::began, false, 10, 0, true), Step::none);
    EXPECT_EQ(swipe.scroll(Phase::ended, false, 0, 0, true), Step::none);
    // An ended phase without a gesture fires nothing.
    EXPECT_EQ(swipe.scroll(Phase::ended, false, 500, 0, true), Step::none);

    // A single swipe has no distance to reach: the sign of dx picks the direction. Equal
    // horizontal and vertical parts, no movement at all, or an ineligible place give no step.
    EXPECT_EQ(HistorySwipe::swipe(1, 0, true), Step::back);
    EXPECT_EQ(HistorySwipe::swipe(-1, 0.5, true), Step::forward);
    EXPECT_EQ(HistorySwipe::swipe(1, 1, true), Step::none);
    EXPECT_EQ(HistorySwipe::swipe(0, 0, true), Step::none);
    EXPECT_EQ(HistorySwipe::swipe(1, 0, false), Step::none);
}
