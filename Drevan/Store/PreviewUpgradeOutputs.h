#pragma once

// The preview upgrade's `makeOutput` hook: reads a photo's original (a file of
// a folder archive under its saved access, or a photo-library asset), has the
// new AVIF preview made off the main thread at low priority, and gives it back
// only when the original and the record are still exactly what they were when
// the work began. Whatever cannot be done now gives none; the pass then
// defers the photo. Errors of access, file examination, decoding and encoding
// are handed on (the pass counts them as failed); cancellation comes out as
// CancelledError.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Cancellation.h"
#include "Previews/PreviewUpgradeCoordinator.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class AppDatabase;
class PreviewUpgradePhotoSource;

// What the hook reads of the library store; main thread only. The hook holds
// it weakly: once it is gone every answer is none.
class PreviewUpgradeOutputContext {
public:
    virtual ~PreviewUpgradeOutputContext() = default;
    // The gate that lets the upgrade run or go on.
    virtual bool canRunPreviewUpgrade() const = 0;
    virtual std::shared_ptr<AppDatabase> database() const = 0;
    virtual std::vector<Archive> archives() const = 0;
    virtual std::set<std::int64_t> offlineArchiveIDs() const = 0;
    virtual std::set<std::int64_t> playbackReachableArchiveIDs() const = 0;
    virtual std::set<std::int64_t> needsRelinkArchiveIDs() const = 0;
    virtual std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const = 0;
};

namespace PreviewUpgradeOutputs {

// Ends on the main thread. `generator` is the run's upgrade generator (an AVIF
// stored-preview policy).
QCoro::Task<std::optional<PreviewUpgradeOutput>> makeOutput(
    std::weak_ptr<PreviewUpgradeOutputContext> context, PreviewGenerator generator,
    PreviewUpgradeCandidate candidate, CancellationToken cancellation);

// The blocking work behind the two kinds of original; run off the main thread.
std::optional<PreviewUpgradeOutput> upgradeOutputFromArchiveFile(const Blob& rootBookmark, const Photo& photo,
                                                                 const PreviewGenerator& generator,
                                                                 const CancellationToken& cancellation);
std::optional<Blob> upgradePreviewDataFromLocalVideo(const std::filesystem::path& file, double seconds,
                                                     const PreviewGenerator& generator,
                                                     const CancellationToken& cancellation);

// Tests only: runs after a preview was made from a file and before the file is
// examined again. Empty restores nothing-in-between.
void setAfterPreviewMadeForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace PreviewUpgradeOutputs
}  // namespace pax
