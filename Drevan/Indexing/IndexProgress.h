#pragma once

// The value an indexing run streams to whoever watches it, the six reasons a
// file can fail with their counted texts, and the smoothed throughput meter.
// Plain values without locks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pax {

enum class IndexFailureReason {
    preview,
    missingVideoMetadata,
    unreadableVideo,
    timedOut,
    decoderUnavailable,
    other
};

namespace IndexFailureReasons {
std::string_view rawValue(IndexFailureReason reason);
std::optional<IndexFailureReason> fromRawValue(std::string_view raw);
IndexFailureReason classify(std::string_view text);
// "3 previews couldn't be created", "1 unreadable video", ...
std::string countText(IndexFailureReason reason, std::int64_t count);
}  // namespace IndexFailureReasons

struct IndexPhase {
    enum class Kind { idle, scanning, processing, finalizing, paused, completed, cancelled, failed };
    Kind kind = Kind::idle;
    std::string message;  // only for failed

    static IndexPhase failed(std::string message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const IndexPhase& other) const {
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
    bool isTerminal() const {
        return kind == Kind::completed || kind == Kind::cancelled || kind == Kind::failed;
    }
};

struct IndexProgress {
    IndexPhase phase;
    bool isDiscovering = false;
    std::int64_t filesDiscovered = 0;
    std::int64_t filesIndexed = 0;
    std::int64_t filesIndexedAtStart = 0;
    std::int64_t bytesDiscovered = 0;
    std::int64_t filesProcessed = 0;
    std::int64_t filesFailed = 0;
    std::optional<std::string> lastFailureMessage;
    std::map<IndexFailureReason, std::int64_t> failureReasonCounts;
    bool brawDecoderUnavailable = false;
    // Paused, and every file already started has finished.
    bool isDrained = false;
    // Paused by the run itself: its results found the disk full. Cleared on resume.
    bool stoppedOnFullDisk = false;
    // The catalogue's count at the start, replaced by the regrouping's at the end.
    std::int64_t duplicatesFound = 0;
    std::int64_t previewBytes = 0;
    double filesPerSecond = 0;
    double bytesPerSecond = 0;
    std::optional<double> etaSeconds;
    std::optional<std::string> currentFileName;
    std::int64_t skippedFolders = 0;
    bool needsRelink = false;

    bool operator==(const IndexProgress&) const = default;

    void recordFailure(const std::string& message);
    // One line: the three largest reasons and the rest summed, or the last message.
    std::optional<std::string> failureSummary() const;
};

struct ThroughputMeter {
    double alpha = 0.35;
    double minInterval = 0.1;
    std::optional<double> lastTime;
    std::int64_t lastCount = 0;
    std::int64_t lastBytes = 0;
    double filesPerSecond = 0;
    double bytesPerSecond = 0;

    // Cumulative counts at `time` seconds since the run started.
    void sample(std::int64_t count, std::int64_t bytes, double time);
};

}  // namespace pax
