#pragma once

// What a grid tile shows, decided in C++ so the view only draws: the values of
// a library record's tile, the video badge's duration text, the relevance
// percentage and the accessibility text.

#include "Database/Photo.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace pax {

struct GridTileValues {
    QString fileName;
    bool isVideo = false;
    std::optional<double> durationSeconds;
    bool isStacked = false;
    bool isPending = false;
    std::optional<float> score;
    bool selectionActive = false;
    bool isSelected = false;
    std::optional<bool> announcesStack;

    // The tile of a library record; stacks are drawn as stacks only when `stacksEnabled`.
    static GridTileValues of(const Photo& photo, std::optional<float> score, bool stacksEnabled,
                             bool selectionActive, bool isSelected);

    // "m:ss" of the video badge; empty when there is no usable duration.
    QString durationText() const;
    // The rounded percentage of `score`; none without a finite score.
    std::optional<std::int64_t> relevancePercent() const;
    // "87%", or empty.
    QString relevanceText() const;
    QString accessibilityText() const;
};

// "%d:%02d" of the duration rounded to whole seconds, halves away from zero;
// minutes are not folded into hours. Nothing for a duration that is not a
// finite, non-negative number of seconds a 64-bit count can hold.
std::optional<QString> formatDurationMinutesSeconds(double seconds);

// score × 100 rounded, halves away from zero, saturating at the 64-bit limits;
// nothing when the score is not finite.
std::optional<std::int64_t> relevancePercentage(float score);

}  // namespace pax
