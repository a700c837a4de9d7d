#pragma once

// Types of the stack grouping run: the report, the frames that burst grouping
// chains, duplicate keys and the disjoint-set forest both groupings use.

#include "Platform/Date.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace pax {

// A whole-archive regrouping of an archive with more still photos than this runs
// in write transactions of about a quarter of it each, so that other writers are
// not held up for seconds. Tests lower it.
extern std::atomic<std::int64_t> stackGroupingBatchThreshold;
// Tests only: called between two batches of a batched run, while no batch
// holds the writer. Set it before the run, clear it after.
extern std::function<void()> stackGroupingBetweenBatches;

struct StackGroupingReport {
    std::int64_t duplicates = 0;
    std::int64_t metadataRows = 0;
    bool incremental = false;
    friend bool operator==(const StackGroupingReport&, const StackGroupingReport&) = default;
};

// The policy a committing run recorded in its fingerprint.
struct GroupingFingerprint {
    float cosineThreshold = 0;
    double timeWindowSeconds = 0;
    bool groupBursts = false;
    friend bool operator==(const GroupingFingerprint&, const GroupingFingerprint&) = default;
};

// What groupDuplicates hands back to the run.
struct DuplicateGroupingResult {
    std::int64_t total = 0;
    std::int64_t rowsRead = 0;
    bool incremental = false;
};

// Size, perceptual hash and extension (as stored, case included) of a still.
struct DuplicateKey {
    std::int64_t fileSize = 0;
    std::int64_t perceptualHash = 0;
    std::string fileExtension;
    auto operator<=>(const DuplicateKey&) const = default;
};

// One still as burst grouping sees it.
struct StackFrame {
    std::int64_t id = 0;
    std::optional<std::vector<float>> embedding;
    std::optional<Date> capturedAt;
    std::int64_t fileSize = 0;
    std::optional<std::int64_t> perceptualHash;
    std::optional<std::string> camera;
    std::string ext;
};

// Union-find over row positions; a component's root is its smallest position.
class DisjointSet {
public:
    explicit DisjointSet(std::size_t count = 0);
    std::size_t add();
    std::size_t find(std::size_t i);
    void unite(std::size_t a, std::size_t b);
    std::size_t size() const noexcept { return parent_.size(); }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace pax
