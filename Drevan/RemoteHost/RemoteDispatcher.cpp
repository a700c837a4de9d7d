// The dispatcher's entry: the operation table, and every failure of a handler
// turned into a reply.

#include "RemoteHost/RemoteDispatcher.h"

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteHostLogging.h"

#include <algorithm>
#include <exception>

namespace pax {

namespace {

using Handler = ScopedTask<RemoteReply> (*)(DispatchContext&, const RemoteRequest&, const std::string&);

// A handler of group H made for this one operation; it lives as long as its work.
template <class H, ScopedTask<RemoteReply> (H::*method)(const RemoteRequest&)>
ScopedTask<RemoteReply> plain(DispatchContext& context, const RemoteRequest& request, const std::string&) {
    // The handler is a local of this coroutine's frame, so it outlives each wait of the method
    // running on it. Returning the method's task directly would destroy the handler while that
    // task still uses its context_.
    H handler(context);
    co_return co_await (handler.*method)(request);
}

// For the methods that also need to know which device asks. The method takes its peer by value, so
// its coroutine owns a copy of the text, while the request stays a reference into the frame of
// handle().
template <class H, ScopedTask<RemoteReply> (H::*method)(const RemoteRequest&, std::string)>
ScopedTask<RemoteReply> withPeer(DispatchContext& context, const RemoteRequest& request,
                                 const std::string& peer) {
    H handler(context);
    co_return co_await (handler.*method)(request, peer);
}

// Answered at once: it reads only the snapshot store.
ScopedTask<RemoteReply> pageSnapshot(DispatchContext& context, const RemoteRequest& request,
                                     const std::string& peer) {
    // A temporary handler is enough here, because page() returns a finished reply and not a task:
    // nothing is left running once the expression ends.
    co_return SnapshotSearches(context).page(request, peer);
}

// One row of the table. The name is a view, so it has to point at text that lasts as long as the
// program, as the literals below do.
struct Operation {
    std::string_view name;
    Handler handler;
    // Its cancellation is the preview delivery's own refusal.
    bool deliversPreviews = false;
};

// A row here is all it takes to serve an operation: handle() looks names up in this table and
// operationNames() is built from it. It is made on first use and never changed afterwards, so
// handle() may keep an iterator into it across waits.
const std::vector<Operation>& operationTable() {
    static const std::vector<Operation> table{
        {"library.snapshot", &plain<BrowseReads, &BrowseReads::librarySnapshot>},
        {"browse.page", &plain<BrowseReads, &BrowseReads::page>},
        {"browse.count", &plain<BrowseReads, &BrowseReads::count>},
        {"browse.filterOptions", &plain<BrowseReads, &BrowseReads::filterOptions>},
        {"photos.byIDs", &plain<BrowseReads, &BrowseReads::photosByIDs>},
        {"stacks.frames", &plain<BrowseReads, &BrowseReads::stackFrames>},
        {"search.text", &plain<SearchReads, &SearchReads::text>},
        {"search.suggestions", &plain<SearchReads, &SearchReads::suggestions>},
        {"search.snapshotOpen", &withPeer<SnapshotSearches, &SnapshotSearches::open>},
        {"search.snapshotRefine", &withPeer<SnapshotSearches, &SnapshotSearches::refine>},
        {"search.snapshotPage", &pageSnapshot},
        {"search.image", &plain<SnapshotSearches, &SnapshotSearches::image>},
        {"media.preview", &plain<PreviewReads, &PreviewReads::preview>, true},
        {"media.previewBatch", &plain<PreviewReads, &PreviewReads::batch>, true},
        {"media.render", &plain<PreviewReads, &PreviewReads::render>},
        {"media.original", &plain<OriginalReads, &OriginalReads::original>},
        {"media.playbackPrepare", &withPeer<MediaRequests, &MediaRequests::prepare>},
        {"media.playback", &plain<MediaRequests, &MediaRequests::playback>},
        {"media.describe", &plain<MediaRequests, &MediaRequests::describe>},
        {"browse.folders", &plain<CollectionEdits, &CollectionEdits::folders>},
        {"collections.create", &plain<CollectionEdits, &CollectionEdits::create>},
        {"collections.rename", &plain<CollectionEdits, &CollectionEdits::rename>},
        {"collections.delete", &plain<CollectionEdits, &CollectionEdits::remove>},
        {"collections.addPhotos", &plain<CollectionEdits, &CollectionEdits::addPhotos>},
        {"collections.removePhotos", &plain<CollectionEdits, &CollectionEdits::removePhotos>},
        {"collections.reorder", &plain<CollectionEdits, &CollectionEdits::reorder>},
    };
    return table;
}

}  // namespace

// The status goes into the error's own text, for example "refused with 404", while the device gets
// only the status and the reason. The reason is copied into a string, so the view passed in need
// not outlive the throw.
RemoteDispatcher::DispatchError::DispatchError(std::int64_t status, std::string_view reason)
    : Error(std::string(reason), "refused with " + std::to_string(status)),
      status_(status),
      reason_(reason) {}

// The context is made on the heap, so its address stays the same when the dispatcher is moved, and
// references to it stay good.
RemoteDispatcher::RemoteDispatcher(LibraryStore& library, RemoteHostServices& host,
                                   CollectionPhotoLookup collectionPhotoLookup)
    : context_(std::make_unique<DispatchContext>(library, host, std::move(collectionPhotoLookup))) {}

// Defaulted here and not in the header, where DispatchContext is only declared: a unique_ptr needs
// the complete type to delete it. A dispatcher that was moved from has no context and must not be
// asked anything.
RemoteDispatcher::RemoteDispatcher(RemoteDispatcher&&) noexcept = default;

RemoteDispatcher::~RemoteDispatcher() = default;

void RemoteDispatcher::setImageSearchProvider(RemoteImageSearchProvider provider) {
    context_->imageSearchProvider = std::move(provider);
}

const DeviceVisibility& RemoteDispatcher::visibility() const {
    return context_->visibility();
}

HostSettingsDTO RemoteDispatcher::hostSettings() const {
    return context_->visibility().hostSettings();
}

// Built once from the table, in the table's order. The views refer to the same literals, so the
// list can be kept by its callers.
const std::vector<std::string_view>& RemoteDispatcher::operationNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result;
        for (const auto& operation : operationTable()) result.push_back(operation.name);
        return result;
    }();
    return names;
}

// Request and peer are taken by value, so they live in this coroutine's frame until the reply is
// made; the handlers take the request by reference and rely on that.
QCoro::Task<RemoteReply> RemoteDispatcher::handle(RemoteRequest request, std::string peer) {
    // Comes first, since all that follows, from the context to the handlers, belongs to the main
    // thread whatever thread the call came from.
    co_await resumeOnMainThread();
    const auto& table = operationTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Operation& operation) { return operation.name == request.op; });
    // An unknown name is answered before the context is touched, so no cancellation is registered
    // for it. The match is by exact text: "browse.Page" is unknown although "browse.page" is
    // served.
    if (found == table.end()) co_return RemoteReply::failure(501, std::string(RemoteReason::unsupported));
    DispatchContext& context = *context_;
    // Set before the handler starts, so that its work can find the request's cancellation on the
    // context from its first step.
    context.requestCancellation = request.cancellation;
    // A device that cancels the request, or whose session closes, ends its work at the next wait.
    const auto cancelled = request.cancellation.onCancel([&context] { context.cancel(); });
    // The co_await inside the try matters: an exception of the handler surfaces where its task is
    // awaited, and only there can the clauses below catch it. They are tried in order, so the
    // refusals and cancellations stand ahead of the general std::exception.
    try {
        co_return co_await found->handler(context, request, peer);
    } catch (const DispatchError& refusal) {
        co_return RemoteReply::failure(refusal.status(), refusal.reason());
    } catch (const CancelledError&) {
        // For a row marked deliversPreviews, such as "media.preview", a cancellation becomes 429.
        // For the others, such as "media.render", it is logged and control falls through to the
        // 500 at the end.
        if (found->deliversPreviews)
            co_return RemoteReply::failure(429, std::string(RemoteReason::previewCancelled));
        qCInfo(lcRemoteHost) << "request" << request.op.c_str() << "was cancelled";
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << "request" << request.op.c_str() << "failed:" << error.what();
    } catch (...) {
        qCInfo(lcRemoteHost) << "request" << request.op.c_str() << "failed";
    }
    // Every request the device got wrong is refused by its handler (400 and
    // the rest); what is left failed on this side, and the device is told so.
    co_return RemoteReply::failure(500, std::string(RemoteReason::hostFailed));
}

}  // namespace pax
