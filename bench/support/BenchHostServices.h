#pragma once

// What the host's request dispatcher needs of the host model, for the
// benchmarks that run the dispatcher over a library: no hidden photos cached
// yet, previews handed on as stored, no playback conversions or clip
// descriptions, no folder counts.

#include "Platform/AsyncLimiter.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"

#include <map>
#include <optional>
#include <string>

namespace pax::bench {

class BenchHostServices final : public RemoteHostServices {
public:
    TaskScope& taskScope() const override { return tasks; }
    std::optional<HiddenIDCache>& hiddenIDCache() override { return cache; }
    std::optional<bool> searchSortOverride() const override { return std::nullopt; }
    std::optional<std::string> playbackSourceOverride(const Photo&) const override { return std::nullopt; }
    AsyncLimiter& renderBudget() override { return budget; }
    RemoteSearchSnapshotStore* searchSnapshots() override { return &snapshots; }
    RemoteMediaServices* media() override { return nullptr; }
    QCoro::Task<PreviewTable> compatiblePreviews(PreviewTable previews, bool, CancellationToken) override {
        co_return previews;
    }
    QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> folderCounts(std::int64_t) override {
        co_return std::nullopt;
    }
    std::optional<HiddenIDCache> cache;
    AsyncLimiter budget{2};
    RemoteSearchSnapshotStore snapshots;
    mutable TaskScope tasks;
};

}  // namespace pax::bench
