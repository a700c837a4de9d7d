#pragma once

// Small rules the window's views share with the grid and the remote browser:
// the counts line of an archive, the page around a position, the stored
// sidebar width, and when a trackpad gesture is a step through the history.
// (Pages to unload after a page arrives: BrowseSeekCache::pagesBeyondRadius.)

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace pax {

// "1,234 photos · 3 videos · 1.2 GB": photos always, videos from one on, the
// size when given (SI units).
// The count with its noun, singular for exactly one: "1 video", "2 videos".
QString countWithNoun(std::int64_t count, const QString& singular, const QString& plural);

QString formattedCountsLine(std::int64_t photos, std::int64_t videos, std::optional<std::int64_t> sizeBytes);

// The page [start, end) of a paged list that holds `index`; none outside the list.
std::optional<std::pair<std::int64_t, std::int64_t>> browsePageRange(std::int64_t index, std::int64_t total,
                                                                     std::int64_t pageSize);

// The sidebar's width bounds and the width a window starts with.
inline constexpr double sidebarMinimumWidth = 224;
inline constexpr double sidebarMaximumWidth = 520;
inline constexpr double sidebarDefaultWidth = 260;

// The width a stored value puts back: not finite → the default, then clamped.
double restoredSidebarWidth(std::optional<double> stored);
// Whether a measured width is worth saving over the saved one.
bool shouldSaveSidebarWidth(double measured, double saved);

// One horizontal trackpad gesture, fed event by event.
struct HistorySwipe {
    enum class Step { none, back, forward };
    enum class Phase { none, began, changed, ended, cancelled };

    double horizontal = 0;
    double vertical = 0;
    bool eligible = false;

    // A scroll event. `overEligibleTarget` is only read at the start of a
    // gesture; momentum events never count and phase-less wheels never begin.
    Step scroll(Phase phase, bool momentum, double dx, double dy, bool overEligibleTarget);
    // A system swipe: decided at once, leaving the scroll sums alone.
    static Step swipe(double dx, double dy, bool overEligibleTarget);

    static constexpr double threshold = 80;
};

}  // namespace pax
