// The image operations: one stored preview, a batch of them, and a JPEG
// rendered from the original at the size the device asks for.

#include "Database/AppDatabase.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Cancellation.h"
#include "Platform/TaskGroup.h"
#include "Previews/PreviewStore.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

constexpr std::size_t batchBodyLimit = 16'777'216;
constexpr std::int64_t smallestRender = 256;
constexpr std::int64_t largestRender = 2048;

bool acceptsAVIF(const RemoteRequest& request) {
    if (!request.negotiatedFeatures.contains(std::string(RemoteProtocol::featureAvifPreviews))) return false;
    const auto codec = request.meta.find(std::string(RemoteProtocol::previewCodecKey));
    return codec != request.meta.end() && codec->second == RemoteProtocol::previewCodecAVIF;
}

}  // namespace

ScopedTask<PreviewTable> PreviewReads::deliver(PreviewTable previews, const RemoteRequest& request) {
    const bool avif = acceptsAVIF(request);
    try {
        co_return co_await context_.host().compatiblePreviews(std::move(previews), avif,
                                                              context_.requestCancellation);
    } catch (const PreviewDeliveryError& failure) {
        if (failure.kind() == PreviewDeliveryError::Kind::tooLarge)
            throw DispatchError(413, RemoteReason::exceedsLimits);
        throw DispatchError(501, RemoteReason::previewNotPrepared);
    } catch (const CancelledError&) {
        throw DispatchError(429, RemoteReason::previewCancelled);
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "previews could not be prepared:" << error.what();
    }
    throw DispatchError(501, RemoteReason::previewNotPrepared);
}

ScopedTask<RemoteReply> PreviewReads::preview(const RemoteRequest& request) {
    auto& library = context_.library();
    const auto id = request.integer("photoID");
    if (!id) throw DispatchError(400, RemoteReason::malformed);
    std::vector<std::int64_t> wanted{*id};
    const auto records = co_await library.photos(std::move(wanted));
    const auto visible = context_.visibility().visibleArchiveIDs();
    const bool shown = std::any_of(records.begin(), records.end(), [&](const Photo& photo) {
        return photo.id == *id && visible.contains(photo.archiveId);
    });
    if (!shown) co_return RemoteReply(200, std::nullopt, {});

    PreviewTable table;
    if (const auto previews = library.previewStore()) {
        try {
            if (auto stored = co_await previews->previewDataAsync(*id))
                table.emplace(*id, std::move(*stored));
        } catch (const std::exception& error) {
            qCWarning(lcRemoteHost) << "reading a preview failed:" << error.what();
        }
    }
    auto delivered = co_await deliver(std::move(table), request);
    const auto found = delivered.find(*id);
    co_return RemoteReply(200, std::nullopt, found == delivered.end() ? Bytes{} : std::move(found->second));
}

ScopedTask<RemoteReply> PreviewReads::batch(const RemoteRequest& request) {
    auto& library = context_.library();
    const auto list = decodedBody<IDListDTO>(request);
    if (list.ids.size() > RemoteDispatcher::previewBatchLimit)
        throw DispatchError(413, RemoteReason::exceedsLimits);
    // The stored previews are read beside the visibility check, not after it;
    // those of photos the device may not see are dropped before anything else.
    auto stored = std::make_shared<PreviewTable>();
    TaskGroup reading;
    if (const auto previews = library.previewStore(); previews && !list.ids.empty())
        reading.start([previews, ids = list.ids, stored]() -> QCoro::Task<> {
            try {
                auto found = co_await previews->previewsByPhotoIDAsync(ids);
                stored->swap(found);
            } catch (const std::exception& error) {
                qCWarning(lcRemoteHost) << "reading previews failed:" << error.what();
            }
        });
    // A photo's archive alone says whether the device sees it: its whole
    // record (names, metadata, embedding) took longer to read than the previews.
    std::unordered_map<std::int64_t, std::int64_t> archives;
    if (const auto database = library.db(); database && !list.ids.empty()) {
        try {
            archives = co_await database->archiveIDsByPhotoAsync(list.ids);
        } catch (const std::exception& error) {
            qCWarning(lcRemoteHost) << "photo records could not be read:" << error.what();
        }
    }
    IDSet visible;
    const auto shown = context_.visibility().visibleArchiveIDs();
    for (const auto& [id, archive] : archives)
        if (shown.contains(archive)) visible.insert(id);
    co_await reading.wait();

    PreviewTable table;
    for (auto& [id, bytes] : *stored)
        if (visible.contains(id)) table.emplace(id, std::move(bytes));
    // The entries' heads, in the order of the asked ids, and the previews
    // they announce: together the body.
    struct Entries {
        PreviewTable previews;
        Bytes heads;
    };
    auto entries = std::make_shared<Entries>();
    entries->previews = co_await deliver(std::move(table), request);
    const PreviewTable& delivered = entries->previews;

    constexpr std::size_t headSize = PreviewBatchCodec::entryHeadSize;
    std::size_t size = 0;
    for (const auto id : list.ids) {
        const auto found = delivered.find(id);
        const std::size_t entry = headSize + (found == delivered.end() ? 0 : found->second.size());
        // A body of exactly the limit is sent; nothing of a body past it is.
        if (entry > batchBodyLimit || size > batchBodyLimit - entry)
            throw DispatchError(413, RemoteReason::exceedsLimits);
        size += entry;
    }
    if (size <= RemoteProtocol::chunkSize) {
        Bytes body;
        body.reserve(size);
        for (const auto id : list.ids) {
            const auto found = delivered.find(id);
            PreviewBatchCodec::appendEntry(body, id, found == delivered.end() ? nullptr : &found->second);
        }
        co_return RemoteReply(200, std::nullopt, std::move(body));
    }
    // A body of many frames is not joined: the session takes each frame's
    // piece from the heads and the previews where they lie, so the first
    // frame leaves without megabytes copied ahead of it.
    entries->heads.reserve(headSize * list.ids.size());
    RemoteReply reply(200, std::nullopt, {});
    reply.parts.reserve(2 * list.ids.size());
    for (const auto id : list.ids) {
        const auto found = delivered.find(id);
        const bool shown = found != delivered.end() && !found->second.empty();
        PreviewBatchCodec::appendHead(entries->heads, id, shown ? found->second.size() : 0);
        reply.parts.emplace_back(entries->heads.data() + entries->heads.size() - headSize, headSize);
        if (shown) reply.parts.emplace_back(found->second);
    }
    reply.owner = std::move(entries);
    co_return reply;
}

ScopedTask<RemoteReply> PreviewReads::render(const RemoteRequest& request) {
    const auto id = request.integer("photoID");
    const auto asked = request.integer("maxPixel");
    if (!id || !asked) throw DispatchError(400, RemoteReason::malformed);
    const auto size = std::clamp(*asked, smallestRender, largestRender);
    // Renders are the host's costliest answers: which photos devices ask for, and when.
    qCDebug(lcRemoteHost).nospace() << "render photo=" << *id << " maxPixel=" << *asked;
    const auto photo = co_await context_.requestedPhoto(request);
    std::optional<Blob> jpeg;
    {
        auto permit = co_await context_.host().renderBudget().permit();
        jpeg = co_await context_.library().highResJPEG(photo, static_cast<int>(size));
    }
    co_return RemoteReply(200, RemoteReply::Meta{{"maxPixel", std::to_string(size)}},
                          jpeg ? std::move(*jpeg) : Bytes{});
}

}  // namespace pax
