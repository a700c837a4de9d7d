/*
 * Turns free-text failure messages into counted reasons and a one-line summary, and turns
 * cumulative counts into smoothed rates. recordFailure() sends each message through classify() and
 * raises that reason's count; failureSummary() later sorts those counts and words them with
 * countText(). The meter is separate and carries its own state from one sample to the next.
 * Nothing here locks, so callers sharing a value between threads must guard it.
 */
#include "Indexing/IndexProgress.h"

#include <algorithm>
#include <vector>

namespace pax {

namespace IndexFailureReasons {

std::string_view rawValue(IndexFailureReason reason) {
    switch (reason) {
        case IndexFailureReason::preview:
            return "preview";
        case IndexFailureReason::missingVideoMetadata:
            return "missingVideoMetadata";
        case IndexFailureReason::unreadableVideo:
            return "unreadableVideo";
        case IndexFailureReason::timedOut:
            return "timedOut";
        case IndexFailureReason::decoderUnavailable:
            return "decoderUnavailable";
        case IndexFailureReason::other:
            return "other";
    }
    return "other";
}

std::optional<IndexFailureReason> fromRawValue(std::string_view raw) {
    // An enumerator left out of this list would still have a raw text, but that text would no
    // longer convert back.
    for (auto reason : {IndexFailureReason::preview, IndexFailureReason::missingVideoMetadata,
                        IndexFailureReason::unreadableVideo, IndexFailureReason::timedOut,
                        IndexFailureReason::decoderUnavailable, IndexFailureReason::other})
        if (rawValue(reason) == raw) return reason;
    return std::nullopt;
}

// The first match wins, so the order of the tests decides for texts that fit several: "Decoder
// timed out, file could not be read" counts as timedOut. The pieces must be written in lower case,
// since only the searched text is lowered.
IndexFailureReason classify(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters change, whatever the locale, so UTF-8 bytes in file names pass through
    // intact.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    auto has = [&](const char* piece) { return lower.find(piece) != std::string::npos; };
    if (has("cannotcreatethumbnail")) return IndexFailureReason::preview;
    if (has("moov atom not found")) return IndexFailureReason::missingVideoMetadata;
    if (has("timed out")) return IndexFailureReason::timedOut;
    if (has("decoder") && (has("missing") || has("requires"))) return IndexFailureReason::decoderUnavailable;
    if (has("no essence") || has("readable frames") || has("could not be read"))
        return IndexFailureReason::unreadableVideo;
    return IndexFailureReason::other;
}

std::string countText(IndexFailureReason reason, std::int64_t count) {
    const bool one = count == 1;
    std::string text = std::to_string(count);
    switch (reason) {
        case IndexFailureReason::preview:
            return text + " preview" + (one ? "" : "s") + " couldn't be created";
        case IndexFailureReason::missingVideoMetadata:
            return text + " video" + (one ? " is" : "s are") + " missing metadata";
        case IndexFailureReason::unreadableVideo:
            return text + " unreadable video" + (one ? "" : "s");
        case IndexFailureReason::timedOut:
            return text + " video read" + (one ? "" : "s") + " timed out";
        case IndexFailureReason::decoderUnavailable:
            return text + " video decoder" + (one ? " is" : "s are") + " unavailable";
        case IndexFailureReason::other:
            return text + " file" + (one ? "" : "s") + " couldn't be decoded";
    }
    return text;
}

}  // namespace IndexFailureReasons

// Leaves filesFailed untouched; that count is kept apart from the reasons.
void IndexProgress::recordFailure(const std::string& message) {
    lastFailureMessage = message;
    ++failureReasonCounts[IndexFailureReasons::classify(message)];
}

std::optional<std::string> IndexProgress::failureSummary() const {
    if (failureReasonCounts.empty()) return lastFailureMessage;
    std::vector<std::pair<IndexFailureReason, std::int64_t>> entries(failureReasonCounts.begin(),
                                                                     failureReasonCounts.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Equal counts fall back to the raw text, so the order on screen doesn't depend on how the
        // sort treats ties.
        if (a.second != b.second) return a.second > b.second;
        return IndexFailureReasons::rawValue(a.first) < IndexFailureReasons::rawValue(b.first);
    });
    std::string summary;
    for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
        if (i) summary += " \u00B7 ";
        summary += IndexFailureReasons::countText(entries[i].first, entries[i].second);
    }
    if (entries.size() > 3) {
        // With counts 5, 4, 2, 1 and 1, the first three get their own text and the line ends in "2
        // other failures".
        std::int64_t rest = 0;
        for (std::size_t i = 3; i < entries.size(); ++i) rest += entries[i].second;
        if (rest >= 1)
            summary += " \u00B7 " + std::to_string(rest) + " other failure" + (rest == 1 ? "" : "s");
    }
    return summary;
}

// The first call only sets the baseline; rates stay 0 until a second sample at least minInterval
// later.
void ThroughputMeter::sample(std::int64_t count, std::int64_t bytes, double time) {
    if (lastTime) {
        double dt = time - *lastTime;
        // Returns without moving the baseline, so the skipped files count in the next accepted
        // sample. The negated test also rejects a NaN interval.
        if (!(dt >= minInterval)) return;
        double rawFiles = static_cast<double>(count - lastCount) / dt;
        // A rate of 0 means nothing to smooth yet, so the raw value is taken whole. With alpha
        // 0.35, a rate of 10 followed by a raw 20 gives 7 + 6.5 = 13.5.
        filesPerSecond = filesPerSecond != 0 ? rawFiles * alpha + filesPerSecond * (1 - alpha) : rawFiles;
        double rawBytes = static_cast<double>(bytes - lastBytes) / dt;
        bytesPerSecond = bytesPerSecond != 0 ? rawBytes * alpha + bytesPerSecond * (1 - alpha) : rawBytes;
    }
    lastTime = time;
    lastCount = count;
    lastBytes = bytes;
}

}  // namespace pax
