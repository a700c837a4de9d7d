/*
 * Turns a photo record and the view's current state into the plain values a grid tile draws, then
 * formats them as badge, percentage and accessibility text. The formatting helpers answer with an
 * empty optional for numbers that cannot be shown, and the text methods turn that into an empty
 * string or leave the phrase out.
 */
#include "Browse/GridTile.h"

#include <cmath>
#include <limits>

namespace pax {

namespace {

// As a double this literal becomes 2^63, one more than the largest int64, so the checks use >= to
// keep that value away from the cast, which would be undefined.
constexpr double int64Limit = 9223372036854775807.0;

std::int64_t saturatingRound(double value) {
    const double rounded = std::round(value);
    if (rounded >= int64Limit) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -int64Limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<QString> formatDurationMinutesSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    const double rounded = std::round(seconds);
    if (rounded >= int64Limit) return std::nullopt;
    // Rounding comes before the split, so the seconds part stays below 60: 59.6 gives 1:00, not
    // 0:60, and 3725 gives 62:05.
    const auto whole = static_cast<std::int64_t>(rounded);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

std::optional<std::int64_t> relevancePercentage(float score) {
    if (!std::isfinite(score)) return std::nullopt;
    // A score of 0.875 becomes 87.5 and then 88.
    return saturatingRound(static_cast<double>(score) * 100.0);
}

GridTileValues GridTileValues::of(const Photo& photo, std::optional<float> score, bool stacksEnabled,
                                  bool selectionActive, bool isSelected) {
    GridTileValues values;
    values.fileName = QString::fromStdString(photo.fileName);
    values.isVideo = photo.videoTimeSeconds.has_value();
    values.durationSeconds = values.isVideo ? photo.durationSeconds() : std::nullopt;
    values.isStacked = stacksEnabled && photo.stackId.has_value() && !values.isVideo;
    values.isPending = photo.processingState != ProcessingState::complete;
    values.score = score;
    values.selectionActive = selectionActive;
    values.isSelected = isSelected;
    // A video's stack holds the frames taken from it, not photos shown as a stack.
    values.announcesStack = photo.stackId.has_value() && !values.isVideo;
    return values;
}

QString GridTileValues::durationText() const {
    if (!durationSeconds) return {};
    return formatDurationMinutesSeconds(*durationSeconds).value_or(QString());
}

std::optional<std::int64_t> GridTileValues::relevancePercent() const {
    if (!score) return std::nullopt;
    return relevancePercentage(*score);
}

QString GridTileValues::relevanceText() const {
    const auto percent = relevancePercent();
    return percent ? QString::number(*percent) + QLatin1Char('%') : QString();
}

QString GridTileValues::accessibilityText() const {
    QString text = fileName;
    if (const auto percent = relevancePercent())
        text += QStringLiteral(", ") + QString::number(*percent) + QStringLiteral(" percent match");
    // of() sets announcesStack even when stacks are switched off, so the text can name a stack the
    // tile does not draw; values built without it fall back to isStacked.
    if (announcesStack.value_or(isStacked)) text += QStringLiteral(", part of a stack");
    return text;
}

}  // namespace pax
