#pragma once

// Processes one catalogued file of an indexing run: previews and metadata
// through the preview generator, the perceptual hash, and the updated record.
// A value copied into every work item; it writes nothing itself. Work runs on
// one of two process-wide pools: "pipeline" (low priority) and
// "pipeline-boost" (normal priority, used while the user is idle).

#include "Database/Photo.h"
#include "Indexing/PerceptualHasher.h"
#include "Indexing/PreviewGenerator.h"
#include "Video/VideoFrames.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QThreadPool;

namespace pax {

struct ProcessedResult {
    Photo photo;
    std::optional<Blob> previewJPEG;
    bool didSucceed = false;
    std::optional<std::vector<VideoFrameRow>> videoFrames;
};

struct ProcessingPipeline {
    PreviewGenerator previewGenerator;
    PerceptualHasher hasher;
    bool ignoreNonCameraImages = false;
    bool sequentialRead = false;
    bool boosted = false;

    // Never throws: failures become a failed record with the error's text.
    ProcessedResult process(const Photo& photo, const std::filesystem::path& root, Date now) const;
    // Schedules process() on the boost or the normal pool and hands the result
    // to `completion` on that pool's thread, exactly once. Returns at once.
    void submit(std::function<void(ProcessedResult)> completion, Photo photo, std::filesystem::path root,
                Date now) const;

    static QThreadPool& normalPool();
    static QThreadPool& boostPool();
};

}  // namespace pax
