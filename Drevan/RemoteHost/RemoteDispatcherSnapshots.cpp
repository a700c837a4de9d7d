// Find by photo, and the search snapshots a device opens, refines and pages:
// one search, every hit kept, views cut, filtered and ordered from it.

#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "PaxellonKit/Core/UnicodeText.h"
#include "Platform/Uuid.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchQueries.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace pax {

namespace {

using Store = RemoteSearchSnapshotStore;
using DispatchError = RemoteDispatcher::DispatchError;

// The view borrows the bytes without copying them, so data has to stay valid just for this call.
// The result is 64 lowercase hex characters, also for zero bytes. It serves both as the
// fingerprint of an uploaded picture and, in open, as the key of a whole search.
std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
    const auto digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

// A store failure as the device hears it.
[[noreturn]] void refuseStoreFailure(const Store::Failure& failure) {
    // The oversized kind alone gets 413. Whatever else the store reports reaches the device as 404
    // searchChanged, so a device cannot tell the other kinds apart.
    if (failure.kind() == Store::Failure::Kind::oversized)
        throw RemoteDispatcher::DispatchError(413, RemoteReason::searchTooBroad);
    throw RemoteDispatcher::DispatchError(404, RemoteReason::searchChanged);
}

// Body size first: a long body is never decoded.
template <class T>
T boundedBody(const RemoteRequest& request) {
    if (request.body.size() > RemoteDispatcher::searchBodyLimit)
        throw RemoteDispatcher::DispatchError(400, RemoteReason::malformed);
    return decodedBody<T>(request);
}

// Positive, finite hits only, hidden photos out; best first, ties by id.
std::vector<ScoredID> rankedHits(const std::vector<ScoredID>& hits,
                                 const std::unordered_set<std::int64_t>& hidden) {
    // Dropping non-finite scores also protects the sort: a NaN compares false with everything,
    // which breaks the strict ordering std::stable_sort requires. Hits 7 (0.5), 3 (0.5), 9 (0.8)
    // and 4 (0) come out as 9, 3, 7. applyRefinement relies on this order, taking the front as the
    // best score and stopping at the first hit below its threshold.
    std::vector<ScoredID> ranked;
    ranked.reserve(hits.size());
    for (const auto& hit : hits)
        if (std::isfinite(hit.score) && hit.score > 0 && !hidden.contains(hit.id)) ranked.push_back(hit);
    std::stable_sort(ranked.begin(), ranked.end(), [](const ScoredID& a, const ScoredID& b) {
        return a.score != b.score ? a.score > b.score : a.id < b.id;
    });
    return ranked;
}

std::vector<std::int64_t> idsOf(const std::vector<ScoredID>& hits) {
    // Keeps the order of the hits, so the database read receives the ids best first.
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const auto& hit : hits) ids.push_back(hit.id);
    return ids;
}

// A list that is present but empty can match no photo, while an absent list does not count here.
// applyRefinement uses this to skip the database read and leave the view empty.
bool hasEmptyList(const LibraryFiltersDTO& filters) {
    return (filters.extensions && filters.extensions->empty()) ||
           (filters.cameras && filters.cameras->empty()) || (filters.lenses && filters.lenses->empty());
}

// The provider over the photo when the request names one, else over the
// uploaded JPEG. The provider's own words never reach the device.
QCoro::Task<RemoteImageSearchProvider::Hits> askProvider(RemoteImageSearchProvider provider,
                                                         std::optional<Photo> photo,
                                                         ImageSearchRequestDTO request, const char* failure) {
    RemoteImageSearchProvider::Hits hits;
    // The handlers for DispatchError and CancelledError come before the general one, so a refusal
    // keeps its own status and a cancellation stays a cancellation. Other exceptions become 400
    // imageNotAnalyzed.
    try {
        if (request.photoID) {
            if (!photo) throw DispatchError(404, RemoteReason::notAvailable);
            // The function and its arguments are copied into locals of this coroutine, so they
            // live until the awaited search ends.
            auto indexed = provider.indexed;
            auto scope = request.scope;
            auto folder = request.folderPath;
            hits = co_await indexed(*photo, scope, folder);
        } else {
            if (!request.jpeg || !RemoteImageSearchProvider::isAcceptableQueryJPEG(*request.jpeg))
                throw DispatchError(400, RemoteReason::malformed);
            // The log gets the size and digest of the picture, which is enough to recognise the
            // same upload again without writing out its bytes.
            qCDebug(lcRemoteHost).nospace().noquote()
                << "image query bytes=" << request.jpeg->size() << " sha256="
                << QString::fromStdString(sha256Hex(request.jpeg->data(), request.jpeg->size()));
            // The uploaded search takes a file path, not bytes, so the JPEG goes through
            // withQueryImageFile together with the work to run on the file. The lambda holds its
            // own copies of the function, scope and folder, because it runs after this statement
            // has finished.
            auto uploaded = provider.uploaded;
            std::function<QCoro::Task<RemoteImageSearchProvider::Hits>(std::filesystem::path)> body =
                [uploaded, scope = request.scope, folder = request.folderPath](std::filesystem::path file) {
                    return uploaded(std::move(file), scope, folder);
                };
            auto folder = std::filesystem::temp_directory_path();
            auto jpeg = *request.jpeg;
            hits = co_await withQueryImageFile(std::move(folder), std::move(jpeg), std::move(body));
        }
    } catch (const DispatchError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qCInfo(lcRemoteHost) << failure << error.what();
        throw DispatchError(400, RemoteReason::imageNotAnalyzed);
    }
    // An empty optional passes through unchanged and differs from an empty list of hits: both
    // callers turn the former into 429, while the latter is an ordinary search that found nothing.
    co_return hits;
}

RemoteReply snapshotReply(const SearchSnapshotPage& page) {
    // The page's description travels as encoded text in one meta entry, which leaves the reply
    // body to the encoded hit list alone.
    const auto info = RemoteProtocol::encodeBody(page.info);
    RemoteReply::Meta meta{
        {std::string(SearchSnapshotInfoDTO::metaKey),
         QString::fromUtf8(reinterpret_cast<const char*>(info.data()), static_cast<qsizetype>(info.size()))
             .toStdString()}};
    return RemoteReply(200, std::move(meta), ScoredIDDTO::encodeList(page.hits));
}

}  // namespace

// ---- find by photo ----

ScopedTask<RemoteReply> SnapshotSearches::image(const RemoteRequest& request) {
    auto asked = boundedBody<ImageSearchRequestDTO>(request);
    if (!asked.isValid()) throw DispatchError(400, RemoteReason::malformed);
    // Read once before the first await; the photo found later is checked against this same set.
    const auto visible = context_.visibility().visibleArchiveIDs();
    if (asked.scope && !visible.contains(*asked.scope)) throw DispatchError(404, RemoteReason::notAvailable);
    // Stays empty when the request has no filters or its filters leave the choice open. open
    // instead settles the question with the host's setting before it asks the provider.
    std::optional<bool> includePhotos;
    if (asked.filters) includePhotos = asked.filters->includePhotosLibrary;
    const auto provider = context_.searchProvider(includePhotos);

    std::optional<Photo> photo;
    if (asked.photoID) {
        std::vector<std::int64_t> one{*asked.photoID};
        auto found = co_await context_.library().photos(std::move(one));
        // A photo that does not exist and one in an archive the device may not see get the same
        // answer, so the reply does not reveal that a hidden photo exists.
        if (found.empty() || !visible.contains(found.front().archiveId))
            throw DispatchError(404, RemoteReason::notAvailable);
        photo = std::move(found.front());
    }
    auto hits = co_await askProvider(provider, photo, asked, "find by photo failed:");
    // With a photo named, the message starts with its file name; an upload has no name to give and
    // gets the general text.
    if (!hits) {
        if (photo)
            throw DispatchError(429, photo->fileName + std::string(RemoteReason::notIndexedForSimilarity));
        throw DispatchError(429, RemoteReason::similarityGettingReady);
    }
    // The hits are answered directly in the form of a search request; this path puts nothing in
    // the snapshot store.
    SearchReads search(context_);
    co_return co_await search.rankedReply(std::move(*hits), asked.asSearchRequest());
}

// ---- snapshots ----

Store::Fence SnapshotSearches::currentFence() const {
    // Gathers the state a snapshot's hits depend on, so that comparing two fences shows whether a
    // stored search still holds. The policy text joins three settings in a fixed order: Photos
    // library included, duplicates hidden and bursts stacked gives "true|false|true".
    Store::Fence fence;
    fence.generation = context_.library().searchIndexGeneration();
    fence.libraryRevision = context_.library().libraryRevision();
    for (const auto id : context_.visibility().visibleArchiveIDs()) fence.visibleArchives.insert(id);
    fence.sortsSearch = context_.host().searchSortOverride().value_or(true);
    const auto settings = context_.visibility().hostSettings();
    auto word = [](bool value) { return std::string(value ? "true" : "false"); };
    fence.visibilityPolicy = word(settings.includePhotosLibrary) + "|" + word(settings.showDuplicates) + "|" +
                             word(settings.burstStacking);
    return fence;
}

ScopedTask<std::vector<ScoredID>> SnapshotSearches::imageHits(ImageSearchRequestDTO request,
                                                              std::optional<Photo> photo,
                                                              bool includePhotosLibrary) {
    const auto provider = context_.searchProvider(includePhotosLibrary);
    auto hits = co_await askProvider(provider, std::move(photo), std::move(request),
                                     "find by photo for a snapshot failed:");
    // Photo and upload share this one answer; the photo's file name is not mentioned, unlike in
    // image.
    if (!hits) throw DispatchError(429, RemoteReason::similarityGettingReady);
    co_return std::move(*hits);
}

// Turns the request into a key, reuses a snapshot stored under it or runs the search and inserts a
// new one. Both ways end in applyRefinement, which cuts the view and answers with its first page.
ScopedTask<RemoteReply> SnapshotSearches::open(const RemoteRequest& request, std::string peer) {
    const auto open = boundedBody<SearchSnapshotOpenDTO>(request);
    // From here on image is dereferenced whenever text is absent, which relies on this check
    // having refused a request with neither.
    if (!open.isValid()) throw DispatchError(400, RemoteReason::malformed);
    const auto search = open.text ? *open.text : open.image->asSearchRequest();
    const auto visible = context_.visibility().visibleArchiveIDs();
    if (search.scope && !visible.contains(*search.scope))
        throw DispatchError(404, RemoteReason::notAvailable);
    // The request's own choice wins over the host's setting. The result goes into the key and the
    // search, and applyRefinement later refuses to change it.
    bool includePhotos = context_.visibility().hostSettings().includePhotosLibrary;
    if (search.filters && search.filters->includePhotosLibrary)
        includePhotos = *search.filters->includePhotosLibrary;

    // The prefix keeps the kinds of search apart: the text 42 gives "text:42" and photo 42 gives
    // "photo:42". Text is trimmed first, so surrounding white space does not lead to a second
    // snapshot.
    std::string intent;
    std::optional<Photo> photo;
    if (open.text) {
        intent = "text:" + std::string(trimmedUnicodeWhitespace(open.text->query));
    } else if (open.image->photoID) {
        // The photo is looked up before any reuse, so one that has become hidden or was deleted is
        // refused even if a snapshot for it is still stored.
        std::vector<std::int64_t> one{*open.image->photoID};
        auto found = co_await context_.library().photos(std::move(one));
        if (found.empty() || !visible.contains(found.front().archiveId))
            throw DispatchError(404, RemoteReason::notAvailable);
        photo = std::move(found.front());
        intent = "photo:" + std::to_string(*open.image->photoID);
    } else {
        if (!open.image->jpeg || !RemoteImageSearchProvider::isAcceptableQueryJPEG(*open.image->jpeg))
            throw DispatchError(400, RemoteReason::malformed);
        intent = "image:" + sha256Hex(open.image->jpeg->data(), open.image->jpeg->size());
    }
    // Relevance, sort and the other filters are left out of the key, so changing them reuses the
    // same search. Text dog in archive 5, folder trip, without the Photos library gives
    // "text:dog", "5", "trip", "false". Encoding the parts as a list keeps a folder name from
    // running into its neighbours; no folder and an empty folder give the same key.
    const std::vector<std::string> intentParts{
        intent, search.scope ? std::to_string(*search.scope) : std::string("*"),
        search.folderPath.value_or(std::string()), includePhotos ? "true" : "false"};
    const auto keyText = RemoteProtocol::encodeBody(intentParts);
    const auto key = sha256Hex(keyText.data(), keyText.size());
    const auto owner = open.owner ? *open.owner : makeUuidString();
    // Taken after the photo lookup and before the search, so a change while the search runs shows
    // up as a different fence.
    const auto fence = currentFence();

    auto* store = context_.host().searchSnapshots();
    if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);

    // The refinement the open asks for, of a snapshot's token.
    auto refinementOf = [&](const std::string& token) {
        SearchSnapshotRefineDTO refinement;
        refinement.snapshot = token;
        refinement.relevance = search.relevance.value_or(context_.library().settings().searchRelevance());
        refinement.sort = search.sort.value_or(PhotoSortDTO::relevance);
        refinement.filters = search.filters.value_or(LibraryFiltersDTO::empty());
        return refinement;
    };
    // Needs its own statement before the call: the order in which arguments are evaluated is not
    // fixed, and the entry holding the token is moved in that call.
    if (auto reusable = store->reusableEntry(peer, key, fence, owner)) {
        auto refinement = refinementOf(reusable->token);
        co_return co_await applyRefinement(std::move(*reusable), std::move(refinement), std::move(peer));
    }

    std::vector<ScoredID> hits;
    if (open.text)
        hits = co_await context_.library().searchByText(QString::fromStdString(open.text->query),
                                                        search.scope, search.folderPath, includePhotos);
    else
        hits = co_await imageHits(*open.image, photo, includePhotos);
    // Other requests ran meanwhile: the state the search was made under must still hold.
    auto checkFence = [&] {
        if (!(currentFence() == fence)) throw DispatchError(404, RemoteReason::searchChanged);
    };
    // Repeated after each await up to the insert, since each one lets other work change the
    // library or the settings.
    checkFence();
    // Hidden photos are removed before the hits are stored, so the views cut from the snapshot
    // later contain none of them and need no such test.
    const auto hidden = co_await context_.hiddenPhotoIDs(!search.scope && !includePhotos);
    // Without the whole hidden set no snapshot can be made safely.
    if (!hidden) throw DispatchError(429, RemoteReason::searchGettingReady);
    checkFence();
    const auto route =
        co_await context_.library().resolveSearchRoute(search.scope, search.folderPath, includePhotos);
    checkFence();
    // Asked for again, because the pointer obtained before the awaits may no longer be the host's
    // store.
    store = context_.host().searchSnapshots();
    if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);

    Store::Entry entry;
    try {
        entry = store->insert(peer, key, search.scope, search.folderPath, includePhotos, fence,
                              rankedHits(hits, **hidden), route.kind != SearchRouteKind::resident, owner);
    } catch (const Store::Failure& failure) {
        refuseStoreFailure(failure);
    }
    auto refinement = refinementOf(entry.token);
    co_return co_await applyRefinement(std::move(entry), std::move(refinement), std::move(peer));
}

// Builds the view from the entry's full ranked list, not from the view before it, so loosening a
// relevance or filter brings hits back without a new search. The view is cut by score, filtered
// and ordered through the database, stored, and answered from its first page.
ScopedTask<RemoteReply> SnapshotSearches::applyRefinement(Store::Entry entry,
                                                          SearchSnapshotRefineDTO refinement,
                                                          std::string peer) {
    if (!refinement.isValid()) throw DispatchError(400, RemoteReason::malformed);
    // The search ran with this choice fixed, so its hits cannot answer for the other one. A
    // refinement that leaves the choice open passes.
    if (refinement.filters.includePhotosLibrary &&
        *refinement.filters.includePhotosLibrary != entry.includePhotosLibrary)
        throw DispatchError(400, RemoteReason::malformed);
    if (!context_.host().searchSnapshots()) throw DispatchError(429, RemoteReason::searchGettingReady);

    // The entry here is a copy made before replaceView, so the current view is asked of the store
    // and the copy's view is just the fallback. The page starts at 0.
    auto firstPage = [&]() -> RemoteReply {
        auto* store = context_.host().searchSnapshots();
        if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);
        const auto current = currentFence();
        try {
            const auto view = store->entry(entry.token);
            SearchSnapshotPageRequestDTO first{entry.token, view ? view->view : entry.view, 0,
                                               RemoteDispatcher::snapshotFirstPage};
            return snapshotReply(store->page(first, peer, current));
        } catch (const Store::Failure& failure) {
            refuseStoreFailure(failure);
        }
    };
    // The same refinement again: the stored view as it is.
    if (entry.refinement && *entry.refinement == refinement) co_return firstPage();
    if (!(entry.fence == currentFence())) throw DispatchError(404, RemoteReason::searchChanged);

    // The threshold is relative to the best hit: with a best score of 0.8 and relevance 0.5 it is
    // 0.4, so 0.8 and 0.45 stay and 0.39 ends the loop. A score equal to the threshold stays. The
    // emptiness test has to come first, because front() needs an element.
    std::vector<ScoredID> cut;
    if (!entry.ranked.empty()) {
        const float threshold = entry.ranked.front().score * static_cast<float>(refinement.relevance);
        for (const auto& hit : entry.ranked) {
            if (hit.score < threshold) break;
            cut.push_back(hit);
        }
    }
    // When the fence says searches are not sorted, the order stays by relevance whatever the
    // device asked for, though the stored refinement keeps the requested sort.
    const auto sort = entry.fence.sortsSearch ? refinement.sort : PhotoSortDTO::relevance;
    std::vector<ScoredID> view;
    if (refinement.filters.isActive() || sort != PhotoSortDTO::relevance) {
        // Stays empty when there is no database, nothing was cut or a filter list is empty, and
        // the view then comes out empty too.
        std::vector<std::int64_t> ids;
        const auto database = context_.library().db();
        if (database && !cut.empty() && !hasEmptyList(refinement.filters)) {
            try {
                ids =
                    co_await fetchRankedIDs(database, idsOf(cut), rankedViewQuery(refinement.filters, sort));
            } catch (const std::exception& error) {
                qCWarning(lcRemoteHost) << "reading a search view failed:" << error.what();
                ids.clear();
            }
        }
        if (!(entry.fence == currentFence())) throw DispatchError(404, RemoteReason::searchChanged);
        // For another sort the database's order leads and the scores are looked up; for relevance
        // the cut's order leads and the ids serve just as a set. With a cut of 9 (0.8), 3 (0.5), 7
        // (0.5) and ids 7, 9 from the database, the first gives 7, 9 and the second 9, 7.
        if (sort != PhotoSortDTO::relevance) {
            std::unordered_map<std::int64_t, float> scores;
            for (const auto& hit : cut) scores.try_emplace(hit.id, hit.score);
            for (const auto id : ids)
                if (const auto found = scores.find(id); found != scores.end())
                    view.push_back({id, found->second});
        } else {
            const std::unordered_set<std::int64_t> kept(ids.begin(), ids.end());
            for (const auto& hit : cut)
                if (kept.contains(hit.id)) view.push_back(hit);
        }
    } else {
        view = std::move(cut);
    }

    auto* store = context_.host().searchSnapshots();
    if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);
    try {
        // The refinement is stored with its view, which lets the comparison near the top answer
        // the same request again without new work.
        store->replaceView(entry.token, peer, currentFence(), std::move(view), std::move(refinement));
    } catch (const Store::Failure& failure) {
        refuseStoreFailure(failure);
    }
    co_return firstPage();
}

// Works on the snapshot named by its token if it belongs to this peer and its fence still holds.
// An unknown token, another device's token and an outdated snapshot all get the same 404.
ScopedTask<RemoteReply> SnapshotSearches::refine(const RemoteRequest& request, std::string peer) {
    auto refinement = decodedBody<SearchSnapshotRefineDTO>(request);
    if (!refinement.isValid()) throw DispatchError(400, RemoteReason::malformed);
    auto* store = context_.host().searchSnapshots();
    if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);
    const auto fence = currentFence();
    auto entry = store->entry(refinement.snapshot);
    if (entry && entry->peer == peer && entry->fence == fence)
        co_return co_await applyRefinement(std::move(*entry), std::move(refinement), std::move(peer));
    // Reached with an own entry just when its fence is outdated, so it is dropped. Another
    // device's entry stays untouched.
    if (entry && entry->peer == peer) store->remove(refinement.snapshot);
    throw DispatchError(404, RemoteReason::searchChanged);
}

// Does not suspend, so no other coroutine can run between reading the fence and cutting the page.
// The store receives the peer and the fence along with the request.
RemoteReply SnapshotSearches::page(const RemoteRequest& request, const std::string& peer) {
    const auto asked = decodedBody<SearchSnapshotPageRequestDTO>(request);
    if (!asked.isValid()) throw DispatchError(400, RemoteReason::malformed);
    auto* store = context_.host().searchSnapshots();
    if (!store) throw DispatchError(429, RemoteReason::searchGettingReady);
    try {
        return snapshotReply(store->page(asked, peer, currentFence()));
    } catch (const Store::Failure& failure) {
        refuseStoreFailure(failure);
    }
}

}  // namespace pax
