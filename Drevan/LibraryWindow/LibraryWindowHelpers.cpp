/*
 * Stateless rules for text, paging and sidebar width, plus a small recogniser for history swipes.
 * A swipe is judged from sums kept between scroll events: a gesture must start with began, gathers
 * movement, and yields a step only when it ends. System swipes bypass those sums.
 */
#include "LibraryWindow/LibraryWindowHelpers.h"

#include "Platform/ByteCount.h"
#include "Sources/ArchiveTree.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>

#include <cmath>

namespace pax {

QString countWithNoun(std::int64_t count, const QString& singular, const QString& plural) {
    return formattedCount(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

QString formattedCountsLine(std::int64_t photos, std::int64_t videos, std::optional<std::int64_t> sizeBytes) {
    QStringList parts{countWithNoun(photos, QStringLiteral("photo"), QStringLiteral("photos"))};
    if (videos > 0) parts << countWithNoun(videos, QStringLiteral("video"), QStringLiteral("videos"));
    if (sizeBytes) parts << formattedByteCount(*sizeBytes);
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<std::pair<std::int64_t, std::int64_t>> browsePageRange(std::int64_t index, std::int64_t total,
                                                                     std::int64_t pageSize) {
    if (index < 0 || index >= total || pageSize <= 0) return std::nullopt;
    // Integer division rounds down to the page boundary: index 250 of 260 with pages of 100 gives
    // start 200, and the end is cut from 300 to 260.
    const std::int64_t start = pageSize * (index / pageSize);
    return std::pair{start, std::min(start + pageSize, total)};
}

double restoredSidebarWidth(std::optional<double> stored) {
    const double width = stored && std::isfinite(*stored) ? *stored : sidebarDefaultWidth;
    return std::min(std::max(width, sidebarMinimumWidth), sidebarMaximumWidth);
}

bool shouldSaveSidebarWidth(double measured, double saved) {
    if (!std::isfinite(measured)) return false;
    if (measured < sidebarMinimumWidth || measured > sidebarMaximumWidth) return false;
    // A saved width that is not finite is replaced by whichever valid width is measured; otherwise
    // changes of half a unit or less are ignored.
    return !std::isfinite(saved) || std::abs(measured - saved) > 0.5;
}

HistorySwipe::Step HistorySwipe::scroll(Phase phase, bool momentum, double dx, double dy,
                                        bool overEligibleTarget) {
    if (phase == Phase::began) {
        horizontal = 0;
        vertical = 0;
        eligible = overEligibleTarget;
    }
    if (!eligible || phase == Phase::none) return Step::none;
    if (!momentum) {
        // Horizontal movement keeps its sign, so going back cancels out, while vertical movement
        // adds up in both directions.
        horizontal += dx;
        vertical += std::abs(dy);
    }
    if (phase == Phase::cancelled) {
        eligible = false;
        return Step::none;
    }
    if (phase != Phase::ended) return Step::none;
    eligible = false;
    // With 90 across, 40 of vertical movement passes (80 < 90) and 50 fails (100 > 90).
    if (std::abs(horizontal) >= threshold && 2 * vertical < std::abs(horizontal))
        return horizontal > 0 ? Step::back : Step::forward;
    return Step::none;
}

HistorySwipe::Step HistorySwipe::swipe(double dx, double dy, bool overEligibleTarget) {
    if (!overEligibleTarget || dx == 0 || std::abs(dx) <= std::abs(dy)) return Step::none;
    return dx > 0 ? Step::back : Step::forward;
}

}  // namespace pax
