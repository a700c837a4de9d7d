// The dispatcher's entry: the operation table, and every failure of a handler
// turned into a reply.

#include "RemoteHost/RemoteDispatcher.h"

#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteHostLogging.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace pax {

namespace {

using Handler = QCoro::Task<RemoteReply> (*)(RemoteDispatcher&, const RemoteRequest&, const std::string&);

template <QCoro::Task<RemoteReply> (RemoteDispatcher::*method)(const RemoteRequest&)>
QCoro::Task<RemoteReply> plain(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                               const std::string&) {
    return (dispatcher.*method)(request);
}

QCoro::Task<RemoteReply> addPhotos(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                   const std::string&) {
    return dispatcher.collectionMembers(request, true);
}

QCoro::Task<RemoteReply> removePhotos(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                      const std::string&) {
    return dispatcher.collectionMembers(request, false);
}

QCoro::Task<RemoteReply> openSnapshot(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                      const std::string& peer) {
    return dispatcher.openSearchSnapshot(request, peer);
}

QCoro::Task<RemoteReply> refineSnapshot(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                        const std::string& peer) {
    return dispatcher.refineSearchSnapshot(request, peer);
}

QCoro::Task<RemoteReply> preparePlayback(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                         const std::string& peer) {
    return dispatcher.playbackPrepare(request, peer);
}

// Answered at once: it reads only the snapshot store.
QCoro::Task<RemoteReply> pageSnapshot(RemoteDispatcher& dispatcher, const RemoteRequest& request,
                                      const std::string& peer) {
    co_return dispatcher.pageSearchSnapshot(request, peer);
}

const std::vector<std::pair<std::string_view, Handler>>& operationTable() {
    static const std::vector<std::pair<std::string_view, Handler>> table{
        {"library.snapshot", &plain<&RemoteDispatcher::librarySnapshot>},
        {"browse.page", &plain<&RemoteDispatcher::browsePage>},
        {"browse.count", &plain<&RemoteDispatcher::browseCount>},
        {"browse.filterOptions", &plain<&RemoteDispatcher::filterOptions>},
        {"photos.byIDs", &plain<&RemoteDispatcher::photosByIDs>},
        {"stacks.frames", &plain<&RemoteDispatcher::stackFrames>},
        {"search.text", &plain<&RemoteDispatcher::searchText>},
        {"search.suggestions", &plain<&RemoteDispatcher::searchSuggestions>},
        {"search.snapshotOpen", &openSnapshot},
        {"search.snapshotRefine", &refineSnapshot},
        {"search.snapshotPage", &pageSnapshot},
        {"search.image", &plain<&RemoteDispatcher::searchImage>},
        {"media.preview", &plain<&RemoteDispatcher::mediaPreview>},
        {"media.previewBatch", &plain<&RemoteDispatcher::mediaPreviewBatch>},
        {"media.render", &plain<&RemoteDispatcher::mediaRender>},
        {"media.original", &plain<&RemoteDispatcher::mediaOriginal>},
        {"media.playbackPrepare", &preparePlayback},
        {"media.playback", &plain<&RemoteDispatcher::mediaPlayback>},
        {"media.describe", &plain<&RemoteDispatcher::mediaDescribe>},
        {"browse.folders", &plain<&RemoteDispatcher::browseFolders>},
        {"collections.create", &plain<&RemoteDispatcher::collectionCreate>},
        {"collections.rename", &plain<&RemoteDispatcher::collectionRename>},
        {"collections.delete", &plain<&RemoteDispatcher::collectionDelete>},
        {"collections.addPhotos", &addPhotos},
        {"collections.removePhotos", &removePhotos},
        {"collections.reorder", &plain<&RemoteDispatcher::collectionReorder>},
    };
    return table;
}

}  // namespace

RemoteDispatcher::DispatchError::DispatchError(std::int64_t status, std::string_view reason)
    : Error(std::string(reason), "refused with " + std::to_string(status)),
      status_(status),
      reason_(reason) {}

RemoteDispatcher::RemoteDispatcher(LibraryStore& library, RemoteHostServices& host,
                                   CollectionPhotoLookup collectionPhotoLookup)
    : library_(library), host_(host), collectionPhotoLookup_(std::move(collectionPhotoLookup)) {}

const std::vector<std::string_view>& RemoteDispatcher::operationNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result;
        for (const auto& [name, handler] : operationTable()) result.push_back(name);
        return result;
    }();
    return names;
}

QCoro::Task<RemoteReply> RemoteDispatcher::handle(RemoteRequest request, std::string peer) {
    co_await resumeOnMainThread();
    try {
        co_return co_await dispatch(request, peer);
    } catch (const DispatchError& refusal) {
        co_return RemoteReply::failure(refusal.status(), refusal.reason());
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << "request" << request.op.c_str() << "failed:" << error.what();
    } catch (...) {
        qCInfo(lcRemoteHost) << "request" << request.op.c_str() << "failed";
    }
    co_return RemoteReply::failure(400, std::string(RemoteReason::malformed));
}

QCoro::Task<RemoteReply> RemoteDispatcher::dispatch(const RemoteRequest& request, const std::string& peer) {
    const auto& table = operationTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const auto& entry) { return entry.first == request.op; });
    if (found == table.end()) co_return RemoteReply::failure(501, std::string(RemoteReason::unsupported));
    co_return co_await found->second(*this, request, peer);
}

}  // namespace pax
