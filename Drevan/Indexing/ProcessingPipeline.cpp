/*
 * Turns one photo record and its file into an updated record, either directly or as a job on a
 * thread pool. The record is copied first, and it ends as failed, skipped or complete with the
 * same timestamp the caller passed in. A job works on its own copies of the pipeline, photo and
 * root, so nothing is shared with the submitting thread but what those copies refer to.
 */
#include "Indexing/ProcessingPipeline.h"

#include "Platform/ThreadPools.h"
#include "Sources/MediaFileTypes.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace pax {

QThreadPool& ProcessingPipeline::normalPool() {
    return threadPool(Pool::processing);
}

QThreadPool& ProcessingPipeline::boostPool() {
    return threadPool(Pool::processingIdle);
}

ProcessedResult ProcessingPipeline::process(const Photo& input, const std::filesystem::path& root,
                                            Date now) const {
    ProcessedResult result;
    result.photo = input;
    Photo& photo = result.photo;
    std::filesystem::path file = root / photo.relativePath;
    PreviewResult preview;
    try {
        preview = previewGenerator.generate(file, sequentialRead, photo.fileSize, ignoreNonCameraImages);
    } catch (const std::exception& error) {
        photo.processingState = ProcessingState::failed;
        // The app's own errors carry a text meant for users; other exceptions only offer what().
        const auto* pax = dynamic_cast<const Error*>(&error);
        photo.errorMessage = pax ? pax->userMessage() : std::string(error.what());
        photo.updatedAt = now;
        return result;
    }
    // Done before the skip test, so a skipped record also receives the preview's values.
    preview.applyTo(photo);

    // A RAW extension is enough to keep a file; others need a camera make or a model.
    if (ignoreNonCameraImages && !MediaFileTypes::rawExtensions().count(photo.fileExtension) &&
        !preview.cameraMake && !preview.cameraModel) {
        photo.processingState = ProcessingState::skipped;
        photo.errorMessage.reset();
        photo.updatedAt = now;
        result.didSucceed = true;
        return result;
    }
    // A reference into preview, so the hash must be taken before previewJPEG is moved out below.
    // Without a hash the record keeps its earlier value.
    const Blob& hashSource = preview.fingerprintPreview ? *preview.fingerprintPreview : preview.previewJPEG;
    if (auto hash = hasher.differenceHashOfEncoded(hashSource))
        photo.perceptualHash = static_cast<std::int64_t>(*hash);
    photo.processingState = ProcessingState::complete;
    photo.errorMessage.reset();
    photo.updatedAt = now;
    result.previewJPEG = std::move(preview.previewJPEG);
    result.didSucceed = true;
    return result;
}

void ProcessingPipeline::submit(std::function<void(ProcessedResult)> completion, Photo photo,
                                std::filesystem::path root, Date now) const {
    // Copied because the job may run after this object is gone. The pool is chosen now, so
    // changing boosted later does not move queued jobs.
    ProcessingPipeline copy = *this;
    QThreadPool& pool = boosted ? boostPool() : normalPool();
    pool.start(
        [copy, completion = std::move(completion), photo = std::move(photo), root = std::move(root), now] {
            // The continuation is resumed exactly once, whatever happens in between.
            ProcessedResult result;
            try {
                result = copy.process(photo, root, now);
            } catch (const std::exception& error) {
                result = ProcessedResult{};
                result.photo = photo;
                result.photo.processingState = ProcessingState::failed;
                result.photo.errorMessage = error.what();
                result.photo.updatedAt = now;
            } catch (...) {
                result = ProcessedResult{};
                result.photo = photo;
                result.photo.processingState = ProcessingState::failed;
                result.photo.errorMessage = "unknown error";
                result.photo.updatedAt = now;
            }
            // Kept outside the try block: an exception thrown by completion must not lead to a
            // second call.
            completion(std::move(result));
        });
}

}  // namespace pax
