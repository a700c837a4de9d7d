#pragma once

// What the request dispatcher needs of the host model: the state that lasts
// between requests (the hidden-photo cache), the owner's overrides, the
// host-wide budgets, and the scope whose end ends every request's work. The
// host model implements it; the dispatcher is built per request over the
// library store and this.
//
// Main thread only, like the model.

#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pax {

class AsyncLimiter;
class TaskScope;
class RemoteMediaServices;
class RemoteSearchSnapshotStore;
struct Photo;

// The last computation of the photos hidden from searches: the hidden
// archives in library order, the library revision it was read at, the ids.
struct HiddenIDCache {
    std::vector<std::int64_t> archives;
    std::int64_t revision = 0;
    std::shared_ptr<const std::unordered_set<std::int64_t>> ids;
};

// Photo id to stored preview bytes (JPEG, HEIC, HEIF or AVIF).
using PreviewTable = std::unordered_map<std::int64_t, std::vector<std::uint8_t>>;

// Why previews could not be made decodable for a device.
class PreviewDeliveryError : public Error {
public:
    enum class Kind { tooLarge, unsupportedOrInvalidImage };
    explicit PreviewDeliveryError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class RemoteHostServices {
public:
    virtual ~RemoteHostServices() = default;

    // The services' own work; once it is cancelled (the services going) every
    // dispatcher over them ends its work at the next wait.
    virtual TaskScope& taskScope() const = 0;

    // Absent until the first computation; only the dispatcher writes it.
    virtual std::optional<HiddenIDCache>& hiddenIDCache() = 0;
    // Absent: search hits are ordered as the device asks; false: they stay in
    // relevance order; true: as asked.
    virtual std::optional<bool> searchSortOverride() const = 0;
    // A file standing in for a photo's original; nothing in normal operation.
    virtual std::optional<std::string> playbackSourceOverride(const Photo& photo) const = 0;
    // The devices' search snapshots; nothing while the host cannot keep them.
    virtual RemoteSearchSnapshotStore* searchSnapshots() = 0;
    // Playback conversions and clip descriptions; nothing while the host has none.
    virtual RemoteMediaServices* media() = 0;
    // At most two renders at once, host-wide, first come first served.
    virtual AsyncLimiter& renderBudget() = 0;
    // The same ids with bytes the device decodes: JPEG, HEIC and HEIF as they
    // are, AVIF as it is when accepted and as JPEG otherwise. Throws
    // PreviewDeliveryError (one preview or the total over 16 MiB, bytes of no
    // such image), the JPEG conversion's error or CancelledError, once
    // `cancellation` fires, at the next preview.
    virtual QCoro::Task<PreviewTable> compatiblePreviews(PreviewTable previews, bool acceptsAVIF,
                                                         CancellationToken cancellation) = 0;
    // Photos per folder of an archive, each folder counting everything below
    // it, computed once per library revision; nothing when they cannot be read.
    virtual QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> folderCounts(
        std::int64_t archiveID) = 0;
};

}  // namespace pax
