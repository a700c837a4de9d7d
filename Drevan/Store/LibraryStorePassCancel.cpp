/*
 * Asks an embedding or transcription pass to stop, ignoring a null coordinator; the embedding
 * cancel is awaited in a detached coroutine, the transcription one is a plain call.
 */
#include "Embeddings/EmbeddingCoordinator.h"
#include "Store/StoreServices.h"
#include "Video/TranscriptionCoordinator.h"

namespace pax::store {

void cancelEmbeddingPass(std::shared_ptr<EmbeddingCoordinator> coordinator) {
    if (!coordinator) return;
    // The coordinator is a parameter, not a capture, so the coroutine's frame keeps it alive.
    [](std::shared_ptr<EmbeddingCoordinator> coordinator) -> QCoro::Task<> {
        co_await coordinator->cancel();
    }(coordinator);
}

void cancelTranscriptionPass(std::shared_ptr<TranscriptionCoordinator> coordinator) {
    if (coordinator) coordinator->cancel();
}

}  // namespace pax::store
