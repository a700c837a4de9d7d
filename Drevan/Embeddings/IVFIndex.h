#pragma once

#include "Platform/Cancellation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace pax {

// Inverted-file index over a matrix of half-precision rows: unit-length
// centroids and, per cluster, the row numbers assigned to it. A probe scores
// the query against the centroids, then only the rows of the closest clusters.
// A plain value; every operation is a pure function of its arguments.
struct IVFIndex {
    std::int64_t dim = 0;
    std::int64_t clusterCount = 0;
    std::vector<float> centroids;                  // clusterCount × dim
    std::vector<std::vector<std::int32_t>> lists;  // clusterCount lists of row numbers

    // The "IVF1" magic as stored: bytes 0x31 0x46 0x56 0x49.
    static constexpr std::uint32_t magic = 0x49564631;

    static std::int64_t automaticClusterCount(std::int64_t rowCount);
    static std::int64_t standardProbeCount(std::int64_t clusterCount);

    // `rows`: rowCount × dim half-precision values (raw bits), row after row; rowCount ≥ 1.
    static IVFIndex build(const std::uint16_t* rows, std::int64_t rowCount, std::int64_t dim,
                          std::int64_t requestedCount, bool automatic, int rounds,
                          std::int64_t trainingLimit);

    // Every row 0 … rowCount − 1 in exactly one list, and the shapes agree.
    bool isValid(std::int64_t rowCount) const;

    std::vector<std::uint8_t> encodeBlock() const;
    static std::optional<IVFIndex> parseBlock(std::span<const std::uint8_t> bytes);
    // The XML property-list form keyed by field name; read as a fallback only.
    static std::optional<IVFIndex> parsePropertyList(std::span<const std::uint8_t> bytes);

    using RowFilter = std::function<bool(std::int32_t row)>;
    using HitConsumer = std::function<void(std::int32_t row, float score)>;
    // Scores the rows of the `probeCount` best clusters and reports each accepted
    // row; stops early, with only what was reported, when `token` is cancelled.
    void probe(const std::uint16_t* rows, std::span<const float> query, std::int64_t probeCount,
               const RowFilter& filter, const HitConsumer& consumer,
               const CancellationToken& token = {}) const;

    // The clusters a probe visits, best first (exposed for tests and benchmarks).
    std::vector<std::int64_t> probeSet(std::span<const float> query, std::int64_t probeCount) const;

    friend bool operator==(const IVFIndex&, const IVFIndex&) = default;
};

}  // namespace pax
