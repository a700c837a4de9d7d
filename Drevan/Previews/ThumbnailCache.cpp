/*
 * Keeps decoded previews in a recency list plus a map of iterators into it, and fills both from
 * loads that run in `work_` while `lock_` is free. A caller that misses takes the photo's ticket
 * and the current generation, waits for the load, then locks again and stores the image only if
 * both still match. Removal first invalidates the ticket or the generation and then cancels the
 * queued work, so a late result has nowhere to go. `entries_`, `recency_` and `retainedBytes_`
 * describe one set of images and must change together under the lock.
 */
#include "Previews/ThumbnailCache.h"

#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Previews/StoredPreviewPolicy.h"

#include <chrono>

namespace pax {

std::shared_ptr<ThumbnailCache> ThumbnailCache::create(std::int64_t countLimit, std::int64_t byteLimit,
                                                       MemoryPressureSource& source) {
    // std::make_shared cannot reach the private constructor, so the object is made with `new`.
    auto cache = std::shared_ptr<ThumbnailCache>(new ThumbnailCache(countLimit, byteLimit));
    // The cache owns the observer that gets this callback; a strong pointer captured there would
    // form a cycle and keep the cache alive for good.
    std::weak_ptr<ThumbnailCache> weak = cache;
    cache->pressure_ = std::make_unique<TransientPreviewPressureObserver>(
        [weak] {
            if (auto strong = weak.lock()) strong->removeAll();
        },
        source);
    return cache;
}

ThumbnailCache::ThumbnailCache(std::int64_t countLimit, std::int64_t byteLimit)
    : countLimit_(std::max<std::int64_t>(countLimit, 0)), byteLimit_(std::max<std::int64_t>(byteLimit, 0)) {}

ThumbnailCache::~ThumbnailCache() {
    // No pressure handler may reach a cache that is going away.
    pressure_.reset();
}

ThumbnailCache::Image ThumbnailCache::cachedImage(std::int64_t photoId) {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(photoId);
    if (found == entries_.end()) return nullptr;
    // splice relinks the node at the newest end without copying it, so the iterator held in
    // `entries_` stays valid.
    recency_.splice(recency_.end(), recency_, found->second);
    return found->second->image;
}

// Signs one caller off, and the last one out clears the slot in `loads_`. After a removal that
// slot may be empty or hold the ticket of a newer load for the same photo, so it is erased only
// while it still holds this ticket.
void ThumbnailCache::finishLoad(const std::shared_ptr<LoadTicket>& ticket, std::int64_t photoId) {
    if (--ticket->waiters > 0) return;
    if (const auto found = loads_.find(photoId); found != loads_.end() && found->second == ticket)
        loads_.erase(found);
}

ThumbnailCache::Image ThumbnailCache::image(std::int64_t photoId, LoadOperation load,
                                            CancellationToken cancel) {
    if (cancel.isCancelled()) return nullptr;
    std::int64_t generation = 0;
    std::shared_ptr<LoadTicket> ticket;
    {
        std::lock_guard guard(lock_);
        if (const auto found = entries_.find(photoId); found != entries_.end()) {
            recency_.splice(recency_.end(), recency_, found->second);
            return found->second->image;
        }
        // Read in the same locked section as the miss, so a removeAll at any later moment shows up
        // as a different number.
        generation = generation_;
        auto& slot = loads_[photoId];
        if (!slot) slot = std::make_shared<LoadTicket>();
        ticket = slot;
        ++ticket->waiters;
    }

    // `lock_` is not held here, so hits and removals go on during the load. The wrapper returns a
    // filled optional even for a null image, which is why both the optional and the pointer in it
    // are tested below.
    const auto result = work_.value(
        photoId,
        [load = std::move(load)](CancellationToken stop) -> std::optional<Image> { return load(stop); },
        cancel);

    std::lock_guard guard(lock_);
    const auto current = loads_.find(photoId);
    const bool sameTicket = current != loads_.end() && current->second == ticket;
    // A remove followed by a new request leaves another ticket in the slot, so the old load's
    // callers fail the ticket test even though the photo has an entry in `loads_`.
    if (!result || !*result || cancel.isCancelled() || generation != generation_ || !sameTicket) {
        finishLoad(ticket, photoId);
        return nullptr;
    }
    if (const auto found = entries_.find(photoId); found != entries_.end()) {
        // Another caller of the same load stored it first.
        recency_.splice(recency_.end(), recency_, found->second);
        finishLoad(ticket, photoId);
        return found->second->image;
    }
    const Image& image = *result;
    const auto cost = image->cost();
    // An image that costs more than the whole byte limit, or a count limit of 0, evicts nothing:
    // the caller gets the image and the cache stays as it was.
    if (byteLimit_ >= cost && countLimit_ >= 1) {
        // With a limit of 100 bytes, 90 retained and a cost of 20, the oldest entry goes first,
        // and more follow until at most 80 remain.
        while (!recency_.empty() && (retainedBytes_ + cost > byteLimit_ ||
                                     static_cast<std::int64_t>(entries_.size()) >= countLimit_)) {
            retainedBytes_ -= recency_.front().cost;
            entries_.erase(recency_.front().id);
            recency_.pop_front();
        }
        recency_.push_back(Entry{photoId, image, cost});
        entries_[photoId] = std::prev(recency_.end());
        retainedBytes_ += cost;
    }
    finishLoad(ticket, photoId);
    return image;
}

ThumbnailCache::Image ThumbnailCache::image(std::int64_t photoId, std::shared_ptr<const PreviewStore> store,
                                            CancellationToken cancel) {
    return image(
        photoId,
        [photoId, store = std::move(store)](CancellationToken stop) {
            return loadThumbnail(photoId, *store, stop).image;
        },
        cancel);
}

ThumbnailCache::LoadResult ThumbnailCache::loadThumbnail(std::int64_t photoId, const PreviewStore& store,
                                                         CancellationToken cancel) {
    const auto start = std::chrono::steady_clock::now();
    LoadResult result{nullptr, ThumbnailLoadOutcome::cancelled};
    if (!cancel.isCancelled()) {
        std::optional<Blob> bytes;
        try {
            bytes = store.previewData(photoId);
        } catch (const std::exception& error) {
            qCDebug(lcPreviews) << "thumbnail read failed photo_id=" << photoId << error.what();
        }
        // Tested before the bytes, so a cancelled load is not reported as missing. A read that
        // threw leaves `bytes` empty and does count as missing.
        if (cancel.isCancelled()) {
            result.outcome = ThumbnailLoadOutcome::cancelled;
        } else if (!bytes) {
            result.outcome = ThumbnailLoadOutcome::missing;
        } else {
            auto decoded = StoredPreviewPolicy::decodeImage(*bytes);
            if (cancel.isCancelled()) {
                result.outcome = ThumbnailLoadOutcome::cancelled;
            } else if (decoded) {
                result.image = std::make_shared<const PreviewImage>(std::move(*decoded));
                result.outcome = ThumbnailLoadOutcome::loaded;
            } else {
                result.outcome = ThumbnailLoadOutcome::undecodable;
            }
        }
    }
    const double elapsedMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (elapsedMilliseconds >= 250.0 && result.outcome != ThumbnailLoadOutcome::cancelled)
        qCInfo(lcThumbnailPerformance, "slow thumbnail photo_id=%lld outcome=%ld elapsed_ms=%.1f",
               static_cast<long long>(photoId), static_cast<long>(result.outcome), elapsedMilliseconds);
    return result;
}

void ThumbnailCache::remove(std::int64_t photoId) {
    {
        std::lock_guard guard(lock_);
        // Callers still waiting hold their own reference to the ticket; with the slot gone they
        // fail the ticket test and return null.
        loads_.erase(photoId);
        if (const auto found = entries_.find(photoId); found != entries_.end()) {
            retainedBytes_ -= found->second->cost;
            recency_.erase(found->second);
            entries_.erase(found);
        }
    }
    work_.cancel(photoId);
}

void ThumbnailCache::removeAll() {
    {
        std::lock_guard guard(lock_);
        ++generation_;
        loads_.clear();
        recency_.clear();
        entries_.clear();
        retainedBytes_ = 0;
    }
    // Called after `lock_` is released, as in remove, so the two locks are not nested here.
    work_.cancelAll();
}

std::size_t ThumbnailCache::count() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::int64_t ThumbnailCache::retainedBytes() {
    std::lock_guard guard(lock_);
    return retainedBytes_;
}

std::size_t ThumbnailCache::loadsInFlight() {
    std::lock_guard guard(lock_);
    return loads_.size();
}

}  // namespace pax
