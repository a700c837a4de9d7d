#pragma once

// The dispatcher's handlers, one small class per group of operations, each
// made over the request's DispatchContext for one operation and listed in the
// operation table (RemoteDispatcher.cpp). A handler's coroutines belong to the
// context's scope. Main thread only.

#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class ScopedOriginalProducer;
struct ImageSearchRequestDTO;
struct SearchRequestDTO;

// A group of handlers over the context.
class DispatchHandler {
public:
    explicit DispatchHandler(DispatchContext& context) : context_(context) {}
    TaskScope& taskScope() const { return context_.taskScope(); }

protected:
    DispatchContext& context_;
};

// The library snapshot, browse pages and counts, records by id, stack frames
// and the filter choices.
class BrowseReads : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> librarySnapshot(const RemoteRequest& request);
    ScopedTask<RemoteReply> page(const RemoteRequest& request);
    ScopedTask<RemoteReply> count(const RemoteRequest& request);
    ScopedTask<RemoteReply> filterOptions(const RemoteRequest& request);
    ScopedTask<RemoteReply> photosByIDs(const RemoteRequest& request);
    ScopedTask<RemoteReply> stackFrames(const RemoteRequest& request);
};

// Text search and suggestions, and the routine every search ends in.
class SearchReads : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> text(const RemoteRequest& request);
    ScopedTask<RemoteReply> suggestions(const RemoteRequest& request);
    // Hidden photos out, relevance cut and limit, the request's filters and
    // order, the anchor in meta; a 200 reply whatever fails.
    ScopedTask<RemoteReply> rankedReply(std::vector<ScoredID> ranked, SearchRequestDTO request);
};

// Find by photo, and the search snapshots a device opens, refines and pages.
class SnapshotSearches : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> image(const RemoteRequest& request);
    ScopedTask<RemoteReply> open(const RemoteRequest& request, std::string peer);
    ScopedTask<RemoteReply> refine(const RemoteRequest& request, std::string peer);
    RemoteReply page(const RemoteRequest& request, const std::string& peer);

private:
    RemoteSearchSnapshotStore::Fence currentFence() const;
    // The view `refinement` asks of the snapshot, stored, and its first page.
    ScopedTask<RemoteReply> applyRefinement(RemoteSearchSnapshotStore::Entry entry,
                                            SearchSnapshotRefineDTO refinement, std::string peer);
    // The hits of an image intent; `photo` is the one read for its photoID.
    ScopedTask<std::vector<ScoredID>> imageHits(ImageSearchRequestDTO request, std::optional<Photo> photo,
                                                bool includePhotosLibrary);
};

// One stored preview, a batch of them, and a render from the original.
class PreviewReads : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> preview(const RemoteRequest& request);
    ScopedTask<RemoteReply> batch(const RemoteRequest& request);
    ScopedTask<RemoteReply> render(const RemoteRequest& request);

private:
    // The previews made decodable by the asking device, or a refusal.
    ScopedTask<PreviewTable> deliver(PreviewTable previews, const RemoteRequest& request);
};

// A photo's original streamed whole or from a byte range.
class OriginalReads : public DispatchHandler {
public:
    // First byte and count (none: to the end) of a streamed file.
    struct ByteRange {
        std::int64_t offset = 0;
        std::optional<std::int64_t> length;
    };
    // meta "offset" (absent or not a number: 0) and "length" (when present, positive), else 400.
    static ByteRange byteRange(const RemoteRequest& request);

    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> original(const RemoteRequest& request);

private:
    // The stream of the photo's original for the range, holding `permit`; a refusal gives it back.
    ScopedTask<std::shared_ptr<ScopedOriginalProducer>> producer(Photo photo, Archive archive,
                                                                 ByteRange range,
                                                                 AsyncLimiter::Permit permit);
};

// Playback preparation, the playable copy's stream and the clip's description.
class MediaRequests : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> prepare(const RemoteRequest& request, std::string peer);
    ScopedTask<RemoteReply> playback(const RemoteRequest& request);
    ScopedTask<RemoteReply> describe(const RemoteRequest& request);
};

// The folder list of an archive and the six collection edits.
class CollectionEdits : public DispatchHandler {
public:
    using DispatchHandler::DispatchHandler;
    ScopedTask<RemoteReply> folders(const RemoteRequest& request);
    ScopedTask<RemoteReply> create(const RemoteRequest& request);
    ScopedTask<RemoteReply> rename(const RemoteRequest& request);
    ScopedTask<RemoteReply> remove(const RemoteRequest& request);
    ScopedTask<RemoteReply> addPhotos(const RemoteRequest& request);
    ScopedTask<RemoteReply> removePhotos(const RemoteRequest& request);
    ScopedTask<RemoteReply> reorder(const RemoteRequest& request);

private:
    ScopedTask<RemoteReply> members(const RemoteRequest& request, bool add);
};

}  // namespace pax
