/*
 * Keeps search rankings in memory under a count limit, a limit per peer and a byte budget. insert
 * stores a ranking with an empty view, replaceView fills that view with chosen results, and page
 * cuts slices out of it. The entries sit in a map by token while a separate list holds their age
 * order; insert and remove change both together, and the evictions rely on the two matching. A
 * lifetime runs from insert, and neither a new view nor a page read extends it.
 */
#include "RemoteHost/RemoteSearchSnapshotStore.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "Platform/MainThread.h"
#include "Platform/Uuid.h"

#include <algorithm>

namespace pax {

namespace {

constexpr std::int64_t bytesPerHit = 16;

}  // namespace

// This is an estimate for the budget, not a measured size. An entry with 1,000 ranked hits and 400
// in its view is charged 22,400 for hits, plus 1,024 and its texts, archives and refinement.
std::int64_t RemoteSearchSnapshotStore::Entry::byteCost() const {
    return bytesPerHit * static_cast<std::int64_t>(ranked.size() + results.size()) +
           static_cast<std::int64_t>(intent.size() + folderPath.value_or(std::string()).size() +
                                     peer.size()) +
           8 * static_cast<std::int64_t>(fence.visibleArchives.size()) + refinementCost + 1024;
}

RemoteSearchSnapshotStore::Failure::Failure(Kind kind)
    : Error(kind == Kind::oversized ? "search snapshot over the byte budget" : "no such search snapshot"),
      kind_(kind) {}

RemoteSearchSnapshotStore::RemoteSearchSnapshotStore(std::function<Clock::time_point()> now)
    : now_(std::move(now)) {}

std::int64_t RemoteSearchSnapshotStore::refinementCost(const SearchSnapshotRefineDTO& refinement) {
    // This figure stands when the refinement cannot be encoded, so a failed encoding is still
    // charged instead of failing the caller.
    std::int64_t json = 49'152;
    try {
        json = static_cast<std::int64_t>(RemoteProtocol::encodeBody(refinement).size());
    } catch (const std::exception&) {
    }
    const auto& filters = refinement.filters;
    const std::size_t values = (filters.extensions ? filters.extensions->size() : 0) +
                               (filters.cameras ? filters.cameras->size() : 0) +
                               (filters.lenses ? filters.lenses->size() : 0);
    // A refinement of 200 JSON bytes with three listed values costs 200 + 384 + 2,048 = 2,632.
    return json + 128 * static_cast<std::int64_t>(values) + 2048;
}

void RemoteSearchSnapshotStore::purgeExpired() {
    assertMainThread("RemoteSearchSnapshotStore");
    const auto current = now_();
    // Tokens are gathered first because remove erases from the map this loop walks. An entry whose
    // expiry equals the current time already counts as expired.
    std::vector<std::string> expired;
    for (const auto& [token, entry] : entries_)
        if (entry.expires <= current) expired.push_back(token);
    for (const auto& token : expired) remove(token);
}

std::optional<RemoteSearchSnapshotStore::Entry> RemoteSearchSnapshotStore::reusableEntry(
    const std::string& peer, const std::string& intent, const Fence& fence,
    const std::optional<std::string>& owner) {
    assertMainThread("RemoteSearchSnapshotStore");
    purgeExpired();
    // Walks from the newest end, so the first match is the latest one. The caller gets a copy, and
    // its expiry is not renewed.
    for (auto token = order_.rbegin(); token != order_.rend(); ++token) {
        const auto found = entries_.find(*token);
        if (found == entries_.end()) continue;
        const auto& entry = found->second;
        if (entry.peer == peer && entry.intent == intent && entry.owner == owner && entry.fence == fence)
            return entry;
    }
    return std::nullopt;
}

RemoteSearchSnapshotStore::Entry RemoteSearchSnapshotStore::insert(
    const std::string& peer, const std::string& intent, std::optional<std::int64_t> scope,
    std::optional<std::string> folderPath, bool includePhotosLibrary, Fence fence,
    std::vector<ScoredID> ranked, bool approximate, std::optional<std::string> owner) {
    assertMainThread("RemoteSearchSnapshotStore");
    purgeExpired();
    Entry entry;
    entry.token = makeUuidString();
    entry.peer = peer;
    entry.intent = intent;
    entry.owner = std::move(owner);
    entry.scope = scope;
    entry.folderPath = std::move(folderPath);
    entry.includePhotosLibrary = includePhotosLibrary;
    entry.fence = std::move(fence);
    entry.ranked = std::move(ranked);
    entry.approximate = approximate;
    entry.expires = now_() + lifetime;
    // The view id exists before any results do, so until replaceView runs, a page of this view has
    // a total of 0.
    entry.view = makeUuidString();
    // Room for its first view too, which is at most the ranking.
    const auto cost = entry.byteCost();
    // The ranking is counted twice here, once as stored and once for a view of the same length:
    // 2,100,000 hits need over 67,200,000 bytes and are refused under the default limit. The check
    // comes before the evictions, so an oversized search pushes out no live snapshot.
    if (cost + bytesPerHit * static_cast<std::int64_t>(entry.ranked.size()) > byteLimit)
        throw Failure(Failure::Kind::oversized);

    auto ofPeer = [&] {
        std::vector<std::string> tokens;
        for (const auto& token : order_)
            if (entries_.at(token).peer == peer) tokens.push_back(token);
        return tokens;
    };
    // The peer's own oldest snapshots go first, so a busy device uses up its own share before
    // others lose theirs. At the default limit of 2, a third search removes the first.
    for (auto tokens = ofPeer(); tokens.size() >= perPeerLimit; tokens = ofPeer()) remove(tokens.front());
    // Only then do the oldest snapshots of any peer go, until both the count and the bytes leave
    // room for the new one.
    while (!order_.empty() && (entries_.size() >= countLimit || totalBytes() + cost > byteLimit))
        remove(order_.front());
    entries_.emplace(entry.token, entry);
    order_.push_back(entry.token);
    return entry;
}

void RemoteSearchSnapshotStore::replaceView(const std::string& token, const std::string& peer,
                                            const Fence& fence, std::vector<ScoredID> results,
                                            SearchSnapshotRefineDTO refinement) {
    assertMainThread("RemoteSearchSnapshotStore");
    purgeExpired();
    const auto found = entries_.find(token);
    // A wrong peer and an unknown token get the same failure, and another peer's snapshot is left
    // in place. Only the owning peer's outdated snapshot is dropped.
    if (found == entries_.end() || found->second.peer != peer || !(found->second.fence == fence)) {
        if (found != entries_.end() && found->second.peer == peer) remove(token);
        throw Failure(Failure::Kind::unavailable);
    }
    // The changes go into a copy, so the stored entry stays whole until the last line swaps it in.
    // The fresh view id makes page refuse requests that still name the old view.
    Entry updated = found->second;
    updated.view = makeUuidString();
    updated.results = std::move(results);
    updated.refinementCost = refinementCost(refinement);
    updated.refinement = std::move(refinement);
    const auto cost = updated.byteCost();
    if (cost > byteLimit) {
        remove(token);
        throw Failure(Failure::Kind::oversized);
    }
    // The total as it will be after the swap: with 60 MB stored, of which this entry holds 10, a
    // new cost of 30 gives 80. Since the new cost alone fits the budget, evicting the others is
    // enough.
    auto total = [&] { return totalBytes() - entries_.at(token).byteCost() + cost; };
    while (total() > byteLimit) {
        const auto oldest = std::find_if(order_.begin(), order_.end(),
                                         [&](const std::string& other) { return other != token; });
        if (oldest == order_.end()) throw Failure(Failure::Kind::oversized);
        remove(std::string(*oldest));
    }
    entries_.at(token) = std::move(updated);
}

SearchSnapshotPage RemoteSearchSnapshotStore::page(const SearchSnapshotPageRequestDTO& request,
                                                   const std::string& peer, const Fence& fence) {
    assertMainThread("RemoteSearchSnapshotStore");
    purgeExpired();
    const auto found = entries_.find(request.snapshot);
    if (found == entries_.end() || found->second.peer != peer) throw Failure(Failure::Kind::unavailable);
    // The token and peer are right but the library or sharing state has moved on, so the snapshot
    // can no longer be used and is dropped.
    if (!(found->second.fence == fence)) {
        remove(request.snapshot);
        throw Failure(Failure::Kind::unavailable);
    }
    const auto& entry = found->second;
    const auto total = static_cast<std::int64_t>(entry.results.size());
    // An offset equal to the total is allowed and gives an empty page. These failures leave the
    // snapshot stored, so a corrected request can still succeed.
    if (!request.isValid() || request.view != entry.view || request.offset > total)
        throw Failure(Failure::Kind::unavailable);
    SearchSnapshotPage page;
    const auto end = std::min(total, request.offset + request.limit);
    for (auto index = request.offset; index < end; ++index) {
        const auto& hit = entry.results[static_cast<std::size_t>(index)];
        page.hits.push_back(ScoredIDDTO{hit.id, hit.score});
    }
    auto& info = page.info;
    info.snapshot = entry.token;
    info.view = entry.view;
    info.total = total;
    info.offset = request.offset;
    // With 120 results and a limit of 50, offset 50 gives 100 as the next offset, while offset 100
    // returns 20 hits and none, which ends the paging.
    if (request.offset + request.limit < total) info.nextOffset = request.offset + request.limit;
    info.generation = fence.generation;
    info.libraryRevision = fence.libraryRevision;
    // Seconds since the Unix epoch, with the fraction kept.
    info.expiresAt = std::chrono::duration<double>(entry.expires.time_since_epoch()).count();
    info.approximate = entry.approximate;
    // Taken from the full ranking and not the view, so the anchor stays the same when filters or
    // another order change the first hit shown.
    if (!entry.ranked.empty()) info.relevanceAnchor = entry.ranked.front().score;
    return page;
}

std::optional<RemoteSearchSnapshotStore::Entry> RemoteSearchSnapshotStore::entry(const std::string& token) {
    assertMainThread("RemoteSearchSnapshotStore");
    purgeExpired();
    const auto found = entries_.find(token);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

// Every removal goes through here to keep the map and the age order in step. An unknown token
// changes nothing.
void RemoteSearchSnapshotStore::remove(const std::string& token) {
    assertMainThread("RemoteSearchSnapshotStore");
    entries_.erase(token);
    std::erase(order_, token);
}

void RemoteSearchSnapshotStore::removeAll(const std::optional<std::string>& peer) {
    assertMainThread("RemoteSearchSnapshotStore");
    // Collected first for the same reason as in purgeExpired: removing while walking the map would
    // invalidate the loop's position.
    std::vector<std::string> doomed;
    for (const auto& [token, entry] : entries_)
        if (!peer || entry.peer == *peer) doomed.push_back(token);
    for (const auto& token : doomed) remove(token);
}

// Summed anew on each call, so no running total has to be corrected when a view is replaced or an
// entry removed.
std::int64_t RemoteSearchSnapshotStore::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& [token, entry] : entries_) total += entry.byteCost();
    return total;
}

}  // namespace pax
